// Gamepad navigation of the whole page in Chromium, with a fake pad behind navigator.getGamepads:
// focus moves through the settings dialog, the carousel and tab lists; B, Start and the pad-mode look.
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './bridge';
import { BUTTON, installFakePad, setAxes, tap } from './fakepad';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

async function outline(el: Locator) {
  return el.evaluate((e) => {
    const s = getComputedStyle(e);
    return { style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor, offset: s.outlineOffset };
  });
}

const padMode = (page: Page) =>
  page.evaluate(() => ({
    on: document.documentElement.classList.contains('pad-nav'),
    cursor: getComputedStyle(document.body).cursor,
  }));

test('Start, the sections, B and the pad-mode look in the settings dialog', async ({ page, bridge }) => {
  await installFakePad(page);
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  const dialog = page.getByRole('dialog');

  // B with no dialog open does nothing (but the pad is now in use).
  await tap(page, BUTTON.B);
  await expect(dialog).toHaveCount(0);
  expect(await padMode(page)).toEqual({ on: true, cursor: 'none' });

  await tap(page, BUTTON.START);
  await expect(page.locator('.settings-container')).toBeFocused();
  const sections = page.locator('.settings-item');
  // The first press only places the focus, on the active section.
  await tap(page, BUTTON.DOWN);
  await expect(sections.nth(0)).toBeFocused();
  await expect(sections.nth(0)).toHaveAttribute('aria-current', 'page');
  // Moves along the section list stop at its end.
  await tap(page, BUTTON.DOWN, 4);
  await expect(sections.nth(3)).toBeFocused();
  await expect(sections.nth(0)).toHaveAttribute('aria-current', 'page');
  expect(await outline(sections.nth(3))).toEqual({
    style: 'solid',
    width: '2px',
    color: 'rgb(107, 193, 209)',
    offset: '-2px',
  });
  await tap(page, BUTTON.UP, 2);
  await expect(sections.nth(1)).toBeFocused();
  await tap(page, BUTTON.A);
  await expect(sections.nth(1)).toHaveAttribute('aria-current', 'page');
  await expect(page.locator('.settings-header .titleH')).toHaveText('Game general settings');
  expect((await outline(sections.nth(1))).offset).toBe('-2px');

  // The bumpers cycle the sections from the active one, both ends wrapping.
  await tap(page, BUTTON.RB);
  await expect(sections.nth(2)).toHaveAttribute('aria-current', 'page');
  await expect(sections.nth(2)).toBeFocused();
  await tap(page, BUTTON.RB, 2);
  await expect(sections.nth(0)).toHaveAttribute('aria-current', 'page');
  await tap(page, BUTTON.LB);
  await expect(sections.nth(3)).toHaveAttribute('aria-current', 'page');
  await expect(page.locator('.settings-header .titleH')).toHaveText('About Quillomarch');

  // Right goes into the content; left out of it lands on the active section.
  await tap(page, BUTTON.LB, 3);
  await expect(sections.nth(0)).toBeFocused();
  await tap(page, BUTTON.RIGHT);
  await expect(page.locator('.settings-main :focus')).toHaveCount(1);
  await tap(page, BUTTON.DOWN);
  await expect(page.locator('.settings-main :focus')).toHaveCount(1);
  await page.screenshot({ path: join(SHOTS, 'padnav-settings-en.png') });
  await tap(page, BUTTON.LEFT, 2);
  await expect(sections.nth(0)).toBeFocused();

  // The mouse leaves pad mode; the next pad action enters it again.
  await page.mouse.move(30, 400);
  expect(await padMode(page)).toEqual({ on: false, cursor: 'auto' });
  await tap(page, BUTTON.DOWN);
  await expect(sections.nth(1)).toBeFocused();
  expect(await padMode(page)).toEqual({ on: true, cursor: 'none' });

  await tap(page, BUTTON.B);
  await expect(dialog).toHaveCount(0);
  await tap(page, BUTTON.START);
  await expect(dialog).toBeVisible();
  await tap(page, BUTTON.START);
  await expect(dialog).toHaveCount(0);
});

