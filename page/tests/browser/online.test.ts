// The online services end to end: the content API stand-in, the real back end behind the test bridge,
// and the page in Chromium.
import { call, expect, startBridge, test } from './bridge';
import { startStandin } from './standin';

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
    // A bridge that failed is the cause of any failure above: its own report goes first.
    // eslint-disable-next-line no-unsafe-finally
    if (problem) throw new Error(problem);
  }
});

test('the pill turns to "Offline" when the server goes away, before the next connectivity probe', async ({ page }) => {
  const api = await startStandin();
  const { bridge, stop } = await startBridge({
    config: {
      api_base_url: api.base,
      connectivity_url: `${api.base}/generate_204`,
      // The back end's own probe does not run again within the test.
      timings: { connectivity_online_interval: 3_600_000 },
    },
  });
  try {
    await page.goto(bridge.url);
    const pill = page.locator('.caption .players');
    await expect(pill).toHaveClass(/online/, { timeout: 20_000 });
    await expect(pill.locator('strong')).not.toHaveText('0', { timeout: 20_000 });
    await api.stop();
    await expect(pill).toHaveClass(/offline/, { timeout: 20_000 });
  } finally {
    const problem = await stop();
    await api.stop();
    // A bridge that failed is the cause of any failure above: its own report goes first.
    // eslint-disable-next-line no-unsafe-finally
    if (problem) throw new Error(problem);
  }
});
