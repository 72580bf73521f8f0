#!/usr/bin/env python3
"""Draws data/title.png, the title screen picture (320x200).

Run from anywhere:  /usr/bin/python3 data/gen/title.py

The title screen centres the picture on the 320x240 screen and writes its
own texts in the strips left free above and below it ("Vantor" above; the
version, credit and web address below), so the picture is 200 rows high.
While the title menu is open the game dims palette entries 1-128 to a
quarter, so the picture draws only with the fixed colours 1-63: it then
sinks back behind the menu as one piece. Its bottom rows stay dark and calm
because "- Press Button -" is written over them.

Scene: a night sky over a retro sun and mountains, a chrome "VANTOR" logo
with a red extrusion, and the car racing along a rolling road in profile.
"""
import math
import os
import random

from PIL import Image, ImageDraw

from screenlib import BAYER4, Canvas, DATA, dither_pick, load_palette

OUT = os.path.join(DATA, "title.png")
W, H = 320, 200

# Fixed colours (see PALETTE.md).
G1, G2, G3, G4, G5, G6, G7, G8, G9, G10, G11, G12 = range(1, 13)
CAR_SHADOW, CAR_DARK, CAR_BASE, CAR_LIGHT, CAR_HI, CAR_SPECULAR = range(13, 19)
GLASS_DARK, GLASS_MID, GLASS_LIGHT, GLASS_GLINT = range(19, 23)
LAMP_OFF, LAMP_LIT, LAMP_GLOW, HEAD_LAMP = 23, 24, 25, 26
YEL_DARK, YEL_MID, YEL_BASE, YEL_LIGHT = 27, 28, 29, 30
SIGN_RED = 31
BLUE_DARK, BLUE_MID, BLUE_BASE, BLUE_LIGHT = 36, 37, 38, 39
BROWN_DARK, BROWN_MID, BROWN_BASE, BROWN_LIGHT = 44, 45, 46, 47
ORANGE_DARK, ORANGE_MID, ORANGE_BASE, ORANGE_LIGHT = 48, 49, 50, 51
PURPLE_DARK, PURPLE_MID, PURPLE_BASE, PURPLE_LIGHT = 52, 53, 54, 55
WARM_DARK, WARM_MID, WARM_BASE, WARM_LIGHT = 56, 57, 58, 59

HORIZON = 118


# ---- sky ----------------------------------------------------------------------

SKY_STOPS = [(0, G1), (26, G1), (48, GLASS_DARK), (70, BLUE_DARK), (92, PURPLE_MID), (HORIZON, PURPLE_BASE)]


def sky_colour(x, y):
    for (y0, c0), (y1, c1) in zip(SKY_STOPS, SKY_STOPS[1:]):
        if y0 <= y < y1:
            return dither_pick(x, y, (y - y0) / float(y1 - y0), c0, c1)
    return SKY_STOPS[-1][1]


def draw_sky(c):
    for y in range(HORIZON):
        for x in range(W):
            c.set(x, y, sky_colour(x, y))
    rnd = random.Random(1988)
    for _ in range(90):
        x, y = rnd.randrange(W), rnd.randrange(0, 84)
        c.set(x, y, rnd.choice([G12, G11, BLUE_LIGHT, G9]) if y < 60 else BLUE_LIGHT)
    # A few bright stars with a cross of light.
    for (x, y) in [(22, 12), (140, 8), (301, 22), (248, 60), (60, 70), (196, 4)]:
        c.set(x, y, G12)
        for dx, dy in [(-1, 0), (1, 0), (0, -1), (0, 1)]:
            c.set(x + dx, y + dy, BLUE_LIGHT)


def draw_sun(c, cx, cy, r):
    """A striped sunset disc: hot yellow at the top, red at the horizon, cut
    by sky-coloured slits that widen towards the bottom."""
    bands = [YEL_LIGHT, YEL_BASE, ORANGE_LIGHT, ORANGE_BASE, ORANGE_MID, SIGN_RED, CAR_BASE]
    for y in range(int(cy - r), int(cy) + 1):
        t = (y - (cy - r)) / r
        col = bands[min(len(bands) - 1, int(t * len(bands)))]
        slit = False
        if t > 0.45:
            k = (y - int(cy - r * 0.55))
            period, gap = 7, 1 + int((t - 0.45) * 6)
            slit = k % period < gap
        half = math.sqrt(max(0.0, r * r - (y - cy) ** 2))
        for x in range(int(cx - half), int(cx + half) + 1):
            if not slit:
                c.set(x, y, col)


