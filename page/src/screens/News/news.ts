// The news list's pure helpers: channel of an item, the environment's filter, dates.
export interface NewsItem {
  id?: unknown;
  type?: unknown;
  date?: unknown;
  endDate?: unknown;
  title?: unknown;
  summary?: unknown;
  body?: unknown;
}

export const NEWS_TABS = ['changelog', 'news', 'event'] as const;
export type NewsTab = (typeof NEWS_TABS)[number];
export const BANNER_ROTATE_MS = 8000;
// A tab lists the newest items only, and a row's texts are cut before layout: a row shows one line of
// each, and a document of any size keeps the list quick.
export const TAB_ITEM_LIMIT = 100;
export const ROW_TEXT_LIMIT = 200;

// The text cut to `limit` UTF-16 units, never inside a surrogate pair, with an ellipsis when cut.
export function clipText(text: string, limit = ROW_TEXT_LIMIT): string {
  if (text.length <= limit) return text;
  let end = limit - 1;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end--;
  return text.slice(0, end) + '…';
}

export function itemChannel(item: NewsItem): 'stable' | 'beta' | null {
  const id = typeof item.id === 'string' ? item.id : '';
  if (!id.startsWith('patch-')) return null;
  return id.endsWith('-beta') ? 'beta' : 'stable';
}

export function filterItemsForEnv(items: NewsItem[], env: string): NewsItem[] {
  return items.filter((item) => {
    const channel = itemChannel(item);
    return channel === null || channel === env;
  });
}

// The items of one tab, newest first and at most TAB_ITEM_LIMIT; equal dates keep the document's
// order. Entries that are not objects are skipped, and a date that is not a text sorts as an empty one.
export function itemsForTab(items: unknown, env: string, tab: NewsTab): NewsItem[] {
  const list = Array.isArray(items)
    ? (items.filter((i) => typeof i === 'object' && i !== null && !Array.isArray(i)) as NewsItem[])
    : [];
  const dateOf = (i: NewsItem) => (typeof i.date === 'string' ? i.date : '');
  return filterItemsForEnv(list, env)
    .filter((i) => i.type === tab)
    .map((item, index) => ({ item, index }))
    .sort((a, b) => dateOf(b.item).localeCompare(dateOf(a.item)) || a.index - b.index)
    .slice(0, TAB_ITEM_LIMIT)
    .map(({ item }) => item);
}

function formatDay(d: string, language: string): string {
  const date = new Date(`${d}T00:00:00`);
  if (Number.isNaN(date.getTime())) return d;
  try {
    return new Intl.DateTimeFormat(language, { day: 'numeric', month: 'short' }).format(date);
  } catch {
    return new Intl.DateTimeFormat('en', { day: 'numeric', month: 'short' }).format(date);
  }
}

export function formatItemDate(item: NewsItem, language: string): string {
  if (typeof item.date !== 'string') return '';
  const start = formatDay(item.date, language);
  if (typeof item.endDate === 'string' && item.endDate !== item.date)
    return `${start} – ${formatDay(item.endDate, language)}`;
  return start;
}
