import { updater } from '../shell';

// The launcher's self-updater as the page drives it: a check that may find an update, and the
// update's download-and-install with its progress messages.

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: unknown };

export interface UpdateHandle {
  version: string;
  // On success the shell hands over to the installer and the launcher ends: the promise never
  // resolves in practice. It rejects on any failure (download, signature, installer start).
  downloadAndInstall(onProgress: (event: DownloadEvent) => void): Promise<void>;
}

export interface LauncherUpdater {
  // Resolves with null when no update is offered; rejects on a failure or after timeoutMs.
  check(timeoutMs: number): Promise<UpdateHandle | null>;
}

// The shell's updater plugin: its handles already have this shape.
export const shellUpdater: LauncherUpdater = {
  check: (timeoutMs) => updater.check(timeoutMs),
};