test("a select's open list takes up and down, and B closes the list before the dialog", async ({ page, bridge }) => {
  await installFakePad(page);
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await tap(page, BUTTON.START);
  const trigger = page.locator('.sel-trigger').first();
  await trigger.focus();
  await tap(page, BUTTON.A);
  const list = page.getByRole('listbox');
  await expect(list).toBeVisible();
  await expect(trigger).toHaveAttribute('aria-expanded', 'true');
  const options = list.getByRole('option');
  await tap(page, BUTTON.DOWN);
  await expect(options.nth(0)).toBeFocused();
  await tap(page, BUTTON.DOWN);
  await expect(options.nth(1)).toBeFocused();
  await tap(page, BUTTON.UP);
  await expect(options.nth(0)).toBeFocused();
  await tap(page, BUTTON.B);
  await expect(list).toHaveCount(0);
  await expect(trigger).toBeFocused();
  await expect(page.getByRole('dialog')).toBeVisible();
  await tap(page, BUTTON.B);
  await expect(page.getByRole('dialog')).toHaveCount(0);
});

const news = {
  version: 4,
  items: [
    { id: 'patch-1.2.0', type: 'changelog', date: '2026-12-01', title: 'Update 1.2.0', summary: 'Tides', body: 'x' },
    { id: 'patch-1.1.0', type: 'changelog', date: '2026-11-01', title: 'Update 1.1.0', summary: 'Reefs', body: 'y' },
    { id: 'n-1', type: 'news', date: '2026-12-02', title: 'Harbour news', summary: 'Boats', body: 'z' },
  ],
};

test("the carousel's tabs: entered on the selected one, moved along without wrapping, cycled by the bumpers", async ({
  page,
  bridge,
}) => {
  await page.addInitScript((doc) => {
    localStorage.setItem('content_v1_news', JSON.stringify({ version: 4, etag: null, data: doc }));
  }, news);
  await installFakePad(page);
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(bridge.url);
  const tabs = page.locator('.carousel .tab');
  const rows = page.locator('.carousel .row.link');
  await expect(rows).toHaveCount(2);
  await rows.nth(1).focus();
  await tap(page, BUTTON.UP);
  await expect(rows.nth(0)).toBeFocused();
  // The row spans the panel, so its nearest tab is the middle one: the selected first tab wins.
  await tap(page, BUTTON.UP);
  await expect(tabs.nth(0)).toBeFocused();
  expect(await outline(tabs.nth(0))).toMatchObject({ style: 'solid', offset: '-6px' });
  await tap(page, BUTTON.RIGHT, 3);
  await expect(tabs.nth(2)).toBeFocused();
  await expect(tabs.nth(0)).toHaveAttribute('aria-selected', 'true');

  await tap(page, BUTTON.RB);
  await expect(tabs.nth(1)).toHaveAttribute('aria-selected', 'true');
  await expect(tabs.nth(1)).toBeFocused();
  await expect(page.locator('.carousel .row-title')).toHaveText(['Harbour news']);
  await tap(page, BUTTON.LB, 2);
  await expect(tabs.nth(2)).toHaveAttribute('aria-selected', 'true');
  await page.screenshot({ path: join(SHOTS, 'padnav-carousel-en.png') });

  // With the focus in no list, the bumpers cycle the carousel; A opens a news item, B closes it.
  await tap(page, BUTTON.RB);
  await expect(tabs.nth(0)).toHaveAttribute('aria-selected', 'true');
  await rows.nth(0).focus();
  await tap(page, BUTTON.LB);
  await expect(tabs.nth(2)).toHaveAttribute('aria-selected', 'true');
  await tap(page, BUTTON.RB);
  await rows.nth(0).focus();
  await tap(page, BUTTON.A);
  const modal = page.locator('.news-modal');
  await expect(modal).toBeFocused();
  await tap(page, BUTTON.B);
  await expect(modal).toHaveCount(0);
});

test('the left stick moves beyond its threshold and a held direction repeats', async ({ page, bridge }) => {
  await installFakePad(page);
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await tap(page, BUTTON.START);
  const sections = page.locator('.settings-item');
  await tap(page, BUTTON.DOWN);
  await expect(sections.nth(0)).toBeFocused();
  // Exactly 0.5 is no direction.
  await setAxes(page, [0, 0.5, 0, 0]);
  await setAxes(page, [0, 0, 0, 0]);
  await expect(sections.nth(0)).toBeFocused();
  await setAxes(page, [0, 0.51, 0, 0]);
  await setAxes(page, [0, 0, 0, 0]);
  await expect(sections.nth(1)).toBeFocused();
  // Held, the stick goes on moving down to the end of the list.
  await setAxes(page, [0.2, 0.9, 0, 0]);
  await expect(sections.nth(3)).toBeFocused();
  await setAxes(page, [0, 0, 0, 0]);
});