def draw_mountains(c):
    rnd = random.Random(3)
    peaks = [(0, 100), (24, 92), (52, 103), (78, 90), (100, 104), (118, 112), (146, 114),
             (176, 113), (204, 109), (226, 96), (250, 88), (276, 100), (298, 93), (320, 104)]
    prof = [0] * W
    for (x0, y0), (x1, y1) in zip(peaks, peaks[1:]):
        for x in range(x0, min(x1, W)):
            prof[x] = y0 + (y1 - y0) * (x - x0) / float(x1 - x0) + rnd.uniform(-0.6, 0.6)
    for x in range(W):
        top = int(prof[x])
        rising = prof[min(x + 1, W - 1)] < prof[max(x - 1, 0)]
        for y in range(top, HORIZON):
            col = PURPLE_DARK
            if y == top:
                col = PURPLE_BASE if rising else PURPLE_MID
            elif rising and y - top < 3:
                col = PURPLE_MID
            c.set(x, y, col)


# ---- ground and road --------------------------------------------------------------

def road_y(x):
    return 150 + 7 * math.sin((x - 40) / 52.0) + 3 * math.sin(x / 23.0)


def draw_ground(c):
    # A dark plain under a glowing perspective grid, vanishing at the sun.
    vx, vy = 160, HORIZON
    for y in range(HORIZON, H):
        for x in range(W):
            c.set(x, y, G1)
    c.hline(0, W - 1, HORIZON, PURPLE_BASE)
    # Rows of the grid crowd together towards the horizon.
    for k in range(1, 12):
        y = HORIZON + int(round(2.2 * k * k / 2.0 + k))
        if y < H:
            c.hline(0, W - 1, y, PURPLE_DARK if k < 4 else PURPLE_MID)
    for k in range(-16, 17):
        x_far = vx + k * 7
        x_near = vx + k * 60
        c.line(x_far, vy + 1, x_near, H + 40, PURPLE_DARK)
    # The road: a rolling ribbon with its own shoulder and a dashed centre.
    for x in range(W):
        top = int(road_y(x))
        c.set(x, top - 1, G9)
        c.set(x, top, G12)
        for y in range(top + 1, top + 7):
            c.set(x, y, G4 if y < top + 3 else G3)
        if (x // 8) % 2 == 0:
            c.set(x, top + 3, G9)
        for y in range(top + 7, H):
            c.set(x, y, dither_pick(x, y, min(1.0, (y - top - 7) / 10.0), G2, G1))


# ---- the car -------------------------------------------------------------------

# The car in profile, facing right, as polygons in an 84x30 box: body,
# glass, wheel arches and wheels.
CAR_W, CAR_H = 84, 30
CAR_BODY = [(2, 12), (14, 10), (26, 9), (34, 3), (48, 2), (56, 3), (67, 10), (80, 12), (83, 15),
            (83, 20), (80, 23), (0, 23), (0, 15)]
CAR_GLASS = [(30, 9), (36, 5), (47, 4), (54, 5), (62, 10)]
WHEELS = [(17, 23), (66, 23)]
WHEEL_R = 7.5


def car_layers():
    body = Image.new("L", (CAR_W, CAR_H), 0)
    d = ImageDraw.Draw(body)
    d.polygon(CAR_BODY, fill=255)
    for (wx, wy) in WHEELS:        # the arches are cut out of the body
        d.ellipse([wx - WHEEL_R - 1.5, wy - WHEEL_R - 1.5, wx + WHEEL_R + 1.5, wy + WHEEL_R + 1.5], fill=0)
    glass = Image.new("L", (CAR_W, CAR_H), 0)
    ImageDraw.Draw(glass).polygon(CAR_GLASS, fill=255)
    return body.load(), glass.load()


def draw_wheel(c, cx, cy):
    c.disc(cx, cy, WHEEL_R, G1)
    c.disc(cx, cy, WHEEL_R - 1.5, G2)
    c.disc(cx, cy, 4.2, G7)
    c.disc(cx, cy, 3.0, G9)
    c.disc(cx, cy, 1.2, G5)
    c.set(int(cx) - 2, int(cy) - 3, G11)
    c.set(int(cx) - 3, int(cy) - 2, G10)


def draw_car(c, x0, base):
    """The player's car, a red coupe, racing right along the road."""
    top = base - CAR_H + 1
    body, glass = car_layers()

    def solid(x, y):
        return 0 <= x < CAR_W and 0 <= y < CAR_H and (body[x, y] > 127 or glass[x, y] > 127)
    # Dark outline around the whole silhouette.
    for y in range(-1, CAR_H + 1):
        for x in range(-1, CAR_W + 1):
            if not solid(x, y) and any(solid(x + dx, y + dy) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                c.set(x0 + x, top + y, G1)
    for y in range(CAR_H):
        for x in range(CAR_W):
            if glass[x, y] > 127:
                # Glass: dark, with a diagonal band of reflected sky.
                col = GLASS_DARK
                if 3 <= (x - 2 * y) % 22 <= 6:
                    col = GLASS_MID
                if y <= 5:
                    col = GLASS_LIGHT if col == GLASS_MID else GLASS_MID
                c.set(x0 + x, top + y, col)
            elif body[x, y] > 127:
                edge_top = not solid(x, y - 1)
                if edge_top:
                    col = CAR_SPECULAR if 34 <= x <= 60 or 8 <= x <= 20 else CAR_HI
                elif y < 12:
                    col = CAR_HI if not solid(x, y - 2) else CAR_LIGHT
                elif y < 15:
                    col = CAR_LIGHT
                elif y < 19:
                    col = CAR_BASE
                elif y < 21:
                    col = CAR_DARK
                else:
                    col = CAR_SHADOW
                c.set(x0 + x, top + y, col)
    # Racing stripe, door seam and lamps.
    for x in range(4, 80):
        if solid(x, 16) and body[x, 16] > 127:
            c.set(x0 + x, top + 16, G12 if x % 21 else G9)
    c.vline(x0 + 46, top + 10, top + 20, CAR_SHADOW)
    c.vline(x0 + 29, top + 10, top + 20, CAR_DARK)
    c.hline(x0 + 49, x0 + 52, top + 12, CAR_SHADOW)
    c.rect(x0, top + 13, x0 + 2, top + 17, LAMP_LIT)
    c.set(x0 + 1, top + 14, LAMP_GLOW)
    c.rect(x0 + 81, top + 14, x0 + 83, top + 16, HEAD_LAMP)
    c.rect(x0 + 8, top + 20, x0 + 76, top + 21, CAR_SHADOW)
    for (wx, wy) in WHEELS:
        draw_wheel(c, x0 + wx, top + wy)
    # Head lamp beam fanning out ahead over the road.
    lx, ly = x0 + 84, top + 15
    for k in range(1, 44):
        spread = k // 5
        for y in range(ly - spread // 2, ly + spread + 1):
            if BAYER4[y & 3][(lx + k) & 3] < max(0, 10 - k // 4):
                c.set(lx + k, y, HEAD_LAMP if k < 10 else YEL_LIGHT)


def draw_speed_lines(c, x1, y_mid):
    rnd = random.Random(42)
    for k in range(9):
        y = y_mid - 12 + 3 * k + rnd.randrange(-1, 2)
        length = rnd.randrange(20, 70)
        x0 = x1 - length - rnd.randrange(0, 12)
        for x in range(x0, x1 - rnd.randrange(0, 6)):
            if BAYER4[y & 3][x & 3] < 16 * (x - x0) / float(length):
                c.set(x, y, G9 if k % 3 else G12)


# ---- the logo ------------------------------------------------------------------

LETTER_W, LETTER_H = 36, 48
STROKE = 11
# Each letter: outer polygon plus optional holes, in a 36x48 box.
LETTERS = {
    "V": ([(0, 0), (11, 0), (18, 32), (25, 0), (36, 0), (24, 48), (12, 48)], []),
    "A": ([(0, 48), (0, 12), (12, 0), (24, 0), (36, 12), (36, 48), (25, 48), (25, 35), (11, 35), (11, 48)],
          [[(11, 25), (25, 25), (25, 16), (20, 11), (16, 11), (11, 16)]]),
    "N": ([(0, 0), (11, 0), (25, 27), (25, 0), (36, 0), (36, 48), (25, 48), (11, 21), (11, 48), (0, 48)], []),
    "T": ([(0, 0), (36, 0), (36, 11), (23, 11), (23, 48), (13, 48), (13, 11), (0, 11)], []),
    "O": ([(12, 0), (24, 0), (36, 12), (36, 36), (24, 48), (12, 48), (0, 36), (0, 12)],
          [[(16, 11), (20, 11), (25, 16), (25, 32), (20, 37), (16, 37), (11, 32), (11, 16)]]),
    "R": ([(0, 0), (27, 0), (36, 9), (36, 21), (30, 27), (36, 33), (36, 48), (25, 48), (25, 35), (21, 31),
           (11, 31), (11, 48), (0, 48)],
          [[(11, 11), (22, 11), (25, 14), (25, 17), (22, 20), (11, 20)]]),
}
SLANT = 0.22          # italic lean: pixels to the right per row upwards
GAP = 5


def logo_mask(text):
    """The word as a 0/255 mask, leaning forward like it is moving fast."""
    lean = int(math.ceil(LETTER_H * SLANT))
    w = len(text) * LETTER_W + (len(text) - 1) * GAP + lean + 2
    img = Image.new("L", (w, LETTER_H + 1), 0)
    d = ImageDraw.Draw(img)
    x = 0
    for ch in text:
        outer, holes = LETTERS[ch]

        def place(poly):
            return [(x + px + (LETTER_H - py) * SLANT, py) for (px, py) in poly]
        d.polygon(place(outer), fill=255)
        for hole in holes:
            d.polygon(place(hole), fill=0)
        x += LETTER_W + GAP
    return img


def draw_logo(c, x0, y0):
    mask = logo_mask("VANTOR")
    mw, mh = mask.size
    m = mask.load()

    def inside(x, y):
        return 0 <= x < mw and 0 <= y < mh and m[x, y] > 127

    depth = 5
    # Outline pass: everything within reach of the letters or their extrusion.
    for y in range(-3, mh + depth + 3):
        for x in range(-3, mw + depth + 3):
            near = False
            for k in range(0, depth + 1):
                for dx in (-2, -1, 0, 1, 2):
                    for dy in (-2, -1, 0, 1, 2):
                        if abs(dx) + abs(dy) <= 3 and inside(x - k - dx, y - k - dy):
                            near = True
                            break
                    if near:
                        break
                if near:
                    break
            if near:
                c.set(x0 + x, y0 + y, G1)
    # The extrusion: a red block behind the face, lit on its lower edge.
    for k in range(depth, 0, -1):
        for y in range(mh):
            for x in range(mw):
                if inside(x, y):
                    col = CAR_DARK if k < depth else CAR_SHADOW
                    if not inside(x + 1, y) and not inside(x, y + 1):
                        col = CAR_BASE
                    c.set(x0 + x + k, y0 + y + k, col)
    # The chrome face: sky above its horizon line, warm ground below.
    face = [(0.00, BLUE_BASE), (0.22, BLUE_LIGHT), (0.46, G12), (0.52, BROWN_MID),
            (0.60, ORANGE_LIGHT), (0.80, ORANGE_BASE), (1.00, ORANGE_MID)]
    for y in range(mh):
        t = y / float(mh - 1)
        for (t0, c0), (t1, c1) in zip(face, face[1:]):
            if t0 <= t <= t1:
                break
        if c0 == G12 and c1 == BROWN_MID:
            f = 1.0 if t > (t0 + t1) / 2 else 0.0      # the chrome's horizon: a hard edge
        else:
            f = (t - t0) / (t1 - t0)
        for x in range(mw):
            if inside(x, y):
                c.set(x0 + x, y0 + y, dither_pick(x, y, f, c0, c1))
    # Bevel: a bright lip on the upper-left edges, a darker one lower right.
    for y in range(mh):
        for x in range(mw):
            if not inside(x, y):
                continue
            if not inside(x, y - 1) or not inside(x - 1, y):
                c.set(x0 + x, y0 + y, G12 if y < mh * 0.5 else ORANGE_LIGHT)
            elif not inside(x, y + 1) or not inside(x + 1, y):
                c.set(x0 + x, y0 + y, BLUE_MID if y < mh * 0.5 else ORANGE_DARK)
    # Sparkles on the chrome.
    for (sx, sy) in [(14, 3), (131, 4), (229, 2)]:
        if inside(sx, sy):
            for d in range(-3, 4):
                c.set(x0 + sx + d, y0 + sy, G12)
                c.set(x0 + sx, y0 + sy + d, G12)
    return mw, mh


# ---- picture --------------------------------------------------------------------

def main():
    c = Canvas(W, H, G1)
    draw_sky(c)
    draw_sun(c, 160, HORIZON - 2, 44)
    draw_mountains(c)
    draw_ground(c)
    mw, _ = logo_mask("VANTOR").size
    draw_logo(c, (W - mw) // 2 - 2, 18)
    car_x = 138
    base = int(road_y(car_x + CAR_W // 2)) + 1
    draw_speed_lines(c, car_x + 2, base - 12)
    draw_car(c, car_x, base)
    used = c.used()
    assert all(1 <= k <= 63 for k in used), "title uses colours outside 1-63: %r" % used
    c.to_image(load_palette()).save(OUT, optimize=False)
    print("wrote", os.path.relpath(OUT))


if __name__ == "__main__":
    main()
