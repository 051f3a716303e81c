import { describe, expect, it } from 'vitest';
import type { ControlsResponse } from '../../src/api/types';
import {
  captureKey,
  isCustom,
  keyDisplayName,
  padCaptureFrame,
  shownButton,
  shownKey,
  storedPadStyle,
  toggleCapture,
  type CaptureTarget,
} from '../../src/screens/Controls/bindings';
import { placeLabels } from '../../src/screens/Controls/diagram/ControllerDiagram';
import { diagramViewBox, shapeEdgePoint } from '../../src/screens/Controls/diagram/geometry';
import { CONTROLLER_LAYOUTS, shapeOf } from '../../src/screens/Controls/diagram/layouts';

function controls(custom: Partial<ControlsResponse['custom']> = {}): ControlsResponse {
  const none = { keys: [], buttons: [] };
  return {
    actions: ['UP', 'DOWN', 'LEFT', 'RIGHT', 'A', 'B', 'X', 'Y'],
    pad_actions: ['A', 'B', 'X', 'Y'],
    game: {
      UP: { keys: ['KeyW', 'ArrowUp'], buttons: [] },
      DOWN: none,
      LEFT: none,
      RIGHT: none,
      A: { keys: ['KeyC', 'Space', 'Enter', 'NumpadEnter'], buttons: ['south'] },
      B: { keys: ['KeyX'], buttons: ['east', 'rb'] },
      X: { keys: [], buttons: ['west'] },
      Y: { keys: [], buttons: ['north'] },
    },
    custom: { keyboard: {}, gamepad: {}, pad_style: null, ...custom },
  };
}

describe('shown bindings', () => {
  const cases: Array<[string, ControlsResponse, string, string | null, string | null, boolean]> = [
    // name, controls, action, shown key, shown button, custom keyboard flag
    ['game keys only', controls(), 'A', 'KeyC', 'south', false],
    ['custom key wins', controls({ keyboard: { A: 'KeyQ' } }), 'A', 'KeyQ', 'south', true],
    ['no game key', controls(), 'DOWN', null, null, false],
    ['game button taken by another action', controls({ gamepad: { B: 'south' } }), 'A', 'KeyC', null, false],
    ['taken first game button falls to the next', controls({ gamepad: { A: 'east' } }), 'B', 'KeyX', 'rb', false],
    ['custom button', controls({ gamepad: { X: 'lt' } }), 'X', null, 'lt', false],
  ];
  it.each(cases)('%s', (_n, c, action, key, button, custom) => {
    expect(shownKey(c, action as 'A')).toBe(key);
    expect(shownButton(c, action as 'A')).toBe(button);
    expect(isCustom(c, 'keyboard', action as 'A')).toBe(custom);
  });
  it('reads the stored pad style only when it is a non-empty text', () => {
    expect(storedPadStyle(controls())).toBeNull();
    expect(storedPadStyle(controls({ pad_style: 'switch' }))).toBe('switch');
    expect(storedPadStyle(controls({ pad_style: '' as never }))).toBeNull();
  });
  it.each(['gamecube', 'Xbox', 'PLAYSTATION', ' switch'])(
    'reads a stored style it does not draw (%j) as the default',
    (stored) => {
      expect(storedPadStyle(controls({ pad_style: stored as never }))).toBe('xbox');
    },
  );
});

describe('keyDisplayName', () => {
  const names: Record<string, string> = { Space: 'Space', ArrowUp: 'Up arrow' };
  const translate = (c: string) => names[c] ?? '';
  const french = new Map([
    ['KeyQ', 'a'],
    ['Space', ' '],
    ['Digit1', '&'],
  ]);
  const cases: Array<[string, ReadonlyMap<string, string> | null, string]> = [
    ['Space', french, 'Space'],
    ['ArrowUp', null, 'Up arrow'],
    ['KeyQ', french, 'A'],
    ['Digit1', french, '&'],
    ['KeyQ', null, 'Q'],
    ['Digit5', null, '5'],
    ['NumpadAdd', null, 'Num Add'],
    ['F5', null, 'F5'],
    ['Backquote', new Map([['Backquote', '  ']]), 'Backquote'],
  ];
  it.each(cases)('%s', (code, layout, expected) => {
    expect(keyDisplayName(code, translate, layout)).toBe(expected);
  });
});

