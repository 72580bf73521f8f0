"""Small pixel-art toolkit shared by the screen generators (bkg, title).

Pictures are drawn as plain lists of palette indices and written as indexed
PNGs carrying the shared palette, so what the scripts set is exactly the
index the game sees. Nothing here maps colours back to indices: several
palette entries share a colour on purpose.
"""
import math
import os

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, ".."))


def load_palette():
    """The shared palette as a flat list of 768 bytes, in index order."""
    flat = []
    with open(os.path.join(DATA, "palette.gpl")) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4 and all(p.isdigit() for p in parts[:3]):
                flat.extend(int(p) for p in parts[:3])
    assert len(flat) == 768, "palette.gpl must hold 256 entries"
    return flat


# Ordered-dither thresholds (4x4 Bayer), 0..15: lets two indices blend into
# gradients without inventing colours the palette does not have.
BAYER4 = [[0, 8, 2, 10],
          [12, 4, 14, 6],
          [3, 11, 1, 9],
          [15, 7, 13, 5]]


def dither_pick(x, y, t, a, b):
    """Index a or b at (x, y) for a blend factor t in 0..1 (0 all a, 1 all b)."""
    return b if BAYER4[y & 3][x & 3] < t * 16 else a


class Canvas:
    """A rectangle of palette indices with the few drawing tools the art needs."""

    def __init__(self, w, h, fill=0):
        self.w, self.h = w, h
        self.px = [[fill] * w for _ in range(h)]

    def inside(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h

    def set(self, x, y, c):
        if self.inside(x, y):
            self.px[y][x] = c

    def get(self, x, y):
        return self.px[y][x] if self.inside(x, y) else None

    def rect(self, x0, y0, x1, y1, c):
        """Fills the half-open box [x0, x1) x [y0, y1)."""
        for y in range(max(y0, 0), min(y1, self.h)):
            row = self.px[y]
            for x in range(max(x0, 0), min(x1, self.w)):
                row[x] = c

    def frame(self, x0, y0, x1, y1, c):
        """Outline of the half-open box [x0, x1) x [y0, y1)."""
        self.hline(x0, x1 - 1, y0, c)
        self.hline(x0, x1 - 1, y1 - 1, c)
        self.vline(x0, y0, y1 - 1, c)
        self.vline(x1 - 1, y0, y1 - 1, c)

    def hline(self, x0, x1, y, c):
        for x in range(min(x0, x1), max(x0, x1) + 1):
            self.set(x, y, c)

    def vline(self, x, y0, y1, c):
        for y in range(min(y0, y1), max(y0, y1) + 1):
            self.set(x, y, c)

    def line(self, x0, y0, x1, y1, c):
        """Integer line including both end points."""
        x0, y0, x1, y1 = int(round(x0)), int(round(y0)), int(round(x1)), int(round(y1))
        dx, dy = abs(x1 - x0), -abs(y1 - y0)
        sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
        err = dx + dy
        while True:
            self.set(x0, y0, c)
            if x0 == x1 and y0 == y1:
                return
            e2 = 2 * err
            if e2 >= dy:
                err += dy
                x0 += sx
            if e2 <= dx:
                err += dx
                y0 += sy

    def disc(self, cx, cy, r, c):
        """Filled disc of pixel centres within r of (cx, cy)."""
        for y in range(int(math.floor(cy - r)), int(math.ceil(cy + r)) + 1):
            for x in range(int(math.floor(cx - r)), int(math.ceil(cx + r)) + 1):
                if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                    self.set(x, y, c)

    def ring(self, cx, cy, r0, r1, c, a0=None, a1=None):
        """Pixels whose centre lies between radii r0 and r1 (and, when given,
        between the screen angles a0 and a1 in degrees, clockwise from +x)."""
        for y in range(int(math.floor(cy - r1)), int(math.ceil(cy + r1)) + 1):
            for x in range(int(math.floor(cx - r1)), int(math.ceil(cx + r1)) + 1):
                d2 = (x - cx) ** 2 + (y - cy) ** 2
                if not (r0 * r0 <= d2 <= r1 * r1):
                    continue
                if a0 is not None and not angle_between(math.degrees(math.atan2(y - cy, x - cx)), a0, a1):
                    continue
                self.set(x, y, c)

    def blit_rows(self, x, y, rows, colours):
        """Draws ASCII art: each character is looked up in colours; a
        character missing from it leaves the pixel alone."""
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch in colours:
                    self.set(x + i, y + j, colours[ch])

    def paste(self, other, x, y, skip=None):
        for j in range(other.h):
            for i in range(other.w):
                c = other.px[j][i]
                if c != skip:
                    self.set(x + i, y + j, c)

    def used(self):
        return sorted({c for row in self.px for c in row})

    def to_image(self, palette):
        img = Image.new("P", (self.w, self.h))
        img.putdata([c for row in self.px for c in row])
        img.putpalette(palette)
        return img


def angle_between(a, a0, a1):
    """True when angle a (degrees) lies on the clockwise arc from a0 to a1."""
    span = (a1 - a0) % 360
    return (a - a0) % 360 <= span


# A 3x5 lettering for the dashboard's printed labels and dial numbers.
TINY = {
    "0": ["###", "#.#", "#.#", "#.#", "###"],
    "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"],
    "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
    "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"],
    "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"],
    "9": ["###", "#.#", "###", "..#", "###"],
    "A": [".#.", "#.#", "###", "#.#", "#.#"],
    "C": [".##", "#..", "#..", "#..", ".##"],
    "D": ["##.", "#.#", "#.#", "#.#", "##."],
    "E": ["###", "#..", "##.", "#..", "###"],
    "F": ["###", "#..", "##.", "#..", "#.."],
    "H": ["#.#", "#.#", "###", "#.#", "#.#"],
    "I": ["###", ".#.", ".#.", ".#.", "###"],
    "K": ["#.#", "#.#", "##.", "#.#", "#.#"],
    "L": ["#..", "#..", "#..", "#..", "###"],
    "M": ["#.#", "###", "###", "#.#", "#.#"],
    "N": ["##.", "#.#", "#.#", "#.#", "#.#"],
    "O": [".#.", "#.#", "#.#", "#.#", ".#."],
    "P": ["##.", "#.#", "##.", "#..", "#.."],
    "R": ["##.", "#.#", "##.", "#.#", "#.#"],
    "S": [".##", "#..", ".#.", "..#", "##."],
    "T": ["###", ".#.", ".#.", ".#.", ".#."],
    "U": ["#.#", "#.#", "#.#", "#.#", "###"],
    "V": ["#.#", "#.#", "#.#", "#.#", ".#."],
    "/": ["..#", "..#", ".#.", "#..", "#.."],
    ".": ["...", "...", "...", "...", ".#."],
    "-": ["...", "...", "###", "...", "..."],
    " ": ["...", "...", "...", "...", "..."],
}


def tiny_width(text):
    return 4 * len(text) - 1 if text else 0


def tiny_text(canvas, x, y, text, c):
    for ch in text:
        canvas.blit_rows(x, y, TINY[ch], {"#": c})
        x += 4
