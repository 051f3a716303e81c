// The online services end to end: the content API stand-in, the real back end behind the test bridge,
// and the page in Chromium.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import type { Page } from '@playwright/test';
import { expect, startBridge, test } from './bridge';

interface Standin {
  base: string;
  stop: () => Promise<void>;
}

// The stand-in is built beside the bridge's build tree: QL_CONTENT_API names it, or it is found above
// the bridge binary.
function standinBinary(): string {
  if (process.env.QL_CONTENT_API) return process.env.QL_CONTENT_API;
  const bridge = process.env.QL_BRIDGE;
  if (!bridge) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  for (let dir = dirname(resolve(bridge)); dir !== dirname(dir); dir = dirname(dir)) {
    const candidate = join(dir, 'quillomarch-content-api');
    if (existsSync(candidate)) return candidate;
  }
  throw new Error('quillomarch-content-api not found above the bridge; set QL_CONTENT_API');
}

async function startStandin(): Promise<Standin> {
  const child = spawn(standinBinary(), ['--port', '0', '--player-count-interval', '100'], {
    env: { PATH: process.env.PATH ?? '/usr/bin:/bin', ASAN_OPTIONS: process.env.ASAN_OPTIONS ?? 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const line = await new Promise<string>((res, rej) => {
    createInterface({ input: child.stdout! }).once('line', res);
    child.once('exit', (code) => rej(new Error(`the content API stand-in exited with ${code}`)));
  });
  const m = /listening on (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
  if (!m) throw new Error(`unexpected first line: ${line}`);
  return {
    base: m[1],
    stop: async () => {
      if (child.exitCode !== null) return;
      const exited = new Promise((r) => child.once('exit', r));
      child.kill('SIGTERM');
      await exited;
    },
  };
}

async function call(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return page.evaluate(
    async ([cmd, args]) => window.__QL_BRIDGE_TEST__!.invoke(cmd as string, args as Record<string, unknown>),
    [cmd, args] as const,
  );
}

test('the API base, a content document and the live player count reach the page', async ({ page }) => {
  const api = await startStandin();
  const { bridge, stop } = await startBridge({
    config: { api_base_url: api.base, connectivity_url: `${api.base}/generate_204` },
  });
  try {
    // Events travel to the page as frames of its socket to the bridge.
    const counts: number[] = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload));
          if (frame?.event === 'player_count') counts.push(frame.payload);
        } catch {
          // not a frame of the shell's
        }
      }),
    );
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__QL_BRIDGE_TEST__ !== undefined);

    expect(await call(page, 'get_api_base')).toBe(api.base);

    const news = (await call(page, 'get_content', { doc: 'news', etag: null })) as {
      not_modified: boolean;
      etag: string | null;
      data: { version: number; items: unknown[] };
    };
    expect(news.not_modified).toBe(false);
    expect(news.etag).toBe('"news-3"');
    expect(news.data.version).toBe(3);
    expect(news.data.items.length).toBeGreaterThan(0);
    expect(await call(page, 'get_content', { doc: 'news', etag: news.etag })).toEqual({
      not_modified: true,
      etag: null,
      data: null,
    });

    await page.evaluate(() => window.__QL_BRIDGE_TEST__!.listen('player_count'));
    await expect.poll(() => counts.filter((n) => typeof n === 'number' && n > 0).length).toBeGreaterThan(0);
    expect(await call(page, 'get_current_player_count')).toBeGreaterThan(0);
  } finally {
    const problem = await stop();
    await api.stop();
    if (problem) throw new Error(problem);
  }
});
