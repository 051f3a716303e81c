// The navigation loop's decisions, frame by frame, as a pure step over the merged pad input.
import type { Direction } from './geometry';

export const PAD_NAV_BUTTONS = {
  A: 0,
  B: 1,
  LB: 4,
  RB: 5,
  START: 9,
  UP: 12,
  DOWN: 13,
  LEFT: 14,
  RIGHT: 15,
} as const;

export const STICK_THRESHOLD = 0.5;
export const REPEAT_DELAY = 380;
export const REPEAT_INTERVAL = 110;
export const SCROLL_DEADZONE = 0.2;
export const SCROLL_SPEED = 18;

// Every connected pad merged into one: buttons by index, axes 0, 1 and 3.
export interface PadInput {
  buttons: boolean[];
  axes: { x: number; y: number; scroll: number };
}

export const NO_INPUT: PadInput = { buttons: [], axes: { x: 0, y: 0, scroll: 0 } };

export interface PadLike {
  buttons: readonly { pressed: boolean }[];
  axes: readonly number[];
}

function strongest(current: number, value: number | undefined): number {
  return value !== undefined && Math.abs(value) > Math.abs(current) ? value : current;
}

export function mergePads(pads: readonly (PadLike | null | undefined)[]): PadInput {
  const buttons: boolean[] = [];
  let x = 0;
  let y = 0;
  let scroll = 0;
  for (const pad of pads) {
    if (!pad) continue;
    pad.buttons.forEach((b, i) => {
      if (b.pressed) buttons[i] = true;
    });
    x = strongest(x, pad.axes[0]);
    y = strongest(y, pad.axes[1]);
    scroll = strongest(scroll, pad.axes[3]);
  }
  return { buttons, axes: { x, y, scroll } };
}

export interface LoopState {
  previous: boolean[];
  held: Direction | null;
  due: number;
}

export const INITIAL_LOOP: LoopState = { previous: [], held: null, due: 0 };

export type PadAction =
  | { type: 'move'; dir: Direction; enterPadMode: boolean }
  | { type: 'activate' }
  | { type: 'back' }
  | { type: 'cycle'; step: 1 | -1 }
  | { type: 'settings' }
  | { type: 'scroll'; by: number };

export function directionOf(input: PadInput): Direction | null {
  const pressed = (i: number) => input.buttons[i] === true;
  const { x, y } = input.axes;
  if (pressed(PAD_NAV_BUTTONS.UP) || y < -STICK_THRESHOLD) return 'up';
  if (pressed(PAD_NAV_BUTTONS.DOWN) || y > STICK_THRESHOLD) return 'down';
  if (pressed(PAD_NAV_BUTTONS.LEFT) || x < -STICK_THRESHOLD) return 'left';
  if (pressed(PAD_NAV_BUTTONS.RIGHT) || x > STICK_THRESHOLD) return 'right';
  return null;
}

// One frame at time stamp `now`. `active` is false while paused or while the document lacks focus:
// the buttons are still tracked, so a press held through that time acts only after a new press.
export function stepLoop(
  state: LoopState,
  input: PadInput,
  now: number,
  active: boolean,
): { state: LoopState; actions: PadAction[] } {
  const rose = (i: number) => input.buttons[i] === true && state.previous[i] !== true;
  const previous = input.buttons;
  if (!active) return { state: { previous, held: null, due: state.due }, actions: [] };

  const actions: PadAction[] = [];
  let { held, due } = state;
  const dir = directionOf(input);
  if (dir !== null && dir !== held) {
    held = dir;
    due = now + REPEAT_DELAY;
    actions.push({ type: 'move', dir, enterPadMode: true });
  } else if (dir !== null) {
    if (now >= due) {
      due = now + REPEAT_INTERVAL;
      actions.push({ type: 'move', dir, enterPadMode: false });
    }
  } else {
    held = null;
  }

  if (rose(PAD_NAV_BUTTONS.A)) actions.push({ type: 'activate' });
  if (rose(PAD_NAV_BUTTONS.B)) actions.push({ type: 'back' });
  if (rose(PAD_NAV_BUTTONS.LB) || rose(PAD_NAV_BUTTONS.RB))
    actions.push({ type: 'cycle', step: rose(PAD_NAV_BUTTONS.RB) ? 1 : -1 });
  if (rose(PAD_NAV_BUTTONS.START)) actions.push({ type: 'settings' });
  if (Math.abs(input.axes.scroll) > SCROLL_DEADZONE)
    actions.push({ type: 'scroll', by: input.axes.scroll * SCROLL_SPEED });

  return { state: { previous, held, due }, actions };
}
