// Keeps the page's content from being drawn until its embedded faces are loaded, so the first drawing
// is the finished one (no fallback font, no headline that wraps and jumps back). The tree is still
// mounted at once and its first commands leave; only the drawing waits, at most FONT_WAIT_MS.
export const EMBEDDED_FACES: readonly string[] = [
  '400 16px Barlow',
  '500 16px Barlow',
  '600 16px Barlow',
  '600 16px "Barlow Condensed"',
  '700 16px "Barlow Condensed"',
];
export const FONT_WAIT_MS = 3000;
export const FONTS_PENDING_CLASS = 'fonts-pending';

export function holdUntilFonts(
  doc: Document,
  faces: readonly string[] = EMBEDDED_FACES,
  waitMs: number = FONT_WAIT_MS,
): Promise<void> {
  const fonts = doc.fonts;
  if (!fonts || faces.every((face) => fonts.check(face))) return Promise.resolve();
  const root = doc.documentElement;
  root.classList.add(FONTS_PENDING_CLASS);
  // A face that fails to load draws in the fallback rather than hide the page.
  const loads = faces.map((face) => fonts.load(face).catch(() => []));
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<void>((resolve) => (timer = setTimeout(resolve, waitMs)));
  return Promise.race([Promise.all(loads).then(() => undefined), late]).then(() => {
    clearTimeout(timer);
    root.classList.remove(FONTS_PENDING_CLASS);
  });
}
