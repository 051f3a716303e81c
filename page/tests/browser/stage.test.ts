// The page's frame in Chromium against the real back end: the stage, the caption bar's states, the
// window title, dragging and the selected channel.
import { join } from 'node:path';
import type { Page, WebSocket } from '@playwright/test';
import { expect, startBridge, test, type Bridge } from './bridge';
import { startStandin } from './standin';

const shots = process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results';

// Every command the page sends, by name, as its socket to the bridge carries them.
function recordCommands(page: Page): string[] {
  const sent: string[] = [];
  page.on('websocket', (ws: WebSocket) =>
    ws.on('framesent', ({ payload }) => {
      try {
        const frame = JSON.parse(String(payload));
        if (typeof frame?.cmd === 'string') sent.push(frame.cmd);
      } catch {
        // not a call frame
      }
    }),
  );
  return sent;
}

async function windowTitle(page: Page): Promise<string> {
  return page.evaluate(() => window.__QL_BRIDGE_TEST__!.invoke<string>('plugin:window|title'));
}

async function open(page: Page, bridge: Bridge): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
}

test('the stage is 1280 x 720 with a 52 px caption and footer and a 616 px main row', async ({ page, bridge }) => {
  await open(page, bridge);
  const box = async (selector: string) => page.locator(selector).boundingBox();
  const rows: Array<[string, { x: number; y: number; width: number; height: number }]> = [
    ['#app', { x: 0, y: 0, width: 1280, height: 720 }],
    ['#app > .caption', { x: 0, y: 0, width: 1280, height: 52 }],
    ['#app > .main', { x: 0, y: 52, width: 1280, height: 616 }],
    ['#app > .footer', { x: 0, y: 668, width: 1280, height: 52 }],
    ['#app .game-container', { x: 20, y: 72, width: 820, height: 576 }],
    ['#app .carousel', { x: 860, y: 72, width: 400, height: 576 }],
  ];
  for (const [selector, expected] of rows) {
    await test.step(selector, async () => expect(await box(selector)).toEqual(expected));
  }
  expect(
    await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()),
  ).toBe('#3a70e8');
});

test('offline: the pill reads Offline, without a count or a tooltip', async ({ page, bridge }) => {
  await open(page, bridge);
  const pill = page.locator('.caption .players');
  await expect(pill).toHaveClass(/offline/);
  await expect(pill).toHaveText('Offline');
  await expect(pill).not.toHaveAttribute('tabindex');
  await pill.hover();
  await page.waitForTimeout(600);
  await expect(page.getByRole('tooltip')).toHaveCount(0);
  await expect(page.locator('.caption .subtitle')).toHaveText('Stable client');
  await page.screenshot({ path: join(shots, 'stage-en.png') });
});

test.describe('in French', () => {
  test.use({ locale: 'fr-FR' });

  test('the caption speaks French and the title suffix follows the settings dialog', async ({ page, bridge }) => {
    await open(page, bridge);
    await expect(page.locator('.caption .players')).toHaveText('Hors ligne');
    await expect(page.locator('.caption .subtitle')).toHaveText('Client stable');
    await expect(page.locator('.caption .gear')).toHaveAttribute('aria-label', 'Paramètres');
    await page.screenshot({ path: join(shots, 'stage-fr.png') });
    await page.locator('.caption .gear').click();
    await expect(page.getByRole('dialog')).toBeFocused();
    await expect.poll(() => windowTitle(page)).toBe('Quillomarch launcher | Paramètres');
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await expect.poll(() => windowTitle(page)).toBe('Quillomarch launcher');
  });
});

test('the settings button names the window and closing the dialog restores the title', async ({ page, bridge }) => {
  await open(page, bridge);
  await expect.poll(() => windowTitle(page)).toBe('Quillomarch launcher');
  await page.locator('.caption .gear').click();
  await expect(page.getByRole('dialog')).toBeVisible();
  await expect.poll(() => windowTitle(page)).toBe('Quillomarch launcher | Settings');
  // The dialog paints above the caption bar and the footer.
  const atCaption = await page.evaluate(
    () => document.elementFromPoint(640, 10)?.closest('.settings-overlay') !== null,
  );
  expect(atCaption).toBe(true);
  await page.getByRole('button', { name: 'Close settings' }).click();
  await expect.poll(() => windowTitle(page)).toBe('Quillomarch launcher');
});

