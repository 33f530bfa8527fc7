#!/usr/bin/env python3
"""Draws the program's icon and writes it as icon.ico (PNG images of 16 to 256 pixels).

The icon: a report sheet with a table and a bar chart on a rounded teal square. Drawn
with plain Python (no imaging library): each shape is tested at four by four samples
per pixel of a 256-pixel master, which the smaller sizes average down.

    python3 scripts/make-icon.py [icon.ico]
"""
import math
import struct
import sys
import zlib

MASTER = 256
SAMPLES = 4

TEAL = (23, 105, 130)
TEAL_DARK = (15, 74, 94)
PAPER = (250, 250, 247)
FOLD = (206, 214, 214)
LINE = (178, 190, 194)
HEADER = (120, 170, 186)
BARS = [(233, 142, 45), (76, 163, 94), (41, 128, 185)]


def rounded_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def rect(x, y, x0, y0, x1, y1):
    return x0 <= x <= x1 and y0 <= y <= y1


def colour_at(x, y):
    """The colour of the master at (x, y) in master pixels, or None (transparent)."""
    if not rounded_rect(x, y, 8, 8, 248, 248, 44):
        return None
    # The sheet, its top right corner folded over.
    sx0, sy0, sx1, sy1, fold = 58, 34, 198, 222, 40
    in_corner = x > sx1 - fold and y < sy0 + fold
    if rect(x, y, sx0, sy0, sx1, sy1):
        if in_corner:
            # Above the corner's diagonal the sheet is cut away; below it lies the flap.
            if x - (sx1 - fold) <= y - sy0:
                return FOLD
        else:
            # A table, a header band and three rows, and a bar chart under it.
            if rect(x, y, 76, 58, 180, 74):
                return HEADER
            for row in range(3):
                top = 88 + row * 20
                if rect(x, y, 76, top, 180, top + 5):
                    return LINE
            for i, (height, colour) in enumerate(zip((34, 58, 46), BARS)):
                left = 82 + i * 34
                if rect(x, y, left, 200 - height, left + 22, 200):
                    return colour
            if rect(x, y, 74, 201, 182, 204):
                return LINE
            return PAPER
    # The sheet's shadow on the square.
    if rect(x, y, sx0 + 6, sy0 + 6, sx1 + 6, sy1 + 6) and not (x > sx1 - fold + 6 and y < sy0 + fold + 6):
        return TEAL_DARK
    return TEAL


def render(size):
    """RGBA rows of the icon at size x size, each pixel averaged over its samples."""
    scale = MASTER / size
    n = min(16, max(1, int(SAMPLES * scale)))  # samples per pixel side
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    c = colour_at((px + (sx + 0.5) / n) * scale, (py + (sy + 0.5) / n) * scale)
                    if c is not None:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        a += 1
            total = n * n
            if a:
                row += bytes((r // a, g // a, b // a, round(255 * a / total)))
            else:
                row += bytes((0, 0, 0, 0))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return header + entries + data


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "icon.ico"
    images = [(s, png(s, render(s))) for s in (16, 24, 32, 48, 64, 128, 256)]
    with open(out, "wb") as f:
        f.write(ico(images))
    print(f"{out}: {len(images)} images")


if __name__ == "__main__":
    main()
