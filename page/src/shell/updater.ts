// The launcher's self-updater: a check that answers an update handle or null, and the handle's
// download-and-install, which reports "Started", "Progress" and "Finished" while it runs. On success
// the launcher restarts into the new version, so the install's promise never settles in the product.
import { makePluginCommands, type UpdateRecord } from '../api/commands';
import { invoke } from './core';
import { listen } from './event';

export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export interface Update {
  rid: number;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent?: (progress: DownloadEvent) => void): Promise<void>;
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

function handle(record: UpdateRecord): Update {
  return {
    rid: record.rid,
    version: record.version,
    currentVersion: record.currentVersion,
    date: record.date ?? undefined,
    body: record.body ?? undefined,
    async downloadAndInstall(onEvent) {
      // Subscribed before the install starts, so that "Started" cannot be missed.
      const unlisten = await listen(PROGRESS_EVENT, ({ payload }) => {
        const progress = readProgress(payload, record.rid);
        if (progress && onEvent) onEvent(progress);
      });
      try {
        await makePluginCommands(invoke).updater_download_and_install(record.rid);
      } finally {
        await unlisten().catch(() => undefined);
      }
    },
  };
}

// Asks the shell's updater whether a newer launcher is offered; `timeoutMs` bounds the whole check.
export async function check(timeoutMs?: number): Promise<Update | null> {
  const record = await makePluginCommands(invoke).updater_check(timeoutMs);
  return record ? handle(record) : null;
}

// Under the test bridge only, browser tests reach the wrappers through the page itself.
declare global {
  interface Window {
    __QL_UPDATER_TEST__?: { check: typeof check };
  }
}
if (typeof window !== 'undefined' && window.__QL_BRIDGE_TEST__) {
  window.__QL_UPDATER_TEST__ = { check };
}
