// The controller's own picture of a face button, or its text label for every other button.
import type { PadStyle } from '../bindings';

type Glyph = { letter: string } | { shape: 'cross' | 'circle' | 'square' | 'triangle' };

export const PAD_BUTTON_GLYPHS: Record<PadStyle, Partial<Record<string, Glyph>>> = {
  xbox: { south: { letter: 'A' }, east: { letter: 'B' }, west: { letter: 'X' }, north: { letter: 'Y' } },
  playstation: {
    south: { shape: 'cross' },
    east: { shape: 'circle' },
    west: { shape: 'square' },
    north: { shape: 'triangle' },
  },
  switch: { south: { letter: 'B' }, east: { letter: 'A' }, west: { letter: 'Y' }, north: { letter: 'X' } },
};

function GlyphPicture({ glyph }: { glyph: Glyph }) {
  if ('letter' in glyph) {
    return (
      <svg width={22} height={22} viewBox="0 0 28 28" aria-hidden="true">
        <circle cx={14} cy={14} r={10.5} fill="none" stroke="currentColor" strokeWidth={2} />
        <text
          x={14}
          y={19}
          textAnchor="middle"
          fontSize={13}
          fontWeight="bold"
          fontFamily="Barlow, Arial, sans-serif"
          fill="currentColor"
        >
          {glyph.letter}
        </text>
      </svg>
    );
  }
  const common = { fill: 'none', stroke: 'currentColor', strokeWidth: 2 } as const;
  return (
    <svg width={22} height={22} viewBox="0 0 24 24" aria-hidden="true">
      {glyph.shape === 'circle' && <circle cx={12} cy={12} r={8.2} {...common} />}
      {glyph.shape === 'cross' && <path d="M6.5 6.5L17.5 17.5M17.5 6.5L6.5 17.5" strokeLinecap="round" {...common} />}
      {glyph.shape === 'square' && <rect x={5} y={5} width={14} height={14} rx={1.5} {...common} />}
      {glyph.shape === 'triangle' && <polygon points="12,4.2 20.2,18.6 3.8,18.6" strokeLinejoin="round" {...common} />}
    </svg>
  );
}

export function PadButtonGlyph({ style, button, label }: { style: PadStyle; button: string; label: string }) {
  const glyph = PAD_BUTTON_GLYPHS[style][button];
  if (!glyph) return <>{label}</>;
  return (
    <span className="ctl-glyph-btn" role="img" aria-label={label}>
      <GlyphPicture glyph={glyph} />
    </span>
  );
}
