import { randomBytes } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import type { Page } from '@playwright/test';
import { PENDING_COMMANDS } from '../../src/api/commands';
import { expect, test, type Bridge } from './bridge';

type Settled = { ok: true; value: unknown } | { ok: false; error: unknown; isError: boolean };

// Calls a command through the page's own shell module and reports how its promise settled.
async function call(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<Settled> {
  return page.evaluate(
    async ([cmd, args]) => {
      const shell = window.__QL_BRIDGE_TEST__;
      if (!shell) throw new Error('the shell module did not load');
      try {
        return { ok: true as const, value: await shell.invoke(cmd as string, args as Record<string, unknown>) };
      } catch (e) {
        return { ok: false as const, error: e, isError: e instanceof Error };
      }
    },
    [cmd, args] as const,
  );
}

async function openPage(page: Page, bridge: Bridge, errors: string[] = []): Promise<void> {
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
}

test('the page loads without a console error and answers its commands', async ({ page, bridge }) => {
  const errors: string[] = [];
  await openPage(page, bridge, errors);
  // The page asked the back end whether it is online (the bridge points at a closed port: offline).
  await expect(page.locator('.caption .players')).toHaveClass(/offline/);
  // The window title machine read the title through the shell and set it back.
  expect(await call(page, 'plugin:window|title')).toEqual({ ok: true, value: 'Quillomarch launcher' });
  expect(await call(page, 'get_gpu_preference')).toEqual({ ok: true, value: false });
  // Fonts and styles come from the embedded table.
  expect(await page.evaluate(() => getComputedStyle(document.getElementById('app')!).fontFamily)).toContain('Barlow');
  const loaded = await page.evaluate(async () => {
    const faces = [
      '400 16px Barlow',
      '500 16px Barlow',
      '600 16px Barlow',
      '600 16px "Barlow Condensed"',
      '700 16px "Barlow Condensed"',
    ];
    return Promise.all(faces.map(async (f) => (await document.fonts.load(f)).map((face) => face.status)));
  });
  expect(loaded).toEqual([['loaded'], ['loaded'], ['loaded'], ['loaded'], ['loaded']]);
  // This shell offers no self-updater, so the start-up update check fails (and says so); so does a
  // command whose row is still to come in the back end's table. Nothing else may.
  const pending = (e: string) => PENDING_COMMANDS.some((cmd) => e.endsWith(` Command ${cmd} not found`));
  expect(errors.filter((e) => !e.startsWith('Failed to check update:') && !pending(e))).toEqual([]);
});

test('commands settle through the bridge as the shell answers them', async ({ page, bridge }) => {
  await openPage(page, bridge);
  const cases: Array<{ name: string; cmd: string; args?: Record<string, unknown>; expect: (s: Settled) => void }> = [
    {
      name: 'an own command resolves',
      cmd: 'get_gpu_preference',
      expect: (s) => expect(s).toEqual({ ok: true, value: false }),
    },
    {
      name: 'an unknown command rejects with the not-found text',
      cmd: 'nope',
      expect: (s) => expect(s).toEqual({ ok: false, error: 'Command nope not found', isError: false }),
    },
    {
      name: 'an argument error rejects with its text',
      cmd: 'set_gpu_preference',
      args: { enabled: 'yes' },
      expect: (s) => {
        expect(s.ok).toBe(false);
        const error = (s as { error: unknown }).error;
        expect(typeof error).toBe('string');
        expect(error as string).toMatch(/^invalid args `enabled` for command `set_gpu_preference`: /);
      },
    },
    {
      name: 'a refused plugin command rejects with the ACL text',
      cmd: 'plugin:window|center',
      expect: (s) =>
        expect(s).toEqual({ ok: false, error: 'Command plugin:window|center not allowed by ACL', isError: false }),
    },
    {
      name: 'the application version',
      cmd: 'plugin:app|version',
      expect: (s) => expect(s).toEqual({ ok: true, value: '0.7.1' }),
    },
    {
      name: 'a listener id',
      cmd: 'plugin:event|listen',
      args: { event: 'player_count' },
      expect: (s) => expect(s).toMatchObject({ ok: true, value: expect.any(Number) }),
    },
  ];
  for (const c of cases) {
    await test.step(c.name, async () => c.expect(await call(page, c.cmd, c.args)));
  }
});

test('a stored preference survives a round trip through the settings file', async ({ page, bridge }) => {
  await openPage(page, bridge);
  expect(await call(page, 'set_gpu_preference', { enabled: true })).toEqual({ ok: true, value: null });
  expect(await call(page, 'get_gpu_preference')).toEqual({ ok: true, value: true });
});

test.describe('with APPDATA naming a file', () => {
  test.use({
    bridgeOptions: {
      env: (root) => {
        const file = join(root, 'appdata-is-a-file');
        writeFileSync(file, 'not a folder');
        return { APPDATA: file };
      },
    },
  });

  test('a failing command rejects with its error object', async ({ page, bridge }) => {
    await openPage(page, bridge);
    const s = await call(page, 'set_gpu_preference', { enabled: true });
    expect(s.ok).toBe(false);
    const { error, isError } = s as { error: unknown; isError: boolean };
    expect(isError).toBe(false);
    expect(error).toMatchObject({ kind: 'io', message: expect.any(String) });
    expect(Object.keys(error as object).sort()).toEqual(expect.arrayContaining(['kind', 'message']));
  });
});

// A raw WebSocket handshake: the status the bridge answers it with (101 when it upgrades).
function handshake(bridge: Bridge, path: string, headers: Record<string, string | undefined>): Promise<number> {
  return new Promise((resolve, reject) => {
    const all: Record<string, string> = {
      Connection: 'Upgrade',
      Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
      Host: `127.0.0.1:${bridge.port}`,
      Origin: bridge.origin,
    };
    for (const [k, v] of Object.entries(headers)) {
      if (v === undefined) delete all[k];
      else all[k] = v;
    }
    const req = http.request({ host: '127.0.0.1', port: bridge.port, path, headers: all, setHost: false });
    req.on('upgrade', (_res, socket) => {
      socket.destroy();
      resolve(101);
    });
    req.on('response', (res) => {
      res.resume();
      resolve(res.statusCode ?? 0);
    });
    req.on('error', reject);
    req.end();
  });
}

test('the WebSocket refuses a missing or wrong token, a foreign Origin and a foreign Host', async ({ bridge }) => {
  const good = `/ipc?token=${bridge.token}`;
  const cases: Array<[string, string, Record<string, string | undefined>, number]> = [
    ['the page origin with its token', good, {}, 101],
    ['no token', '/ipc', {}, 403],
    ['an empty token', '/ipc?token=', {}, 403],
    ['a wrong token', `/ipc?token=${'0'.repeat(bridge.token.length)}`, {}, 403],
    ['a token prefix', `/ipc?token=${bridge.token.slice(0, -1)}`, {}, 403],
    ['a foreign Origin', good, { Origin: 'http://evil.example' }, 403],
    ['the right host under another name', good, { Origin: `http://localhost:${bridge.port}` }, 403],
    ['no Origin', good, { Origin: undefined }, 403],
    ['a path below /ipc without the token', '/ipc/x', {}, 403],
    ['a path below /ipc from a foreign Origin', `/ipc/x?token=${bridge.token}`, { Origin: 'http://evil.example' }, 403],
    ['a foreign Host', good, { Host: `evil.example:${bridge.port}` }, 403],
    ['localhost as Host', good, { Host: `localhost:${bridge.port}` }, 403],
  ];
  for (const [name, path, headers, status] of cases) {
    await test.step(name, async () => expect(await handshake(bridge, path, headers)).toBe(status));
  }
});

test('only /ipc itself upgrades: every other path beginning with it is refused', async ({ bridge }) => {
  const token = `token=${bridge.token}`;
  const paths = ['/ipc', '/ipc/', '/ipc/x', '/ipcx', '/ipc;x'];
  const callers: Array<[string, (path: string) => string, Record<string, string | undefined>]> = [
    ['without a token', (path) => path, {}],
    ['from a foreign Origin', (path) => `${path}?${token}`, { Origin: 'http://evil.example' }],
  ];
  for (const path of paths) {
    for (const [name, target, headers] of callers) {
      await test.step(`${path} ${name}`, async () => expect(await handshake(bridge, target(path), headers)).toBe(403));
    }
  }
  // With the page's own token and Origin a look-alike path is still no way in.
  for (const path of paths.slice(1)) {
    await test.step(`${path} with the token`, async () =>
      expect(await handshake(bridge, `${path}?${token}`, {})).toBe(403));
  }
  expect(await handshake(bridge, `/ipc?${token}`, {})).toBe(101);
});

test('the page itself is refused under a foreign Host', async ({ bridge }) => {
  const status = (host: string) =>
    new Promise<number>((resolve, reject) => {
      http
        .get({ host: '127.0.0.1', port: bridge.port, path: '/', headers: { Host: host }, setHost: false }, (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        })
        .on('error', reject);
    });
  expect(await status(`127.0.0.1:${bridge.port}`)).toBe(200);
  expect(await status(`attacker.example:${bridge.port}`)).toBe(403);
});

test('a socket opened by the page without the token is refused', async ({ page, bridge }) => {
  await openPage(page, bridge);
  const outcome = await page.evaluate(
    (port) =>
      new Promise<string>((resolve) => {
        const ws = new WebSocket(`ws://127.0.0.1:${port}/ipc`);
        ws.onopen = () => resolve('open');
        ws.onclose = () => resolve('closed');
      }),
    bridge.port,
  );
  expect(outcome).toBe('closed');
});

test.describe('with a config file', () => {
  test.use({
    bridgeOptions: {
      config: {
        api_base_url: 'http://127.0.0.1:9/api/',
        dialog_answers: { open: ['/games/quillomarch', null], ask: [true, false] },
      },
    },
  });

  test('the API base and the scripted dialog answers come from it', async ({ page, bridge }) => {
    await openPage(page, bridge);
    expect(await call(page, 'get_api_base')).toEqual({ ok: true, value: 'http://127.0.0.1:9/api' });
    const picker = { directory: true, multiple: false };
    const answers = [];
    for (const [cmd, args] of [
      ['plugin:dialog|open', picker],
      ['plugin:dialog|open', picker],
      ['plugin:dialog|open', picker],
      ['plugin:dialog|ask', { message: 'Move?' }],
      ['plugin:dialog|ask', { message: 'Move?' }],
      ['plugin:dialog|ask', { message: 'Move?' }],
    ] as const) {
      answers.push(await call(page, cmd, args));
    }
    expect(answers.map((a) => (a.ok ? a.value : a))).toEqual(['/games/quillomarch', null, null, true, false, false]);
  });
});
