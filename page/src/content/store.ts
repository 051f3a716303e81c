// The content documents ("news", "team", "credits") and the API base, held for the page's life and
// read from their local-storage copies when the module loads, so the last known content shows at once.
// TODO: the start-up refresh and the refresh on "api_connected" and "content_updated" write here.
import { useSyncExternalStore } from 'react';

export type LocalizedText = string | Record<string, string | null | undefined>;

export interface TeamMember {
  pseudo: string;
  avatar: string;
  role: LocalizedText;
  description: LocalizedText;
}
export interface TeamCategory {
  title: LocalizedText;
  members: TeamMember[];
}
export interface TeamDoc {
  version: number;
  categories: TeamCategory[];
}
export interface CreditGroup {
  title: string;
  names: string[];
}
export interface CreditCard {
  title: string;
  text?: string;
  names?: string[];
  groups?: CreditGroup[];
}
export interface CreditSection {
  title: string;
  text?: string;
  cards?: CreditCard[];
}
export interface CreditsDoc {
  version: number;
  leaders?: { title: string; name: string }[];
  sections: CreditSection[];
}
export interface NewsDoc {
  version: number;
  items: unknown[];
}
export interface ContentDocs {
  news: NewsDoc;
  team: TeamDoc;
  credits: CreditsDoc;
}
export type ContentName = keyof ContentDocs;

export const CONTENT_DOCS: readonly ContentName[] = ['news', 'team', 'credits'];
export const CONTENT_CACHE_PREFIX = 'content_v1_';

const EMPTY: ContentDocs = {
  news: { version: 0, items: [] },
  team: { version: 0, categories: [] },
  credits: { version: 0, leaders: [], sections: [] },
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// The shape each document must have before the store holds it.
export function hasShape(name: ContentName, data: unknown): boolean {
  if (!isObject(data)) return false;
  switch (name) {
    case 'news':
      return Array.isArray(data.items);
    case 'team':
      return Array.isArray(data.categories);
    case 'credits':
      return Array.isArray(data.sections) && (data.leaders === undefined || Array.isArray(data.leaders));
  }
}

let docs: ContentDocs = { ...EMPTY };
const tags: Partial<Record<ContentName, string>> = {};
let apiBase = '';
const listeners = new Set<() => void>();
const notify = () => {
  for (const l of [...listeners]) l();
};

export function loadContentCache(): void {
  docs = { ...EMPTY };
  for (const name of CONTENT_DOCS) {
    delete tags[name];
    try {
      const text = window.localStorage.getItem(CONTENT_CACHE_PREFIX + name);
      if (!text) continue;
      const record: unknown = JSON.parse(text);
      if (!isObject(record) || !hasShape(name, record.data)) continue;
      docs = { ...docs, [name]: record.data };
      if (typeof record.etag === 'string' && record.etag !== '') tags[name] = record.etag;
    } catch {
      // unreadable storage or record: the empty document stays
    }
  }
  notify();
}

export function holdContentDoc<N extends ContentName>(name: N, doc: ContentDocs[N]): void {
  docs = { ...docs, [name]: doc };
  notify();
}

export function setApiBase(base: string): void {
  apiBase = base;
  notify();
}

export function contentTag(name: ContentName): string | null {
  return tags[name] ?? null;
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export function useContentDoc<N extends ContentName>(name: N): ContentDocs[N] {
  return useSyncExternalStore(subscribe, () => docs[name]);
}

export function useApiBase(): string {
  return useSyncExternalStore(subscribe, () => apiBase);
}

export function resolveContentUrl(path: string, base: string): string {
  if (!path) return '';
  if (path.startsWith('/')) return base ? base + path : '';
  return path;
}

export function pickLocalized(value: LocalizedText | null | undefined, language: string | undefined): string {
  if (value === null || value === undefined || value === '') return '';
  if (typeof value === 'string') return value;
  if (!isObject(value)) return '';
  const lang = language ?? '';
  const candidates = [lang, lang.split('-')[0], 'en', 'fr'];
  for (const key of candidates) {
    const v = value[key];
    if (key && v !== null && v !== undefined) return String(v);
  }
  const first = Object.values(value).find((v) => v !== null && v !== undefined);
  return first === undefined ? '' : String(first);
}

loadContentCache();

// The launcher's build number, shown in the footer and the about tab.
export const LAUNCHER_BUILD = '20261003';
