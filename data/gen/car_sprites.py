#!/usr/bin/env python3
"""Draws data/car.png, the sprite sheet of the route run ("car.pxl" in car.dat).

Run from anywhere:  /usr/bin/python3 data/gen/car_sprites.py

The sheet is 512x256, palette-indexed with data/palette.gpl. Pixel (0, 0)
holds index 0, the sheet's transparent colour: the game makes every pixel of
that index see-through, so no sprite uses it (outlines are index 1, the
darkest grey). Everything is drawn with the fixed colours 1-63, which the game
dims together with the scenery behind the title menu and on the retry screen.

Where the game cuts the cells (x, y, w, h) and how it places them:

  car            (0, 0, 32, 32)   turned about its centre, centre 15 rows
  car_brake      (32, 0, 32, 32)  above the ground: the tyres touch row 30
  sign kind 3    (96, 0, 16, 64)  tall signs: picture column 8 stands on the
  sign kind 2    (112, 0, 16, 64)   post's column, the bottom row is 15 rows
                                    above the ground
  debris 1-4     (0|16, 32|48, 16, 16) flying pieces, centred on their points
  wreck          (32, 32, 32, 32) the body left on the road, placed as the car
  sign post      (64, 32, 32, 32) column 16 on the post's column, row 30 on
                                    the ground (the ground hides rows 30-31)
  route boards   (32 (r mod 8), 64 + 32 (r div 8), 32, 32), r = route index
                                    0-15: column 16 on the post, the bottom
                                    row just above the post's top
  sign kinds 64-79  (32 (k - 64), 160, 32, 32) boards, placed as route boards
  sign kinds 32-63  (16 (k - 32), 192, 16, 64) tall signs, placed as kind 2

The route selection and the hall of fame show a route board with its top 4
or 8 rows off the screen, so the boards keep their rows 0-7 empty.

Every sign stands on the same pole (two pixels, light on the left, with an
outline): the post cell draws it from the ground up to 30 rows, and the
sign pictures continue it from their plate down to the post's top, so a
sign and its post join without a seam. Light comes from the top left:
plates are lit along their top-left edge and shaded along the bottom right.

What the sign kinds mean (the route files put them up by number; random
routes put up 1 and 32-35, so those four warnings differ at a glance):

  1      route board with the route number (every run starts with one)
  2      finish post: chequered board on a striped pole
  3      danger: "!" warning diamond over a hazard-striped plate
  32-35  warning diamonds: climb ahead, descent ahead, rollers ahead,
         crest / jump ahead (a red car over a hump)
  36-40  speed limit 60, 80, 100, 120, 140 km/h
  41     end of all limits
  42     dip ahead                43  steep drop ahead
  44     minimum speed 80         45  minimum speed 120
  46     caution "!"              47  crosswind
  48     falling rocks            49  deer crossing
  50     chevron marker ">"       51  double chevron ">>"
  52     chequered flag           53  green flag (go)
  54     yellow flag (caution)    55-57  countdown markers, 3, 2, 1 bars
  58     traffic light red        59  traffic light green
  60     street lamp              61  "SLOW" banner
  62     "JUMP" banner            63  pennant on a flagpole
  64     "FINISH" board           65  "START" board
  66     "CHECK POINT" board      67-70  finish in 100 m, 200 m, 500 m, 1 km
  71     "HALF WAY" board         72  steep climb 12 %
  73     steep descent 12 %       74  "JUMP!" board
  75     "SLOW DOWN" board        76  "DANGER" board
  77     chevron board ">>>"      78  "GOOD LUCK" board
  79     "VANTOR" billboard

The script also keeps data/cells.txt up to date: it replaces the lines of
car.png there with the cells above and leaves every other line alone.
"""
import os
import sys

from PIL import Image

from screenlib import load_palette

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.normpath(os.path.join(HERE, ".."))
OUT = os.path.join(DATA, "car.png")
CELLS = os.path.join(DATA, "cells.txt")

SHEET_W, SHEET_H = 512, 256
KEY = 0                       # transparent; used nowhere in the sprites

# ---- palette indices (data/PALETTE.md) ---------------------------------------
INK = 1                       # outlines and sign lettering
BODY_DARK, BODY, BODY_LIGHT, BODY_HI = 14, 15, 16, 17
LAMP_OFF, LAMP_LIT, LAMP_GLOW, HEADLAMP = 23, 24, 25, 26
YEL_DARK, YEL_MID, YEL, YEL_LIGHT = 27, 28, 29, 30
RED, RED_DARK = 31, 32
WHITE = 33
SIGN_GREEN = 34
BLUE_MID, BLUE, BLUE_LIGHT = 37, 38, 39
GREEN_DARK, GREEN_MID, GREEN, GREEN_LIGHT = 40, 41, 42, 43
BROWN_MID, BROWN, BROWN_LIGHT = 45, 46, 47
ORANGE_DARK, ORANGE_MID, ORANGE = 48, 49, 50
PURPLE_DARK, PURPLE_MID, PURPLE = 52, 53, 54
TEAL_MID, TEAL, TEAL_LIGHT = 61, 62, 63
POLE_LIGHT, POLE_DARK = 9, 7  # metal greys of the sign pole

# Characters of the ASCII pictures below ('.' is transparent): digits and
# c, C, w are the grey ramp (1 darkest, w near white); s d r l h x the car's
# red from shadow to specular; g m n G its glass; b B o e the lamps; u O Y j
# flame and gold from dark to light; R W sign red and white.
LEGEND = {
    '#': INK, '1': 1, '2': 2, '3': 3, '4': 4, '5': 5, '6': 6, '7': 7, '8': 8, '9': 9,
    'c': 10, 'C': 11, 'w': 12,
    's': 13, 'd': BODY_DARK, 'r': BODY, 'l': BODY_LIGHT, 'h': BODY_HI, 'x': 18,
    'g': 19, 'm': 20, 'n': 21, 'G': 22,
    'b': LAMP_OFF, 'B': LAMP_LIT, 'o': LAMP_GLOW, 'e': HEADLAMP,
    'u': ORANGE_DARK, 'O': ORANGE, 'y': YEL_MID, 'Y': YEL, 'j': YEL_LIGHT,
    'R': RED, 'W': WHITE,
}

# ---- fonts -----------------------------------------------------------------
# Three faces, all drawn here: a 3x5 face for small plates, a 7-row face
# (mostly 4 wide) for board lettering, and bold 6x10 digits with two-pixel
# strokes for the route numbers, which must read from across the screen.
# Glyphs are lists of rows, '#' ink; the width of a glyph is its row length.

