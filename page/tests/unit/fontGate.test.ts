import { afterEach, describe, expect, it, vi } from 'vitest';
import { FONTS_PENDING_CLASS, holdUntilFonts } from '../../src/ui/fontGate';

// A document whose font set the test settles by hand.
function fakeDocument(loaded: boolean) {
  const pending: Array<{ resolve: () => void; reject: (e: unknown) => void }> = [];
  const fonts = {
    check: () => loaded,
    load: () => new Promise<unknown[]>((resolve, reject) => pending.push({ resolve: () => resolve([]), reject })),
  };
  const doc = { fonts, documentElement: document.createElement('html') } as unknown as Document;
  return { doc, pending, hidden: () => doc.documentElement.classList.contains(FONTS_PENDING_CLASS) };
}

afterEach(() => vi.useRealTimers());

describe('the font gate', () => {
  it('hides nothing when the faces are loaded already', async () => {
    const f = fakeDocument(true);
    const held = holdUntilFonts(f.doc, ['400 16px Barlow']);
    expect(f.hidden()).toBe(false);
    await held;
    expect(f.pending).toEqual([]);
  });

  it('holds the drawing until every face has loaded, a failed one included', async () => {
    const f = fakeDocument(false);
    const held = holdUntilFonts(f.doc, ['400 16px Barlow', '700 16px "Barlow Condensed"']);
    expect(f.hidden()).toBe(true);
    f.pending[0].resolve();
    await Promise.resolve();
    expect(f.hidden()).toBe(true);
    f.pending[1].reject(new Error('broken font'));
    await held;
    expect(f.hidden()).toBe(false);
  });

  it('draws anyway after the wait when a face never loads', async () => {
    vi.useFakeTimers();
    const f = fakeDocument(false);
    const held = holdUntilFonts(f.doc, ['400 16px Barlow'], 3000);
    await vi.advanceTimersByTimeAsync(2999);
    expect(f.hidden()).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    await held;
    expect(f.hidden()).toBe(false);
  });
});
