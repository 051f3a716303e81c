// The settings dialog's frame: sidebar of sections, header with reset and close, the active section's
// content under the dialog context through which a tab registers its reset or closes the dialog.
import { createContext, Fragment, useCallback, useContext, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseButton } from '../../ui/CloseButton';
import { ResetIcon } from '../../ui/icons';
import { ErrorBoundary } from '../../ui/ErrorBoundary';
import { Dialog } from '../../ui/Dialog';

export interface SettingsTab {
  id: string;
  label: string;
  content: ReactNode | null;
  disabled: boolean;
  icon?: ReactNode;
}

interface SettingsDialogContextValue {
  registerReset: (action: (() => void) | null) => void;
  close: () => void;
}

const SettingsDialogContext = createContext<SettingsDialogContextValue>({
  registerReset: () => {},
  close: () => {},
});

// While the calling component is mounted, the dialog's reset runs the latest `action` given here.
export function useSettingsReset(action: () => void): void {
  const { registerReset } = useContext(SettingsDialogContext);
  const latest = useRef(action);
  latest.current = action;
  useEffect(() => {
    registerReset(() => latest.current());
    return () => registerReset(null);
  }, [registerReset]);
}

// The frame's reset registration itself, for a tab that registers and withdraws its handler on its own.
export function useSettingsResetRegistration(): (reset: (() => void) | null) => void {
  return useContext(SettingsDialogContext).registerReset;
}

export function useSettingsClose(): () => void {
  return useContext(SettingsDialogContext).close;
}

export interface SettingsFrameProps {
  onClose: () => void;
  title?: string;
  tabs: SettingsTab[];
  defaultTabId?: string;
}

export function SettingsFrame({ onClose, title = 'Settings', tabs, defaultTabId }: SettingsFrameProps) {
  const { t } = useTranslation();
  const [activeId, setActiveId] = useState<string>(defaultTabId ?? tabs[0]?.id ?? '');
  const [reset, setReset] = useState<(() => void) | null>(null);

  useEffect(() => {
    const active = tabs.find((tab) => tab.id === activeId);
    if (active && !active.disabled) return;
    const firstEnabled = tabs.find((tab) => !tab.disabled);
    if (firstEnabled && firstEnabled.id !== activeId) setActiveId(firstEnabled.id);
  }, [tabs, activeId]);

  // A function given to setState would be called as an updater: wrap it.
  const registerReset = useCallback((action: (() => void) | null) => setReset(() => action), []);
  const context = useRef<SettingsDialogContextValue>({ registerReset, close: onClose });
  context.current.close = onClose;
  const value = useRef<SettingsDialogContextValue>({
    registerReset,
    close: () => context.current.close(),
  }).current;

  const active = tabs.find((tab) => tab.id === activeId);
  const noContent = <p className="settings-no-content">{t('settings.no_content')}</p>;

  return (
    <Dialog overlayClassName="settings-overlay" className="settings-container" label={title} onClose={onClose}>
      <nav className="settings-sidebar" aria-label={t('settings.sections')} data-pad-tabs="">
        {title !== '' && <span className="settings-title">{title}</span>}
        {tabs.map((tab) => {
          const isActive = tab.id === activeId;
          return (
            <button
              key={tab.id}
              id={tab.id}
              type="button"
              className={isActive ? 'settings-item active' : 'settings-item'}
              aria-current={isActive ? 'page' : undefined}
              data-pad-default={isActive ? '' : undefined}
              disabled={tab.disabled}
              onClick={() => setActiveId(tab.id)}
            >
              {tab.icon && <span className="settings-item-icon">{tab.icon}</span>}
              {tab.label}
            </button>
          );
        })}
      </nav>
      <div className="settings-main">
        <div className="settings-header">
          <h2 className="titleH">{t(`${activeId}.title`)}</h2>
          <div className="settings-header-actions">
            {reset && (
              <button
                type="button"
                className="s-btn s-btn-reset"
                title={t('settings.reset_hint')}
                onClick={() => reset()}
              >
                <ResetIcon />
                {t('settings.reset')}
              </button>
            )}
            <CloseButton className="settings-close" label={t('settings.close')} onClick={onClose} />
          </div>
        </div>
        <div className="settings-content">
          <SettingsDialogContext.Provider value={value}>
            {active?.content ? (
              <ErrorBoundary step="Settings section failed" resetKey={active.id} fallback={noContent}>
                <Fragment key={active.id}>{active.content}</Fragment>
              </ErrorBoundary>
            ) : (
              noContent
            )}
          </SettingsDialogContext.Provider>
        </div>
      </div>
    </Dialog>
  );
}
