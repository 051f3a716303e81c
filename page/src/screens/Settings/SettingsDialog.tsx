// The settings dialog's frame: a modal overlay that takes the focus and closes on Escape.
// TODO: the sections (launcher, game, controls, about) and the reset button.
import { useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { CrossIcon } from '../../ui/icons';
import { Portal } from '../../ui/Portal';

export function SettingsDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus(), []);
  return (
    <Portal>
      <div className="settings-overlay">
        <div
          ref={dialog}
          className="settings-container"
          role="dialog"
          aria-modal="true"
          aria-label={t('caption.settings')}
          tabIndex={-1}
          onKeyDown={(e) => {
            if (e.key === 'Escape') {
              e.stopPropagation();
              onClose();
            }
          }}
        >
          <button
            type="button"
            className="icon-btn close settings-close"
            aria-label={t('settings.close')}
            onClick={onClose}
          >
            <CrossIcon />
          </button>
        </div>
      </div>
    </Portal>
  );
}
