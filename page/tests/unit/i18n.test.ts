import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createTextLookup, LANGUAGE_STORAGE_KEY, TEXT_TABLES, tableCodeFor } from '../../src/i18n';
import { TITLE_SUFFIX } from '../../src/screens/Caption/machines';

// Every key of a table, with the record's members as "record.member".
function flatKeys(table: Record<string, unknown>): string[] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string' ? [key] : Object.keys(value as object).map((m) => `${key}.${m}`),
  );
}
function flatText(table: Record<string, unknown>, key: string): string {
  if (typeof table[key] === 'string') return table[key] as string;
  const dot = key.lastIndexOf('.');
  return (table[key.slice(0, dot)] as Record<string, string>)[key.slice(dot + 1)];
}
const placeholders = (text: string) => [...text.matchAll(/\{\{([^}]*)\}\}/g)].map((m) => m[1]).sort();
const tags = (text: string) => [...text.matchAll(/<\/?([a-z0-9]+)\/?>/g)].map((m) => m[0]).sort();

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? sources(path) : /\.tsx?$/.test(name) ? [path] : [];
  });
}

function setLanguages(languages: string[]) {
  Object.defineProperty(window.navigator, 'languages', { value: languages, configurable: true });
  Object.defineProperty(window.navigator, 'language', { value: languages[0], configurable: true });
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe('text tables', () => {
  const en = TEXT_TABLES.en as Record<string, unknown>;
  const fr = TEXT_TABLES.fr as Record<string, unknown>;

  it('hold the same keys in the same order', () => {
    expect(flatKeys(fr)).toEqual(flatKeys(en));
  });

  it('give every key the same placeholders and markup in both languages', () => {
    const differing = flatKeys(en).filter(
      (key) =>
        JSON.stringify([placeholders(flatText(en, key)), tags(flatText(en, key))]) !==
        JSON.stringify([placeholders(flatText(fr, key)), tags(flatText(fr, key))]),
    );
    expect(differing).toEqual([]);
  });

  it('have no empty text and no key with ":"', () => {
    for (const table of [en, fr]) {
      for (const key of flatKeys(table)) {
        expect(key).not.toContain(':');
        expect(flatText(table, key).trim()).not.toBe('');
      }
    }
  });

  it('hold every key the page asks for', () => {
    const asked = new Set<string>();
    for (const file of sources(join(__dirname, '../../src'))) {
      const text = readFileSync(file, 'utf8');
      for (const m of text.matchAll(/\bt\(\s*'([^']+)'/g)) asked.add(m[1]);
      for (const m of text.matchAll(/\bt\(\s*[^)]*\?\s*'([^']+)'\s*:\s*'([^']+)'/g)) {
        asked.add(m[1]);
        asked.add(m[2]);
      }
    }
    for (const key of Object.values(TITLE_SUFFIX)) asked.add(key as string);
    expect(asked.size).toBeGreaterThan(5);
    // A plural pair (key_one, key_other) is asked for by its base key.
    const plurals = flatKeys(en).flatMap((key) => (key.endsWith('_other') ? [key.slice(0, -'_other'.length)] : []));
    const known = new Set([...flatKeys(en), ...plurals, 'caption.players_tip']);
    expect([...asked].filter((key) => !known.has(key))).toEqual([]);
  });
});

describe('text lookup', () => {
  const plurals: Array<[string, number, string]> = [
    ['en', 0, '0 players online'],
    ['en', 1, '1 player online'],
    ['en', 2, '2 players online'],
    ['fr', 0, '0 joueur en ligne'],
    ['fr', 1, '1 joueur en ligne'],
    ['fr', 2, '2 joueurs en ligne'],
    ['fr', 12345, '12345 joueurs en ligne'],
  ];
  it.each(plurals)('%s with %i players: %s', async (language, count, text) => {
    const lookup = createTextLookup();
    await lookup.changeLanguage(language);
    expect(lookup.t('caption.players_tip', { count })).toBe(text);
  });

  const sizes: Array<[string, number, string]> = [
    ['en', 1, '1920 × 1080 exceeds the space available on your screen (1366 × 768).'],
    ['en', 2, '1920 × 1080 exceed the space available on your screen (1366 × 768).'],
    ['fr', 1, '1920 × 1080 dépasse l’espace disponible sur votre écran (1366 × 768).'],
    ['fr', 2, '1920 × 1080 dépassent l’espace disponible sur votre écran (1366 × 768).'],
  ];
  it.each(sizes)('%s size note for %i sizes', async (language, count, text) => {
    const lookup = createTextLookup();
    await lookup.changeLanguage(language);
    expect(lookup.t('game.size_note', { count, sizes: '1920 × 1080', w: 1366, h: 768 })).toBe(text);
  });

  it('reads record members, inserts values unescaped, and answers missing keys with the key', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const lookup = createTextLookup();
    await lookup.changeLanguage('fr');
    expect(lookup.t('home.action.play')).toBe('Jouer');
    expect(lookup.t('home.action.downloading')).toBe('Téléchargement…');
    expect(lookup.t('home.action', { returnObjects: true })).toMatchObject({ idle: 'Installer', retry: 'Réessayer' });
    expect(lookup.t('game.version', { version: '<1.0 & co>' })).toBe('Version <1.0 & co>');
    expect(lookup.t('caption.updating_launcher', { percent: 42 })).toBe('Mise à jour… 42 %');
    expect(lookup.t('no.such.key')).toBe('no.such.key');
    expect(lookup.t('no.such.key', { defaultValue: '' })).toBe('');
    expect(warn).toHaveBeenCalled();
  });

  const detection: Array<{ name: string; stored: string | null; browser: string[]; language: string; fr: boolean }> = [
    { name: 'fr-FR browser', stored: null, browser: ['fr-FR', 'en-US'], language: 'fr-FR', fr: true },
    { name: 'de-DE browser', stored: null, browser: ['de-DE', 'fr-FR'], language: 'de-DE', fr: false },
    { name: 'stored beats the browser', stored: 'fr', browser: ['en-US'], language: 'fr', fr: true },
    { name: 'stored English beats a French browser', stored: 'en', browser: ['fr-FR'], language: 'en', fr: false },
    { name: 'fr-CA browser', stored: null, browser: ['fr-CA'], language: 'fr-CA', fr: true },
  ];
  it.each(detection)('detects the language: $name', ({ stored, browser, language, fr }) => {
    if (stored) localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    setLanguages(browser);
    const lookup = createTextLookup();
    expect(lookup.language).toBe(language);
    expect(localStorage.getItem(LANGUAGE_STORAGE_KEY)).toBe(language);
    expect(lookup.resolvedLanguage).toBe(fr ? 'fr' : 'en');
    expect(lookup.t('caption.settings')).toBe(fr ? 'Paramètres' : 'Settings');
  });

  it('stores a changed language for the next start', async () => {
    setLanguages(['en-US']);
    await createTextLookup().changeLanguage('fr');
    setLanguages(['de-DE']);
    expect(createTextLookup().language).toBe('fr');
  });

  const codes: Array<[string | undefined, string]> = [
    ['fr', 'fr'],
    ['fr-CA', 'fr'],
    ['fra', 'en'],
    ['de-DE', 'en'],
    ['en-GB', 'en'],
    [undefined, 'en'],
  ];
  it.each(codes)('language %s selects the table %s', (language, code) => {
    expect(tableCodeFor(language)).toBe(code);
  });
});
