import { describe, expect, it } from 'vitest';
import { createActor } from 'xstate';
import {
  createNetworkMachine,
  createPlayersMachine,
  createWindowTitleMachine,
  type PlayersEvent,
  type WindowTitleEvent,
} from '../../src/screens/Caption/machines';

const settle = () => new Promise((r) => setTimeout(r, 0));

// A promise the test settles by hand.
function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('network machine', () => {
  type Step = { answer?: boolean | 'fail'; push?: boolean };
  const cases: Array<{ name: string; steps: Step[]; states: string[] }> = [
    { name: 'stays unknown until an answer', steps: [], states: ['unknown'] },
    { name: 'answer true', steps: [{ answer: true }], states: ['unknown', 'online'] },
    { name: 'answer false', steps: [{ answer: false }], states: ['unknown', 'offline'] },
    { name: 'a failed answer is offline', steps: [{ answer: 'fail' }], states: ['unknown', 'offline'] },
    {
      name: 'an event before the answer, then the answer',
      steps: [{ push: false }, { answer: true }],
      states: ['unknown', 'offline', 'online'],
    },
    {
      name: 'events change the state both ways',
      steps: [{ answer: true }, { push: false }, { push: true }, { push: true }],
      states: ['unknown', 'online', 'offline', 'online', 'online'],
    },
  ];
  it.each(cases)('$name', async ({ steps, states }) => {
    const answer = deferred<boolean>();
    let push: (online: boolean) => void = () => {};
    const actor = createActor(
      createNetworkMachine({
        hasInternetAccess: () => answer.promise,
        onInternetStatus: (h) => {
          push = h;
          return () => {};
        },
      }),
    ).start();
    const seen = [String(actor.getSnapshot().value)];
    for (const step of steps) {
      if (step.answer === 'fail') answer.reject({ kind: 'io', message: 'x' });
      else if (step.answer !== undefined) answer.resolve(step.answer);
      if (step.push !== undefined) push(step.push);
      await settle();
      seen.push(String(actor.getSnapshot().value));
    }
    expect(seen).toEqual(states);
    expect(actor.getSnapshot().context.isOnline).toBe(states[states.length - 1] === 'online');
    actor.stop();
  });

  it('drops an answer after the stop and removes its subscription', async () => {
    const answer = deferred<boolean>();
    let removed = 0;
    const actor = createActor(
      createNetworkMachine({ hasInternetAccess: () => answer.promise, onInternetStatus: () => () => removed++ }),
    ).start();
    actor.stop();
    answer.resolve(true);
    await settle();
    expect(actor.getSnapshot().value).toBe('unknown');
    expect(removed).toBe(1);
  });
});

describe('network machine and the live channel', () => {
  // The back end's probe still says online; the live channel's loss asks again at once.
  function start(answers: Array<boolean | Promise<boolean>>) {
    const hooks = { status: (_: boolean) => {}, connected: () => {}, lost: () => {} };
    let asked = 0;
    const actor = createActor(
      createNetworkMachine({
        hasInternetAccess: async () => answers[asked++] ?? true,
        onInternetStatus: (h) => ((hooks.status = h), () => {}),
        onApiConnected: (h) => ((hooks.connected = h), () => {}),
        onLiveChannelLost: (h) => ((hooks.lost = h), () => {}),
      }),
    ).start();
    return { actor, hooks, asked: () => asked };
  }

  it('the channel lost with the server gone turns offline, and its return online', async () => {
    const { actor, hooks, asked } = start([true, false]);
    await settle();
    expect(actor.getSnapshot().value).toBe('online');
    hooks.lost();
    await settle();
    expect(asked()).toBe(2);
    expect(actor.getSnapshot().value).toBe('offline');
    hooks.connected();
    expect(actor.getSnapshot().value).toBe('online');
    actor.stop();
  });

  it('asks once while a question is out, however often the channel reads lost', async () => {
    const slow = deferred<boolean>();
    const { actor, hooks, asked } = start([true, slow.promise, false]);
    await settle();
    hooks.lost();
    hooks.lost();
    hooks.lost();
    expect(asked()).toBe(2);
    slow.resolve(true);
    await settle();
    hooks.lost();
    await settle();
    expect(asked()).toBe(3);
    expect(actor.getSnapshot().value).toBe('offline');
    actor.stop();
  });

  it('a late answer does not undo a newer status event', async () => {
    const late = deferred<boolean>();
    const { actor, hooks } = start([true, late.promise]);
    await settle();
    hooks.lost();
    hooks.status(true);
    late.resolve(false);
    await settle();
    expect(actor.getSnapshot().value).toBe('online');
    actor.stop();
  });
});

