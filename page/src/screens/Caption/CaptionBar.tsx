// The caption bar: brand and channel, the players pill, the launcher update, settings and the window
// buttons. Its free area drags the window.
import { useEffect, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell } from '../../api/ShellContext';
import { useGameEnv } from '../../channel/GameEnv';
import { usePageSettings } from '../../settings/pageSettings';
import { CloseButton } from '../../ui/CloseButton';
import { DownloadIcon, MinusIcon, PeopleIcon, SlidersIcon } from '../../ui/icons';
import { LAUNCHER_EMBLEM } from '../../ui/emblem';
import { Tooltip } from '../../ui/Tooltip';
import { useGameLauncherContext } from '../../launcher/GameLauncherContext';
import { SettingsDialog } from '../Settings/SettingsDialog';
import { useLauncherUpdate } from './useLauncherUpdate';
import { useWindowTitle } from './useWindowTitle';
import './caption.css';

// Presses on these never drag the window.
const NO_DRAG = 'button, .icon-btn, .players, .brand, .settings-container, .settings-overlay';

// A build-time switch: true leaves the context menu enabled (for inspecting the page).
const CONTEXT_MENU_ENABLED = false;

export function CaptionBar({ isOnline, players }: { isOnline: boolean; players: { count: number } }) {
  const { t } = useTranslation();
  const { window: appWindow } = useShell();
  const { env } = useGameEnv();
  const { autoUpdate } = usePageSettings();
  const { isGameRunning, state } = useGameLauncherContext();
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => {
    if (CONTEXT_MENU_ENABLED) return;
    const block = (e: Event) => e.preventDefault();
    document.addEventListener('contextmenu', block);
    return () => document.removeEventListener('contextmenu', block);
  }, []);
  const update = useLauncherUpdate(autoUpdate && !isGameRunning && state !== 'downloading');
  const title = useWindowTitle();

  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const target = e.target as Node;
    // Presses that reach the caption through a portal (an overlay's content) are not the caption's.
    if (!(target instanceof Element) || !e.currentTarget.contains(target)) return;
    if (target.closest(NO_DRAG)) return;
    appWindow.startDragging().catch(() => {});
  };

  const openSettings = () => {
    title.send({ type: 'SHOW_OPTIONS' });
    setSettingsOpen(true);
  };
  const closeSettings = () => {
    title.send({ type: 'RESET' });
    setSettingsOpen(false);
  };

  const count = String(players.count);
  const percent = Math.floor(update.progress ?? 0);

  return (
    <header className="caption" onMouseDown={onMouseDown} onContextMenu={(e) => e.preventDefault()}>
      <div className="left">
        <div className="brand">
          <img src={LAUNCHER_EMBLEM} alt="" width={40} height={40} />
        </div>
        <div className="brand-text">
          <span className="title">Quillomarch</span>
          <span className="subtitle">{t(env === 'beta' ? 'caption.client_beta' : 'caption.client_stable')}</span>
        </div>
      </div>
      <div className="switcher">
        <div className="controls">
          {isOnline ? (
            <Tooltip text={t('caption.players_tip', { count: players.count })}>
              <div className="players online" tabIndex={0}>
                <PeopleIcon className="status-dot" />
                <strong>{count}</strong>
                <span className="players-label">{t('caption.online')}</span>
              </div>
            </Tooltip>
          ) : (
            <div className="players offline">
              <PeopleIcon className="status-dot" />
              <span className="players-label">{t('caption.offline')}</span>
            </div>
          )}
          {update.updateInfo && (
            <button
              type="button"
              className="btn-update"
              disabled={update.downloading}
              onClick={() => void update.installUpdate()}
            >
              <DownloadIcon strokeWidth={2.4} />
              <span>
                {update.downloading ? t('caption.updating_launcher', { percent }) : t('caption.update_launcher')}
              </span>
            </button>
          )}
          <Tooltip text={t('caption.settings')}>
            <button
              type="button"
              className="icon-btn gear"
              data-pad-settings=""
              aria-label={t('caption.settings')}
              onClick={openSettings}
            >
              <SlidersIcon />
            </button>
          </Tooltip>
          <Tooltip text={t('caption.minimize')}>
            <button
              type="button"
              className="icon-btn"
              aria-label={t('caption.minimize')}
              onClick={() => appWindow.minimize().catch(() => {})}
            >
              <MinusIcon />
            </button>
          </Tooltip>
          <Tooltip text={t('caption.close')} position="bottom-end">
            <CloseButton
              className="close"
              label={t('caption.close')}
              onClick={() => appWindow.close().catch(() => {})}
            />
          </Tooltip>
        </div>
        {settingsOpen && <SettingsDialog onClose={closeSettings} />}
      </div>
    </header>
  );
}
