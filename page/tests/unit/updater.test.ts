import { describe, expect, it } from 'vitest';
import { shellUpdater, type DownloadEvent } from '../../src/api/updater';
import { pageShell, setTransport } from '../../src/shell';
import { fail, mockTransport, ok } from '../support/mock';

const updater = shellUpdater(pageShell);
const record = { rid: 3, version: '0.7.2', currentVersion: '0.7.1', date: null, body: 'Fixes' };

describe('updater check', () => {
  it.each([
    ['an offered update gives a handle', record, { rid: 3, version: '0.7.2', currentVersion: '0.7.1', body: 'Fixes' }],
    ['no update gives null', null, null],
  ])('%s', async (_name, answer, expected) => {
    const t = mockTransport((_c, _a, f) => ok(f, answer));
    setTransport(t);
    const update = await updater.check(10000);
    expect(t.calls.map((c) => [c.cmd, c.args])).toEqual([['plugin:updater|check', { timeout: 10000 }]]);
    if (expected === null) return expect(update).toBeNull();
    expect(update).toMatchObject(expected);
    expect(update?.date).toBeUndefined();
  });

  it('a failed check rejects with the shell text', async () => {
    setTransport(mockTransport((_c, _a, f) => fail(f, 'the update endpoint must be an https URL: http://x')));
    await expect(updater.check(8000)).rejects.toBe('the update endpoint must be an https URL: http://x');
  });
});

describe('downloadAndInstall', () => {
  it('reports this install steps in order, drops other frames, and unlistens', async () => {
    const t = mockTransport((cmd, _a, f) => {
      if (cmd === 'plugin:updater|check') return ok(f, record);
      if (cmd === 'plugin:event|listen') return ok(f, 11);
      if (cmd === 'plugin:event|unlisten') return ok(f, null);
      // The install: progress frames arrive before the answer, one of them for another handle.
      const frames = [
        { rid: 3, event: 'Started', data: { contentLength: null } },
        { rid: 2, event: 'Progress', data: { chunkLength: 99 } },
        { rid: 3, event: 'Progress', data: { chunkLength: 10 } },
        { rid: 3, event: 'Bogus' },
        { rid: 3, event: 'Finished' },
      ];
      for (const payload of frames) t.emit({ event: 'updater://progress', payload });
      return ok(f, null);
    });
    setTransport(t);
    const update = await updater.check(10000);
    const seen: DownloadEvent[] = [];
    await update!.downloadAndInstall((e) => seen.push(e));
    expect(seen).toEqual([
      { event: 'Started', data: {} },
      { event: 'Progress', data: { chunkLength: 10 } },
      { event: 'Finished' },
    ]);
    expect(t.calls.map((c) => c.cmd)).toEqual([
      'plugin:updater|check',
      'plugin:event|listen',
      'plugin:updater|download_and_install',
      'plugin:event|unlisten',
    ]);
    expect(t.calls[2].args).toEqual({ rid: 3 });
  });

  it('a refused install rejects with its text and still unlistens', async () => {
    const t = mockTransport((cmd, _a, f) => {
      if (cmd === 'plugin:event|listen') return ok(f, 1);
      if (cmd === 'plugin:event|unlisten') return ok(f, null);
      if (cmd === 'plugin:updater|check') return ok(f, record);
      return fail(f, 'A download is running');
    });
    setTransport(t);
    const update = await updater.check();
    await expect(update!.downloadAndInstall()).rejects.toBe('A download is running');
    expect(t.calls[0].args).toEqual({});
    expect(t.calls.at(-1)?.cmd).toBe('plugin:event|unlisten');
  });
});
