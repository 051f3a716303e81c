// Installation end to end: the update check, the download with its progress events, the installed game
// and its uninstall, through the bridge against the content API stand-in; and the home panel's install,
// Play and the running game with the demo game as the channel's game.
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { bridgePath, call, expect, startBridge, test } from './bridge';
import { startStandin } from './standin';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

async function shot(page: Page, name: string) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: join(SHOTS, `${name}.png`) });
}

// Tells the demo game in `folder` what to do, as its scripting file (written whole, then renamed).
function tellGame(folder: string, command: Record<string, unknown>) {
  writeFileSync(join(folder, 'demo-game.command.tmp'), JSON.stringify(command));
  renameSync(join(folder, 'demo-game.command.tmp'), join(folder, 'demo-game.command'));
}

function readState(folder: string): { pid?: unknown } | null {
  const file = join(folder, 'demo-game.state');
  if (!existsSync(file)) return null;
  try {
    return JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    return null; // being replaced
  }
}

test('an update is offered, downloaded with progress, installed and uninstalled', async ({ page }) => {
  const api = await startStandin();
  const { bridge, stop } = await startBridge({
    config: { api_base_url: api.base, connectivity_url: `${api.base}/generate_204` },
  });
  try {
    const events: { event: string; payload: unknown }[] = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload));
          if (typeof frame?.event === 'string') events.push({ event: frame.event, payload: frame.payload });
        } catch {
          // not a frame of the shell's
        }
      }),
    );
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__QL_BRIDGE_TEST__ !== undefined);
    for (const name of ['download-progress', 'downloaded-mb', 'game-uninstalled'])
      await page.evaluate((n) => window.__QL_BRIDGE_TEST__!.listen(n), name);

    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({ installed: false, version: null });
    const update = (await call(page, 'check_update_env', { env: 'stable', version: '' })) as {
      version: string;
      url: string;
      sha256: string | null;
      up_to_date: boolean;
    };
    expect(update.up_to_date).toBe(false);
    expect(update.url).not.toBe('');
    expect(update.sha256).toMatch(/^[0-9a-f]{64}$/);

    expect(
      await call(page, 'download', { env: 'stable', url: update.url, version: update.version, sha256: update.sha256 }),
    ).toBeNull();
    await expect.poll(() => events.filter((e) => e.event === 'download-progress').at(-1)?.payload).toBe(100);
    const percents = events.filter((e) => e.event === 'download-progress').map((e) => e.payload as number);
    expect(percents.slice(0, -1).every((p) => p >= 0 && p <= 99)).toBe(true);
    expect(events.some((e) => e.event === 'downloaded-mb' && (e.payload as number) > 0)).toBe(true);

    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({
      installed: true,
      version: update.version,
    });
    const dir = (await call(page, 'get_install_dir')) as { installed_envs: string[] };
    expect(dir.installed_envs).toEqual(['stable']);
    expect(await call(page, 'check_update_env', { env: 'stable', version: update.version })).toMatchObject({
      up_to_date: true,
    });

    expect(await call(page, 'uninstall_game', { env: 'stable' })).toBeNull();
    await expect.poll(() => events.find((e) => e.event === 'game-uninstalled')?.payload).toBe('stable');
    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({ installed: false, version: null });
  } finally {
    const problem = await stop();
    await api.stop();
    // A bridge that failed is the cause of any failure above: its own report goes first.
    // eslint-disable-next-line no-unsafe-finally
    if (problem) throw new Error(problem);
  }
});

// The real launch: the stand-in's archive carries the demo game (QL_DEMO_GAME, built for the bridge's
// system), the home panel installs it into a folder of this test's own and starts it. The machine's
// process list is shared with every other test that starts a game: the panel may show another one as
// running for a while, so the waits are long, and the game is ended through its own scripting file
// rather than Stop Game, which would end every game on the machine.
test('the home panel installs the demo game, plays it and sees it end', async ({ page }) => {
  test.setTimeout(300_000);
  const demoGame = process.env.QL_DEMO_GAME;
  if (!demoGame) throw new Error('QL_DEMO_GAME must name the demo game built for the bridge');
  const picked = mkdtempSync(join(tmpdir(), 'ql-play-'));
  const gameFolder = join(picked, 'quillomarch', 'stable');
  const api = await startStandin({ demoGame });
  const { bridge, stop } = await startBridge({
    config: {
      api_base_url: api.base,
      connectivity_url: `${api.base}/generate_204`,
      dialog_answers: { open: [bridgePath(picked)], ask: [] },
      // The game watcher looks often, so that it sees the short-lived game before it ends: one it never
      // saw is waited for a whole minute.
      timings: { watcher_poll_interval: 100 },
    },
  });
  try {
    await page.addInitScript(() => localStorage.setItem('quillomarch_language', 'en'));
    await page.goto(bridge.url);
    const action = page.locator('.game-actions button').first();
    await expect(action).toHaveText('Install', { timeout: 30_000 });
    await action.click();
    const dialog = page.getByRole('dialog');
    await dialog.getByRole('button', { name: 'Change…' }).click();
    await expect(dialog.locator('.lm-path-text')).toHaveText(bridgePath(join(picked, 'quillomarch')));
    await dialog.getByRole('button', { name: 'Install here' }).click();
    await expect(dialog).toHaveCount(0);

    await expect(page.locator('.game-status-label')).toHaveText('Up to date', { timeout: 120_000 });
    expect(existsSync(join(gameFolder, 'game.exe'))).toBe(true);
    // No window: the suite runs without a display.
    writeFileSync(join(gameFolder, 'demo-game.headless'), '');
    await expect(action).toHaveText('Play', { timeout: 120_000 });
    await action.click();

    await expect(page.locator('.game-btn-danger')).toHaveText('Stop Game');
    await expect(page.locator('.game-status-label')).toHaveText('Game running');
    // This test's own game started, in its folder: it wrote its state there.
    await expect.poll(() => typeof readState(gameFolder)?.pid, { timeout: 60_000 }).toBe('number');
    await expect.poll(() => call(page, 'is_game_running')).toBe(true);
    await page.evaluate(() => document.fonts.ready);
    await shot(page, 'home-demo-game-running-en');

    tellGame(gameFolder, { exit: true });
    await expect(action).toHaveText('Play', { timeout: 120_000 });
    await expect(page.locator('.game-status-label')).toHaveText('Up to date');
  } finally {
    // A game left running by a failed step ends too.
    if (existsSync(gameFolder)) tellGame(gameFolder, { exit: true });
    const problem = await stop();
    await api.stop();
    rmSync(picked, { recursive: true, force: true });
    // A bridge that failed is the cause of any failure above: its own report goes first.
    // eslint-disable-next-line no-unsafe-finally
    if (problem) throw new Error(problem);
  }
});
