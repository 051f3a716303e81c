// Installation end to end: the update check, the download with its progress events, the installed game
// and its uninstall, through the bridge against the content API stand-in.
import { call, expect, startBridge, test } from './bridge';
import { startStandin } from './standin';

test('an update is offered, downloaded with progress, installed and uninstalled', async ({ page }) => {
  const api = await startStandin();
  const { bridge, stop } = await startBridge({
    config: { api_base_url: api.base, connectivity_url: `${api.base}/generate_204` },
  });
  try {
    const events: { event: string; payload: unknown }[] = [];
    page.on('websocket', (ws) =>
      ws.on('framereceived', ({ payload }) => {
        try {
          const frame = JSON.parse(String(payload));
          if (typeof frame?.event === 'string') events.push({ event: frame.event, payload: frame.payload });
        } catch {
          // not a frame of the shell's
        }
      }),
    );
    await page.goto(bridge.url);
    await page.waitForFunction(() => window.__QL_BRIDGE_TEST__ !== undefined);
    for (const name of ['download-progress', 'downloaded-mb', 'game-uninstalled'])
      await page.evaluate((n) => window.__QL_BRIDGE_TEST__!.listen(n), name);

    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({ installed: false, version: null });
    const update = (await call(page, 'check_update_env', { env: 'stable', version: '' })) as {
      version: string;
      url: string;
      sha256: string | null;
      up_to_date: boolean;
    };
    expect(update.up_to_date).toBe(false);
    expect(update.url).not.toBe('');
    expect(update.sha256).toMatch(/^[0-9a-f]{64}$/);

    expect(
      await call(page, 'download', { env: 'stable', url: update.url, version: update.version, sha256: update.sha256 }),
    ).toBeNull();
    await expect.poll(() => events.filter((e) => e.event === 'download-progress').at(-1)?.payload).toBe(100);
    const percents = events.filter((e) => e.event === 'download-progress').map((e) => e.payload as number);
    expect(percents.slice(0, -1).every((p) => p >= 0 && p <= 99)).toBe(true);
    expect(events.some((e) => e.event === 'downloaded-mb' && (e.payload as number) > 0)).toBe(true);

    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({
      installed: true,
      version: update.version,
    });
    const dir = (await call(page, 'get_install_dir')) as { installed_envs: string[] };
    expect(dir.installed_envs).toEqual(['stable']);
    expect(await call(page, 'check_update_env', { env: 'stable', version: update.version })).toMatchObject({
      up_to_date: true,
    });

    expect(await call(page, 'uninstall_game', { env: 'stable' })).toBeNull();
    await expect.poll(() => events.find((e) => e.event === 'game-uninstalled')?.payload).toBe('stable');
    expect(await call(page, 'get_install_info', { env: 'stable' })).toEqual({ installed: false, version: null });
  } finally {
    const problem = await stop();
    await api.stop();
    if (problem) throw new Error(problem);
  }
});
