import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DownloadEvent, LauncherUpdater, UpdateHandle } from '../../src/api/updater';
import { percentOf, useLauncherUpdate, type LauncherUpdate } from '../../src/screens/Caption/useLauncherUpdate';
import { mockTransport, ok } from '../support/mock';
import { flush, renderPage } from '../support/render';
import { act, useState } from 'react';

// An updater whose checks and installs the test answers by hand.
function scriptedUpdater() {
  const checks: Array<{ timeout: number; resolve: (h: UpdateHandle | null) => void; reject: (e: unknown) => void }> =
    [];
  const installs: Array<{ progress: (e: DownloadEvent) => void; reject: (e: unknown) => void }> = [];
  const handle = (version: string): UpdateHandle => ({
    version,
    downloadAndInstall: (progress) => new Promise<void>((_resolve, reject) => installs.push({ progress, reject })),
  });
  const updater: LauncherUpdater = {
    check: (timeout) => new Promise((resolve, reject) => checks.push({ timeout, resolve, reject })),
  };
  return { updater, checks, installs, handle };
}

let latest: LauncherUpdate;
function Probe({ autoInstall }: { autoInstall: boolean }) {
  latest = useLauncherUpdate(autoInstall);
  return null;
}
let setAuto: (on: boolean) => void;
function Switchable() {
  const [auto, set] = useState(false);
  setAuto = set;
  latest = useLauncherUpdate(auto);
  return null;
}

const listenIds = new Map<string, number>();
function transport() {
  return mockTransport((cmd, args, f) => {
    if (cmd === 'plugin:event|listen') {
      const id = listenIds.size + 1;
      listenIds.set(String(args.event), id);
      return ok(f, id);
    }
    return ok(f, null);
  });
}

beforeEach(() => {
  listenIds.clear();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe('useLauncherUpdate', () => {
  it('checks once at mount with a 10 s limit and again on each push', async () => {
    const u = scriptedUpdater();
    const t = transport();
    const { unmount } = await renderPage(<Probe autoInstall={false} />, t, u.updater);
    expect(u.checks.map((c) => c.timeout)).toEqual([10_000]);
    u.checks[0].resolve(null);
    await flush();
    expect(latest.updateInfo).toBeNull();
    await act(async () => t.emit({ event: 'launcher_update_available', payload: { version: '9' } }));
    await flush();
    expect(u.checks.length).toBe(2);
    u.checks[1].resolve(u.handle('0.8.0'));
    await flush();
    expect(latest.updateInfo?.version).toBe('0.8.0');
    // A later check that finds nothing keeps the known update.
    await act(async () => t.emit({ event: 'launcher_update_available', payload: null }));
    u.checks[2].resolve(null);
    await flush();
    expect(latest.updateInfo?.version).toBe('0.8.0');
    await unmount();
  });

  const failures: Array<[string, unknown, string]> = [
    ['a text', 'timed out', 'timed out'],
    ['an error', new Error('manifest unreachable'), 'manifest unreachable'],
    ['something without a message', 42, 'Unknown error'],
  ];
  it.each(failures)('a failed check with %s is logged and kept as the error', async (_n, reason, message) => {
    const u = scriptedUpdater();
    const { unmount } = await renderPage(<Probe autoInstall={false} />, transport(), u.updater);
    u.checks[0].reject(reason);
    await flush();
    expect(console.error).toHaveBeenCalledWith('Failed to check update:', reason);
    expect(latest.error).toBe(message);
    expect(latest.updateInfo).toBeNull();
    await unmount();
  });

  it('reports progress, and after a failure offers the update again', async () => {
    const u = scriptedUpdater();
    const { unmount } = await renderPage(<Probe autoInstall={false} />, transport(), u.updater);
    u.checks[0].resolve(u.handle('0.8.0'));
    await flush();
    await act(async () => void latest.installUpdate());
    expect([latest.downloading, latest.progress]).toEqual([true, 0]);
    const { progress, reject } = u.installs[0];
    await act(async () => progress({ event: 'Started', data: { contentLength: 400 } }));
    await act(async () => progress({ event: 'Progress', data: { chunkLength: 100 } }));
    expect(latest.progress).toBe(25);
    await act(async () => progress({ event: 'Progress', data: { chunkLength: 150 } }));
    expect(latest.progress).toBe(62.5);
    await act(async () => progress({ event: 'Finished' }));
    expect(latest.progress).toBe(100);
    expect(console.log).toHaveBeenCalledWith('Started downloading 400 bytes');
    expect(console.log).toHaveBeenCalledWith('Download finished');
    reject('signature does not verify');
    await flush();
    expect([latest.downloading, latest.progress, latest.error]).toEqual([false, null, 'signature does not verify']);
    expect(console.error).toHaveBeenCalledWith('Update failed:', 'signature does not verify');
    expect(latest.updateInfo?.version).toBe('0.8.0');
    await unmount();
  });

  it('does nothing without a known update', async () => {
    const u = scriptedUpdater();
    const { unmount } = await renderPage(<Probe autoInstall={false} />, transport(), u.updater);
    await act(async () => void latest.installUpdate());
    expect(u.installs.length).toBe(0);
    expect(latest.downloading).toBe(false);
    await unmount();
  });

  it('installs by itself once the game has stopped, and only once', async () => {
    const u = scriptedUpdater();
    const t = transport();
    const { unmount } = await renderPage(<Switchable />, t, u.updater);
    u.checks[0].resolve(u.handle('0.8.0'));
    await flush();
    // Found while the game runs: nothing installs yet.
    expect(u.installs.length).toBe(0);
    await act(async () => setAuto(true));
    await flush();
    expect(u.installs.length).toBe(1);
    expect(latest.downloading).toBe(true);
    u.installs[0].reject('installer did not start');
    await flush();
    expect(latest.downloading).toBe(false);
    // After a failed automatic install only the button retries.
    await act(async () => t.emit({ event: 'launcher_update_available', payload: null }));
    u.checks[1].resolve(u.handle('0.8.1'));
    await act(async () => setAuto(false));
    await act(async () => setAuto(true));
    await flush();
    expect(u.installs.length).toBe(1);
    await act(async () => void latest.installUpdate());
    expect(u.installs.length).toBe(2);
    await unmount();
  });

  const percents: Array<[number, number, number]> = [
    [0, 0, 0],
    [50, 0, 0],
    [50, 200, 25],
    [300, 200, 100],
  ];
  it.each(percents)('%i of %i bytes shows %i %', (received, total, percent) => {
    expect(percentOf(received, total)).toBe(percent);
  });
});
