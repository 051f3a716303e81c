// A small markdown subset turned into React elements; nothing ever becomes HTML, so markup in a body
// shows as typed.
import type { ReactNode } from 'react';

type Block = { kind: 'h3' | 'h4' | 'p' | 'quote'; text: string } | { kind: 'ul' | 'ol'; items: string[] };

const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^\s*[-*+]\s+(.*)$/;
const NUMBERED = /^\s*\d+[.)]\s+(.*)$/;
const QUOTE = /^\s*>\s?(.*)$/;

const startsBlock = (line: string) =>
  HEADING.test(line) || BULLET.test(line) || NUMBERED.test(line) || QUOTE.test(line);

export function parseBlocks(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let i = 0;
  const run = (re: RegExp): string[] => {
    const out: string[] = [];
    let m: RegExpExecArray | null;
    while (i < lines.length && !HEADING.test(lines[i]) && (m = re.exec(lines[i]))) {
      out.push(m[1]);
      i++;
    }
    return out;
  };
  while (i < lines.length) {
    const line = lines[i];
    if (line.trim() === '') {
      i++;
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      blocks.push({ kind: h[1].length <= 2 ? 'h3' : 'h4', text: h[2].trim() });
      i++;
    } else if (BULLET.test(line)) {
      blocks.push({ kind: 'ul', items: run(BULLET) });
    } else if (NUMBERED.test(line)) {
      blocks.push({ kind: 'ol', items: run(NUMBERED) });
    } else if (QUOTE.test(line)) {
      blocks.push({ kind: 'quote', text: run(QUOTE).join(' ').trim() });
    } else {
      const parts = [line.trim()];
      i++;
      while (i < lines.length && lines[i].trim() !== '' && !startsBlock(lines[i])) parts.push(lines[i++].trim());
      blocks.push({ kind: 'p', text: parts.join(' ') });
    }
  }
  return blocks;
}

const INLINE: readonly RegExp[] = [
  /\*\*([^*]+)\*\*/,
  /\*([^*\s][^*]*)\*/,
  /_([^_\s][^_]*)_/,
  /`([^`]+)`/,
  /\[([^[\]]*)\]\(([^)\s]+)\)/,
];

export const isOpenableLink = (target: string) => /^(https?:\/\/|mailto:)/i.test(target);

export function renderInline(text: string, keyPrefix = 'i'): ReactNode[] {
  const out: ReactNode[] = [];
  let rest = text;
  let n = 0;
  while (rest) {
    let best: { order: number; m: RegExpExecArray } | null = null;
    INLINE.forEach((re, order) => {
      const m = re.exec(rest);
      if (m && (!best || m.index < best.m.index)) best = { order, m };
    });
    if (!best) {
      out.push(rest);
      break;
    }
    const { order, m } = best as { order: number; m: RegExpExecArray };
    if (m.index > 0) out.push(rest.slice(0, m.index));
    const key = `${keyPrefix}-${n++}`;
    switch (order) {
      case 0:
        out.push(<strong key={key}>{renderInline(m[1], key)}</strong>);
        break;
      case 1:
      case 2:
        out.push(<em key={key}>{renderInline(m[1], key)}</em>);
        break;
      case 3:
        out.push(<code key={key}>{m[1]}</code>);
        break;
      default:
        out.push(
          isOpenableLink(m[2]) ? (
            <a key={key} href={m[2]} target="_blank" rel="noreferrer">
              {renderInline(m[1], key)}
            </a>
          ) : (
            m[1]
          ),
        );
    }
    rest = rest.slice(m.index + m[0].length);
  }
  return out;
}

export function MarkdownView({ source }: { source: string }) {
  return (
    <>
      {parseBlocks(source).map((b, i) => {
        const key = `b${i}`;
        switch (b.kind) {
          case 'h3':
            return <h3 key={key}>{renderInline(b.text, key)}</h3>;
          case 'h4':
            return <h4 key={key}>{renderInline(b.text, key)}</h4>;
          case 'quote':
            return <blockquote key={key}>{renderInline(b.text, key)}</blockquote>;
          case 'p':
            return <p key={key}>{renderInline(b.text, key)}</p>;
          default: {
            const List = b.kind;
            return (
              <List key={key}>
                {b.items.map((item, j) => (
                  <li key={j}>{renderInline(item, `${key}-${j}`)}</li>
                ))}
              </List>
            );
          }
        }
      })}
    </>
  );
}
