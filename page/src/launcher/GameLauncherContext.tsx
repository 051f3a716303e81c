// The page-wide game launcher record, built once over the launcher store and read by the home panel,
// its dialogs, the caption bar and the settings tabs.
import { createContext, useContext, useEffect, useMemo, useState, useSyncExternalStore, type ReactNode } from 'react';
import { subscribe } from '../api/events';
import { useShell } from '../api/ShellContext';
import { useGameEnv } from '../channel/GameEnv';
import { getPageSettings, usePageSettings } from '../settings/pageSettings';
import { mainAction, updateAvailable } from './derive';
import { LauncherStore, systemClock, type KeyValueStorage, type LauncherSnapshot } from './launcherStore';

export type { LauncherState as HomeState } from './launcherStore';

export interface GameLauncherValue extends LauncherSnapshot {
  updateAvailable: boolean;
  actionLabel: string;
  actionDisabled: boolean;
  multiInstance: boolean;
  readInstall: () => Promise<string>;
  checkUpdate: (version: string, options?: { silent?: boolean }) => Promise<void>;
  retryCheck: (options?: { silent?: boolean }) => Promise<void>;
  startDownload: LauncherStore['startDownload'];
  repairGame: () => Promise<void>;
  cancelDownload: () => Promise<void>;
  launchGame: () => Promise<void>;
  stopGame: () => Promise<void>;
  checkGameRunning: () => Promise<void>;
  uninstallGame: () => Promise<boolean>;
  handleAction: () => Promise<void>;
  handleUpdate: () => Promise<void>;
  confirmInstall: (folder: string | null) => Promise<void>;
  cancelInstall: () => void;
  dismissMissingRuntime: () => void;
}

const GameLauncherContext = createContext<GameLauncherValue | null>(null);

function pageStorage(): KeyValueStorage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function GameLauncherProvider({ children }: { children: ReactNode }) {
  const { shell, commands } = useShell();
  const { env } = useGameEnv();
  const [store] = useState(
    () =>
      new LauncherStore({
        commands,
        subscribe: (name, handler) => subscribe(shell, name, handler),
        storage: pageStorage(),
        clock: systemClock,
        multiInstance: () => getPageSettings().multiInstance,
      }),
  );
  const snap = useSyncExternalStore(store.subscribe, store.getSnapshot);
  const { multiInstance } = usePageSettings();

  useEffect(() => store.start(), [store]);
  useEffect(() => store.startCycle(env), [store, env]);

  const value = useMemo<GameLauncherValue>(() => {
    const action = mainAction({ ...snap, multiInstance });
    return {
      ...snap,
      updateAvailable: updateAvailable(snap),
      actionLabel: action.label,
      actionDisabled: action.disabled,
      multiInstance,
      readInstall: () => store.readInstall(),
      checkUpdate: (version, options) => store.checkUpdate(version, options),
      retryCheck: (options) => store.retryCheck(options),
      startDownload: (info) => store.startDownload(info),
      repairGame: () => store.repairGame(),
      cancelDownload: () => store.cancelDownload(),
      launchGame: () => store.launchGame(),
      stopGame: () => store.stopGame(),
      checkGameRunning: () => store.checkGameRunning(),
      uninstallGame: () => store.uninstallGame(),
      handleAction: () => store.handleAction(),
      handleUpdate: () => store.handleUpdate(),
      confirmInstall: (folder) => store.confirmInstall(folder),
      cancelInstall: () => store.cancelInstall(),
      dismissMissingRuntime: () => store.dismissMissingRuntime(),
    };
  }, [snap, multiInstance, store]);

  return <GameLauncherContext.Provider value={value}>{children}</GameLauncherContext.Provider>;
}

export function useGameLauncherContext(): GameLauncherValue {
  const value = useContext(GameLauncherContext);
  if (!value) throw new Error('useGameLauncherContext must be used inside provider');
  return value;
}
