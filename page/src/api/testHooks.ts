// What the browser tests reach the page through: its shell connection and its updater. Installed only
// when the test bridge opened the page (its token is in the address); the launcher's own windows carry
// no token, so the product never has them.
import { bridgeToken, type Invoke } from '../shell/core';
import type { PageShell } from './ShellContext';
import { shellUpdater } from './updater';

export interface BridgeTestHook {
  invoke: Invoke;
  // Subscribes the page to an event at the shell without a handler of its own; answers the listener id.
  listen: (event: string) => Promise<number>;
}

declare global {
  interface Window {
    __QL_BRIDGE_TEST__?: BridgeTestHook;
    __QL_UPDATER_TEST__?: ReturnType<typeof shellUpdater>;
  }
}

// Answers whether the hooks were installed.
export function installTestHooks(page: PageShell, target: Window = window, url?: string): boolean {
  if (!bridgeToken(url)) return false;
  target.__QL_BRIDGE_TEST__ = { invoke: page.shell.invoke, listen: page.plugins.event_listen };
  target.__QL_UPDATER_TEST__ = shellUpdater(page.shell, page.plugins);
  return true;
}
