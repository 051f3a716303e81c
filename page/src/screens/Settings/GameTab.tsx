// The game tab: the selected channel's game with repair and uninstall, the game's language and window
// size, the release channel, and the install folder with its move.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEvent } from '../../api/events';
import { useShell, useShellWrappers } from '../../api/ShellContext';
import type { Env, ErrorKind, GameOptions, InstallDirInfo } from '../../api/types';
import { useGameEnv } from '../../channel/GameEnv';
import { isAppError } from '../../shell/wire';
import { isInstallDirInfo } from '../../api/shapes';
import { AlertIcon, FolderIcon, WarningIcon, WrenchIcon } from '../../ui/icons';
import { SelectSlot, SettingsCard, SettingsRows, SettingsSection, ToggleRow } from './blocks';
import {
  GAME_SCALES,
  fits,
  languageCodes,
  launcherLang,
  shownLanguage,
  shownScale,
  sizeLabel,
  tooBig,
  type ScreenSize,
} from './gameRules';
import { GAME_ICON } from './gameIcon';
import { Select } from './Select';
import { useSettingsClose, useSettingsReset } from './SettingsFrame';
import { useGameTabLauncher } from './useGameTabLauncher';
import { useMounted } from '../../ui/useMounted';

const ENV_LABELS: Record<string, string> = { beta: 'BETA', stable: 'STABLE' };

export function useGameOptions(env: string, installed: boolean) {
  const { commands, window: appWindow } = useShell();
  const { i18n } = useTranslation();
  const alive = useMounted();
  const [options, setOptions] = useState<GameOptions>({ language: null, scale: null });
  const [screen, setScreen] = useState<ScreenSize | null>(null);
  const currentEnv = useRef(env);
  currentEnv.current = env;

  useEffect(() => {
    appWindow.currentMonitor().then(
      (monitor) => {
        if (!alive.current) return;
        if (monitor) setScreen({ w: monitor.size.width, h: monitor.size.height });
        else {
          const ratio = window.devicePixelRatio || 1;
          setScreen({ w: Math.round(window.screen.width * ratio), h: Math.round(window.screen.height * ratio) });
        }
      },
      (e: unknown) => console.warn('Read monitor failed', e),
    );
  }, [appWindow, alive]);

  useEffect(() => {
    commands.get_game_options(env as Env).then(
      (answer) => {
        // An answer for a channel that is no longer selected would show another channel's options.
        if (alive.current && currentEnv.current === env) setOptions(answer);
      },
      (e: unknown) => console.warn('Read game options failed', e),
    );
  }, [commands, env, installed, alive]);

  const save = useCallback(
    (language: string | null, scale: number | null) => {
      commands.set_game_options(language, scale).then(
        (answer) => alive.current && setOptions(answer),
        (e: unknown) => console.error('Set game options failed', e),
      );
    },
    [commands, alive],
  );

  const lang = launcherLang(i18n.resolvedLanguage ?? i18n.language);
  const shown = shownLanguage(options.language, i18n.language);
  return {
    options,
    screen,
    launcherLang: lang,
    shownLanguage: shown,
    languageCodes: languageCodes(shown),
    shownScale: shownScale(options.scale, screen),
    tooBig: tooBig(screen),
    save,
  };
}

type DirError = 'busy' | 'game_running' | 'destination_not_empty' | 'invalid_path' | 'other';
const KNOWN_DIR_ERRORS: readonly ErrorKind[] = ['busy', 'game_running', 'destination_not_empty', 'invalid_path'];

