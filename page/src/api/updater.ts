// The launcher's self-updater as the page drives it: a check that answers an update handle or null,
// and the handle's download-and-install, which reports "Started", "Progress" and "Finished" while it
// runs. On success the launcher restarts into the new version, so the install's promise never settles
// in the product.
import { listenOn, type Shell } from '../shell';
import { makePluginCommands, type PluginCommands, type UpdateRecord } from '../shell/plugins';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface UpdateHandle {
  version: string;
  // On success the shell hands over to the installer and the launcher ends: the promise never
  // resolves in practice. It rejects on any failure (download, signature, installer start).
  downloadAndInstall(onProgress: (event: DownloadEvent) => void): Promise<void>;
}

// The shell's handle, as its check answers it.
export interface Update extends UpdateHandle {
  downloadAndInstall(onProgress?: (event: DownloadEvent) => void): Promise<void>;
  rid: number;
  currentVersion: string;
  date?: string;
  body?: string;
}

export interface LauncherUpdater {
  // Resolves with null when no update is offered; rejects on a failure or after timeoutMs.
  check(timeoutMs: number): Promise<UpdateHandle | null>;
}

interface ProgressPayload {
  rid: number;
  event: string;
  data?: { contentLength?: number | null; chunkLength?: number };
}

export const PROGRESS_EVENT = 'updater://progress';

// One progress frame as the page's callback takes it; frames of another install or of an unknown step
// are dropped.
export function readProgress(payload: unknown, rid: number): DownloadEvent | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const p = payload as ProgressPayload;
  if (p.rid !== rid) return null;
  switch (p.event) {
    case 'Started': {
      const length = p.data?.contentLength;
      return { event: 'Started', data: typeof length === 'number' ? { contentLength: length } : {} };
    }
    case 'Progress': {
      const chunk = p.data?.chunkLength;
      return typeof chunk === 'number' ? { event: 'Progress', data: { chunkLength: chunk } } : null;
    }
    case 'Finished':
      return { event: 'Finished' };
    default:
      return null;
  }
}

// The shell's updater plugin on one shell connection.
export function shellUpdater(shell: Shell, plugins: PluginCommands = makePluginCommands(shell.invoke)) {
  const handle = (record: UpdateRecord): Update => ({
    rid: record.rid,
    version: record.version,
    currentVersion: record.currentVersion,
    date: record.date ?? undefined,
    body: record.body ?? undefined,
    async downloadAndInstall(onProgress) {
      // Subscribed before the install starts, so that "Started" cannot be missed.
      const unlisten = await listenOn(shell, PROGRESS_EVENT, ({ payload }) => {
        const progress = readProgress(payload, record.rid);
        if (progress && onProgress) onProgress(progress);
      });
      try {
        await plugins.updater_download_and_install(record.rid);
      } finally {
        await unlisten().catch(() => undefined);
      }
    },
  });
  return {
    // Asks whether a newer launcher is offered; `timeoutMs` bounds the whole check.
    async check(timeoutMs?: number): Promise<Update | null> {
      const record = await plugins.updater_check(timeoutMs);
      return record ? handle(record) : null;
    },
  };
}
