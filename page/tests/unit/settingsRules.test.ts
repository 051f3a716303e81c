// The settings tabs' pure rules: window sizes against screens, colour normalisation with the accent
// store, language lists, and the about tab's member helpers.
import { beforeEach, describe, expect, it } from 'vitest';
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import {
  memberInitial,
  nameList,
  platformName,
  plainText,
  records,
  splitRoles,
} from '../../src/screens/Settings/about';
import { normalizeHexColor, useAccent, type AccentChoice } from '../../src/screens/Settings/accent';
import {
  GAME_BASE_HEIGHT,
  GAME_BASE_WIDTH,
  availableSpace,
  languageCodes,
  shownLanguage,
  shownScale,
  sizeLabel,
  tooBig,
} from '../../src/screens/Settings/gameRules';
import { selectedLanguageCode, systemLanguageCode } from '../../src/screens/Settings/LauncherTab';
import { hasShape, pickLocalized, resolveContentUrl } from '../../src/content/contentDocs';
import { PAGE_SETTINGS_KEY } from '../../src/settings/pageSettings';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('window sizes', () => {
  // screen | stored scale | sizes too big | scale shown
  const rows: Array<[string, { w: number; h: number } | null, number | null, number[], number]> = [
    ['unknown screen', null, 4, [], 4],
    ['1920 x 1080 keeps its height for the taskbar', { w: 1920, h: 1080 }, 2, [4], 2],
    ['1920 x 1080 caps a stored 4 at 3', { w: 1920, h: 1080 }, 4, [4], 3],
    ['1366 x 768', { w: 1366, h: 768 }, 3, [3, 4], 2],
    ['2560 x 1440 fits every size', { w: 2560, h: 1440 }, 4, [], 4],
    ['a tiny screen still offers 480 x 270', { w: 400, h: 200 }, 2, [2, 3, 4], 1],
    ['exactly 960 x 588 fits 960 x 540', { w: 960, h: 588 }, 2, [3, 4], 2],
    ['one pixel short of 960 x 540', { w: 960, h: 587 }, 2, [2, 3, 4], 1],
    ['no stored scale reads as 1', { w: 1920, h: 1080 }, null, [4], 1],
    ['a stored 0 stays 0', { w: 1920, h: 1080 }, 0, [4], 0],
    ['a stored 9 shows the largest that fits', { w: 1920, h: 1080 }, 9, [4], 3],
  ];
  it.each(rows)('%s', (_name, screen, stored, big, shown) => {
    expect(tooBig(screen)).toEqual(big);
    expect(shownScale(stored, screen)).toBe(shown);
  });

  // The note names the space a size exceeds: never one that the size would fit in.
  const spaces: Array<[{ w: number; h: number }, { w: number; h: number }]> = [
    [
      { w: 1920, h: 1080 },
      { w: 1920, h: 1032 },
    ],
    [
      { w: 1366, h: 768 },
      { w: 1366, h: 720 },
    ],
    [
      { w: 400, h: 20 },
      { w: 400, h: 0 },
    ],
  ];
  it.each(spaces)('the space available on %j is %j, which every size too big exceeds', (screen, space) => {
    expect(availableSpace(screen)).toEqual(space);
    for (const scale of tooBig(screen))
      expect(GAME_BASE_WIDTH * scale > space.w || GAME_BASE_HEIGHT * scale > space.h).toBe(true);
  });

  it('labels sizes with the multiplication sign', () => {
    expect([1, 2, 3, 4].map(sizeLabel)).toEqual(['480 × 270', '960 × 540', '1440 × 810', '1920 × 1080']);
  });
});

describe('normalizeHexColor', () => {
  const rows: Array<[string, string]> = [
    ['#1F9E89', '#1F9E89'],
    ['#abcdef', '#abcdef'],
    ['  #D9761A ', '#D9761A'],
    ['7C6BD6', '#7C6BD6'],
    ['#abc', '#aabbcc'],
    ['F0a', '#FF00aa'],
    ['#abcd', '#3A70E8'],
    ['#12345g', '#3A70E8'],
    ['red', '#3A70E8'],
    ['', '#3A70E8'],
    ['##abcdef', '#3A70E8'],
  ];
  it.each(rows)('%j gives %s', (input, output) => expect(normalizeHexColor(input)).toBe(output));
});

