#!/usr/bin/env python3
"""Draws data/bkg.png: the dashboard, its digit strips, the hall of fame
backdrop and the two scenery bands, all in one 576x480 picture.

Run from anywhere:  /usr/bin/python3 data/gen/bkg.py

Where the game reads from this picture (x, y, width, height):
  dashboard panel    (0, 165, 320, 75)    plotted over the bottom of the run
  timer digits 0-9   (378, 3 + 20d, 10, 14)
  odometer strips    (320, 0, 18, 200)  km wheel, with its decimal point
                     (344, 0, 16, 200)  100 km and 10 km wheels
                     (360, 0, 16, 200)  100 m and 10 m wheels (red drum)
  hall of fame       (0, 240, 320, 240)   the whole picture is copied to
                                          (0, -240), so this is what shows
  far band           (320, 224, 256, 128) lower right block, top half
  near band          (320, 352, 256, 128) lower right block, bottom half
Pixel (0, 0) is the transparent colour (index 0); it fills every unused
corner and wherever the scenery shows through the dashboard or the bands.

The scenery bands draw only with the active-theme entries 64-79, so they
take the colours of whichever theme the run uses.
"""
import math
import os
import random

from screenlib import (BAYER4, Canvas, DATA, dither_pick, load_palette,
                       tiny_text, tiny_width)

OUT = os.path.join(DATA, "bkg.png")

W, H = 576, 480
CLEAR = 0                      # transparent key, used nowhere else

# Where the game cuts its pieces (see the module comment).
PANEL_Y = 165
TIMER_X, TIMER_Y0, TIMER_STEP = 378, 3, 20
DIGIT_W, DIGIT_H = 10, 14
STRIP_KM_X, STRIP_HI_X, STRIP_LO_X = 320, 344, 360
STRIP_H = 200
BAND_X, FAR_Y, NEAR_Y = W - 256, H - 256, H - 128
BAND_W, BAND_H = 256, 128

# Dashboard geometry on the screen, fixed by the game's drawing code.
DIAL_CX, DIAL_CY = 39, 209
NEEDLE_LEN = 30
ODO_X0, ODO_X1, ODO_Y0, ODO_Y1 = 98, 180, 216, 236
TIMER_ROW = 219
TIMER_COLS = [215, 227, 239, 255, 267, 283, 295]

# ---- fixed colours (dim with the scene behind menus) ------------------------
G1, G2, G3, G4, G5, G6, G7, G8, G9, G10, G11, G12 = range(1, 13)
RED_SHADOW, RED_DARK, RED_BASE = 13, 14, 15
LAMP_OFF, LAMP_LIT, LAMP_GLOW = 23, 24, 25
YEL_DARK, YEL_MID, YEL_BASE, YEL_LIGHT = 27, 28, 29, 30
SIGN_RED = 31
WHITE = 33
BLUE_DARK, BLUE_MID, BLUE_BASE, BLUE_LIGHT = 36, 37, 38, 39
GREEN_DARK, GREEN_MID, GREEN_BASE, GREEN_LIGHT = 40, 41, 42, 43
BROWN_DARK, BROWN_MID, BROWN_BASE, BROWN_LIGHT = 44, 45, 46, 47
ORANGE_DARK, ORANGE_MID, ORANGE_BASE, ORANGE_LIGHT = 48, 49, 50, 51
GLASS_DARK = 19

# ---- themed colours (the scenery) -------------------------------------------
T_HILLS_NEAR, T_HILLS_FAR = 0x43, 0x44
T_HAZE, T_CLOUD, T_CLOUD_SHADOW = 0x46, 0x47, 0x48
T_FAR_LIGHT, T_FAR_SHADOW = 0x4A, 0x4B
T_NEAR_LIGHT, T_NEAR_SHADOW = 0x4C, 0x4D
T_FOLIAGE, T_ACCENT = 0x4E, 0x4F


# =============================================================================
# Digits
# =============================================================================

