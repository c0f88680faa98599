#!/usr/bin/env python3
"""Draws the module's icon (100) and side bitmap (101) into resources/.

The bitmap is an 8-bit RLE-compressed DIB, so it costs a few kilobytes in
the module; run this again after changing the drawing."""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")

GOLD, DARK, BOX, LID, ARROW = (240, 170, 30), (20, 50, 90), (40, 130, 200), (60, 180, 250), (90, 210, 245)
PAPER, PAPER_EDGE = (245, 245, 240), (150, 160, 175)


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
    # 61 x 186 dialog units of the template: 92 x 302 pixels fit both the
    # system's font (6 x 13 base units) and Wine's (7 x 13).
    w, h = 92, 302
    palette = []

    def index(rgb):
        if rgb not in palette:
            palette.append(rgb)
        return palette.index(rgb)

    rows = []
    for y in range(h):  # top to bottom
        row = []
        for x in range(w):
            t = y * 24 // h  # banded gradient, dark at the top
            rgb = (14 + 3 * t, 30 + 4 * t, 62 + 5 * t)
            # three sheets of paper falling into the box
            for (px, py) in ((22, 52), (52, 86), (30, 122)):
                if px <= x < px + 16 and py <= y < py + 20:
                    rgb = PAPER_EDGE if (x in (px, px + 15) or y in (py, py + 19)) else PAPER
                    if px + 3 <= x < px + 13 and (y - py) in (5, 9, 13):
                        rgb = PAPER_EDGE
            # the arrow
            if (40 <= x < 52 and 150 <= y < 196) or (190 <= y < 214 and abs(x - 45.5) < (214 - y)):
                rgb = GOLD
            # the box: two lid flaps, the front and its shadow line
            if 214 <= y < 222 and (8 <= x < 30 and y - 214 < (x - 8) // 3 + 3 or 62 <= x < 84 and y - 214 < (84 - x) // 3 + 3):
                rgb = LID
            if 222 <= y < 226 and 12 <= x < 80:
                rgb = LID
            if 226 <= y < 272 and 12 <= x < 80:
                rgb = DARK if (x in (12, 79) or y == 271) else BOX
                if 30 <= x < 62 and 244 <= y < 250:
                    rgb = LID
            if y == 282 and 6 <= x < 86:
                rgb = (70, 120, 170)
            if x == w - 1:
                rgb = (8, 20, 40)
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
