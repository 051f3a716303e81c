// The controls commands as the page calls them, against the real back end behind the test bridge.
import type { Page } from '@playwright/test';
import { expect, test } from './bridge';

type Settled = { ok: true; value: unknown } | { ok: false; error: unknown };

async function call(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<Settled> {
  return page.evaluate(
    async ([cmd, args]) => {
      const shell = window.__QL_BRIDGE_TEST__;
      if (!shell) throw new Error('the shell module did not load');
      try {
        return { ok: true as const, value: await shell.invoke(cmd as string, args as Record<string, unknown>) };
      } catch (e) {
        return { ok: false as const, error: e };
      }
    },
    [cmd, args] as const,
  );
}

interface Controls {
  actions: string[];
  pad_actions: string[];
  game: Record<string, { keys: string[]; buttons: string[] }>;
  custom: { keyboard: Record<string, string>; gamepad: Record<string, string>; pad_style: string | null };
}

test('bindings are read, changed and refused as the controls screen calls them', async ({ page, bridge }) => {
  await page.goto(bridge.url);
  await page.waitForFunction(() => window.__QL_BRIDGE_TEST__ !== undefined);

  const first = await call(page, 'get_controls', { env: 'stable' });
  expect(first.ok).toBe(true);
  const controls = (first as { value: Controls }).value;
  expect(controls.actions).toEqual(['UP', 'DOWN', 'LEFT', 'RIGHT', 'A', 'B', 'X', 'Y']);
  expect(Object.keys(controls.game)).toEqual(['A', 'B', 'DOWN', 'LEFT', 'RIGHT', 'UP', 'X', 'Y']);
  expect(controls.game.A).toEqual({ keys: ['KeyC', 'Space', 'Enter', 'NumpadEnter'], buttons: ['south'] });
  expect(controls.custom).toEqual({ keyboard: {}, gamepad: {}, pad_style: null });

  const changed = await call(page, 'set_control_binding', {
    env: 'stable',
    device: 'keyboard',
    action: 'A',
    value: 'Space',
  });
  expect(changed).toMatchObject({ ok: true, value: { custom: { keyboard: { A: 'Space' }, gamepad: {} } } });
  const dropped = await call(page, 'set_control_binding', {
    env: 'stable',
    device: 'keyboard',
    action: 'A',
    value: null,
  });
  expect(dropped).toMatchObject({ ok: true, value: { custom: { keyboard: {} } } });

  const refusals: Array<[Record<string, unknown>, Record<string, unknown>]> = [
    [
      { device: 'mouse', action: 'A', value: 'KeyC' },
      { kind: 'invalid_option', message: 'Unknown device', code: 'UNKNOWN_DEVICE' },
    ],
    [
      { device: 'gamepad', action: 'UP', value: 'south' },
      { kind: 'invalid_option', message: 'Unknown action', code: 'UNKNOWN_ACTION' },
    ],
    [
      { device: 'keyboard', action: 'A', value: 'Escape' },
      { kind: 'invalid_option', message: 'Key not supported', code: 'KEY_NOT_SUPPORTED' },
    ],
    [
      { device: 'gamepad', action: 'A', value: 'Start' },
      { kind: 'invalid_option', message: 'Button not supported', code: 'KEY_NOT_SUPPORTED' },
    ],
  ];
  for (const [args, error] of refusals) {
    expect(await call(page, 'set_control_binding', { env: 'stable', ...args })).toEqual({ ok: false, error });
  }
  expect(
    await call(page, 'set_control_binding', { env: 'alpha', device: 'keyboard', action: 'A', value: 'Space' }),
  ).toEqual({
    ok: false,
    error: { kind: 'invalid_env', message: 'Unknown environment' },
  });
  expect(await call(page, 'set_pad_style', { style: 'Xbox' })).toEqual({
    ok: false,
    error: { kind: 'invalid_option', message: 'Unknown controller style', code: 'UNKNOWN_STYLE' },
  });
  expect(await call(page, 'set_pad_style', { style: 'switch' })).toEqual({ ok: true, value: null });
  expect(await call(page, 'reset_controls', { env: 'beta' })).toMatchObject({
    ok: true,
    value: { custom: { keyboard: {}, gamepad: {}, pad_style: 'switch' } },
  });
  // The pad list answers an array of names (empty without pad devices), never an error.
  const pads = await call(page, 'list_gamepads');
  expect(pads.ok).toBe(true);
  expect(Array.isArray((pads as { value: unknown }).value)).toBe(true);
});
