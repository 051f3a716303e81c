// The page's command catalogue against the back end's command table, as the test bridge lists it.
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { COMMAND_NAMES, PENDING_COMMANDS } from '../../src/api/commands';

function tableRows(): string[] {
  const bridge = process.env.QL_BRIDGE;
  if (!bridge) throw new Error('QL_BRIDGE must name the quillomarch-bridge binary');
  const out = execFileSync(bridge, ['--list-commands'], { encoding: 'utf8', env: { PATH: process.env.PATH ?? '' } });
  return out.split('\n').filter((line) => line !== '');
}

describe('command catalogue', () => {
  const rows = tableRows();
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
