// The buttons' measured fonts in every place they appear, and the home screen's passing states, each
// saved as a screenshot in both languages.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test } from './bridge';
import { answerOnSocket, type Answer } from './socket';

const OUT = process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results';
const SHOTS = join(OUT, 'screenshots');

async function shot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

async function useLanguage(page: Page, lang: 'en' | 'fr') {
  await page.addInitScript((l) => localStorage.setItem('quillomarch_language', l), lang);
}

const never = () => new Promise<never>(() => {});
const installDir = {
  path: '/home/p/.local/share/quillomarch/games',
  is_default: true,
  installed_envs: [],
  migrating: false,
  warning: null,
};
const offer = {
  version: '1.3.0',
  update_type: 'full',
  url: '/files/game.zip',
  size_mb: 811.6,
  sha256: null,
  is_different: true,
  up_to_date: false,
  has_notes: false,
};
const notInstalled = () => ({ value: { installed: false, version: null } });
const installed = () => ({ value: { installed: true, version: '1.2.0' } });

interface Font {
  family: string;
  size: string;
  weight: string;
}

async function fontOf(locator: Locator): Promise<Font> {
  return locator.evaluate((el) => {
    const s = getComputedStyle(el);
    return { family: s.fontFamily, size: s.fontSize, weight: s.fontWeight };
  });
}

test('the buttons of each place take the sizes and weights of the design', async ({ page, bridge }) => {
  await useLanguage(page, 'en');
  let answerCheck: () => void = () => {};
  const checked = new Promise<void>((r) => (answerCheck = r));
  await answerOnSocket(page, {
    get_install_info: notInstalled,
    check_update_env: async () => {
      await checked;
      return { value: offer };
    },
    get_install_dir: () => ({ value: installDir }),
    list_gamepads: () => ({ value: ['Wireless Controller'] }),
  });
  await page.goto(bridge.url);
  await page.evaluate(() => document.fonts.ready);
  const main = page.locator('.game-actions button');
  await expect(main).toBeDisabled();
  const measured: Record<string, Font> = {};
  measured['main button'] = await fontOf(main);
  const dim = await main.evaluate((el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, border: s.borderTopColor, color: s.color };
  });
  measured['carousel tab'] = await fontOf(page.locator('.carousel .tab:not(.active)').first());
  measured['carousel tab, selected'] = await fontOf(page.locator('.carousel .tab.active'));

  answerCheck();
  await expect(main).toBeEnabled();
  await main.click();
  const dialog = page.locator('.lm-dialog');
  await expect(dialog).toBeVisible();
  measured['home dialog button'] = await fontOf(dialog.locator('.lm-footer .s-btn').first());
  measured['home dialog primary button'] = await fontOf(dialog.locator('.lm-footer .s-btn-primary'));
  measured['home dialog path button'] = await fontOf(dialog.locator('.lm-path .s-btn'));
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);

  await page.locator('.caption .gear').click();
  measured['settings item'] = await fontOf(page.locator('.settings-item:not(.active)').first());
  measured['settings item, active'] = await fontOf(page.locator('.settings-item.active'));
  measured['select'] = await fontOf(page.locator('.sel-trigger').first());
  measured['Reset'] = await fontOf(page.locator('.s-btn-reset'));
  await page.locator('.settings-item#controls').click();
  await expect(page.locator('.ctl-key').first()).toBeVisible();
  measured['key button'] = await fontOf(page.locator('.ctl-key').first());
  measured['device tab'] = await fontOf(page.locator('.ctl-tabs:not(.small) button').first());
  await page.locator('.ctl-tabs:not(.small) button').nth(1).click();
  measured['pad type tab'] = await fontOf(page.locator('.ctl-tabs.small button').first());

  mkdirSync(OUT, { recursive: true });
  writeFileSync(join(OUT, 'button-fonts.json'), JSON.stringify({ fonts: measured, disabledMain: dim }, null, 2));

  const barlow = 'Barlow, system-ui, sans-serif';
  const font = (size: number, weight: number, family = barlow): Font => ({
    family,
    size: `${size}px`,
    weight: String(weight),
  });
  expect(measured).toEqual({
    'main button': font(16, 600),
    'carousel tab': font(14, 500),
    'carousel tab, selected': font(14, 600),
    'home dialog button': font(14, 600),
    'home dialog primary button': font(14, 600),
    'home dialog path button': font(14, 600),
    'settings item': font(15, 500),
    'settings item, active': font(15, 600),
    select: font(14, 400),
    Reset: font(13, 600),
    'key button': font(13, 600, 'Barlow, "Segoe UI Symbol", "Segoe UI", sans-serif'),
    'device tab': font(13, 600),
    'pad type tab': font(12, 600),
  });
  expect(dim).toEqual({ background: 'rgb(12, 27, 70)', border: 'rgb(24, 40, 84)', color: 'rgb(118, 133, 175)' });
});

