// The settings dialog on an in-page transport: the frame's keys, the launcher tab's reset, and the
// game tab's folder move, uninstall and channel-bound answers.
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { GameLauncherProvider } from '../../src/launcher/GameLauncherContext';
import { SettingsDialog } from '../../src/screens/Settings/SettingsDialog';
import { SettingsFrame } from '../../src/screens/Settings/SettingsFrame';
import { ErrorBoundary } from '../../src/ui/ErrorBoundary';
import { PageFault } from '../../src/ui/PageFault';
import { PAGE_SETTINGS_KEY, reloadPageSettings } from '../../src/settings/pageSettings';
import type { Args, CallFrame } from '../../src/shell/wire';
import { fail, mockTransport, ok, type MockTransport } from '../support/mock';
import { flush, renderPage } from '../support/render';

type Handler = (args: Args) => unknown;

const dirInfo = (over: Partial<Record<string, unknown>> = {}) => ({
  path: '/home/p/.local/share/games',
  is_default: true,
  installed_envs: ['stable'],
  migrating: false,
  warning: null,
  ...over,
});

// Answers each command from `handlers`; a handler may return a promise, or throw {appError} to fail.
function backEnd(handlers: Record<string, Handler>): MockTransport {
  const base: Record<string, Handler> = {
    'plugin:event|listen': () => 1,
    'plugin:event|unlisten': () => null,
    'plugin:window|current_monitor': () => ({ size: { width: 1920, height: 1080 } }),
    get_gpu_preference: () => false,
    get_gpu_info: () => ({ dedicated: 'Card X', adapters: ['Card X'] }),
    set_gpu_preference: () => null,
    get_install_info: () => ({ installed: true, version: '1.2.0' }),
    get_game_options: () => ({ language: null, scale: null }),
    get_install_dir: () => dirInfo(),
    ...handlers,
  };
  return mockTransport(async (cmd, args, frame: CallFrame) => {
    const h = base[cmd];
    if (!h) return fail(frame, `Command ${cmd} not found`);
    try {
      return ok(frame, await h(args));
    } catch (e) {
      return fail(frame, (e as { appError: unknown }).appError);
    }
  });
}

const calls = (t: MockTransport, cmd: string) => t.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
const byText = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === text)!;
const click = (el: Element) => act(async () => (el as HTMLElement).click());
const key = (el: Element, k: string) =>
  act(async () => {
    el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true }));
  });

async function openDialog(transport: MockTransport, onClose = vi.fn()) {
  const page = await renderPage(
    <GameLauncherProvider>
      <SettingsDialog onClose={onClose} />
    </GameLauncherProvider>,
    transport,
  );
  return { ...page, onClose };
}

beforeEach(() => {
  localStorage.clear();
  localStorage.setItem('quillomarch_language', 'en');
  reloadPageSettings();
});
afterEach(() => {
  document.body.innerHTML = '';
});

describe('frame', () => {
  it('Escape closes an open list first, then the dialog', async () => {
    const { onClose, unmount } = await openDialog(backEnd({}));
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(document.activeElement).toBe(dialog);
    const trigger = document.querySelector<HTMLButtonElement>('.sel-trigger')!;
    await click(trigger);
    expect(document.querySelector('[role="listbox"]')).not.toBeNull();
    await key(document.querySelector('.sel-opt')!, 'Escape');
    expect(document.querySelector('[role="listbox"]')).toBeNull();
    expect(document.activeElement).toBe(trigger);
    expect(onClose).not.toHaveBeenCalled();
    await key(trigger, 'Escape');
    expect(onClose).toHaveBeenCalledTimes(1);
    await unmount();
  });

  it('arrows wrap among the options of an open list', async () => {
    const { unmount } = await openDialog(backEnd({}));
    await click(byText('Game'));
    await flush();
    const size = document.querySelectorAll<HTMLButtonElement>('.sel-trigger')[1];
    await key(size, 'ArrowDown');
    // 1920 x 1080 does not fit a 1920 x 1080 screen: three enabled options.
    await key(size, 'ArrowUp');
    expect(document.activeElement?.textContent).toContain('1440 × 810');
    await key(document.activeElement!, 'ArrowDown');
    expect(document.activeElement?.textContent).toContain('480 × 270');
    await unmount();
  });

  it('shows reset on the launcher and game tabs and not on the about tab', async () => {
    const { unmount } = await openDialog(backEnd({}));
    const rows: Array<[string, boolean]> = [
      ['General', true],
      ['Game', true],
      ['About', false],
    ];
    for (const [tab, shown] of rows) {
      await click(byText(tab));
      await flush();
      expect([tab, document.querySelector('.s-btn-reset') !== null]).toEqual([tab, shown]);
    }
    await unmount();
  });
});

