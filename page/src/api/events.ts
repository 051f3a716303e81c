// The back end's events: each name with the payload it carries, and the one way the page subscribes.
import { useEffect, useRef } from 'react';
import { listenOn } from '../shell/event';
import type { Shell } from '../shell/core';
import type { Env, GameUpdatePush } from './types';
import { useShell } from './ShellContext';

export interface EventPayloads {
  'download-progress': number;
  'downloaded-mb': number;
  'migration-progress': number;
  'game-uninstalled': Env;
  'game-exited': null;
  internet_status: boolean;
  api_connected: null;
  player_count: number;
  content_updated: unknown;
  game_update_available: GameUpdatePush;
  launcher_update_available: unknown;
}
export type EventName = keyof EventPayloads;

export const EVENT_NAMES: readonly EventName[] = [
  'download-progress',
  'downloaded-mb',
  'migration-progress',
  'game-uninstalled',
  'game-exited',
  'internet_status',
  'api_connected',
  'player_count',
  'content_updated',
  'game_update_available',
  'launcher_update_available',
];

// Subscribes at once and answers a stop function. After stop no payload reaches the handler, and the
// shell's listener is removed even when its registration settles only after the stop (a component
// that StrictMode mounts twice stops its first subscription before the shell has answered).
export function subscribe<N extends EventName>(
  shell: Shell,
  name: N,
  handler: (payload: EventPayloads[N]) => void,
): () => void {
  let stopped = false;
  const registration = listenOn<EventPayloads[N]>(shell, name, (event) => {
    if (!stopped) handler(event.payload);
  });
  const unlisten = (fn: () => Promise<void>) => fn().catch((e: unknown) => console.error(`Unlisten ${name} failed`, e));
  registration.catch((e: unknown) => console.error(`Listen ${name} failed`, e));
  return () => {
    if (stopped) return;
    stopped = true;
    registration.then(unlisten, () => {});
  };
}

// Subscribes while the component is mounted (and `enabled`); the latest handler is always the one
// called, so a handler that closes over fresh state needs no new subscription.
export function useEvent<N extends EventName>(
  name: N,
  handler: (payload: EventPayloads[N]) => void,
  enabled = true,
): void {
  const shell = useShell().shell;
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    if (!enabled) return;
    return subscribe(shell, name, (payload) => latest.current(payload));
  }, [shell, name, enabled]);
}
