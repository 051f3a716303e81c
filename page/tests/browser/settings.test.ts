// The settings dialog in Chromium against the real back end through the bridge. Commands the bridge
// does not serve yet are answered at the page's socket by `answerAtSocket`, everything else goes
// through to the bridge.
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { expect, test, type Bridge } from './bridge';

const shots = process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results';

type Outcome = { value: unknown } | { error: unknown };
type Answer = (args: Record<string, unknown>) => Outcome | Promise<Outcome>;

// Answers the named commands at the page's socket; records every command sent with its arguments.
async function answerAtSocket(page: Page, answers: Record<string, Answer>) {
  const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  let pushEvent: (event: string, payload: unknown) => void = () => {};
  await page.routeWebSocket(/\/ipc/, (ws) => {
    const server = ws.connectToServer();
    pushEvent = (event, payload) => ws.send(JSON.stringify({ event, payload }));
    ws.onMessage(async (message) => {
      const frame = JSON.parse(String(message));
      sent.push({ cmd: frame.cmd, args: frame.args });
      const answer = answers[frame.cmd];
      if (!answer) return server.send(message);
      const outcome = await answer(frame.args);
      ws.send(
        JSON.stringify(
          'value' in outcome
            ? { id: frame.id, ok: true, value: outcome.value }
            : { id: frame.id, ok: false, error: outcome.error },
        ),
      );
    });
    server.onMessage((message) => ws.send(message));
  });
  return { sent, push: (event: string, payload: unknown) => pushEvent(event, payload) };
}

async function openSettings(page: Page, bridge: Bridge): Promise<void> {
  await page.setViewportSize({ width: 1280, height: 720 });
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  await page.locator('.caption .gear').click();
  await expect(page.locator('.settings-container')).toBeFocused();
}

const team = {
  version: 3,
  categories: [
    {
      title: { en: 'Development', fr: 'Développement' },
      members: [
        {
          pseudo: '[Nova]',
          avatar: '',
          role: 'Code, , Music,Writing',
          description: { en: 'Writes the tides.', fr: 'Écrit les marées.' },
        },
        { pseudo: 'lys', avatar: '', role: { en: 'Art', fr: 'Dessin' }, description: '' },
      ],
    },
    { title: 'Empty', members: [] },
  ],
};
const credits = {
  version: 5,
  leaders: [{ title: 'Direction', name: 'Ada Quill' }],
  sections: [
    {
      title: 'Music',
      text: 'Recorded by the coast.',
      cards: [{ title: 'Strings', names: ['Bo', 'Cy', 'Di'], groups: [{ title: 'Choir', names: ['Ed', 'Fa'] }] }],
    },
  ],
};

async function seedContent(page: Page): Promise<void> {
  await page.addInitScript(
    ([t, c]) => {
      localStorage.setItem('content_v1_team', JSON.stringify({ version: 3, etag: 'W/"t"', data: t }));
      localStorage.setItem('content_v1_credits', JSON.stringify({ version: 5, etag: null, data: c }));
    },
    [team, credits],
  );
}

test('Escape closes the open list first, then the dialog; a press on the dimmed area closes it', async ({
  page,
  bridge,
}) => {
  await openSettings(page, bridge);
  const dialog = page.getByRole('dialog');
  await expect(page.locator('.settings-item.active')).toHaveText('General');
  const language = page.locator('.sel-trigger').first();
  await language.click();
  await expect(page.getByRole('listbox')).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(page.getByRole('listbox')).toHaveCount(0);
  await expect(language).toBeFocused();
  await expect(dialog).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);

  await page.locator('.caption .gear').click();
  await page.locator('.settings-container').click({ position: { x: 400, y: 600 } });
  await expect(dialog).toBeVisible();
  await page.mouse.click(20, 700);
  await expect(dialog).toHaveCount(0);
});

