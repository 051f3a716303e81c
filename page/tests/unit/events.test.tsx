import { afterEach, describe, expect, it, vi } from 'vitest';
import { subscribe } from '../../src/api/events';
import { Shell } from '../../src/shell/core';
import { mockTransport, ok, type MockTransport } from '../support/mock';
import type { CallFrame } from '../../src/shell/wire';

const settle = () => new Promise((r) => setTimeout(r, 0));

// The listen answer waits until the test releases it.
function slowListen() {
  const held: Array<() => void> = [];
  const t: MockTransport = mockTransport(
    (cmd, _a, f: CallFrame) =>
      new Promise((resolve) => {
        if (cmd === 'plugin:event|listen') held.push(() => resolve(ok(f, 7)));
        else resolve(ok(f, null));
      }),
  );
  return { t, release: () => held.splice(0).forEach((r) => r()) };
}

afterEach(() => vi.restoreAllMocks());

describe('subscribe', () => {
  const cases: Array<{ name: string; stopBeforeAnswer: boolean; received: unknown[]; unlistened: boolean }> = [
    { name: 'stopped after the registration settled', stopBeforeAnswer: false, received: [3], unlistened: true },
    { name: 'stopped before the registration settled', stopBeforeAnswer: true, received: [], unlistened: true },
  ];
  it.each(cases)('$name: delivers until the stop and unlistens', async ({ stopBeforeAnswer, received, unlistened }) => {
    const { t, release } = slowListen();
    const seen: unknown[] = [];
    const stop = subscribe(new Shell(t), 'player_count', (n) => seen.push(n));
    if (stopBeforeAnswer) stop();
    release();
    await settle();
    t.emit({ event: 'player_count', payload: 3 });
    stop();
    await settle();
    t.emit({ event: 'player_count', payload: 4 });
    expect(seen).toEqual(received);
    const unlistens = t.calls.filter((c) => c.cmd === 'plugin:event|unlisten');
    expect(unlistens.map((c) => c.args)).toEqual(unlistened ? [{ event: 'player_count', id: 7 }] : []);
  });

  it('a refused registration is logged and its stop does nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const t = mockTransport((_c, _a, f) => ({
      id: f.id,
      ok: false,
      error: 'Command plugin:event|listen not allowed by ACL',
    }));
    const stop = subscribe(new Shell(t), 'internet_status', () => {});
    await settle();
    stop();
    await settle();
    expect(error).toHaveBeenCalledWith(
      'Listen internet_status failed',
      'Command plugin:event|listen not allowed by ACL',
    );
    expect(t.calls.map((c) => c.cmd)).toEqual(['plugin:event|listen']);
  });
});