# Seven-segment layout of the timer's LED digits in a 10x14 cell: each
# segment lists its pixels as (x, y) runs.
def _segment_pixels():
    seg = {}
    seg["a"] = [(x, 0) for x in range(1, 9)] + [(x, 1) for x in range(2, 8)]
    seg["d"] = [(x, 13) for x in range(1, 9)] + [(x, 12) for x in range(2, 8)]
    seg["g"] = [(x, 6) for x in range(2, 8)] + [(x, 7) for x in range(2, 8)] + [(1, 6), (1, 7), (8, 6), (8, 7)]
    seg["f"] = [(0, y) for y in range(1, 6)] + [(1, y) for y in range(2, 5)]
    seg["b"] = [(9, y) for y in range(1, 6)] + [(8, y) for y in range(2, 5)]
    seg["e"] = [(0, y) for y in range(8, 13)] + [(1, y) for y in range(9, 12)]
    seg["c"] = [(9, y) for y in range(8, 13)] + [(8, y) for y in range(9, 12)]
    return seg


SEGMENTS = _segment_pixels()
DIGIT_SEGMENTS = ["abcdef", "bc", "abged", "abgcd", "fgbc", "afgcd", "afgedc", "abc", "abcdefg", "abcdfg"]
LED_BACK, LED_OFF, LED_ON, LED_CORE = G1, G2, LAMP_LIT, LAMP_GLOW


def draw_led_digit(c, x0, y0, d):
    c.rect(x0, y0, x0 + DIGIT_W, y0 + DIGIT_H, LED_BACK)
    lit = DIGIT_SEGMENTS[d]
    for name, pixels in SEGMENTS.items():
        for (x, y) in pixels:
            c.set(x0 + x, y0 + y, LED_ON if name in lit else LED_OFF)
    # A hot core along the lit horizontal segments gives the LEDs some glow.
    for name in lit:
        if name in "adg":
            row = {"a": 0, "d": 13, "g": 6}[name]
            for x in range(3, 7):
                c.set(x0 + x, y0 + row + (1 if name == "a" else 0) - (1 if name == "d" else 0), LED_CORE)


# 8x12 drum digits of the odometer wheels, two-pixel strokes.
ODO_DIGITS = [
    ["..####..", ".######.", "###..###", "##....##", "##....##", "##....##",
     "##....##", "##....##", "##....##", "###..###", ".######.", "..####.."],
    ["...##...", "..###...", ".####...", "...##...", "...##...", "...##...",
     "...##...", "...##...", "...##...", "...##...", ".######.", ".######."],
    ["..####..", ".######.", "###..###", "##....##", "......##", ".....###",
     "..#####.", ".#####..", "###.....", "##......", "########", "########"],
    ["..####..", ".######.", "###..###", "......##", "......##", "...####.",
     "...####.", "......##", "......##", "###..###", ".######.", "..####.."],
    ["##...##.", "##...##.", "##...##.", "##...##.", "##...##.", "########",
     "########", ".....##.", ".....##.", ".....##.", ".....##.", ".....##."],
    ["########", "########", "##......", "##......", "######..", "#######.",
     ".....###", "......##", "......##", "###..###", ".######.", "..####.."],
    ["..####..", ".######.", "###..###", "##......", "######..", "#######.",
     "##...###", "##....##", "##....##", "###..###", ".######.", "..####.."],
    ["########", "########", "......##", ".....###", "....###.", "...###..",
     "...##...", "...##...", "...##...", "...##...", "...##...", "...##..."],
    ["..####..", ".######.", "###..###", "##....##", "###..###", ".######.",
     ".######.", "###..###", "##....##", "###..###", ".######.", "..####.."],
    ["..####..", ".######.", "###..###", "##....##", "##....##", "###...##",
     ".#######", "..######", "......##", "###..###", ".######.", "..####.."],
]


