// The stylesheets name their colours through the design tokens, so a colour changes in one place.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';

const SRC = join(__dirname, '../../src');
const TOKENS = join(SRC, 'styles/tokens.css');

function stylesheets(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return stylesheets(path);
    return name.endsWith('.css') ? [path] : [];
  });
}

// Comments may name a colour; only declarations count.
const declarations = (file: string) => readFileSync(file, 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');
const COLOUR = /#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?)\(/gi;

describe('design tokens', () => {
  const files = stylesheets(SRC);

  it('the screens write no colour literal, only tokens', () => {
    expect(files.length).toBeGreaterThan(1);
    const literals = files
      .filter((file) => file !== TOKENS)
      .flatMap((file) => [...declarations(file).matchAll(COLOUR)].map((m) => `${relative(SRC, file)}: ${m[0]}`));
    expect(literals).toEqual([]);
  });

  it('every custom property a stylesheet reads is declared in one', () => {
    const declared = new Set(
      files.flatMap((file) => [...declarations(file).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
    );
    const read = files.flatMap((file) =>
      [...declarations(file).matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => ({ file: relative(SRC, file), name: m[1] })),
    );
    expect(read.length).toBeGreaterThan(0);
    expect(read.filter(({ name }) => !declared.has(name))).toEqual([]);
  });
});
