// What the stage shows when the page itself failed: a plain message and a way to start it again, under
// a caption strip of its own that still drags, minimises and closes the frameless window (the caption
// bar itself may be what failed).
import type { MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell } from '../api/ShellContext';
import '../screens/Caption/caption.css';
import { LAUNCHER_EMBLEM } from './emblem';
import { CloseButton } from './CloseButton';
import { MinusIcon } from './icons';

export function PageFault() {
  const { t } = useTranslation();
  const { window: appWindow } = useShell();
  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0 || (e.target instanceof Element && e.target.closest('button'))) return;
    appWindow.startDragging().catch(() => {});
  };
  return (
    <main id="app" className="page-fault">
      <header className="caption page-fault-caption" onMouseDown={onMouseDown}>
        <div className="left">
          <div className="brand">
            <img src={LAUNCHER_EMBLEM} alt="" width={40} height={40} />
          </div>
          <span className="title">Quillomarch</span>
        </div>
        <div className="controls">
          <button
            type="button"
            className="icon-btn"
            aria-label={t('caption.minimize')}
            title={t('caption.minimize')}
            onClick={() => appWindow.minimize().catch(() => {})}
          >
            <MinusIcon />
          </button>
          <CloseButton
            className="close"
            label={t('caption.close')}
            title={t('caption.close')}
            onClick={() => appWindow.close().catch(() => {})}
          />
        </div>
      </header>
      <div className="page-fault-body" role="alert">
        <p>{t('page.crashed')}</p>
        <button type="button" className="s-btn s-btn-lg s-btn-primary" onClick={() => window.location.reload()}>
          {t('page.reload')}
        </button>
      </div>
    </main>
  );
}
