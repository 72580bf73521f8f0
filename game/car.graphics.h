// The game's pictures as the boot leaves them for the whole program: the
// images and large font from car.dat, the background patterns and odometer
// strips cut from the dashboard picture, the palette and its colour themes.
// Loading them needs nothing but an open archive and the window's palette,
// so a program that only shows runs (the web viewer) loads them without the
// rest of the boot.
#ifndef VANTOR_GAME_CAR_GRAPHICS_H
#define VANTOR_GAME_CAR_GRAPHICS_H

#include <cstdint>

#include "engine/ktfont.h"
#include "engine/ktlayer.h"
#include "engine/ldaloader.h"

extern KtLayer gLayer_Car;       // car, debris and sign sprites (transparent: pixel (0,0))
extern KtFont gFont20;           // 13x20 font, 256 codes
extern KtLayer gLayer_Bkg;       // dashboard panel, digit cells and strips, patterns
extern KtLayer gLayer_Title;     // the title picture
extern KtLayer gLayer_BGPat[2];  // far and near background bands, 256x128 each
extern KtLayer gLayer_Trip[3];   // odometer digit strips, 18/16/16 x 200

enum : int {
    kInitThemeCount = 5,
};

// Loads the images and the font from an open archive, sets the window
// palette from "car.pxl" (entry 0 black, entry 255 white) and saves it, and
// cuts the background patterns and odometer strips. Returns 0 or the first
// failing operation's code.
short Mode_Init_LoadGraphics(LDALoader& loader);

// Makes theme (0..4) the active colour theme: entries 64..79 and 192 get the
// theme's colours and the result becomes the saved palette.
void Bios_Palette_ChangeTheme(int theme);

#endif
