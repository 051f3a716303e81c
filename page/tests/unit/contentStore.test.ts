import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ContentStore,
  pickLocalized,
  resolveContentUrl,
  safeImageUrl,
  type ContentCommands,
} from '../../src/content/contentStore';
import type { ContentDoc, ContentResponse } from '../../src/api/types';

function memoryStorage(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
  };
}

const news = (version: unknown, n = 1) => ({ version, items: Array.from({ length: n }, (_, i) => ({ id: `n${i}` })) });

function commands(versions: () => unknown, content: (doc: ContentDoc, etag: string | null) => unknown) {
  const calls: Array<[string, ...unknown[]]> = [];
  const c: ContentCommands = {
    get_api_base: async () => 'http://api.test',
    get_content_versions: async () => {
      calls.push(['versions']);
      return versions() as never;
    },
    get_content: async (doc, etag) => {
      calls.push(['content', doc, etag]);
      return content(doc, etag) as ContentResponse;
    },
  };
  return { c, calls };
}

beforeEach(() => vi.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

interface Case {
  name: string;
  cache?: Record<string, unknown>;
  versions: unknown;
  answer?: unknown;
  fetched: Array<[string, string | null]>;
  held: unknown;
  tag: string | null;
  record?: unknown;
}

const cases: Case[] = [
  {
    name: 'versions equal to the held ones fetch nothing',
    cache: { news: { etag: '"a"', data: news(2) } },
    versions: { news: { version: 2 } },
    fetched: [],
    held: news(2),
    tag: '"a"',
  },
  {
    name: 'a missing entry counts as version 0 against the empty document',
    versions: {},
    fetched: [],
    held: { version: 0, items: [] },
    tag: null,
  },
  {
    name: 'a versions answer that is not an object counts as all 0',
    versions: [1, 2],
    fetched: [],
    held: { version: 0, items: [] },
    tag: null,
  },
  {
    name: 'a cached document without version is fetched when the API says 0 is old',
    cache: { news: { etag: '"t"', data: { items: [] } } },
    versions: { news: { version: 1 } },
    answer: { not_modified: false, etag: '"n1"', data: news(1) },
    fetched: [['news', '"t"']],
    held: news(1),
    tag: '"n1"',
    record: { version: 1, etag: '"n1"', data: news(1) },
  },
  {
    name: 'a version given as text differs from the number',
    cache: { news: { data: news(4) } },
    versions: { news: { version: '4' } },
    answer: { not_modified: true, etag: null, data: null },
    fetched: [['news', null]],
    held: news(4),
    tag: null,
  },
  {
    name: 'not modified keeps the document and the tag',
    cache: { news: { etag: '"old"', data: news(1) } },
    versions: { news: { version: 2 } },
    answer: { not_modified: true, etag: null, data: null },
    fetched: [['news', '"old"']],
    held: news(1),
    tag: '"old"',
  },
  {
    name: 'the held version with a new tag stores nothing',
    cache: { news: { etag: '"old"', data: news(1) } },
    versions: { news: { version: 2 } },
    answer: { not_modified: false, etag: '"new"', data: news(1, 3) },
    fetched: [['news', '"old"']],
    held: news(1),
    tag: '"old"',
  },
  {
    name: 'a null tag is recorded as null and holds no tag',
    versions: { news: { version: 5 } },
    answer: { not_modified: false, etag: null, data: news(5) },
    fetched: [['news', null]],
    held: news(5),
    tag: null,
    record: { version: 5, etag: null, data: news(5) },
  },
  {
    name: 'an answer that fails the shape test changes nothing',
    versions: { news: { version: 5 } },
    answer: { not_modified: false, etag: '"x"', data: { version: 5, items: 'no' } },
    fetched: [['news', null]],
    held: { version: 0, items: [] },
    tag: null,
  },
  {
    name: 'a cache record that fails the shape test is ignored',
    cache: { news: { etag: '"x"', data: { version: 3 } } },
    versions: {},
    fetched: [],
    held: { version: 0, items: [] },
    tag: null,
  },
];

describe('content refresh', () => {
  it.each(cases)('$name', async ({ cache = {}, versions, answer, fetched, held, tag, record }) => {
    const storage = memoryStorage(
      Object.fromEntries(Object.entries(cache).map(([k, v]) => [`content_v1_${k}`, JSON.stringify(v)])),
    );
    const store = new ContentStore(() => storage);
    store.loadCache();
    const { c, calls } = commands(
      () => versions,
      (doc) => (doc === 'news' ? answer : { not_modified: true, etag: null, data: null }),
    );
    await store.refresh(c);
    expect(calls.filter((x) => x[0] === 'content').map((x) => [x[1], x[2]])).toEqual(fetched);
    expect(store.doc('news')).toEqual(held);
    expect(store.tag('news')).toBe(tag);
    if (record !== undefined) expect(JSON.parse(storage.map.get('content_v1_news')!)).toEqual(record);
  });

  it('unreadable cache text leaves the empty documents', () => {
    const storage = memoryStorage({ content_v1_news: '{not json', content_v1_team: 'null' });
    const store = new ContentStore(() => storage);
    store.loadCache();
    expect(store.doc('news')).toEqual({ version: 0, items: [] });
    expect(store.doc('team')).toEqual({ version: 0, categories: [] });
  });

  it('events during a pass fold into exactly one more pass; a failed versions request ends the refresh', async () => {
    const store = new ContentStore(() => null);
    const held: Array<() => void> = [];
    let fail = false;
    const { c, calls } = commands(
      () => (fail ? Promise.reject('offline') : new Promise<unknown>((r) => held.push(() => r({})))),
      () => null,
    );
    const first = store.refresh(c);
    expect(store.refresh(c)).toBe(first);
    void store.refresh(c);
    void store.refresh(c);
    await Promise.resolve();
    held.shift()!();
    await vi.waitFor(() => expect(held.length).toBe(1));
    held.shift()!();
    await first;
    expect(calls.filter((x) => x[0] === 'versions').length).toBe(2);

    fail = true;
    const failing = store.refresh(c);
    void store.refresh(c);
    await failing;
    expect(calls.filter((x) => x[0] === 'versions').length).toBe(3);
    expect(console.warn).toHaveBeenCalledWith('Content versions unavailable', 'offline');
  });

  it('a failing document does not stop the others, which are fetched one after another', async () => {
    const store = new ContentStore(() => null);
    let inFlight = 0;
    let most = 0;
    const { c, calls } = commands(
      () => ({ news: { version: 1 }, team: { version: 1 }, credits: { version: 1 } }),
      async (doc) => {
        most = Math.max(most, ++inFlight);
        await Promise.resolve();
        inFlight--;
        if (doc === 'team') throw { kind: 'server', message: 'no' };
        return { not_modified: false, etag: null, data: doc === 'news' ? news(1) : { version: 1, sections: [] } };
      },
    );
    await store.refresh(c);
    expect(calls.filter((x) => x[0] === 'content').map((x) => x[1])).toEqual(['news', 'team', 'credits']);
    expect(most).toBe(1);
    expect(store.doc('credits')).toEqual({ version: 1, sections: [] });
    expect(console.warn).toHaveBeenCalledWith('Content "team" refresh failed', { kind: 'server', message: 'no' });
  });
});

describe('content helpers', () => {
  const localized: Array<[unknown, string, string]> = [
    [undefined, 'en', ''],
    ['plain', 'fr', 'plain'],
    [{ en: 'Hello', fr: 'Bonjour' }, 'fr-CA', 'Bonjour'],
    [{ 'fr-CA': 'Allo', fr: 'Bonjour' }, 'fr-CA', 'Allo'],
    [{ de: 'Hallo', fr: 'Bonjour' }, 'es', 'Bonjour'],
    [{ de: 'Hallo' }, 'es', 'Hallo'],
    [{ en: 42 }, 'en', ''],
    [['x'], 'en', ''],
  ];
  it.each(localized)('pickLocalized(%j, %s) is %j', (value, lang, want) =>
    expect(pickLocalized(value, lang)).toBe(want),
  );

  const urls: Array<[unknown, string, string]> = [
    ['/img/a.png', 'http://api.test', 'http://api.test/img/a.png'],
    ['/img/a.png', '', ''],
    ['https://cdn.test/a.png', '', 'https://cdn.test/a.png'],
    ['javascript:alert(1)', 'http://api.test', ''],
    ['data:image/png;base64,AAAA', 'http://api.test', ''],
    [7, 'http://api.test', ''],
  ];
  it.each(urls)('safeImageUrl(%j, %j) is %j', (path, base, want) => expect(safeImageUrl(path, base)).toBe(want));

  it('resolveContentUrl keeps other values unchanged', () => {
    expect(resolveContentUrl('', 'http://api.test')).toBe('');
    expect(resolveContentUrl('relative.png', 'http://api.test')).toBe('relative.png');
  });
});
