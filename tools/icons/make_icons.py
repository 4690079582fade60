#!/usr/bin/env python3
"""Writes the application icon as PNG files for the desktop's icon theme: the shell's window image
(background #0F172A, a #3B82F6 square over the middle half) at each size asked for.

usage: make_icons.py OUT_DIR SIZE...   (writes OUT_DIR/<size>.png)
"""
import os
import struct
import sys
import zlib

BACKGROUND = bytes((0x0F, 0x17, 0x2A, 0xFF))
SQUARE = bytes((0x3B, 0x82, 0xF6, 0xFF))


def png(size):
    low, high = size // 4, size - size // 4
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows += SQUARE if low <= x < high and low <= y < high else BACKGROUND

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for size in map(int, sys.argv[2:]):
        with open(os.path.join(out, f"{size}.png"), "wb") as f:
            f.write(png(size))


if __name__ == "__main__":
    main()
