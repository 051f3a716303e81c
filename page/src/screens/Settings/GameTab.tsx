// The game tab: the selected channel's game with repair and uninstall, the game's language and window
// size, the release channel, and the install folder with its move.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShell, useShellWrappers } from '../../api/ShellContext';
import type { Env } from '../../api/types';
import { useGameEnv } from '../../channel/GameEnv';
import { useGameLauncherContext, type GameLauncherValue } from '../../launcher/GameLauncherContext';
import { AlertIcon, FolderIcon, WarningIcon, WrenchIcon } from '../../ui/icons';
import { SettingRow } from '../../ui/SettingRow';
import { SelectSlot, SettingsRows, SettingsSection } from './blocks';
import { GAME_SCALES, availableSpace, fits, sizeLabel } from './gameRules';
import { GAME_ICON } from './gameIcon';
import { Select } from './Select';
import { useSettingsClose, useSettingsReset } from './SettingsFrame';
import { useGameOptions } from './useGameOptions';
import { useInstallDir } from './useInstallDir';

const ENV_LABELS: Record<string, string> = { beta: 'BETA', stable: 'STABLE' };

export function GameTab() {
  const { env, switchEnv } = useGameEnv();
  const launcher = useGameLauncherContext();
  const [selectedEnv, setSelectedEnv] = useState(env);
  useEffect(() => setSelectedEnv(env), [env]);
  const options = useGameOptions(env, launcher.installed);
  const dir = useInstallDir(launcher.installed);
  const isBusy = launcher.isGameRunning || launcher.state === 'downloading' || dir.isMigrating;

  useSettingsReset(() => {
    void switchEnv('stable');
    options.save(options.launcherLang === 'fr' || options.launcherLang === 'en' ? options.launcherLang : 'en', 1);
    const d = dir.installDir;
    if (d && !d.is_default && d.installed_envs.length === 0) void dir.applyInstallDir(null);
  });

  return (
    <>
      <GameSummaryRow isBusy={isBusy} launcher={launcher} />
      <GamePrefsSection options={options} />
      <ChannelSection
        form={{
          selectedEnv,
          choose: (value) => {
            setSelectedEnv(value);
            void switchEnv(value);
          },
        }}
      />
      <InstallSection dir={dir} isBusy={isBusy} installed={launcher.installed} env={env} />
    </>
  );
}

function GameSummaryRow({ isBusy, launcher }: { isBusy: boolean; launcher: GameLauncherValue }) {
  const { t } = useTranslation();
  const { askConfirm } = useShellWrappers();
  const { env, switchEnv } = useGameEnv();
  const close = useSettingsClose();

  const repair = () => {
    close();
    void launcher.repairGame();
  };
  // An uninstall deletes the player's game files: ask first.
  const uninstall = async () => {
    let yes = false;
    try {
      yes = await askConfirm(t('game.uninstall_confirm', { env: ENV_LABELS[env] ?? env }), {
        title: t('game.uninstall'),
        kind: 'warning',
        okLabel: t('game.uninstall'),
        cancelLabel: t('env.modal.cancel'),
      });
    } catch (e) {
      console.error('Ask failed', e);
    }
    if (!yes) return;
    if (await launcher.uninstallGame()) void switchEnv('stable');
  };

  return (
    <SettingRow
      control={
        launcher.installed && (
          <div className="s-actions">
            <button
              type="button"
              className="s-btn"
              title={t('game.repair_hint')}
              disabled={isBusy || !launcher.repairGame}
              onClick={repair}
            >
              <WrenchIcon />
              {t('game.repair')}
            </button>
            <button type="button" className="s-btn s-btn-danger" disabled={isBusy} onClick={() => void uninstall()}>
              {t('game.uninstall')}
            </button>
          </div>
        )
      }
    >
      <div className="s-brand">
        <img src={GAME_ICON} alt="" width={32} height={32} />
        <div className="s-brand-text">
          <span className="s-brand-name">Project Quillomarch</span>
          <span className="s-muted">
            {launcher.installed
              ? t('game.version', { version: launcher.localVersion ?? '—' })
              : t('home.status.not_installed')}
          </span>
        </div>
      </div>
    </SettingRow>
  );
}