describe('launcher tab', () => {
  it('reset restores the page settings, the accent, the GPU preference and the language', async () => {
    localStorage.setItem(
      PAGE_SETTINGS_KEY,
      JSON.stringify({ autoUpdate: false, multiInstance: true, accent: { custom: '#123456' } }),
    );
    localStorage.setItem('quillomarch_language', 'fr');
    reloadPageSettings();
    const transport = backEnd({ get_gpu_preference: () => true });
    const { unmount } = await openDialog(transport);
    expect(document.querySelector('.swatch.custom.selected')).not.toBeNull();
    await click(document.querySelector('.s-btn-reset')!);
    await flush();
    expect(JSON.parse(localStorage.getItem(PAGE_SETTINGS_KEY)!)).toEqual({ accent: 'default' });
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#3A70E8');
    expect(calls(transport, 'set_gpu_preference')).toEqual([{ enabled: false }]);
    expect(document.querySelector('.s-hint')).not.toBeNull();
    // jsdom's navigator speaks en-US.
    expect(document.querySelector('.settings-header .titleH')?.textContent).toBe('General settings');
    await unmount();
  });

  it('a failed GPU change turns the switch back and keeps the hint', async () => {
    const transport = backEnd({
      set_gpu_preference: () => {
        throw { appError: { kind: 'io', message: 'APPDATA is not defined' } };
      },
    });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { unmount } = await openDialog(transport);
    const gpu = document.querySelector('[aria-labelledby="gpu-label"]')!;
    await click(gpu);
    await flush();
    expect(gpu.getAttribute('aria-checked')).toBe('false');
    expect(document.querySelector('.s-hint')).not.toBeNull();
    expect(errors).toHaveBeenCalledWith('Set GPU preference failed', expect.anything());
    errors.mockRestore();
    await unmount();
  });

  it('no dedicated card with the preference off disables the switch', async () => {
    const { unmount } = await openDialog(backEnd({ get_gpu_info: () => ({ dedicated: null, adapters: [] }) }));
    expect(document.body.textContent).toContain('No dedicated graphics card detected.');
    expect(document.querySelector<HTMLButtonElement>('[aria-labelledby="gpu-label"]')!.disabled).toBe(true);
    await unmount();
  });
});

