#!/usr/bin/env python3
"""Draws the image strips of the shared image lists (ui/controls/images/*.png) and the program's
icon in the desktop's sizes (ui/main/icons/<n>.png).

Each list is one horizontal strip of square images. The pictures are simple shapes drawn
here: folders, documents, profiles, signs and coloured symbols. Run it again after a change:
    /usr/bin/python3 scripts/drawicons.py ui/controls/images
    /usr/bin/python3 scripts/drawicons.py --icon ui/main/icons
"""
import math
import os
import struct
import sys
import zlib


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def fill(self, x0, y0, x1, y1, c):
        for y in range(int(y0), int(y1)):
            for x in range(int(x0), int(x1)):
                self.put(x, y, c)

    def frame(self, x0, y0, x1, y1, c):
        for x in range(int(x0), int(x1)):
            self.put(x, int(y0), c)
            self.put(x, int(y1) - 1, c)
        for y in range(int(y0), int(y1)):
            self.put(int(x0), y, c)
            self.put(int(x1) - 1, y, c)

    def disc(self, cx, cy, r, c):
        for y in range(int(cy - r - 1), int(cy + r + 2)):
            for x in range(int(cx - r - 1), int(cx + r + 2)):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, c)

    def tri(self, pts, c):
        (ax, ay), (bx, by), (cx, cy) = pts
        for y in range(self.h):
            for x in range(self.w):
                px, py = x + 0.5, y + 0.5
                d1 = (px - bx) * (ay - by) - (ax - bx) * (py - by)
                d2 = (px - cx) * (by - cy) - (bx - cx) * (py - cy)
                d3 = (px - ax) * (cy - ay) - (cx - ax) * (py - ay)
                neg = d1 < 0 or d2 < 0 or d3 < 0
                pos = d1 > 0 or d2 > 0 or d3 > 0
                if not (neg and pos):
                    self.put(x, y, c)

    def blit(self, other, ox):
        for y in range(other.h):
            for x in range(other.w):
                self.put(ox + x, y, other.px[y][x])

    def png(self):
        raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in self.px)

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def hue(i, s=0.55, v=0.85):
    h = (i * 0.6180339887) % 1.0
    k = int(h * 6)
    f = h * 6 - k
    p, q, t = v * (1 - s), v * (1 - f * s), v * (1 - (1 - f) * s)
    r, g, b = [(v, t, p), (q, v, p), (p, v, t), (p, q, v), (t, p, v), (v, p, q)][k % 6]
    return (int(r * 255), int(g * 255), int(b * 255), 255)


DARK = (40, 60, 90, 255)
WHITE = (255, 255, 255, 255)
FOLDER = (232, 190, 80, 255)
FOLDER_DARK = (170, 125, 30, 255)
PAPER = (250, 250, 245, 255)
BLUE = (52, 101, 164, 255)
GREEN = (60, 150, 70, 255)
RED = (200, 50, 40, 255)
AMBER = (235, 165, 30, 255)
GREY = (130, 130, 130, 255)


def folder(c, s, open_=False, tint=None):
    u = s / 16.0
    body = tint or FOLDER
    c.fill(1 * u, 3 * u, 7 * u, 5 * u, FOLDER_DARK)
    c.fill(1 * u, 4 * u, 15 * u, 14 * u, body)
    c.frame(1 * u, 4 * u, 15 * u, 14 * u, FOLDER_DARK)
    if open_:
        c.tri([(3 * u, 7 * u), (16 * u, 7 * u), (13 * u, 14 * u)], (250, 215, 120, 255))
        c.tri([(3 * u, 7 * u), (13 * u, 14 * u), (1 * u, 14 * u)], (250, 215, 120, 255))


def document(c, s, band=None):
    u = s / 16.0
    c.fill(3 * u, 1 * u, 13 * u, 15 * u, PAPER)
    c.frame(3 * u, 1 * u, 13 * u, 15 * u, GREY)
    for k in range(4):
        c.fill(5 * u, (4 + 2.5 * k) * u, 11 * u, (5 + 2.5 * k) * u, band or (150, 160, 180, 255))


