#!/usr/bin/env python3
"""Draws the PNG sources of the update screens' default pictures into sources/ (committed; the
build converts them with vela-image and vela-anim). Run again after changing a drawing:
    python3 tools/default_assets/draw_sources.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "sources")


def write_png(path, width, height, pixels):
    """pixels: rows of (r, g, b, a)."""
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                + chunk(b"IEND", b""))


def checkmark(size, strokes, colour):
    """A tick drawn from lit (x, y) cells on a transparent ground."""
    rows = [[(0, 0, 0, 0)] * size for _ in range(size)]
    for x, y in strokes:
        rows[y][x] = colour
    return rows


# 8 x 8 front tick, green as the progress bar's fill: short stroke down-right, long stroke up-right
FRONT_TICK = [(0, 4), (1, 5), (2, 6), (3, 5), (4, 4), (5, 3), (6, 2), (7, 1),
              (1, 4), (2, 5), (3, 4), (4, 3), (5, 2), (6, 1)]
# 11 x 11 back tick, white (the back display shows luminance), two pixels thick
BACK_TICK = [(1, 5), (2, 6), (3, 7), (4, 8), (5, 7), (6, 6), (7, 5), (8, 4), (9, 3), (10, 2),
             (1, 6), (2, 7), (3, 8), (4, 9), (5, 8), (6, 7), (7, 6), (8, 5), (9, 4), (10, 3)]


def spinner(size, frames, dots, radius, grey):
    """A ring of dots; the head dot moves one step per frame and a fading tail follows it."""
    centre = (size - 1) / 2
    cells = []
    for i in range(dots):
        angle = 2 * math.pi * i / dots - math.pi / 2
        cells.append((round(centre + radius * math.cos(angle)), round(centre + radius * math.sin(angle))))
    out = []
    for f in range(frames):
        rows = [[(0, 0, 0, 255)] * size for _ in range(size)]
        head = f * dots // frames
        for i, (x, y) in enumerate(cells):
            age = (head - i) % dots  # 0 for the head
            level = max(0, 15 - age * 4)
            if level:
                rows[y][x] = grey(level)
        out.append(rows)
    return out


def main():
    os.makedirs(OUT, exist_ok=True)
    write_png(os.path.join(OUT, "checkmark_front_8x8.png"), 8, 8,
              checkmark(8, FRONT_TICK, (0x16, 0xA3, 0x4A, 255)))
    write_png(os.path.join(OUT, "checkmark_back_11x11.png"), 11, 11,
              checkmark(11, BACK_TICK, (255, 255, 255, 255)))
    # front: green dots (BGR888), back: greys of v * 16 (Gray4)
    for name, size, frames, dots, radius, grey in (
            ("spinner_front_8x8", 8, 8, 8, 3, lambda v: (0x16 * v // 15, 0xA3 * v // 15, 0x4A * v // 15, 255)),
            ("spinner_back_16x16", 16, 12, 12, 6.5, lambda v: (v * 16, v * 16, v * 16, 255))):
        folder = os.path.join(OUT, name)
        os.makedirs(folder, exist_ok=True)
        for old in os.listdir(folder):
            os.remove(os.path.join(folder, old))
        for i, rows in enumerate(spinner(size, frames, dots, radius, grey)):
            write_png(os.path.join(folder, "%02d.png" % i), size, size, rows)


if __name__ == "__main__":
    main()
