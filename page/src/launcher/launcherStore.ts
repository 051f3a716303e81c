// The game launcher record: the selected channel's install state, update check, download, running
// game and connection, with the home panel's operations. Framework-free: a snapshot and subscribers,
// with the back end, local storage and the clock handed in, so that its timers and channel cycles can
// be driven by tests.
import type { Commands } from '../api/commands';
import type { EventName, EventPayloads } from '../api/events';
import type { Env, UpdateCheck } from '../api/types';
import { updateAvailable } from './derive';

export type LauncherState = 'checking' | 'idle' | 'ready' | 'downloading';
export type UpdateStatus = 'checking' | 'ok' | 'error' | 'no_version';
export type ErrorKey = 'network' | 'game_running' | 'not_installed' | 'corrupted' | 'launch' | 'disk_full' | 'other';
// Why the back end or an install could not use a folder the prompt offered.
export type FolderRefusal = 'invalid_path' | 'settings' | 'disk_full';
export type Arch = 'x64' | 'x86';

export interface LauncherSnapshot {
  env: string;
  state: LauncherState;
  installed: boolean;
  localVersion: string | null;
  updateInfo: UpdateCheck | null;
  updateStatus: UpdateStatus;
  progress: number;
  isGameRunning: boolean;
  isOnline: boolean | null;
  actionError: ErrorKey | null;
  missingRuntime: Arch | null;
  // `refused`: the folder the back end refused as a place for the game, or that a first install found
  // full, with the reason, if any.
  installPrompt: { path: string; refused: { folder: string; reason: FolderRefusal } | null } | null;
  busy: boolean;
  generation: number;
}

export const RUNNING_POLL_MS = 3000;
export const LAUNCH_GRACE_MS = 30_000;
export const RECHECK_AFTER_ERROR_MS = 30_000;
export const RECHECK_MS = 1_800_000;
export const NOTHING_INSTALLED = '0.0.0';
export const VERSION_KEY_PREFIX = 'gameVersionV1_';

export type LauncherCommands = Pick<
  Commands,
  | 'get_install_info'
  | 'check_update_env'
  | 'download'
  | 'cancel_download'
  | 'get_install_dir'
  | 'set_install_dir'
  | 'uninstall_game'
  | 'launch'
  | 'stop_game'
  | 'is_game_running'
  | 'set_presence'
>;

export type Subscribe = <N extends EventName>(name: N, handler: (payload: EventPayloads[N]) => void) => () => void;

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export const systemClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => setInterval(fn, ms),
  clearInterval: (h) => clearInterval(h as ReturnType<typeof setInterval>),
};

export interface LauncherDeps {
  commands: LauncherCommands;
  subscribe: Subscribe;
  storage: KeyValueStorage | null;
  clock: Clock;
  multiInstance: () => boolean;
}

// The failure's kind as the back end names it; a rejection without one (the shell's plain text)
// counts as "other".
export function errorKindOf(error: unknown): string {
  if (typeof error === 'object' && error !== null) {
    const kind = (error as { kind?: unknown }).kind;
    if (typeof kind === 'string' && kind) return kind;
  }
  return 'other';
}

export function errorCodeOf(error: unknown): string | null {
  if (typeof error === 'object' && error !== null) {
    const code = (error as { code?: unknown }).code;
    if (typeof code === 'string') return code;
  }
  return null;
}

// The code the back end gives a choice of folder that could not be written to the settings.
export const SETTINGS_NOT_SAVED = 'SETTINGS_NOT_SAVED';
const DISK_FULL_TEXT = 'Not enough free space';

// A full disk is an io failure whose text says so.
export function isDiskFull(error: unknown): boolean {
  if (errorKindOf(error) !== 'io' || typeof error !== 'object' || error === null) return false;
  const message = (error as { message?: unknown }).message;
  return typeof message === 'string' && message.startsWith(DISK_FULL_TEXT);
}

