import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { EventName } from '../../src/api/events';
import type { UpdateCheck } from '../../src/api/types';
import {
  errorKeyOf,
  LAUNCH_GRACE_MS,
  LauncherStore,
  pushChannel,
  RECHECK_AFTER_ERROR_MS,
  RECHECK_MS,
  RUNNING_POLL_MS,
  systemClock,
  type LauncherCommands,
} from '../../src/launcher/launcherStore';
import { updateAvailable } from '../../src/launcher/derive';

const offer: UpdateCheck = {
  version: '1.3.0',
  update_type: 'full',
  url: '/files/game.zip',
  size_mb: 10,
  sha256: 'ab',
  is_different: true,
  up_to_date: false,
  has_notes: false,
};

type Handler = (payload: unknown) => void;

// A back end whose answers a test sets per command; each answer may be a value, a thrown error or a
// promise the test settles itself.
function harness() {
  const answers: Record<string, (...args: unknown[]) => unknown> = {
    get_install_info: () => ({ installed: false, version: null }),
    check_update_env: () => offer,
    is_game_running: () => false,
    set_presence: () => null,
    get_install_dir: () => ({
      path: '/data/games',
      is_default: true,
      installed_envs: [],
      migrating: false,
      warning: null,
    }),
    set_install_dir: () => null,
    download: () => null,
    cancel_download: () => null,
    launch: () => null,
    stop_game: () => null,
    uninstall_game: () => null,
  };
  const calls: Array<[string, ...unknown[]]> = [];
  const commands = new Proxy({} as LauncherCommands, {
    get:
      (_t, name: string) =>
      async (...args: unknown[]) => {
        calls.push([name, ...args]);
        return answers[name](...args);
      },
  });
  const handlers = new Map<string, Set<Handler>>();
  const subscribe = (name: EventName, handler: Handler) => {
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name)!.add(handler);
    return () => handlers.get(name)!.delete(handler);
  };
  const stored = new Map<string, string>();
  const storage = {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  };
  let multi = false;
  const store = new LauncherStore({
    commands,
    subscribe: subscribe as never,
    storage,
    clock: systemClock,
    multiInstance: () => multi,
  });
  const emit = (name: EventName, payload: unknown) => handlers.get(name)?.forEach((h) => h(payload));
  const named = (name: string) => calls.filter((c) => c[0] === name);
  return { store, answers, calls, named, emit, stored, setMulti: (v: boolean) => (multi = v) };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const appError = (kind: string, code?: string) => ({ kind, message: kind, ...(code ? { code } : {}) });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('errorKeyOf', () => {
  const cases: Array<[unknown, string]> = [
    [appError('network'), 'network'],
    [appError('corrupted'), 'corrupted'],
    [appError('game_running'), 'game_running'],
    [appError('not_installed'), 'not_installed'],
    [appError('busy'), 'other'],
    [appError('io'), 'other'],
    [appError('server', 'NO_VERSION_FOUND'), 'other'],
    [appError('missing_runtime'), 'other'],
    ['invalid args `env` for command `download`', 'other'],
    [null, 'other'],
  ];
  it.each(cases)('%j maps to %s', (error, key) => expect(errorKeyOf(error)).toBe(key));
});

describe('pushChannel', () => {
  const cases: Array<[unknown, string | null]> = [
    [{ type: 'release' }, 'stable'],
    [{ type: 'beta', mode: 'stable' }, 'stable'],
    [{ type: 'beta' }, 'beta'],
    [{ type: 'x', mode: 'beta' }, 'beta'],
    [null, null],
  ];
  it.each(cases)('%j names %s', (push, channel) => expect(pushChannel(push)).toBe(channel));
});

