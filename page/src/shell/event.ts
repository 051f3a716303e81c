// Subscriptions to the back end's named events.
import { pageShell, type EventHandler, type Shell } from './core';
import { makePluginCommands } from './plugins';

export type UnlistenFn = () => Promise<void>;

// Registers the handler before asking the shell, so that an event sent right after the shell's
// answer is not missed. Resolves with a function that ends the subscription.
export async function listenOn<T = unknown>(
  shell: Shell,
  event: string,
  handler: EventHandler<T>,
): Promise<UnlistenFn> {
  const plugins = makePluginCommands(shell.invoke);
  const remove = shell.addHandler(event, handler as EventHandler);
  let id: number;
  try {
    id = await plugins.event_listen(event);
  } catch (e) {
    remove();
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    remove();
    await plugins.event_unlisten(event, id);
  };
}

export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  return listenOn(pageShell, event, handler);
}
