// The page's mount: the start-up work begins while the mount call runs, before the webview gets a
// chance to draw, and in the order the components declare it.
import { I18nextProvider } from 'react-i18next';
import { afterEach, expect, it, vi } from 'vitest';
import { createPageShell, ShellProvider } from '../../src/api/ShellContext';
import { GameEnvProvider } from '../../src/channel/GameEnv';
import { createTextLookup } from '../../src/i18n';
import { LauncherApp } from '../../src/LauncherApp';
import { mountPage } from '../../src/mountPage';
import { Shell } from '../../src/shell/core';
import { mockTransport } from '../support/mock';

// Rendering the whole page in jsdom is slow on a loaded machine; this is a budget, not a check.
vi.setConfig({ testTimeout: 60_000 });
// The page's own start runs outside any test helper's act().
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;

let unmount = () => {};
afterEach(() => unmount());

it('sends the first commands before the mount returns, in start-up order', () => {
  const transport = mockTransport(() => new Promise(() => {})); // no answers: only the sends count
  const host = document.createElement('div');
  document.body.append(host);
  const shell = createPageShell(new Shell(transport), { check: () => new Promise(() => {}) });

  const root = mountPage(
    host,
    <ShellProvider value={shell}>
      <GameEnvProvider>
        <I18nextProvider i18n={createTextLookup()}>
          <LauncherApp />
        </I18nextProvider>
      </GameEnvProvider>
    </ShellProvider>,
  );
  unmount = () => root.unmount();

  // Nothing has been awaited: what was sent, was sent by the mount itself.
  const sent = transport.calls.map((call) => call.cmd);
  const order = [
    'plugin:window|title',
    'plugin:app|version',
    'get_install_info',
    'get_api_base',
    'has_internet_access',
  ];
  for (const cmd of order) expect(sent).toContain(cmd);
  const positions = order.map((cmd) => sent.indexOf(cmd));
  expect(positions).toEqual([...positions].sort((a, b) => a - b));
  expect(host.querySelector('#app')).not.toBeNull();
});
