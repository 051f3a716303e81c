// Every command the page calls, one typed function each: the back end's, named as its command table
// names them, and the shell's and its plugins' ("plugin:<name>|<cmd>"). A catalogue test compares the
// first with the table's rows and the second with the page permission list.
import type { Invoke } from '../shell/core';
import {
  isContentResponse,
  isControlsResponse,
  isCount,
  isFlag,
  isGameNotes,
  isGameOptions,
  isGpuInfo,
  isInstallDirInfo,
  isInstallInfo,
  isList,
  isMonitor,
  isRecord,
  isText,
  isUpdateCheck,
  isUpdateRecord,
  misshapen,
  type Shape,
} from './shapes';
import type {
  BannerImage,
  ContentDoc,
  ContentResponse,
  ContentVersions,
  ControlsResponse,
  Device,
  Env,
  GameNotes,
  GameOptions,
  GpuInfo,
  InstallDirInfo,
  InstallInfo,
  PadStyle,
  UpdateCheck,
} from './types';

// An invoke whose answer must have a shape: any other answer rejects as the command's failure.
function shapedInvoke(invoke: Invoke) {
  return <T>(shape: Shape, cmd: string, args?: Record<string, unknown>): Promise<T> =>
    invoke<unknown>(cmd, args).then((value) => {
      if (!shape(value)) throw misshapen(cmd);
      return value as T;
    });
}

export function makeCommands(invoke: Invoke) {
  const read = shapedInvoke(invoke);
  return {
    // Online services.
    set_presence: (env: string, version: string) => invoke<null>('set_presence', { env, version }),
    get_api_base: () => read<string>(isText, 'get_api_base'),
    get_current_player_count: () => read<number>(isCount, 'get_current_player_count'),
    get_banner_images: () => read<BannerImage[]>(isList, 'get_banner_images'),
    get_content_versions: () => read<ContentVersions>(isRecord, 'get_content_versions'),
    get_content: (doc: ContentDoc, etag: string | null) =>
      read<ContentResponse>(isContentResponse, 'get_content', { doc, etag }),
    get_game_notes: (env: Env, version: string) => read<GameNotes>(isGameNotes, 'get_game_notes', { env, version }),
    has_internet_access: () => read<boolean>(isFlag, 'has_internet_access'),

    // Controls mapping.
    get_controls: (env: Env) => read<ControlsResponse>(isControlsResponse, 'get_controls', { env }),
    set_control_binding: (env: Env, device: Device, action: string, value: string | null) =>
      read<ControlsResponse>(isControlsResponse, 'set_control_binding', { env, device, action, value }),
    set_pad_style: (style: PadStyle) => invoke<null>('set_pad_style', { style }),
    reset_controls: (env: Env) => read<ControlsResponse>(isControlsResponse, 'reset_controls', { env }),
    list_gamepads: () => read<string[]>(isList, 'list_gamepads'),

    // Game launch and settings.
    launch: (env: Env, allowMultiple: boolean) => invoke<null>('launch', { env, allowMultiple }),
    stop_game: () => invoke<null>('stop_game'),
    is_game_running: () => read<boolean>(isFlag, 'is_game_running'),
    open_game_folder: (env: Env) => invoke<null>('open_game_folder', { env }),
    get_game_options: (env: Env) => read<GameOptions>(isGameOptions, 'get_game_options', { env }),
    set_game_options: (language: string | null, scale: number | null) =>
      read<GameOptions>(isGameOptions, 'set_game_options', { language, scale }),
    get_gpu_info: () => read<GpuInfo>(isGpuInfo, 'get_gpu_info'),
    get_gpu_preference: () => read<boolean>(isFlag, 'get_gpu_preference'),
    set_gpu_preference: (enabled: boolean) => invoke<null>('set_gpu_preference', { enabled }),

    // Installation and updates.
    get_install_dir: () => read<InstallDirInfo>(isInstallDirInfo, 'get_install_dir'),
    resolve_install_dir: (path: string) => read<string>(isText, 'resolve_install_dir', { path }),
    set_install_dir: (path: string | null) => read<InstallDirInfo>(isInstallDirInfo, 'set_install_dir', { path }),
    get_install_info: (env: Env) => read<InstallInfo>(isInstallInfo, 'get_install_info', { env }),
    check_update_env: (env: Env, version: string) =>
      read<UpdateCheck>(isUpdateCheck, 'check_update_env', { env, version }),
    download: (env: Env, url: string, version: string, sha256: string | null, sizeMb: number | null) =>
      invoke<null>('download', { env, url, version, sha256, size_mb: sizeMb }),
    cancel_download: () => invoke<null>('cancel_download'),
    uninstall_game: (env: Env) => invoke<null>('uninstall_game', { env }),
  };
}

