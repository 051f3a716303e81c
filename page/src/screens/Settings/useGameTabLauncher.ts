// What the game tab needs of the selected channel's game. The home panel's record provides it; until
// that record carries the install state and the uninstall, the tab keeps its own copy of both.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useEvent } from '../../api/events';
import { useCommands } from '../../api/ShellContext';
import type { Env } from '../../api/types';
import { useGameEnv } from '../../channel/GameEnv';
import { useGameLauncherContext, type GameLauncherValue } from '../Home/GameLauncherContext';

export interface GameTabLauncher extends GameLauncherValue {
  installed: boolean;
  localVersion: string | null;
  // Absent until the home panel's record offers it (it drives the download and shows its progress).
  repairGame?: () => void;
  uninstallGame: () => Promise<boolean>;
}

type Provided = GameLauncherValue & Partial<Omit<GameTabLauncher, keyof GameLauncherValue>>;

export function useGameTabLauncher(): GameTabLauncher {
  const provided = useGameLauncherContext() as Provided;
  const own = useOwnInstallState(provided.installed === undefined);
  if (provided.installed !== undefined && provided.uninstallGame) {
    return {
      ...provided,
      installed: provided.installed,
      localVersion: provided.localVersion ?? null,
    } as GameTabLauncher;
  }
  return { ...provided, ...own };
}

function useOwnInstallState(enabled: boolean) {
  const commands = useCommands();
  const { env } = useGameEnv();
  const [info, setInfo] = useState<{ env: string; installed: boolean; version: string | null } | null>(null);
  const current = useRef(env);
  current.current = env;

  const read = useCallback(
    (forEnv: string) => {
      commands.get_install_info(forEnv as Env).then(
        (answer) => {
          if (current.current === forEnv)
            setInfo({ env: forEnv, installed: answer.installed, version: answer.version });
        },
        (e: unknown) => console.warn('Read install info failed', e),
      );
    },
    [commands],
  );

  useEffect(() => {
    if (enabled) read(env);
  }, [enabled, env, read]);
  useEvent('game-uninstalled', () => read(current.current), enabled);

  const uninstallGame = useCallback(async () => {
    const target = current.current;
    try {
      await commands.uninstall_game(target as Env);
    } catch (e) {
      console.error('Uninstall failed', e);
      return false;
    }
    try {
      window.localStorage.removeItem(`gameVersionV1_${target}`);
    } catch {
      // storage unavailable: nothing stored to forget
    }
    return true;
  }, [commands]);

  const mine = info && info.env === env ? info : null;
  return { installed: mine?.installed ?? false, localVersion: mine?.version ?? null, uninstallGame };
}