describe('accent store', () => {
  let store: { accent: AccentChoice; updateAccent: (c: AccentChoice) => void } | null = null;
  function Probe() {
    store = useAccent();
    return null;
  }
  async function mount() {
    const host = document.createElement('div');
    const root = createRoot(host);
    await act(async () => root.render(createElement(Probe)));
    return () => act(async () => root.unmount());
  }
  const accentVar = () => document.documentElement.style.getPropertyValue('--accent');

  beforeEach(() => {
    localStorage.clear();
    document.documentElement.style.removeProperty('--accent');
  });

  it('applies a stored custom accent at mount and keeps the other keys when it writes', async () => {
    localStorage.setItem(PAGE_SETTINGS_KEY, JSON.stringify({ autoUpdate: false, accent: { custom: '#1F9E89' } }));
    const unmount = await mount();
    expect(store!.accent).toEqual({ custom: '#1F9E89' });
    expect(accentVar()).toBe('#1F9E89');
    await act(async () => store!.updateAccent('default'));
    expect(accentVar()).toBe('#3A70E8');
    expect(JSON.parse(localStorage.getItem(PAGE_SETTINGS_KEY)!)).toEqual({ autoUpdate: false, accent: 'default' });
    await unmount();
  });

  const unusable: Array<[string, string]> = [
    ['bad JSON', '{accent'],
    ['a list', '[1]'],
    ['no accent', '{"multiInstance":true}'],
  ];
  it.each(unusable)('starts from default with %s and writes a record holding the accent', async (_n, text) => {
    localStorage.setItem(PAGE_SETTINGS_KEY, text);
    const unmount = await mount();
    expect(store!.accent).toBe('default');
    expect(accentVar()).toBe('');
    await act(async () => store!.updateAccent({ custom: '#D9761A' }));
    expect(accentVar()).toBe('#D9761A');
    expect(JSON.parse(localStorage.getItem(PAGE_SETTINGS_KEY)!).accent).toEqual({ custom: '#D9761A' });
    await unmount();
  });
});

describe('languages', () => {
  const pageLanguage: Array<[string | undefined, string]> = [
    ['en', 'en'],
    ['fr', 'fr'],
    ['fr-CA', 'fr'],
    ['de-DE', 'en'],
    ['french', 'en'],
    [undefined, 'en'],
  ];
  it.each(pageLanguage)('the page language %s selects %s', (language, code) =>
    expect(selectedLanguageCode(language, ['en', 'fr'])).toBe(code),
  );

  const system: Array<[string, string]> = [
    ['en-US', 'en'],
    ['fr-FR', 'fr'],
    ['de-DE', 'en'],
    ['', 'en'],
  ];
  it.each(system)('a reset under the system language %j chooses %s', (language, code) =>
    expect(systemLanguageCode(language, ['en', 'fr'])).toBe(code),
  );

  // stored game language | page language | shown | listed codes
  const game: Array<[string | null, string | undefined, string, string[]]> = [
    [null, 'fr-FR', 'fr', ['fr', 'en']],
    [null, 'en', 'en', ['fr', 'en']],
    [null, undefined, 'en', ['fr', 'en']],
    ['de', 'fr', 'de', ['fr', 'en', 'de']],
    ['en', 'fr', 'en', ['fr', 'en']],
    [null, 'es-ES', 'es', ['fr', 'en', 'es']],
    // Locale names an earlier run stored name no language: they read as unset.
    ['C', 'fr', 'fr', ['fr', 'en']],
    ['c', 'en', 'en', ['fr', 'en']],
    ['POSIX', 'fr-FR', 'fr', ['fr', 'en']],
    ['posix', 'en', 'en', ['fr', 'en']],
    ['', 'fr', 'fr', ['fr', 'en']],
    ['pt-br', 'en', 'pt-br', ['fr', 'en', 'pt-br']],
  ];
  it.each(game)('game language %j under page %j shows %s', (stored, page, shown, codes) => {
    expect(shownLanguage(stored, page)).toBe(shown);
    expect(languageCodes(shownLanguage(stored, page))).toEqual(codes);
  });
});

