// The settings dialog's controls tab in Chromium against the real back end through the bridge: the
// back end validates and stores every capture, and lists the pads the bridge's config names.
import { join } from 'node:path';
import type { Locator, Page } from '@playwright/test';
import { expect, test, type Bridge } from './bridge';
import { BUTTON, frames, installFakePad, setButton, tap } from './fakepad';

const SHOTS = join(process.env.QL_PLAYWRIGHT_OUTPUT ?? 'test-results', 'screenshots');

interface Custom {
  keyboard: Record<string, string>;
  gamepad: Record<string, string>;
  pad_style: string | null;
}

async function storedCustom(page: Page): Promise<Custom> {
  return page.evaluate(async () => {
    const answer = await window.__QL_BRIDGE_TEST__!.invoke<{ custom: Custom }>('get_controls', { env: 'stable' });
    return answer.custom;
  });
}

async function openControls(page: Page, bridge: Bridge, height = 720): Promise<void> {
  await page.setViewportSize({ width: 1280, height });
  await page.goto(bridge.url);
  await expect(page.locator('#app .caption')).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  await page.locator('.caption .gear').click();
  await page.locator('.settings-item', { hasText: 'Controls' }).click();
  await expect(page.locator('.ctl-tab')).toBeVisible();
}

const keyOf = (page: Page, device: string, action: string): Locator =>
  page.locator(`.ctl-key[aria-labelledby="ctl-${device}-${action}"]`);
const rowOf = (page: Page, device: string, action: string): Locator =>
  page.locator('.ctl-row', { has: page.locator(`#ctl-${device}-${action}`) });

test('keyboard captures are stored, moved and refused by the back end', async ({ page, bridge }) => {
  await openControls(page, bridge);
  const dialog = page.getByRole('dialog');
  const a = keyOf(page, 'keyboard', 'A');
  const x = keyOf(page, 'keyboard', 'X');
  const up = keyOf(page, 'keyboard', 'UP');
  await expect(page.locator('.ctl-list .ctl-label')).toHaveText([
    'Up',
    'Down',
    'Left',
    'Right',
    'Confirm / Interact',
    'Back / Run',
    'Menu',
    'Registered item',
  ]);
  // The game's own first keys, without the custom look.
  await expect(a).toHaveText('C');
  await expect(up).toHaveText('Up arrow');
  await expect(page.locator('.ctl-key.custom')).toHaveCount(0);
  await expect(page.locator('.ctl-revert')).toHaveCount(0);

  // Escape cancels the capture and leaves the dialog open.
  await a.click();
  await expect(a).toHaveText('Press a key…');
  await expect(a).toHaveAttribute('aria-pressed', 'true');
  await page.keyboard.press('Escape');
  await expect(a).toHaveAttribute('aria-pressed', 'false');
  await expect(a).toHaveText('C');
  await expect(dialog).toBeVisible();

  await a.click();
  await page.keyboard.press('KeyE');
  await expect(a).toHaveText('E');
  await expect(a).toHaveClass(/custom/);
  await expect(rowOf(page, 'keyboard', 'A').locator('.ctl-revert')).toBeVisible();
  // Another action taking the same key takes it away from the first one.
  await x.click();
  await page.keyboard.press('KeyE');
  await expect(x).toHaveText('E');
  await expect(a).toHaveText('C');
  await expect(a).not.toHaveClass(/custom/);
  expect((await storedCustom(page)).keyboard).toEqual({ X: 'KeyE' });

  // A key outside the accepted names is refused: the error line shows and the row keeps its key.
  await up.click();
  await page.keyboard.press('NumLock');
  const error = page.getByRole('alert');
  await expect(error).toHaveText("Couldn't save this key.");
  await expect(up).toHaveText('Up arrow');
  await expect(up).toHaveAttribute('aria-pressed', 'false');
  expect((await storedCustom(page)).keyboard).toEqual({ X: 'KeyE' });
  await error.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(SHOTS, 'controls-keyboard-refused-en.png') });

  // Tab is a key like any other while listening; the next save clears the error line.
  await up.click();
  await page.keyboard.press('Tab');
  await expect(up).toHaveText('Tab');
  await expect(error).toHaveCount(0);
  await expect(up).toBeFocused();
  // Giving an action its own first game key drops the custom binding.
  await x.click();
  await page.keyboard.press('KeyV');
  await expect(x).toHaveText('V');
  await expect(x).not.toHaveClass(/custom/);
  expect((await storedCustom(page)).keyboard).toEqual({ UP: 'Tab' });

  await rowOf(page, 'keyboard', 'UP').locator('.ctl-revert').click();
  await expect(up).toHaveText('Up arrow');
  await expect(up).not.toHaveClass(/custom/);

  await a.click();
  await page.keyboard.press('ShiftLeft');
  await expect(a).toHaveText('Left Shift');
  await b(page).click();
  await expect(b(page)).toHaveText('Press a key…');
  // The dialog's Reset ends the capture and brings back the game's keys.
  await page.locator('.s-btn-reset').click();
  await expect(b(page)).toHaveAttribute('aria-pressed', 'false');
  await expect(a).toHaveText('C');
  await expect(page.locator('.ctl-key.custom')).toHaveCount(0);
  expect(await storedCustom(page)).toEqual({ keyboard: {}, gamepad: {}, pad_style: null });
});

