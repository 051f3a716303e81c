// The home panel, its dialogs, the news and the footer rendered as the page renders them, on an
// in-page transport that plays the back end (the install and launch commands are answered here).
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Rendering the whole page in jsdom is slow on a loaded machine; this is a budget, not a check.
vi.setConfig({ testTimeout: 60_000 });
import { LauncherApp } from '../../src/LauncherApp';
import { contentStore } from '../../src/content/contentStore';
import type { Args } from '../../src/shell/wire';
import { fail, mockTransport, ok } from '../support/mock';
import { flush, renderPage } from '../support/render';

type Answer = (args: Args) => unknown;
const offer = {
  version: '1.3.0',
  update_type: 'full',
  url: '/g.zip',
  size_mb: 5,
  sha256: null,
  is_different: true,
  up_to_date: false,
  has_notes: false,
};

function backend(over: Record<string, Answer> = {}) {
  const answers: Record<string, Answer> = {
    'plugin:event|listen': () => 1,
    'plugin:app|version': () => '0.7.1',
    get_install_info: () => ({ installed: false, version: null }),
    check_update_env: () => offer,
    is_game_running: () => false,
    get_install_dir: () => ({
      path: '/home/p/games',
      is_default: true,
      installed_envs: [],
      migrating: false,
      warning: null,
    }),
    set_install_dir: ({ path }) => ({
      path: `${path}/quillomarch`,
      is_default: false,
      installed_envs: [],
      migrating: false,
      warning: null,
    }),
    resolve_install_dir: ({ path }) => {
      if (!String(path).startsWith('/')) throw { kind: 'invalid_path', message: 'The folder must be an absolute path' };
      return /quillomarch$/i.test(String(path)) ? path : `${path}/quillomarch`;
    },
    get_banner_images: () => [],
    get_content_versions: () => ({}),
    ...over,
  };
  return mockTransport(async (cmd, args, frame) => {
    const answer = answers[cmd];
    if (!answer) return ok(frame, null);
    try {
      return ok(frame, await answer(args));
    } catch (e) {
      return fail(frame, e);
    }
  });
}

const button = (host: ParentNode, text: string) =>
  [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined;
// The first answers of a page take several event-loop turns; wait for the text instead of counting them.
const found = (host: ParentNode, text: string) =>
  vi.waitFor(
    () => {
      const b = button(host, text);
      if (!b) throw new Error(`no "${text}" button`);
      return b;
    },
    { timeout: 10_000 },
  );
const click = async (el: Element | undefined) => {
  expect(el).toBeTruthy();
  await act(async () => (el as HTMLElement).click());
  await flush();
};

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('quillomarch_language', 'en');
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  document.body.innerHTML = '';
});

