// The records the back end's commands answer and take, as their JSON forms read.

// A release channel as the page holds it. The back end refuses anything but "stable" and "beta";
// set_presence takes any text.
export type Env = 'stable' | 'beta';

export type ErrorKind =
  | 'network'
  | 'server'
  | 'io'
  | 'not_installed'
  | 'game_running'
  | 'busy'
  | 'invalid_env'
  | 'cancelled'
  | 'destination_not_empty'
  | 'invalid_path'
  | 'invalid_option'
  | 'corrupted'
  | 'missing_runtime';

export interface BannerImage {
  url: string;
  [key: string]: unknown;
}

// Keyed by document name ("news", "team", "credits").
export type ContentVersions = Record<string, { version: number; [key: string]: unknown }>;

export type ContentDoc = 'news' | 'team' | 'credits';

export interface ContentResponse {
  not_modified: boolean;
  etag: string | null;
  data: unknown;
}

export interface GameNotes {
  notes: unknown;
  published_at: string | null;
}

export type Action = 'UP' | 'DOWN' | 'LEFT' | 'RIGHT' | 'A' | 'B' | 'X' | 'Y';
export type PadAction = 'A' | 'B' | 'X' | 'Y';
export type Device = 'keyboard' | 'gamepad';
export type PadStyle = 'xbox' | 'playstation' | 'switch';

export interface GameBinding {
  keys: string[];
  buttons: string[];
}

export interface ControlsSettings {
  keyboard: Partial<Record<Action, string>>;
  gamepad: Partial<Record<PadAction, string>>;
  pad_style: PadStyle | null;
}

export interface ControlsResponse {
  actions: Action[];
  pad_actions: PadAction[];
  game: Record<Action, GameBinding>;
  custom: ControlsSettings;
}

export interface GameOptions {
  language: string | null;
  scale: number | null;
}

export interface GpuInfo {
  dedicated: string | null;
  adapters: string[];
}

export interface InstallDirInfo {
  path: string;
  is_default: boolean;
  installed_envs: Env[];
  migrating: boolean;
  warning: string | null;
}

export interface InstallInfo {
  installed: boolean;
  version: string | null;
}

export interface UpdateCheck {
  version: string;
  update_type: string;
  url: string;
  size_mb: number;
  sha256: string | null;
  is_different: boolean;
  up_to_date: boolean;
  has_notes: boolean;
}

// The push behind "game_update_available"; the page reads "type" and "mode".
export interface GameUpdatePush {
  type?: unknown;
  mode?: unknown;
  [key: string]: unknown;
}
