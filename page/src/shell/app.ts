import { invoke } from './core';

// The launcher's version, as the shell reports it.
export function getVersion(): Promise<string> {
  return invoke<string>('plugin:app|version');
}