// What a refusal of set_install_dir says about the folder; null when it says nothing about it.
export function folderRefusalOf(error: unknown): FolderRefusal | null {
  const kind = errorKindOf(error);
  if (kind === 'io' && errorCodeOf(error) === SETTINGS_NOT_SAVED) return 'settings';
  return kind === 'invalid_path' || kind === 'io' ? 'invalid_path' : null;
}

const SHOWN_KINDS: readonly ErrorKey[] = ['corrupted', 'network', 'game_running', 'not_installed'];

export function errorKeyOf(error: unknown): ErrorKey {
  if (isDiskFull(error)) return 'disk_full';
  const kind = errorKindOf(error);
  return (SHOWN_KINDS as readonly string[]).includes(kind) ? (kind as ErrorKey) : 'other';
}

// The channel a "game_update_available" push names.
export function pushChannel(push: unknown): string | null {
  if (typeof push !== 'object' || push === null) return null;
  const { type, mode } = push as { type?: unknown; mode?: unknown };
  if (type === 'release' || mode === 'stable') return 'stable';
  if (mode !== undefined && mode !== null) return String(mode);
  if (type !== undefined && type !== null) return String(type);
  return null;
}

// An answer that names no archive (the up-to-date answer for an installed version) installs nothing.
export function installable(info: UpdateCheck | null): info is UpdateCheck {
  return info !== null && typeof info.url === 'string' && info.url.trim() !== '';
}

export function initialSnapshot(env = 'stable'): LauncherSnapshot {
  return {
    env,
    state: 'checking',
    installed: false,
    localVersion: null,
    updateInfo: null,
    updateStatus: 'checking',
    progress: 0,
    isGameRunning: false,
    isOnline: null,
    actionError: null,
    missingRuntime: null,
    installPrompt: null,
    busy: false,
    generation: 0,
  };
}

export class LauncherStore {
  private snap: LauncherSnapshot;
  private readonly listeners = new Set<() => void>();
  private lastLaunch = 0;
  private presenceKey: string | null = null;
  private recheckKey: string | null = null;
  private recheckTimer: unknown = null;
  private cycleActive = false;
  // The install base the prompt last offered, and a folder a first install could not use, shown with
  // the next prompt until the player tries again.
  private promptBase: { path: string; isDefault: boolean } | null = null;
  private unusableFolder: { folder: string; reason: FolderRefusal } | null = null;

  constructor(private readonly deps: LauncherDeps) {
    this.snap = initialSnapshot();
  }

