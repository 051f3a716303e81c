// The page's alert and confirm go to native dialogs. alert returns at once; confirm answers with a
// promise of the player's choice instead of blocking the page.
import { makePluginCommands } from '../api/commands';
import { invoke } from './core';

function text(args: unknown[]): string {
  return args.length === 0 ? '' : String(args[0]);
}

export function installDialogScript(target: Window = window): void {
  const plugins = makePluginCommands(invoke);
  target.alert = (...args: unknown[]) => {
    plugins.dialog_message({ message: text(args) }).catch((e) => console.error('Alert failed', e));
  };
  (target as unknown as { confirm: (...args: unknown[]) => Promise<boolean> }).confirm = (...args: unknown[]) =>
    plugins.dialog_confirm({ message: text(args) });
}
