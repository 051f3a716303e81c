// The root component: the stage with its three rows.
import { useEffect } from 'react';
import { useShell } from './api/ShellContext';
import { contentStore } from './content/contentStore';
import { usePadNavigation } from './gamepad';
import { useAccent } from './screens/Settings/accent';
import { listenOn } from './shell/event';
import { CaptionBar } from './screens/Caption/CaptionBar';
import { useLiveStatus } from './screens/Caption/useLiveStatus';
import { LauncherFooter } from './screens/Footer/LauncherFooter';
import { GameLauncherProvider } from './launcher/GameLauncherContext';
import { HomePanel } from './screens/Home/HomePanel';
import { NewsCarousel } from './screens/News/NewsCarousel';
import type { Shell } from './shell/core';
import type { Commands } from './api/commands';

export function LauncherApp() {
  useAccent();
  usePadNavigation();
  const { shell, commands } = useShell();
  useEffect(() => startContentSync(shell, commands), [shell, commands]);
  const { isOnline, players } = useLiveStatus();
  return (
    <GameLauncherProvider>
      <main id="app">
        <CaptionBar isOnline={isOnline} players={players} />
        <div className="main">
          <HomePanel />
          <NewsCarousel isOnline={isOnline} />
        </div>
        <LauncherFooter />
      </main>
    </GameLauncherProvider>
  );
}

// Once per page life: the API base, the content events and a first refresh.
export function startContentSync(shell: Shell, commands: Commands): void {
  contentStore.start(commands, (name, handler) => listenOn(shell, name, () => handler()));
}
