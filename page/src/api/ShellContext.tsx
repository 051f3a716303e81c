// What the page reaches the launcher through, handed down by a React context: the shell connection,
// the typed catalogue of back-end and plugin commands on it, the window's operations, the dialog and
// opener wrappers, and the launcher's self-updater.
import { createContext, useContext, type ReactNode } from 'react';
import type { Shell } from '../shell/core';
import { makePluginCommands, type PluginCommands } from '../shell/plugins';
import { windowOps, type WindowOps } from '../shell/window';
import { makeCommands, type Commands } from './commands';
import { shellUpdater, type LauncherUpdater } from './updater';
import { makeShellWrappers, type ShellWrappers } from './wrappers';

export interface PageShell {
  shell: Shell;
  commands: Commands;
  plugins: PluginCommands;
  window: WindowOps;
  wrappers: ShellWrappers;
  updater: LauncherUpdater;
}

// The updater is the shell's own unless a test hands in another.
export function createPageShell(shell: Shell, updater?: LauncherUpdater): PageShell {
  const plugins = makePluginCommands(shell.invoke);
  return {
    shell,
    commands: makeCommands(shell.invoke),
    plugins,
    window: windowOps(plugins),
    wrappers: makeShellWrappers(plugins),
    updater: updater ?? shellUpdater(shell, plugins),
  };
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

export function useShellWrappers(): ShellWrappers {
  return useShell().wrappers;
}
