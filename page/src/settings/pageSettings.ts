// The page's own settings in local storage. The record is shared with the accent store, so every
// write reads it afresh and changes only its own keys.
import { useSyncExternalStore } from 'react';

export const PAGE_SETTINGS_KEY = 'quillomarch_settings_v1';

export interface PageSettings {
  autoUpdate: boolean;
  multiInstance: boolean;
}
export type PageSettingKey = keyof PageSettings;

const DEFAULTS: PageSettings = { autoUpdate: true, multiInstance: false };

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The stored record; anything unusable reads as an empty one.
export function readRecord(): Record<string, unknown> {
  let text: string | null;
  try {
    text = storage()?.getItem(PAGE_SETTINGS_KEY) ?? null;
  } catch {
    return {};
  }
  if (!text) return {};
  try {
    const value: unknown = JSON.parse(text);
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : {};
  } catch {
    return {};
  }
}

export function writeRecord(record: Record<string, unknown>): void {
  try {
    storage()?.setItem(PAGE_SETTINGS_KEY, JSON.stringify(record));
  } catch {
    // A record that cannot be stored is not shown either: the snapshot is read back from storage.
  }
}

function fromRecord(record: Record<string, unknown>): PageSettings {
  const pick = (key: PageSettingKey) => (typeof record[key] === 'boolean' ? (record[key] as boolean) : DEFAULTS[key]);
  return { autoUpdate: pick('autoUpdate'), multiInstance: pick('multiInstance') };
}

let snapshot: PageSettings = fromRecord(readRecord());
const subscribers = new Set<() => void>();

function rewrite(change: (record: Record<string, unknown>) => void): void {
  const record = readRecord();
  change(record);
  writeRecord(record);
  snapshot = fromRecord(readRecord());
  for (const notify of [...subscribers]) notify();
}

export function setPageSetting(key: PageSettingKey, value: boolean): void {
  rewrite((record) => {
    record[key] = value;
  });
}

export function resetPageSettings(): void {
  rewrite((record) => {
    delete record.autoUpdate;
    delete record.multiInstance;
  });
}

export function getPageSettings(): PageSettings {
  return snapshot;
}

function subscribe(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}

export function usePageSettings(): PageSettings {
  return useSyncExternalStore(subscribe, getPageSettings);
}

// Tests start each case from a freshly read record, as a page load does.
export function reloadPageSettings(): void {
  snapshot = fromRecord(readRecord());
}
