import { beforeEach, describe, expect, it, vi } from 'vitest';
import { makePluginCommands } from '../../src/shell/plugins';
import { makeShellWrappers } from '../../src/api/wrappers';
import { isAppError, listen, pageShell, setTransport, windowOps } from '../../src/shell';
import { fail, mockTransport, ok, type MockTransport } from '../support/mock';
import { detectTransport } from '../../src/shell/core';
import { installDialogScript } from '../../src/shell/dialog_script';
import { socketTransport, webviewTransport } from '../../src/shell/transport';
import type { CallFrame } from '../../src/shell/wire';

// The page shell's calls, on whichever transport a case sets.
const { invoke } = pageShell;

function use(answer: Parameters<typeof mockTransport>[0]): MockTransport {
  const t = mockTransport(answer);
  setTransport(t);
  return t;
}

const appError = { kind: 'io', message: 'Access denied (os error 13)', status: 503, code: 'SOME_CODE' };

describe('reply envelopes', () => {
  const resolving: Array<[string, unknown, unknown]> = [
    ['a boolean', false, false],
    ['a number', 7, 7],
    ['a text', 'C:/Games', 'C:/Games'],
    ['null', null, null],
    ['an object', { is_default: true, installed_envs: [] }, { is_default: true, installed_envs: [] }],
  ];
  it.each(resolving)('ok with %s resolves with it', async (_name, value, expected) => {
    use((_c, _a, f) => ok(f, value));
    await expect(invoke('get_install_dir')).resolves.toEqual(expected);
  });

  it('ok without a value resolves with null', async () => {
    use((_c, _a, f) => ({ id: f.id, ok: true }));
    await expect(invoke('cancel_download')).resolves.toBeNull();
  });

  const rejecting: Array<[string, unknown]> = [
    ['an AppError object', appError],
    ['an AppError without optional keys', { kind: 'busy', message: 'A download is already running' }],
    ['a not-found text', 'Command nope not found'],
    ['an argument-error text', 'invalid args `enabled` for command `set_gpu_preference`: invalid type'],
    ['an ACL text', 'Command plugin:window|center not allowed by ACL'],
  ];
  it.each(rejecting)('an error with %s reaches the caller unchanged', async (_name, error) => {
    use((_c, _a, f) => fail(f, error));
    const caught = await invoke('x').then(
      () => 'resolved',
      (e: unknown) => e,
    );
    expect(caught).toEqual(error);
    expect(caught instanceof Error).toBe(false);
    expect(isAppError(caught)).toBe(typeof error === 'object');
  });

  const malformed: Array<[string, (f: CallFrame) => unknown, string]> = [
    ['null', () => null, 'The shell sent a malformed reply'],
    ['a text', () => 'ok', 'The shell sent a malformed reply'],
    ['no ok flag', (f) => ({ id: f.id, value: 1 }), 'The shell sent a malformed reply'],
    ['ok as text', (f) => ({ id: f.id, ok: 'true', value: 1 }), 'The shell sent a malformed reply'],
    ['a failure without error', (f) => ({ id: f.id, ok: false }), 'The shell sent a malformed reply'],
    ['another call id', (f) => ({ id: f.id + 1, ok: true, value: 1 }), 'The shell answered another call'],
  ];
  it.each(malformed)('a reply with %s rejects with a text', async (_name, reply, text) => {
    use((_c, _a, f) => reply(f));
    await expect(invoke('get_gpu_preference')).rejects.toBe(text);
  });

  it('a transport failure rejects with its text', async () => {
    setTransport({ send: () => Promise.reject(new Error('socket gone')), onEvent: () => {} });
    await expect(invoke('get_gpu_preference')).rejects.toBe('socket gone');
  });

  it('sends one frame per call with distinct ids and an empty object by default', async () => {
    const t = use((_c, _a, f) => ok(f, null));
    await invoke('get_api_base');
    await invoke('set_gpu_preference', { enabled: true });
    expect(t.calls.map((f) => [f.cmd, f.args])).toEqual([
      ['get_api_base', {}],
      ['set_gpu_preference', { enabled: true }],
    ]);
    expect(t.calls[1].id).toBeGreaterThan(t.calls[0].id);
  });
});

