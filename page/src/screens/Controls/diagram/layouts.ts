// Per-style button labels and the hot-spot layout of each controller drawing.
import type { PadButton, PadStyle } from '../bindings';

export const PAD_BUTTON_LABELS: Record<PadStyle, Record<PadButton, string>> = {
  xbox: {
    south: 'A',
    east: 'B',
    west: 'X',
    north: 'Y',
    lb: 'LB',
    rb: 'RB',
    lt: 'LT',
    rt: 'RT',
    back: 'View',
    start: 'Menu',
    ls: 'LS',
    rs: 'RS',
    dpad_up: '↑',
    dpad_down: '↓',
    dpad_left: '←',
    dpad_right: '→',
  },
  playstation: {
    south: '✕',
    east: '○',
    west: '□',
    north: '△',
    lb: 'L1',
    rb: 'R1',
    lt: 'L2',
    rt: 'R2',
    back: 'Share',
    start: 'Options',
    ls: 'L3',
    rs: 'R3',
    dpad_up: '↑',
    dpad_down: '↓',
    dpad_left: '←',
    dpad_right: '→',
  },
  switch: {
    south: 'B',
    east: 'A',
    west: 'Y',
    north: 'X',
    lb: 'L',
    rb: 'R',
    lt: 'ZL',
    rt: 'ZR',
    back: '\u2212',
    start: '+',
    ls: 'L3',
    rs: 'R3',
    dpad_up: '↑',
    dpad_down: '↓',
    dpad_left: '←',
    dpad_right: '→',
  },
};

export type Shape =
  | { kind: 'circle'; cx: number; cy: number; r: number }
  | { kind: 'rect'; x: number; y: number; w: number; h: number; rx?: number; rotate?: number }
  | { kind: 'polygon'; points: string; cx: number; cy: number };

export interface ControllerLayout {
  width: number;
  height: number;
  shapes: ReadonlyArray<[PadButton, Shape]>;
  system: readonly Shape[];
  move: { line: [number, number, number, number]; x: number; y: number };
  labels: { x: number; top: number; bottom: number };
}

const c = (cx: number, cy: number, r: number): Shape => ({ kind: 'circle', cx, cy, r });
const r = (x: number, y: number, w: number, h: number, rx?: number, rotate?: number): Shape => ({
  kind: 'rect',
  x,
  y,
  w,
  h,
  rx,
  rotate,
});
const p = (points: string, cx: number, cy: number): Shape => ({ kind: 'polygon', points, cx, cy });