describe('players machine', () => {
  type Step = PlayersEvent | { type: 'ANSWER'; value: number | 'fail' } | { type: 'PUSH'; value: number };
  const cases: Array<{ name: string; steps: Step[]; expected: Array<[string, number]> }> = [
    {
      name: 'online, the first count, pushes',
      steps: [
        { type: 'ONLINE' },
        { type: 'ANSWER', value: 12 },
        { type: 'PUSH', value: 13 },
        { type: 'PUSH', value: 0 },
      ],
      expected: [
        ['syncing', 0],
        ['listening', 12],
        ['listening', 13],
        ['listening', 0],
      ],
    },
    {
      name: 'a failed first count keeps the count',
      steps: [{ type: 'ONLINE' }, { type: 'ANSWER', value: 'fail' }, { type: 'PUSH', value: 4 }],
      expected: [
        ['syncing', 0],
        ['listening', 0],
        ['listening', 4],
      ],
    },
    {
      name: 'offline clears the count and ignores pushes',
      steps: [{ type: 'ONLINE' }, { type: 'ANSWER', value: 9 }, { type: 'OFFLINE' }, { type: 'PUSH', value: 5 }],
      expected: [
        ['syncing', 0],
        ['listening', 9],
        ['offline', 0],
        ['offline', 0],
      ],
    },
    {
      name: 'ONLINE and OFFLINE are ignored while syncing; OFFLINE while offline',
      steps: [{ type: 'OFFLINE' }, { type: 'ONLINE' }, { type: 'OFFLINE' }, { type: 'ONLINE' }],
      expected: [
        ['offline', 0],
        ['syncing', 0],
        ['syncing', 0],
        ['syncing', 0],
      ],
    },
    {
      name: 'ONLINE while listening keeps listening; an UPDATE sent directly counts',
      steps: [{ type: 'ONLINE' }, { type: 'ANSWER', value: 3 }, { type: 'ONLINE' }, { type: 'UPDATE', value: 8 }],
      expected: [
        ['syncing', 0],
        ['listening', 3],
        ['listening', 3],
        ['listening', 8],
      ],
    },
  ];
  it.each(cases)('$name', async ({ steps, expected }) => {
    const answers: Array<ReturnType<typeof deferred<number>>> = [];
    const listeners = new Set<(n: number) => void>();
    const actor = createActor(
      createPlayersMachine({
        fetchInitialCount: () => {
          const d = deferred<number>();
          answers.push(d);
          return d.promise;
        },
        onPlayerCount: (h) => {
          listeners.add(h);
          return () => listeners.delete(h);
        },
      }),
    ).start();
    const seen: Array<[string, number]> = [];
    for (const step of steps) {
      if (step.type === 'ANSWER') {
        const d = answers[answers.length - 1];
        if (step.value === 'fail') d.reject('no');
        else d.resolve(step.value);
      } else if (step.type === 'PUSH') {
        for (const l of [...listeners]) l(step.value);
      } else {
        actor.send(step);
      }
      await settle();
      const s = actor.getSnapshot();
      seen.push([String(s.value), s.context.count]);
    }
    expect(seen).toEqual(expected);
    // The listener runs only while listening.
    expect(listeners.size).toBe(actor.getSnapshot().value === 'listening' ? 1 : 0);
    actor.stop();
    expect(listeners.size).toBe(0);
  });
});

describe('windowTitle machine', () => {
  const suffix: Record<string, string> = { 'settings.setting': 'Settings', update: 'Update', download: 'Download' };
  const cases: Array<{ name: string; events: WindowTitleEvent[]; state: string; titles: string[] }> = [
    {
      name: 'idle ignores everything but INIT',
      events: [{ type: 'SHOW_OPTIONS' }, { type: 'RESET' }],
      state: 'idle',
      titles: [],
    },
    {
      name: 'INIT applies the base title',
      events: [{ type: 'INIT', title: 'Quillomarch launcher' }],
      state: 'normal',
      titles: ['Quillomarch launcher'],
    },
    {
      name: 'options and back',
      events: [{ type: 'INIT', title: 'Q' }, { type: 'SHOW_OPTIONS' }, { type: 'RESET' }],
      state: 'normal',
      titles: ['Q', 'Q | Settings', 'Q'],
    },
    {
      name: 'update and download suffixes',
      events: [{ type: 'INIT', title: 'Q' }, { type: 'SHOW_UPDATE' }, { type: 'RESET' }, { type: 'SHOW_DOWNLOAD' }],
      state: 'download',
      titles: ['Q', 'Q | Update', 'Q', 'Q | Download'],
    },
    {
      name: 'a second INIT and a second SHOW are ignored',
      events: [
        { type: 'INIT', title: 'Q' },
        { type: 'INIT', title: 'Other' },
        { type: 'SHOW_OPTIONS' },
        { type: 'SHOW_UPDATE' },
      ],
      state: 'options',
      titles: ['Q', 'Q | Settings'],
    },
    {
      name: 'an empty base title sets nothing',
      events: [{ type: 'INIT', title: '' }, { type: 'SHOW_OPTIONS' }],
      state: 'options',
      titles: [],
    },
  ];
  it.each(cases)('$name', ({ events, state, titles }) => {
    const set: string[] = [];
    const actor = createActor(
      createWindowTitleMachine({ setTitle: (t) => set.push(t), text: (k) => suffix[k] }),
    ).start();
    for (const e of events) actor.send(e);
    expect(actor.getSnapshot().value).toBe(state);
    expect(set).toEqual(titles);
    actor.stop();
  });
});
