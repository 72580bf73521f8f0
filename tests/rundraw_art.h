// Stand-in images for the route run's drawing: every cell the run uses is a
// solid block of its own colour (a colour per digit on the odometer strips
// and timer cells, a bit pattern per character code in the font), so a test
// can tell from a single pixel which cell, which strip and which glyph was
// drawn where, and a checksum does not move when the real art is redrawn.
//
// Also a fixed, hand-built run state for frame checksums and benchmarks.
#ifndef VANTOR_TESTS_RUNDRAW_ART_H
#define VANTOR_TESTS_RUNDRAW_ART_H

#include <cstdint>
#include <cstring>

#include "engine/ktfont.h"
#include "engine/ktlayer.h"
#include "game/car.init.h"
#include "game/car.sim.h"

// Colours of the stand-in art.
enum : unsigned char {
    kArtKey = 0x00,  // transparent in the sprite sheet and the panel
    kArtCar = 0x90,
    kArtCarBrake = 0x91,
    kArtPost = 0x92,
    kArtWreck = 0x93,
    kArtDebris1 = 0x94,  // (0, 32)
    kArtDebris2 = 0x95,  // (16, 32)
    kArtDebris3 = 0x96,  // (0, 48)
    kArtDebris4 = 0x97,  // (16, 48)
    kArtSign2 = 0x98,
    kArtSign3 = 0x99,
    kArtBoard = 0xA0,     // + route index 0..15
    kArtTallSign = 0xB0,  // + kind - 32, kinds 32..47
    kArtWideSign = 0xD0,  // + kind - 64, kinds 64..71
    kArtPanel = 0x10,
    kArtTimerDigit = 0x20,  // + digit
    kArtStrip0 = 0x30,      // + digit
    kArtStrip1 = 0x60,      // + digit
    kArtStrip2 = 0x70,      // + digit
    kArtFar = 0x50,         // + pattern column / 128
    kArtNear = 0x58,        // + pattern column / 128
};

// Car and brake-light car: a 28x16 body in the middle of the 32x32 cell.
const int kArtBodyLeft = 2, kArtBodyRight = 30, kArtBodyTop = 8, kArtBodyBottom = 24;

inline void ArtFill(KtLayer& layer, int x, int y, int w, int h, unsigned char colour) {
    layer.PaintRect(x, y, x + w, y + h, colour);
}

inline void ArtMakeCarSheet() {
    KtLayer& car = gLayer_Car;
    car.Alloc(256, 256);
    car.FillPixels(kArtKey);
    car.FillMask(0xFF);
    ArtFill(car, kArtBodyLeft, kArtBodyTop, kArtBodyRight - kArtBodyLeft,
            kArtBodyBottom - kArtBodyTop, kArtCar);
    ArtFill(car, 32 + kArtBodyLeft, kArtBodyTop, kArtBodyRight - kArtBodyLeft,
            kArtBodyBottom - kArtBodyTop, kArtCarBrake);
    ArtFill(car, 96, 0, 16, 64, kArtSign3);
    ArtFill(car, 112, 0, 16, 64, kArtSign2);
    ArtFill(car, 0, 32, 16, 16, kArtDebris1);
    ArtFill(car, 16, 32, 16, 16, kArtDebris2);
    ArtFill(car, 0, 48, 16, 16, kArtDebris3);
    ArtFill(car, 16, 48, 16, 16, kArtDebris4);
    ArtFill(car, 32, 32, 32, 32, kArtWreck);
    ArtFill(car, 64, 32, 32, 32, kArtPost);
    for (int r = 0; r < 16; ++r) {
        ArtFill(car, 32 * (r % 8), 64 + 32 * (r / 8), 32, 32,
                static_cast<unsigned char>(kArtBoard + r));
    }
    for (int k = 0; k < 8; ++k) {
        ArtFill(car, 32 * k, 160, 32, 32, static_cast<unsigned char>(kArtWideSign + k));
    }
    for (int k = 0; k < 16; ++k) {
        ArtFill(car, 16 * k, 192, 16, 64, static_cast<unsigned char>(kArtTallSign + k));
    }
    car.ChromaKey(kArtKey);
}