TINY = {
    'A': [".#.", "#.#", "###", "#.#", "#.#"],
    'B': ["##.", "#.#", "##.", "#.#", "##."],
    'C': [".##", "#..", "#..", "#..", ".##"],
    'D': ["##.", "#.#", "#.#", "#.#", "##."],
    'E': ["###", "#..", "##.", "#..", "###"],
    'F': ["###", "#..", "##.", "#..", "#.."],
    'G': [".##", "#..", "#.#", "#.#", ".##"],
    'H': ["#.#", "#.#", "###", "#.#", "#.#"],
    'I': ["###", ".#.", ".#.", ".#.", "###"],
    'J': ["..#", "..#", "..#", "#.#", ".#."],
    'K': ["#.#", "#.#", "##.", "#.#", "#.#"],
    'L': ["#..", "#..", "#..", "#..", "###"],
    'M': ["#...#", "##.##", "#.#.#", "#...#", "#...#"],
    'N': ["#..#", "##.#", "#.##", "#..#", "#..#"],
    'O': [".#.", "#.#", "#.#", "#.#", ".#."],
    'P': ["##.", "#.#", "##.", "#..", "#.."],
    'Q': [".#.", "#.#", "#.#", "##.", ".##"],
    'R': ["##.", "#.#", "##.", "#.#", "#.#"],
    'S': [".##", "#..", ".#.", "..#", "##."],
    'T': ["###", ".#.", ".#.", ".#.", ".#."],
    'U': ["#.#", "#.#", "#.#", "#.#", "###"],
    'V': ["#.#", "#.#", "#.#", "#.#", ".#."],
    'W': ["#...#", "#...#", "#.#.#", "#.#.#", ".#.#."],
    'X': ["#.#", "#.#", ".#.", "#.#", "#.#"],
    'Y': ["#.#", "#.#", ".#.", ".#.", ".#."],
    'Z': ["###", "..#", ".#.", "#..", "###"],
    '0': ["###", "#.#", "#.#", "#.#", "###"],
    '1': [".#", "##", ".#", ".#", ".#"],
    '2': ["##.", "..#", ".#.", "#..", "###"],
    '3': ["##.", "..#", ".#.", "..#", "##."],
    '4': ["#.#", "#.#", "###", "..#", "..#"],
    '5': ["###", "#..", "##.", "..#", "##."],
    '6': [".##", "#..", "###", "#.#", "###"],
    '7': ["###", "..#", ".#.", ".#.", ".#."],
    '8': ["###", "#.#", "###", "#.#", "###"],
    '9': ["###", "#.#", "###", "..#", "##."],
    '!': ["#", "#", "#", ".", "#"],
    '%': ["#.#", "..#", ".#.", "#..", "#.#"],
    '.': [".", ".", ".", ".", "#"],
    '-': ["..", "..", "##", "..", ".."],
    ' ': ["..", "..", "..", "..", ".."],
}

