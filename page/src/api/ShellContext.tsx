// What the page reaches the launcher through, handed down by a React context: the shell connection,
// the typed commands on it, the window's operations and the launcher's self-updater.
import { createContext, useContext, type ReactNode } from 'react';
import type { Shell } from '../shell/core';
import { windowOps, type WindowOps } from '../shell/window';
import { makeCommands, type Commands } from './commands';
import type { LauncherUpdater } from './updater';

export interface PageShell {
  shell: Shell;
  commands: Commands;
  window: WindowOps;
  updater: LauncherUpdater;
}

export function createPageShell(shell: Shell, updater: LauncherUpdater): PageShell {
  return { shell, commands: makeCommands(shell.invoke), window: windowOps(shell.invoke), updater };
}

const ShellContext = createContext<PageShell | null>(null);

export function ShellProvider({ value, children }: { value: PageShell; children: ReactNode }) {
  return <ShellContext.Provider value={value}>{children}</ShellContext.Provider>;
}

export function useShell(): PageShell {
  const value = useContext(ShellContext);
  if (!value) throw new Error('useShell must be used inside ShellProvider');
  return value;
}

export function useCommands(): Commands {
  return useShell().commands;
}
