import { describe, expect, it } from 'vitest';
import { clipText, itemsForTab, ROW_TEXT_LIMIT, TAB_ITEM_LIMIT } from '../../src/screens/News/news';

describe('news rows', () => {
  const clips: Array<[string, string, number, string]> = [
    ['short stays', 'Update 1.2.0', 20, 'Update 1.2.0'],
    ['exactly the limit stays', 'abcde', 5, 'abcde'],
    ['longer is cut with an ellipsis', 'abcdefgh', 5, 'abcd…'],
    ['never inside a surrogate pair', 'abc😀def', 5, 'abc…'],
  ];
  it.each(clips)('%s', (_name, text, limit, want) => expect(clipText(text, limit)).toBe(want));

  it('a 2 MB text is cut to the row limit', () => {
    const cut = clipText('x'.repeat(2_000_000));
    expect(cut.length).toBe(ROW_TEXT_LIMIT);
    expect(cut.endsWith('…')).toBe(true);
  });

  it('a tab lists the newest items up to the limit', () => {
    const items = Array.from({ length: 10_000 }, (_, i) => ({
      id: `n-${i}`,
      type: 'news',
      date: `2026-01-${String((i % 28) + 1).padStart(2, '0')}`,
    }));
    const listed = itemsForTab(items, 'stable', 'news');
    expect(listed.length).toBe(TAB_ITEM_LIMIT);
    expect(listed.every((i) => i.date === '2026-01-28')).toBe(true);
  });
});