// The dashboard panel (opaque but for a transparent hole at its top-left
// corner) and the timer digit cells; patterns and strips are separate
// layers, as the boot cuts them.
inline void ArtMakeDashboard() {
    KtLayer& bkg = gLayer_Bkg;
    bkg.Alloc(400, 240);
    bkg.FillPixels(kArtKey);
    bkg.FillMask(0xFF);
    ArtFill(bkg, 0, 165, 320, 75, kArtPanel);
    ArtFill(bkg, 0, 165, 4, 4, kArtKey);
    for (int d = 0; d < 10; ++d) {
        ArtFill(bkg, 378, 3 + 20 * d, 10, 14, static_cast<unsigned char>(kArtTimerDigit + d));
    }
    bkg.ChromaKey(kArtKey);

    const unsigned char stripBase[3] = {kArtStrip0, kArtStrip1, kArtStrip2};
    const int stripWidth[3] = {18, 16, 16};
    for (int s = 0; s < 3; ++s) {
        gLayer_Trip[s].Alloc(stripWidth[s], 200);
        gLayer_Trip[s].FillMask(0xFF);
        for (int d = 0; d < 10; ++d) {
            ArtFill(gLayer_Trip[s], 0, 20 * d, stripWidth[s], 20,
                    static_cast<unsigned char>(stripBase[s] + d));
        }
    }
}

// Each band pattern: the upper half transparent (the sky or the far band
// shows through), the lower half two colours split at column 128.
inline void ArtMakeBands() {
    const unsigned char base[2] = {kArtFar, kArtNear};
    for (int b = 0; b < 2; ++b) {
        KtLayer& band = gLayer_BGPat[b];
        band.Alloc(256, 128);
        band.FillPixels(kArtKey);
        band.FillMask(0xFF);
        ArtFill(band, 0, 64, 128, 64, base[b]);
        ArtFill(band, 128, 64, 128, 64, static_cast<unsigned char>(base[b] + 1));
        band.ChromaKey(kArtKey);
    }
}

// 13x20 glyphs whose ink spells the character code: column j of rows 2 to
// 17 is ink when bit j of the code is set, so two texts that differ in any
// character draw differently.
inline short ArtMakeFont() {
    KtLayer image;
    short err = image.Alloc(16 * 13, 16 * 20);
    if (err != 0) return err;
    image.FillPixels(0);
    for (int code = 0; code < 256; ++code) {
        for (int bit = 0; bit < 8; ++bit) {
            if (((code >> bit) & 1) == 0) continue;
            ArtFill(image, 13 * (code % 16) + 2 + bit, 20 * (code / 16) + 2, 1, 16, 0xFF);
        }
    }
    err = gFont20.Init(image, 256, 13, 20, 0);
    gFont20.SetColor(0);
    return err;
}

inline short ArtMakeAll() {
    ArtMakeCarSheet();
    ArtMakeDashboard();
    ArtMakeBands();
    return ArtMakeFont();
}

inline void ArtDisposeAll() {
    gLayer_Car.Dispose();
    gLayer_Bkg.Dispose();
    for (KtLayer& layer : gLayer_BGPat) layer.Dispose();
    for (KtLayer& layer : gLayer_Trip) layer.Dispose();
    gFont20.Dispose();
}

// The ground line the run computes from the slopes: 115 pixels at the car's
// column, rising and falling column by column from there.
inline void ArtComputeGround(CarSimRec* sim) {
    sim->height[kCarSimCarColumn] = kCarSimGroundY;
    for (int i = kCarSimCarColumn + 1; i < kCarSimColumns; ++i) {
        sim->height[i] = sim->height[i - 1] + sim->slope[i];
    }
    for (int i = kCarSimCarColumn - 1; i >= 0; --i) {
        sim->height[i] = sim->height[i + 1] - sim->slope[i];
    }
}

// A level road, the car at rest at its column, no signs.
inline void ArtLevelRun(CarSimRec* sim) {
    std::memset(static_cast<void*>(sim), 0, sizeof *sim);
    ArtComputeGround(sim);
}

// A busy driving frame: a rolling road, a tilted car braking on an odd
// frame, the route board and a spread of signs (16 slots in use, some off
// either edge), some distance and time on the dashboard.
inline void ArtBusyRun(CarSimRec* sim) {
    std::memset(static_cast<void*>(sim), 0, sizeof *sim);
    sim->routeIndex = 3;
    for (int i = 0; i < kCarSimColumns; ++i) {
        // A wave of slopes between about -1.5 and +1.5 pixels per column.
        sim->slope[i] = ((i / 40) % 2 == 0 ? 1 : -1) * (((i % 40) * 19) % 384);
    }
    ArtComputeGround(sim);
    const int kinds[16] = {1, 2, 3, 32, 33, 40, 64, 65, 70, 5, 99, 34, 35, 2, 3, 1};
    for (int s = 0; s < kCarSimSignSlots; ++s) {
        sim->signs[s].kind = kinds[s];
        sim->signs[s].column = -16 + 23 * s;
    }
    sim->signs[15].column = 320;
    sim->distance = 246913;
    sim->altitude = -5321;
    sim->speed = 600000;
    sim->position = 200;
    sim->angle = 0.2;
    sim->bounce = 1;
    sim->brake = 1;
    sim->frames = 3;
    sim->timer = 123456;
}

#endif
