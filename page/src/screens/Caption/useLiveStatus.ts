// The page's live status: the connection state and the player count, one machine each.
import { useMachine } from '@xstate/react';
import { useEffect, useState } from 'react';
import { subscribe } from '../../api/events';
import { useShell } from '../../api/ShellContext';
import { createNetworkMachine, createPlayersMachine, type PlayersEvent } from './machines';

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
    }),
  );
  const [playersMachine] = useState(() =>
    createPlayersMachine({
      fetchInitialCount: () => commands.get_current_player_count(),
      onPlayerCount: (handler) => subscribe(shell, 'player_count', (count) => handler(Number(count) || 0)),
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
