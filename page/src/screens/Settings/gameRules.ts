// The game tab's rules: which window sizes fit the screen, and which languages the game's select lists.

export const GAME_BASE_WIDTH = 480;
export const GAME_BASE_HEIGHT = 270;
export const GAME_SCALES: readonly number[] = [1, 2, 3, 4];
// Kept free on the screen's height for the taskbar.
export const SCREEN_RESERVED_HEIGHT = 48;
export const GAME_LANGUAGES: readonly string[] = ['fr', 'en'];

export interface ScreenSize {
  w: number;
  h: number;
}

export function sizeLabel(scale: number): string {
  return `${GAME_BASE_WIDTH * scale} × ${GAME_BASE_HEIGHT * scale}`;
}

// What a game window may take of the screen: all of its width, its height less the taskbar's.
export function availableSpace(screen: ScreenSize): ScreenSize {
  return { w: screen.w, h: Math.max(0, screen.h - SCREEN_RESERVED_HEIGHT) };
}

export function fits(scale: number, screen: ScreenSize | null): boolean {
  if (scale === 1 || screen === null) return true;
  const space = availableSpace(screen);
  return GAME_BASE_WIDTH * scale <= space.w && GAME_BASE_HEIGHT * scale <= space.h;
}

export function largestFitting(screen: ScreenSize | null): number {
  let best = 1;
  for (const s of GAME_SCALES) if (fits(s, screen)) best = s;
  return best;
}

// The size the select shows: the stored one, capped by what fits (nothing is saved for the cap).
export function shownScale(stored: number | null, screen: ScreenSize | null): number {
  return Math.min(stored ?? 1, largestFitting(screen));
}

export function tooBig(screen: ScreenSize | null): number[] {
  return GAME_SCALES.filter((s) => !fits(s, screen));
}

// The page language's primary code; "en" when the page has none.
export function launcherLang(language: string | undefined): string {
  if (!language) return 'en';
  return language.split('-')[0];
}

// A language's code: two or three letters, then optional subtags ("pt-br"). A locale name such as
// "C" or "POSIX" that an earlier run stored names no language.
export function isLanguageCode(value: unknown): value is string {
  return typeof value === 'string' && /^[a-z]{2,3}(-[a-z0-9]{1,8})*$/i.test(value);
}

// A stored value that names no language reads as unset.
export function shownLanguage(stored: string | null, language: string | undefined): string {
  return isLanguageCode(stored) ? stored : launcherLang(language);
}

export function languageCodes(shown: string): string[] {
  return GAME_LANGUAGES.includes(shown) ? [...GAME_LANGUAGES] : [...GAME_LANGUAGES, shown];
}
