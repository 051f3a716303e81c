// The content documents ("news", "team", "credits") held for the page's life, cached in local
// storage and refreshed when the API announces a new version of one.
import { useSyncExternalStore } from 'react';
import { useTranslation } from 'react-i18next';
import type { Commands } from '../api/commands';
import type { ContentDoc } from '../api/types';

export const CONTENT_DOCS: readonly ContentDoc[] = ['news', 'team', 'credits'];
export const CONTENT_KEY_PREFIX = 'content_v1_';

export type Doc = Record<string, unknown>;

const EMPTY: Record<ContentDoc, Doc> = {
  news: { version: 0, items: [] },
  team: { version: 0, categories: [] },
  credits: { version: 0, leaders: [], sections: [] },
};

const SHAPE_FIELD: Record<ContentDoc, string> = { news: 'items', team: 'categories', credits: 'sections' };

export function passesShape(name: ContentDoc, data: unknown): data is Doc {
  return (
    typeof data === 'object' && data !== null && !Array.isArray(data) && Array.isArray((data as Doc)[SHAPE_FIELD[name]])
  );
}

export function docVersion(doc: unknown): number {
  const v = typeof doc === 'object' && doc !== null ? (doc as Doc).version : undefined;
  return typeof v === 'number' ? v : 0;
}

export type ContentCommands = Pick<Commands, 'get_api_base' | 'get_content_versions' | 'get_content'>;
export type ContentSubscribe = (name: 'api_connected' | 'content_updated', handler: () => void) => Promise<unknown>;

interface StorageLike {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class ContentStore {
  private docs: Record<ContentDoc, Doc> = { ...EMPTY };
  private tags: Partial<Record<ContentDoc, string>> = {};
  private apiBase = '';
  private readonly listeners = new Set<() => void>();
  private running: Promise<void> | null = null;
  private rerun = false;
  private started = false;

  constructor(private readonly storage: () => StorageLike | null) {}

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  doc(name: ContentDoc): Doc {
    return this.docs[name];
  }
  tag(name: ContentDoc): string | null {
    return this.tags[name] ?? null;
  }
  base(): string {
    return this.apiBase;
  }

  // Reads the cached copies; anything unusable leaves the empty document.
  loadCache(): void {
    for (const name of CONTENT_DOCS) {
      try {
        const text = this.storage()?.getItem(CONTENT_KEY_PREFIX + name);
        if (!text) continue;
        const record = JSON.parse(text) as { data?: unknown; etag?: unknown } | null;
        if (!record || !passesShape(name, record.data)) continue;
        this.docs = { ...this.docs, [name]: record.data };
        if (typeof record.etag === 'string' && record.etag) this.tags = { ...this.tags, [name]: record.etag };
      } catch {
        // Unreadable cache: the empty document stays.
      }
    }
  }

  // Once per page life.
  start(commands: ContentCommands, subscribe: ContentSubscribe): void {
    if (this.started) return;
    this.started = true;
    commands.get_api_base().then(
      (base) => {
        this.apiBase = typeof base === 'string' ? base : '';
        this.notify();
      },
      () => {},
    );
    const refresh = () => void this.refresh(commands);
    const subs = [subscribe('api_connected', refresh), subscribe('content_updated', refresh)];
    void Promise.allSettled(subs).then(refresh);
  }

  // One refresh at a time; calls during a pass fold into one more pass.
  refresh(commands: ContentCommands): Promise<void> {
    if (this.running) {
      this.rerun = true;
      return this.running;
    }
    const run = async () => {
      do {
        this.rerun = false;
        let versions: unknown;
        try {
          versions = await commands.get_content_versions();
        } catch (e) {
          console.warn('Content versions unavailable', e);
          return;
        }
        for (const name of CONTENT_DOCS) {
          try {
            await this.refreshDoc(commands, name, remoteVersion(versions, name));
          } catch (e) {
            console.warn(`Content "${name}" refresh failed`, e);
          }
        }
      } while (this.rerun);
    };
    this.running = run().finally(() => {
      this.running = null;
      this.rerun = false;
    });
    return this.running;
  }

  async refreshDoc(commands: ContentCommands, name: ContentDoc, remote: unknown): Promise<void> {
    const local = docVersion(this.docs[name]);
    if (remote === local) return;
    const answer = await commands.get_content(name, this.tag(name));
    if (!answer || typeof answer !== 'object' || answer.not_modified === true) return;
    if (!passesShape(name, answer.data)) return;
    const data = answer.data;
    const v = docVersion(data);
    if (v === local) return;
    this.docs = { ...this.docs, [name]: data };
    const tags = { ...this.tags };
    if (typeof answer.etag === 'string' && answer.etag) tags[name] = answer.etag;
    else delete tags[name];
    this.tags = tags;
    try {
      this.storage()?.setItem(
        CONTENT_KEY_PREFIX + name,
        JSON.stringify({ version: v, etag: answer.etag ?? null, data }),
      );
    } catch {
      // The page works from memory.
    }
    this.notify();
  }
}

// A versions answer that is not an object, or lacks the document, announces version 0.
function remoteVersion(versions: unknown, name: ContentDoc): unknown {
  if (typeof versions !== 'object' || versions === null || Array.isArray(versions)) return 0;
  const entry = (versions as Record<string, unknown>)[name];
  if (typeof entry !== 'object' || entry === null) return 0;
  const v = (entry as { version?: unknown }).version;
  return v === undefined || v === null ? 0 : v;
}

function pageStorage(): StorageLike | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

// The page's one store, read from the cache as the module loads.
export const contentStore = new ContentStore(pageStorage);
contentStore.loadCache();

export function useContentDoc(name: ContentDoc): Doc {
  return useSyncExternalStore(contentStore.subscribe, () => contentStore.doc(name));
}

export function useApiBase(): string {
  return useSyncExternalStore(contentStore.subscribe, () => contentStore.base());
}

export function resolveContentUrl(path: string, base: string): string {
  if (!path) return '';
  if (path.startsWith('/')) return base ? base + path : '';
  return path;
}

// Pictures from the API are used only as http(s) addresses or paths on the API.
export function safeImageUrl(path: unknown, base: string): string {
  if (typeof path !== 'string') return '';
  const url = resolveContentUrl(path, base);
  return /^https?:\/\//i.test(url) ? url : '';
}

export function pickLocalized(value: unknown, language: string): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value === 'string') return value;
  if (typeof value !== 'object' || Array.isArray(value)) return '';
  const map = value as Record<string, unknown>;
  const base = language.split('-')[0];
  const firstKey = Object.keys(map)[0];
  for (const key of [language, base, 'en', 'fr', firstKey]) {
    if (key === undefined) continue;
    const v = map[key];
    if (v !== undefined && v !== null) return typeof v === 'string' ? v : '';
  }
  return '';
}

// The page's language as the content texts pick theirs.
export function useLanguage(): string {
  const { i18n } = useTranslation();
  return i18n.resolvedLanguage ?? i18n.language ?? 'en';
}
