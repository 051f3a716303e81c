// Hands an address to the system's handler (browser, mail client, dialler).
import { invoke } from './core';

export function openUrl(url: string, openWith?: string): Promise<void> {
  const args: Record<string, unknown> = { url };
  if (openWith !== undefined) args.with = openWith;
  return invoke<null>('plugin:opener|open_url', args).then(() => undefined);
}
