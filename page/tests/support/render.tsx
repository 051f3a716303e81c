// Renders page components the way the start does, on a mock transport and a given updater.
import { act, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { createPageShell, ShellProvider, type PageShell } from '../../src/api/ShellContext';
import type { LauncherUpdater } from '../../src/api/updater';
import { GameEnvProvider } from '../../src/channel/GameEnv';
import { createTextLookup } from '../../src/i18n';
import { Shell } from '../../src/shell/core';
import type { MockTransport } from './mock';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// Components that do not look at updates get a check that finds none.
const noUpdater: LauncherUpdater = { check: () => Promise.resolve(null) };

export const flush = () =>
  act(async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
  });

export async function renderPage(
  node: ReactNode,
  transport: MockTransport,
  updater: LauncherUpdater = noUpdater,
): Promise<{ host: HTMLElement; shell: PageShell; unmount: () => Promise<void> }> {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const shell = createPageShell(new Shell(transport), updater);
  const lookup = createTextLookup();
  await act(async () =>
    root.render(
      <ShellProvider value={shell}>
        <GameEnvProvider>
          <I18nextProvider i18n={lookup}>{node}</I18nextProvider>
        </GameEnvProvider>
      </ShellProvider>,
    ),
  );
  await flush();
  return {
    host,
    shell,
    unmount: async () => {
      await act(async () => root.unmount());
      host.remove();
    },
  };
}