describe('plugin commands and wrappers', () => {
  const plugins = makePluginCommands(invoke);
  const appWindow = windowOps(plugins);
  const wrappers = makeShellWrappers(plugins);
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['version', () => plugins.app_version(), 'plugin:app|version', {}],
    ['title', () => appWindow.title(), 'plugin:window|title', {}],
    ['setTitle', () => appWindow.setTitle('T — x'), 'plugin:window|set_title', { value: 'T — x' }],
    ['minimize', () => appWindow.minimize(), 'plugin:window|minimize', {}],
    ['close', () => appWindow.close(), 'plugin:window|close', {}],
    ['startDragging', () => appWindow.startDragging(), 'plugin:window|start_dragging', {}],
    ['currentMonitor', () => appWindow.currentMonitor(), 'plugin:window|current_monitor', {}],
    [
      'folder picker',
      () => wrappers.pickFolder({ directory: true, title: 'Pick' }),
      'plugin:dialog|open',
      { directory: true, multiple: false, title: 'Pick' },
    ],
    [
      'folder picker with a default path',
      () => wrappers.pickFolder({ title: 'Pick', defaultPath: '/games' }),
      'plugin:dialog|open',
      { directory: true, multiple: false, title: 'Pick', defaultPath: '/games' },
    ],
    [
      'ask with the labels under the keys the shell reads',
      () => wrappers.askConfirm('Sure?', { kind: 'warning', okLabel: 'Move', cancelLabel: 'Cancel' }),
      'plugin:dialog|ask',
      { message: 'Sure?', kind: 'warning', yesButtonLabel: 'Move', noButtonLabel: 'Cancel' },
    ],
    [
      'ask with a title only',
      () => wrappers.askConfirm('Sure?', 'Title'),
      'plugin:dialog|ask',
      { message: 'Sure?', title: 'Title' },
    ],
    [
      'openUrl',
      () => wrappers.openUrl('https://example.org'),
      'plugin:opener|open_url',
      { url: 'https://example.org' },
    ],
    [
      'openUrl with a program',
      () => wrappers.openUrl('https://example.org', 'firefox'),
      'plugin:opener|open_url',
      { url: 'https://example.org', with: 'firefox' },
    ],
  ];
  it.each(cases)('%s sends its command and arguments', async (_name, call, cmd, args) => {
    const t = use((_c, _a, f) => ok(f, cmd === 'plugin:app|version' ? '0.7.1' : null));
    await call();
    expect(t.calls.map((f) => [f.cmd, f.args])).toEqual([[cmd, args]]);
  });

  it.each([
    ['a path', '/home/p/Games', '/home/p/Games'],
    ['null (cancelled)', null, null],
    ['an empty text', '', null],
  ])('the folder picker answering %s gives %s', async (_name, answer, expected) => {
    use((_c, _a, f) => ok(f, answer));
    await expect(wrappers.pickFolder({})).resolves.toBe(expected);
  });

  it.each([
    [true, true],
    [false, false],
    [null, false],
  ])('ask answering %s gives %s', async (answer, expected) => {
    use((_c, _a, f) => ok(f, answer));
    await expect(wrappers.askConfirm('Sure?')).resolves.toBe(expected);
  });
});

