// The accent colour: the four presets, the custom colour's normalisation and the store that keeps the
// choice in the page's settings record and applies it to the root element.
import { useCallback, useEffect, useState } from 'react';
import { readRecord, writeRecord } from '../../settings/pageSettings';

export const DEFAULT_ACCENT = '#3A70E8';

export type AccentChoice = 'default' | { custom: string };

export interface AccentPreset {
  id: 'blue' | 'violet' | 'teal' | 'orange';
  color: string;
  labelKey: string;
}

export const ACCENT_PRESETS: readonly AccentPreset[] = [
  { id: 'blue', color: DEFAULT_ACCENT, labelKey: 'launcher.color.blue' },
  { id: 'violet', color: '#7C6BD6', labelKey: 'launcher.color.violet' },
  { id: 'teal', color: '#1F9E89', labelKey: 'launcher.color.teal' },
  { id: 'orange', color: '#D9761A', labelKey: 'launcher.color.orange' },
];

// "#" and six hex digits in either case; three digits are doubled; anything else is the default.
export function normalizeHexColor(text: string): string {
  let value = text.trim();
  if (!value.startsWith('#')) value = '#' + value;
  if (/^#[0-9a-fA-F]{3}$/.test(value)) value = '#' + [...value.slice(1)].map((d) => d + d).join('');
  return /^#[0-9a-fA-F]{6}$/.test(value) ? value : DEFAULT_ACCENT;
}

// The colour a choice shows.
export function accentColor(choice: AccentChoice): string {
  return choice === 'default' ? DEFAULT_ACCENT : normalizeHexColor(choice.custom);
}

export function isPresetColor(color: string): boolean {
  return ACCENT_PRESETS.some((p) => p.color.toLowerCase() === color.toLowerCase());
}

// A stored value the store accepts: the text "default" or an object with a text `custom`.
function readChoice(value: unknown): AccentChoice | null {
  if (value === 'default') return 'default';
  if (typeof value === 'object' && value !== null && typeof (value as { custom?: unknown }).custom === 'string')
    return { custom: (value as { custom: string }).custom };
  return null;
}

export function applyAccent(choice: AccentChoice): void {
  document.documentElement.style.setProperty('--accent', typeof choice === 'string' ? DEFAULT_ACCENT : choice.custom);
}

export function useAccent(): { accent: AccentChoice; updateAccent: (choice: AccentChoice) => void } {
  const [accent, setAccent] = useState<AccentChoice>('default');

  useEffect(() => {
    const stored = readChoice(readRecord().accent);
    if (stored === null) return;
    setAccent(stored);
    applyAccent(stored);
  }, []);

  const updateAccent = useCallback((choice: AccentChoice) => {
    setAccent(choice);
    applyAccent(choice);
    const record = readRecord();
    record.accent = choice;
    writeRecord(record);
  }, []);

  return { accent, updateAccent };
}
