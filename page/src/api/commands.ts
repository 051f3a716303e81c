// Every back-end command the page calls, one typed function each, named as the command table names
// them; a catalogue test compares them with the table's rows (the shell's plugin commands are in
// shell/plugins.ts).
import type { Invoke } from '../shell/core';
import { isRecord, isText, shapedInvoke } from '../shell/shapes';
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
  isUpdateCheck,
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

// Commands whose rows are still to come in the back end's table. The catalogue test fails for a name
// here that the table already has, so the list shrinks as the rows land.
export const PENDING_COMMANDS: readonly CommandName[] = [];
