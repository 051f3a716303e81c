// The back end's commands, one typed function each, named as the command table names them. A
// catalogue test compares these names with the table's rows.
import type { Invoke } from '../shell/core';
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
  return {
    // Online services.
    set_presence: (env: string, version: string) => invoke<null>('set_presence', { env, version }),
    get_api_base: () => invoke<string>('get_api_base'),
    get_current_player_count: () => invoke<number>('get_current_player_count'),
    get_banner_images: () => invoke<BannerImage[]>('get_banner_images'),
    get_content_versions: () => invoke<ContentVersions>('get_content_versions'),
    get_content: (doc: ContentDoc, etag: string | null) => invoke<ContentResponse>('get_content', { doc, etag }),
    get_game_notes: (env: Env, version: string) => invoke<GameNotes>('get_game_notes', { env, version }),
    has_internet_access: () => invoke<boolean>('has_internet_access'),

    // Controls mapping.
    get_controls: (env: Env) => invoke<ControlsResponse>('get_controls', { env }),
    set_control_binding: (env: Env, device: Device, action: string, value: string | null) =>
      invoke<ControlsResponse>('set_control_binding', { env, device, action, value }),
    set_pad_style: (style: PadStyle) => invoke<null>('set_pad_style', { style }),
    reset_controls: (env: Env) => invoke<ControlsResponse>('reset_controls', { env }),
    list_gamepads: () => invoke<string[]>('list_gamepads'),

    // Game launch and settings.
    launch: (env: Env, allowMultiple: boolean) => invoke<null>('launch', { env, allowMultiple }),
    stop_game: () => invoke<null>('stop_game'),
    is_game_running: () => invoke<boolean>('is_game_running'),
    open_game_folder: (env: Env) => invoke<null>('open_game_folder', { env }),
    get_game_options: (env: Env) => invoke<GameOptions>('get_game_options', { env }),
    set_game_options: (language: string | null, scale: number | null) =>
      invoke<GameOptions>('set_game_options', { language, scale }),
    get_gpu_info: () => invoke<GpuInfo>('get_gpu_info'),
    get_gpu_preference: () => invoke<boolean>('get_gpu_preference'),
    set_gpu_preference: (enabled: boolean) => invoke<null>('set_gpu_preference', { enabled }),

    // Installation and updates.
    get_install_dir: () => invoke<InstallDirInfo>('get_install_dir'),
    resolve_install_dir: (path: string) => invoke<string>('resolve_install_dir', { path }),
    set_install_dir: (path: string | null) => invoke<InstallDirInfo>('set_install_dir', { path }),
    get_install_info: (env: Env) => invoke<InstallInfo>('get_install_info', { env }),
    check_update_env: (env: Env, version: string) => invoke<UpdateCheck>('check_update_env', { env, version }),
    download: (env: Env, url: string, version: string, sha256: string | null) =>
      invoke<null>('download', { env, url, version, sha256 }),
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
