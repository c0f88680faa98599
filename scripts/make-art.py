#!/usr/bin/env python3
"""Draws the module's icon (100) and side bitmap (101) into resources/.

The bitmap is an 8-bit RLE-compressed DIB, so it costs a few kilobytes in
the module; run this again after changing the drawing."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")

GOLD, DARK, BOX, LID, ARROW = (240, 170, 30), (20, 50, 90), (40, 130, 200), (60, 180, 250), (90, 210, 245)


def icon():
    w = h = 32

    def px(x, y):
        inbox = 4 <= x < 28 and 12 <= y < 29
        edge = inbox and (x in (4, 27) or y in (12, 28))
        arrow = (13 <= x < 19 and 2 <= y < 14) or (13 <= y < 21 and abs(x - 15.5) < (21 - y))
        if arrow:
            return (30, 170, 240, 255)
        if edge:
            return (90, 50, 20, 255)
        if inbox:
            return (200, 130, 40, 255)
        return (0, 0, 0, 0)

    xor = b"".join(bytes(px(x, y)) for y in range(h - 1, -1, -1) for x in range(w))
    andmask = b""
    for y in range(h - 1, -1, -1):
        bits = 0
        for x in range(w):
            bits = (bits << 1) | (1 if px(x, y)[3] == 0 else 0)
            if x % 8 == 7:
                andmask += bytes([bits])
                bits = 0
    bih = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(andmask), 0, 0, 0, 0)
    img = bih + xor + andmask
    ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(img), 22) + img
    with open(os.path.join(ROOT, "zekpack.ico"), "wb") as f:
        f.write(ico)


def side():
    w, h = 120, 240
    palette = []

    def index(rgb):
        if rgb not in palette:
            palette.append(rgb)
        return palette.index(rgb)

    rows = []
    for y in range(h):  # top to bottom
        row = []
        for x in range(w):
            t = y // 16  # banded gradient, dark at the top
            rgb = (20 + 6 * t, 40 + 8 * t, 70 + 10 * t)
            if 150 <= y < 200 and 30 <= x < 90:
                rgb = DARK if (x in (30, 89) or y in (150, 199)) else BOX
            if 140 <= y < 150 and 26 <= x < 94:
                rgb = LID
            if (54 <= x < 66 and 60 <= y < 118) or (112 <= y < 136 and abs(x - 59.5) < (136 - y)):
                rgb = GOLD
            row.append(index(rgb))
        rows.append(row)
    data = b""
    for row in reversed(rows):  # bottom-up
        i = 0
        while i < w:
            j = i
            while j < w and j - i < 255 and row[j] == row[i]:
                j += 1
            data += bytes([j - i, row[i]])
            i = j
        data += b"\0\0"
    data += b"\0\1"
    pal = b"".join(bytes([b, g, r, 0]) for (r, g, b) in palette)
    bih = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 1, len(data), 2835, 2835, len(palette), 0)
    bfh = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pal) + len(data), 0, 0, 14 + 40 + len(pal))
    with open(os.path.join(ROOT, "side.bmp"), "wb") as f:
        f.write(bfh + bih + pal + data)


icon()
side()