describe('the launcher record', () => {
  it('starts a cycle in order and settles to "idle" with the offer', async () => {
    const h = harness();
    h.store.start();
    h.store.startCycle('stable');
    await settle();
    expect(h.calls.slice(0, 4)).toEqual([
      ['get_install_info', 'stable'],
      ['is_game_running'],
      ['set_presence', 'stable', ''],
      ['check_update_env', 'stable', '0.0.0'],
    ]);
    expect(h.store.getSnapshot()).toMatchObject({ state: 'idle', updateInfo: offer, updateStatus: 'ok' });
  });

  it('installed with no version takes the stored one, else 0.0.0', async () => {
    for (const [stored, want] of [
      ['1.1.0', '1.1.0'],
      [null, '0.0.0'],
    ] as const) {
      const h = harness();
      if (stored) h.stored.set('gameVersionV1_stable', stored);
      h.answers.get_install_info = () => ({ installed: true, version: null });
      h.store.startCycle('stable');
      await settle();
      expect(h.store.getSnapshot()).toMatchObject({ state: 'ready', localVersion: want });
      expect(h.named('check_update_env').at(-1)).toEqual(['check_update_env', 'stable', want]);
      expect(h.stored.get('gameVersionV1_stable')).toBe(want);
      expect(h.named('set_presence').at(-1)).toEqual(['set_presence', 'stable', want]);
    }
  });

  it('drops the answers of a channel that is no longer selected', async () => {
    const h = harness();
    let release: (v: unknown) => void = () => {};
    h.answers.get_install_info = (env) =>
      env === 'stable' ? new Promise((r) => (release = r)) : { installed: true, version: '2.0.0' };
    const endStable = h.store.startCycle('stable');
    endStable();
    h.store.startCycle('beta');
    await settle();
    release({ installed: false, version: null });
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ env: 'beta', state: 'ready', localVersion: '2.0.0' });
    expect(h.named('check_update_env')).toEqual([['check_update_env', 'beta', '2.0.0']]);
  });

  const updateFailures = [
    {
      name: 'no version',
      error: appError('server', 'NO_VERSION_FOUND'),
      status: 'no_version',
      every: RECHECK_AFTER_ERROR_MS,
    },
    { name: 'network', error: appError('network'), status: 'error', every: RECHECK_AFTER_ERROR_MS },
    { name: 'plain text', error: 'boom', status: 'error', every: RECHECK_AFTER_ERROR_MS },
  ];
  it.each(updateFailures)(
    'a failed check ($name) re-checks silently every $every ms',
    async ({ error, status, every }) => {
      const h = harness();
      h.answers.check_update_env = () => Promise.reject(error);
      h.store.startCycle('stable');
      await settle();
      expect(h.store.getSnapshot().updateStatus).toBe(status);
      const before = h.named('check_update_env').length;
      await vi.advanceTimersByTimeAsync(every - 1);
      expect(h.named('check_update_env').length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(h.named('check_update_env').length).toBe(before + 1);
      // Silent: the status stays as it was.
      expect(h.store.getSnapshot().updateStatus).toBe(status);
    },
  );

  it('re-checks every 30 minutes after a success, never while offline, and at once when back online after an error', async () => {
    const h = harness();
    h.store.start();
    h.store.startCycle('stable');
    await settle();
    const count = () => h.named('check_update_env').length;
    await vi.advanceTimersByTimeAsync(RECHECK_AFTER_ERROR_MS);
    expect(count()).toBe(1);
    await vi.advanceTimersByTimeAsync(RECHECK_MS - RECHECK_AFTER_ERROR_MS);
    expect(count()).toBe(2);

    h.answers.check_update_env = () => Promise.reject(appError('network'));
    await h.store.retryCheck();
    h.emit('internet_status', false);
    await vi.advanceTimersByTimeAsync(RECHECK_MS);
    expect(count()).toBe(3);
    h.answers.check_update_env = () => offer;
    h.emit('internet_status', true);
    await settle();
    expect(count()).toBe(4);
    expect(h.store.getSnapshot().updateStatus).toBe('ok');
  });

  it('holds a running game through the launch grace, and "game-exited" ends it at once', async () => {
    const h = harness();
    h.store.start();
    h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
    h.store.startCycle('stable');
    await settle();
    await h.store.launchGame();
    expect(h.store.getSnapshot().isGameRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(LAUNCH_GRACE_MS - RUNNING_POLL_MS);
    expect(h.store.getSnapshot().isGameRunning).toBe(true);
    await vi.advanceTimersByTimeAsync(RUNNING_POLL_MS);
    expect(h.store.getSnapshot().isGameRunning).toBe(false);

    await h.store.launchGame();
    h.emit('game-exited', null);
    expect(h.store.getSnapshot().isGameRunning).toBe(false);
  });

  const launchFailures = [
    {
      name: 'missing runtime x64',
      error: appError('missing_runtime', 'VCRUNTIME_MISSING_X64'),
      want: { missingRuntime: 'x64', actionError: null },
    },
    {
      name: 'missing runtime x86',
      error: appError('missing_runtime', 'VCRUNTIME_MISSING_X86'),
      want: { missingRuntime: 'x86', actionError: null },
    },
    {
      name: 'missing runtime, no code',
      error: appError('missing_runtime'),
      want: { missingRuntime: 'x86', actionError: null },
    },
    {
      name: 'game running',
      error: appError('game_running'),
      want: { isGameRunning: true, actionError: 'game_running' },
    },
    { name: 'not installed', error: appError('not_installed'), want: { actionError: 'not_installed', state: 'idle' } },
    { name: 'io', error: appError('io'), want: { actionError: 'launch', missingRuntime: null } },
  ];
  it.each(launchFailures)('a launch refused with $name', async ({ error, want }) => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
    h.store.startCycle('stable');
    await settle();
    h.answers.launch = () => Promise.reject(error);
    h.answers.get_install_info = () => ({ installed: false, version: null });
    await h.store.launchGame();
    expect(h.store.getSnapshot()).toMatchObject(want);
  });

  // The game went missing after an up-to-date answer: Install must not send that answer's empty address.
  const upToDate: UpdateCheck = {
    ...offer,
    version: '1.2.0',
    url: '',
    sha256: null,
    is_different: false,
    up_to_date: true,
  };
  const heldAnswers = [
    { name: 'the up-to-date answer', held: upToDate, rechecks: [['check_update_env', 'stable', '0.0.0']] },
    {
      name: 'an answer with a blank address',
      held: { ...upToDate, url: ' \t' },
      rechecks: [['check_update_env', 'stable', '0.0.0']],
    },
    { name: 'an offered update', held: { ...offer, version: '1.3.0' }, rechecks: [] },
  ];
  it.each(heldAnswers)(
    'Install after a launch found the game missing, holding $name, downloads an archive',
    async ({ held, rechecks }) => {
      const h = harness();
      h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
      h.answers.check_update_env = () => held;
      h.store.startCycle('stable');
      await settle();
      h.answers.launch = () => Promise.reject(appError('not_installed'));
      h.answers.get_install_info = () => ({ installed: false, version: null });
      await h.store.launchGame();
      expect(h.store.getSnapshot()).toMatchObject({ state: 'idle', actionError: 'not_installed', updateInfo: held });
      h.answers.check_update_env = () => offer;
      const checksBefore = h.named('check_update_env').length;
      await h.store.handleAction();
      expect(h.named('check_update_env').slice(checksBefore)).toEqual(rechecks);
      expect(h.store.getSnapshot().installPrompt).toEqual({ path: '/data/games', refused: null });
      await h.store.confirmInstall(null);
      const want = rechecks.length ? offer : held;
      expect(h.named('download')).toEqual([['download', 'stable', want.url, want.version, want.sha256, want.size_mb]]);
    },
  );

  it('Install with an answer that still names no archive sends no download and says something went wrong', async () => {
    const h = harness();
    h.answers.check_update_env = () => upToDate;
    h.store.startCycle('stable');
    await settle();
    await h.store.handleAction();
    expect(h.named('check_update_env')).toEqual([
      ['check_update_env', 'stable', '0.0.0'],
      ['check_update_env', 'stable', '0.0.0'],
    ]);
    expect(h.named('get_install_dir')).toEqual([]);
    expect(h.named('download')).toEqual([]);
    expect(h.store.getSnapshot()).toMatchObject({ installPrompt: null, actionError: 'other', busy: false });
  });

  it('a first install asks for the folder, then sets it and downloads; a double click starts one download', async () => {
    const h = harness();
    h.store.startCycle('stable');
    await settle();
    await h.store.handleAction();
    expect(h.store.getSnapshot().installPrompt).toEqual({ path: '/data/games', refused: null });
    let finish: (v: unknown) => void = () => {};
    h.answers.download = () => new Promise((r) => (finish = r));
    const first = h.store.confirmInstall('/mnt/games');
    void h.store.confirmInstall('/mnt/other');
    void h.store.handleAction();
    await settle();
    expect(h.named('set_install_dir')).toEqual([['set_install_dir', '/mnt/games']]);
    expect(h.named('download')).toEqual([['download', 'stable', '/files/game.zip', '1.3.0', 'ab', 10]]);
    expect(h.store.getSnapshot()).toMatchObject({ state: 'downloading', busy: true, installPrompt: null });
    h.answers.get_install_info = () => ({ installed: true, version: '1.3.0' });
    h.answers.check_update_env = () => ({ ...offer, is_different: false, up_to_date: true });
    finish(null);
    await first;
    expect(h.store.getSnapshot()).toMatchObject({
      state: 'ready',
      localVersion: '1.3.0',
      busy: false,
      updateStatus: 'ok',
    });
    expect(h.stored.get('gameVersionV1_stable')).toBe('1.3.0');
  });

  it('with another channel installed the download starts without a prompt; a refused folder downloads nothing', async () => {
    const h = harness();
    h.answers.get_install_dir = () => ({
      path: '/g',
      is_default: true,
      installed_envs: ['beta'],
      migrating: false,
      warning: null,
    });
    h.store.startCycle('stable');
    await settle();
    await h.store.handleAction();
    expect(h.store.getSnapshot().installPrompt).toBeNull();
    expect(h.named('download').length).toBe(1);

    const k = harness();
    k.answers.set_install_dir = () => Promise.reject(appError('invalid_path'));
    k.store.startCycle('stable');
    await settle();
    await k.store.confirmInstall('relative');
    expect(k.named('download')).toEqual([]);
    expect(k.store.getSnapshot().actionError).toBe('other');
  });

  const folderRefusals = [
    {
      name: 'not writable',
      error: appError('invalid_path'),
      prompt: { path: '/data/games', refused: { folder: '/ro', reason: 'invalid_path' } },
      actionError: null,
    },
    {
      name: 'a disk error',
      error: appError('io'),
      prompt: { path: '/data/games', refused: { folder: '/ro', reason: 'invalid_path' } },
      actionError: null,
    },
    {
      name: 'a settings write failure',
      error: appError('io', 'SETTINGS_NOT_SAVED'),
      prompt: { path: '/data/games', refused: { folder: '/ro', reason: 'settings' } },
      actionError: null,
    },
    { name: 'busy', error: appError('busy'), prompt: null, actionError: 'other' },
  ];
  it.each(folderRefusals)(
    'a folder refused from the prompt ($name) downloads nothing',
    async ({ error, prompt, actionError }) => {
      const h = harness();
      h.answers.set_install_dir = () => Promise.reject(error);
      h.store.startCycle('stable');
      await settle();
      await h.store.handleAction();
      expect(h.store.getSnapshot().installPrompt).toEqual({ path: '/data/games', refused: null });
      await h.store.confirmInstall('/ro');
      expect(h.named('download')).toEqual([]);
      expect(h.store.getSnapshot()).toMatchObject({ installPrompt: prompt, actionError });
    },
  );

  // A first install that finds its folder full: the setting goes back to the folder it had, and the next
  // prompt names the full folder instead of offering it as if it had worked.
  const diskFull = { kind: 'io', message: 'Not enough free space: No space left on device' };
  const fullFolders = [
    {
      name: 'a picked folder',
      isDefault: true,
      picked: '/mnt/small',
      restores: [
        ['set_install_dir', '/mnt/small'],
        ['set_install_dir', null],
      ],
      refused: { folder: '/mnt/small', reason: 'disk_full' },
    },
    {
      name: 'a picked folder over a chosen one',
      isDefault: false,
      picked: '/mnt/small',
      restores: [
        ['set_install_dir', '/mnt/small'],
        ['set_install_dir', '/data/games'],
      ],
      refused: { folder: '/mnt/small', reason: 'disk_full' },
    },
    {
      name: 'the offered folder',
      isDefault: true,
      picked: null,
      restores: [],
      refused: { folder: '/data/games', reason: 'disk_full' },
    },
  ];
  it.each(fullFolders)(
    'a first install into $name that finds the disk full',
    async ({ isDefault, picked, restores, refused }) => {
      const h = harness();
      const dir = h.answers.get_install_dir() as Record<string, unknown>;
      h.answers.get_install_dir = () => ({ ...dir, is_default: isDefault });
      h.answers.download = () => Promise.reject(diskFull);
      h.store.startCycle('stable');
      await settle();
      await h.store.handleAction();
      await h.store.confirmInstall(picked);
      expect(h.store.getSnapshot()).toMatchObject({ state: 'idle', actionError: 'disk_full', installPrompt: null });
      expect(h.named('set_install_dir')).toEqual(restores);
      await h.store.handleAction();
      expect(h.store.getSnapshot().installPrompt).toEqual({ path: '/data/games', refused });
      // Trying again starts afresh: a later prompt offers the folder without the refusal.
      h.answers.download = () => null;
      await h.store.confirmInstall(null);
      h.store.cancelInstall();
      h.answers.get_install_info = () => ({ installed: false, version: null });
      await h.store.handleAction();
      expect(h.store.getSnapshot().installPrompt).toEqual({ path: '/data/games', refused: null });
    },
  );

  const diskFailures: Array<[unknown, string]> = [
    [diskFull, 'disk_full'],
    [{ kind: 'io', message: 'Not enough free space in /mnt/small/quillomarch/stable' }, 'disk_full'],
    [{ kind: 'io', message: 'Permission denied' }, 'other'],
    [{ kind: 'server', message: 'Not enough free space' }, 'other'],
  ];
  it.each(diskFailures)('a download failing with %j shows %s and keeps the folder unless full', async (error, key) => {
    const h = harness();
    h.answers.download = () => Promise.reject(error);
    h.store.startCycle('stable');
    await settle();
    await h.store.handleAction();
    await h.store.confirmInstall('/mnt/small');
    expect(h.store.getSnapshot().actionError).toBe(key);
    expect(h.named('set_install_dir').length).toBe(key === 'disk_full' ? 2 : 1);
  });

  it('a download finishing after a channel switch stores its version under its own channel only', async () => {
    const h = harness();
    let finish: (v: unknown) => void = () => {};
    h.answers.download = () => new Promise((r) => (finish = r));
    const end = h.store.startCycle('stable');
    await settle();
    const running = h.store.startDownload();
    end();
    h.store.startCycle('beta');
    await settle();
    finish(null);
    await running;
    expect(h.stored.get('gameVersionV1_stable')).toBe('1.3.0');
    expect(h.store.getSnapshot()).toMatchObject({ env: 'beta', state: 'idle' });
  });

  const downloadEnds = [
    { name: 'cancelled', error: appError('cancelled'), actionError: null },
    { name: 'corrupted', error: appError('corrupted'), actionError: 'corrupted' },
    { name: 'busy', error: appError('busy'), actionError: 'other' },
  ];
  it.each(downloadEnds)('a $name download reads the install state again', async ({ error, actionError }) => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
    h.store.startCycle('stable');
    await settle();
    h.answers.download = () => Promise.reject(error);
    await h.store.handleUpdate();
    expect(h.store.getSnapshot()).toMatchObject({ state: 'ready', localVersion: '1.2.0', actionError });
  });

  it.each(downloadEnds)('a $name repair checks again with the installed version', async ({ error }) => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: true, version: '1.0.0' });
    h.answers.check_update_env = (_env, version) =>
      version === '1.0.0' ? { ...offer, version: '1.0.0', is_different: false } : { ...offer, version: '1.0.0' };
    h.store.startCycle('stable');
    await settle();
    h.answers.download = () => Promise.reject(error);
    await h.store.repairGame();
    expect(h.named('check_update_env').map((c) => c[2])).toEqual(['1.0.0', '0.0.0', '1.0.0']);
    expect(h.store.getSnapshot()).toMatchObject({ state: 'ready', updateInfo: { is_different: false } });
    expect(updateAvailable({ ...h.store.getSnapshot() })).toBe(false);
  });

  it('no update of the version just installed is offered while its check runs', async () => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: false, version: null });
    h.store.startCycle('stable');
    await settle();
    let answer: (v: unknown) => void = () => {};
    h.answers.get_install_info = () => ({ installed: true, version: '1.3.0' });
    h.answers.check_update_env = () => new Promise((r) => (answer = r));
    const seen: boolean[] = [];
    h.store.subscribe(() => seen.push(updateAvailable(h.store.getSnapshot())));
    const done = h.store.startDownload();
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ state: 'ready', localVersion: '1.3.0', updateStatus: 'checking' });
    answer({ ...offer, is_different: false });
    await done;
    expect(seen).not.toContain(true);
  });

  it('"game-uninstalled" for the channel resets it and checks with 0.0.0; for the other it changes nothing', async () => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
    h.store.startCycle('stable');
    await settle();
    h.emit('game-uninstalled', 'beta');
    expect(h.store.getSnapshot().state).toBe('ready');
    h.emit('game-uninstalled', 'stable');
    await settle();
    expect(h.store.getSnapshot()).toMatchObject({ state: 'idle', installed: false, localVersion: null });
    expect(h.named('check_update_env').at(-1)).toEqual(['check_update_env', 'stable', '0.0.0']);
    expect(h.stored.has('gameVersionV1_stable')).toBe(false);
  });

  it('with several instances allowed, a running game launches again with allowMultiple', async () => {
    const h = harness();
    h.answers.get_install_info = () => ({ installed: true, version: '1.2.0' });
    h.store.startCycle('stable');
    await settle();
    await h.store.launchGame();
    h.setMulti(true);
    await h.store.handleAction();
    expect(h.named('launch')).toEqual([
      ['launch', 'stable', false],
      ['launch', 'stable', true],
    ]);
    expect(h.named('stop_game')).toEqual([]);
  });
});
