// The home panel, its dialogs and the news in Chromium against the test bridge. The install and
// launch commands are not all in the back end's table yet: where a flow needs one, the page's socket
// is routed and those calls are answered here, every other call going on to the real bridge.
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { bridgePath, call, expect, startBridge, test } from './bridge';
import { answerOnSocket } from './socket';
import { startStandin } from './standin';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

async function shot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

async function useLanguage(page: Page, lang: 'en' | 'fr') {
  await page.addInitScript((l) => localStorage.setItem('quillomarch_language', l), lang);
}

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
const upToDate = { ...offer, url: '', size_mb: 0, is_different: false, up_to_date: true };

for (const lang of ['en', 'fr'] as const) {
  test(`API down (${lang}): not installed, no news, placeholder banner`, async ({ page, bridge }) => {
    await useLanguage(page, lang);
    await page.goto(bridge.url);
    const label = page.locator('.game-status-label');
    await expect(label).toHaveText(lang === 'en' ? 'Not installed' : /./);
    const action = page.locator('.game-actions button');
    await expect(action).toBeEnabled();
    await expect(action).toHaveText(
      lang === 'en' ? /^(Retry|Connection required)$/ : /^(Réessayer|Connexion requise)$/,
    );
    await expect(page.locator('.carousel .empty-state')).toHaveCount(1);
    await expect(page.locator('.carousel-placeholder svg')).toBeVisible();
    await expect(page.locator('.carousel-btn')).toHaveCount(0);
    for (const tab of await page.locator('.carousel .tab').all()) {
      await tab.click();
      await expect(page.locator('.carousel .empty-state')).toBeVisible();
    }
    await shot(page, `home-offline-${lang}`);
  });
}

