// The page's command catalogue against the back end's command table and the page permission list, as
// the test bridge lists them, and no shell call around the catalogue.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES, PENDING_COMMANDS } from '../../src/api/commands';
import { PLUGIN_COMMAND_NAMES } from '../../src/shell/plugins';

function bridgeLines(option: string): string[] {
  const bridge = process.env.QL_BRIDGE;
  if (!bridge) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  const out = execFileSync(bridge, [option], { encoding: 'utf8', env: { PATH: process.env.PATH ?? '' } });
  return out.split('\n').filter((line) => line !== '');
}

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

describe('command catalogue', () => {
  const rows = bridgeLines('--list-commands');
  const table = new Set(rows);
  const pending = new Set<string>(PENDING_COMMANDS);

  it('the bridge lists a table of snake_case names without repeats', () => {
    expect(rows.length).toBeGreaterThan(0);
    expect(new Set(rows).size).toBe(rows.length);
    for (const name of rows) expect(name).toMatch(/^[a-z][a-z0-9_]*$/);
  });

  it('every catalogue command not marked pending is a row of the table', () => {
    expect(COMMAND_NAMES.filter((name) => !pending.has(name) && !table.has(name))).toEqual([]);
  });

  it('no pending command is already a row of the table', () => {
    expect(PENDING_COMMANDS.filter((name) => table.has(name))).toEqual([]);
  });

  it('every pending command is in the catalogue', () => {
    expect(PENDING_COMMANDS.filter((name) => !COMMAND_NAMES.includes(name))).toEqual([]);
  });

  it('every row of the table is in the catalogue', () => {
    expect(rows.filter((name) => !(COMMAND_NAMES as string[]).includes(name))).toEqual([]);
  });
});

describe('plugin commands', () => {
  const granted = bridgeLines('--list-permissions');

  it('the bridge lists the granted plugin commands by full name', () => {
    expect(granted.length).toBeGreaterThan(0);
    for (const name of granted) expect(name).toMatch(/^plugin:[a-z][a-z0-9-]*\|[a-z][a-z0-9_]*$/);
  });

  it('every plugin command of the catalogue is granted to the page', () => {
    expect(PLUGIN_COMMAND_NAMES.filter((name) => !granted.includes(name))).toEqual([]);
  });

  it('no source calls a plugin command by a name of its own', () => {
    const root = join(__dirname, '../../src');
    const catalogue = join(root, 'shell/plugins.ts');
    const raw = sources(root)
      .filter((path) => path !== catalogue)
      .flatMap((path) =>
        [...readFileSync(path, 'utf8').matchAll(/['"`]plugin:[^'"`]*['"`]/g)].map(
          (m) => `${relative(root, path)}: ${m[0]}`,
        ),
      );
    expect(raw).toEqual([]);
  });
});
