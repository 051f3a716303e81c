// The selected release channel, kept in local storage under "game_env".
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

export const GAME_ENV_KEY = 'game_env';

// Usually "stable" or "beta"; a stored value is taken unchanged, and the back end refuses others.
export type GameEnv = string;

export interface GameEnvValue {
  env: GameEnv;
  switchEnv: (target: GameEnv) => Promise<true>;
}

const GameEnvContext = createContext<GameEnvValue | null>(null);

function readStored(): string | null {
  try {
    return window.localStorage.getItem(GAME_ENV_KEY);
  } catch {
    return null;
  }
}

export function GameEnvProvider({ children }: { children: ReactNode }) {
  const [env, setEnv] = useState<GameEnv>('stable');

  // After the first render: the page first works on "stable", then switches to the stored channel.
  useEffect(() => {
    const stored = readStored();
    if (stored) setEnv(stored);
  }, []);

  const switchEnv = useCallback(async (target: GameEnv): Promise<true> => {
    setEnv(target);
    try {
      window.localStorage.setItem(GAME_ENV_KEY, target);
    } catch {
      // The choice holds for this run.
    }
    return true;
  }, []);

  const value = useMemo(() => ({ env, switchEnv }), [env, switchEnv]);
  return <GameEnvContext.Provider value={value}>{children}</GameEnvContext.Provider>;
}

export function useGameEnv(): GameEnvValue {
  const value = useContext(GameEnvContext);
  if (!value) throw new Error('useGameEnv must be used inside GameEnvProvider');
  return value;
}
