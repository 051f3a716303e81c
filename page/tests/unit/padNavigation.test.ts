import { describe, expect, it } from 'vitest';
import { findNeighbour, neighbourScore, type Box, type Direction } from '../../src/gamepad/geometry';
import {
  INITIAL_LOOP,
  mergePads,
  stepLoop,
  type LoopState,
  type PadAction,
  type PadInput,
} from '../../src/gamepad/loop';
import { pausePadNavigation, padNavigationPaused } from '../../src/gamepad/pause';

const box = (left: number, top: number, right: number, bottom: number): Box => ({ left, top, right, bottom });
const from = box(100, 100, 300, 140);

describe('neighbourScore', () => {
  const cases: Array<[string, Box, Direction, number | null]> = [
    ['straight right', box(320, 100, 520, 140), 'right', 20],
    ['right and lower: gap and offset weigh in', box(310, 200, 510, 240), 'right', 220],
    ['overlap of 3 px still counts as right', box(297, 100, 497, 140), 'right', 0],
    ['overlap of 5 px does not', box(295, 100, 495, 140), 'right', null],
    ['a box to the left is not to the right', box(0, 100, 80, 140), 'right', null],
    ['straight up', box(100, 40, 300, 90), 'up', 10],
    ['up with a horizontal gap of 10 and offset 160', box(310, 40, 330, 90), 'up', 10 + 30 + 0.3 * 120],
    ['down overlapping 4 px counts', box(100, 136, 300, 180), 'down', 0.0],
    ['down overlapping 5 px does not', box(100, 135, 300, 180), 'down', null],
    ['left with vertical offset', box(0, 110, 90, 150), 'left', 10 + 0.3 * 10],
  ];
  it.each(cases)('%s', (_name, candidate, dir, expected) => {
    const score = neighbourScore(from, candidate, dir);
    if (expected === null) expect(score).toBeNull();
    else expect(score).toBeCloseTo(expected, 9);
  });
});

describe('findNeighbour', () => {
  it('takes the lowest score', () => {
    expect(findNeighbour(from, [box(310, 200, 510, 240), box(320, 100, 520, 140)], 'right')).toBe(1);
  });
  it('keeps document order on equal scores', () => {
    // Mirror images above and below the line: the same score.
    const above = box(320, 40, 520, 80);
    const below = box(320, 160, 520, 200);
    expect(findNeighbour(from, [above, below], 'right')).toBe(0);
    expect(findNeighbour(from, [below, above], 'right')).toBe(0);
  });
  it('answers -1 when nothing lies that way', () => {
    expect(findNeighbour(from, [box(0, 100, 80, 140)], 'right')).toBe(-1);
    expect(findNeighbour(from, [], 'up')).toBe(-1);
  });
});

const pad = (pressed: number[], axes: number[] = [0, 0, 0, 0]) => ({
  buttons: Array.from({ length: 17 }, (_, i) => ({ pressed: pressed.includes(i) })),
  axes,
});

describe('mergePads', () => {
  it('ORs buttons and keeps the strongest axis, an earlier pad winning ties', () => {
    const merged = mergePads([pad([0], [0.3, -0.6, 0, 0.1]), null, pad([5], [-0.3, 0.7, 0, -0.1])]);
    expect(merged.buttons[0]).toBe(true);
    expect(merged.buttons[5]).toBe(true);
    expect(merged.buttons[1]).toBeFalsy();
    expect(merged.axes).toEqual({ x: 0.3, y: 0.7, scroll: 0.1 });
  });
  it('reads nothing from no pads', () => {
    expect(mergePads([])).toEqual({ buttons: [], axes: { x: 0, y: 0, scroll: 0 } });
  });
});

// Runs frames [time, input, active?] and collects each frame's actions.
function run(frames: Array<[number, PadInput, boolean?]>, start: LoopState = INITIAL_LOOP) {
  let state = start;
  return frames.map(([t, input, active]) => {
    const step = stepLoop(state, input, t, active ?? true);
    state = step.state;
    return step.actions;
  });
}
const input = (pressed: number[], x = 0, y = 0, scroll = 0): PadInput => ({
  ...mergePads([pad(pressed)]),
  axes: { x, y, scroll },
});
const idle = input([]);
const move = (dir: string, enterPadMode: boolean): PadAction => ({ type: 'move', dir, enterPadMode }) as PadAction;

describe('stepLoop', () => {
  it('repeats a held direction after 380 ms and then every 110 ms', () => {
    const right = input([15]);
    const frames: Array<[number, PadInput]> = [0, 16, 379, 380, 489, 490, 600, 700].map((t) => [t, right]);
    expect(run(frames)).toEqual([
      [move('right', true)],
      [],
      [],
      [move('right', false)],
      [],
      [move('right', false)],
      [move('right', false)],
      [],
    ]);
  });
  it('a new direction moves at once and restarts the delay', () => {
    const out = run([
      [0, input([15])],
      [200, input([13])],
      [500, input([13])],
      [580, input([13])],
    ]);
    expect(out).toEqual([[move('right', true)], [move('down', true)], [], [move('down', false)]]);
  });
  it('the stick counts only beyond 0.5, and vertical wins on a diagonal', () => {
    const out = run([
      [0, input([], 0.5, 0)],
      [10, idle],
      [20, input([], 0.51, 0)],
      [30, idle],
      [40, input([], 0.9, -0.9)],
    ]);
    expect(out).toEqual([[], [], [move('right', true)], [], [move('up', true)]]);
  });
  it('buttons act on the rising frame only, in order A, B, bumpers, Start', () => {
    const out = run([
      [0, input([0, 1, 4, 5, 9])],
      [10, input([0, 1, 4, 5, 9])],
      [20, idle],
      [30, input([4])],
    ]);
    expect(out).toEqual([
      [{ type: 'activate' }, { type: 'back' }, { type: 'cycle', step: 1 }, { type: 'settings' }],
      [],
      [],
      [{ type: 'cycle', step: -1 }],
    ]);
  });
  it('a button held through a pause acts only after a new press; a held direction moves when it ends', () => {
    const out = run([
      [0, input([0, 15]), false],
      [10, input([0, 15]), false],
      [20, input([0, 15])],
      [30, idle],
      [40, input([0])],
    ]);
    expect(out).toEqual([[], [], [move('right', true)], [], [{ type: 'activate' }]]);
  });
  it('the right stick scrolls beyond 0.2 without a rising button', () => {
    const out = run([
      [0, input([], 0, 0, 0.2)],
      [10, input([], 0, 0, -0.5)],
    ]);
    expect(out).toEqual([[], [{ type: 'scroll', by: -9 }]]);
  });
});

describe('pausePadNavigation', () => {
  it('counts pauses and releases each once', () => {
    expect(padNavigationPaused()).toBe(false);
    const a = pausePadNavigation();
    const b = pausePadNavigation();
    a();
    a();
    expect(padNavigationPaused()).toBe(true);
    b();
    expect(padNavigationPaused()).toBe(false);
  });
});
