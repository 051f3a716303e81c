# Draws the game's 48 x 48 emblem (a square-cut Q on a dark tile) and writes it, lossless WebP as a
# data URI, into src/screens/Settings/gameIcon.ts. Run from page/: python3 scripts/draw-game-icon.py
import base64
import ctypes

W = H = 48
px = bytearray(W * H * 4)


def put(x, y, rgba):
    i = (y * W + x) * 4
    px[i : i + 4] = bytes(rgba)


def rect(x0, y0, x1, y1, rgba):
    for y in range(y0, y1):
        for x in range(x0, x1):
            put(x, y, rgba)


tile, edge, ink, tail = (11, 26, 69, 255), (49, 66, 114, 255), (244, 247, 252, 255), (58, 112, 232, 255)
rect(2, 2, 46, 46, edge)
rect(3, 3, 45, 45, tile)
# The letter's ring: four bars, then its tail in the accent blue.
rect(14, 10, 34, 15, ink)
rect(14, 31, 34, 36, ink)
rect(10, 14, 15, 32, ink)
rect(33, 14, 38, 32, ink)
for step in range(8):
    rect(27 + step, 29 + step, 31 + step, 32 + step, tail)

webp = ctypes.CDLL("libwebp.so.7")
out = ctypes.POINTER(ctypes.c_uint8)()
rgba = (ctypes.c_uint8 * len(px)).from_buffer(px)
size = webp.WebPEncodeLosslessRGBA(rgba, W, H, W * 4, ctypes.byref(out))
data = ctypes.string_at(out, size)
webp.WebPFree(out)
with open("src/screens/Settings/gameIcon.ts", "w") as f:
    f.write("// The game's emblem (48 x 48, lossless WebP), drawn by scripts/draw-game-icon.py.\n")
    f.write("export const GAME_ICON =\n  'data:image/webp;base64," + base64.b64encode(data).decode() + "';\n")
