// The install-location prompt and the missing-runtime dialog, opened by the launcher record's fields.
import { useState, type ReactNode } from 'react';
import { Trans, useTranslation } from 'react-i18next';
import { useCommands } from '../../api/ShellContext';
import { useShellWrappers } from '../../api/ShellContext';
import { CloseButton } from '../../ui/CloseButton';
import { DownloadIcon, FolderIcon, WarningIcon } from '../../ui/icons';
import { Dialog } from '../../ui/Dialog';
import { useGameLauncherContext } from '../../launcher/GameLauncherContext';
import type { Arch, FolderRefusal } from '../../launcher/launcherStore';

// The installer links: the vendor's short-link host is a setting; the paths are fixed.
export const RUNTIME_LINK_HOST = 'https://aka.ms';
export const runtimeInstallerUrl = (arch: Arch) => `${RUNTIME_LINK_HOST}/vs/17/release/vc_redist.${arch}.exe`;

export interface LauncherModalProps {
  title: string;
  icon?: ReactNode;
  footer: ReactNode;
  onClose: () => void;
  children: ReactNode;
}

export function LauncherModal({ title, icon, footer, onClose, children }: LauncherModalProps) {
  const { t } = useTranslation();
  return (
    <Dialog overlayClassName="lm-overlay" className="lm-dialog" labelledBy="lm-title" onClose={onClose}>
      <div className="lm-header">
        {icon && <span className="lm-icon">{icon}</span>}
        <h2 id="lm-title">{title}</h2>
        <CloseButton className="lm-close" label={t('settings.close')} onClick={onClose} />
      </div>
      <div className="lm-body">{children}</div>
      <div className="lm-footer">{footer}</div>
    </Dialog>
  );
}

export function InstallLocationPrompt({
  defaultPath,
  refused = null,
}: {
  defaultPath: string;
  refused?: { folder: string; reason: FolderRefusal } | null;
}) {
  const { t } = useTranslation();
  const { confirmInstall, cancelInstall } = useGameLauncherContext();
  const commands = useCommands();
  const { pickFolder } = useShellWrappers();
  const [picked, setPicked] = useState<{ folder: string; target: string } | null>(null);
  const [invalid, setInvalid] = useState(false);
  const shown = picked?.target ?? defaultPath;
  const refusalText = ({ folder, reason }: { folder: string; reason: FolderRefusal }) =>
    reason === 'disk_full' ? t('install_prompt.disk_full', { folder }) : t(`game.install_dir_error.${reason}`);

  // The back end's refusal of "Install here", or a first install's full folder, stands until another
  // folder is picked.
  const standing = refused !== null && (picked === null || refused.folder === picked.folder) ? refused : null;
  const refusal = invalid ? t('game.install_dir_error.invalid_path') : standing && refusalText(standing);

  const change = async () => {
    let folder: string | null;
    try {
      folder = await pickFolder({
        directory: true,
        multiple: false,
        title: t('install_prompt.pick'),
        defaultPath: shown,
      });
    } catch (e) {
      console.error('Pick folder failed', e);
      return;
    }
    if (!folder) return;
    try {
      const target = await commands.resolve_install_dir(folder);
      setPicked({ folder, target: String(target) });
      setInvalid(false);
    } catch {
      setInvalid(true);
    }
  };

  return (
    <LauncherModal
      title={t('install_prompt.title')}
      icon={<FolderIcon size={20} />}
      onClose={cancelInstall}
      footer={
        <>
          <button type="button" className="s-btn s-btn-lg" onClick={cancelInstall}>
            {t('env.modal.cancel')}
          </button>
          <button
            type="button"
            className="s-btn s-btn-lg s-btn-primary"
            data-pad-default
            onClick={() => void confirmInstall(picked?.folder ?? null)}
          >
            <DownloadIcon />
            {t('install_prompt.install')}
          </button>
        </>
      }
    >
      <p>{t('install_prompt.text')}</p>
      <div className="lm-path">
        <span className="lm-path-text" title={shown}>
          {shown}
        </span>
        <button type="button" className="s-btn s-btn-lg" onClick={() => void change()}>
          {t('install_prompt.change')}
        </button>
      </div>
      {refusal ? (
        <p className="s-error" role="alert">
          {refusal}
        </p>
      ) : (
        <p className="lm-hint">{t('install_prompt.hint')}</p>
      )}
    </LauncherModal>
  );
}

export function MissingRuntimeDialog({ arch }: { arch: Arch }) {
  const { t } = useTranslation();
  const { dismissMissingRuntime, launchGame } = useGameLauncherContext();
  const { openUrl } = useShellWrappers();
  const file = `vc_redist.${arch}.exe`;
  const rich = { strong: <strong />, code: <code /> };
  return (
    <LauncherModal
      title={t('runtime.title')}
      icon={<WarningIcon size={20} />}
      onClose={dismissMissingRuntime}
      footer={
        <>
          <button
            type="button"
            className="s-btn s-btn-lg"
            onClick={() => {
              dismissMissingRuntime();
              void launchGame();
            }}
          >
            {t('runtime.retry')}
          </button>
          <button
            type="button"
            className="s-btn s-btn-lg s-btn-primary"
            data-pad-default
            onClick={() => void openUrl(runtimeInstallerUrl(arch)).catch(() => {})}
          >
            <DownloadIcon />
            {t('runtime.download')}
          </button>
        </>
      }
    >
      <p>
        <Trans i18nKey="runtime.text" values={{ arch }} components={rich} />
      </p>
      <ol className="lm-steps">
        <li>{t('runtime.step1', { arch })}</li>
        <li>
          <Trans i18nKey="runtime.step2" values={{ file }} components={rich} />
        </li>
        <li>{t('runtime.step3')}</li>
      </ol>
    </LauncherModal>
  );
}

export function HomeDialogs() {
  const { installPrompt, missingRuntime } = useGameLauncherContext();
  return (
    <>
      {installPrompt && <InstallLocationPrompt defaultPath={installPrompt.path} refused={installPrompt.refused} />}
      {missingRuntime && <MissingRuntimeDialog arch={missingRuntime} />}
    </>
  );
}
