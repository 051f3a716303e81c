// What the controls tab derives from the back end's answer, and the capture rules, as pure logic.
import type { Action, ControlsResponse, PadAction } from '../../api/types';

export type Device = 'keyboard' | 'gamepad';
export type PadStyle = 'xbox' | 'playstation' | 'switch';
export const PAD_STYLES: readonly PadStyle[] = ['xbox', 'playstation', 'switch'];

// Button names by the browser's standard gamepad index; 16 and above are never read.
export const STANDARD_PAD_BUTTONS = [
  'south',
  'east',
  'west',
  'north',
  'lb',
  'rb',
  'lt',
  'rt',
  'back',
  'start',
  'ls',
  'rs',
  'dpad_up',
  'dpad_down',
  'dpad_left',
  'dpad_right',
] as const;
export type PadButton = (typeof STANDARD_PAD_BUTTONS)[number];

export function shownKey(controls: ControlsResponse, action: Action): string | null {
  return controls.custom.keyboard[action] ?? controls.game[action]?.keys[0] ?? null;
}

// A game button that another action's custom binding took is no longer the game's.
export function shownButton(controls: ControlsResponse, action: PadAction): string | null {
  const custom = controls.custom.gamepad[action];
  if (custom) return custom;
  const taken = new Set(Object.values(controls.custom.gamepad));
  return controls.game[action]?.buttons.find((b) => !taken.has(b)) ?? null;
}

export function isCustom(controls: ControlsResponse, device: Device, action: Action): boolean {
  const map: Partial<Record<string, string>> = controls.custom[device];
  return map[action] !== undefined;
}

// The stored style when it is one the page draws. The back end hands back whatever text is stored (a
// hand-edited file, another launcher version): any other text reads as the default style.
export function storedPadStyle(controls: ControlsResponse): PadStyle | null {
  const style: unknown = controls.custom.pad_style;
  if (typeof style !== 'string' || style === '') return null;
  return (PAD_STYLES as readonly string[]).includes(style) ? (style as PadStyle) : 'xbox';
}

// The key's display name: the translated name, else the layout's character, else the code shortened.
export function keyDisplayName(
  code: string,
  translated: (code: string) => string,
  layout: ReadonlyMap<string, string> | null,
): string {
  const text = translated(code);
  if (text) return text;
  const typed = layout?.get(code);
  if (typed && typed.trim() !== '') return typed.toUpperCase();
  return code.replace(/^(Key|Digit)/, '').replace(/^Numpad/, 'Num ');
}

export interface CaptureTarget {
  device: Device;
  action: Action;
}

export interface KeyPress {
  code: string;
  repeat: boolean;
}

// What a key-down does while a capture waits: the next target and the binding to save, if any.
export function captureKey(
  target: CaptureTarget,
  key: KeyPress,
): { target: CaptureTarget | null; save: { device: Device; action: Action; value: string } | null } {
  if (key.repeat) return { target, save: null };
  if (key.code === 'Escape') return { target: null, save: null };
  if (target.device === 'keyboard')
    return { target: null, save: { device: 'keyboard', action: target.action, value: key.code } };
  return { target, save: null };
}

// Pressing a row's key button toggles its capture, taking it over from any other row.
export function toggleCapture(current: CaptureTarget | null, row: CaptureTarget): CaptureTarget | null {
  return current && current.device === row.device && current.action === row.action ? null : row;
}

export interface PadCaptureState {
  held: Set<string>;
  first: boolean;
}

// One frame of a pad capture: answers the newly pressed button, or null. Buttons already down when
// the capture started count only after a release.
export function padCaptureFrame(
  state: PadCaptureState,
  pads: readonly ({ index: number; buttons: readonly { pressed: boolean }[] } | null)[],
): PadButton | null {
  for (const pad of pads) {
    if (!pad) continue;
    const count = Math.min(pad.buttons.length, STANDARD_PAD_BUTTONS.length);
    for (let i = 0; i < count; i++) {
      const id = `${pad.index}:${i}`;
      if (!pad.buttons[i].pressed) state.held.delete(id);
      else if (state.first) state.held.add(id);
      else if (!state.held.has(id)) return STANDARD_PAD_BUTTONS[i];
    }
  }
  state.first = false;
  return null;
}