def draw_odometer_strip(c, x0, width, drum, ink, ink_shade, edge, point=False):
    """A wheel's drum: the digits 0-9 stacked 20 pixels apart, so that a
    window 20 pixels high shows one digit and the next rolls in from below.
    The drum wraps (9 is followed by 0) because the game tiles the strip."""
    c.rect(x0, 0, x0 + width, STRIP_H, drum)
    for y in range(STRIP_H):
        c.set(x0, y, edge)                  # the gap between two wheels
    digit_x = x0 + 4
    for d in range(10):
        top = 20 * d + 4
        for j, row in enumerate(ODO_DIGITS[d]):
            for i, ch in enumerate(row):
                if ch == "#":
                    # Lower half of each stroke a shade darker: printed ink on a drum.
                    c.set(digit_x + i, top + j, ink if j < 6 else ink_shade)
        if point:
            # The decimal point between kilometres and hundreds of metres.
            c.rect(x0 + 14, top + 10, x0 + 16, top + 12, ink)


def draw_timer_digits(c):
    for d in range(10):
        draw_led_digit(c, TIMER_X, TIMER_Y0 + TIMER_STEP * d, d)


def draw_strips(c):
    draw_odometer_strip(c, STRIP_KM_X, 18, G1, G12, G10, G3, point=True)
    draw_odometer_strip(c, STRIP_HI_X, 16, G1, G12, G10, G3)
    draw_odometer_strip(c, STRIP_LO_X, 16, RED_DARK, G12, G10, RED_SHADOW)


# =============================================================================
# Dashboard
# =============================================================================

def speed_angle(kmh):
    """Screen angle (degrees, clockwise from +x) of the needle at kmh: the
    needle rests at 150 degrees and turns 1.5 degrees per km/h."""
    return 150.0 + 1.5 * kmh