interface HomeState {
  name: string;
  answers: Record<string, Answer>;
  // Drives the page into the state and checks it; the screenshot follows.
  reach: (page: Page, socket: Awaited<ReturnType<typeof answerOnSocket>>) => Promise<void>;
}

const states: HomeState[] = [
  {
    name: 'home-checking',
    answers: { get_install_info: notInstalled, check_update_env: never },
    reach: async (page) => {
      await expect(page.locator('.game-container')).toHaveClass(/state-idle/);
      await expect(page.locator('.game-actions button')).toBeDisabled();
    },
  },
  {
    name: 'home-update-offered',
    answers: { get_install_info: installed, check_update_env: () => ({ value: offer }) },
    reach: async (page) => {
      await expect(page.locator('.game-container')).toHaveClass(/update-available/);
      await expect(page.locator('.game-status-value')).toContainText('1.2.0');
    },
  },
  {
    name: 'home-no-version',
    answers: {
      get_install_info: notInstalled,
      check_update_env: () => ({
        error: { kind: 'server', message: 'No version', status: 404, code: 'NO_VERSION_FOUND' },
      }),
    },
    reach: async (page) => {
      await expect(page.locator('.game-container')).toHaveClass(/state-idle/);
      await expect(page.locator('.game-actions button')).toHaveText(/No version available|Aucune version disponible/);
    },
  },
  {
    name: 'home-error-line',
    answers: {
      get_install_info: installed,
      check_update_env: () => ({ value: { ...offer, url: '', is_different: false, up_to_date: true } }),
      launch: () => ({ error: { kind: 'io', message: 'Failed to start the game' } }),
      is_game_running: () => ({ value: false }),
    },
    reach: async (page) => {
      await expect(page.locator('.game-container')).toHaveClass(/state-ready/);
      await page.locator('.game-actions button').click();
      await expect(page.locator('.game-status-value.is-error')).toBeVisible();
    },
  },
  {
    name: 'home-refused-folder',
    answers: {
      get_install_info: notInstalled,
      check_update_env: () => ({ value: offer }),
      get_install_dir: () => ({ value: installDir }),
      'plugin:dialog|open': () => ({ value: 'games' }),
    },
    reach: async (page) => {
      await page.locator('.game-actions button').click();
      const dialog = page.locator('.lm-dialog');
      await dialog.locator('.lm-path .s-btn').click();
      await expect(dialog.locator('.s-error')).toBeVisible();
      await expect(dialog.locator('.lm-path-text')).toHaveText(installDir.path);
    },
  },
  {
    name: 'home-launcher-updating',
    answers: {
      get_install_info: installed,
      check_update_env: () => ({ value: { ...offer, url: '', is_different: false, up_to_date: true } }),
      'plugin:updater|check': () => ({
        value: { rid: 9, version: '0.7.2', currentVersion: '0.7.1', date: null, body: null },
      }),
      'plugin:updater|download_and_install': never,
    },
    reach: async (page, socket) => {
      await expect.poll(() => socket.calls.some((c) => c.cmd === 'plugin:updater|download_and_install')).toBe(true);
      socket.emit('updater://progress', { rid: 9, event: 'Started', data: { contentLength: 1000 } });
      socket.emit('updater://progress', { rid: 9, event: 'Progress', data: { chunkLength: 420 } });
      await expect(page.locator('.btn-update')).toContainText('42');
    },
  },
];

for (const lang of ['en', 'fr'] as const) {
  for (const state of states) {
    test(`${state.name} (${lang})`, async ({ page, bridge }) => {
      await useLanguage(page, lang);
      const socket = await answerOnSocket(page, state.answers);
      await page.goto(bridge.url);
      await page.evaluate(() => document.fonts.ready);
      await state.reach(page, socket);
      await shot(page, `${state.name}-${lang}`);
    });
  }
}