function GamePrefsSection({ options }: { options: ReturnType<typeof useGameOptions> }) {
  const { t } = useTranslation();
  const { screen } = options;
  const languageOptions = options.languageCodes.map((code) => ({
    value: code,
    label: ['fr', 'en', 'es'].includes(code) ? t(code) : code.toUpperCase(),
  }));
  const sizeOptions = GAME_SCALES.map((s) => {
    const ok = fits(s, screen);
    return {
      value: String(s),
      label: sizeLabel(s),
      disabled: !ok,
      title: ok || !screen ? undefined : t('game.size_too_big', { w: screen.w, h: screen.h }),
    };
  });
  const big = options.tooBig;
  const sizes = big.map(sizeLabel).join(` ${t('game.and')} `);
  return (
    <SettingsSection label={t('game.prefs')}>
      <SettingsRows>
        <SettingRow
          titleId="gamelang-label"
          title={t('game.language')}
          desc={t('game.language_desc')}
          control={
            <SelectSlot>
              <Select
                compact
                labelledBy="gamelang-label"
                value={options.shownLanguage}
                options={languageOptions}
                onChange={(code) => options.save(code, null)}
              />
            </SelectSlot>
          }
        />
        <SettingRow
          titleId="size-label"
          title={t('game.size')}
          desc={t('game.size_desc')}
          control={
            <SelectSlot>
              <Select
                compact
                labelledBy="size-label"
                value={String(options.shownScale)}
                options={sizeOptions}
                onChange={(value) => options.save(null, Number(value))}
              />
            </SelectSlot>
          }
        >
          {screen && big.length > 0 && (
            <div className="s-warn s-warn-small">
              <WarningIcon size={14} />
              <span>{t('game.size_note', { count: big.length, sizes, ...availableSpace(screen) })}</span>
            </div>
          )}
        </SettingRow>
      </SettingsRows>
    </SettingsSection>
  );
}

function ChannelSection({ form }: { form: { selectedEnv: string; choose: (value: string) => void } }) {
  const { t } = useTranslation();
  return (
    <SettingsSection label={t('game.env')}>
      <SettingsRows>
        <SettingRow
          titleId="channel-label"
          title={t('game.env-title')}
          desc={t('game.env-subtext')}
          control={
            <SelectSlot>
              <Select
                compact
                labelledBy="channel-label"
                value={form.selectedEnv}
                options={[
                  { value: 'beta', label: 'BETA' },
                  { value: 'stable', label: 'STABLE' },
                ]}
                onChange={form.choose}
              />
            </SelectSlot>
          }
        />
      </SettingsRows>
    </SettingsSection>
  );
}

function InstallSection({
  dir,
  isBusy,
  installed,
  env,
}: {
  dir: ReturnType<typeof useInstallDir>;
  isBusy: boolean;
  installed: boolean;
  env: string;
}) {
  const { t } = useTranslation();
  const { commands } = useShell();
  const { installDir, dirError, migration } = dir;
  const openDisabled = !installed && installDir !== null && installDir.is_default;
  return (
    <SettingsSection label={t('game.install_section')}>
      <SettingRow
        className="s-card"
        title={t('game.install_dir')}
        desc={
          installDir ? (
            <span className="s-path-text" title={installDir.path}>
              {installDir.path}
            </span>
          ) : (
            '…'
          )
        }
        control={
          <div className="s-actions">
            <button
              type="button"
              className="s-btn s-btn-lg"
              disabled={isBusy}
              onClick={() => void dir.redefineInstallDir()}
            >
              {t('game.install_redefine')}
            </button>
            <button
              type="button"
              className="s-btn s-btn-lg s-btn-icon"
              aria-label={t('game.open_folder')}
              title={t('game.open_folder')}
              disabled={openDisabled}
              onClick={() =>
                commands.open_game_folder(env as Env).catch((e: unknown) => console.error('Open game folder failed', e))
              }
            >
              <FolderIcon size={18} />
            </button>
          </div>
        }
      />
      {migration !== null && (
        <div className="s-migrate" role="status" aria-live="polite">
          <div className="s-migrate-head">
            <span>{t('game.install_dir_moving')}</span>
            <span>{migration} %</span>
          </div>
          <div className="s-migrate-bar">
            <div className="s-migrate-fill" style={{ width: `${migration}%` }} />
          </div>
        </div>
      )}
      {dirError && (
        <div className="s-error" role="alert">
          <AlertIcon />
          <span>{t(`game.install_dir_error.${dirError}`)}</span>
        </div>
      )}
      {installDir?.warning && (
        <div className="s-warn" role="status">
          <WarningIcon />
          <span>
            {t('game.install_dir_leftover')} {installDir.warning}
          </span>
        </div>
      )}
    </SettingsSection>
  );
}
