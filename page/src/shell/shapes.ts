// Checks of an answer's shape, and the invoke that applies one: an answer of another shape is a
// failure of its command, so each caller's failure path logs it and keeps the state it has without it.
import type { Invoke } from './core';

export type Shape = (value: unknown) => boolean;

export const isRecord = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);
export const isText: Shape = (v) => typeof v === 'string';
export const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
export const orNull =
  (shape: Shape): Shape =>
  (v) =>
    v === null || shape(v);

// The failure a misshapen answer becomes: it names the command, in the form of the back end's own.
export function misshapen(cmd: string): { kind: 'invalid_answer'; message: string } {
  return { kind: 'invalid_answer', message: `${cmd} answered a value of the wrong shape` };
}

// An invoke whose answer must have a shape: any other answer rejects as the command's failure.
export function shapedInvoke(invoke: Invoke) {
  return <T>(shape: Shape, cmd: string, args?: Record<string, unknown>): Promise<T> =>
    invoke<unknown>(cmd, args).then((value) => {
      if (!shape(value)) throw misshapen(cmd);
      return value as T;
    });
}
