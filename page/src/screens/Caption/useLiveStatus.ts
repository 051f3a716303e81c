// The page's live status: the connection state and the player count, one machine each.
import { useMachine } from '@xstate/react';
import { useEffect, useState } from 'react';
import { subscribe } from '../../api/events';
import { useShell } from '../../api/ShellContext';
import { createNetworkMachine, createPlayersMachine, type PlayersEvent } from './machines';

// A count that is not a whole number of players counts as none.
export function playerCount(value: unknown): number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : 0;
}

export interface LiveStatus {
  isOnline: boolean;
  players: { count: number; status: string; send: (event: PlayersEvent) => void };
}

export function useLiveStatus(): LiveStatus {
  const { shell, commands } = useShell();
  const [network] = useState(() =>
    createNetworkMachine({
      hasInternetAccess: () => commands.has_internet_access(),
      onInternetStatus: (handler) => subscribe(shell, 'internet_status', (online) => handler(online === true)),
      onApiConnected: (handler) => subscribe(shell, 'api_connected', () => handler()),
      // The back end reports a count of 0 when its live connection ends.
      onLiveChannelLost: (handler) =>
        subscribe(shell, 'player_count', (count) => {
          if (playerCount(count) === 0) handler();
        }),
    }),
  );
  const [playersMachine] = useState(() =>
    createPlayersMachine({
      fetchInitialCount: () =>
        commands.get_current_player_count().catch((e: unknown) => {
          console.warn('Read player count failed', e);
          throw e;
        }),
      onPlayerCount: (handler) => subscribe(shell, 'player_count', (count) => handler(playerCount(count))),
    }),
  );
  const [networkState] = useMachine(network);
  const [playersState, sendPlayers] = useMachine(playersMachine);

  const isOnline = networkState.context.isOnline;
  const known = !networkState.matches('unknown');
  useEffect(() => {
    if (known) sendPlayers({ type: isOnline ? 'ONLINE' : 'OFFLINE' });
  }, [known, networkState.value, isOnline, sendPlayers]);

  return {
    isOnline,
    players: { count: playersState.context.count, status: String(playersState.value), send: sendPlayers },
  };
}