describe('events', () => {
  let t: MockTransport;
  let nextListener: number;
  beforeEach(() => {
    nextListener = 40;
    t = use((cmd, _a, f) => {
      if (cmd === 'plugin:event|listen') return ok(f, nextListener++);
      return ok(f, null);
    });
  });

  it('fans an event out to the handlers of its name only', async () => {
    const progress: unknown[] = [];
    const other: unknown[] = [];
    await listen('download-progress', (e) => progress.push(e.payload));
    await listen('download-progress', (e) => progress.push(['second', e.payload]));
    await listen('game-exited', (e) => other.push(e));
    t.emit({ event: 'download-progress', payload: 42 });
    expect(progress).toEqual([42, ['second', 42]]);
    expect(other).toEqual([]);
    t.emit({ event: 'game-exited' });
    expect(other).toEqual([{ event: 'game-exited', payload: null }]);
    expect(t.calls.filter((f) => f.cmd === 'plugin:event|listen').map((f) => f.args)).toEqual([
      { event: 'download-progress' },
      { event: 'download-progress' },
      { event: 'game-exited' },
    ]);
  });

  it('unlisten stops delivery and tells the shell the listener id, once', async () => {
    const seen: unknown[] = [];
    const stop = await listen('player_count', (e) => seen.push(e.payload));
    t.emit({ event: 'player_count', payload: 1 });
    await stop();
    await stop();
    t.emit({ event: 'player_count', payload: 2 });
    expect(seen).toEqual([1]);
    expect(t.calls.filter((f) => f.cmd === 'plugin:event|unlisten').map((f) => f.args)).toEqual([
      { event: 'player_count', id: 40 },
    ]);
  });

  it('a refused listen rejects and keeps no handler', async () => {
    use((_c, _a, f) => fail(f, 'Command plugin:event|listen not allowed by ACL'));
    const seen: unknown[] = [];
    await expect(listen('api_connected', (e) => seen.push(e))).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
    t.emit({ event: 'api_connected', payload: null });
    expect(seen).toEqual([]);
  });

  it('ignores malformed event frames and survives a throwing handler', async () => {
    const seen: unknown[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await listen('internet_status', () => {
      throw new Error('handler bug');
    });
    await listen('internet_status', (e) => seen.push(e.payload));
    t.emit({ event: 5, payload: true });
    t.emit(null);
    t.emit({ event: 'internet_status', payload: true });
    expect(seen).toEqual([true]);
    expect(error).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });

  it('the WebKit host pushes events through window.__QL_IPC__', async () => {
    const posted: unknown[] = [];
    (window as { webkit?: unknown }).webkit = {
      messageHandlers: {
        ipc: {
          postMessage: async (frame: CallFrame) => {
            posted.push(frame);
            return { id: frame.id, ok: true, value: frame.cmd === 'plugin:event|listen' ? 1 : null };
          },
        },
      },
    };
    try {
      setTransport(detectTransport('http://launcher.test/'));
      const seen: unknown[] = [];
      await listen('migration-progress', (e) => seen.push(e.payload));
      window.__QL_IPC__?.receive({ event: 'migration-progress', payload: 55 });
      expect(seen).toEqual([55]);
      expect(posted).toEqual([
        { id: expect.any(Number), cmd: 'plugin:event|listen', args: { event: 'migration-progress' } },
      ]);
    } finally {
      delete (window as { webkit?: unknown }).webkit;
    }
  });
});

describe('dialog script', () => {
  it('alert returns at once and sends the text form; confirm answers with a promise', async () => {
    let answerConfirm: (v: unknown) => void = () => {};
    const t = use((cmd, _a, f) => {
      if (cmd === 'plugin:dialog|confirm') return new Promise((r) => (answerConfirm = () => r(ok(f, true))));
      return new Promise(() => {}); // the message dialog never closes in this test
    });
    installDialogScript(makePluginCommands(invoke), window);
    expect(window.alert(42 as unknown as string)).toBeUndefined();
    window.alert();
    const answer = window.confirm({ toString: () => 'Quit?' } as unknown as string) as unknown;
    expect(answer).toBeInstanceOf(Promise);
    await Promise.resolve();
    answerConfirm(true);
    await expect(answer).resolves.toBe(true);
    expect(t.calls.map((f) => [f.cmd, f.args])).toEqual([
      ['plugin:dialog|message', { message: '42' }],
      ['plugin:dialog|message', { message: '' }],
      ['plugin:dialog|confirm', { message: 'Quit?' }],
    ]);
  });
});

// A WebSocket stand-in driven by the test.
class FakeSocket {
  static last: FakeSocket | null = null;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((m: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(public url: string) {
    FakeSocket.last = this;
  }
  send(text: string) {
    this.sent.push(text);
  }
  reply(frame: unknown) {
    this.onmessage?.({ data: JSON.stringify(frame) });
  }
}

describe('bridge socket transport', () => {
  it('matches replies to calls by id, in any order, and passes events on', async () => {
    const t = socketTransport('ws://127.0.0.1:9/ipc?token=t', (u) => new FakeSocket(u) as unknown as WebSocket);
    const events: unknown[] = [];
    t.onEvent((f) => events.push(f));
    const first = t.send({ id: 1, cmd: 'a', args: {} });
    const second = t.send({ id: 2, cmd: 'b', args: { x: 1 } });
    const socket = FakeSocket.last as FakeSocket;
    expect(socket.url).toBe('ws://127.0.0.1:9/ipc?token=t');
    socket.onopen?.();
    await new Promise((r) => setTimeout(r, 0));
    expect(socket.sent.map((s) => JSON.parse(s))).toEqual([
      { id: 1, cmd: 'a', args: {} },
      { id: 2, cmd: 'b', args: { x: 1 } },
    ]);
    socket.reply({ event: 'player_count', payload: 3 });
    socket.reply({ id: 2, ok: true, value: 'b' });
    socket.reply({ id: 1, ok: false, error: 'nope' });
    await expect(second).resolves.toEqual({ id: 2, ok: true, value: 'b' });
    await expect(first).resolves.toEqual({ id: 1, ok: false, error: 'nope' });
    expect(events).toEqual([{ event: 'player_count', payload: 3 }]);
  });

  it('a closed connection rejects waiting and later calls with a text', async () => {
    const t = socketTransport('ws://h/ipc?token=t', (u) => new FakeSocket(u) as unknown as WebSocket);
    const waiting = t.send({ id: 1, cmd: 'a', args: {} });
    const socket = FakeSocket.last as FakeSocket;
    socket.onopen?.();
    await new Promise((r) => setTimeout(r, 0));
    socket.onclose?.();
    await expect(waiting).rejects.toBe('The connection to the shell closed');
    await expect(t.send({ id: 2, cmd: 'b', args: {} })).rejects.toBe('The connection to the shell closed');
  });

  it('a refused connection rejects with a text', async () => {
    const t = socketTransport('ws://h/ipc', (u) => new FakeSocket(u) as unknown as WebSocket);
    const call = t.send({ id: 1, cmd: 'a', args: {} });
    FakeSocket.last?.onclose?.();
    await expect(call).rejects.toBe('Could not connect to the shell');
  });
});

// window.chrome.webview as the runtime offers it: the page's posts are recorded, the host's messages
// are delivered to the "message" listeners.
class FakeWebView {
  posted: unknown[] = [];
  private listeners: ((event: { data: unknown }) => void)[] = [];
  answer: (frame: CallFrame) => unknown = () => undefined;
  postMessage(message: unknown) {
    this.posted.push(message);
    const reply = this.answer(JSON.parse(message as string) as CallFrame);
    if (reply !== undefined) queueMicrotask(() => this.deliver(reply));
  }
  addEventListener(type: string, listener: (event: { data: unknown }) => void) {
    if (type === 'message') this.listeners.push(listener);
  }
  deliver(data: unknown) {
    for (const l of this.listeners) l({ data });
  }
}

describe('WebView2 transport', () => {
  it('posts each call as its JSON text and resolves it with the reply of its id', async () => {
    const port = new FakeWebView();
    const t = webviewTransport(port);
    const first = t.send({ id: 1, cmd: 'a', args: {} });
    const second = t.send({ id: 2, cmd: 'b', args: { x: 1 } });
    expect(port.posted).toEqual(['{"id":1,"cmd":"a","args":{}}', '{"id":2,"cmd":"b","args":{"x":1}}']);
    port.deliver({ id: 2, ok: true, value: 'b' });
    port.deliver({ id: 9, ok: true, value: 'nobody' });
    port.deliver({ id: 1, ok: false, error: 'nope' });
    await expect(second).resolves.toEqual({ id: 2, ok: true, value: 'b' });
    await expect(first).resolves.toEqual({ id: 1, ok: false, error: 'nope' });
  });

  it.each([
    ['a frame that is not JSON', 'not json {'],
    ['a number', 7],
    ['null', null],
    ['a reply without an id', { ok: true, value: 1 }],
  ])('ignores %s and still answers the call after it', async (_name, data) => {
    const port = new FakeWebView();
    const t = webviewTransport(port);
    const events: unknown[] = [];
    t.onEvent((f) => events.push(f));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    try {
      const call = t.send({ id: 1, cmd: 'a', args: {} });
      port.deliver(data);
      port.deliver('{"id":1,"ok":true,"value":"text frame"}');
      await expect(call).resolves.toEqual({ id: 1, ok: true, value: 'text frame' });
      expect(events).toEqual([]);
    } finally {
      error.mockRestore();
    }
  });

  it('a post the runtime refuses rejects the call with its text', async () => {
    const port = new FakeWebView();
    port.postMessage = () => {
      throw new Error('The webview is closed');
    };
    setTransport(webviewTransport(port));
    await expect(invoke('get_gpu_preference')).rejects.toBe('The webview is closed');
  });

  it('is chosen when window.chrome.webview exists: a call answered, an error answered, events only with a listener', async () => {
    const port = new FakeWebView();
    port.answer = (frame) => {
      if (frame.cmd === 'plugin:event|listen') return { id: frame.id, ok: true, value: 7 };
      if (frame.cmd === 'get_gpu_preference') return { id: frame.id, ok: true, value: true };
      return { id: frame.id, ok: false, error: appError };
    };
    (window as { chrome?: unknown }).chrome = { webview: port };
    try {
      setTransport(detectTransport('http://127.0.0.1:4321/?token=ignored'));
      await expect(invoke('get_gpu_preference')).resolves.toBe(true);
      const rejected = await invoke('launch').catch((e: unknown) => e);
      expect(isAppError(rejected) && rejected).toEqual(appError);
      const seen: unknown[] = [];
      port.deliver({ event: 'webview-heard', payload: 1 });
      await listen('webview-heard', (e) => seen.push(e.payload));
      port.deliver({ event: 'webview-heard', payload: 2 });
      port.deliver({ event: 'webview-unheard', payload: false });
      expect(seen).toEqual([2]);
      expect(port.posted.map((p) => JSON.parse(p as string).cmd)).toEqual([
        'get_gpu_preference',
        'launch',
        'plugin:event|listen',
      ]);
    } finally {
      delete (window as { chrome?: unknown }).chrome;
    }
  });
});

describe('transport choice', () => {
  it('without a shell every call fails plainly', async () => {
    setTransport(detectTransport('http://launcher.test/index.html'));
    await expect(invoke('get_gpu_preference')).rejects.toBe('No launcher shell is connected');
  });

  it("the bridge's token in the page URL selects its WebSocket on the same host", async () => {
    const opened: string[] = [];
    const Original = globalThis.WebSocket;
    globalThis.WebSocket = class {
      constructor(url: string) {
        opened.push(url);
      }
    } as unknown as typeof WebSocket;
    try {
      const t = detectTransport('http://127.0.0.1:4321/?token=a%2Bb');
      void t.send({ id: 1, cmd: 'x', args: {} });
      await Promise.resolve();
      expect(opened).toEqual(['ws://127.0.0.1:4321/ipc?token=a%2Bb']);
    } finally {
      globalThis.WebSocket = Original;
    }
  });
});
