// Answers of a shape or size the page does not expect: the screen that reads one shows what it would
// without it, within its own box, and the page raises no fault.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test } from './bridge';
import { answerOnSocket } from './socket';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

async function shot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Uncaught errors and unhandled rejections of the page during the test.
function watchFaults(page: Page): string[] {
  const faults: string[] = [];
  page.on('pageerror', (e) => faults.push(String(e)));
  page.on('console', (m) => {
    if (/Page failed|Settings section failed|Uncaught|unhandled/i.test(m.text())) faults.push(m.text());
  });
  return faults;
}

async function start(page: Page, url: string, lang: 'en' | 'fr') {
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.addInitScript((l) => {
    localStorage.setItem('quillomarch_language', l);
    window.addEventListener('unhandledrejection', (e) => console.error('unhandled rejection', String(e.reason)));
  }, lang);
  await page.goto(url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
}

async function openGameTab(page: Page) {
  await page.locator('.caption .gear').click();
  await page.locator('.settings-item#game').click();
}

const inside = (inner: { x: number; y: number; width: number; height: number } | null, outer: typeof inner) =>
  inner !== null &&
  outer !== null &&
  inner.x >= outer.x &&
  inner.y >= outer.y &&
  inner.x + inner.width <= outer.x + outer.width + 0.5 &&
  inner.y + inner.height <= outer.y + outer.height + 0.5;

// Within the box from left to right (the dialog's body scrolls up and down).
const across = (inner: { x: number; width: number } | null, outer: { x: number; width: number } | null) =>
  inner !== null && outer !== null && inner.x >= outer.x && inner.x + inner.width <= outer.x + outer.width + 0.5;

for (const lang of ['en', 'fr'] as const) {
  test(`a long installed version stays in its card with Uninstall; a stored "C" reads as no language (${lang})`, async ({
    page,
    bridge,
  }) => {
    const faults = watchFaults(page);
    await answerOnSocket(page, {
      get_install_info: () => ({ value: { installed: true, version: `1.0.0-${'build'.repeat(80)}` } }),
      get_game_options: () => ({ value: { language: 'c', scale: 1 } }),
    });
    await start(page, bridge.url, lang);
    await openGameTab(page);
    const row = page.locator('.setting-row', { has: page.locator('.s-brand') });
    const box = await row.locator('xpath=..').boundingBox();
    const uninstall = row.locator('.s-btn-danger');
    await expect(uninstall).toBeVisible();
    expect(inside(await uninstall.boundingBox(), box)).toBe(true);
    expect(inside(await row.locator('.s-brand .s-muted').boundingBox(), box)).toBe(true);
    // The language select shows the page's language, and lists no "C".
    const select = page.locator('.sel-trigger[aria-labelledby^="gamelang-label"]');
    await expect(select).toHaveText(lang === 'en' ? /English/ : /Français/);
    await select.click();
    await expect(page.getByRole('option')).toHaveCount(2);
    await page.keyboard.press('Escape');
    await shot(page, `game-tab-long-version-${lang}`);
    expect(faults).toEqual([]);
  });
}

async function seedNews(page: Page, items: unknown[]) {
  await page.addInitScript(
    (doc) => {
      localStorage.setItem('content_v1_news', JSON.stringify({ etag: null, data: doc }));
    },
    { version: 4, items },
  );
}

const longWord = 'Quillomarch'.repeat(36);
const logPath =
  'C:\\Users\\Player\\AppData\\Roaming\\com.quillomarch.launcher\\logs\\quillomarch-launcher-2026-12-10.log';

for (const lang of ['en', 'fr'] as const) {
  test(`long words and inline code wrap inside the news dialog (${lang})`, async ({ page, bridge }) => {
    const faults = watchFaults(page);
    await seedNews(page, [
      {
        id: 'patch-1.2.0',
        type: 'changelog',
        date: '2026-12-01',
        title: { en: `Update ${longWord}`, fr: `Mise à jour ${longWord}` },
        summary: longWord,
        body: `### Fixes\n\nThe log now sits in \`${logPath}\` for every player.\n\n${longWord}\n\n- \`${longWord}\``,
      },
    ]);
    await start(page, bridge.url, lang);
    await page.locator('.carousel .row.link').first().click();
    const modal = page.locator('.news-modal');
    await expect(modal).toBeFocused();
    const box = await modal.boundingBox();
    for (const part of [
      modal.locator('h2'),
      ...(await modal.locator('.news-modal-body p, .news-modal-body code, .news-modal-body li').all()),
    ])
      expect(across(await part.boundingBox(), box), await part.evaluate((e) => e.outerHTML.slice(0, 60))).toBe(true);
    const body = modal.locator('.news-modal-body');
    expect(await body.evaluate((e) => e.scrollWidth <= e.clientWidth)).toBe(true);
    await shot(page, `news-modal-long-words-${lang}`);
    expect(faults).toEqual([]);
  });
}

test('a news document of 10,000 items with a 2 MB title: a tab lists 100 rows with cut texts', async ({
  page,
  bridge,
}) => {
  const faults = watchFaults(page);
  await page.addInitScript(() => {
    const items: unknown[] = [];
    for (let i = 0; i < 10_000; i++)
      items.push({
        id: `news-${i}`,
        type: 'changelog',
        date: i === 0 ? '2027-01-01' : `2026-${String((i % 12) + 1).padStart(2, '0')}-01`,
        title: i === 0 ? 'T'.repeat(2_000_000) : `Item ${i}`,
        summary: i === 0 ? 'S '.repeat(100_000) : `Summary ${i}`,
        body: 'Body',
      });
    localStorage.setItem('content_v1_news', JSON.stringify({ etag: null, data: { version: 4, items } }));
  });
  await start(page, bridge.url, 'en');
  const rows = page.locator('.carousel .row');
  await expect(rows).toHaveCount(100);
  const longest = await page
    .locator('.carousel .row-title, .carousel .row-summary')
    .evaluateAll((els) => Math.max(...els.map((e) => (e.textContent ?? '').length)));
  expect(longest).toBeLessThanOrEqual(200);
  await expect(page.locator('.carousel .row-title', { hasText: /^T+…$/ })).toHaveCount(1);
  await page.locator('.carousel .tab').nth(1).click();
  await expect(page.locator('.carousel .empty-state')).toBeVisible();
  await page.locator('.carousel .tab').nth(0).click();
  await expect(rows).toHaveCount(100);
  await shot(page, 'news-many-items-en');
  expect(faults).toEqual([]);
});

for (const lang of ['en', 'fr'] as const) {
  test(`misshapen answers: each screen keeps the state it has without them, with no fault (${lang})`, async ({
    page,
    bridge,
  }) => {
    const faults = watchFaults(page);
    // Each misshapen answer is one line, of the failure of the command that read it.
    const lines = [
      'Read player count failed',
      'Read install info failed',
      'Read monitor failed',
      'Read controls failed',
    ];
    const logged: string[] = [];
    page.on('console', (m) => {
      const line = lines.find((l) => m.text().startsWith(l));
      if (line) logged.push(line);
    });
    await answerOnSocket(page, {
      has_internet_access: () => ({ value: true }),
      get_current_player_count: () => ({ value: { count: 12 } }),
      get_install_info: () => ({ value: null }),
      get_controls: () => ({ value: null }),
      'plugin:window|current_monitor': () => ({ value: { name: 'HDMI-1' } }),
    });
    await start(page, bridge.url, lang);
    const pill = page.locator('.caption .players');
    await expect(pill).toHaveClass(/online/);
    await expect(pill).toHaveText(lang === 'en' ? '0online' : '0en ligne');
    await expect(page.locator('.game-status-label')).toHaveText(lang === 'en' ? 'Not installed' : 'Non installé');
    await shot(page, `misshapen-home-${lang}`);

    await openGameTab(page);
    // Without a monitor every size is offered.
    await expect(page.locator('.s-warn, .s-card .s-warn-inline')).toHaveCount(0);
    await page.locator('.settings-item#controls').click();
    await expect(page.locator('.settings-container')).toBeVisible();
    await shot(page, `misshapen-controls-${lang}`);
    await expect.poll(() => [...new Set(logged)].sort()).toEqual([...lines].sort());
    expect(await page.locator('body').innerText()).not.toContain('[object Object]');
    expect(faults).toEqual([]);
  });
}
