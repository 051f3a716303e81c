// The root component: the stage with its three rows.
import { usePadNavigation } from './gamepad';
import { useAccent } from './screens/Settings/accent';
import { CaptionBar } from './screens/Caption/CaptionBar';
import { useLiveStatus } from './screens/Caption/useLiveStatus';
import { LauncherFooter } from './screens/Footer/LauncherFooter';
import { GameLauncherProvider } from './screens/Home/GameLauncherContext';
import { HomePanel } from './screens/Home/HomePanel';
import { NewsCarousel } from './screens/News/NewsCarousel';

export function LauncherApp() {
  useAccent();
  usePadNavigation();
  // TODO: the start-up effect that runs startContentSync comes here, before the live status.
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
