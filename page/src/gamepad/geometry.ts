// Neighbour finding by geometry: which candidate box lies nearest in a direction.

export type Direction = 'up' | 'down' | 'left' | 'right';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

// How far a candidate may overlap the current box on the side of the move and still count.
export const EDGE_TOLERANCE = 4;

function gap(a1: number, a2: number, b1: number, b2: number): number {
  return Math.max(0, Math.max(a1, b1) - Math.min(a2, b2));
}

// The score of moving from `c` to `g`, or null when `g` does not lie in that direction.
export function neighbourScore(c: Box, g: Box, dir: Direction): number | null {
  const ccx = (c.left + c.right) / 2;
  const ccy = (c.top + c.bottom) / 2;
  const gcx = (g.left + g.right) / 2;
  const gcy = (g.top + g.bottom) / 2;
  let distance: number;
  let across: number;
  let offset: number;
  switch (dir) {
    case 'up':
      if (g.bottom > c.top + EDGE_TOLERANCE) return null;
      distance = c.top - g.bottom;
      across = gap(c.left, c.right, g.left, g.right);
      offset = Math.abs(ccx - gcx);
      break;
    case 'down':
      if (g.top < c.bottom - EDGE_TOLERANCE) return null;
      distance = g.top - c.bottom;
      across = gap(c.left, c.right, g.left, g.right);
      offset = Math.abs(ccx - gcx);
      break;
    case 'left':
      if (g.right > c.left + EDGE_TOLERANCE) return null;
      distance = c.left - g.right;
      across = gap(c.top, c.bottom, g.top, g.bottom);
      offset = Math.abs(ccy - gcy);
      break;
    case 'right':
      if (g.left < c.right - EDGE_TOLERANCE) return null;
      distance = g.left - c.right;
      across = gap(c.top, c.bottom, g.top, g.bottom);
      offset = Math.abs(ccy - gcy);
      break;
  }
  return Math.max(distance, 0) + 3 * across + 0.3 * offset;
}

// Index of the best candidate in `candidates` (document order), or -1 when none lies that way.
// Candidates the caller must skip (the current element, its ancestors, its descendants) are left
// out before the call. On equal scores the earlier candidate stays.
export function findNeighbour(current: Box, candidates: readonly Box[], dir: Direction): number {
  let best = -1;
  let bestScore = Infinity;
  candidates.forEach((g, i) => {
    const score = neighbourScore(current, g, dir);
    if (score !== null && score < bestScore) {
      best = i;
      bestScore = score;
    }
  });
  return best;
}

// A list of boxes runs vertically when its ends differ more in their tops than in their lefts.
export function listIsVertical(first: Box, last: Box): boolean {
  return Math.abs(last.top - first.top) > Math.abs(last.left - first.left);
}