describe('capture rules', () => {
  const kb: CaptureTarget = { device: 'keyboard', action: 'A' };
  const gp: CaptureTarget = { device: 'gamepad', action: 'B' };
  const cases: Array<[string, CaptureTarget, string, boolean, CaptureTarget | null, string | null]> = [
    ['a key binds on the keyboard', kb, 'Tab', false, null, 'Tab'],
    ['Enter binds too', kb, 'Enter', false, null, 'Enter'],
    ['Escape cancels', kb, 'Escape', false, null, null],
    ['auto-repeat is swallowed', kb, 'KeyQ', true, kb, null],
    ['keys are swallowed while waiting for the pad', gp, 'KeyQ', false, gp, null],
    ['Escape cancels a pad capture', gp, 'Escape', false, null, null],
  ];
  it.each(cases)('%s', (_n, target, code, repeat, next, value) => {
    const out = captureKey(target, { code, repeat });
    expect(out.target).toEqual(next);
    expect(out.save?.value ?? null).toBe(value);
    if (value) expect(out.save).toEqual({ device: 'keyboard', action: 'A', value });
  });
  it('pressing a row toggles it and takes over from another row', () => {
    expect(toggleCapture(null, kb)).toEqual(kb);
    expect(toggleCapture(kb, { ...kb })).toBeNull();
    expect(toggleCapture(kb, gp)).toEqual(gp);
  });
});

describe('padCaptureFrame', () => {
  const pad = (index: number, pressed: number[], count = 17) => ({
    index,
    buttons: Array.from({ length: count }, (_, i) => ({ pressed: pressed.includes(i) })),
  });
  it('a button held from before counts only after release; another is taken; 16+ is never read', () => {
    const state = { held: new Set<string>(), first: true };
    expect(padCaptureFrame(state, [pad(0, [0])])).toBeNull();
    expect(padCaptureFrame(state, [pad(0, [0, 16])])).toBeNull();
    expect(padCaptureFrame(state, [pad(0, [])])).toBeNull();
    expect(padCaptureFrame(state, [null, pad(1, [0])])).toBe('south');
  });
  it('a different button pressed while one is held is taken', () => {
    const state = { held: new Set<string>(), first: true };
    padCaptureFrame(state, [pad(0, [0])]);
    expect(padCaptureFrame(state, [pad(0, [0, 13])])).toBe('dpad_down');
  });
});

describe('diagram', () => {
  const xbox = CONTROLLER_LAYOUTS.xbox;
  const box = diagramViewBox(xbox.width, xbox.height);
  it('places the drawing in its view box', () => {
    expect(box.width).toBeCloseTo(2818.18, 2);
    expect(box.height).toBeCloseTo(1984.63, 1);
    expect(box.unit).toBeCloseTo(1.155, 3);
    expect(box.x).toBeCloseTo(-394.55, 1);
    expect(box.y).toBeCloseTo(-84.82, 1);
  });
  const cases: Array<[string, Record<string, string | null>, string[], number[]]> = [
    [
      'default buttons',
      { A: 'south', B: 'east', X: 'west', Y: 'north' },
      ['Y', 'B', 'X', 'A'],
      [753.8, 955.92, 1158.05, 1360.17],
    ],
    [
      'pushed up from the bottom',
      { A: 'dpad_down', B: 'rs', X: 'dpad_left', Y: 'dpad_right' },
      ['B', 'X', 'Y', 'A'],
      [1113.63, 1315.75, 1517.88, 1720],
    ],
  ];
  it.each(cases)('spreads labels: %s', (_n, buttons, order, ys) => {
    const bindings = (['A', 'B', 'X', 'Y'] as const).map((action) => ({ action, button: buttons[action] }));
    const placed = placeLabels(xbox, bindings, box.unit);
    expect(placed.map((p) => p.action)).toEqual(order);
    placed.forEach((p, i) => expect(p.y).toBeCloseTo(ys[i], 1));
  });
  it('an action without a button sorts last with no shape', () => {
    const placed = placeLabels(
      xbox,
      [
        { action: 'A', button: null },
        { action: 'B', button: 'south' },
      ],
      box.unit,
    );
    expect(placed.map((p) => [p.action, p.shape === null])).toEqual([
      ['B', false],
      ['A', true],
    ]);
  });
  it('edge points sit on the radius, half the smaller side of a rect, or 40 for a polygon', () => {
    const ps = CONTROLLER_LAYOUTS.playstation;
    const back = shapeOf(ps, 'back')!;
    const e = shapeEdgePoint(back, { x: 514.2 + 19 + 100, y: 557.6 + 43.4 });
    expect(e.x).toBeCloseTo(514.2 + 19 + 19, 6);
    const lt = shapeOf(xbox, 'lt')!;
    expect(shapeEdgePoint(lt, { x: 750, y: 240 })).toEqual({ x: 750, y: 180 });
    const ls = shapeOf(xbox, 'ls')!;
    expect(shapeEdgePoint(ls, { x: 449.8, y: 887.9 })).toEqual({ x: 449.8, y: 887.9 });
  });
});
