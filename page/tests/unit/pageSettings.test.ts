import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  getPageSettings,
  PAGE_SETTINGS_KEY,
  reloadPageSettings,
  resetPageSettings,
  setPageSetting,
} from '../../src/settings/pageSettings';

beforeEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

function load(text: string | null) {
  if (text !== null) localStorage.setItem(PAGE_SETTINGS_KEY, text);
  reloadPageSettings();
  return getPageSettings();
}
const stored = () => JSON.parse(localStorage.getItem(PAGE_SETTINGS_KEY) ?? 'null');

describe('page settings store', () => {
  const reads: Array<[string, string | null, { autoUpdate: boolean; multiInstance: boolean }]> = [
    ['no record', null, { autoUpdate: true, multiInstance: false }],
    ['an empty text', '', { autoUpdate: true, multiInstance: false }],
    ['text that is not JSON', '{autoUpdate: false', { autoUpdate: true, multiInstance: false }],
    ['a JSON list', '[false, true]', { autoUpdate: true, multiInstance: false }],
    ['JSON null', 'null', { autoUpdate: true, multiInstance: false }],
    ['a text in place of a boolean', '{"autoUpdate":"false"}', { autoUpdate: true, multiInstance: false }],
    ['1 and null', '{"autoUpdate":0,"multiInstance":1}', { autoUpdate: true, multiInstance: false }],
    ['booleans', '{"autoUpdate":false,"multiInstance":true}', { autoUpdate: false, multiInstance: true }],
  ];
  it.each(reads)('reads %s', (_name, text, expected) => {
    expect(load(text)).toEqual(expected);
  });

  it('changes only its own key and keeps the others', () => {
    load('{"accent":{"custom":"#1F9E89"},"other":7,"autoUpdate":false}');
    setPageSetting('multiInstance', true);
    expect(stored()).toEqual({ accent: { custom: '#1F9E89' }, other: 7, autoUpdate: false, multiInstance: true });
    expect(getPageSettings()).toEqual({ autoUpdate: false, multiInstance: true });
  });

  it('re-reads the record before writing, so another writer is not undone', () => {
    load('{}');
    localStorage.setItem(PAGE_SETTINGS_KEY, '{"accent":"default"}');
    setPageSetting('autoUpdate', false);
    expect(stored()).toEqual({ accent: 'default', autoUpdate: false });
  });

  it('writes a fresh record over one that is not JSON', () => {
    load('not json');
    setPageSetting('autoUpdate', false);
    expect(localStorage.getItem(PAGE_SETTINGS_KEY)).toBe('{"autoUpdate":false}');
  });

  it('reset removes both switches and keeps the accent', () => {
    load('{"autoUpdate":false,"multiInstance":true,"accent":{"custom":"#D9761A"}}');
    resetPageSettings();
    expect(stored()).toEqual({ accent: { custom: '#D9761A' } });
    expect(getPageSettings()).toEqual({ autoUpdate: true, multiInstance: false });
  });

  it('a change that cannot be stored is not shown', () => {
    load('{}');
    const before = getPageSettings();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    setPageSetting('multiInstance', true);
    expect(getPageSettings()).toEqual({ autoUpdate: true, multiInstance: false });
    expect(getPageSettings()).not.toBe(before);
  });

  it('replaces the snapshot on a write and keeps it between reads', () => {
    load('{}');
    const first = getPageSettings();
    expect(getPageSettings()).toBe(first);
    setPageSetting('autoUpdate', true);
    expect(getPageSettings()).not.toBe(first);
  });
});
