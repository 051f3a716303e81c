// The shell's plugin commands ("plugin:<name>|<cmd>"), one typed function each. The permission list's
// catalogue test reads their full names from here.
import type { Invoke } from './core';
import { isNumber, isRecord, isText, orNull, shapedInvoke, type Shape } from './shapes';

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

const isSize = (v: unknown) => isRecord(v) && isNumber(v.width) && isNumber(v.height);
// None when the window is on no monitor the shell knows.
export const isMonitor: Shape = orNull((v) => isRecord(v) && isSize(v.size));

export const isUpdateRecord: Shape = orNull((v) => isRecord(v) && isNumber(v.rid) && isText(v.version));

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

// Every plugin command the catalogue holds, by full name.
export const PLUGIN_COMMAND_NAMES: readonly string[] = Object.values(PLUGIN_COMMANDS);

// Optional arguments are left out rather than sent as undefined.
function defined(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

// One function for each name above: a name without its function, or a function without its name, fails
// the type check.
type PluginCalls = Record<keyof typeof PLUGIN_COMMANDS, (...args: never[]) => Promise<unknown>>;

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
  } satisfies PluginCalls;
}

export type PluginCommands = ReturnType<typeof makePluginCommands>;