test.describe('first install', () => {
  test.use({ bridgeOptions: { config: { dialog_answers: { open: ['/srv/games'], ask: [] } } } });

  test('from "Install" through the folder prompt, progress, installed, "Play" and "Stop Game"', async ({
    page,
    bridge,
  }) => {
    await useLanguage(page, 'en');
    let installed = false;
    let finishDownload: () => void = () => {};
    const downloaded = new Promise<void>((r) => (finishDownload = r));
    const socket = await answerOnSocket(page, {
      get_install_info: () => ({
        value: installed ? { installed: true, version: '1.3.0' } : { installed: false, version: null },
      }),
      check_update_env: () => ({ value: installed ? upToDate : offer }),
      get_install_dir: () => ({
        value: {
          path: '/home/p/.local/share/quillomarch/games',
          is_default: true,
          installed_envs: [],
          migrating: false,
          warning: null,
        },
      }),
      resolve_install_dir: ({ path }) => ({ value: `${path}/quillomarch` }),
      set_install_dir: ({ path }) => ({
        value: { path, is_default: false, installed_envs: [], migrating: false, warning: null },
      }),
      download: async () => {
        await downloaded;
        installed = true;
        return { value: null };
      },
      launch: () => ({ value: null }),
      is_game_running: () => ({ value: false }),
    });
    await page.goto(bridge.url);
    const action = page.locator('.game-actions button').first();
    await expect(action).toHaveText('Install');
    await shot(page, 'home-not-installed-en');
    await action.click();

    const dialog = page.getByRole('dialog');
    await expect(dialog).toBeFocused();
    await expect(dialog.locator('.lm-path-text')).toHaveText('/home/p/.local/share/quillomarch/games');
    await dialog.getByRole('button', { name: 'Change…' }).click();
    await expect(dialog.locator('.lm-path-text')).toHaveText('/srv/games/quillomarch');
    await shot(page, 'home-install-prompt-en');
    await dialog.getByRole('button', { name: 'Install here' }).click();
    await expect(dialog).toHaveCount(0);

    await expect(page.locator('.game-status-label')).toHaveText('Downloading');
    socket.emit('download-progress', 42.7);
    await expect(page.locator('.game-status-percent')).toHaveText('42 %');
    await expect(page.getByRole('progressbar', { name: 'Downloading' })).toHaveAttribute('aria-valuenow', '42');
    await expect(page.locator('.game-status-value')).toHaveText('1.3.0 · 812 MB');
    await expect(page.getByRole('button', { name: 'Cancel' })).toBeEnabled();
    await shot(page, 'home-downloading-en');
    socket.emit('download-progress', 99);
    await expect(page.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    finishDownload();

    await expect(page.locator('.game-status-label')).toHaveText('Up to date');
    await expect(action).toHaveText('Play');
    await shot(page, 'home-ready-en');
    expect(socket.calls.filter((c) => c.cmd === 'set_install_dir').map((c) => c.args)).toEqual([
      { path: '/srv/games' },
    ]);
    expect(socket.calls.filter((c) => c.cmd === 'download').map((c) => c.args)).toEqual([
      { env: 'stable', url: '/files/game.zip', version: '1.3.0', sha256: null, size_mb: 811.6 },
    ]);

    await action.click();
    await expect(page.locator('.game-btn-danger')).toHaveText('Stop Game');
    await expect(page.locator('.game-status-label')).toHaveText('Game running');
    await shot(page, 'home-running-en');
    socket.emit('game-exited', null);
    await expect(action).toHaveText('Play');
  });
});

for (const lang of ['en', 'fr'] as const) {
  test(`a launch refused for a missing runtime opens its dialog (${lang})`, async ({ page, bridge }) => {
    await useLanguage(page, lang);
    const socket = await answerOnSocket(page, {
      get_install_info: () => ({ value: { installed: true, version: '1.2.0' } }),
      check_update_env: () => ({ value: upToDate }),
      is_game_running: () => ({ value: false }),
      launch: () => ({
        error: {
          kind: 'missing_runtime',
          message: 'VCRUNTIME140.dll is missing (simulated)',
          code: 'VCRUNTIME_MISSING_X64',
        },
      }),
    });
    await page.goto(bridge.url);
    const action = page.locator('.game-actions button');
    await expect(action).toHaveText(lang === 'en' ? 'Play' : 'Jouer');
    await action.click();
    const dialog = page.getByRole('dialog');
    await expect(dialog).toBeFocused();
    await expect(dialog.locator('code')).toHaveText(['VCRUNTIME140.dll', 'vc_redist.x64.exe']);
    await expect(dialog).toContainText('(x64)');
    await shot(page, `home-missing-runtime-${lang}`);
    await dialog.locator('.lm-footer .s-btn:not(.s-btn-primary)').click();
    await expect(dialog).toBeVisible();
    expect(socket.calls.filter((c) => c.cmd === 'launch').length).toBe(2);
    await page.keyboard.press('Escape');
    await expect(dialog).toHaveCount(0);
    await expect(page.locator('.game-status-value.is-error')).toHaveCount(0);
  });
}

test.describe('news', () => {
  for (const lang of ['en', 'fr'] as const) {
    test(`the carousel rotates under a fake clock and the news dialog closes on Escape (${lang})`, async ({ page }) => {
      const api = await startStandin();
      const { bridge, stop } = await startBridge({
        config: { api_base_url: api.base, connectivity_url: `${api.base}/generate_204` },
      });
      try {
        await useLanguage(page, lang);
        // Paused from the start: time moves only as the test runs it.
        const t0 = new Date('2026-12-10T10:00:00Z').getTime();
        await page.clock.install({ time: t0 });
        await page.clock.pauseAt(t0 + 1000);
        await page.goto(bridge.url);
        const banner = page.locator('.carousel-banner img.image');
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/1.svg`);
        await expect(page.locator('.carousel-btn')).toHaveCount(2);
        await page.clock.runFor(7999);
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/1.svg`);
        await page.clock.runFor(1);
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/2.svg`);
        await page.clock.runFor(7000);
        await page.locator('.carousel-btn.right').click();
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/3.svg`);
        await page.clock.runFor(7999);
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/3.svg`);
        await page.locator('.carousel-btn.left').click();
        await expect(banner).toHaveAttribute('src', `${api.base}/banners/2.svg`);

        // Stable lists the stable patch, never the beta one.
        const rows = page.locator('.carousel .row-title');
        await expect(rows).toHaveText([lang === 'en' ? 'Update 1.2.0' : 'Mise à jour 1.2.0']);
        await shot(page, `home-news-${lang}`);
        await page.locator('.carousel .row.link').first().click();
        const modal = page.locator('.news-modal');
        await expect(modal).toBeFocused();
        await expect(modal.locator('h4').first()).toHaveText(lang === 'en' ? 'Highlights' : 'Points forts');
        await shot(page, `news-modal-${lang}`);
        await page.keyboard.press('Escape');
        await expect(modal).toHaveCount(0);
        await expect(page.locator('.footer .version')).toHaveText(/^Version \S+ · Build 20261003$/);
      } finally {
        const problem = await stop();
        await api.stop();
        // A bridge that failed is the cause of any failure above: its own report goes first.
        // eslint-disable-next-line no-unsafe-finally
        if (problem) throw new Error(problem);
      }
    });
  }
});

for (const lang of ['en', 'fr'] as const) {
  test(`the install prompt refuses a folder the game cannot be written to, and keeps the setting (${lang})`, async ({
    page,
  }) => {
    // The folder's probe file name is taken by a folder: nothing can be written under it, whoever runs.
    const picked = mkdtempSync(join(tmpdir(), 'ql-unwritable-'));
    mkdirSync(join(picked, 'quillomarch', '.quillomarch_write_test'), { recursive: true });
    const { bridge, stop } = await startBridge({ config: { dialog_answers: { open: [bridgePath(picked)], ask: [] } } });
    try {
      await useLanguage(page, lang);
      const socket = await answerOnSocket(page, {
        check_update_env: () => ({ value: offer }),
        download: () => ({ error: { kind: 'io', message: 'the test never downloads' } }),
      });
      await page.goto(bridge.url);
      const before = (await call(page, 'get_install_dir')) as { path: string };
      await page.locator('.game-actions button').first().click();
      const dialog = page.getByRole('dialog');
      await expect(dialog).toBeFocused();
      await dialog.locator('.lm-path .s-btn').click();
      await expect(dialog.locator('.lm-path-text')).toHaveText(bridgePath(join(picked, 'quillomarch')));
      await expect(dialog.locator('.lm-hint')).toBeVisible();
      await dialog.locator('.lm-footer .s-btn-primary').click();
      await expect(dialog.locator('.s-error')).toHaveText(
        lang === 'en' ? 'Invalid folder (not writable, or inside the current folder).' : /^Dossier invalide/,
      );
      await page.evaluate(() => document.fonts.ready);
      await shot(page, `home-install-prompt-refused-${lang}`);
      expect(socket.calls.filter((c) => c.cmd === 'download')).toEqual([]);
      expect(((await call(page, 'get_install_dir')) as { path: string }).path).toBe(before.path);
      await page.keyboard.press('Escape');
      await expect(dialog).toHaveCount(0);
      await expect(page.locator('.game-status-value.is-error')).toHaveCount(0);
    } finally {
      const problem = await stop();
      rmSync(picked, { recursive: true, force: true });
      // A bridge that failed is the cause of any failure above: its own report goes first.
      // eslint-disable-next-line no-unsafe-finally
      if (problem) throw new Error(problem);
    }
  });
}

for (const lang of ['en', 'fr'] as const) {
  test(`a cancelled repair shows the intact game up to date, not an update to its own version (${lang})`, async ({
    page,
    bridge,
  }) => {
    await useLanguage(page, lang);
    let finishDownload: (reply: { error: unknown }) => void = () => {};
    const socket = await answerOnSocket(page, {
      get_install_info: () => ({ value: { installed: true, version: '1.0.0' } }),
      check_update_env: ({ version }) => ({
        value: {
          ...offer,
          version: '1.0.0',
          size_mb: 7,
          is_different: version !== '1.0.0',
          up_to_date: version === '1.0.0',
        },
      }),
      download: () => new Promise((r) => (finishDownload = r)),
      cancel_download: () => {
        finishDownload({ error: { kind: 'cancelled', message: 'Download cancelled' } });
        return { value: null };
      },
      is_game_running: () => ({ value: false }),
    });
    await page.goto(bridge.url);
    const label = page.locator('.game-status-label');
    const upToDate = lang === 'en' ? 'Up to date' : 'À jour';
    await expect(label).toHaveText(upToDate);
    await page.locator('.caption .gear').click();
    await page.locator('.settings-item#game').click();
    await page.locator('.setting-row:has(.s-brand) .s-actions .s-btn').first().click();
    await expect(page.locator('.game-container')).toHaveClass(/state-downloading/);
    await page.locator('.game-actions .game-btn-secondary').click();
    await expect(page.locator('.game-container')).toHaveClass(/state-ready/);
    await expect(label).toHaveText(upToDate);
    await expect(page.locator('.game-container')).not.toHaveClass(/update-available/);
    await expect(page.locator('.game-actions button')).toHaveText(lang === 'en' ? 'Play' : 'Jouer');
    expect(socket.calls.filter((c) => c.cmd === 'check_update_env').map((c) => c.args.version)).toEqual([
      '1.0.0',
      '0.0.0',
      '1.0.0',
    ]);
    await page.evaluate(() => document.fonts.ready);
    await shot(page, `home-repair-cancelled-${lang}`);
  });
}