test('the GPU switch is stored by the back end and read again at the next opening', async ({ page, bridge }) => {
  // The switch needs a detected dedicated GPU; this machine may have none.
  await answerAtSocket(page, {
    get_gpu_info: () => ({ value: { dedicated: 'Radeon RX 7600', adapters: ['Radeon RX 7600'] } }),
  });
  await openSettings(page, bridge);
  const gpu = page.locator('[aria-labelledby="gpu-label"]');
  await expect(gpu).toHaveAttribute('aria-checked', 'false');
  await gpu.click();
  await expect(gpu).toHaveAttribute('aria-checked', 'true');
  await expect(page.locator('.s-hint')).toHaveText(
    'The game uses it from its next launch; the launcher, from its next start.',
  );
  await expect
    .poll(() => page.evaluate(() => window.__QL_BRIDGE_TEST__!.invoke<boolean>('get_gpu_preference')))
    .toBe(true);
  await page.keyboard.press('Escape');
  await page.locator('.caption .gear').click();
  await expect(page.locator('[aria-labelledby="gpu-label"]')).toHaveAttribute('aria-checked', 'true');
  await expect(page.locator('.s-hint')).toHaveCount(0);
});

test('reset brings back the defaults, the blue accent, the GPU preference off and English', async ({
  page,
  bridge,
}) => {
  // The switch needs a detected dedicated GPU; this machine may have none.
  await answerAtSocket(page, {
    get_gpu_info: () => ({ value: { dedicated: 'Radeon RX 7600', adapters: ['Radeon RX 7600'] } }),
  });
  await openSettings(page, bridge);
  await page.getByRole('button', { name: 'Teal' }).click();
  await page.locator('[aria-labelledby="auto-label"]').click();
  await page.locator('[aria-labelledby="multi-label"]').click();
  await page.locator('[aria-labelledby="gpu-label"]').click();
  await page.locator('.sel-trigger').first().click();
  await page.getByRole('option', { name: 'French' }).click();
  await expect(page.locator('.settings-header .titleH')).toHaveText('Paramètres généraux');
  await expect
    .poll(() => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim()))
    .toBe('#1F9E89');

  await page.locator('.s-btn-reset').click();
  await expect(page.locator('.settings-header .titleH')).toHaveText('General settings');
  await expect(page.locator('[aria-labelledby="auto-label"]')).toHaveAttribute('aria-checked', 'true');
  await expect(page.locator('[aria-labelledby="multi-label"]')).toHaveAttribute('aria-checked', 'false');
  await expect(page.locator('[aria-labelledby="gpu-label"]')).toHaveAttribute('aria-checked', 'false');
  await expect(page.getByRole('button', { name: 'Blue' })).toHaveAttribute('aria-pressed', 'true');
  await expect
    .poll(() => page.evaluate(() => window.__QL_BRIDGE_TEST__!.invoke<boolean>('get_gpu_preference')))
    .toBe(false);
  expect(await page.evaluate(() => JSON.parse(localStorage.getItem('quillomarch_settings_v1')!))).toEqual({
    accent: 'default',
  });
  await expect(page.getByRole('dialog')).toBeVisible();
});

