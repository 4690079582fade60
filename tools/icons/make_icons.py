#!/usr/bin/env python3
"""Writes the application icon for the desktop's icon theme: the shell's window image (background
#0F172A, a #3B82F6 square over the middle half) as a PNG at each size asked for, and as a scalable
SVG of the same drawing. Both come from the one design below, so every size agrees.

usage: make_icons.py OUT_DIR SIZE... [svg]   (writes OUT_DIR/<size>.png, and OUT_DIR/scalable.svg)
"""
import os
import struct
import sys
import zlib

BACKGROUND = (0x0F, 0x17, 0x2A)
SQUARE = (0x3B, 0x82, 0xF6)
# The SVG's own grid; its square lands on whole units, like every PNG's does.
SVG_SIZE = 256


def square(size):
    """The square's first and past-the-last row and column at this size: the middle half."""
    return size // 4, size - size // 4


def png(size):
    low, high = square(size)
    background, fill = bytes(BACKGROUND + (0xFF,)), bytes(SQUARE + (0xFF,))
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows += fill if low <= x < high and low <= y < high else background

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def svg():
    low, high = square(SVG_SIZE)

    def colour(rgb):
        return "#" + "".join(f"{c:02X}" for c in rgb)

    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SVG_SIZE}" height="{SVG_SIZE}" '
            f'viewBox="0 0 {SVG_SIZE} {SVG_SIZE}" shape-rendering="crispEdges">\n'
            f'  <rect width="{SVG_SIZE}" height="{SVG_SIZE}" fill="{colour(BACKGROUND)}"/>\n'
            f'  <rect x="{low}" y="{low}" width="{high - low}" height="{high - low}" fill="{colour(SQUARE)}"/>\n'
            f'</svg>\n').encode()


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name in sys.argv[2:]:
        path, data = (("scalable.svg", svg()) if name == "svg" else (f"{name}.png", png(int(name))))
        with open(os.path.join(out, path), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