describe('first install through the folder prompt', () => {
  const picks = [
    { name: 'no change', picks: [] as Array<string | null>, shown: '/home/p/games', setDir: [] as unknown[] },
    {
      name: 'a folder gets the game folder appended',
      picks: ['/mnt/big'],
      shown: '/mnt/big/quillomarch',
      setDir: [{ path: '/mnt/big' }],
    },
    {
      name: 'a folder already named so stays',
      picks: ['/mnt/QuilloMarch'],
      shown: '/mnt/QuilloMarch',
      setDir: [{ path: '/mnt/QuilloMarch' }],
    },
    {
      name: 'a refused pick keeps the previous path',
      picks: ['/mnt/a', 'relative'],
      shown: '/mnt/a/quillomarch',
      setDir: [{ path: '/mnt/a' }],
      invalid: true,
    },
    { name: 'a cancelled pick changes nothing', picks: [null], shown: '/home/p/games', setDir: [] },
  ];
  it.each(picks)('$name', async ({ picks, shown, setDir, invalid }) => {
    const queue = [...picks];
    const t = backend({ 'plugin:dialog|open': () => queue.shift() ?? null });
    const { host, unmount } = await renderPage(<LauncherApp />, t);
    const install = await found(host, 'Install');
    expect(host.querySelector('.game-status-label')?.textContent).toBe('Not installed');
    await click(install);
    const dialog = document.querySelector('.lm-dialog') as HTMLElement;
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(document.activeElement).toBe(dialog);
    for (let i = 0; i < picks.length; i++) await click(button(dialog, 'Change…'));
    expect(dialog.querySelector('.lm-path-text')?.textContent).toBe(shown);
    expect(dialog.querySelector('.s-error')?.textContent ?? null).toBe(
      invalid ? 'Invalid folder (not writable, or inside the current folder).' : null,
    );
    await click(button(dialog, 'Install here'));
    expect(document.querySelector('.lm-dialog')).toBeNull();
    expect(t.calls.filter((c) => c.cmd === 'set_install_dir').map((c) => c.args)).toEqual(setDir);
    expect(t.calls.filter((c) => c.cmd === 'download').map((c) => c.args)).toEqual([
      { env: 'stable', url: '/g.zip', version: '1.3.0', sha256: null, size_mb: 5 },
    ]);
    await unmount();
  });

  it('a full disk at the first install says so, and the next prompt names the full folder', async () => {
    const t = backend({
      'plugin:dialog|open': () => '/mnt/small',
      download: () => {
        throw { kind: 'io', message: 'Not enough free space: No space left on device (os error 28)' };
      },
    });
    const { host, unmount } = await renderPage(<LauncherApp />, t);
    await click(await found(host, 'Install'));
    let dialog = document.querySelector('.lm-dialog') as HTMLElement;
    await click(button(dialog, 'Change…'));
    await click(button(dialog, 'Install here'));
    await flush();
    expect(host.querySelector('.game-status-value.is-error')?.textContent).toBe(
      'Not enough free space on the disk. Free some space and try again.',
    );
    // The setting went back to the folder it had.
    expect(t.calls.filter((c) => c.cmd === 'set_install_dir').map((c) => c.args)).toEqual([
      { path: '/mnt/small' },
      { path: null },
    ]);
    await click(await found(host, 'Install'));
    dialog = document.querySelector('.lm-dialog') as HTMLElement;
    expect(dialog.querySelector('.lm-path-text')?.textContent).toBe('/home/p/games');
    expect(dialog.querySelector('.s-error')?.textContent).toBe(
      'Not enough free space in /mnt/small. Free some space or choose another folder.',
    );
    await unmount();
  });

  const closes = [
    {
      name: 'Escape',
      close: (d: HTMLElement) => d.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
    },
    {
      name: 'the overlay',
      close: (d: HTMLElement) => d.parentElement!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })),
    },
    { name: 'the close button', close: (d: HTMLElement) => (d.querySelector('.lm-close') as HTMLElement).click() },
    { name: 'Cancel', close: (d: HTMLElement) => button(d, 'Cancel')!.click() },
  ];
  it.each(closes)('closing by $name downloads nothing and keeps "Install"', async ({ close }) => {
    const t = backend();
    const { host, unmount } = await renderPage(<LauncherApp />, t);
    await click(await found(host, 'Install'));
    const dialog = document.querySelector('.lm-dialog') as HTMLElement;
    // A press inside the dialog does not close it.
    await act(async () => void dialog.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })));
    expect(document.querySelector('.lm-dialog')).not.toBeNull();
    await act(async () => void close(dialog));
    await flush();
    expect(document.querySelector('.lm-dialog')).toBeNull();
    expect(t.calls.some((c) => c.cmd === 'download')).toBe(false);
    expect(await found(host, 'Install')).toBeTruthy();
    await unmount();
  });
});