def sign(c, s, colour, glyph):
    u = s / 16.0
    c.disc(8 * u, 8 * u, 7 * u, colour)
    if glyph == "i":
        c.fill(7 * u, 7 * u, 9 * u, 13 * u, WHITE)
        c.fill(7 * u, 3 * u, 9 * u, 5 * u, WHITE)
    elif glyph == "!":
        c.fill(7 * u, 3 * u, 9 * u, 10 * u, WHITE)
        c.fill(7 * u, 11 * u, 9 * u, 13 * u, WHITE)
    elif glyph == "x":
        for k in range(int(8 * u)):
            for d in range(max(1, int(u * 1.5))):
                c.put(int(4 * u) + k + d, int(4 * u) + k, WHITE)
                c.put(int(12 * u) - k - d, int(4 * u) + k, WHITE)
    elif glyph == "v":
        for k in range(int(3 * u)):
            c.fill(4 * u + k, 8 * u + k, 4 * u + k + 2 * u, 8 * u + k + 2 * u, WHITE)
        for k in range(int(6 * u)):
            c.fill(6 * u + k, 10 * u - k, 6 * u + k + 2 * u, 10 * u - k + 2 * u, WHITE)


def profile(c, s, colour):
    u = s / 16.0
    c.fill(2 * u, 2 * u, 14 * u, 14 * u, colour)
    c.frame(2 * u, 2 * u, 14 * u, 14 * u, DARK)
    c.fill(4 * u, 5 * u, 12 * u, 6 * u, WHITE)
    c.fill(4 * u, 8 * u, 12 * u, 9 * u, WHITE)
    c.fill(4 * u, 11 * u, 9 * u, 12 * u, WHITE)


def symbol(c, s, i):
    """A generic picture for an index without its own drawing: a coloured shape."""
    u = s / 16.0
    col = hue(i)
    shape = i % 4
    if shape == 0:
        c.disc(8 * u, 8 * u, 6 * u, col)
    elif shape == 1:
        c.fill(2 * u, 2 * u, 14 * u, 14 * u, col)
        c.frame(2 * u, 2 * u, 14 * u, 14 * u, DARK)
    elif shape == 2:
        c.tri([(8 * u, 1 * u), (15 * u, 14 * u), (1 * u, 14 * u)], col)
    else:
        c.tri([(8 * u, 1 * u), (15 * u, 8 * u), (8 * u, 15 * u)], col)
        c.tri([(8 * u, 1 * u), (1 * u, 8 * u), (8 * u, 15 * u)], col)
    # a small mark of the index's low bits, so neighbours differ
    for b in range(3):
        if (i >> b) & 1:
            c.fill((4 + 3 * b) * u, 7 * u, (6 + 3 * b) * u, 9 * u, WHITE)


# Tree-view pictures with a meaning fixed by the views (see zevbdatamodule.h).
def tree_image(c, s, i):
    u = s / 16.0
    if i in (2, 10, 28):
        folder(c, s, tint=(150, 180, 230, 255) if i == 28 else None)
    elif i in (3, 11, 29):
        folder(c, s, open_=True, tint=(150, 180, 230, 255) if i == 29 else None)
    elif i == 0:
        c.fill(1 * u, 9 * u, 15 * u, 15 * u, BLUE)
        c.fill(3 * u, 3 * u, 13 * u, 9 * u, (120, 160, 210, 255))
        c.frame(3 * u, 3 * u, 13 * u, 9 * u, DARK)
    elif i == 4:
        profile(c, s, BLUE)
    elif i == 5:
        profile(c, s, AMBER)
    elif i == 8:
        profile(c, s, GREEN)
    elif i in (12, 13):
        document(c, s)
    elif i == 15:
        sign(c, s, BLUE, "i")
    elif i == 16:
        sign(c, s, AMBER, "!")
    elif i == 17:
        sign(c, s, RED, "x")
    elif i == 18:  # overlay 0: a small red cross in the lower left corner
        c.disc(4 * u, 12 * u, 3.5 * u, RED)
        c.fill(2.5 * u, 11.5 * u, 5.5 * u, 12.5 * u, WHITE)
    elif i == 34:  # overlay 1: a small link arrow
        c.fill(0, 9 * u, 7 * u, 16 * u, WHITE)
        c.frame(0, 9 * u, 7 * u, 16 * u, DARK)
        c.tri([(2 * u, 14 * u), (5.5 * u, 10.5 * u), (5.5 * u, 14 * u)], BLUE)
    elif i == 20:
        sign(c, s, GREEN, "v")
    elif i == 21:
        sign(c, s, AMBER, "!")
    elif i == 25:
        document(c, s, band=(200, 90, 60, 255))
        c.fill(9 * u, 9 * u, 15 * u, 15 * u, AMBER)
    elif i == 30:
        for k in range(3):
            c.fill((2 + 4 * k) * u, (3 + 4 * k) * u, (6 + 4 * k) * u, (7 + 4 * k) * u, hue(k + 3))
    elif i == 32:
        c.fill(3 * u, 1 * u, 13 * u, 15 * u, (110, 120, 135, 255))
        for k in range(3):
            c.fill(5 * u, (3 + 4 * k) * u, 11 * u, (4 + 4 * k) * u, (170, 230, 170, 255))
    elif i == 45:
        folder(c, s)
        c.tri([(6 * u, 7 * u), (12 * u, 10 * u), (6 * u, 13 * u)], GREEN)
    elif i == 104:
        c.disc(8 * u, 8 * u, 7 * u, WHITE)
        c.disc(8 * u, 8 * u, 6 * u, (220, 230, 245, 255))
        c.fill(7.5 * u, 3 * u, 8.5 * u, 8.5 * u, DARK)
        c.fill(7.5 * u, 7.5 * u, 12 * u, 8.5 * u, DARK)
    else:
        symbol(c, s, i)


