#!/usr/bin/env python3
"""Writes data/palette.gpl, the one 256-colour palette every image of the game uses.

Run from anywhere:  /usr/bin/python3 data/gen/palette.py
The .gpl is the committed source; this script only keeps the ramps tidy.
Index map and rules for artists: data/PALETTE.md.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "palette.gpl")

pal = [None] * 256


def put(i, rgb, name):
    assert pal[i] is None, "entry %d assigned twice" % i
    pal[i] = (tuple(int(c) for c in rgb), name)


def ramp(first, stops, prefix, labels=None):
    """Spreads len(labels) or len(stops) colours over piecewise-linear stops."""
    n = len(labels) if labels else len(stops)
    if n == len(stops):
        cols = stops
    else:
        cols = []
        for k in range(n):
            t = k * (len(stops) - 1) / (n - 1)
            a = min(int(t), len(stops) - 2)
            f = t - a
            cols.append(tuple(round(stops[a][c] + (stops[a + 1][c] - stops[a][c]) * f) for c in range(3)))
    for k, c in enumerate(cols):
        label = labels[k] if labels else str(k)
        put(first + k, c, "%s %s" % (prefix, label))


# ---- 0: always black (the boot forces it) -------------------------------------
put(0, (0, 0, 0), "black (forced by the boot; clear colour)")

# ---- 1-63: fixed colours of the images. They lie below 129 so the game's
# dimming of entries 1-128 (behind the title menu, on the retry screen)
# darkens them together with the scenery.
ramp(1, [(14, 14, 20), (240, 240, 246)], "grey",
     ["1 tyre black", "2 tyre", "3 tyre edge/rubber light", "4 dash dark", "5 dash",
      "6 dash light", "7 metal dark", "8 metal", "9 metal light", "10 chrome",
      "11 chrome light", "12 near white"])
ramp(13, [(64, 8, 20), (124, 16, 28), (180, 24, 32), (228, 52, 40), (255, 110, 72), (255, 184, 150)],
     "car body", ["shadow", "dark", "base", "light", "highlight", "specular"])
ramp(19, [(18, 30, 64), (40, 80, 140), (96, 164, 212), (190, 236, 255)],
     "car glass", ["dark", "mid", "light", "glint"])
put(23, (120, 20, 20), "brake lamp off")
put(24, (255, 44, 32), "brake lamp lit")
put(25, (255, 168, 120), "brake lamp glow")
put(26, (255, 240, 164), "head lamp")
ramp(27, [(116, 84, 0), (196, 148, 0), (248, 208, 28), (255, 242, 128)],
     "sign yellow", ["dark", "mid", "base", "light"])
put(31, (216, 28, 28), "sign red")
put(32, (132, 16, 20), "sign red dark")
put(33, (240, 240, 228), "text white (0x21: hall of fame rows); sign white")
put(34, (24, 128, 72), "sign green (route boards)")
put(35, (255, 72, 24), "speedometer needle (0x23)")
ramp(36, [(16, 30, 96), (32, 72, 168), (64, 124, 232), (148, 188, 255)],
     "blue", ["dark", "mid", "base", "light"])
ramp(40, [(16, 60, 30), (28, 110, 48), (60, 170, 72), (148, 226, 120)],
     "green", ["dark", "mid", "base", "light"])
ramp(44, [(56, 32, 16), (100, 60, 28), (152, 98, 50), (210, 156, 100)],
     "brown (posts, wood, earth)", ["dark", "mid", "base", "light"])
ramp(48, [(128, 48, 0), (200, 88, 8), (255, 138, 24), (255, 204, 100)],
     "orange", ["dark", "mid", "base", "light"])
ramp(52, [(48, 16, 72), (96, 40, 136), (152, 82, 204), (210, 156, 244)],
     "purple", ["dark", "mid", "base", "light"])
ramp(56, [(96, 56, 40), (164, 106, 74), (226, 162, 122), (255, 212, 172)],
     "skin/warm", ["dark", "mid", "base", "light"])
ramp(60, [(0, 64, 72), (0, 128, 136), (36, 200, 200), (164, 248, 240)],
     "teal", ["dark", "mid", "base", "light"])

# ---- themes ---------------------------------------------------------------------
# Meaning of the 16 themed entries (64 + k) and of the extra entry (192).
THEME_ROLES = [
    "ground stripe A (0x40)",
    "ground stripe B (0x41)",
    "sky (0x42)",
    "near hills body / fill below near band (0x43)",
    "far hills body / fill below far band (0x44)",
    "road line (0x45)",
    "sky haze near the horizon",
    "cloud / stars",
    "cloud shadow",
    "sun / moon",
    "far hills ridge light",
    "far hills detail / shadow",
    "near hills highlight",
    "near hills shadow",
    "foliage dark (trees, cacti, pines)",
    "accent (foliage light, lit windows)",
]
THEME_EXTRA_ROLE = "message text over the sky (0xC0)"

THEMES = [
    ("day", [
        (108, 180, 60), (84, 150, 46), (100, 168, 248), (58, 128, 60), (104, 150, 150),
        (248, 240, 214), (168, 212, 255), (250, 252, 255), (196, 218, 242), (255, 246, 170),
        (150, 190, 176), (74, 118, 118), (100, 170, 76), (38, 94, 48), (24, 70, 40),
        (176, 222, 100)], (255, 248, 72)),
    ("dusk", [
        (124, 70, 100), (100, 54, 84), (236, 122, 92), (82, 46, 90), (156, 78, 120),
        (255, 200, 116), (255, 176, 100), (255, 204, 170), (204, 112, 132), (255, 234, 120),
        (204, 116, 132), (112, 54, 98), (132, 74, 124), (56, 30, 66), (38, 22, 48),
        (255, 194, 96)], (255, 255, 228)),
    ("night", [
        (42, 50, 78), (32, 40, 62), (14, 18, 52), (24, 32, 58), (36, 44, 90),
        (120, 204, 255), (30, 38, 88), (232, 232, 255), (74, 82, 138), (242, 240, 204),
        (58, 66, 124), (24, 28, 66), (50, 62, 108), (16, 20, 42), (8, 12, 28),
        (255, 216, 96)], (255, 226, 64)),
    ("desert", [
        (220, 156, 76), (194, 130, 58), (248, 202, 124), (202, 122, 58), (226, 170, 108),
        (96, 54, 32), (255, 232, 172), (255, 246, 212), (234, 186, 124), (255, 255, 226),
        (242, 194, 132), (186, 122, 74), (234, 154, 82), (152, 80, 40), (70, 112, 48),
        (122, 162, 66)], (170, 30, 24)),
    ("snow", [
        (240, 244, 252), (214, 222, 240), (172, 198, 224), (198, 210, 232), (158, 178, 208),
        (62, 70, 98), (210, 226, 242), (255, 255, 255), (190, 202, 224), (255, 248, 226),
        (224, 232, 248), (110, 126, 160), (248, 252, 255), (142, 158, 192), (30, 70, 72),
        (64, 112, 104)], (30, 46, 144)),
]

for t, (mood, cols, extra) in enumerate(THEMES):
    for k, c in enumerate(cols):
        put(80 + 16 * t + k, c, "theme %d %s: %s" % (t, mood, THEME_ROLES[k]))
    put(193 + t, extra, "theme %d %s: %s" % (t, mood, THEME_EXTRA_ROLE))

# The active theme's slots hold theme 0 in the source so the PNGs look right;
# the game overwrites them with the chosen theme at run time.
for k, c in enumerate(THEMES[0][1]):
    put(64 + k, c, "ACTIVE THEME 0x%02X: %s" % (64 + k, THEME_ROLES[k]))
put(192, THEMES[0][2], "ACTIVE THEME 0xC0: " + THEME_EXTRA_ROLE)

# ---- 160-191, 198-223: extra ramps. Above 128: they stay at full brightness
# when the game dims the scene, so use them for lamps, neon and glow only.
ramp(160, [(96, 0, 0), (200, 24, 0), (255, 120, 0), (255, 220, 64), (255, 255, 200)],
     "glow fire", [str(k) for k in range(8)])
ramp(168, [(0, 16, 64), (0, 64, 160), (0, 160, 255), (128, 240, 255)],
     "glow neon blue", [str(k) for k in range(8)])
ramp(176, [(64, 0, 48), (160, 0, 120), (255, 40, 200), (255, 180, 240)],
     "glow neon pink", [str(k) for k in range(8)])
ramp(184, [(40, 36, 32), (220, 212, 200)], "glow warm grey", [str(k) for k in range(8)])
ramp(198, [(0, 48, 0), (0, 160, 32), (120, 255, 96), (224, 255, 208)],
     "glow green", [str(k) for k in range(8)])
ramp(206, [(48, 24, 0), (160, 96, 16), (255, 208, 64), (255, 248, 200)],
     "glow gold", [str(k) for k in range(8)])
ramp(214, [(16, 16, 40), (80, 96, 160), (200, 216, 255)],
     "glow steel blue", [str(k) for k in range(10)])

# ---- 224-254: user interface. Above 224: they survive the title's fade-in
# (entries 1-224 start black there) and never dim.
ramp(224, [(20, 22, 44), (60, 70, 130)], "ui navy", ["0", "1", "2"])
put(227, (255, 240, 176), "ui menu items (0xE3)")
ramp(228, [(40, 48, 96), (150, 170, 230)], "ui blue", [str(k) for k in range(6)])
put(234, (44, 64, 140), "ui route-select grid (0xEA)")
ramp(235, [(90, 90, 100), (210, 210, 220)], "ui grey", [str(k) for k in range(5)])
put(240, (12, 14, 40), "text 0xF0: route-select background")
put(241, (96, 170, 255), "text 0xF1: route line, no records, game over (no place)")
put(242, (255, 224, 32), "text 0xF2: titles, start marker, countdown digit")
put(243, (64, 232, 255), "text 0xF3: press button, demo, get ready, random route")
put(244, (160, 255, 96), "text 0xF4: spare green")
put(245, (255, 0, 255), "text 0xF5: magenta (boot error colour, failed., frames, infinite route)")
put(246, (72, 255, 112), "text 0xF6: fixed route, game over (placed)")
put(247, (236, 236, 255), "text 0xF7: retry?, version, labels, cursor")
ramp(248, [(255, 64, 64), (255, 160, 0), (255, 255, 96)], "text extra", [str(k) for k in range(7)])

# ---- 255: always white (the boot forces it) -----------------------------------
put(255, (255, 255, 255), "white (forced by the boot; console text)")

missing = [i for i in range(256) if pal[i] is None]
assert not missing, "unassigned entries: %s" % missing

with open(OUT, "w", newline="\n") as f:
    f.write("GIMP Palette\nName: Vantor\nColumns: 16\n")
    f.write("# One shared palette for every image of car.dat. Map: data/PALETTE.md\n")
    for i, ((r, g, b), name) in enumerate(pal):
        f.write("%3d %3d %3d\t%d %s\n" % (r, g, b, i, name))
print("wrote", os.path.normpath(OUT))
