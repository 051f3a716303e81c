// Native dialogs: the folder picker and the question box.
import { invoke } from './core';

export type DialogKind = 'info' | 'warning' | 'error';

export interface OpenOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
}

// The chosen path, or null when the player cancelled.
export function open(options: OpenOptions = {}): Promise<string | null> {
  const { directory = false, multiple = false, title, defaultPath } = options;
  const args: Record<string, unknown> = { directory, multiple };
  if (title !== undefined) args.title = title;
  if (defaultPath !== undefined) args.defaultPath = defaultPath;
  return invoke<string | null>('plugin:dialog|open', args);
}

export interface AskOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

export function ask(message: string, options: AskOptions = {}): Promise<boolean> {
  const args: Record<string, unknown> = { message };
  for (const [key, value] of Object.entries(options)) if (value !== undefined) args[key] = value;
  return invoke<boolean>('plugin:dialog|ask', args);
}