const b = (page: Page) => keyOf(page, 'keyboard', 'B');

test('without a listed pad the pad rows are disabled and the diagram still shows', async ({ page, bridge }) => {
  await openControls(page, bridge);
  const device = page.getByTestId('ctl-pad-device');
  await expect(device).toContainText('No controller detected. Plug one in or connect it over Bluetooth.');
  await expect(device.locator('.ctl-status')).toHaveText('Not detected');
  await page.getByRole('tab', { name: 'Controller' }).click();
  await expect(page.getByRole('tab', { name: 'Controller' })).toHaveAttribute('aria-selected', 'true');
  for (const action of ['A', 'B', 'X', 'Y']) {
    await expect(keyOf(page, 'gamepad', action)).toBeDisabled();
    await expect(page.locator(`#ctl-gamepad-${action}`)).toHaveClass(/off/);
  }
  await expect(page.getByRole('img', { name: /Controller diagram/ })).toBeVisible();
  await expect(page.locator('.ctl-fixed')).toHaveText('Left stick · D-pad');
  await keyOf(page, 'gamepad', 'A').hover({ force: true });
  await expect(page.getByText('Connect a controller to reassign this command')).toBeVisible();
});

test.describe('with a pad listed by the bridge', () => {
  test.use({ bridgeOptions: { config: { pads: ['Wireless Controller'], timings: { controls_pad_gather: 0 } } } });

  test('the devices card shows the pad, and a pad capture takes a new press only', async ({ page, bridge }) => {
    await installFakePad(page);
    await openControls(page, bridge);
    const device = page.getByTestId('ctl-pad-device');
    await expect(device).toContainText('Wireless Controller');
    await expect(device.locator('.ctl-status')).toHaveText('Connected');
    await expect(device.locator('.ctl-status')).toHaveClass(/on/);

    // A keyboard capture leaves the pad navigation on: A on the listening button ends it, B cancels it.
    const keyA = keyOf(page, 'keyboard', 'A');
    await keyA.focus();
    await tap(page, BUTTON.A);
    await expect(keyA).toHaveAttribute('aria-pressed', 'true');
    await tap(page, BUTTON.A);
    await expect(keyA).toHaveAttribute('aria-pressed', 'false');
    await tap(page, BUTTON.A);
    await expect(keyA).toHaveAttribute('aria-pressed', 'true');
    await tap(page, BUTTON.B);
    await expect(keyA).toHaveAttribute('aria-pressed', 'false');
    await expect(keyA).toHaveText('C');
    await expect(page.getByRole('dialog')).toBeVisible();

    // The bumpers switch the device tabs from inside them.
    await page.getByRole('tab', { name: 'Keyboard' }).focus();
    await tap(page, BUTTON.RB);
    await expect(page.getByRole('tab', { name: 'Controller' })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tab', { name: 'Controller' })).toBeFocused();
    const padA = keyOf(page, 'gamepad', 'A');
    const padB = keyOf(page, 'gamepad', 'B');
    await expect(padA.getByRole('img')).toHaveAccessibleName('A');
    await expect(padB.getByRole('img')).toHaveAccessibleName('B');

    // The pad's A presses the focused key button and starts the capture; while it stays held it
    // binds nothing, and keyboard keys other than Escape are swallowed.
    await padB.focus();
    await setButton(page, BUTTON.A, true);
    await expect(padB).toHaveAttribute('aria-pressed', 'true');
    await frames(page, 4);
    await page.keyboard.press('KeyQ');
    await expect(padB).toHaveText('Press a key…');
    await setButton(page, BUTTON.A, false);
    // A fresh press of A binds "south" to B: no click, no new capture, no focus move.
    await setButton(page, BUTTON.A, true);
    await expect(padB.getByRole('img')).toHaveAccessibleName('A');
    await frames(page, 4);
    await setButton(page, BUTTON.A, false);
    await expect(padB).toHaveAttribute('aria-pressed', 'false');
    await expect(padB).toBeFocused();
    await expect(padB).toHaveClass(/custom/);
    // A's only game button went to B: A shows none, and its diagram label comes last with "—".
    await expect(padA).toHaveText('—');
    const lastLabel = page.locator('.ctl-sw g[data-action]').last();
    await expect(lastLabel).toHaveAttribute('data-action', 'A');
    await expect(lastLabel.locator('.ctl-sw-sub')).toHaveText('—');
    await expect(lastLabel.locator('line')).toHaveCount(0);
    expect((await storedCustom(page)).gamepad).toEqual({ B: 'south' });

    // Escape ends a pad capture without a save and without closing the dialog.
    await keyOf(page, 'gamepad', 'Y').click();
    await page.keyboard.press('Escape');
    await expect(keyOf(page, 'gamepad', 'Y')).toHaveAttribute('aria-pressed', 'false');
    await expect(page.getByRole('dialog')).toBeVisible();
    // A trigger is accepted as a binding; the pad list goes on answering while the tab shows.
    await keyOf(page, 'gamepad', 'Y').click();
    // The capture's first frame must have run, or the press counts as held from before it.
    await expect(keyOf(page, 'gamepad', 'Y')).toHaveAttribute('aria-pressed', 'true');
    await frames(page, 4);
    await tap(page, 7);
    await expect(keyOf(page, 'gamepad', 'Y')).toHaveText('RT');
    expect((await storedCustom(page)).gamepad).toEqual({ B: 'south', Y: 'rt' });

    await rowOf(page, 'gamepad', 'B').locator('.ctl-revert').click();
    await expect(padA.getByRole('img')).toHaveAccessibleName('A');
    await expect(padB.getByRole('img')).toHaveAccessibleName('B');
  });

  test('each controller style, its glyphs and labels; the chosen style is stored', async ({ page, bridge }) => {
    await openControls(page, bridge, 1000);
    await page.getByRole('tab', { name: 'Controller' }).click();
    const faces: Record<string, string[]> = {
      xbox: ['A', 'B', 'X', 'Y'],
      playstation: ['✕', '○', '□', '△'],
      switch: ['B', 'A', 'Y', 'X'],
    };
    const names: Record<string, string> = { xbox: 'Xbox', playstation: 'PlayStation', switch: 'Switch' };
    for (const style of ['xbox', 'playstation', 'switch']) {
      const tab = page.getByRole('tab', { name: names[style], exact: true });
      await tab.click();
      await expect(tab).toHaveAttribute('aria-selected', 'true');
      for (const [i, action] of ['A', 'B', 'X', 'Y'].entries()) {
        await expect(keyOf(page, 'gamepad', action).getByRole('img')).toHaveAccessibleName(faces[style][i]);
      }
      // The diagram's labels run by the height of their buttons: north first, south last.
      const [south, east, west, north] = faces[style];
      await expect(page.locator('.ctl-sw g[data-action] .ctl-sw-sub')).toHaveText([north, east, west, south]);
      await expect(page.locator('.ctl-figure figcaption')).toContainText(
        style === 'switch' ? 'Switch Pro Controller' : names[style],
      );
      await page.evaluate(() => document.fonts.ready);
      // The dialog keeps its height: its content scrolls to bring the picture and the rows into view.
      await page.locator('.ctl-pad-head').evaluate((e) => e.scrollIntoView({ block: 'start' }));
      await page.locator('.settings-container').screenshot({ path: join(SHOTS, `controls-pad-${style}-en.png`) });
    }
    await expect.poll(async () => (await storedCustom(page)).pad_style).toBe('switch');

    // The next opening starts on the keyboard and brings back the stored style.
    await page.keyboard.press('Escape');
    await page.locator('.caption .gear').click();
    await page.locator('.settings-item', { hasText: 'Controls' }).click();
    await expect(page.getByRole('tab', { name: 'Keyboard' })).toHaveAttribute('aria-selected', 'true');
    await page.locator('.settings-container').screenshot({ path: join(SHOTS, 'controls-keyboard-en.png') });
    await page.getByRole('tab', { name: 'Controller' }).click();
    await expect(page.getByRole('tab', { name: 'Switch', exact: true })).toHaveAttribute('aria-selected', 'true');
  });
});

// Keyboard remaps are served by the Windows launcher's keyboard hook only: elsewhere the tab says so.
for (const { platform, note } of [
  { platform: 'Linux x86_64', note: true },
  { platform: 'Win32', note: false },
]) {
  test(`on ${platform} the tab ${note ? 'says' : 'does not say'} that keyboard remaps work only on Windows`, async ({
    page,
    bridge,
  }) => {
    await page.addInitScript((reported) => {
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => reported, configurable: true });
      Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined, configurable: true });
    }, platform);
    await openControls(page, bridge);
    const line = page.getByRole('note');
    if (note) {
      await expect(line).toHaveText(
        'On this system keyboard remaps are not applied while the game runs: they work only on Windows. ' +
          'Controller remaps of A, B, X and Y still apply.',
      );
      await page.screenshot({ path: join(SHOTS, 'controls-keyboard-windows-only-en.png') });
    } else {
      await expect(page.locator('.ctl-banner')).toBeVisible();
      await expect(line).toHaveCount(0);
    }
  });
}
