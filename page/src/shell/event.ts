// Subscriptions to the back end's named events.
import { addHandler, invoke, type EventHandler } from './core';

export type UnlistenFn = () => Promise<void>;

// Registers the handler before asking the shell, so that an event sent right after the shell's
// answer is not missed. Resolves with a function that ends the subscription.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const remove = addHandler(event, handler as EventHandler);
  let id: number;
  try {
    id = await invoke<number>('plugin:event|listen', { event });
  } catch (e) {
    remove();
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    remove();
    await invoke('plugin:event|unlisten', { event, id });
  };
}
