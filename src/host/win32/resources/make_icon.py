#!/usr/bin/env python3
"""Draws the runner's icon and writes it as a Windows .ico file.

The emblem is a gold seal ring with a check mark on a dark rounded square,
drawn from distance functions so that every size is anti-aliased without
supersampling. Sizes 16 to 64 are stored as 32-bit DIBs (with the AND mask
Windows expects); 256 is stored as PNG, as Windows Vista and later read it.

Usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)

BACKGROUND = (0x12, 0x16, 0x1C)
GOLD = (0xE8, 0xC5, 0x6A)


def coverage(distance, pixel):
    """Share of a pixel inside a shape, from the signed distance to its edge
    (negative inside), measured in units where a pixel is `pixel` wide."""
    return min(1.0, max(0.0, 0.5 - distance / pixel))


def rounded_square(x, y, half, radius):
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - radius


def segment(x, y, ax, ay, bx, by):
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t)


def pixel_colour(x, y, pixel):
    """RGBA at (x, y) in [-1, 1] coordinates."""
    body = coverage(rounded_square(x, y, 0.94, 0.24), pixel)
    if body == 0.0:
        return (0, 0, 0, 0)
    ring = coverage(abs(math.hypot(x, y) - 0.62) - max(0.075, pixel * 0.6), pixel)
    stroke = max(0.08, pixel * 0.7)
    check = min(segment(x, y, -0.30, 0.02, -0.08, 0.26), segment(x, y, -0.08, 0.26, 0.34, -0.22))
    mark = coverage(check - stroke, pixel)
    gold = max(ring, mark)
    rgb = tuple(round(b + (g - b) * gold) for b, g in zip(BACKGROUND, GOLD))
    return rgb + (round(255 * body),)


def render(size):
    """Rows of RGBA tuples, top row first."""
    pixel = 2.0 / size
    rows = []
    for row in range(size):
        y = 1.0 - (row + 0.5) * pixel
        rows.append([pixel_colour(-1.0 + (column + 0.5) * pixel, -y, pixel) for column in range(size)])
    return rows


def dib(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            pixels += bytes((b, g, r, a))
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for column, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    return header + bytes(pixels) + bytes(mask)


def png(rows):
    size = len(rows)
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw += bytes(pixel)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def ico(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, blob in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return directory + entries + data


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = [(size, png(render(size)) if size == 256 else dib(render(size))) for size in SIZES]
    with open(sys.argv[1], "wb") as out:
        out.write(ico(images))


if __name__ == "__main__":
    main()
