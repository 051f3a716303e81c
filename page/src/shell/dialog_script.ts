// The page's alert and confirm go to native dialogs. alert returns at once; confirm answers with a
// promise of the player's choice instead of blocking the page.
import type { PluginCommands } from './plugins';

function text(args: unknown[]): string {
  return args.length === 0 ? '' : String(args[0]);
}

export function installDialogScript(plugins: PluginCommands, target: Window = window): void {
  target.alert = (...args: unknown[]) => {
    plugins.dialog_message({ message: text(args) }).catch((e) => console.error('Alert failed', e));
  };
  (target as unknown as { confirm: (...args: unknown[]) => Promise<boolean> }).confirm = (...args: unknown[]) =>
    plugins.dialog_confirm({ message: text(args) });
}
