// Stored values and content documents the page does not expect never blank the window: the screen
// that reads them shows its default or skips the odd entries, and the rest of the page keeps drawing.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { call, expect, test } from './bridge';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

// Faults of the page itself (uncaught errors, React's own reports) during the test.
function watchFaults(page: Page): string[] {
  const faults: string[] = [];
  page.on('pageerror', (e) => faults.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && /Page failed|Settings section failed|React/.test(m.text())) faults.push(m.text());
  });
  return faults;
}

async function openSettings(page: Page, url: string, lang: 'en' | 'fr', section: string): Promise<void> {
  await page.addInitScript((l) => localStorage.setItem('quillomarch_language', l), lang);
  await page.goto(url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  await page.locator('.caption .gear').click();
  await page.locator(`.settings-item#${section}`).click();
}

for (const lang of ['en', 'fr'] as const) {
  test.describe(`a stored pad style the page does not draw (${lang})`, () => {
    test.use({
      bridgeOptions: {
        env: (root) => {
          const folder = join(root, 'appdata', 'com.quillomarch.launcher');
          mkdirSync(folder, { recursive: true });
          const settings = {
            gpu_dedicated: false,
            install_dir: null,
            game_language: null,
            game_scale: null,
            controls: { keyboard: {}, gamepad: {}, pad_style: 'gamecube' },
          };
          writeFileSync(join(folder, 'launcher_settings.json'), JSON.stringify(settings));
          return {};
        },
        config: { pads: ['Wireless Controller'], timings: { controls_pad_gather: 0 } },
      },
    });

    test('reads as the default style, and the window keeps its content', async ({ page, bridge }) => {
      const faults = watchFaults(page);
      await openSettings(page, bridge.url, lang, 'controls');
      const stored = (await call(page, 'get_controls', { env: 'stable' })) as { custom: { pad_style: unknown } };
      expect(stored.custom.pad_style).toBe('gamecube');

      await expect(page.locator('.ctl-tab')).toBeVisible();
      await page.locator('.ctl-tabs:not(.small) button').nth(1).click();
      const styles = page.locator('.ctl-tabs.small button');
      await expect(styles).toHaveCount(3);
      await expect(styles.first()).toHaveAttribute('aria-selected', 'true');
      await expect(page.locator('svg.ctl-sw')).toBeVisible();
      await expect(page.locator('.ctl-row .ctl-glyph-btn').first()).toBeVisible();
      await expect(page.locator('#app .caption')).toBeVisible();
      await expect(page.locator('#app .game-container')).toBeVisible();
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, `controls-unknown-style-${lang}.png`) });
      await page.locator('.ctl-figure').screenshot({ path: join(SHOTS, `controls-unknown-style-figure-${lang}.png`) });
      expect(faults).toEqual([]);
    });
  });
}

const team = {
  version: 3,
  categories: [
    null,
    'Artists',
    {
      title: { en: 'Development', fr: 'Développement' },
      members: [null, { pseudo: 'Nova', avatar: '', role: 'Code, Tools', description: 'Writes the engine.' }, 7],
    },
    { title: 'Empty', members: [null] },
  ],
};
const credits = {
  version: 3,
  leaders: [null, { title: 'Direction', name: 'Ana' }, 'Lead'],
  sections: [
    null,
    {
      title: 'Art',
      text: 'Pictures and animation.',
      cards: [
        null,
        { title: 'Sprites', names: ['Bo', null, 'Cy'], groups: [null, { title: 'Tiles', names: [null, 'Di'] }] },
      ],
    },
  ],
};

for (const lang of ['en', 'fr'] as const) {
  test(`null entries in the cached team and credits documents are skipped (${lang})`, async ({ page, bridge }) => {
    const faults = watchFaults(page);
    await page.addInitScript(
      ([t, c]) => {
        localStorage.setItem('content_v1_team', JSON.stringify({ data: t, etag: 'W/"t"' }));
        localStorage.setItem('content_v1_credits', JSON.stringify({ data: c, etag: 'W/"c"' }));
      },
      [team, credits] as const,
    );
    await openSettings(page, bridge.url, lang, 'about');
    await page.locator('#about-tab-team').click();
    await expect(page.locator('.member-card')).toHaveCount(1);
    await expect(page.locator('.about-member-name')).toHaveText('Nova');
    await expect(page.locator('.about-stack .s-label')).toHaveText([lang === 'en' ? 'Development' : 'Développement']);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `about-team-odd-entries-${lang}.png`) });

    await page.locator('#about-tab-credits').click();
    await expect(page.locator('.leader-row')).toHaveCount(1);
    await expect(page.locator('.leader-name')).toHaveText('Ana');
    await expect(page.locator('.about-cards .s-card-title')).toHaveText(['Sprites']);
    await expect(page.locator('.credit-grid').first().locator('span')).toHaveText(['Bo', 'Cy']);
    await expect(page.locator('.credit-subtitle')).toHaveText(['Tiles']);
    await expect(page.locator('.credit-grid').nth(1).locator('span')).toHaveText(['Di']);
    await expect(page.locator('#app .caption')).toBeVisible();
    await page.screenshot({ path: join(SHOTS, `about-credits-odd-entries-${lang}.png`) });
    expect(faults).toEqual([]);
  });
}

for (const lang of ['en', 'fr'] as const) {
  test(`the whole-page fault screen keeps a caption strip that drags, minimises and closes (${lang})`, async ({
    page,
    bridge,
  }) => {
    const sent: string[] = [];
    page.on('websocket', (ws) =>
      ws.on('framesent', ({ payload }) => {
        const cmd = (JSON.parse(String(payload)) as { cmd?: unknown }).cmd;
        if (typeof cmd === 'string') sent.push(cmd);
      }),
    );
    // A fault in the middle of the page's drawing: sorting the news by a date the test poisons.
    await page.addInitScript((l) => {
      localStorage.setItem('quillomarch_language', l);
      const items = [
        { id: 'a', type: 'changelog', date: 'poison', title: 'A' },
        { id: 'b', type: 'changelog', date: 'poison', title: 'B' },
      ];
      localStorage.setItem('content_v1_news', JSON.stringify({ etag: null, data: { version: 1, items } }));
      const compare = String.prototype.localeCompare;
      String.prototype.localeCompare = function (this: string, ...args: Parameters<typeof compare>) {
        if (String(this) === 'poison') throw new Error('poisoned date');
        return compare.apply(this, args);
      } as typeof compare;
    }, lang);
    await page.setViewportSize({ width: 1280, height: 720 });
    await page.goto(bridge.url);
    const fault = page.locator('#app.page-fault');
    await expect(fault.locator('.page-fault-body p')).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `page-fault-${lang}.png`) });
    const strip = fault.locator('.caption');
    const box = (await strip.boundingBox())!;
    expect(box.width).toBe(1280);
    await page.mouse.move(box.x + 400, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await fault.locator('.icon-btn').first().click();
    await fault.locator('.icon-btn.close').click();
    await expect
      .poll(() => sent.filter((c) => c.startsWith('plugin:window|') && c !== 'plugin:window|current_monitor'))
      .toEqual(['plugin:window|start_dragging', 'plugin:window|minimize', 'plugin:window|close']);
  });
}