def polar(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def inset_box(c, x0, y0, x1, y1, inside):
    """A window sunk into the panel: dark upper/left lip, light lower/right lip."""
    c.rect(x0 - 2, y0 - 2, x1 + 2, y1 + 2, G2)
    c.hline(x0 - 2, x1 + 1, y1 + 1, G7)
    c.vline(x1 + 1, y0 - 2, y1 + 1, G7)
    c.hline(x0 - 1, x1, y1, G5)
    c.vline(x1, y0 - 1, y1, G5)
    c.hline(x0 - 2, x1 + 1, y0 - 2, G1)
    c.vline(x0 - 2, y0 - 2, y1 + 1, G1)
    c.rect(x0, y0, x1, y1, inside)


def draw_panel_body(c):
    top = PANEL_Y + 14
    # Brushed dark body, lighter at the top edge where the light falls.
    for y in range(top, 240):
        t = (y - top) / (239 - top)
        for x in range(320):
            if t < 0.35:
                col = dither_pick(x, y, t / 0.35, G5, G4)
            else:
                col = dither_pick(x, y, (t - 0.35) / 0.65, G4, G3)
            c.set(x, y, col)
    # Trim: a bright lip along the top, a shadow line under it.
    c.hline(0, 319, top, G9)
    c.hline(0, 319, top + 1, G7)
    c.hline(0, 319, top + 2, G3)
    # A fine pinstripe in the theme-independent red runs across the panel.
    c.hline(78, 319, top + 6, RED_DARK)


def draw_speedometer(c):
    cx, cy = DIAL_CX, DIAL_CY
    # Housing: chrome rim rising above the panel, its face dark.
    c.disc(cx, cy, 38.5, G3)
    c.ring(cx, cy, 36.5, 38.5, G7)
    c.ring(cx, cy, 36.5, 38.5, G10, 190, 300)      # light catches the upper left
    c.ring(cx, cy, 36.5, 38.5, G9, 160, 190)
    c.ring(cx, cy, 36.5, 38.5, G9, 300, 330)
    c.ring(cx, cy, 36.5, 38.5, G5, 20, 150)        # and leaves the lower right dark
    c.ring(cx, cy, 35.0, 36.5, G1)
    c.disc(cx, cy, 35.0, G2)
    c.disc(cx, cy, 24.0, G1 + 1)
    # Red zone from 150 km/h on, as a band inside the ticks.
    c.ring(cx, cy, 29.5, 33.0, RED_DARK, speed_angle(150), speed_angle(180))
    # Ticks every 10 km/h, long ones every 30.
    for kmh in range(0, 181, 10):
        major = kmh % 30 == 0
        col = SIGN_RED if kmh >= 150 else G12
        r0 = 26.5 if major else 29.5
        for k in range(0, 8):
            r = r0 + (33.0 - r0) * k / 7.0
            x, y = polar(cx, cy, r, speed_angle(kmh))
            c.set(int(round(x)), int(round(y)), col)
        if major:
            # Majors are two pixels thick: a second line half a degree on.
            for k in range(0, 8):
                r = r0 + (33.0 - r0) * k / 7.0
                x, y = polar(cx, cy, r, speed_angle(kmh) + 2.2)
                c.set(int(round(x)), int(round(y)), col)
    # Numbers every 30 km/h, inside the ticks.
    for kmh in range(0, 181, 30):
        label = str(kmh)
        x, y = polar(cx, cy, 19.5, speed_angle(kmh) + 1.1)
        col = SIGN_RED if kmh >= 150 else G11
        tiny_text(c, int(round(x - tiny_width(label) / 2.0)), int(round(y - 2.5)), label, col)
    tiny_text(c, cx - 7, cy + 10, "KM/H", G8)
    # Hub: the needle pivots over it.
    c.disc(cx, cy, 4.5, G6)
    c.disc(cx, cy, 3.0, G8)
    c.set(cx - 1, cy - 1, G11)


def draw_odometer(c):
    inset_box(c, ODO_X0, ODO_Y0, ODO_X1, ODO_Y1, G1)
    tiny_text(c, ODO_X0, ODO_Y0 - 9, "TRIP", G9)
    tiny_text(c, ODO_X1 + 4, ODO_Y1 - 6, "KM", G9)


def draw_timer(c):
    x0, x1 = TIMER_COLS[0] - 4, TIMER_COLS[-1] + DIGIT_W + 4
    y0, y1 = TIMER_ROW - 3, TIMER_ROW + DIGIT_H + 3
    inset_box(c, x0, y0, x1, y1, LED_BACK)
    tiny_text(c, x0, y0 - 9, "TIME", G9)
    # Separators between minutes and seconds (a tick) and seconds and
    # hundredths (a point), lit like the digits.
    sx = TIMER_COLS[2] + DIGIT_W + 2
    c.rect(sx, TIMER_ROW, sx + 2, TIMER_ROW + 4, LED_ON)
    px = TIMER_COLS[4] + DIGIT_W + 2
    c.rect(px, TIMER_ROW + 12, px + 2, TIMER_ROW + 14, LED_ON)


def draw_lamps(c):
    """A row of warning lamps, all dark: a car in good order."""
    y = PANEL_Y + 26
    for i, (off, rim) in enumerate([(RED_SHADOW, G2), (ORANGE_DARK, G2), (GREEN_DARK, G2), (BLUE_DARK, G2)]):
        x = 104 + 18 * i
        c.disc(x, y, 4.5, rim)
        c.disc(x, y, 3.2, off)
        c.set(x - 1, y - 2, G6)


EMBLEM = [
    "##...##...###...##...##.######..####...#####..",
    "##...##..##.##..###..##...##...##..##..##..##.",
    "##...##.##...##.####.##...##...##..##..##..##.",
    ".##.##..#######.##.####...##...##..##..#####..",
    "..###...##...##.##..###...##...##..##..##.##..",
    "...#....##...##.##...##...##....####...##..##.",
]


def draw_emblem(c):
    """The maker's name in raised chrome letters at the right of the panel."""
    x0, y0 = 316 - len(EMBLEM[0]), PANEL_Y + 23
    for j, row in enumerate(EMBLEM):
        for i, ch in enumerate(row):
            if ch == "#":
                c.set(x0 + i + 1, y0 + j + 1, G2)          # drop shadow
    for j, row in enumerate(EMBLEM):
        for i, ch in enumerate(row):
            if ch == "#":
                c.set(x0 + i, y0 + j, G11 if j < 2 else (G9 if j < 4 else G7))


def draw_vents(c):
    """Slots of the heater vent between the dial and the odometer."""
    for k in range(5):
        y = PANEL_Y + 52 + 4 * k
        c.hline(80, 92, y, G1)
        c.hline(80, 92, y + 1, G6)


def draw_dashboard(c):
    c.rect(0, PANEL_Y, 320, 240, CLEAR)
    draw_panel_body(c)
    draw_speedometer(c)
    draw_vents(c)
    draw_lamps(c)
    draw_odometer(c)
    draw_timer(c)
    draw_emblem(c)


# =============================================================================
# Hall of fame backdrop (screen = picture rows 240-479)
# =============================================================================

HOF_Y = 240
ROW_TOP, ROW_STEP = 38, 20


def draw_hall_of_fame(c):
    y0 = HOF_Y
    # Night-blue field; the ten table rows alternate two blues.
    for y in range(240):
        for x in range(320):
            c.set(x, y0 + y, dither_pick(x, y, y / 239.0, G1, GLASS_DARK))
    for j in range(10):
        top = ROW_TOP + ROW_STEP * j - 1
        band = GLASS_DARK if j % 2 == 0 else BLUE_DARK
        c.rect(4, y0 + top, 316, y0 + top + ROW_STEP, band)
        c.hline(4, 315, y0 + top, G1)
    c.hline(4, 315, y0 + ROW_TOP + ROW_STEP * 10 - 1, G1)
    # Column rules between place, distance, time and initials (the rows are
    # printed in a fixed 13-pixel grid starting at x = 10).
    for char in (3, 11, 20):
        x = 10 + 13 * char - 7
        c.vline(x, y0 + ROW_TOP, y0 + ROW_TOP + ROW_STEP * 10 - 2, G1)
    for j in range(10):
        top = ROW_TOP + ROW_STEP * j
        c.hline(4, 315, y0 + top, BLUE_MID if j % 2 else BLUE_DARK)
    # Heading bar with a chequered rule under it.
    for y in range(0, 30):
        for x in range(320):
            c.set(x, y0 + y, dither_pick(x, y, y / 29.0, G1, BLUE_DARK))
    for x in range(0, 320):
        for y in range(30, 34):
            c.set(x, y0 + y, G12 if ((x // 4) + (y // 2)) % 2 == 0 else G1)
    # Podium marks beside the first three places: gold, silver, bronze.
    for j, (hi, mid, lo) in enumerate([(YEL_LIGHT, YEL_BASE, YEL_DARK),
                                       (G12, G10, G7),
                                       (BROWN_LIGHT, BROWN_BASE, BROWN_DARK)]):
        top = y0 + ROW_TOP + ROW_STEP * j
        c.rect(4, top, 8, top + ROW_STEP - 1, mid)
        c.vline(4, top, top + ROW_STEP - 2, hi)
        c.vline(7, top, top + ROW_STEP - 2, lo)
    draw_trophy(c, 286, y0 + 2)


TROPHY = [
    "..##########..",
    "####ABBBBBB####",
    "#..#ABBBBBB#..#",
    "#..#ABBBBBC#..#",
    ".#.#ABBBBBC#.#.",
    "..##ABBBBCC##..",
    "....#ABBBCC#...",
    ".....#ABBC#....",
    "......#BC#.....",
    ".......##......",
    ".......BC......",
    ".......BC......",
    ".....#ABBC#....",
    "....#######....",
    "....#BBBBB#....",
    "...#########...",
]


def draw_trophy(c, x0, y0):
    c.blit_rows(x0, y0, TROPHY, {"#": YEL_DARK, "A": YEL_LIGHT, "B": YEL_BASE, "C": YEL_MID})


# =============================================================================
# Scenery bands (themed, tiling every 256 columns)
# =============================================================================

def wrap_profile(seed, base, terms):
    """A ridge line that repeats every 256 columns: a sum of sines whose
    frequencies are whole numbers of cycles per 256 columns."""
    rnd = random.Random(seed)
    phases = [rnd.uniform(0, 2 * math.pi) for _ in terms]
    prof = []
    for x in range(BAND_W):
        y = base
        for (cycles, amp), ph in zip(terms, phases):
            y += amp * math.sin(2 * math.pi * cycles * x / BAND_W + ph)
        prof.append(y)
    return prof


class Band(Canvas):
    """A band canvas whose x wraps around, so anything drawn across its
    right edge continues on the left and the pattern tiles seamlessly."""

    def set(self, x, y, c):
        if 0 <= y < self.h:
            self.px[y][x % self.w] = c

    def get(self, x, y):
        return self.px[y][x % self.w] if 0 <= y < self.h else None


def draw_cloud(b, cx, cy, puffs):
    """A flat-bottomed cumulus from a few overlapping puffs, lit from above."""
    for (dx, dy, r) in puffs:
        b.disc(cx + dx, cy + dy, r, T_CLOUD_SHADOW)
    for (dx, dy, r) in puffs:
        b.disc(cx + dx, cy + dy - 1.2, r - 0.8, T_CLOUD)
    bottom = cy + max(dy + r for (dx, dy, r) in puffs) - 2
    for y in range(int(bottom), int(bottom) + 6):
        for x in range(cx - 40, cx + 40):
            if b.get(x, y) is not None and b.get(x, y) != CLEAR:
                b.set(x, y, CLEAR)


def lit_amount(slope):
    """How much a hillside faces the light, from -1 (away) to 1 (towards).
    The light comes from the upper left, so ground rising to the right
    (the ridge line's y falling) is lit."""
    return max(-1.0, min(1.0, -slope * 0.9))


def shade_hillside(b, x, y, depth, lit, body, light, shadow):
    """Colour of one hillside pixel: a lit rim along the ridge, thicker
    where the slope faces the light, and a shadow that reaches deeper the
    more a slope turns away, with one dithered row where it ends."""
    if depth < 1 and lit > -0.3:
        return light
    if lit > 0.3 and depth < 1 + 3 * lit:
        return light
    if lit < -0.15:
        reach = 14.0 * min(1.0, -lit * 1.3)
        if depth < reach - 1:
            return shadow
        if depth < reach + 1:
            return dither_pick(x, y, 0.5, body, shadow)
    return body


def draw_far_band(b):
    # Clouds first: the mountains stand in front of them.
    draw_cloud(b, 40, 20, [(-14, 3, 6), (-5, -1, 8), (6, 1, 7), (15, 4, 5)])
    draw_cloud(b, 150, 36, [(-9, 2, 5), (0, -1, 6), (9, 2, 4)])
    draw_cloud(b, 226, 12, [(-18, 4, 5), (-8, 0, 8), (4, -2, 9), (16, 3, 6)])
    # Haze near the horizon: dithered in over the sky, solid behind the peaks.
    for y in range(70, BAND_H):
        t = min(1.0, (y - 70) / 14.0)
        for x in range(BAND_W):
            if BAYER4[y & 3][x & 3] < t * 16:
                b.set(x, y, T_HAZE)
    # Two ranges: a paler distant one, then the main mountains.
    back = wrap_profile(11, 72, [(2, 7), (5, 4), (11, 2.5), (23, 1.2)])
    front = wrap_profile(5, 78, [(1, 6), (3, 13), (7, 5), (13, 2.5), (29, 1.0)])
    for x in range(BAND_W):
        for y in range(int(back[x]), BAND_H):
            b.set(x, y, T_FAR_LIGHT)
    for x in range(BAND_W):
        top = int(front[x])
        lit = lit_amount(front[(x + 1) % BAND_W] - front[x - 1])
        for y in range(top, BAND_H):
            b.set(x, y, shade_hillside(b, x, y, y - top, lit, T_HILLS_FAR, T_FAR_LIGHT, T_FAR_SHADOW))
        # Snow on the highest peaks, the shaded side in cloud shadow.
        if top < 68:
            for y in range(top, top + (68 - top) // 2 + 1):
                b.set(x, y, T_CLOUD if lit >= -0.1 else T_CLOUD_SHADOW)
    # Gullies: faint shadow streaks running down from the ridges.
    rnd = random.Random(7)
    for _ in range(30):
        x = rnd.randrange(BAND_W)
        y = int(front[x]) + rnd.randrange(4, 9)
        length = rnd.randrange(5, 14)
        for k in range(length):
            b.set(x - k // 3, y + k, T_FAR_SHADOW)
    # The lowest rows melt into the flat fill the game paints beneath.
    for y in range(106, BAND_H):
        for x in range(BAND_W):
            if BAYER4[y & 3][x & 3] < (y - 105) / 14.0 * 16:
                b.set(x, y, T_HILLS_FAR)


def draw_pine(b, x, ground, height):
    """A conifer: a dark stepped cone with a lit left edge."""
    for k in range(height):
        y = ground - k
        half = int((height - k) * 0.32) + 1
        if k % 4 == 3:
            half -= 1
        for dx in range(-half, half + 1):
            b.set(x + dx, y, T_FOLIAGE)
        if k % 4 != 3:
            b.set(x - half, y, T_NEAR_LIGHT)
    b.set(x, ground - height, T_FOLIAGE)
    b.set(x, ground + 1, T_NEAR_SHADOW)


def draw_round_tree(b, x, ground, r):
    """A broadleaf tree: a short trunk under a round crown, lit from the
    upper left, with its shadow at its foot."""
    cy = ground - 2 - r
    for dx in range(-r, r + 2):
        b.set(x + dx, ground, T_NEAR_SHADOW)
    b.vline(x, cy, ground, T_NEAR_SHADOW)
    b.vline(x + 1, cy, ground - 1, T_FOLIAGE)
    b.disc(x + 0.5, cy, r, T_FOLIAGE)
    b.disc(x - r * 0.25, cy - r * 0.3, r * 0.6, T_NEAR_LIGHT)
    for y in range(int(cy - r), int(cy + r) + 1):
        for xx in range(int(x - r), int(x + r) + 2):
            if b.get(xx, y) == T_NEAR_LIGHT and BAYER4[y & 3][xx & 3] < 6:
                b.set(xx, y, T_FOLIAGE)
    b.set(int(x - r * 0.4), int(cy - r * 0.5), T_ACCENT)
    b.set(int(x - r * 0.4) + 1, int(cy - r * 0.5), T_ACCENT)


def draw_bush(b, x, ground, r):
    b.disc(x, ground - r + 1, r, T_FOLIAGE)
    b.set(x - 1, ground - r, T_NEAR_LIGHT)
    b.set(x, ground - r - 1, T_NEAR_LIGHT)


def draw_house(b, x, ground):
    """A small farmhouse with lit windows (dusk and night light them up)."""
    body = [
        ".....##.......",
        "....####......",
        "...######.##..",
        "..##########..",
        ".############.",
        "##############",
        ".bbbbbbbbbbbb.",
        ".bwwbbbbbbwwb.",
        ".bwwbbbbbbwwb.",
        ".bbbbbddbbbbb.",
        ".bbbbbddbbbbb.",
    ]
    top = ground - len(body) + 1
    b.blit_rows(x - 7, top, body, {"#": T_FOLIAGE, "b": T_NEAR_SHADOW, "w": T_ACCENT, "d": T_FOLIAGE})


def draw_near_band(b):
    back = wrap_profile(3, 80, [(1, 4), (2, 8), (4, 4), (9, 2), (17, 0.8)])
    front = wrap_profile(8, 104, [(1, 2), (3, 4), (6, 2), (11, 1)])
    wobble = wrap_profile(17, 0, [(5, 2), (13, 1.2)])
    # The back hills, a step further away and so a shade lighter: farmland
    # in bands that follow the lie of the land, hedges between the fields.
    for x in range(BAND_W):
        top = int(back[x])
        lit = lit_amount(back[(x + 1) % BAND_W] - back[x - 1])
        for y in range(top, BAND_H):
            depth = y - top
            col = shade_hillside(b, x, y, depth, lit, T_NEAR_LIGHT, T_NEAR_LIGHT, T_HILLS_NEAR)
            field = int((depth + wobble[x] + 3) // 7)
            if col == T_NEAR_LIGHT and depth > 3 and field % 2 == 1 and BAYER4[y & 3][x & 3] < 3:
                col = T_HILLS_NEAR
            b.set(x, y, col)
        for k in range(1, 6):
            y = top + int(7 * k - 3 - wobble[x])
            if (x * 5 + k * 37) % 23 < 17:
                b.set(x, y, T_FOLIAGE)
    # Trees and houses on the back hills.
    objects = [("pine", 14, 18), ("pine", 21, 13), ("round", 50, 6), ("house", 78, 0),
               ("round", 95, 5), ("pine", 120, 16), ("pine", 127, 21), ("pine", 134, 14),
               ("round", 168, 7), ("round", 181, 5), ("house", 206, 0), ("pine", 232, 15),
               ("round", 246, 6)]
    for kind, x, size in objects:
        ground = int(back[x % BAND_W]) + 2
        if kind == "pine":
            draw_pine(b, x, ground, size)
        elif kind == "round":
            draw_round_tree(b, x, ground, size)
        else:
            draw_house(b, x, ground + 1)
    # The front hill: the nearest crest, in the colour the game fills below
    # the band, with a bright rim and a short shadow on the far slopes.
    for x in range(BAND_W):
        top = int(front[x])
        lit = lit_amount(front[(x + 1) % BAND_W] - front[x - 1])
        for y in range(top, BAND_H):
            depth = y - top
            if depth < 1 or (lit > 0.3 and depth < 2):
                col = T_NEAR_LIGHT
            elif lit < -0.2 and depth < 2 + 5 * -lit:
                col = T_NEAR_SHADOW if depth < 1 + 5 * -lit else dither_pick(x, y, 0.5, T_HILLS_NEAR, T_NEAR_SHADOW)
            else:
                col = T_HILLS_NEAR
            b.set(x, y, col)
    for x, r in [(8, 3), (12, 2), (60, 3), (101, 2), (105, 3), (150, 3), (196, 2), (200, 3), (224, 2)]:
        draw_bush(b, x, int(front[x]) + 2, r)
    # A few tufts on the front slope.
    rnd = random.Random(21)
    for _ in range(24):
        x = rnd.randrange(BAND_W)
        y = int(front[x]) + rnd.randrange(4, 16)
        b.set(x, y, T_NEAR_SHADOW)
        b.set(x + 1, y, T_NEAR_SHADOW)
        b.set(x + 1, y - 1, T_NEAR_LIGHT)



def draw_bands(c):
    far = Band(BAND_W, BAND_H, CLEAR)
    draw_far_band(far)
    near = Band(BAND_W, BAND_H, CLEAR)
    draw_near_band(near)
    # The game paints the sky only down to row 96 of the far band, so
    # everything lower must be opaque.
    for y in range(96, BAND_H):
        assert CLEAR not in far.px[y], "far band has a hole in row %d" % y
    c.paste(far, BAND_X, FAR_Y)
    c.paste(near, BAND_X, NEAR_Y)


# =============================================================================

def main():
    c = Canvas(W, H, CLEAR)
    draw_strips(c)
    draw_timer_digits(c)
    draw_dashboard(c)
    draw_hall_of_fame(c)
    draw_bands(c)
    assert c.px[0][0] == CLEAR
    c.to_image(load_palette()).save(OUT, optimize=False)
    print("wrote", os.path.relpath(OUT))


if __name__ == "__main__":
    main()
