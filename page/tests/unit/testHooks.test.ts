import { afterEach, describe, expect, it } from 'vitest';
import { createPageShell } from '../../src/api/ShellContext';
import { installTestHooks } from '../../src/api/testHooks';
import { Shell } from '../../src/shell';
import { mockTransport, ok, type MockTransport } from '../support/mock';

function page(): { transport: MockTransport; target: Window } {
  const transport = mockTransport((cmd, _a, f) => ok(f, cmd === 'plugin:event|listen' ? 5 : 'answer'));
  return { transport, target: {} as Window };
}

afterEach(() => {
  delete (window as { webkit?: unknown }).webkit;
});

describe('the browser tests hooks', () => {
  it.each([
    ['the launcher window, no token', 'http://launcher.test/index.html', false],
    ['the test bridge, its token', 'http://127.0.0.1:4321/?token=abc', true],
    ['an empty token', 'http://127.0.0.1:4321/?token=', false],
  ])('%s: installed %s', (_name, url, installed) => {
    const { transport, target } = page();
    expect(installTestHooks(createPageShell(new Shell(transport)), target, url)).toBe(installed);
    expect(target.__QL_BRIDGE_TEST__ !== undefined).toBe(installed);
    expect(target.__QL_UPDATER_TEST__ !== undefined).toBe(installed);
  });

  it('a token in the address of the WebKit window installs nothing', () => {
    (window as { webkit?: unknown }).webkit = { messageHandlers: { ipc: { postMessage: () => {} } } };
    const { transport, target } = page();
    expect(installTestHooks(createPageShell(new Shell(transport)), target, 'http://launcher.test/?token=abc')).toBe(
      false,
    );
    expect(target.__QL_BRIDGE_TEST__).toBeUndefined();
  });

  it('calls and subscriptions go through the page shell they were installed for', async () => {
    const { transport, target } = page();
    installTestHooks(createPageShell(new Shell(transport)), target, 'http://127.0.0.1:4321/?token=abc');
    await expect(target.__QL_BRIDGE_TEST__!.invoke('get_api_base')).resolves.toBe('answer');
    await expect(target.__QL_BRIDGE_TEST__!.listen('player_count')).resolves.toBe(5);
    expect(transport.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_api_base', {}],
      ['plugin:event|listen', { event: 'player_count' }],
    ]);
  });
});