export const CONTROLLER_LAYOUTS: Record<PadStyle, ControllerLayout> = {
  xbox: {
    width: 1860,
    height: 1815,
    labels: { x: 1680, top: 60, bottom: 1720 },
    move: { line: [445, 1014, 505, 1570], x: 520, y: 1630 },
    system: [r(878, 950, 115, 64, 32)],
    shapes: [
      ['ls', c(449.8, 887.9, 126)],
      ['rs', c(1184.9, 1168.8, 126)],
      ['north', c(1414.5, 753.8, 63.3)],
      ['south', c(1414.3, 1013.2, 63.3)],
      ['west', c(1288.7, 887.9, 63.3)],
      ['east', c(1539.9, 887.9, 63.3)],
      ['back', c(797.1, 882.8, 42.8)],
      ['start', c(1070.5, 882.8, 42.8)],
      [
        'lt',
        p(
          '629,202 627,192 632,159 646,114 685,62 740,30 792,23 850,38 871,52 874,59 864,77 841,148 832,223 825,235 805,236 752,231 647,211',
          750,
          140,
        ),
      ],
      [
        'rt',
        p(
          '1230,202 1232,192 1227,159 1213,114 1174,62 1119,30 1067,23 1009,38 988,52 985,59 995,77 1018,148 1027,223 1034,235 1054,236 1107,231 1212,211',
          1109,
          140,
        ),
      ],
      [
        'lb',
        p(
          '589,250 596,247 646,265 700,276 753,281 838,282 844,289 844,388 838,396 812,403 758,403 702,401 674,397 634,390 605,381 588,370 576,340 575,300',
          710,
          340,
        ),
      ],
      [
        'rb',
        p(
          '1270,250 1263,247 1213,265 1159,276 1106,281 1021,282 1015,289 1015,388 1021,396 1047,403 1101,403 1157,401 1185,397 1225,390 1254,381 1271,370 1283,340 1284,300',
          1149,
          340,
        ),
      ],
      ['dpad_up', r(638, 1057, 100, 86, 12)],
      ['dpad_down', r(638, 1242, 100, 76, 12)],
      ['dpad_left', r(549, 1143, 89, 99, 12)],
      ['dpad_right', r(738, 1143, 85, 99, 12)],
    ],
  },
  switch: {
    width: 1688,
    height: 1609,
    labels: { x: 1580, top: 60, bottom: 1500 },
    move: { line: [345, 835, 470, 1320], x: 490, y: 1380 },
    system: [c(967, 713, 40), r(678, 678, 78, 78)],
    shapes: [
      ['ls', c(339, 704, 130)],
      ['rs', c(1080, 954, 136)],
      ['north', c(1318, 605, 64)],
      ['south', c(1318, 833, 64)],
      ['west', c(1172, 713, 64)],
      ['east', c(1452, 713, 64)],
      ['back', c(627, 587, 42)],
      ['start', c(1058, 587, 42)],
      ['lt', p('435,144 694,132 641,2 503,2 477,21', 565, 72)],
      ['lb', p('751,261 711,160 429,172 443,216 489,242', 590, 212)],
      ['rt', p('1022,132 1281,145 1241,23 1218,3 1075,2', 1150, 72)],
      ['rb', p('966,262 1231,241 1276,213 1287,171 1005,160', 1125, 212)],
      ['dpad_up', r(526, 832, 80, 86)],
      ['dpad_down', r(526, 998, 80, 86)],
      ['dpad_left', r(440, 918, 86, 80)],
      ['dpad_right', r(606, 918, 86, 80)],
    ],
  },
  playstation: {
    width: 1964,
    height: 1747,
    labels: { x: 1860, top: 60, bottom: 1620 },
    move: { line: [690, 1232, 640, 1420], x: 480, y: 1480 },
    system: [],
    shapes: [
      ['ls', c(698, 1096.5, 132.5)],
      ['rs', c(1278.5, 1095.5, 133)],
      ['north', c(1622, 673, 53.5)],
      ['south', c(1622, 909.5, 53.5)],
      ['west', c(1503.5, 791.5, 53)],
      ['east', c(1740, 791.5, 53.5)],
      ['back', r(514.2, 557.6, 38, 86.8, 19, -16.6117)],
      ['start', r(1423.8, 558.2, 37.7, 86.2, 18.9, 16.6117)],
      ['lt', p('618,160 883,160 883,68 860,22 800,1 701,1 642,22 618,68', 750, 80)],
      [
        'lb',
        p('619,183 883,183 871,250 859,301 838,335 802,357 766,364 731,354 700,338 680,313 660,285 640,244', 750, 260),
      ],
      ['rt', p('1115,160 1380,160 1380,68 1356,22 1297,1 1198,1 1139,22 1115,68', 1247, 80)],
      [
        'rb',
        p(
          '1115,183 1379,183 1358,244 1338,285 1318,313 1298,338 1267,354 1232,364 1196,357 1160,335 1139,301 1127,250',
          1247,
          260,
        ),
      ],
      ['dpad_up', r(305, 636, 105, 130, 24)],
      ['dpad_down', r(305, 843, 105, 133, 24)],
      ['dpad_left', r(204, 755, 131, 105, 24)],
      ['dpad_right', r(378, 752, 133, 105, 24)],
    ],
  },
};

export function shapeOf(layout: ControllerLayout, button: string): Shape | null {
  return layout.shapes.find(([b]) => b === button)?.[1] ?? null;
}
