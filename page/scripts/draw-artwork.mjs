// Draws the launcher's own artwork in Debian's Chromium and writes it into the sources:
//   src/ui/emblem.ts         the 48 x 48 emblem, lossless WebP as a data URI (libwebp's encoder,
//                            reached from python3)
//   src/assets/background.webp  the 1280 x 720 home background
// Run from page/: node scripts/draw-artwork.mjs
import { chromium } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const page = await browser.newPage();

const emblem = await page.evaluate(() => {
  const c = document.createElement('canvas');
  c.width = 48;
  c.height = 48;
  const g = c.getContext('2d');
  // A quill over a wave inside a rounded shield.
  const shield = new Path2D('M24 3 L42 9 V24 C42 35 34 42 24 45 C14 42 6 35 6 24 V9 Z');
  const fill = g.createLinearGradient(0, 0, 48, 48);
  fill.addColorStop(0, '#3a70e8');
  fill.addColorStop(1, '#1b2f7a');
  g.fillStyle = fill;
  g.fill(shield);
  g.lineWidth = 2;
  g.strokeStyle = '#6bc1d1';
  g.stroke(shield);
  g.fillStyle = '#f4f7fc';
  g.beginPath();
  g.moveTo(33, 10);
  g.quadraticCurveTo(20, 14, 16, 32);
  g.lineTo(19, 31);
  g.quadraticCurveTo(26, 22, 33, 10);
  g.fill();
  g.strokeStyle = '#f4f7fc';
  g.lineWidth = 1.6;
  g.beginPath();
  g.moveTo(15, 35);
  g.lineTo(19, 29);
  g.stroke();
  g.strokeStyle = '#6bc1d1';
  g.lineWidth = 2.2;
  g.lineCap = 'round';
  g.beginPath();
  g.moveTo(12, 38);
  g.quadraticCurveTo(18, 34, 24, 38);
  g.quadraticCurveTo(30, 42, 36, 38);
  g.stroke();
  return Array.from(g.getImageData(0, 0, 48, 48).data);
});

const background = await page.evaluate(() => {
  const c = document.createElement('canvas');
  c.width = 1280;
  c.height = 720;
  const g = c.getContext('2d');
  const sky = g.createLinearGradient(0, 0, 0, 720);
  sky.addColorStop(0, '#0b1f5c');
  sky.addColorStop(0.55, '#173a8a');
  sky.addColorStop(1, '#041030');
  g.fillStyle = sky;
  g.fillRect(0, 0, 1280, 720);
  // A low moon with its glow.
  const glow = g.createRadialGradient(930, 250, 10, 930, 250, 260);
  glow.addColorStop(0, 'rgba(255,236,190,0.55)');
  glow.addColorStop(1, 'rgba(255,236,190,0)');
  g.fillStyle = glow;
  g.fillRect(0, 0, 1280, 720);
  g.fillStyle = '#fdf1cf';
  g.beginPath();
  g.arc(930, 250, 58, 0, Math.PI * 2);
  g.fill();
  // Stars from a fixed sequence, so every run draws the same sky.
  let seed = 7;
  const next = () => (seed = (seed * 16807) % 2147483647) / 2147483647;
  g.fillStyle = 'rgba(255,255,255,0.8)';
  for (let i = 0; i < 140; i++) g.fillRect(next() * 1280, next() * 380, 1.5, 1.5);
  // Three ridges of cliffs, far to near.
  const ridge = (base, amp, colour, step) => {
    g.fillStyle = colour;
    g.beginPath();
    g.moveTo(0, 720);
    for (let x = 0; x <= 1280; x += step) g.lineTo(x, base - Math.abs(Math.sin(x * 0.011 + base)) * amp - next() * 18);
    g.lineTo(1280, 720);
    g.fill();
  };
  ridge(470, 90, '#10296b', 40);
  ridge(540, 70, '#0a1c4f', 30);
  // The sea with moonlight on it.
  const sea = g.createLinearGradient(0, 560, 0, 720);
  sea.addColorStop(0, '#0d2766');
  sea.addColorStop(1, '#020b2a');
  g.fillStyle = sea;
  g.fillRect(0, 560, 1280, 160);
  g.fillStyle = 'rgba(253,241,207,0.35)';
  for (let y = 570; y < 720; y += 9) {
    const w = 30 + (y - 560) * 0.9;
    g.fillRect(930 - w / 2 + (next() - 0.5) * 30, y, w * (0.4 + next() * 0.6), 2);
  }
  return c.toDataURL('image/webp', 0.86);
});

await browser.close();

// Chromium encodes WebP lossy only: libwebp's own lossless encoder takes the emblem's pixels.
const encoder = `
import ctypes, sys
webp = ctypes.CDLL('libwebp.so.7')
rgba = sys.stdin.buffer.read()
out = ctypes.POINTER(ctypes.c_uint8)()
size = webp.WebPEncodeLosslessRGBA(rgba, 48, 48, 192, ctypes.byref(out))
sys.stdout.buffer.write(ctypes.string_at(out, size))
webp.WebPFree(out)
`;
const bytes = execFileSync('python3', ['-c', encoder], { input: Buffer.from(emblem) });
if (bytes.toString('latin1', 12, 16) !== 'VP8L') throw new Error('the emblem is not lossless WebP');
writeFileSync(
  'src/ui/emblem.ts',
  '// The launcher emblem (48 x 48, lossless WebP), drawn by scripts/draw-artwork.mjs.\n' +
    `export const LAUNCHER_EMBLEM =\n  'data:image/webp;base64,${bytes.toString('base64')}';\n`,
);
writeFileSync('src/assets/background.webp', Buffer.from(background.split(',')[1], 'base64'));
console.log(`emblem ${bytes.length} bytes, background written`);