describe('the missing-runtime dialog', () => {
  const archs = [
    { code: 'VCRUNTIME_MISSING_X64', arch: 'x64' },
    { code: 'VCRUNTIME_MISSING_X86', arch: 'x86' },
    { code: undefined, arch: 'x86' },
  ];
  it.each(archs)(
    'code $code names $arch; retrying with the library still missing opens it again',
    async ({ code, arch }) => {
      const t = backend({
        get_install_info: () => ({ installed: true, version: '1.3.0' }),
        check_update_env: () => ({ ...offer, is_different: false, up_to_date: true }),
        launch: () => {
          throw { kind: 'missing_runtime', message: 'VCRUNTIME140.dll is missing', ...(code ? { code } : {}) };
        },
      });
      const { host, unmount } = await renderPage(<LauncherApp />, t);
      await click(await found(host, 'Play'));
      const dialog = document.querySelector('.lm-dialog') as HTMLElement;
      expect(dialog.textContent).toContain(`Microsoft Visual C++ Redistributable (${arch})`);
      expect([...dialog.querySelectorAll('code')].map((c) => c.textContent)).toEqual([
        'VCRUNTIME140.dll',
        `vc_redist.${arch}.exe`,
      ]);
      expect(host.querySelector('.game-status-value.is-error')).toBeNull();
      await click(button(dialog, 'Download (aka.ms)'));
      expect(t.calls.filter((c) => c.cmd === 'plugin:opener|open_url').map((c) => c.args)).toEqual([
        { url: `https://aka.ms/vs/17/release/vc_redist.${arch}.exe` },
      ]);
      await click(button(dialog, 'Launch the game again'));
      expect(t.calls.filter((c) => c.cmd === 'launch').length).toBe(2);
      expect(document.querySelector('.lm-dialog')).not.toBeNull();
      await unmount();
    },
  );
});

describe('the footer', () => {
  const versions = [
    { name: 'a known version', answer: () => '0.7.1', line: 'Version 0.7.1 · Build 20261003' },
    {
      name: 'a failed version command',
      answer: () => {
        throw 'no';
      },
      line: 'Version  · Build 20261003',
    },
  ];
  it.each(versions)('$name', async ({ answer, line }) => {
    const { host, unmount } = await renderPage(<LauncherApp />, backend({ 'plugin:app|version': answer }));
    await vi.waitFor(() => expect(host.querySelector('.footer .version')?.textContent).toBe(line), { timeout: 10_000 });
    await unmount();
  });
});

describe('the news list', () => {
  it("lists the environment's items of the tab, newest first, and opens a body in a dialog that Escape closes", async () => {
    const items = [
      { id: 'patch-1-beta', type: 'changelog', date: '2026-01-05', title: 'Beta patch', summary: 's' },
      {
        id: 'patch-1',
        type: 'changelog',
        date: '2026-01-02',
        title: 'Stable patch',
        summary: 's',
        body: '# Notes\n<b>x</b>',
      },
      { id: 'other', type: 'changelog', date: '2026-01-09', endDate: '2026-01-09', title: 'General', summary: 's' },
      { id: 'ev', type: 'event', date: 'soon', title: 'Event', summary: 's' },
      { id: 'odd', type: 'other', date: '2026-01-01', title: 'Odd' },
      { type: 'changelog', date: 5, title: 'No id' },
    ];
    const { host, shell, unmount } = await renderPage(
      <LauncherApp />,
      backend({
        get_content_versions: () => ({ news: { version: 9 } }),
        get_content: () => ({ not_modified: false, etag: '"n9"', data: { version: 9, items } }),
      }),
    );
    // The store lives for the page's life and started with an earlier case's page: refresh on this one.
    await act(async () => contentStore.refresh(shell.commands));
    await flush();
    const titles = () => [...host.querySelectorAll('.carousel .row-title')].map((r) => r.textContent);
    await vi.waitFor(() => expect(titles()).toEqual(['General', 'Stable patch', 'No id']), { timeout: 10_000 });
    expect([...host.querySelectorAll('.carousel .row-date')].map((r) => r.textContent)[0]).toBe('Jan 9');
    await click(host.querySelector('.carousel .row.link') ?? undefined);
    const modal = document.querySelector('.news-modal') as HTMLElement;
    expect(document.activeElement).toBe(modal);
    expect(modal.querySelector('h3')?.textContent).toBe('Notes');
    expect(modal.querySelector('b')).toBeNull();
    expect(modal.textContent).toContain('<b>x</b>');
    const elsewhere = vi.fn();
    window.addEventListener('keydown', elsewhere);
    await act(async () => void modal.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    window.removeEventListener('keydown', elsewhere);
    expect(document.querySelector('.news-modal')).toBeNull();
    expect(elsewhere).not.toHaveBeenCalled();
    await click(button(host, 'Events'));
    expect(titles()).toEqual(['Event']);
    expect(host.querySelector('.carousel .row-date')?.textContent).toBe('soon');
    await unmount();
  });
});