test.describe('with the folder picker and two questions scripted in the bridge', () => {
  test.use({ bridgeOptions: { config: { dialog_answers: { open: ['/mnt/library'], ask: [true, true] } } } });

  test('the game tab moves the installed game with progress, then uninstalls it after the question', async ({
    page,
    bridge,
  }) => {
    const dir = {
      path: '/home/p/games',
      is_default: true,
      installed_envs: ['stable'],
      migrating: false,
      warning: null,
    };
    let installed = true;
    let release: () => void = () => {};
    const moved = new Promise<void>((r) => (release = r));
    const socket = await answerAtSocket(page, {
      'plugin:window|current_monitor': () => ({ value: { size: { width: 1366, height: 768 } } }),
      get_install_info: () => ({ value: { installed, version: installed ? '1.4.0' : null } }),
      get_game_options: () => ({ value: { language: null, scale: 4 } }),
      get_install_dir: () => ({ value: dir }),
      resolve_install_dir: (a) => ({ value: `${a.path}/quillomarch` }),
      set_install_dir: async () => {
        socket.push('migration-progress', 0);
        socket.push('migration-progress', 42);
        await moved;
        socket.push('migration-progress', 100);
        return { value: { ...dir, path: '/mnt/library/quillomarch', is_default: false } };
      },
      uninstall_game: () => ({ value: null }),
    });
    await openSettings(page, bridge);
    await page.locator('.settings-item', { hasText: 'Game' }).click();
    await expect(page.locator('.s-brand .s-muted')).toHaveText('Version 1.4.0');
    // A stored 4 on a 1366 x 768 screen shows the largest size that fits, and saves nothing.
    await expect(page.locator('.sel-trigger').nth(1)).toHaveText('960 × 540');
    await expect(page.locator('.s-warn-small')).toHaveText(
      '1440 × 810 and 1920 × 1080 exceed the space available on your screen (1366 × 720).',
    );

    await page.getByRole('button', { name: 'Change' }).click();
    await expect(page.locator('.s-migrate-head')).toHaveText('Moving the game…42 %');
    await expect(page.getByRole('button', { name: 'Change' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Uninstall' })).toBeDisabled();
    await page.screenshot({ path: join(shots, 'settings-game-moving-en.png') });
    const ask = socket.sent.find((c) => c.cmd === 'plugin:dialog|ask')!;
    expect(ask.args.message).toContain('/mnt/library/quillomarch');
    expect(ask.args).toMatchObject({ yesButtonLabel: 'Move the game', noButtonLabel: 'Cancel', kind: 'warning' });
    expect(ask.args.okLabel).toBeUndefined();
    release();
    await expect(page.locator('.s-migrate')).toHaveCount(0);
    await expect(page.locator('.s-path-text')).toHaveText('/mnt/library/quillomarch');
    expect(socket.sent.filter((c) => c.cmd === 'set_install_dir').map((c) => c.args)).toEqual([
      { path: '/mnt/library' },
    ]);
    expect(socket.sent.filter((c) => c.cmd === 'set_game_options')).toEqual([]);

    installed = false;
    await page.getByRole('button', { name: 'Uninstall' }).click();
    await expect
      .poll(() => socket.sent.filter((c) => c.cmd === 'uninstall_game').map((c) => c.args))
      .toEqual([{ env: 'stable' }]);
    const question = socket.sent.filter((c) => c.cmd === 'plugin:dialog|ask')[1];
    expect(question.args.message).toContain('STABLE');
    socket.push('game-uninstalled', 'stable');
    await expect(page.locator('.s-brand .s-muted')).toHaveText('Not installed');
    await expect(page.getByRole('button', { name: 'Uninstall' })).toHaveCount(0);
    await expect(page.getByRole('dialog')).toBeVisible();
  });
});

test.describe('the about tab', () => {
  test('shows the cached team with the member sheet, and the credits', async ({ page, bridge }) => {
    await seedContent(page);
    await openSettings(page, bridge);
    await page.locator('.settings-item', { hasText: 'About' }).click();
    await expect(page.locator('.s-btn-reset')).toHaveCount(0);
    await page.getByRole('tab', { name: 'Team' }).click();
    await expect(page.locator('.s-section .s-label')).toHaveText(['Development']);
    await expect(page.locator('.member-card')).toHaveCount(2);
    await expect(page.locator('.member-avatar-sm').first()).toHaveText('N');
    await expect(page.locator('.member-role-line').first()).toHaveText('Code, , Music,Writing');
    await page.screenshot({ path: join(shots, 'settings-about-team-en.png') });

    await page.locator('.member-card').first().click();
    const sheet = page.locator('.member-sheet');
    await expect(sheet).toBeFocused();
    await expect(page.locator('.member-role')).toHaveText(['Code', 'Music', 'Writing']);
    await expect(page.locator('.member-desc')).toHaveText('Writes the tides.');
    await page.screenshot({ path: join(shots, 'settings-about-sheet-en.png') });
    await page.keyboard.press('Escape');
    await expect(sheet).toHaveCount(0);
    await expect(page.getByRole('dialog')).toBeVisible();

    await page.locator('.member-card').nth(1).click();
    await expect(page.locator('.member-sep')).toHaveCount(0);
    await page.mouse.click(10, 10);
    await expect(page.locator('.member-sheet')).toHaveCount(0);
    await expect(page.locator('.settings-container')).toBeVisible();

    await page.getByRole('tab', { name: 'Credits' }).click();
    await expect(page.locator('.leader-row')).toHaveText(['DirectionAda Quill']);
    await expect(page.locator('.credit-paragraph').first()).toHaveText('Recorded by the coast.');
    await expect(page.locator('.s-card', { hasText: 'Strings' }).locator('.credit-grid span')).toHaveText([
      'Bo',
      'Cy',
      'Di',
      'Ed',
      'Fa',
    ]);
    await page.screenshot({ path: join(shots, 'settings-about-credits-en.png') });
  });

  test("the launcher row shows the running version and the updater's answer", async ({ page, bridge }) => {
    await openSettings(page, bridge);
    await page.locator('.settings-item', { hasText: 'About' }).click();
    await page.getByRole('tab', { name: 'Launcher' }).click();
    const version = await page.evaluate(() => window.__QL_BRIDGE_TEST__!.invoke<string>('plugin:app|version'));
    const rows = page.locator('.info-row .info-value');
    await expect(rows.nth(0)).toHaveText(version);
    // The bridge has no update manifest configured: its updater's check fails.
    await expect(rows.nth(1)).toHaveText('Unavailable offline');
    await expect(rows.nth(2)).toHaveText('20261003');
    // The platform it runs on: the browser of these tests runs on Linux.
    await expect(rows.nth(3)).toHaveText('Linux');
    await page.screenshot({ path: join(shots, 'settings-about-launcher-en.png') });
  });

  test('an offered update shows its version with the badge', async ({ page, bridge }) => {
    await answerAtSocket(page, {
      'plugin:updater|check': () => ({
        value: { rid: 7, version: '0.9.0', currentVersion: '0.7.1', date: null, body: null },
      }),
    });
    await openSettings(page, bridge);
    await page.locator('.settings-item', { hasText: 'About' }).click();
    await page.getByRole('tab', { name: 'Launcher' }).click();
    await expect(page.locator('.info-row .info-value').nth(1)).toHaveText('0.9.0Update available');
  });
});

// One screenshot per tab in each language.
for (const locale of ['en-US', 'fr-FR']) {
  test.describe(`screens in ${locale}`, () => {
    test.use({ locale });
    test('each tab', async ({ page, bridge }) => {
      await seedContent(page);
      await answerAtSocket(page, {
        'plugin:window|current_monitor': () => ({ value: { size: { width: 1920, height: 1080 } } }),
        get_install_info: () => ({ value: { installed: true, version: '1.4.0' } }),
        get_game_options: () => ({ value: { language: null, scale: 2 } }),
        get_gpu_info: () => ({ value: { dedicated: 'Radeon RX 7600', adapters: ['Radeon RX 7600'] } }),
        get_install_dir: () => ({
          value: {
            path: '/home/p/.local/share/quillomarch/games',
            is_default: true,
            installed_envs: ['stable'],
            migrating: false,
            warning: null,
          },
        }),
      });
      await openSettings(page, bridge);
      const lang = locale.slice(0, 2);
      await expect(page.locator('.s-card-desc strong')).toHaveText('Radeon RX 7600');
      await page.screenshot({ path: join(shots, `settings-launcher-${lang}.png`) });
      const items = page.locator('.settings-item');
      await items.nth(1).click();
      await expect(page.locator('.s-path-text')).toBeVisible();
      await page.screenshot({ path: join(shots, `settings-game-${lang}.png`) });
      await items.nth(2).click();
      await page.screenshot({ path: join(shots, `settings-controls-${lang}.png`) });
      await items.nth(3).click();
      await page.screenshot({ path: join(shots, `settings-about-${lang}.png`) });
      await page.locator('.settings-container').getByRole('tab').nth(1).click();
      await page.screenshot({ path: join(shots, `settings-about-team-${lang}.png`) });
      await page.locator('.settings-container').getByRole('tab').nth(2).click();
      await page.screenshot({ path: join(shots, `settings-about-credits-${lang}.png`) });
      await page.locator('.settings-container').getByRole('tab').nth(3).click();
      await expect(page.locator('.info-row').nth(1)).not.toContainText('…');
      await page.screenshot({ path: join(shots, `settings-about-launcher-${lang}.png`) });
    });
  });
}
