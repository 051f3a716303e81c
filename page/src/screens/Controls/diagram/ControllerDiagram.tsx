// The chosen controller with the buttons of the four pad actions highlighted and labelled.
import { useTranslation } from 'react-i18next';
import type { PadAction } from '../../../api/types';
import type { PadStyle } from '../bindings';
import { diagramViewBox, shapeCenter, shapeEdgePoint, spreadLabels } from './geometry';
import { CONTROLLER_LAYOUTS, shapeOf, type ControllerLayout, type Shape } from './layouts';
import { ControllerPicture } from './pictures';

export interface DiagramBinding {
  action: PadAction;
  button: string | null;
}

export interface PlacedLabel extends DiagramBinding {
  y: number;
  shape: Shape | null;
}

// The label column: actions sorted by their button's height (no button sorts last), then spread.
export function placeLabels(
  layout: ControllerLayout,
  bindings: readonly DiagramBinding[],
  unit: number,
): PlacedLabel[] {
  const withShapes = bindings.map((b) => ({ ...b, shape: b.button ? shapeOf(layout, b.button) : null }));
  const sorted = withShapes
    .map((b, i) => ({ b, i, y: b.shape ? shapeCenter(b.shape).y : 9999 }))
    .sort((a, z) => a.y - z.y || a.i - z.i)
    .map(({ b }) => b);
  const ys = spreadLabels(
    sorted.map((b) => (b.shape ? shapeCenter(b.shape).y : layout.labels.bottom)),
    layout.labels.top,
    layout.labels.bottom,
    175 * unit,
  );
  return sorted.map((b, i) => ({ ...b, y: ys[i] }));
}

function ShapeView({ shape, on }: { shape: Shape; on: boolean }) {
  const className = on ? 'ctl-sw-shape on' : 'ctl-sw-shape';
  if (shape.kind === 'circle') return <circle className={className} cx={shape.cx} cy={shape.cy} r={shape.r} />;
  if (shape.kind === 'polygon') return <polygon className={className} points={shape.points} />;
  const { x, y, w, h, rx = 14, rotate } = shape;
  return (
    <rect
      className={className}
      x={x}
      y={y}
      width={w}
      height={h}
      rx={rx}
      transform={rotate !== undefined ? `rotate(${rotate} ${x + w / 2} ${y + h / 2})` : undefined}
    />
  );
}

export function ControllerDiagram({
  style,
  bindings,
  labels,
}: {
  style: PadStyle;
  bindings: readonly DiagramBinding[];
  labels: Readonly<Record<string, string>>;
}) {
  const { t } = useTranslation();
  const layout = CONTROLLER_LAYOUTS[style];
  const box = diagramViewBox(layout.width, layout.height);
  const u = box.unit;
  const bound = new Set(bindings.map((b) => b.button).filter((b): b is string => b !== null));
  const ls = shapeCenter(shapeOf(layout, 'ls')!);
  const placed = placeLabels(layout, bindings, u);
  const lx = layout.labels.x;
  const [x1, y1, x2, y2] = layout.move.line;
  return (
    <svg
      className="ctl-sw"
      viewBox={`${box.x} ${box.y} ${box.width} ${box.height}`}
      role="img"
      aria-label={t('controls.diagram_label')}
    >
      <ControllerPicture style={style} />
      {layout.system.map((s, i) => (
        <ShapeView key={`system-${i}`} shape={s} on={false} />
      ))}
      {layout.shapes.map(([button, s]) => (
        <ShapeView key={button} shape={s} on={button === 'ls' || bound.has(button)} />
      ))}
      <circle className="ctl-sw-dot" cx={ls.x} cy={ls.y} r={14 * u} />
      <line className="ctl-sw-callout" x1={x1} y1={y1} x2={x2} y2={y2} />
      <text className="ctl-sw-text" x={layout.move.x} y={layout.move.y} fontSize={54 * u}>
        {t('controls.move')}
      </text>
      <text className="ctl-sw-sub" x={layout.move.x} y={layout.move.y + 56 * u} fontSize={46 * u}>
        {t('controls.move_value')}
      </text>
      {placed.map((p) => {
        const end = { x: lx - 20, y: p.y - 16 };
        const edge = p.shape ? shapeEdgePoint(p.shape, end) : null;
        return (
          <g key={p.action} data-action={p.action}>
            {edge && <line className="ctl-sw-callout" x1={edge.x} y1={edge.y} x2={end.x} y2={end.y} />}
            <text className="ctl-sw-text" x={lx} y={p.y} fontSize={54 * u}>
              {t(`controls.action.${p.action}`)}
            </text>
            <text className="ctl-sw-sub" x={lx} y={p.y + 56 * u} fontSize={46 * u}>
              {p.button ? (labels[p.button] ?? p.button) : '—'}
            </text>
          </g>
        );
      })}
    </svg>
  );
}
