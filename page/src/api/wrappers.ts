// The thin wrappers over the shell's folder picker, question dialog and opener that the screens use,
// on the catalogue's plugin commands (so that tests can answer them through their transport).
import type { PluginCommands } from '../shell/plugins';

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

const text = (value: string | undefined) => (value === undefined ? undefined : String(value));

export function makeShellWrappers(plugins: PluginCommands) {
  return {
    // The chosen path, or null when the player cancelled.
    pickFolder: async (options: PickFolderOptions): Promise<string | null> => {
      const { directory = true, multiple = false, title, defaultPath } = options;
      const answer: unknown = await plugins.dialog_open({ directory, multiple, title, defaultPath });
      return typeof answer === 'string' && answer !== '' ? answer : null;
    },
    // True when the player answers yes. A text in place of the options is the title.
    askConfirm: async (message: string, options: string | ConfirmOptions = {}): Promise<boolean> => {
      const o: ConfirmOptions = typeof options === 'string' ? { title: options } : options;
      const answer: unknown = await plugins.dialog_ask({
        message: String(message),
        title: text(o.title),
        kind: text(o.kind),
        yesButtonLabel: text(o.okLabel),
        noButtonLabel: text(o.cancelLabel),
      });
      return answer === true;
    },
    openUrl: async (url: string, openWith?: string): Promise<void> => {
      await plugins.opener_open_url(url, openWith);
    },
  };
}

export type ShellWrappers = ReturnType<typeof makeShellWrappers>;
