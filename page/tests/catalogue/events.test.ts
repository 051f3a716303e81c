// The page's event table against the names the back end sends, as the test bridge lists them.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { EVENT_NAMES } from '../../src/api/events';

function backEndEvents(): string[] {
  const bridge = process.env.QL_BRIDGE;
  if (!bridge) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  const out = execFileSync(bridge, ['--list-events'], { encoding: 'utf8', env: { PATH: process.env.PATH ?? '' } });
  return out.split('\n').filter((line) => line !== '');
}

describe('event catalogue', () => {
  const sent = backEndEvents();

  it('the bridge lists event names without repeats', () => {
    expect(sent.length).toBeGreaterThan(0);
    expect(new Set(sent).size).toBe(sent.length);
  });

  it('the page listens for exactly the events the back end sends', () => {
    expect([...EVENT_NAMES].sort()).toEqual([...sent].sort());
  });
});
