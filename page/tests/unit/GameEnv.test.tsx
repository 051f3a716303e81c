import { act } from 'react';
import { renderToString } from 'react-dom/server';
import { beforeEach, describe, expect, it } from 'vitest';
import { GAME_ENV_KEY, useGameEnv, type GameEnvValue } from '../../src/channel/GameEnv';
import { mockTransport, ok } from '../support/mock';
import { renderPage } from '../support/render';

let seen: string[] = [];
let current: GameEnvValue;
function Probe() {
  current = useGameEnv();
  seen.push(current.env);
  return null;
}

beforeEach(() => {
  localStorage.clear();
  seen = [];
});

describe('selected channel', () => {
  const starts: Array<[string, string | null, string]> = [
    ['nothing stored', null, 'stable'],
    ['an empty value', '', 'stable'],
    ['beta', 'beta', 'beta'],
    ['an unknown value, unchanged', 'nightly', 'nightly'],
  ];
  it.each(starts)('starts on stable, then takes %s', async (_n, stored, env) => {
    if (stored !== null) localStorage.setItem(GAME_ENV_KEY, stored);
    const { unmount } = await renderPage(
      <Probe />,
      mockTransport((_c, _a, f) => ok(f, null)),
    );
    expect(seen[0]).toBe('stable');
    expect(current.env).toBe(env);
    expect(localStorage.getItem(GAME_ENV_KEY)).toBe(stored);
    await unmount();
  });

  it('switchEnv selects and stores, also the channel already selected', async () => {
    const { unmount } = await renderPage(
      <Probe />,
      mockTransport((_c, _a, f) => ok(f, null)),
    );
    let answer: unknown;
    await act(async () => {
      answer = await current.switchEnv('beta');
    });
    expect([answer, current.env, localStorage.getItem(GAME_ENV_KEY)]).toEqual([true, 'beta', 'beta']);
    localStorage.removeItem(GAME_ENV_KEY);
    await act(async () => {
      answer = await current.switchEnv('beta');
    });
    expect([answer, current.env, localStorage.getItem(GAME_ENV_KEY)]).toEqual([true, 'beta', 'beta']);
    await unmount();
  });

  it('outside its provider it throws', () => {
    expect(() => renderToString(<Probe />)).toThrow('useGameEnv must be used inside GameEnvProvider');
  });
});
