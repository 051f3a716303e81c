// The navigation's work on the document: scopes, focusable elements, moves, clicks and keys.
import { findNeighbour, listIsVertical, type Box, type Direction } from './geometry';

export const FOCUSABLE_SELECTOR =
  'button:not(:disabled), a[href], input:not(:disabled), select:not(:disabled), textarea:not(:disabled), [tabindex]:not([tabindex="-1"])';

const TAB_LIST = '[data-pad-tabs], [role="tablist"]';
const SELECTED_TAB = '[aria-current="page"], [aria-selected="true"]';

function isVisible(el: Element): boolean {
  if (el.getClientRects().length === 0) return false;
  return getComputedStyle(el).visibility !== 'hidden';
}

function box(el: Element): Box {
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
}

export function activeScope(doc: Document = document): HTMLElement {
  const dialogs = Array.from(doc.querySelectorAll<HTMLElement>('[role="dialog"]')).filter(
    (d) => isVisible(d) && d.querySelector('[role="dialog"]') === null,
  );
  return dialogs[dialogs.length - 1] ?? doc.body;
}

export function focusablesIn(scope: Element): HTMLElement[] {
  return Array.from(scope.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)).filter(isVisible);
}

export function currentFocusIn(scope: HTMLElement): HTMLElement | null {
  const el = scope.ownerDocument.activeElement;
  if (!(el instanceof HTMLElement) || el === scope.ownerDocument.body || el === scope) return null;
  return scope.contains(el) && el.matches(FOCUSABLE_SELECTOR) ? el : null;
}

export function defaultFocusIn(scope: HTMLElement): HTMLElement | null {
  const marked = scope.querySelector<HTMLElement>('[data-pad-default]');
  if (marked) {
    const target = marked.matches(FOCUSABLE_SELECTOR) ? marked : marked.querySelector<HTMLElement>(FOCUSABLE_SELECTOR);
    if (target && isVisible(target)) return target;
  }
  return focusablesIn(scope)[0] ?? null;
}

export function focusElement(el: HTMLElement): void {
  el.focus({ preventScroll: true });
  el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

export function sendKey(el: Element, key: string): void {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, code: key, bubbles: true, cancelable: true }));
}

function tabListOf(el: Element): HTMLElement | null {
  return el.closest<HTMLElement>(TAB_LIST);
}

function placeDefault(scope: HTMLElement): void {
  const target = defaultFocusIn(scope);
  if (target) focusElement(target);
}

function candidatesFor(scope: HTMLElement, current: HTMLElement, dir: Direction): HTMLElement[] {
  const all = focusablesIn(scope);
  const list = tabListOf(current);
  if (!list) return all;
  const inList = focusablesIn(list);
  if (inList.length < 2) return all;
  const vertical = listIsVertical(box(inList[0]), box(inList[inList.length - 1]));
  const along = vertical ? dir === 'up' || dir === 'down' : dir === 'left' || dir === 'right';
  return along ? inList : all.filter((el) => !list.contains(el));
}

export function moveFocus(dir: Direction, doc: Document = document): void {
  const scope = activeScope(doc);
  const current = currentFocusIn(scope);
  if (!current) return placeDefault(scope);
  if (
    (current.closest('[role="listbox"]') || current.getAttribute('aria-expanded') === 'true') &&
    (dir === 'up' || dir === 'down')
  ) {
    return sendKey(current, dir === 'up' ? 'ArrowUp' : 'ArrowDown');
  }
  const candidates = candidatesFor(scope, current, dir).filter(
    (el) => el !== current && !el.contains(current) && !current.contains(el),
  );
  const index = findNeighbour(box(current), candidates.map(box), dir);
  if (index < 0) return;
  let target = candidates[index];
  const list = tabListOf(target);
  if (list && !list.contains(current)) {
    target = list.querySelector<HTMLElement>(SELECTED_TAB) ?? target;
  }
  focusElement(target);
}

export function activateFocused(doc: Document = document): void {
  const scope = activeScope(doc);
  const current = currentFocusIn(scope);
  if (!current) return placeDefault(scope);
  if (current instanceof HTMLInputElement && current.type !== 'checkbox' && current.type !== 'radio') {
    try {
      current.select();
    } catch {
      // An input without selectable text (a colour input) stays as it is.
    }
    return;
  }
  current.click();
}

export function goBack(doc: Document = document): void {
  const scope = activeScope(doc);
  if (scope === doc.body) return;
  const focused = doc.activeElement;
  sendKey(focused && scope.contains(focused) ? focused : scope, 'Escape');
}

export function cycleTabs(step: 1 | -1, doc: Document = document): void {
  const scope = activeScope(doc);
  const current = currentFocusIn(scope);
  const list = (current && tabListOf(current)) ?? scope.querySelector<HTMLElement>('[data-pad-tabs]');
  if (!list) return;
  const tabs = focusablesIn(list);
  if (tabs.length === 0) return;
  const selected = tabs.findIndex((t) => t.matches(SELECTED_TAB));
  const index = selected < 0 ? 0 : selected;
  const target = tabs[(index + step + tabs.length) % tabs.length];
  target.click();
  focusElement(target);
}

export function toggleSettings(doc: Document = document): void {
  const open = doc.querySelector('.settings-container');
  if (open) return sendKey(open, 'Escape');
  doc.querySelector<HTMLElement>('[data-pad-settings]')?.click();
}

function scrollable(el: Element): boolean {
  const overflow = getComputedStyle(el).overflowY;
  return (overflow === 'auto' || overflow === 'scroll') && el.scrollHeight > el.clientHeight;
}

export function findScrollable(current: HTMLElement | null, scope: HTMLElement): HTMLElement | null {
  for (let el = current; el && el !== scope.ownerDocument.body; el = el.parentElement) {
    if (scrollable(el)) return el;
  }
  return Array.from(scope.querySelectorAll<HTMLElement>('*')).find(scrollable) ?? null;
}

export function scrollBy(by: number, doc: Document = document): void {
  const scope = activeScope(doc);
  findScrollable(currentFocusIn(scope), scope)?.scrollBy({ top: by });
}