export type Commands = ReturnType<typeof makeCommands>;
export type CommandName = keyof Commands;

// Every command the catalogue holds, in its order.
export const COMMAND_NAMES = Object.keys(makeCommands(() => Promise.resolve(null as never))) as CommandName[];

export interface DialogOpenArgs {
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
}

export interface DialogAskArgs {
  message: string;
  title?: string;
  kind?: string;
  yesButtonLabel?: string;
  noButtonLabel?: string;
}

export interface DialogMessageArgs {
  message: string;
  title?: string;
  kind?: string;
}

// Physical pixels, as the shell reports them.
export interface MonitorInfo {
  name: string | null;
  size: { width: number; height: number };
  position: { x: number; y: number };
  workArea: { size: { width: number; height: number }; position: { x: number; y: number } };
  scaleFactor: number;
}

// The updater's record of an offered update.
export interface UpdateRecord {
  rid: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

// The full name of each plugin command, by the catalogue's name for it.
export const PLUGIN_COMMANDS = {
  app_version: 'plugin:app|version',
  event_listen: 'plugin:event|listen',
  event_unlisten: 'plugin:event|unlisten',
  window_title: 'plugin:window|title',
  window_set_title: 'plugin:window|set_title',
  window_minimize: 'plugin:window|minimize',
  window_close: 'plugin:window|close',
  window_start_dragging: 'plugin:window|start_dragging',
  window_current_monitor: 'plugin:window|current_monitor',
  dialog_open: 'plugin:dialog|open',
  dialog_ask: 'plugin:dialog|ask',
  dialog_confirm: 'plugin:dialog|confirm',
  dialog_message: 'plugin:dialog|message',
  opener_open_url: 'plugin:opener|open_url',
  updater_check: 'plugin:updater|check',
  updater_download_and_install: 'plugin:updater|download_and_install',
} as const;

// Optional arguments are left out rather than sent as undefined.
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

export function makePluginCommands(invoke: Invoke) {
  const P = PLUGIN_COMMANDS;
  const read = shapedInvoke(invoke);
  return {
    app_version: () => read<string>(isText, P.app_version),

    event_listen: (event: string) => invoke<number>(P.event_listen, { event }),
    event_unlisten: (event: string, id: number) => invoke<null>(P.event_unlisten, { event, id }),

    window_title: () => invoke<string>(P.window_title),
    window_set_title: (value: string) => invoke<null>(P.window_set_title, { value }),
    window_minimize: () => invoke<null>(P.window_minimize),
    window_close: () => invoke<null>(P.window_close),
    window_start_dragging: () => invoke<null>(P.window_start_dragging),
    window_current_monitor: () => read<MonitorInfo | null>(isMonitor, P.window_current_monitor),

    // The chosen path, or null when the player cancelled.
    dialog_open: (args: DialogOpenArgs) => invoke<string | null>(P.dialog_open, defined({ ...args })),
    dialog_ask: (args: DialogAskArgs) => invoke<boolean>(P.dialog_ask, defined({ ...args })),
    dialog_confirm: (args: DialogMessageArgs) => invoke<boolean>(P.dialog_confirm, defined({ ...args })),
    dialog_message: (args: DialogMessageArgs) => invoke<null>(P.dialog_message, defined({ ...args })),

    opener_open_url: (url: string, openWith?: string) =>
      invoke<null>(P.opener_open_url, defined({ url, with: openWith })),

    // The time-out (milliseconds) bounds the whole check.
    updater_check: (timeout?: number) =>
      read<UpdateRecord | null>(isUpdateRecord, P.updater_check, defined({ timeout })),
    updater_download_and_install: (rid: number) => invoke<null>(P.updater_download_and_install, { rid }),
  };
}

export type PluginCommands = ReturnType<typeof makePluginCommands>;

// Every plugin command the catalogue holds, by full name.
export const PLUGIN_COMMAND_NAMES: readonly string[] = Object.values(PLUGIN_COMMANDS);

// Commands whose rows are still to come in the back end's table. The catalogue test fails for a name
// here that the table already has, so the list shrinks as the rows land.
export const PENDING_COMMANDS: readonly CommandName[] = [];
