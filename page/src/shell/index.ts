// The page's side of the launcher's shell: the connection, events, the window and the page scripts.
import { installDialogScript } from './dialog_script';
import { installLinkInterception } from './links';
import type { PluginCommands } from './plugins';

export { Shell, pageShell, setTransport, type EventHandler, type Invoke, type ShellEvent } from './core';
export { listen, listenOn, type UnlistenFn } from './event';
export { windowOps, type MonitorInfo, type WindowOps } from './window';
export { isAppError, type AppError, type ShellError } from './wire';
export type { Transport } from './transport';

let started = false;

// Installs the page scripts the shell carries, in its order: the opener's links, then the dialogs.
export function startShell(plugins: PluginCommands, target: Window = window): void {
  if (started) return;
  started = true;
  installLinkInterception(plugins, target);
  installDialogScript(plugins, target);
}
