// The game tab's install folder: its record, a move's progress and the move's refusals.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useEvent } from '../../api/events';
import { useShell } from '../../api/ShellContext';
import type { ErrorKind, InstallDirInfo } from '../../api/types';
import { isAppError } from '../../shell/wire';
import { useMounted } from '../../ui/useMounted';
import { errorCodeOf, SETTINGS_NOT_SAVED } from '../../launcher/launcherStore';

type DirError = 'busy' | 'game_running' | 'destination_not_empty' | 'invalid_path' | 'settings' | 'other';
const KNOWN_DIR_ERRORS: readonly ErrorKind[] = ['busy', 'game_running', 'destination_not_empty', 'invalid_path'];

// A choice the settings could not keep is told apart from a refused folder.
function dirErrorOf(error: unknown, kind: ErrorKind | null): DirError {
  if (kind === 'io' && errorCodeOf(error) === SETTINGS_NOT_SAVED) return 'settings';
  return kind && KNOWN_DIR_ERRORS.includes(kind) ? (kind as DirError) : 'other';
}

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
        const answer = await commands.set_install_dir(path);
        if (alive.current) setInstallDir(answer);
        return true;
      } catch (e) {
        console.error('Set install dir failed', e);
        const kind = isAppError(e) ? (e.kind as ErrorKind) : null;
        // The folder may have changed all the same: the tab shows what the back end holds now.
        if (kind === ('invalid_answer' as ErrorKind)) read();
        if (alive.current) setDirError(dirErrorOf(e, kind));
        return false;
      } finally {
        ownMove.current = false;
        if (alive.current) setMigration(null);
      }
    },
    [commands, alive, read],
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
