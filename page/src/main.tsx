// The page's start: the stores and the text lookup are read while the modules load, then the tree
// is mounted once under StrictMode.
import '@fontsource/barlow/latin-400.css';
import '@fontsource/barlow/latin-500.css';
import '@fontsource/barlow/latin-600.css';
import '@fontsource/barlow-condensed/latin-600.css';
import '@fontsource/barlow-condensed/latin-700.css';
import './styles/tokens.css';
import './styles/base.css';
import { I18nextProvider } from 'react-i18next';
import { createPageShell, ShellProvider } from './api/ShellContext';
import { installTestHooks } from './api/testHooks';
import { GameEnvProvider } from './channel/GameEnv';
import { createTextLookup } from './i18n';
import './content/contentStore';
import { LauncherApp } from './LauncherApp';
import { mountPage } from './mountPage';
import './settings/pageSettings';
import { pageShell, startShell } from './shell';
import { ErrorBoundary } from './ui/ErrorBoundary';
import { holdUntilFonts } from './ui/fontGate';
import { PageFault } from './ui/PageFault';

const shell = createPageShell(pageShell);
startShell(shell.plugins);
installTestHooks(shell);
void holdUntilFonts(document);

const textLookup = createTextLookup();

mountPage(
  document.getElementById('root') as HTMLElement,
  <ShellProvider value={shell}>
    <GameEnvProvider>
      <I18nextProvider i18n={textLookup}>
        <ErrorBoundary step="Page failed" fallback={<PageFault />}>
          <LauncherApp />
        </ErrorBoundary>
      </I18nextProvider>
    </GameEnvProvider>
  </ShellProvider>,
);