describe('team members', () => {
  const initials: Array<[string, string]> = [
    ['nova', 'N'],
    ['[Lys]', 'L'],
    ['  [ émile ] ', 'É'],
    ['[ ] ', '?'],
    ['', '?'],
  ];
  it.each(initials)('%j has the initial %s', (pseudo, initial) => expect(memberInitial(pseudo)).toBe(initial));

  const roles: Array<[string, string[]]> = [
    ['Art, Music, Writing', ['Art', 'Music', 'Writing']],
    ['Art, , Music,Writing', ['Art', 'Music', 'Writing']],
    ['Code', ['Code']],
    [' , ', []],
  ];
  it.each(roles)('%j gives the chips %j', (role, chips) => expect(splitRoles(role)).toEqual(chips));

  const localized: Array<[unknown, string | undefined, string]> = [
    ['Plain', 'fr', 'Plain'],
    [{ en: 'Art', fr: 'Dessin' }, 'fr-CA', 'Dessin'],
    [{ en: 'Art', fr: 'Dessin' }, 'de', 'Art'],
    [{ es: 'Arte' }, 'fr', 'Arte'],
    [{ en: null, fr: 'Dessin' }, 'en', 'Dessin'],
    [undefined, 'en', ''],
  ];
  it.each(localized)('%j in %s reads %j', (value, lang, text) =>
    expect(pickLocalized(value as never, lang)).toBe(text),
  );

  const urls: Array<[string, string, string]> = [
    ['/a.png', '', ''],
    ['/a.png', 'https://api.test', 'https://api.test/a.png'],
    ['https://cdn.test/a.png', '', 'https://cdn.test/a.png'],
    ['', 'https://api.test', ''],
  ];
  it.each(urls)('avatar %j with base %j is %j', (path, base, url) => expect(resolveContentUrl(path, base)).toBe(url));
});

describe('document entries', () => {
  it('keeps only the records of a list, and reads anything else as an empty list', () => {
    expect(records([null, { a: 1 }, 'x', [2], 3, { b: 2 }, undefined])).toEqual([{ a: 1 }, { b: 2 }]);
    expect(records(null)).toEqual([]);
    expect(records({ a: 1 })).toEqual([]);
  });
  it('reads texts and numbers as plain text and anything else as nothing', () => {
    expect([plainText('Ana'), plainText(7), plainText(null), plainText({ en: 'x' }), plainText(['a'])]).toEqual([
      'Ana',
      '7',
      '',
      '',
      '',
    ]);
    expect(nameList(['Ana', null, 2, { n: 1 }, ''])).toEqual(['Ana', '2']);
    expect(nameList('Ana')).toEqual([]);
  });
});

describe('document shapes', () => {
  const sections = [{ title: 'Music', names: ['Bo'] }];
  const credits: Array<[string, unknown, boolean]> = [
    ['leaders null', { version: 1, leaders: null, sections }, true],
    ['leaders a text', { version: 1, leaders: 'Ada', sections }, true],
    ['leaders a record', { version: 1, leaders: { a: 1 }, sections }, true],
    ['no leaders', { version: 1, sections }, true],
    ['sections null', { version: 1, leaders: [], sections: null }, false],
    ['not a record', [sections], false],
  ];
  it.each(credits)('credits with %s', (_name, doc, shown) => expect(hasShape('credits', doc)).toBe(shown));
});

describe('platform name', () => {
  const cases: Array<[string, string]> = [
    ['Win32', 'Windows'],
    ['Windows', 'Windows'],
    ['Linux x86_64', 'Linux'],
    ['Linux', 'Linux'],
    ['MacIntel', 'macOS'],
    ['', '—'],
  ];
  it.each(cases)('%j reads %j', (reported, name) => expect(platformName(reported)).toBe(name));
});
