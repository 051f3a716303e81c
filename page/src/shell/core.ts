// Calls into the native shell and the fan-out of its events to the page's handlers.
import {
  EventHook,
  socketTransport,
  unavailableTransport,
  webkitTransport,
  webviewTransport,
  type Transport,
} from './transport';
import { readEvent, readReply, transportErrorText, type Args } from './wire';

// Defined as soon as the shell module loads: the WebKit host pushes event frames through it.
const hook = new EventHook();
if (typeof window !== 'undefined') {
  window.__QL_IPC__ = { receive: (frame) => hook.receive(frame) };
}

// The bridge's token comes from the URL the page was opened with; read it before anything navigates.
const startUrl = typeof location !== 'undefined' ? location.href : '';

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}
export type EventHandler<T = unknown> = (event: ShellEvent<T>) => void;
export type Invoke = <T = unknown>(cmd: string, args?: Args) => Promise<T>;

// The test bridge's token, when the page was opened by it; the launcher's own windows carry none.
export function bridgeToken(url: string = startUrl): string | null {
  if (!url || (typeof window !== 'undefined' && (window.webkit?.messageHandlers?.ipc || window.chrome?.webview))) {
    return null;
  }
  return new URL(url).searchParams.get('token');
}

export function detectTransport(url: string = startUrl): Transport {
  const handler = typeof window !== 'undefined' ? window.webkit?.messageHandlers?.ipc : undefined;
  if (handler) return webkitTransport(handler, hook);
  const port = typeof window !== 'undefined' ? window.chrome?.webview : undefined;
  if (port) return webviewTransport(port);
  const token = bridgeToken(url);
  if (token) {
    const parsed = new URL(url);
    const scheme = parsed.protocol === 'https:' ? 'wss:' : 'ws:';
    return socketTransport(`${scheme}//${parsed.host}/ipc?token=${encodeURIComponent(token)}`);
  }
  return unavailableTransport();
}

// One connection to the shell: its transport, its call ids and its page-side event handlers. The page
// hands its Shell to the components through a React context; tests build one on a mock transport.
export class Shell {
  private transport: Transport | null = null;
  private nextId = 1;
  private readonly handlers = new Map<string, Set<EventHandler>>();

  // Without a transport, the first call picks the one the page was opened with.
  constructor(transport?: Transport) {
    if (transport) this.setTransport(transport);
  }

  setTransport(next: Transport): void {
    this.transport = next;
    next.onEvent((frame) => this.deliver(frame));
  }

  // Calls a command by its full name. Resolves with its result; rejects with exactly what the shell
  // sent: the launcher's error record as an object, or the shell's plain text.
  readonly invoke: Invoke = async <T>(cmd: string, args: Args = {}): Promise<T> => {
    const id = this.nextId++;
    let reply: unknown;
    try {
      reply = await this.current().send({ id, cmd, args });
    } catch (e) {
      throw transportErrorText(e);
    }
    const outcome = readReply(reply, id);
    if (!outcome.ok) throw outcome.error;
    return outcome.value as T;
  };

  // Page-side registry of handlers; the native listener ids come from plugin:event|listen.
  addHandler(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    set.add(handler);
    return () => {
      set.delete(handler);
      if (set.size === 0 && this.handlers.get(event) === set) this.handlers.delete(event);
    };
  }

  private current(): Transport {
    if (!this.transport) this.setTransport(detectTransport());
    return this.transport as Transport;
  }

  private deliver(frame: unknown): void {
    const event = readEvent(frame);
    if (!event) return;
    for (const handler of [...(this.handlers.get(event.event) ?? [])]) {
      try {
        handler(event);
      } catch (e) {
        console.error(`Event handler for ${event.event} failed`, e);
      }
    }
  }
}

// The shell the page was opened in. The shell module's own functions (window, dialogs, opener, page
// scripts) use it; components take theirs from the context, which the start hands this one.
export const pageShell = new Shell();

// Replaces the page shell's transport (tests of the shell module inject one).
export function setTransport(next: Transport): void {
  pageShell.setTransport(next);
}