  readonly getSnapshot = (): LauncherSnapshot => this.snap;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<LauncherSnapshot>): void {
    this.snap = { ...this.snap, ...change };
    for (const listener of [...this.listeners]) listener();
    this.react();
  }

  private get env(): Env {
    return this.snap.env as Env;
  }

  private versionKey(env: string = this.snap.env): string {
    return VERSION_KEY_PREFIX + env;
  }

  private store(op: (s: KeyValueStorage) => unknown): unknown {
    try {
      return this.deps.storage ? op(this.deps.storage) : null;
    } catch {
      // Storage that refuses: the record works from memory.
      return null;
    }
  }

  // The page-long listeners and the running poll; answers their stop.
  start(): () => void {
    const { subscribe, clock } = this.deps;
    const stops = [
      subscribe('download-progress', (p) => this.set({ progress: Number(p) || 0 })),
      subscribe('game-exited', () => this.set({ isGameRunning: false })),
      subscribe('internet_status', (online) => this.onInternetStatus(online === true)),
    ];
    const poll = clock.setInterval(() => void this.checkGameRunning(), RUNNING_POLL_MS);
    return () => {
      stops.forEach((stop) => stop());
      clock.clearInterval(poll);
      this.clearRecheck();
      this.recheckKey = null;
    };
  }

  // One channel cycle; answers its end.
  startCycle(env: string): () => void {
    const { subscribe } = this.deps;
    const stops = [
      subscribe('game-uninstalled', (channel) => {
        if (channel === env && this.snap.env === env) void this.onUninstalled();
      }),
    ];
    const generation = this.snap.generation + 1;
    this.cycleActive = false;
    this.set({
      env,
      generation,
      state: 'checking',
      installed: false,
      localVersion: null,
      updateInfo: null,
      updateStatus: 'checking',
      progress: 0,
      actionError: null,
    });
    void this.readInstall().then((version) => {
      if (this.snap.generation === generation) return this.checkUpdate(version);
    });
    void this.checkGameRunning();
    // The new channel is announced after its first two requests, with no version until it settles.
    this.cycleActive = true;
    this.react();
    stops.push(
      subscribe('game_update_available', (push) => {
        if (pushChannel(push) === env && this.snap.env === env) this.retryIfSettled();
      }),
    );
    return () => {
      stops.forEach((stop) => stop());
      if (this.snap.generation === generation) {
        this.cycleActive = false;
        this.set({ generation: generation + 1 });
      }
    };
  }

  private retryIfSettled(): void {
    if (this.snap.state === 'idle' || this.snap.state === 'ready') void this.retryCheck({ silent: true });
  }

  private onInternetStatus(online: boolean): void {
    const was = this.snap.isOnline;
    this.set({ isOnline: online });
    if (online && was !== true && (this.snap.updateStatus === 'error' || this.snap.updateStatus === 'no_version'))
      this.retryIfSettled();
  }

  private async onUninstalled(): Promise<void> {
    this.store((s) => s.removeItem(this.versionKey()));
    this.set({ installed: false, localVersion: null, state: 'idle', progress: 0, isGameRunning: false });
    await this.checkUpdate(NOTHING_INSTALLED);
  }

  // Presence and the silent re-check timer follow the fields they depend on.
  private react(): void {
    const s = this.snap;
    if (this.cycleActive) {
      const version = s.installed ? (s.localVersion ?? '') : '';
      const presence = `${s.env}\n${version}`;
      if (presence !== this.presenceKey) {
        this.presenceKey = presence;
        this.deps.commands.set_presence(s.env, version).catch(() => {});
      }
    }
    const key = [s.updateStatus, s.state, s.isOnline, s.installed, s.localVersion].join('\n');
    if (key === this.recheckKey) return;
    this.recheckKey = key;
    this.clearRecheck();
    if (!this.cycleActive) return;
    if (s.updateStatus === 'checking' || s.state === 'checking' || s.state === 'downloading' || s.isOnline === false)
      return;
    const every = s.updateStatus === 'error' || s.updateStatus === 'no_version' ? RECHECK_AFTER_ERROR_MS : RECHECK_MS;
    this.recheckTimer = this.deps.clock.setInterval(() => void this.retryCheck({ silent: true }), every);
  }

  private clearRecheck(): void {
    if (this.recheckTimer !== null) this.deps.clock.clearInterval(this.recheckTimer);
    this.recheckTimer = null;
  }

  async readInstall(): Promise<string> {
    const generation = this.snap.generation;
    const env = this.env;
    let info: { installed: boolean; version: string | null };
    try {
      info = await this.deps.commands.get_install_info(env);
    } catch (e) {
      console.error('Read install info failed', e);
      info = { installed: false, version: null };
    }
    const installed = info?.installed === true;
    const reported = typeof info?.version === 'string' && info.version ? info.version : null;
    const version = installed
      ? (reported ?? (this.store((s) => s.getItem(this.versionKey(env))) as string | null) ?? NOTHING_INSTALLED)
      : NOTHING_INSTALLED;
    if (this.snap.generation === generation) {
      if (installed) this.store((s) => s.setItem(this.versionKey(env), version));
      else this.store((s) => s.removeItem(this.versionKey(env)));
      this.set({ installed, localVersion: installed ? version : null, state: installed ? 'ready' : 'idle' });
    }
    return version;
  }

  async checkUpdate(version: string, { silent = false }: { silent?: boolean } = {}): Promise<void> {
    const generation = this.snap.generation;
    if (!silent) this.set({ updateStatus: 'checking' });
    try {
      const info = await this.deps.commands.check_update_env(this.env, version);
      if (this.snap.generation !== generation) return;
      this.set({ updateInfo: info, updateStatus: 'ok' });
    } catch (e) {
      if (this.snap.generation !== generation) return;
      console.warn('Update check failed', e);
      if (silent) return;
      this.set({ updateInfo: null, updateStatus: errorCodeOf(e) === 'NO_VERSION_FOUND' ? 'no_version' : 'error' });
    }
  }

  retryCheck(options: { silent?: boolean } = {}): Promise<void> {
    const version = this.snap.installed ? (this.snap.localVersion ?? NOTHING_INSTALLED) : NOTHING_INSTALLED;
    return this.checkUpdate(version, options);
  }

  // Answers whether the download finished and was installed.
  async startDownload(info: UpdateCheck | null = this.snap.updateInfo): Promise<boolean> {
    if (!info) return false;
    const generation = this.snap.generation;
    const env = this.env;
    this.set({ actionError: null, state: 'downloading', progress: 0 });
    try {
      await this.deps.commands.download(env, info.url, info.version, info.sha256 ?? null, info.size_mb ?? null);
    } catch (e) {
      if (this.snap.generation !== generation) return false;
      if (errorKindOf(e) !== 'cancelled') {
        console.error('Download failed', e);
        this.set({ actionError: errorKeyOf(e) });
      }
      await this.readInstall();
      return false;
    }
    // The finished download's version belongs to the channel that started it, even after a switch.
    this.store((s) => s.setItem(this.versionKey(env), info.version));
    if (this.snap.generation !== generation) return true;
    const version = await this.readInstall();
    if (this.snap.generation === generation) await this.checkUpdate(version);
    return true;
  }

  async repairGame(): Promise<void> {
    if (!this.snap.installed || this.snap.isGameRunning) return;
    const generation = this.snap.generation;
    this.set({ actionError: null });
    let info: UpdateCheck;
    try {
      info = await this.deps.commands.check_update_env(this.env, NOTHING_INSTALLED);
    } catch (e) {
      console.error('Repair failed', e);
      this.set({ actionError: errorKeyOf(e) });
      return;
    }
    if (this.snap.generation !== generation) return;
    this.set({ updateInfo: info });
    // The repair's answer was asked against "0.0.0": a repair that installs nothing asks again with the
    // installed version, so the record holds what this version is offered.
    const installed = await this.startDownload(info);
    if (!installed && this.snap.generation === generation) await this.retryCheck();
  }

  async cancelDownload(): Promise<void> {
    try {
      await this.deps.commands.cancel_download();
    } catch (e) {
      console.error('Cancel download failed', e);
    }
  }

  async launchGame(): Promise<void> {
    this.set({ actionError: null });
    try {
      await this.deps.commands.launch(this.env, this.deps.multiInstance());
    } catch (e) {
      console.error('Launch failed', e);
      switch (errorKindOf(e)) {
        case 'not_installed':
          this.set({ actionError: 'not_installed' });
          await this.readInstall();
          return;
        case 'missing_runtime':
          this.set({ missingRuntime: errorCodeOf(e)?.endsWith('X64') ? 'x64' : 'x86' });
          return;
        case 'game_running':
          this.set({ isGameRunning: true, actionError: 'game_running' });
          return;
        default:
          this.set({ actionError: 'launch' });
          return;
      }
    }
    this.lastLaunch = this.deps.clock.now();
    this.set({ isGameRunning: true });
  }

  async stopGame(): Promise<void> {
    try {
      await this.deps.commands.stop_game();
    } catch (e) {
      console.error('Stop game failed', e);
    }
    let running: boolean;
    try {
      running = (await this.deps.commands.is_game_running()) === true;
    } catch {
      running = false;
    }
    this.set({ isGameRunning: running });
  }

  async checkGameRunning(): Promise<void> {
    let running: boolean;
    try {
      running = (await this.deps.commands.is_game_running()) === true;
    } catch (e) {
      console.error('Check game running failed', e);
      return;
    }
    // Inside the grace a fresh launch's process may not exist yet.
    if (running || this.deps.clock.now() - this.lastLaunch >= LAUNCH_GRACE_MS) {
      if (running !== this.snap.isGameRunning) this.set({ isGameRunning: running });
    }
  }

  async uninstallGame(): Promise<boolean> {
    this.set({ actionError: null });
    try {
      await this.deps.commands.uninstall_game(this.env);
    } catch (e) {
      console.error('Uninstall failed', e);
      this.set({ actionError: errorKeyOf(e) });
      return false;
    }
    this.store((s) => s.removeItem(this.versionKey()));
    return true;
  }

  // The held answer may be one that installs nothing: the game was installed when it was asked for and
  // has gone since (a launch found it missing). The offer for nothing installed is then asked for.
  private async offerToInstall(): Promise<UpdateCheck | null> {
    if (installable(this.snap.updateInfo)) return this.snap.updateInfo;
    const generation = this.snap.generation;
    await this.checkUpdate(NOTHING_INSTALLED);
    if (this.snap.generation !== generation) return null;
    const info = this.snap.updateInfo;
    if (installable(info)) return info;
    if (info) {
      console.error('Install failed: the update answer names no archive', info);
      this.set({ actionError: 'other' });
    }
    return null;
  }

  // Main actions run one at a time; a call while one runs is ignored.
  private async busy(action: () => Promise<void>): Promise<void> {
    if (this.snap.busy) return;
    this.set({ busy: true });
    try {
      await action();
    } finally {
      this.set({ busy: false });
    }
  }

  handleAction(): Promise<void> {
    return this.busy(async () => {
      const s = this.snap;
      if (s.state === 'idle') {
        if (s.updateInfo) {
          if (!(await this.offerToInstall())) return;
          try {
            const dir = await this.deps.commands.get_install_dir();
            if (Array.isArray(dir?.installed_envs) && dir.installed_envs.length === 0) {
              const path = String(dir.path ?? '');
              this.promptBase = { path, isDefault: dir.is_default === true };
              this.set({ installPrompt: { path, refused: this.unusableFolder } });
              return;
            }
          } catch (e) {
            console.warn('Read install dir failed', e);
          }
          await this.startDownload();
        } else if (s.updateStatus !== 'checking') {
          await this.retryCheck();
        }
      } else if (s.state === 'ready') {
        if (updateAvailable(s) && !s.isGameRunning) await this.startDownload();
        else if (s.isGameRunning && !this.deps.multiInstance()) await this.stopGame();
        else await this.launchGame();
      }
    });
  }

  handleUpdate(): Promise<void> {
    return this.busy(async () => {
      const s = this.snap;
      if (updateAvailable(s) && !s.isGameRunning) await this.startDownload();
    });
  }

  // A folder the back end refuses as a place for the game keeps the prompt open with the refusal, so
  // the player picks another; any other failure closes it with the error. A first install that finds
  // the folder full gives the setting back its earlier folder, and the next prompt says why.
  confirmInstall(folder: string | null): Promise<void> {
    return this.busy(async () => {
      const base = this.promptBase;
      this.unusableFolder = null;
      if (folder !== null) {
        try {
          await this.deps.commands.set_install_dir(folder);
        } catch (e) {
          console.error('Set install dir failed', e);
          const prompt = this.snap.installPrompt;
          const reason = folderRefusalOf(e);
          if (prompt && reason) this.set({ installPrompt: { ...prompt, refused: { folder, reason } } });
          else this.set({ installPrompt: null, actionError: 'other' });
          return;
        }
      }
      this.set({ installPrompt: null });
      const generation = this.snap.generation;
      if (await this.startDownload()) return;
      if (this.snap.generation !== generation || this.snap.actionError !== 'disk_full') return;
      this.unusableFolder = { folder: folder ?? base?.path ?? '', reason: 'disk_full' };
      if (folder !== null && base) await this.restoreInstallDir(base);
    });
  }

  private async restoreInstallDir(base: { path: string; isDefault: boolean }): Promise<void> {
    try {
      await this.deps.commands.set_install_dir(base.isDefault ? null : base.path);
    } catch (e) {
      console.error('Restore install dir failed', e);
    }
  }

  cancelInstall(): void {
    this.set({ installPrompt: null });
  }

  dismissMissingRuntime(): void {
    this.set({ missingRuntime: null });
  }
}