export function useInstallDir(installed: boolean) {
  const { commands, wrappers } = useShell();
  const { pickFolder, askConfirm } = wrappers;
  const { t } = useTranslation();
  const alive = useMounted();
  const [installDir, setInstallDir] = useState<InstallDirInfo | null>(null);
  const [dirError, setDirError] = useState<DirError | null>(null);
  const [migration, setMigration] = useState<number | null>(null);
  const ownMove = useRef(false);

  const read = useCallback(() => {
    commands.get_install_dir().then(
      (answer) => {
        if (!alive.current) return;
        setInstallDir(answer);
        if (answer.migrating) setMigration((m) => m ?? 0);
        else if (!ownMove.current) setMigration(null);
      },
      (e: unknown) => console.error('Read install dir failed', e),
    );
  }, [commands, alive]);

  useEffect(() => read(), [read, installed]);

  useEvent('migration-progress', (percent) => {
    setMigration(percent);
    // A move started elsewhere ends here too: read the folder again so the tab does not stay busy.
    if (percent >= 100 && !ownMove.current) read();
  });

  const applyInstallDir = useCallback(
    async (path: string | null): Promise<boolean> => {
      setDirError(null);
      setMigration(0);
      ownMove.current = true;
      try {
        const answer: unknown = await commands.set_install_dir(path);
        // The move is done whatever the answer's shape; a misshapen one is read again.
        if (!isInstallDirInfo(answer)) {
          console.warn('Set install dir answered a value of the wrong shape', answer);
          read();
        } else if (alive.current) setInstallDir(answer as InstallDirInfo);
        return true;
      } catch (e) {
        const kind = isAppError(e) ? (e.kind as ErrorKind) : null;
        if (alive.current) setDirError(kind && KNOWN_DIR_ERRORS.includes(kind) ? (kind as DirError) : 'other');
        return false;
      } finally {
        ownMove.current = false;
        if (alive.current) setMigration(null);
      }
    },
    [commands, alive],
  );

  const redefineInstallDir = useCallback(async () => {
    setDirError(null);
    let chosen: string | null;
    try {
      chosen = await pickFolder({
        directory: true,
        multiple: false,
        title: t('game.install_dir_pick'),
        defaultPath: installDir?.path,
      });
    } catch (e) {
      console.error('Pick folder failed', e);
      return;
    }
    if (chosen === null) return;
    let normalised: string;
    try {
      normalised = await commands.resolve_install_dir(chosen);
    } catch {
      if (alive.current) setDirError('invalid_path');
      return;
    }
    const envs = installDir?.installed_envs ?? [];
    if (envs.length > 0) {
      let yes = false;
      try {
        yes = await askConfirm(t('game.install_dir_move_confirm', { envs: envs.join(', '), path: normalised }), {
          title: t('game.install_dir'),
          kind: 'warning',
          okLabel: t('game.install_dir_move'),
          cancelLabel: t('env.modal.cancel'),
        });
      } catch (e) {
        console.error('Ask failed', e);
      }
      if (!yes) return;
    }
    await applyInstallDir(chosen);
  }, [pickFolder, askConfirm, commands, t, installDir, applyInstallDir, alive]);

  return { installDir, dirError, migration, isMigrating: migration !== null, applyInstallDir, redefineInstallDir };
}

export function GameTab() {
  const { env, switchEnv } = useGameEnv();
  const launcher = useGameTabLauncher();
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

function GameSummaryRow({ isBusy, launcher }: { isBusy: boolean; launcher: ReturnType<typeof useGameTabLauncher> }) {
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
    <div className="s-row">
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
      {launcher.installed && (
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
      )}
    </div>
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
        <ToggleRow
          id="gamelang-label"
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
        <ToggleRow
          id="size-label"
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
              <span>{t('game.size_note', { count: big.length, sizes, w: screen.w, h: screen.h })}</span>
            </div>
          )}
        </ToggleRow>
      </SettingsRows>
    </SettingsSection>
  );
}

function ChannelSection({ form }: { form: { selectedEnv: string; choose: (value: string) => void } }) {
  const { t } = useTranslation();
  return (
    <SettingsSection label={t('game.env')}>
      <SettingsRows>
        <ToggleRow
          id="channel-label"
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
      <SettingsCard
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
