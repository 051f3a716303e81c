// Calls into the native shell and the fan-out of its events to the page's handlers.
import { EventHook, socketTransport, unavailableTransport, webkitTransport, type Transport } from './transport';
import { readEvent, readReply, transportErrorText, type Args } from './wire';

// Defined as soon as the shell module loads: the WebKit host pushes event frames through it.
const hook = new EventHook();
if (typeof window !== 'undefined') {
  window.__QL_IPC__ = { receive: (frame) => hook.receive(frame) };
}

// The bridge's token comes from the URL the page was opened with; read it before anything navigates.
const startUrl = typeof location !== 'undefined' ? location.href : '';

let transport: Transport | null = null;
let nextId = 1;

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;

const handlers = new Map<string, Set<EventHandler>>();

function deliver(frame: unknown): void {
  const event = readEvent(frame);
  if (!event) return;
  for (const handler of [...(handlers.get(event.event) ?? [])]) {
    try {
      handler(event);
    } catch (e) {
      console.error(`Event handler for ${event.event} failed`, e);
    }
  }
}

function bridgeToken(url: string): string | null {
  if (!url || (typeof window !== 'undefined' && window.webkit?.messageHandlers?.ipc)) return null;
  return new URL(url).searchParams.get('token');
}

export function detectTransport(url: string = startUrl): Transport {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.ipc : undefined;
  if (handler) return webkitTransport(handler, hook);
  const token = bridgeToken(url);
  if (token) {
    const parsed = new URL(url);
    const scheme = parsed.protocol === 'https:' ? 'wss:' : 'ws:';
    return socketTransport(`${scheme}//${parsed.host}/ipc?token=${encodeURIComponent(token)}`);
  }
  return unavailableTransport();
}

// Replaces the transport (tests inject one; the page itself lets the first call pick it).
export function setTransport(next: Transport): void {
  transport = next;
  transport.onEvent(deliver);
}

function current(): Transport {
  if (!transport) setTransport(detectTransport());
  return transport as Transport;
}

// Calls a command by its full name. Resolves with its result; rejects with exactly what the shell
// sent: the launcher's error record as an object, or the shell's plain text.
export async function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  const id = nextId++;
  let reply: unknown;
  try {
    reply = await current().send({ id, cmd, args });
  } catch (e) {
    throw transportErrorText(e);
  }
  const outcome = readReply(reply, id);
  if (!outcome.ok) throw outcome.error;
  return outcome.value as T;
}

// Under the test bridge only, browser tests reach the shell module through the page itself.
declare global {
  interface Window {
    __QL_BRIDGE_TEST__?: { invoke: typeof invoke; listen: (event: string) => Promise<number> };
  }
}
if (typeof window !== 'undefined' && bridgeToken(startUrl)) {
  window.__QL_BRIDGE_TEST__ = {
    invoke,
    listen: (event) => invoke<number>('plugin:event|listen', { event }),
  };
}

// Page-side registry of handlers; the native listener ids come from plugin:event|listen.
export function addHandler(event: string, handler: EventHandler): () => void {
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(handler);
  return () => {
    set.delete(handler);
    if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
  };
}
