// Thin wrappers over the shell's folder picker, question dialog and opener, on the page's own shell
// connection (so that tests can answer them through their transport).
import type { Invoke } from '../shell/core';
import { useShell } from './ShellContext';

export interface PickFolderOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

export interface ConfirmOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export function makeShellWrappers(invoke: Invoke) {
  return {
    // The chosen path, or null when the player cancelled.
    pickFolder: async (options: PickFolderOptions): Promise<string | null> => {
      const { directory = true, multiple = false, title, defaultPath } = options;
      const args: Record<string, unknown> = { directory, multiple };
      if (title !== undefined) args.title = title;
      if (defaultPath !== undefined) args.defaultPath = defaultPath;
      const answer = await invoke<unknown>('plugin:dialog|open', args);
      return typeof answer === 'string' && answer !== '' ? answer : null;
    },
    askConfirm: async (message: string, options: string | ConfirmOptions = {}): Promise<boolean> => {
      const o: ConfirmOptions = typeof options === 'string' ? { title: options } : options;
      const args: Record<string, unknown> = { message: String(message) };
      if (o.title !== undefined) args.title = String(o.title);
      if (o.kind !== undefined) args.kind = String(o.kind);
      if (o.okLabel !== undefined) args.yesButtonLabel = String(o.okLabel);
      if (o.cancelLabel !== undefined) args.noButtonLabel = String(o.cancelLabel);
      return (await invoke<unknown>('plugin:dialog|ask', args)) === true;
    },
    openUrl: async (url: string, openWith?: string): Promise<void> => {
      const args: Record<string, unknown> = { url };
      if (openWith !== undefined) args.with = openWith;
      await invoke('plugin:opener|open_url', args);
    },
  };
}

export type ShellWrappers = ReturnType<typeof makeShellWrappers>;

export function useShellWrappers(): ShellWrappers {
  return makeShellWrappers(useShell().shell.invoke);
}
