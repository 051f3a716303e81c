// A controllable gamepad for the page: navigator.getGamepads answers one standard pad whose buttons
// and axes the test sets. Every press waits on animation frames, never on a clock, so that the
// page's per-frame loops have seen each state before the next one.
import type { Page } from '@playwright/test';

export const BUTTON = {
  A: 0,
  B: 1,
  X: 2,
  Y: 3,
  LB: 4,
  RB: 5,
  BACK: 8,
  START: 9,
  UP: 12,
  DOWN: 13,
  LEFT: 14,
  RIGHT: 15,
} as const;

interface FakePadWindow {
  __fakePad: {
    connected: boolean;
    buttons: { pressed: boolean; touched: boolean; value: number }[];
    axes: number[];
  };
}

export async function installFakePad(page: Page): Promise<void> {
  await page.addInitScript(() => {
    const pad = {
      id: 'Test pad (STANDARD GAMEPAD)',
      index: 0,
      connected: true,
      mapping: 'standard',
      timestamp: 0,
      buttons: Array.from({ length: 17 }, () => ({ pressed: false, touched: false, value: 0 })),
      axes: [0, 0, 0, 0],
    };
    (window as unknown as FakePadWindow).__fakePad = pad;
    Object.defineProperty(navigator, 'getGamepads', {
      configurable: true,
      value: () => [pad.connected ? pad : null, null, null, null],
    });
  });
}

// Resolves after `count` animation frames: every frame loop registered before has run since.
export async function frames(page: Page, count = 2): Promise<void> {
  await page.evaluate(
    (n) =>
      new Promise<void>((resolve) => {
        const step = (left: number) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
        step(n);
      }),
    count,
  );
}

export async function setButton(page: Page, index: number, pressed: boolean): Promise<void> {
  await page.evaluate(
    ([i, down]) => {
      const b = (window as unknown as FakePadWindow).__fakePad.buttons[i as number];
      b.pressed = down as boolean;
      b.touched = down as boolean;
      b.value = down ? 1 : 0;
    },
    [index, pressed] as const,
  );
  await frames(page);
}

// A press and its release, each seen by at least one frame.
export async function tap(page: Page, index: number, times = 1): Promise<void> {
  for (let i = 0; i < times; i++) {
    await setButton(page, index, true);
    await setButton(page, index, false);
  }
}

export async function setAxes(page: Page, axes: [number, number, number, number]): Promise<void> {
  await page.evaluate((a) => {
    (window as unknown as FakePadWindow).__fakePad.axes = a;
  }, axes);
  await frames(page);
}
