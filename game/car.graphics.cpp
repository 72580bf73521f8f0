// The game's pictures (see car.graphics.h): images and the large font out of
// the archive, the palette of "car.pxl" with its colour themes, and the
// background bands and odometer strips cut from the dashboard picture.
#include "game/car.graphics.h"

#include "common/fioif.h"
#include "engine/PixLayer.Loader.h"
#include "engine/ktcore.h"

KtLayer gLayer_Car;
KtFont gFont20;
KtLayer gLayer_Bkg;
KtLayer gLayer_Title;
KtLayer gLayer_BGPat[2];
KtLayer gLayer_Trip[3];

namespace {

constexpr int kBgPatWidth = 256;
constexpr int kBgPatHeight = 128;
constexpr int kTripHeight = 200;
constexpr int kTripLeft[3] = {320, 344, 360};
constexpr int kTripWidth[3] = {18, 16, 16};
constexpr int kFontCellWidth = 13;
constexpr int kFontCellHeight = 20;
constexpr int kFirstThemeEntry = 80;
constexpr int kThemeEntries = 16;
constexpr int kActiveThemeEntry = 64;
constexpr int kFirstThemeSingle = 193;
constexpr int kActiveThemeSingle = 192;

short LoadImage(LDALoader& loader, const char* name, KtLayer& layer, bool keyCorner) {
    FIOHandle file = kFIOInvalidHandle;
    short err = loader.SeekData(name, &file);
    if (err != 0) return err;
    err = KtLayer_LoadFromPixLayer(layer, file);
    if (err != 0) return err;
    if (keyCorner) layer.ChromaKey(layer.PGet(0, 0));
    return 0;
}

short LoadFont(LDALoader& loader) {
    KtLayer image;
    short err = LoadImage(loader, "font1320.pxl", image, false);
    if (err == 0) err = gFont20.Init(image, 256, kFontCellWidth, kFontCellHeight, 0);
    if (err == 0) gFont20.SetColor(0);
    image.Dispose();
    return err;
}

short LoadPalette(LDALoader& loader) {
    FIOHandle file = kFIOInvalidHandle;
    short err = loader.SeekData("car.pxl", &file);
    if (err != 0) return err;
    err = KtWindow_LoadPxlPalette(kt.window, file);
    if (err != 0) return err;
    kt.window.SetPaletteEntry(0, 0, 0, 0);
    kt.window.SetPaletteEntry(255, 255, 255, 255);
    kt.window.SavePalette(0, 256);
    return 0;
}

// The two background bands come from the lower right 256x256 block of the
// dashboard picture, the odometer strips from right of its first 320 columns.
short CutPatternsAndStrips() {
    const int32_t w = gLayer_Bkg.width;
    const int32_t h = gLayer_Bkg.height;
    for (int i = 0; i < 2; ++i) {
        short err = gLayer_BGPat[i].Alloc(kBgPatWidth, kBgPatHeight);
        if (err != 0) return err;
        gLayer_Bkg.Replace(gLayer_BGPat[i], w - kBgPatWidth,
                           h - 2 * kBgPatHeight + i * kBgPatHeight, 0, 0, kBgPatWidth,
                           kBgPatHeight);
    }
    for (int i = 0; i < 3; ++i) {
        short err = gLayer_Trip[i].Alloc(kTripWidth[i], kTripHeight);
        if (err != 0) return err;
        gLayer_Bkg.Copy(gLayer_Trip[i], kTripLeft[i], 0, 0, 0, kTripWidth[i], kTripHeight);
    }
    return 0;
}

}  // namespace

short Mode_Init_LoadGraphics(LDALoader& loader) {
    short err = LoadImage(loader, "car.pxl", gLayer_Car, true);
    if (err == 0) err = LoadFont(loader);
    if (err == 0) err = LoadImage(loader, "bkg.pxl", gLayer_Bkg, true);
    if (err == 0) err = LoadImage(loader, "title.pxl", gLayer_Title, false);
    if (err == 0) err = LoadPalette(loader);
    if (err == 0) err = CutPatternsAndStrips();
    return err;
}

void Bios_Palette_ChangeTheme(int theme) {
    kt.window.RestorePalette(0, 256);
    // A replay file may name any theme; only the five that exist are taken.
    if (theme >= 0 && theme < kInitThemeCount) {
        uint8_t r = 0, g = 0, b = 0;
        for (int k = 0; k < kThemeEntries; ++k) {
            kt.window.GetPaletteEntry(kFirstThemeEntry + kThemeEntries * theme + k, &r, &g, &b);
            kt.window.SetPaletteEntry(kActiveThemeEntry + k, r, g, b);
        }
        kt.window.GetPaletteEntry(kFirstThemeSingle + theme, &r, &g, &b);
        kt.window.SetPaletteEntry(kActiveThemeSingle, r, g, b);
    }
    kt.window.SavePalette(0, 256);
}