def message_image(c, s, i):
    sign(c, s, [BLUE, AMBER, RED, GREEN][i], ["i", "!", "x", "v"][i])


def strip(size, count, draw):
    out = Canvas(size * count, size)
    for i in range(count):
        cell = Canvas(size, size)
        draw(cell, size, i)
        out.blit(cell, i * size)
    return out


def round_box(c, x0, y0, x1, y1, r, colour):
    c.fill(x0 + r, y0, x1 - r, y1, colour)
    c.fill(x0, y0 + r, x1, y1 - r, colour)
    for cx, cy in ((x0 + r, y0 + r), (x1 - r, y0 + r), (x0 + r, y1 - r), (x1 - r, y1 - r)):
        c.disc(cx, cy, r, colour)


def app_icon(c, s):
    """The program's icon: an archive box with a green arrow going into it."""
    u = s / 16.0
    round_box(c, 1.5 * u, 6 * u, 14.5 * u, 15.5 * u, 1.2 * u, DARK)
    round_box(c, 2.2 * u, 6.5 * u, 13.8 * u, 14.8 * u, 0.8 * u, BLUE)
    round_box(c, 0.6 * u, 4.2 * u, 15.4 * u, 7.6 * u, 0.8 * u, DARK)
    round_box(c, 1.2 * u, 4.7 * u, 14.8 * u, 7.0 * u, 0.5 * u, (114, 159, 207, 255))
    round_box(c, 5.5 * u, 9.0 * u, 10.5 * u, 11.0 * u, 0.4 * u, PAPER)
    c.fill(6.6 * u, 0.3 * u, 9.4 * u, 4.5 * u, (30, 95, 40, 255))
    c.tri([(3.6 * u, 3.6 * u), (12.4 * u, 3.6 * u), (8 * u, 8.6 * u)], (30, 95, 40, 255))
    c.fill(7.2 * u, 0.8 * u, 8.8 * u, 4.5 * u, GREEN)
    c.tri([(4.9 * u, 4.1 * u), (11.1 * u, 4.1 * u), (8 * u, 7.6 * u)], GREEN)


def smooth(draw, size, factor=4):
    """Draws at factor times the size and averages each block of pixels, for smooth edges."""
    big = Canvas(size * factor, size * factor)
    draw(big, size * factor)
    out = Canvas(size, size)
    n = factor * factor
    for y in range(size):
        for x in range(size):
            acc = [0, 0, 0, 0]
            for dy in range(factor):
                row = big.px[y * factor + dy]
                for dx in range(factor):
                    r, g, b, a = row[x * factor + dx]
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3]
            out.px[y][x] = ((acc[0] // alpha, acc[1] // alpha, acc[2] // alpha, alpha // n) if alpha else (0, 0, 0, 0))
    return out


ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256]

LISTS = [
    ("menu", 16, 66, lambda c, s, i: symbol(c, s, i + 200)),
    ("messages", 16, 4, message_image),
    ("treeviews", 16, 106, tree_image),
    ("big", 32, 25, lambda c, s, i: symbol(c, s, i + 400)),
    ("extra", 48, 16, lambda c, s, i: symbol(c, s, i + 500)),
    ("treeviewsex", 16, 1, lambda c, s, i: None),
]

if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--icon":
        target = sys.argv[2] if len(sys.argv) > 2 else "ui/main/icons"
        os.makedirs(target, exist_ok=True)
        for size in ICON_SIZES:
            with open(os.path.join(target, "%d.png" % size), "wb") as f:
                f.write(smooth(app_icon, size, 4 if size <= 64 else 2).png())
        sys.exit(0)
    target = sys.argv[1] if len(sys.argv) > 1 else "ui/controls/images"
    os.makedirs(target, exist_ok=True)
    for name, size, count, draw in LISTS:
        with open(os.path.join(target, name + ".png"), "wb") as f:
            f.write(strip(size, count, draw).png())