test('the window drags only from the caption bar free area with the primary button', async ({ page, bridge }) => {
  const sent = recordCommands(page);
  await open(page, bridge);
  const drags = () => sent.filter((c) => c === 'plugin:window|start_dragging').length;
  const press = async (selector: string, button: 'left' | 'right' = 'left') => {
    const b = (await page.locator(selector).first().boundingBox())!;
    await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2);
    await page.mouse.down({ button });
    await page.mouse.up({ button });
    // A call frame follows the press in the same task; a marker command proves the socket caught up.
    await page.evaluate(() => window.__QL_BRIDGE_TEST__!.invoke('get_api_base'));
  };
  const cases: Array<[string, string, 'left' | 'right', number]> = [
    ['the title text', '.caption .title', 'left', 1],
    ['the subtitle', '.caption .subtitle', 'left', 1],
    ['the emblem', '.caption .brand', 'left', 0],
    ['the players pill', '.caption .players', 'left', 0],
    ['the minimise button', '.caption .icon-btn:not(.gear):not(.close)', 'left', 0],
    ['a right-button press on the title', '.caption .title', 'right', 0],
  ];
  for (const [name, selector, button, expected] of cases) {
    await test.step(name, async () => {
      const before = drags();
      await press(selector, button);
      expect(drags() - before).toBe(expected);
    });
  }
  // A press inside the settings dialog (rendered from the caption, shown in a portal) never drags.
  await page.locator('.caption .gear').click();
  const before = drags();
  await press('.settings-container');
  expect(drags() - before).toBe(0);
});

test('online against the stand-in: the live player count, its pushes and its tooltip', async ({ page }) => {
  const api = await startStandin();
  const { bridge, stop } = await startBridge({
    config: { api_base_url: api.base, connectivity_url: `${api.base}/generate_204` },
  });
  try {
    const pushed: number[] = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload));
          if (frame?.event === 'player_count' && typeof frame.payload === 'number') pushed.push(frame.payload);
        } catch {
          // not an event frame
        }
      }),
    );
    await open(page, bridge);
    const pill = page.locator('.caption .players');
    await expect(pill).toHaveClass(/online/);
    await expect(pill.locator('.players-label')).toHaveText('online');
    // Pushed counts reach the pill (each push replaces the last).
    await expect.poll(() => pushed.length).toBeGreaterThan(1);
    await expect
      .poll(async () => {
        const shown = Number(await pill.locator('strong').textContent());
        return shown > 0 && pushed.includes(shown);
      })
      .toBe(true);
    await pill.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    const tip = page.getByRole('tooltip');
    await expect(tip).toHaveText(/^\d+ players? online$/);
  } finally {
    const problem = await stop();
    await api.stop();
    // A bridge that failed is the cause of any failure above: its own report goes first.
    // eslint-disable-next-line no-unsafe-finally
    if (problem) throw new Error(problem);
  }
});

test.describe('with beta stored', () => {
  test('the page starts on stable and then shows beta, never going back', async ({ page, bridge }) => {
    await page.addInitScript(() => {
      localStorage.setItem('game_env', 'beta');
      const seen: string[] = [];
      (window as unknown as { __subtitles: string[] }).__subtitles = seen;
      new MutationObserver(() => {
        const text = document.querySelector('.caption .subtitle')?.textContent;
        if (text && seen[seen.length - 1] !== text) seen.push(text);
      }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await open(page, bridge);
    await expect(page.locator('.caption .subtitle')).toHaveText('Beta client');
    const seen = await page.evaluate(() => (window as unknown as { __subtitles: string[] }).__subtitles);
    expect(seen[seen.length - 1]).toBe('Beta client');
    expect(seen.filter((s) => s === 'Beta client').length).toBe(1);
  });
});

test('the first drawing of the content is in the embedded faces, even when they load slowly', async ({
  page,
  bridge,
}) => {
  // Each font file answers a second late.
  await page.route(/\.woff2(\?|$)/, async (route) => {
    const response = await route.fetch();
    await new Promise((r) => setTimeout(r, 1000));
    await route.fulfill({ response });
  });
  await page.addInitScript(() => {
    const w = window as unknown as { firstDrawn: { fonts: boolean; height: number } | null };
    w.firstDrawn = null;
    const faces = ['400 16px Barlow', '600 16px Barlow', '700 16px "Barlow Condensed"'];
    // The first frame in which the headline is drawn: are the faces there, and how tall is it?
    const frame = () => {
      const title = document.querySelector('#app .game-title');
      if (title && getComputedStyle(title).visibility === 'visible') {
        w.firstDrawn = {
          fonts: faces.every((f) => document.fonts.check(f)),
          height: title.getBoundingClientRect().height,
        };
        return;
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(bridge.url);
  await page.waitForFunction(() => (window as unknown as { firstDrawn: unknown }).firstDrawn !== null, null, {
    timeout: 20_000,
  });
  const first = await page.evaluate(
    () => (window as unknown as { firstDrawn: { fonts: boolean; height: number } }).firstDrawn,
  );
  expect(first.fonts).toBe(true);
  await page.evaluate(() => document.fonts.ready);
  expect(await page.locator('#app .game-title').evaluate((e) => e.getBoundingClientRect().height)).toBe(first.height);
});
