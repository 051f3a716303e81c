// The diagram's geometry: shape centres and edges, the label column and the view box.
import type { Shape } from './layouts';

export interface Point {
  x: number;
  y: number;
}

export function shapeCenter(s: Shape): Point {
  return s.kind === 'rect' ? { x: s.x + s.w / 2, y: s.y + s.h / 2 } : { x: s.cx, y: s.cy };
}

export function shapeEdgePoint(s: Shape, t: Point): Point {
  const c = shapeCenter(s);
  const r = s.kind === 'circle' ? s.r : s.kind === 'rect' ? Math.min(s.w, s.h) / 2 : 40;
  const d = Math.hypot(t.x - c.x, t.y - c.y) || 1;
  return { x: c.x + ((t.x - c.x) * r) / d, y: c.y + ((t.y - c.y) * r) / d };
}

// Spreads label lines at least `gap` apart between top and bottom; the first may end above the top
// when there is no room.
export function spreadLabels(starts: readonly number[], top: number, bottom: number, gap: number): number[] {
  const ys = starts.map((y) => Math.max(y, top));
  for (let i = 1; i < ys.length; i++) ys[i] = Math.max(ys[i], ys[i - 1] + gap);
  const last = ys.length - 1;
  if (last >= 0 && ys[last] > bottom) {
    ys[last] = bottom;
    for (let i = last - 1; i >= 0; i--) ys[i] = Math.min(ys[i], ys[i + 1] - gap);
  }
  return ys;
}

export interface ViewBox {
  x: number;
  y: number;
  width: number;
  height: number;
  unit: number;
}

export function diagramViewBox(width: number, height: number): ViewBox {
  const n = width / 0.66;
  const s = n / 1.42;
  return { x: -0.14 * n, y: -(s - height) / 2, width: n, height: s, unit: n / 2440 };
}
