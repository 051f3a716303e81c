// An in-page transport for tests: a function answers each call; events are pushed by hand.
import type { Transport } from '../../src/shell/transport';
import type { Args, CallFrame } from '../../src/shell/wire';

export type MockAnswer = (cmd: string, args: Args, frame: CallFrame) => unknown;

export interface MockTransport extends Transport {
  calls: CallFrame[];
  emit(frame: unknown): void;
}

// `answer` returns the reply frame itself (or a promise of it), so that tests can send any envelope,
// malformed ones included. `ok` and `fail` build the well-formed ones.
export function mockTransport(answer: MockAnswer): MockTransport {
  let sink: (frame: unknown) => void = () => {};
  const calls: CallFrame[] = [];
  return {
    calls,
    send: async (frame) => {
      calls.push(frame);
      return answer(frame.cmd, frame.args, frame);
    },
    onEvent: (s) => {
      sink = s;
    },
    emit: (frame) => sink(frame),
  };
}

export const ok = (frame: CallFrame, value: unknown) => ({ id: frame.id, ok: true, value });
export const fail = (frame: CallFrame, error: unknown) => ({ id: frame.id, ok: false, error });