BOARD = {
    'A': [".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    'B': ["###.", "#..#", "#..#", "###.", "#..#", "#..#", "###."],
    'C': [".##.", "#..#", "#...", "#...", "#...", "#..#", ".##."],
    'D': ["###.", "#..#", "#..#", "#..#", "#..#", "#..#", "###."],
    'E': ["####", "#...", "#...", "###.", "#...", "#...", "####"],
    'F': ["####", "#...", "#...", "###.", "#...", "#...", "#..."],
    'G': [".##.", "#..#", "#...", "#.##", "#..#", "#..#", ".###"],
    'H': ["#..#", "#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    'I': ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    'J': ["..##", "...#", "...#", "...#", "...#", "#..#", ".##."],
    'K': ["#..#", "#..#", "#.#.", "##..", "#.#.", "#..#", "#..#"],
    'L': ["#...", "#...", "#...", "#...", "#...", "#...", "####"],
    'M': ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    'N': ["#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"],
    'O': [".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    'P': ["###.", "#..#", "#..#", "###.", "#...", "#...", "#..."],
    'R': ["###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"],
    'S': [".###", "#...", "#...", ".##.", "...#", "...#", "###."],
    'T': ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    'U': ["#..#", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    'V': ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    'W': ["#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"],
    'Y': ["#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."],
    '0': [".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    '1': [".#.", "##.", ".#.", ".#.", ".#.", ".#.", "###"],
    '2': [".##.", "#..#", "...#", "..#.", ".#..", "#...", "####"],
    '3': ["###.", "...#", "...#", ".##.", "...#", "...#", "###."],
    '4': ["...#", "..##", ".#.#", "#..#", "####", "...#", "...#"],
    '5': ["####", "#...", "###.", "...#", "...#", "#..#", ".##."],
    '6': [".##.", "#...", "#...", "###.", "#..#", "#..#", ".##."],
    '7': ["####", "...#", "..#.", "..#.", ".#..", ".#..", ".#.."],
    '8': [".##.", "#..#", "#..#", ".##.", "#..#", "#..#", ".##."],
    '9': [".##.", "#..#", "#..#", ".###", "...#", "...#", ".##."],
    'm': [".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"],
    'k': ["#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#"],
    '!': ["#", "#", "#", "#", "#", ".", "#"],
    '%': ["##...", "##..#", "...#.", "..#..", ".#...", "#..##", "...##"],
    ' ': ["..", "..", "..", "..", "..", "..", ".."],
}

BIG_DIGITS = {
    '0': [".####.", "##..##", "##..##", "##..##", "##..##",
          "##..##", "##..##", "##..##", "##..##", ".####."],
    '1': ["..##..", ".###..", "####..", "..##..", "..##..",
          "..##..", "..##..", "..##..", "..##..", "######"],
    '2': [".####.", "##..##", "....##", "....##", "...##.",
          "..##..", ".##...", "##....", "##....", "######"],
    '3': [".####.", "##..##", "....##", "....##", "..###.",
          "....##", "....##", "....##", "##..##", ".####."],
    '4': ["...##.", "..###.", ".####.", "##.##.", "##.##.",
          "######", "...##.", "...##.", "...##.", "...##."],
    '5': ["######", "##....", "##....", "#####.", "....##",
          "....##", "....##", "....##", "##..##", ".####."],
    '6': [".####.", "##..##", "##....", "##....", "#####.",
          "##..##", "##..##", "##..##", "##..##", ".####."],
    '7': ["######", "....##", "....##", "...##.", "...##.",
          "..##..", "..##..", "..##..", "..##..", "..##.."],
    '8': [".####.", "##..##", "##..##", "##..##", ".####.",
          "##..##", "##..##", "##..##", "##..##", ".####."],
    '9': [".####.", "##..##", "##..##", "##..##", "##..##",
          ".#####", "....##", "....##", "##..##", ".####."],
}


def text_width(font, text, gap=1):
    return sum(len(font[ch][0]) for ch in text) + gap * (len(text) - 1)


# ---- the sheet -------------------------------------------------------------

class Sheet:
    """The 512x256 picture as rows of palette indices, with drawing tools."""

    def __init__(self):
        self.px = [[KEY] * SHEET_W for _ in range(SHEET_H)]
        self.clip = (0, 0, SHEET_W, SHEET_H)

    def cell(self, x, y, w, h):
        """Restricts drawing to one cell, so no sprite bleeds into its neighbour."""
        self.clip = (x, y, x + w, y + h)

    def set(self, x, y, c):
        x0, y0, x1, y1 = self.clip
        if x0 <= x < x1 and y0 <= y < y1:
            self.px[y][x] = c

    def get(self, x, y):
        x0, y0, x1, y1 = self.clip
        if x0 <= x < x1 and y0 <= y < y1:
            return self.px[y][x]
        return KEY

    def rect(self, x0, y0, x1, y1, c):
        """Fills the box with corners (x0, y0) and (x1, y1), both included."""
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                self.set(x, y, c)

    def art(self, x, y, rows, legend=None):
        """Copies an ASCII picture; '.' leaves the sheet alone."""
        legend = legend or LEGEND
        for j, row in enumerate(rows):
            for i, ch in enumerate(row):
                if ch != '.':
                    self.set(x + i, y + j, legend[ch])

    def text(self, font, x, y, s, c, gap=1):
        for ch in s:
            glyph = font[ch]
            for j, row in enumerate(glyph):
                for i, bit in enumerate(row):
                    if bit == '#':
                        self.set(x + i, y + j, c)
            x += len(glyph[0]) + gap
        return x

    def text_centred(self, font, cx, y, s, c, gap=1):
        """Centres the text on the line between columns cx and cx + 1 (text
        of an odd width leans one half pixel to the left)."""
        w = text_width(font, s, gap)
        return self.text(font, cx + 1 - (w + 1) // 2, y, s, c, gap)

    def outline(self, c=INK):
        """Rings every opaque pixel of the current cell with c (4-neighbours)."""
        x0, y0, x1, y1 = self.clip
        add = []
        for y in range(y0, y1):
            for x in range(x0, x1):
                if self.px[y][x] != KEY:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    v = self.get(x + dx, y + dy)
                    if v != KEY and v != c:
                        add.append((x, y))
                        break
        for x, y in add:
            self.px[y][x] = c

    def plate(self, inside, face, light, shade, ring=INK):
        """A sign plate: every pixel (x, y) of the current cell for which
        inside(x, y) holds gets the face colour, lit along its top-left edge,
        shaded along its bottom-right edge, and ringed with an outline."""
        x0, y0, x1, y1 = self.clip
        pts = {(x, y) for y in range(y0, y1) for x in range(x0, x1) if inside(x, y)}
        for (x, y) in pts:
            lit = ((x, y - 1) not in pts) + ((x - 1, y) not in pts)
            dim = ((x, y + 1) not in pts) + ((x + 1, y) not in pts)
            c = light if lit > dim else shade if dim > lit else face
            self.px[y][x] = c
        if ring is not None:
            for (x, y) in pts:
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    p = (x + dx, y + dy)
                    if p not in pts and self.get(*p) == KEY and \
                            y0 <= p[1] < y1 and x0 <= p[0] < x1:
                        self.px[p[1]][p[0]] = ring
        return pts

    def pole(self, cx, y0, y1):
        """The sign pole: columns cx - 1 (lit) and cx (shaded) from row y0 to
        y1, between two outline columns."""
        for y in range(y0, y1 + 1):
            self.set(cx - 2, y, INK)
            self.set(cx - 1, y, POLE_LIGHT)
            self.set(cx, y, POLE_DARK)
            self.set(cx + 1, y, INK)


# ---- the car ---------------------------------------------------------------
# A red wedge-shaped coupe with a rear wing, facing right. The game turns the
# 32x32 cell about its centre and puts that centre 15 rows above the road, so
# the tyres stand on row 30 and the car's rows 0-11 stay empty (they give the
# turned picture room). Shading: top surfaces catch the light (h, x), the
# flanks darken towards the sills (l, r, d, s); the rims are lit top left.

CAR_TOP = 12
CAR = [
    "................................",
    "..............######............",
    ".............#hxhhhh#...........",
    "..####......#hnGm#mng#..........",
    ".#bhhl#....#hnGmm#nGmg#.........",
    "..#########hmGmmg#Gmmgg#........",
    ".#hxhhhhhhhllllllsllllllh####...",
    ".#blllllllllllllldlsllllhhhh##..",
    ".#brrrrrrrrrrrrrrdrrrrrrrrrrhh#.",
    ".#dllllllllllllllrlllllllllllre#",
    ".#dddd####dddddddsdddd####ddddO#",
    ".#dd########dddddsdd########ddd#",
    ".#ss##3322##ssssssss##3322##sss#",
    ".#s##3cCc92##ssssss##3cCc92##ss#",
    "..###3C9872##ssssss##3C9872##s#.",
    "....#298572#.######.#298572#.#..",
    "....#287712#........#287712#....",
    ".....#2211#..........#2211#.....",
    "......####............####......",
]

# The brake lights: the tail lamps and the lamp in the wing light up, and
# the tail lamps throw a glow past the car's outline.
BRAKE_LIT = [(2, 19, 'o'), (2, 20, 'o'), (3, 19, 'B'), (3, 20, 'B'), (2, 16, 'o'),
             (1, 19, 'o'), (1, 20, 'o'), (0, 19, 'B'), (0, 20, 'B'),
             (1, 18, 'B'), (1, 21, 'B')]

# The wreck: the same body flattened onto the ground with its wheels and wing
# gone (they fly off as debris), the roof caved in, the glass smashed, the
# nose torn open, and the engine bay burning under a trail of smoke.
WRECK_TOP = 2
WRECK = [
    "..............9.................",
    ".............987................",
    ".............876.998............",
    "..............6.99887...........",
    "................98877...........",
    "................8877699.........",
    ".................7769988........",
    "...................998877.......",
    "...................988776.......",
    "....................877998......",
    ".....................799u77.....",
    "......................9uOu6.....",
    "......................uOYu......",
    "......................uYjOu.....",
    ".....................uOYjYOu....",
    ".....................uYjjjYu....",
    ".............##......uYjjjYu....",
    "............#ll##.##..uYjYu.....",
    "...........#lgn#g#gl#..uOu......",
    "..#########l#gmg##ggl#54rl#.....",
    ".#llllll5llrrsrrrsrrr4lrrr5##...",
    ".#srrrrrr45rrrsrlsrrrrrrrsrll#..",
    ".#sddddddddddddddsddsdddddsdd7#.",
    ".#dddddddddddddddsdddsdddddsd54#",
    ".#ddddd##dddddddddddddd##dddd75#",
    ".#sss##44##ssssssssss##44##sss4#",
    ".#ss########ssssssss########sss#",
    ".#ss########ssssssss########ss#.",
    "..##........########........##..",
]

# Debris, 16x16 each, drawn centred on the flying pieces' positions: the
# bonnet, the door with its window, the rear wing and a wheel (the game
# throws the wheel twice).
DEBRIS_BONNET = [
    "................",
    "................",
    "................",
    "..........###...",
    "........##hhl#..",
    "......##hxllr#..",
    "....##hllllrd#..",
    "...#hllrrrrd#...",
    "..#lllrrrrdd#...",
    "..#rrrrrddd#....",
    "..#44rddss#.....",
    "...#4455##......",
    "....####........",
    "................",
    "................",
    "................",
]

DEBRIS_DOOR = [
    "................",
    "................",
    ".....#####......",
    "....#gnGm#......",
    "...#gnGmmg#.....",
    "...#nGmmmg#.....",
    "..#hhhhhhhh#....",
    "..#llllldlll#...",
    "..#rrrrrrrrr#...",
    "..#rrrrrrrrr#...",
    "..#ddddddddd#...",
    "...#sssssss#....",
    "....#######.....",
    "................",
    "................",
    "................",
]

DEBRIS_WING = [
    "................",
    "................",
    "................",
    "................",
    "................",
    "..###########...",
    "..#bhxhhhhhl#...",
    "..#sddddddds#...",
    "..###########...",
    ".....#s#.#s#....",
    ".....#s#.#s#....",
    ".....###.###....",
    "................",
    "................",
    "................",
    "................",
]

DEBRIS_WHEEL = [
    "................",
    "................",
    "................",
    "................",
    "......####......",
    ".....#3322#.....",
    "....#3cCc92#....",
    "....#3C9872#....",
    "....#298572#....",
    "....#287712#....",
    ".....#2211#.....",
    "......####......",
    "................",
    "................",
    "................",
    "................",
]


# ---- drawing the car cells --------------------------------------------------

def draw_car(sh):
    sh.cell(0, 0, 32, 32)
    sh.art(0, CAR_TOP, CAR)
    sh.cell(32, 0, 32, 32)
    sh.art(32, CAR_TOP, CAR)
    for x, y, ch in BRAKE_LIT:
        sh.set(32 + x, y, LEGEND[ch])


def draw_wreck_and_debris(sh):
    sh.cell(32, 32, 32, 32)
    sh.art(32, 32 + WRECK_TOP, WRECK)
    for (x, y), art in (((0, 32), DEBRIS_BONNET), ((16, 32), DEBRIS_DOOR),
                        ((0, 48), DEBRIS_WING), ((16, 48), DEBRIS_WHEEL)):
        sh.cell(x, y, 16, 16)
        sh.art(x, y, art)


# ---- signs -----------------------------------------------------------------
# Positions inside the cells, measured from the ground line y of the post:
# a 32x32 board's row r is at y - 62 + r, a tall sign's row r at y - 78 + r,
# the post's row r at y - 30 + r. Board plates fill rows 8-28 (y - 54 up to
# y - 34) and tall signs put their main plate at rows 22-37 (y - 56 up to
# y - 41), so all signs stand about as high beside the road.

TALL_PLATE_TOP = 22           # first row of a tall sign's 16x16 plate
TALL_POLE_END = 47            # last row above the post's top
BOARD_POLE_TOP = 29           # boards hang on the pole from this row down


def draw_post(sh):
    ox, oy = 64, 32
    sh.cell(ox, oy, 32, 32)
    sh.pole(ox + 16, oy, oy + 29)
    # A concrete footing; the ground line covers rows 30 and 31.
    sh.plate(in_box(ox + 13, oy + 27, ox + 18, oy + 29), 8, 10, 6)


def in_diamond(cx2, cy2, r2):
    """Pixels whose centre lies in the diamond with centre (cx2 / 2, cy2 / 2)
    and radius r2 / 2 (doubled so even-sized shapes stay exact)."""
    return lambda x, y: abs(2 * x + 1 - cx2) + abs(2 * y + 1 - cy2) <= r2


def in_disc(cx2, cy2, r2):
    """Pixels whose centre lies in the disc with centre (cx2 / 2, cy2 / 2) and
    radius r2 / 2."""
    return lambda x, y: (2 * x + 1 - cx2) ** 2 + (2 * y + 1 - cy2) ** 2 <= r2 * r2


def in_box(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def icon(sh, x, y, rows, colour=INK, legend=None):
    """An icon of '#' pixels in one colour, or in the legend's colours."""
    for j, row in enumerate(rows):
        for i, ch in enumerate(row):
            if ch == '.':
                continue
            sh.set(x + i, y + j, colour if ch == '#' else (legend or LEGEND)[ch])


def tall_cell(kind):
    return 16 * (kind - 32), 192


def board_cell(kind):
    return 32 * (kind - 64), 160


def warning_diamond(sh, ox, oy):
    """A yellow warning diamond, 16x16 with its outline, on the pole."""
    top = oy + TALL_PLATE_TOP
    sh.pole(ox + 8, top + 8, oy + TALL_POLE_END)
    sh.plate(in_diamond(2 * ox + 16, 2 * top + 16, 14), YEL, YEL_LIGHT, YEL_MID)


def draw_route_board(sh, route):
    """Kind 1: the route's number on a green board under a white header."""
    ox, oy = 32 * (route % 8), 64 + 32 * (route // 8)
    sh.cell(ox, oy, 32, 32)
    sh.pole(ox + 16, oy + BOARD_POLE_TOP, oy + 31)
    sh.plate(in_box(ox + 2, oy + 9, ox + 29, oy + 27), SIGN_GREEN, GREEN, GREEN_DARK)
    sh.rect(ox + 2, oy + 9, ox + 29, oy + 15, WHITE)
    sh.rect(ox + 2, oy + 9, ox + 29, oy + 9, 12)
    sh.rect(ox + 2, oy + 9, ox + 2, oy + 15, 12)
    sh.text_centred(TINY, ox + 15, oy + 10, "ROUTE", SIGN_GREEN)
    number = "%d" % (800 + route)
    sh.text_centred(BIG_DIGITS, ox + 15 + 1, oy + 17 + 1, number, GREEN_DARK)
    sh.text_centred(BIG_DIGITS, ox + 15, oy + 17, number, WHITE)


# Icons of the warning diamonds. The plate's yellow face is widest (14
# pixels) on its rows 7 and 8, so the icons keep to a diamond-shaped middle
# with a yellow margin all round; each icon lists its first plate row.
ICON_CLIMB = (5, [".......#",
                  ".....###",
                  "...#####",
                  ".#######",
                  "########"])
ICON_DESCENT = (6, [row[::-1] for row in ICON_CLIMB[1]])
ICON_ROLLERS = (7, [".##..##.",
                    "########",
                    "########"])
ICON_JUMP = (3, ["..rh....",
                 ".rrrr...",
                 ".#..#...",
                 "........",
                 "..####..",
                 ".######.",
                 "########"])
ICON_DIP = (7, ["#......#",
                "##....##",
                "########"])
ICON_DROP = (5, ["###..#..",
                 "###..#..",
                 "###.###.",
                 "###..#..",
                 "########"])
ICON_BANG = (3, ["##", "##", "##", "##", "##", "##", "..", "##", "##"])
ICON_WIND = (4, ["#.......",
                 "#RWWRR..",
                 "#RWWRRW.",
                 "#RWWR...",
                 "#.......",
                 "#......."])
ICON_ROCKS = (4, ["#.......",
                  "##..##..",
                  "###.##..",
                  "####..#.",
                  "#####...",
                  "######.."])
ICON_DEER = (4, ["#.#.....",
                 ".##.....",
                 ".#######",
                 "..######",
                 "..#.#..#",
                 ".#...#.#"])
KNOB = [".##.", "#jY#", "#Yy#", ".##."]
CHEVRON = ["##.....",
           ".##....",
           "..##...",
           "...##..",
           "....##.",
           "...##..",
           "..##...",
           ".##....",
           "##....."]


def draw_warning(sh, kind, art):
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    warning_diamond(sh, ox, oy)
    first_row, rows = art
    icon(sh, ox + 8 - len(rows[0]) // 2, oy + TALL_PLATE_TOP + first_row, rows)


def speed_disc(sh, ox, oy, face, light, shade):
    """A round sign, 16x16 with its outline, on the pole."""
    top = oy + TALL_PLATE_TOP
    sh.pole(ox + 8, top + 8, oy + TALL_POLE_END)
    return sh.plate(in_disc(2 * ox + 16, 2 * top + 16, 15), face, light, shade)


def disc_number(sh, ox, oy, speed, ink):
    """Two digits in the board face; three in the small face so they fit."""
    number = str(speed)
    if len(number) == 2:
        sh.text_centred(BOARD, ox + 7, oy + TALL_PLATE_TOP + 4, number, ink)
    else:
        sh.text_centred(TINY, ox + 7, oy + TALL_PLATE_TOP + 5, number, ink)


def draw_speed_limit(sh, kind, speed):
    """A white disc in a red ring with the limit in km/h."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    speed_disc(sh, ox, oy, RED, BODY_LIGHT, RED_DARK)
    inner = in_disc(2 * ox + 16, 2 * (oy + TALL_PLATE_TOP) + 16, 11)
    for y in range(oy + TALL_PLATE_TOP, oy + TALL_PLATE_TOP + 16):
        for x in range(ox, ox + 16):
            if inner(x, y):
                sh.set(x, y, WHITE)
    disc_number(sh, ox, oy, speed, INK)


def draw_minimum_speed(sh, kind, speed):
    """A blue disc with the minimum speed in white."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    speed_disc(sh, ox, oy, BLUE, BLUE_LIGHT, BLUE_MID)
    disc_number(sh, ox, oy, speed, WHITE)


def draw_end_of_limits(sh, kind):
    """A white disc crossed by a band of thin black stripes."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    disc = speed_disc(sh, ox, oy, WHITE, 12, 10)
    cx, cy = ox + 8, oy + TALL_PLATE_TOP + 8
    for (x, y) in disc:
        d = (x - cx) + (y - cy)          # 0 on the diagonal from top right
        if d in (-3, -1, 1) and (x, y - 1) in disc and (x, y + 1) in disc:
            sh.set(x, y, INK)


def draw_danger(sh):
    """Kind 3: a "!" diamond over a plate of hazard stripes."""
    ox, oy = 96, 0
    sh.cell(ox, oy, 16, 64)
    warning_diamond(sh, ox, oy)
    icon(sh, ox + 7, oy + TALL_PLATE_TOP + ICON_BANG[0], ICON_BANG[1])
    top = TALL_PLATE_TOP + 17
    sh.plate(in_box(ox + 1, oy + top, ox + 14, oy + top + 5), YEL, YEL_LIGHT, YEL_MID)
    for y in range(oy + top, oy + top + 6):
        for x in range(ox + 1, ox + 15):
            if (x + y) % 6 < 3:
                sh.set(x, y, INK)


def draw_finish_post(sh):
    """Kind 2: a chequered board on a red and white striped pole."""
    ox, oy = 112, 0
    sh.cell(ox, oy, 16, 64)
    for y in range(oy + 20, oy + TALL_POLE_END + 1):
        stripe = ((y - oy) // 3) % 2
        sh.set(ox + 6, y, INK)
        sh.set(ox + 7, y, BODY_LIGHT if stripe else 12)
        sh.set(ox + 8, y, RED_DARK if stripe else 10)
        sh.set(ox + 9, y, INK)
    sh.plate(in_box(ox + 1, oy + 7, ox + 14, oy + 18), WHITE, 12, 10)
    for y in range(oy + 7, oy + 19):
        for x in range(ox + 1, ox + 15):
            if ((x - ox - 1) // 2 + (y - oy - 7) // 2) % 2:
                sh.set(x, y, INK)


def draw_chevrons(sh, kind, count):
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    sh.pole(ox + 8, oy + TALL_PLATE_TOP + 8, oy + TALL_POLE_END)
    sh.plate(in_box(ox + 1, oy + TALL_PLATE_TOP + 1, ox + 14, oy + TALL_PLATE_TOP + 14),
             RED, BODY_LIGHT, RED_DARK)
    step = 5                            # chevrons nest one inside the next
    width = 6 + step * (count - 1)
    x = ox + 8 - (width + 1) // 2
    for _ in range(count):
        icon(sh, x, oy + TALL_PLATE_TOP + 4, CHEVRON, WHITE)
        x += step


def flag_frame(sh, ox, oy):
    """The top of a flag pole: a gold knob over a crossbar that the cloth
    hangs from."""
    sh.pole(ox + 8, oy + 5, oy + TALL_POLE_END)
    icon(sh, ox + 6, oy + 2, KNOB)
    sh.rect(ox + 1, oy + 6, ox + 14, oy + 6, POLE_LIGHT)
    sh.rect(ox + 1, oy + 7, ox + 14, oy + 7, POLE_DARK)


def draw_flag(sh, kind, colours):
    """A flag hanging from the crossbar of a pole, in folds; colours(i, j,
    fold) picks the cloth colour of its column i and row j, where fold is
    -1 in a fold's shadow, 1 on its lit side and 0 between."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    flag_frame(sh, ox, oy)
    for i in range(12):
        fold = (1, 0, 0, -1)[i % 4]
        length = 13 + (1 if i % 4 in (1, 2) else 0)
        for j in range(length):
            sh.set(ox + 2 + i, oy + 8 + j, colours(i, j, fold))
    sh.outline()


def draw_countdown(sh, kind, bars):
    """Countdown marker: a tall white board with red slanted bars."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    sh.pole(ox + 8, oy + 40, oy + TALL_POLE_END)
    sh.plate(in_box(ox + 4, oy + 11, ox + 11, oy + 40), WHITE, 12, 10)
    for b in range(bars):
        y0 = oy + 14 + 9 * b
        for x in range(ox + 4, ox + 12):
            for t in range(3):
                sh.set(x, y0 + t + (ox + 11 - x) // 2, RED)


def draw_traffic_light(sh, kind, lit):
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    sh.pole(ox + 8, oy + 40, oy + TALL_POLE_END)
    sh.plate(in_box(ox + 4, oy + 17, ox + 11, oy + 40), 4, 5, 3)
    lamps = (("red", LAMP_OFF, LAMP_LIT, LAMP_GLOW), ("amber", YEL_DARK, YEL, YEL_LIGHT),
             ("green", GREEN_DARK, GREEN, GREEN_LIGHT))
    for n, (name, off, on, hot) in enumerate(lamps):
        x0, y0 = ox + 6, oy + 19 + 7 * n
        for j, row in enumerate([".##.", "####", "####", ".##."]):
            for i, ch in enumerate(row):
                if ch == '#':
                    c = on if name == lit else off
                    if name == lit and (i, j) in ((1, 1), (1, 0), (0, 1)):
                        c = hot
                    sh.set(x0 + i, y0 + j, c)
        # A visor over each lamp.
        sh.rect(x0 - 1, y0 - 1, x0 + 4, y0 - 1, INK)


def draw_street_lamp(sh, kind):
    """A street lamp: the pole bends into an arm that holds a lit lamp."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    icon(sh, ox + 7, oy + 3, ["999999..",
                              "97777666",
                              "97.44444",
                              "97.4jee4",
                              "97......"])
    for y in range(oy + 8, oy + TALL_POLE_END + 1):
        sh.set(ox + 7, y, POLE_LIGHT)
        sh.set(ox + 8, y, POLE_DARK)
    sh.outline()


def draw_banner(sh, kind, word, face, light, shade, ink):
    """A tall banner with its word spelt downwards."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    sh.pole(ox + 8, oy + 44, oy + TALL_POLE_END)
    sh.plate(in_box(ox + 3, oy + 8, ox + 12, oy + 44), face, light, shade)
    y = oy + 10
    for ch in word:
        sh.text_centred(BOARD, ox + 7, y, ch, ink)
        y += 9


def draw_pennant(sh, kind):
    """A teal pennant with a swallow tail and a white stripe."""
    ox, oy = tall_cell(kind)
    sh.cell(ox, oy, 16, 64)
    flag_frame(sh, ox, oy)
    for i in range(12):
        cut = abs(2 * i - 11) // 2          # the tail's notch, deepest mid-way
        length = 16 - (5 - cut)
        for j in range(length):
            c = WHITE if 3 <= i <= 4 else TEAL_LIGHT if i == 0 else TEAL_MID if i == 11 else TEAL
            sh.set(ox + 2 + i, oy + 8 + j, c)
    sh.outline()


def draw_tall_signs(sh):
    draw_danger(sh)
    draw_finish_post(sh)
    draw_warning(sh, 32, ICON_CLIMB)
    draw_warning(sh, 33, ICON_DESCENT)
    draw_warning(sh, 34, ICON_ROLLERS)
    draw_warning(sh, 35, ICON_JUMP)
    for kind, speed in zip(range(36, 41), (60, 80, 100, 120, 140)):
        draw_speed_limit(sh, kind, speed)
    draw_end_of_limits(sh, 41)
    draw_warning(sh, 42, ICON_DIP)
    draw_warning(sh, 43, ICON_DROP)
    draw_minimum_speed(sh, 44, 80)
    draw_minimum_speed(sh, 45, 120)
    draw_warning(sh, 46, ICON_BANG)
    draw_warning(sh, 47, ICON_WIND)
    draw_warning(sh, 48, ICON_ROCKS)
    draw_warning(sh, 49, ICON_DEER)
    draw_chevrons(sh, 50, 1)
    draw_chevrons(sh, 51, 2)
    draw_flag(sh, 52, lambda i, j, f: (INK if f >= 0 else INK) if (i // 3 + j // 3) % 2
              else (12 if f > 0 else WHITE if f == 0 else 10))
    draw_flag(sh, 53, lambda i, j, f: (GREEN_LIGHT, GREEN, GREEN_MID)[1 - f])
    draw_flag(sh, 54, lambda i, j, f: (YEL_LIGHT, YEL, YEL_MID)[1 - f])
    for kind, bars in ((55, 3), (56, 2), (57, 1)):
        draw_countdown(sh, kind, bars)
    draw_traffic_light(sh, 58, "red")
    draw_traffic_light(sh, 59, "green")
    draw_street_lamp(sh, 60)
    draw_banner(sh, 61, "SLOW", RED, BODY_LIGHT, RED_DARK, WHITE)
    draw_banner(sh, 62, "JUMP", YEL, YEL_LIGHT, YEL_MID, INK)
    draw_pennant(sh, 63)


# ---- boards of kinds 64-79 ---------------------------------------------------

# The billboard's logo letters: narrow capitals, so the name fits the board.
LOGO = {
    'V': ["#..#", "#..#", "#..#", "#..#", "#..#", ".##.", ".##."],
    'A': [".##.", "#..#", "#..#", "####", "#..#", "#..#", "#..#"],
    'N': ["#..#", "##.#", "##.#", "#.##", "#.##", "#..#", "#..#"],
    'T': ["###", ".#.", ".#.", ".#.", ".#.", ".#.", ".#."],
    'O': [".##.", "#..#", "#..#", "#..#", "#..#", "#..#", ".##."],
    'R': ["###.", "#..#", "#..#", "###.", "#.#.", "#..#", "#..#"],
}


def board(sh, kind, face, light, shade, box=(2, 9, 29, 27)):
    """A board of kind 64-79 on its pole; box is the face inside its outline,
    in cell coordinates. Returns the cell's origin."""
    ox, oy = board_cell(kind)
    sh.cell(ox, oy, 32, 32)
    sh.pole(ox + 16, oy + BOARD_POLE_TOP, oy + 31)
    x0, y0, x1, y1 = box
    sh.plate(in_box(ox + x0, oy + y0, ox + x1, oy + y1), face, light, shade)
    return ox, oy


def chequer(sh, x0, y0, x1, y1, phase=0):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            sh.set(x, y, INK if ((x - x0) // 2 + (y - y0) // 2 + phase) % 2 else WHITE)


def two_lines(sh, ox, oy, first, second, ink, top=10):
    sh.text_centred(BOARD, ox + 15, oy + top, first, ink)
    sh.text_centred(BOARD, ox + 15, oy + top + 9, second, ink)


def draw_finish_board(sh):
    ox, oy = board(sh, 64, WHITE, 12, 10)
    chequer(sh, ox + 2, oy + 9, ox + 29, oy + 12)
    chequer(sh, ox + 2, oy + 24, ox + 29, oy + 27, 1)
    sh.text_centred(BOARD, ox + 15, oy + 15, "FINISH", RED)


def draw_start_board(sh):
    ox, oy = board(sh, 65, GREEN_MID, GREEN, GREEN_DARK)
    sh.text_centred(BOARD, ox + 15, oy + 11, "START", WHITE)
    # An arrow pointing down the road.
    icon(sh, ox + 9, oy + 20, ["..........#...",
                              "..........##..",
                              "#############.",
                              "##############",
                              "#############.",
                              "..........##..",
                              "..........#..."], WHITE)


def draw_checkpoint_board(sh):
    ox, oy = board(sh, 66, BLUE, BLUE_LIGHT, BLUE_MID)
    two_lines(sh, ox, oy, "CHECK", "POINT", YEL)


def draw_distance_board(sh, kind, text):
    """Distance to the finish: a chequered strip over a big number."""
    ox, oy = board(sh, kind, WHITE, 12, 10)
    chequer(sh, ox + 2, oy + 9, ox + 29, oy + 12)
    sh.rect(ox + 2, oy + 13, ox + 29, oy + 13, INK)
    digits = text.rstrip("km")
    unit = text[len(digits):]
    w = text_width(BIG_DIGITS, digits) + 1 + text_width(BOARD, unit)
    x = ox + 16 - (w + 1) // 2
    x = sh.text(BIG_DIGITS, x, oy + 16, digits, INK)
    sh.text(BOARD, x, oy + 19, unit, INK)


def draw_halfway_board(sh):
    ox, oy = board(sh, 71, BROWN, BROWN_LIGHT, BROWN_MID)
    two_lines(sh, ox, oy, "HALF", "WAY", WHITE)


def draw_grade_board(sh, kind, art):
    """Steep grade: a large red-bordered triangle with the slope and "12%"."""
    ox, oy = board_cell(kind)
    sh.cell(ox, oy, 32, 32)
    sh.pole(ox + 16, oy + BOARD_POLE_TOP, oy + 31)
    apex, base = 4, 27

    def inside(top, side):
        """The triangle, or the part of it top rows below its apex and side
        pixels in from its slanted edges (and 2 rows up from its base)."""
        def test(x, y):
            if not apex + top <= y - oy <= base - (2 if side else 0):
                return False
            half = 1 + (y - oy - apex) * 14 / (base - apex) - side
            return abs(2 * (x - ox) + 1 - 32) <= 2 * half
        return test
    sh.plate(inside(0, 0), RED, BODY_LIGHT, RED_DARK)
    sh.plate(inside(4, 2.5), WHITE, WHITE, 10, ring=None)
    icon(sh, ox + 12, oy + 15, art)
    sh.text_centred(TINY, ox + 15, oy + 20, "12%", INK)


GRADE_UP = ["......##",
            "....####",
            "..######",
            "########"]


def draw_jump_board(sh):
    ox, oy = board(sh, 74, YEL, YEL_LIGHT, YEL_MID)
    icon(sh, ox + 4, oy + 10, ["..................hhl...",
                              "............#....hrrrr..",
                              "........#.......drrrrrd.",
                              ".....#...........#...#..",
                              "...####.................",
                              ".######.................",
                              "#######................."])
    sh.text_centred(BOARD, ox + 15, oy + 19, "JUMP!", INK)


def draw_slow_board(sh):
    ox, oy = board(sh, 75, RED, BODY_LIGHT, RED_DARK)
    two_lines(sh, ox, oy, "SLOW", "DOWN", WHITE)


def draw_danger_board(sh):
    ox, oy = board(sh, 76, YEL, YEL_LIGHT, YEL_MID, box=(1, 9, 30, 27))
    for y0 in (oy + 9, oy + 25):
        for y in range(y0, y0 + 3):
            for x in range(ox + 1, ox + 31):
                if (x + y) % 6 < 3:
                    sh.set(x, y, INK)
    sh.text_centred(BOARD, ox + 15, oy + 15, "DANGER", INK)


def draw_chevron_board(sh):
    ox, oy = board(sh, 77, RED, BODY_LIGHT, RED_DARK)
    for n in range(3):
        icon(sh, ox + 6 + 7 * n, oy + 12, CHEVRON, WHITE)


def draw_luck_board(sh):
    ox, oy = board(sh, 78, PURPLE_MID, PURPLE, PURPLE_DARK)
    two_lines(sh, ox, oy, "GOOD", "LUCK", YEL)


def draw_billboard(sh):
    """The game's own billboard: a gold logo over a striped sunset."""
    ox, oy = board(sh, 79, PURPLE_DARK, PURPLE_MID, INK, box=(1, 8, 30, 27))
    w = text_width(LOGO, "VANTOR")
    x0 = ox + 16 - (w + 1) // 2
    sh.text(LOGO, x0 + 1, oy + 11, "VANTOR", RED_DARK)
    x = x0
    for ch in "VANTOR":
        glyph = LOGO[ch]
        for j, row in enumerate(glyph):
            for i, bit in enumerate(row):
                if bit == '#':
                    sh.set(x + i, oy + 10 + j, YEL_LIGHT if j < 2 else YEL if j < 4 else ORANGE)
        x += len(glyph[0]) + 1
    for y, c in ((19, ORANGE), (21, ORANGE_MID), (23, RED), (25, RED_DARK)):
        sh.rect(ox + 2, oy + y, ox + 29, oy + y, c)


def draw_boards(sh):
    draw_finish_board(sh)
    draw_start_board(sh)
    draw_checkpoint_board(sh)
    for kind, text in ((67, "100m"), (68, "200m"), (69, "500m"), (70, "1km")):
        draw_distance_board(sh, kind, text)
    draw_halfway_board(sh)
    draw_grade_board(sh, 72, GRADE_UP)
    draw_grade_board(sh, 73, [row[::-1] for row in GRADE_UP])
    draw_jump_board(sh)
    draw_slow_board(sh)
    draw_danger_board(sh)
    draw_chevron_board(sh)
    draw_luck_board(sh)
    draw_billboard(sh)


def draw_signs(sh):
    draw_post(sh)
    for route in range(16):
        draw_route_board(sh, route)
    draw_tall_signs(sh)
    draw_boards(sh)


# ---- output ----------------------------------------------------------------

# Short names of the sign kinds, for the cell names in data/cells.txt.
SIGN_NAMES = {
    2: "finish_post", 3: "danger",
    32: "climb", 33: "descent", 34: "rollers", 35: "jump",
    36: "limit60", 37: "limit80", 38: "limit100", 39: "limit120", 40: "limit140",
    41: "end_of_limits", 42: "dip", 43: "drop", 44: "minimum80", 45: "minimum120",
    46: "caution", 47: "crosswind", 48: "falling_rocks", 49: "deer",
    50: "chevron", 51: "double_chevron", 52: "chequered_flag", 53: "green_flag",
    54: "yellow_flag", 55: "countdown3", 56: "countdown2", 57: "countdown1",
    58: "red_light", 59: "green_light", 60: "street_lamp", 61: "slow_banner",
    62: "jump_banner", 63: "pennant",
    64: "finish", 65: "start", 66: "checkpoint", 67: "finish_100m",
    68: "finish_200m", 69: "finish_500m", 70: "finish_1km", 71: "halfway",
    72: "steep_climb", 73: "steep_descent", 74: "jump_board", 75: "slow_down",
    76: "danger_board", 77: "chevron_board", 78: "good_luck", 79: "billboard",
}


def sign_name(kind):
    return "sign%d_%s" % (kind, SIGN_NAMES[kind])


def cell_list():
    """The named cells of the sheet, in the order of data/cells.txt."""
    cells = [("car", 0, 0, 32, 32), ("car_brake", 32, 0, 32, 32),
             (sign_name(3), 96, 0, 16, 64), (sign_name(2), 112, 0, 16, 64),
             ("debris1_bonnet", 0, 32, 16, 16), ("debris2_door", 16, 32, 16, 16),
             ("debris3_wing", 0, 48, 16, 16), ("debris4_wheel", 16, 48, 16, 16),
             ("wreck", 32, 32, 32, 32), ("sign_post", 64, 32, 32, 32)]
    for r in range(16):
        cells.append(("route_board_%d" % (800 + r), 32 * (r % 8), 64 + 32 * (r // 8), 32, 32))
    for k in range(64, 80):
        x, y = board_cell(k)
        cells.append((sign_name(k), x, y, 32, 32))
    for k in range(32, 64):
        x, y = tall_cell(k)
        cells.append((sign_name(k), x, y, 16, 64))
    return cells


def check(sh):
    """The rules the data builder and the game rely on."""
    assert sh.px[0][0] == KEY, "pixel (0, 0) must hold the transparent colour"
    for y, row in enumerate(sh.px):
        for x, c in enumerate(row):
            assert c == KEY or 1 <= c <= 63, "index %d at (%d, %d)" % (c, x, y)
    covered = [[False] * SHEET_W for _ in range(SHEET_H)]
    for name, x, y, w, h in cell_list():
        assert x + w <= SHEET_W and y + h <= SHEET_H, name
        for j in range(y, y + h):
            for i in range(x, x + w):
                assert not covered[j][i], "cells overlap at %s" % name
                covered[j][i] = True
    for y in range(SHEET_H):
        for x in range(SHEET_W):
            assert covered[y][x] or sh.px[y][x] == KEY, "stray pixel at (%d, %d)" % (x, y)
    # Signs meet their post without a seam: the pole's last row above the
    # post matches the post's first row (the finish post keeps its stripes).
    post = sh.px[32][64 + 14:64 + 18]
    assert post == [INK, POLE_LIGHT, POLE_DARK, INK]
    for name, x, y, w, h in cell_list():
        if name.startswith("sign") and name != "sign_post" and not name.startswith("sign2_"):
            row = y + (TALL_POLE_END if h == 64 else 31)
            left = x + w // 2 - 2
            assert sh.px[row][left:left + 4] == post, "pole of %s" % name
    for name, x, y, w, h in cell_list():
        if name.startswith("route"):
            assert sh.px[y + 31][x + 14:x + 18] == post, "pole of %s" % name
            assert all(c == KEY for row in sh.px[y:y + 8] for c in row[x:x + w]), \
                "%s must keep its rows 0-7 empty" % name


def save_png(sh):
    img = Image.new("P", (SHEET_W, SHEET_H))
    img.putpalette(load_palette())
    img.putdata([c for row in sh.px for c in row])
    img.save(OUT, optimize=False)


CELLS_COMMENT = "# car.png (helper sprites, data/gen/car_sprites.py): signN_... is sign kind N."


def update_cells():
    """Rewrites the car.png lines of data/cells.txt, keeping all others."""
    if os.path.exists(CELLS):
        with open(CELLS) as f:
            lines = f.read().splitlines()
    else:
        lines = ["# Named cells of the images: one cell a line, '#' starts a comment:",
                 "#",
                 "#   <cell name>   <image>   <x>   <y>   <w>   <h>",
                 ""]
    kept = [ln for ln in lines
            if ln != CELLS_COMMENT and not (len(ln.split()) == 6 and ln.split()[1] == "car.png")]
    while kept and not kept[-1].strip():
        kept.pop()
    kept.append(CELLS_COMMENT)
    for name, x, y, w, h in cell_list():
        kept.append("%-20s %-12s %3d %3d %3d %3d" % (name, "car.png", x, y, w, h))
    with open(CELLS, "w") as f:
        f.write("\n".join(kept) + "\n")


def main():
    sh = Sheet()
    draw_car(sh)
    draw_wreck_and_debris(sh)
    draw_signs(sh)
    check(sh)
    save_png(sh)
    if "--no-cells" not in sys.argv:
        update_cells()
    return 0


if __name__ == "__main__":
    sys.exit(main())
