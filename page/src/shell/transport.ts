// The ways a call reaches the native shell: WebKit's script-message handler, the WebView2 runtime's web
// messages, the test bridge's WebSocket, or a transport that a test injects.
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

// The WebView2 runtime's object in the page (window.chrome.webview).
export interface WebViewPort {
  postMessage(message: unknown): void;
  addEventListener(type: 'message', listener: (event: { data: unknown }) => void): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
    chrome?: { webview?: WebViewPort };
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

// Replies and events as they arrive over a channel that carries both: a reply goes to the call of its
// id, an event frame to the sink; a frame that is neither, or answers no waiting call, is dropped.
class FrameRouter {
  private readonly pending = new Map<number, { resolve: (v: unknown) => void; reject: (e: unknown) => void }>();
  private sink: (frame: unknown) => void = () => {};

  wait(id: number, resolve: (v: unknown) => void, reject: (e: unknown) => void): void {
    this.pending.set(id, { resolve, reject });
  }
  forget(id: number): void {
    this.pending.delete(id);
  }
  attach(sink: (frame: unknown) => void): void {
    this.sink = sink;
  }
  failAll(text: string): void {
    for (const p of this.pending.values()) p.reject(text);
    this.pending.clear();
  }
  // `text` is one frame's JSON text.
  receiveText(text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      console.error('Shell frame unreadable', text);
      return;
    }
    this.receive(frame);
  }
  receive(frame: unknown): void {
    if (typeof frame === 'object' && frame !== null && 'event' in frame) {
      this.sink(frame);
      return;
    }
    const id = (frame as { id?: unknown } | null)?.id;
    const waiter = typeof id === 'number' ? this.pending.get(id) : undefined;
    if (!waiter) return;
    this.pending.delete(id as number);
    waiter.resolve(frame);
  }
}

// WebView2 host: the frames are the bridge's. The page posts each call frame's JSON text with
// chrome.webview.postMessage (the host reads it with TryGetWebMessageAsString); the host answers with
// PostWebMessageAsJson, so each "message" event's data is one frame, already parsed:
//   call   {"id": <number>, "cmd": <string>, "args": <object>}
//   reply  {"id": <the call's id>, "ok": true, "value": <any>} or {"id": ..., "ok": false, "error": <any>}
//   event  {"event": <string>, "payload": <any>}
// A data that is a string (PostWebMessageAsString) is taken as a frame's JSON text.
export function webviewTransport(port: WebViewPort): Transport {
  const router = new FrameRouter();
  port.addEventListener('message', (m) => {
    if (typeof m.data === 'string') router.receiveText(m.data);
    else router.receive(m.data);
  });
  return {
    send: (frame) =>
      new Promise((resolve, reject) => {
        router.wait(frame.id, resolve, reject);
        try {
          port.postMessage(JSON.stringify(frame));
        } catch (e) {
          router.forget(frame.id);
          reject(e);
        }
      }),
    onEvent: (sink) => router.attach(sink),
  };
}

type SocketFactory = (url: string) => WebSocket;

// Test bridge: one WebSocket on the page's own origin carries calls, replies and events as text.
export function socketTransport(url: string, open: SocketFactory = (u) => new WebSocket(u)): Transport {
  const router = new FrameRouter();
  let ready: Promise<WebSocket> | null = null;
  let closed = false;

  const connect = (): Promise<WebSocket> => {
    if (ready) return ready;
    ready = new Promise<WebSocket>((resolve, reject) => {
      const ws = open(url);
      ws.onopen = () => resolve(ws);
      ws.onmessage = (m: MessageEvent) => router.receiveText(String(m.data));
      ws.onclose = () => {
        closed = true;
        reject('Could not connect to the shell');
        router.failAll('The connection to the shell closed');
      };
    });
    return ready;
  };

  return {
    send: async (frame) => {
      const ws = await connect();
      if (closed) throw 'The connection to the shell closed';
      return new Promise((resolve, reject) => {
        router.wait(frame.id, resolve, reject);
        ws.send(JSON.stringify(frame));
      });
    },
    onEvent: (s) => router.attach(s),
  };
}

// Outside any shell (the bundler's dev server opened in a browser): every call fails plainly.
export function unavailableTransport(): Transport {
  return {
    send: () => Promise.reject('No launcher shell is connected'),
    onEvent: () => {},
  };
}