describe('game tab', () => {
  async function gameTab(transport: MockTransport) {
    const page = await openDialog(transport);
    await click(byText('Game'));
    await flush();
    return page;
  }

  it('moves the installed game after the question, follows the progress and shows the new folder', async () => {
    let finish: (v: unknown) => void = () => {};
    const transport = backEnd({
      'plugin:dialog|open': () => '/mnt/games',
      resolve_install_dir: () => '/mnt/games/quillomarch',
      'plugin:dialog|ask': () => true,
      set_install_dir: () => new Promise((r) => (finish = r)),
    });
    const { unmount } = await gameTab(transport);
    await click(byText('Change'));
    await flush();
    const [question] = calls(transport, 'plugin:dialog|ask');
    expect(question.message).toContain('(stable)');
    expect(question.message).toContain('/mnt/games/quillomarch');
    expect(question).toMatchObject({
      title: 'Installation folder',
      kind: 'warning',
      yesButtonLabel: 'Move the game',
      noButtonLabel: 'Cancel',
    });
    expect(Object.keys(question).filter((k) => k === 'okLabel' || k === 'cancelLabel')).toEqual([]);
    expect(calls(transport, 'set_install_dir')).toEqual([{ path: '/mnt/games' }]);
    expect(document.querySelector('.s-migrate')?.textContent).toContain('0 %');
    await act(async () => transport.emit({ event: 'migration-progress', payload: 42 }));
    expect(document.querySelector('.s-migrate')?.textContent).toContain('42 %');
    expect(byText('Change').disabled).toBe(true);
    finish(dirInfo({ path: '/mnt/games/quillomarch', is_default: false }));
    await flush();
    expect(document.querySelector('.s-migrate')).toBeNull();
    expect(document.querySelector('.s-path-text')?.textContent).toBe('/mnt/games/quillomarch');
    await unmount();
  });

  // the back end's refusal | the line shown
  const refusals: Array<[unknown, string]> = [
    [{ kind: 'busy', message: 'A migration is already running' }, 'A download is in progress.'],
    [{ kind: 'game_running', message: 'The game is running' }, 'Close the game before changing the folder.'],
    [{ kind: 'destination_not_empty', message: 'x' }, 'The destination folder already contains files.'],
    [{ kind: 'invalid_path', message: 'x' }, 'Invalid folder (not writable, or inside the current folder).'],
    [{ kind: 'io', message: 'Copy verification failed' }, 'This folder cannot be used.'],
    ['invalid args `path`', 'This folder cannot be used.'],
  ];
  it.each(refusals)('a refused move (%j) shows its line and no move box', async (error, line) => {
    const transport = backEnd({
      'plugin:dialog|open': () => '/mnt/games',
      resolve_install_dir: () => '/mnt/games/quillomarch',
      'plugin:dialog|ask': () => true,
      set_install_dir: () => {
        throw { appError: error };
      },
    });
    const { unmount } = await gameTab(transport);
    await click(byText('Change'));
    await flush();
    expect(document.querySelector('[role="alert"]')?.textContent).toContain(line);
    expect(document.querySelector('.s-migrate')).toBeNull();
    await unmount();
  });

  it('answering no to the move question changes nothing', async () => {
    const transport = backEnd({
      'plugin:dialog|open': () => '/mnt/games',
      resolve_install_dir: () => '/mnt/games/quillomarch',
      'plugin:dialog|ask': () => false,
    });
    const { unmount } = await gameTab(transport);
    await click(byText('Change'));
    await flush();
    expect(calls(transport, 'set_install_dir')).toEqual([]);
    await unmount();
  });

  it('a move started elsewhere ends when its progress reaches 100', async () => {
    let migrating = true;
    const transport = backEnd({ get_install_dir: () => dirInfo({ migrating }) });
    const { unmount } = await gameTab(transport);
    expect(document.querySelector('.s-migrate')).not.toBeNull();
    migrating = false;
    await act(async () => transport.emit({ event: 'migration-progress', payload: 100 }));
    await flush();
    expect(document.querySelector('.s-migrate')).toBeNull();
    expect(byText('Change').disabled).toBe(false);
    await unmount();
  });

  it('uninstall asks first and sends nothing on no', async () => {
    let answer = false;
    const transport = backEnd({ 'plugin:dialog|ask': () => answer, uninstall_game: () => null });
    const { unmount } = await gameTab(transport);
    await click(byText('Uninstall'));
    await flush();
    expect(calls(transport, 'plugin:dialog|ask')[0].message).toContain('STABLE');
    expect(calls(transport, 'uninstall_game')).toEqual([]);
    answer = true;
    await click(byText('Uninstall'));
    await flush();
    expect(calls(transport, 'uninstall_game')).toEqual([{ env: 'stable' }]);
    await unmount();
  });

  it('drops game options answered for a channel that is no longer selected', async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    const transport = backEnd({
      get_game_options: (args) => new Promise((r) => (pending[args.env as string] = r)),
    });
    const { unmount } = await gameTab(transport);
    const channel = document.querySelectorAll<HTMLButtonElement>('.sel-trigger')[2];
    await click(channel);
    await click(byText('BETA'));
    await flush();
    pending.beta({ language: 'en', scale: 2 });
    await flush();
    pending.stable({ language: 'de', scale: 1 });
    await flush();
    const triggers = document.querySelectorAll('.sel-trigger');
    expect(triggers[0].textContent).toBe('English');
    expect(triggers[1].textContent).toBe('960 × 540');
    await unmount();
  });
});

