// The page names its colours, type sizes and weights, corners and gaps through the design tokens, so each
// changes in one place: stylesheets and scripts alike write no colour of their own.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DEFAULT_ACCENT } from '../../src/screens/Settings/accent';

const SRC = join(__dirname, '../../src');
const TOKENS = join(SRC, 'styles/tokens.css');
// The accent presets are values the player chooses and the settings record keeps, not the page's styling.
const COLOUR_DATA = [join(SRC, 'screens/Settings/accent.ts')];

function sources(dir: string, suffixes: readonly string[]): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sources(path, suffixes);
    return suffixes.some((suffix) => name.endsWith(suffix)) ? [path] : [];
  });
}

// Comments may name a colour; only code counts. A line comment starts at "//" after a space or a line's
// start, so that a URL's "//" stays code.
const code = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|\s)\/\/.*$/gm, '$1');
const declarations = (file: string) => code(readFileSync(file, 'utf8'));
// A hex colour (not an HTML entity's "&#" nor a private field's "this.#") or a colour function.
const COLOUR = /(?<![\w.&])#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?)\(/gi;
const colourLiterals = (text: string) => [...code(text).matchAll(COLOUR)].map((m) => m[0]);
// The declarations whose values come from a scale of roles.
const SCALED = /(?<![\w-])(font-size|font-weight|border-radius|(?:row-|column-)?gap)\s*:\s*([^;}]+)/g;

describe('colour literals', () => {
  const cases: Array<[string, string, string[]]> = [
    ['a hex colour in a TS string', "export const tint = '#3a70e8';", ['#3a70e8']],
    ['a short hex colour in a JSX attribute', '<path d="M7 8.5v4" stroke="#fff" />', ['#fff']],
    ['an rgba() in an inline style', "<div style={{ color: 'rgba(0, 0, 0, 0.5)' }} />", ['rgba(']],
    ['an hsl() in a template text', 'const c = `hsl(${hue} 50% 50%)`;', ['hsl(']],
    ['a hex colour after a URL on its line', "open('https://x.test/'); const c = '#010b26';", ['#010b26']],
    ['a stylesheet declaration', '.x { color: #010b26; background: rgb(0 0 0); }', ['#010b26', 'rgb(']],
    ['a token read', '<path stroke="currentColor" className="cut" /> .cut { stroke: var(--panel); }', []],
    ['colours named in comments', "// was #3a70e8\n/* rgba(0, 0, 0, 0.5) */ const x = 'a';", []],
    ['an HTML entity, an id selector and a URL fragment', "<p>&#8212;</p> #app {} 'https://x.test/#top'", []],
  ];
  it.each(cases)('%s', (_name, text, expected) => {
    expect(colourLiterals(text)).toEqual(expected);
  });
});

describe('design tokens', () => {
  const stylesheets = sources(SRC, ['.css']);
  const scripts = sources(SRC, ['.ts', '.tsx']);

  it('the stylesheets and scripts write no colour literal, only tokens', () => {
    expect(stylesheets.length).toBeGreaterThan(1);
    expect(scripts.length).toBeGreaterThan(1);
    const literals = [...stylesheets, ...scripts]
      .filter((file) => file !== TOKENS && !COLOUR_DATA.includes(file))
      .flatMap((file) => colourLiterals(readFileSync(file, 'utf8')).map((c) => `${relative(SRC, file)}: ${c}`));
    expect(literals).toEqual([]);
  });

  it("the default accent is the stylesheet's", () => {
    const declared = /--accent:\s*([^;]+);/.exec(declarations(TOKENS));
    expect(declared?.[1].toLowerCase()).toBe(DEFAULT_ACCENT.toLowerCase());
  });

  it('the screens size type, corners and gaps by the tokens', () => {
    const raw = stylesheets
      .filter((file) => file !== TOKENS)
      .flatMap((file) =>
        [...declarations(file).matchAll(SCALED)]
          .filter((m) => !/var\(--|^(?:0|inherit)$/.test(m[2].trim()))
          .map((m) => `${relative(SRC, file)}: ${m[1]}: ${m[2].trim()}`),
      );
    expect(raw).toEqual([]);
  });

  it('no two colour tokens hold one colour', () => {
    const colours = [...declarations(TOKENS).matchAll(/(--[\w-]+)\s*:\s*(#[0-9a-f]+|(?:rgba?|hsla?)\([^)]*\))\s*;/gi)];
    expect(colours.length).toBeGreaterThan(10);
    const holders = new Map<string, string[]>();
    for (const [, name, value] of colours) {
      const key = value.toLowerCase().replace(/\s+/g, '');
      holders.set(key, [...(holders.get(key) ?? []), name]);
    }
    expect([...holders.values()].filter((names) => names.length > 1)).toEqual([]);
  });

  it('every custom property a stylesheet reads is declared in one', () => {
    const declared = new Set(
      stylesheets.flatMap((file) => [...declarations(file).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1])),
    );
    const read = stylesheets.flatMap((file) =>
      [...declarations(file).matchAll(/var\(\s*(--[\w-]+)/g)].map((m) => ({ file: relative(SRC, file), name: m[1] })),
    );
    expect(read.length).toBeGreaterThan(0);
    expect(read.filter(({ name }) => !declared.has(name))).toEqual([]);
  });
});
