// The caption bar's three state machines. Each takes what it needs of the back end and the shell as
// plain functions, so tests drive them with fakes.
import { assign, fromCallback, fromPromise, setup } from 'xstate';

export type Unsubscribe = () => void;

// ---- network ----

export interface NetworkDeps {
  hasInternetAccess: () => Promise<boolean>;
  onInternetStatus: (handler: (online: boolean) => void) => Unsubscribe;
  // The live channel to the content API: its connection means online; its loss asks again at once,
  // since the back end's own probe may only notice it many seconds later.
  onApiConnected?: (handler: () => void) => Unsubscribe;
  onLiveChannelLost?: (handler: () => void) => Unsubscribe;
}
export type NetworkEvent = { type: 'ONLINE' } | { type: 'OFFLINE' };

export function createNetworkMachine(deps: NetworkDeps) {
  return setup({
    types: { context: {} as { isOnline: boolean }, events: {} as NetworkEvent },
    actors: {
      // Subscribes for the machine's life and asks once; anything after the stop is dropped.
      networkListener: fromCallback<NetworkEvent>(({ sendBack }) => {
        let stopped = false;
        let news = 0; // counts what was heard, so a late answer does not undo a newer word
        let asking = false;
        const report = (online: boolean) => {
          if (!stopped) sendBack({ type: online ? 'ONLINE' : 'OFFLINE' });
        };
        const heard = (online: boolean) => {
          news++;
          report(online);
        };
        const unsubscribe = [
          deps.onInternetStatus(heard),
          deps.onApiConnected?.(() => heard(true)),
          deps.onLiveChannelLost?.(() => {
            if (asking) return; // one question at a time, however often the count reads 0
            asking = true;
            const asked = ++news;
            const answer = (online: boolean) => {
              asking = false;
              if (asked === news) report(online);
            };
            deps.hasInternetAccess().then(
              (online) => answer(online === true),
              () => answer(false),
            );
          }),
        ];
        deps.hasInternetAccess().then(
          (online) => report(online === true),
          () => report(false),
        );
        return () => {
          stopped = true;
          unsubscribe.forEach((stop) => stop?.());
        };
      }),
    },
  }).createMachine({
    id: 'network',
    initial: 'unknown',
    context: { isOnline: false },
    invoke: { src: 'networkListener' },
    states: {
      unknown: { on: { ONLINE: 'online', OFFLINE: 'offline' } },
      offline: { entry: assign({ isOnline: false }), on: { ONLINE: 'online' } },
      online: { entry: assign({ isOnline: true }), on: { OFFLINE: 'offline' } },
    },
  });
}

// ---- players ----

export interface PlayersDeps {
  fetchInitialCount: () => Promise<number>;
  onPlayerCount: (handler: (count: number) => void) => Unsubscribe;
}
export type PlayersEvent = { type: 'ONLINE' } | { type: 'OFFLINE' } | { type: 'UPDATE'; value: number };

export function createPlayersMachine(deps: PlayersDeps) {
  return setup({
    types: { context: {} as { count: number }, events: {} as PlayersEvent },
    actors: {
      fetchInitialCount: fromPromise(() => deps.fetchInitialCount()),
      playersListener: fromCallback<PlayersEvent>(({ sendBack }) => {
        let stopped = false;
        const unsubscribe = deps.onPlayerCount((value) => {
          if (!stopped) sendBack({ type: 'UPDATE', value });
        });
        return () => {
          stopped = true;
          unsubscribe();
        };
      }),
    },
  }).createMachine({
    id: 'players',
    initial: 'offline',
    context: { count: 0 },
    states: {
      offline: { entry: assign({ count: 0 }), on: { ONLINE: 'syncing' } },
      syncing: {
        invoke: {
          src: 'fetchInitialCount',
          onDone: { target: 'listening', actions: assign({ count: ({ event }) => event.output }) },
          onError: { target: 'listening' },
        },
      },
      listening: {
        invoke: { src: 'playersListener' },
        on: {
          UPDATE: { actions: assign({ count: ({ event }) => event.value }) },
          OFFLINE: 'offline',
        },
      },
    },
  });
}

// ---- windowTitle ----

export const TITLE_SEPARATOR = ' | ';
export type WindowTitleState = 'idle' | 'normal' | 'options' | 'update' | 'download';

// The text key of each state's suffix.
export const TITLE_SUFFIX: Partial<Record<WindowTitleState, string>> = {
  options: 'settings.setting',
  update: 'update',
  download: 'download',
};

export interface WindowTitleDeps {
  setTitle: (title: string) => void;
  text: (key: string) => string;
}
export type WindowTitleEvent =
  | { type: 'INIT'; title: string }
  | { type: 'SHOW_OPTIONS' }
  | { type: 'SHOW_UPDATE' }
  | { type: 'SHOW_DOWNLOAD' }
  | { type: 'RESET' };

// The title a state shows, or null while there is no base title to show.
export function windowTitleFor(
  baseTitle: string,
  state: WindowTitleState,
  text: (key: string) => string,
): string | null {
  if (!baseTitle || state === 'idle') return null;
  const suffix = TITLE_SUFFIX[state];
  return suffix ? baseTitle + TITLE_SEPARATOR + text(suffix) : baseTitle;
}

export function createWindowTitleMachine(deps: WindowTitleDeps) {
  const apply = (baseTitle: string, state: WindowTitleState) => {
    const title = windowTitleFor(baseTitle, state, deps.text);
    if (title !== null) deps.setTitle(title);
  };
  return setup({
    types: { context: {} as { baseTitle: string }, events: {} as WindowTitleEvent },
    actions: {
      setBaseTitle: assign({ baseTitle: ({ event }) => (event.type === 'INIT' ? event.title : '') }),
      applyBaseTitle: ({ context }) => apply(context.baseTitle, 'normal'),
      applyWithSuffix: ({ context }, params: { state: WindowTitleState }) => apply(context.baseTitle, params.state),
    },
  }).createMachine({
    id: 'windowTitle',
    initial: 'idle',
    context: { baseTitle: '' },
    states: {
      idle: { on: { INIT: { target: 'normal', actions: 'setBaseTitle' } } },
      normal: {
        entry: 'applyBaseTitle',
        on: { SHOW_OPTIONS: 'options', SHOW_UPDATE: 'update', SHOW_DOWNLOAD: 'download' },
      },
      options: { entry: { type: 'applyWithSuffix', params: { state: 'options' } }, on: { RESET: 'normal' } },
      update: { entry: { type: 'applyWithSuffix', params: { state: 'update' } }, on: { RESET: 'normal' } },
      download: { entry: { type: 'applyWithSuffix', params: { state: 'download' } }, on: { RESET: 'normal' } },
    },
  });
}
