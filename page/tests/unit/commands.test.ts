// Every answer the page reads has its shape checked in the catalogue: a misshapen one rejects as the
// command's failure, naming the command, and a well-shaped one goes through as it came.
import { describe, expect, it } from 'vitest';
import { makeCommands } from '../../src/api/commands';
import { Shell } from '../../src/shell/core';
import { makePluginCommands } from '../../src/shell/plugins';
import { mockTransport, ok } from '../support/mock';

function catalogue(answer: unknown) {
  const shell = new Shell(mockTransport((_cmd, _args, frame) => ok(frame, answer)));
  return { commands: makeCommands(shell.invoke), plugins: makePluginCommands(shell.invoke) };
}

const controls = { actions: [], pad_actions: [], game: {}, custom: { keyboard: {}, gamepad: {}, pad_style: null } };
const dir = { path: '/g', is_default: true, installed_envs: [], migrating: false, warning: null };
const update = {
  version: '1.0.0',
  update_type: 'full',
  url: '/g.zip',
  size_mb: 7,
  sha256: null,
  is_different: true,
  up_to_date: false,
  has_notes: false,
};

type Call = (c: ReturnType<typeof catalogue>) => Promise<unknown>;
// command | how it is called | a good answer | misshapen answers
const rows: Array<[string, Call, unknown, unknown[]]> = [
  ['get_current_player_count', (c) => c.commands.get_current_player_count(), 12, [{}, '12', null, -1, NaN]],
  [
    'get_install_info',
    (c) => c.commands.get_install_info('stable'),
    { installed: false, version: null },
    [null, {}, []],
  ],
  ['get_controls', (c) => c.commands.get_controls('stable'), controls, [null, { ...controls, custom: null }, {}]],
  ['set_control_binding', (c) => c.commands.set_control_binding('stable', 'keyboard', 'A', null), controls, [null]],
  ['reset_controls', (c) => c.commands.reset_controls('stable'), controls, ['x']],
  ['check_update_env', (c) => c.commands.check_update_env('stable', '0.0.0'), update, [null, { version: 1 }]],
  ['get_install_dir', (c) => c.commands.get_install_dir(), dir, [null, { path: '/g' }]],
  ['is_game_running', (c) => c.commands.is_game_running(), false, [null, 'false']],
  ['has_internet_access', (c) => c.commands.has_internet_access(), true, [1]],
  ['set_install_dir', (c) => c.commands.set_install_dir('/g'), dir, [null, {}, { path: '/g' }, '/g']],
  [
    'get_game_options',
    (c) => c.commands.get_game_options('stable'),
    { language: null, scale: null },
    [null, {}, { language: 'fr' }, { language: 1, scale: null }, { language: null, scale: '2' }],
  ],
  [
    'set_game_options',
    (c) => c.commands.set_game_options('fr', null),
    { language: 'fr', scale: 2 },
    [null, { language: 'fr', scale: [] }],
  ],
  [
    'get_gpu_info',
    (c) => c.commands.get_gpu_info(),
    { dedicated: null, adapters: [] },
    ['Card', {}, { dedicated: 'Card' }, { dedicated: 3, adapters: [] }],
  ],
  [
    'get_game_notes',
    (c) => c.commands.get_game_notes('stable', '1.0.0'),
    { notes: null, published_at: null },
    [null, {}, { notes: 'x', published_at: 5 }],
  ],
  ['plugin:app|version', (c) => c.plugins.app_version(), '0.7.1', [null, 7, {}]],
  ['get_gpu_preference', (c) => c.commands.get_gpu_preference(), true, [null]],
  ['get_content', (c) => c.commands.get_content('news', null), { not_modified: true, etag: null, data: null }, [null]],
  ['get_content_versions', (c) => c.commands.get_content_versions(), {}, [[], null]],
  ['get_banner_images', (c) => c.commands.get_banner_images(), [], [{}]],
  ['get_api_base', (c) => c.commands.get_api_base(), 'http://a', [null]],
  ['resolve_install_dir', (c) => c.commands.resolve_install_dir('/g'), '/g/quillomarch', [{}]],
  ['list_gamepads', (c) => c.commands.list_gamepads(), [], [null]],
  [
    'plugin:window|current_monitor',
    (c) => c.plugins.window_current_monitor(),
    { name: null, size: { width: 1920, height: 1080 } },
    [{ name: 'x' }, { size: null }, 'HDMI-1'],
  ],
  ['plugin:updater|check', (c) => c.plugins.updater_check(), null, [{ version: '1.0.0' }, 3]],
];

describe('answer shapes', () => {
  it.each(rows)('%s: a good answer goes through, misshapen ones reject', async (cmd, call, good, bad) => {
    await expect(call(catalogue(good))).resolves.toEqual(good);
    for (const answer of bad)
      await expect(call(catalogue(answer)), JSON.stringify(answer)).rejects.toEqual({
        kind: 'invalid_answer',
        message: `${cmd} answered a value of the wrong shape`,
      });
  });

  it('a monitor of null (none known) is an answer', async () => {
    await expect(catalogue(null).plugins.window_current_monitor()).resolves.toBeNull();
  });
});