describe('contained faults', () => {
  function Broken(): never {
    throw new Error('broken section');
  }
  beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  it('a section that fails shows the no-content text, and the other sections still draw', async () => {
    const tabs = [
      { id: 'launcher', label: 'General', content: <Broken />, disabled: false },
      { id: 'about', label: 'About', content: <p className="fine">Fine</p>, disabled: false },
    ];
    const { host, unmount } = await renderPage(<SettingsFrame onClose={() => {}} tabs={tabs} />, backEnd({}));
    expect(document.querySelector('.settings-no-content')?.textContent).toBe('No content available.');
    expect(document.querySelector('.settings-sidebar')).not.toBeNull();
    expect(console.error).toHaveBeenCalledWith('Settings section failed', expect.any(Error), expect.anything());
    await click(byText('About'));
    expect(document.querySelector('.fine')?.textContent).toBe('Fine');
    expect(document.querySelector('.settings-no-content')).toBeNull();
    await click(byText('General'));
    expect(document.querySelector('.settings-no-content')).not.toBeNull();
    expect(host).toBeDefined();
    await unmount();
  });

  it('a fault of the page shows a plain message with a way to reload', async () => {
    const { host, unmount } = await renderPage(
      <ErrorBoundary step="Page failed" fallback={<PageFault />}>
        <Broken />
      </ErrorBoundary>,
      backEnd({}),
    );
    expect(host.querySelector('#app.page-fault p')?.textContent).toBe('Something went wrong. Please try again.');
    expect(host.querySelector('#app.page-fault .page-fault-body button')?.textContent).toBe('Reload');
    await unmount();
  });

  it('the fault screen still drags, minimises and closes the frameless window', async () => {
    const transport = backEnd({
      'plugin:window|start_dragging': () => null,
      'plugin:window|minimize': () => null,
      'plugin:window|close': () => null,
    });
    const { host, unmount } = await renderPage(
      <ErrorBoundary step="Page failed" fallback={<PageFault />}>
        <Broken />
      </ErrorBoundary>,
      transport,
    );
    const strip = host.querySelector('#app.page-fault .caption')!;
    await act(async () => {
      strip.dispatchEvent(new MouseEvent('mousedown', { button: 0, bubbles: true }));
    });
    await click(host.querySelector('#app.page-fault [aria-label="Minimize"]')!);
    await click(host.querySelector('#app.page-fault [aria-label="Close"]')!);
    await flush();
    expect(transport.calls.map((c) => c.cmd).filter((c) => c.startsWith('plugin:window|'))).toEqual([
      'plugin:window|start_dragging',
      'plugin:window|minimize',
      'plugin:window|close',
    ]);
    await unmount();
  });
});

describe('quiet renders', () => {
  afterEach(() => vi.restoreAllMocks());

  it('one colour step of the custom swatch writes the accent once', async () => {
    const { unmount } = await openDialog(backEnd({}));
    const input = document.querySelector<HTMLInputElement>('.swatch.custom input')!;
    const setItem = vi.spyOn(Storage.prototype, 'setItem');
    await act(async () => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '#123456');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(setItem.mock.calls.filter(([k]) => k === PAGE_SETTINGS_KEY).map(([, v]) => JSON.parse(v).accent)).toEqual([
      { custom: '#123456' },
    ]);
    expect(document.documentElement.style.getPropertyValue('--accent')).toBe('#123456');
    await unmount();
  });

  it('the controls tab looks up key names without reporting missing texts', async () => {
    const none = { keys: [], buttons: [] };
    const game = Object.fromEntries(['UP', 'DOWN', 'LEFT', 'RIGHT', 'A', 'B', 'X', 'Y'].map((a) => [a, none]));
    const controls = {
      actions: ['UP', 'DOWN', 'LEFT', 'RIGHT', 'A', 'B', 'X', 'Y'],
      pad_actions: ['A', 'B', 'X', 'Y'],
      game: { ...game, UP: { keys: ['ArrowUp'], buttons: [] }, A: { keys: ['KeyC', 'Space'], buttons: ['south'] } },
      custom: { keyboard: { B: 'Digit5', X: 'NumpadAdd' }, gamepad: {}, pad_style: null },
    };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { unmount } = await openDialog(backEnd({ get_controls: () => controls, list_gamepads: () => [] }));
    await click(byText('Controls'));
    await flush();
    const keys = [...document.querySelectorAll('.ctl-key')].map((k) => k.textContent);
    expect(keys.slice(0, 6)).toEqual(['Up arrow', '—', '—', '—', 'C', '5']);
    expect(keys[6]).toBe('Num Add');
    expect(warn.mock.calls.filter(([m]) => String(m).startsWith('Missing text'))).toEqual([]);
    await unmount();
  });
});
