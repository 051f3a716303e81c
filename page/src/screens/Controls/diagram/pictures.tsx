// Our own outline drawings of the three controllers, strokes in the picture's colour (white) on a transparent
// ground, in the coordinates of their layouts (a 12-unit margin on every side).
import type { ReactNode } from 'react';
import type { PadStyle } from '../bindings';
import { CONTROLLER_LAYOUTS } from './layouts';

const stroke = {
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 3,
  strokeLinejoin: 'round',
  strokeLinecap: 'round',
} as const;

const XBOX = (
  <g {...stroke}>
    <path d="M560 420 C700 395 1160 395 1300 420 C1420 440 1500 470 1560 520 C1700 640 1800 1000 1840 1350 C1870 1620 1790 1790 1640 1800 C1500 1810 1420 1640 1330 1500 C1260 1400 1200 1370 930 1370 C660 1370 600 1400 530 1500 C440 1640 360 1810 220 1800 C70 1790 -10 1620 20 1350 C60 1000 160 640 300 520 C360 470 440 440 560 420 Z" />
    <circle cx="449.8" cy="887.9" r="150" />
    <circle cx="1184.9" cy="1168.8" r="150" />
    <path d="M660 1057 h56 v86 h107 v99 h-107 v76 h-56 v-76 h-111 v-99 h111 Z" strokeWidth={2} />
    <circle cx="930" cy="640" r="70" />
    <path d="M900 625 l30 30 l30 -30" strokeWidth={2} />
    <rect x="878" y="950" width="115" height="64" rx="32" strokeWidth={2} />
  </g>
);

const PLAYSTATION = (
  <g {...stroke}>
    <path d="M560 420 L1410 420 C1560 420 1660 470 1760 560 C1880 680 1950 1000 1960 1330 C1970 1600 1880 1740 1760 1740 C1640 1740 1570 1600 1480 1430 C1440 1360 1400 1330 1300 1330 L660 1330 C560 1330 520 1360 480 1430 C390 1600 320 1740 200 1740 C80 1740 -6 1600 4 1330 C14 1000 84 680 204 560 C304 470 410 420 560 420 Z" />
    <rect x="700" y="450" width="560" height="330" rx="30" />
    <circle cx="698" cy="1096.5" r="160" />
    <circle cx="1278.5" cy="1095.5" r="160" />
    <circle cx="1622" cy="791.5" r="200" strokeWidth={1.5} />
    <circle cx="357" cy="806" r="200" strokeWidth={1.5} />
    <circle cx="988" cy="1040" r="34" strokeWidth={2} />
  </g>
);

const SWITCH = (
  <g {...stroke}>
    <path d="M440 300 C620 270 1060 270 1250 300 C1380 320 1460 380 1520 470 C1620 640 1680 1000 1684 1280 C1688 1480 1620 1600 1500 1605 C1380 1610 1320 1500 1250 1380 C1200 1300 1150 1260 1060 1260 L620 1260 C530 1260 480 1300 430 1380 C360 1500 300 1610 180 1605 C60 1600 0 1480 4 1280 C8 1000 68 640 168 470 C228 380 310 320 440 300 Z" />
    <circle cx="339" cy="704" r="155" />
    <circle cx="1080" cy="954" r="160" />
    <path d="M526 832 h80 v86 h86 v80 h-86 v86 h-80 v-86 h-86 v-80 h86 Z" strokeWidth={2} />
    <circle cx="967" cy="713" r="40" strokeWidth={2} />
    <rect x="678" y="678" width="78" height="78" strokeWidth={2} />
  </g>
);

const DRAWINGS: Record<PadStyle, ReactNode> = { xbox: XBOX, playstation: PLAYSTATION, switch: SWITCH };

// The picture at (-12, -12) in the drawing's coordinates, its view box including the margin.
export function ControllerPicture({ style }: { style: PadStyle }) {
  const { width, height } = CONTROLLER_LAYOUTS[style];
  return (
    <svg
      className="ctl-sw-picture"
      x={-12}
      y={-12}
      width={width + 24}
      height={height + 24}
      viewBox={`-12 -12 ${width + 24} ${height + 24}`}
      aria-hidden="true"
    >
      {DRAWINGS[style]}
    </svg>
  );
}
