// The ways a call reaches the native shell: WebKit's script-message handler, the test bridge's
// WebSocket, or a transport that a test injects.
import type { CallFrame } from './wire';

export interface Transport {
  // Sends one call; resolves with the raw reply frame, rejects when the frame could not be delivered.
  send(frame: CallFrame): Promise<unknown>;
  // Where event frames pushed by the shell go.
  onEvent(sink: (frame: unknown) => void): void;
}

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    __QL_IPC__?: { receive(frame: unknown): void };
  }
}

// WebKit host: a handler with reply answers each call; events arrive through window.__QL_IPC__,
// which the shell module defines before the page runs anything else.
export function webkitTransport(handler: MessageHandler, hook: EventHook): Transport {
  return {
    send: (frame) => handler.postMessage(frame),
    onEvent: (sink) => hook.attach(sink),
  };
}

// The receiving end of window.__QL_IPC__: event frames that arrive before a sink is attached are
// dropped, as nobody can be listening yet.
export class EventHook {
  private sink: ((frame: unknown) => void) | null = null;
  attach(sink: (frame: unknown) => void): void {
    this.sink = sink;
  }
  receive(frame: unknown): void {
    this.sink?.(frame);
  }
}

type SocketFactory = (url: string) => WebSocket;

// Test bridge: one WebSocket on the page's own origin carries calls, replies and events as text.
export function socketTransport(url: string, open: SocketFactory = (u) => new WebSocket(u)): Transport {
  const pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  let sink: (frame: unknown) => void = () => {};
  let ready: Promise<WebSocket> | null = null;
  let closed = false;

  const failAll = (text: string) => {
    for (const p of pending.values()) p.reject(text);
    pending.clear();
  };

  const connect = (): Promise<WebSocket> => {
    if (ready) return ready;
    ready = new Promise<WebSocket>((resolve, reject) => {
      const ws = open(url);
      ws.onopen = () => resolve(ws);
      ws.onmessage = (m: MessageEvent) => {
        let frame: unknown;
        try {
          frame = JSON.parse(String(m.data));
        } catch {
          console.error('Shell frame unreadable', m.data);
          return;
        }
        if (typeof frame === 'object' && frame !== null && 'event' in frame) {
          sink(frame);
          return;
        }
        const id = (frame as { id?: unknown } | null)?.id;
        const waiter = typeof id === 'number' ? pending.get(id) : undefined;
        if (!waiter) return;
        pending.delete(id as number);
        waiter.resolve(frame);
      };
      ws.onclose = () => {
        closed = true;
        reject('Could not connect to the shell');
        failAll('The connection to the shell closed');
      };
    });
    return ready;
  };

  return {
    send: async (frame) => {
      const ws = await connect();
      if (closed) throw 'The connection to the shell closed';
      return new Promise((resolve, reject) => {
        pending.set(frame.id, { resolve, reject });
        ws.send(JSON.stringify(frame));
      });
    },
    onEvent: (s) => {
      sink = s;
    },
  };
}

// Outside any shell (the bundler's dev server opened in a browser): every call fails plainly.
export function unavailableTransport(): Transport {
  return {
    send: () => Promise.reject('No launcher shell is connected'),
    onEvent: () => {},
  };
}
