// The page-wide record of the selected channel's game: install state, running game, download.
import { createContext, useContext, type ReactNode } from 'react';

export type HomeState = 'checking' | 'idle' | 'update' | 'downloading' | 'installing' | 'play' | 'running' | 'offline';

export interface GameLauncherValue {
  state: HomeState;
  isGameRunning: boolean;
}

// TODO: the home panel's record (install check, update check, download, running-game poll) fills
// this; until then the game reads as not running and its state as being checked.
const initial: GameLauncherValue = { state: 'checking', isGameRunning: false };

const GameLauncherContext = createContext<GameLauncherValue | null>(null);

export function GameLauncherProvider({ children }: { children: ReactNode }) {
  return <GameLauncherContext.Provider value={initial}>{children}</GameLauncherContext.Provider>;
}

export function useGameLauncherContext(): GameLauncherValue {
  const value = useContext(GameLauncherContext);
  if (!value) throw new Error('useGameLauncherContext must be used inside GameLauncherProvider');
  return value;
}
