import { pageShell, startShell } from './shell';
import { createPageShell, ShellProvider } from './api/ShellContext';
import { unavailableUpdater } from './api/updater';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource/barlow/latin-400.css';
import '@fontsource/barlow/latin-500.css';
import '@fontsource/barlow/latin-600.css';
import '@fontsource/barlow-condensed/latin-600.css';
import '@fontsource/barlow-condensed/latin-700.css';
import './styles.css';
import { App } from './App';

startShell();

createRoot(document.getElementById('root') as HTMLElement).render(
  <StrictMode>
    <ShellProvider value={createPageShell(pageShell, unavailableUpdater)}>
      <App />
    </ShellProvider>
  </StrictMode>,
);
