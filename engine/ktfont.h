// KtFont: a bitmap font cut from a font image (a grid of equal character
// cells) into one small layer per character code, drawn onto layers in any
// palette colour.
//
// In the usual ink-mask form (flags 0) each glyph layer's mask plane holds
// the glyph (0xFF ink, 0x00 background) and the ink takes the current
// colour. The colour comes from a small most-recently-used cache of
// cell-sized layers filled with one colour each, so switching between the
// few colours a screen uses costs no fill at all.
#ifndef VANTOR_ENGINE_KTFONT_H
#define VANTOR_ENGINE_KTFONT_H

#include <cstdint>

#include "engine/ktlayer.h"

enum : int32_t {
    // Glyphs keep the image's own colours; the image's top-left pixel colour
    // is transparent and colours are ignored.
    kKtFontOwnColours = 0x0001,
    // With kKtFontOwnColours: glyphs are drawn opaque, background included.
    kKtFontOpaque = 0x0002,
};

constexpr int kKtFontCacheSize = 32;

class KtFont {
public:
    KtLayer** glyphs = nullptr;                         // count entries; null when empty
    unsigned char cacheColours[kKtFontCacheSize] = {};  // most recently used first
    KtLayer** cacheLayers = nullptr;                    // kKtFontCacheSize cell-sized layers
    uint16_t count = 0;                                 // character codes; 0 when empty
    uint16_t cellWidth = 0;                             // glyph width and advance
    uint16_t cellHeight = 0;
    unsigned char colour = 0;  // current drawing colour
    int32_t flags = 0;

    KtFont() = default;
    ~KtFont();
    KtFont(const KtFont&) = delete;
    KtFont& operator=(const KtFont&) = delete;

    // Cuts `count` cells of cellWidth x cellHeight from the image, row by row
    // across it. Cells beyond the image's edge come out blank. Returns 0,
    // -100 for a zero count or cell size, or -101 when memory runs out.
    short Init(const KtLayer& image, uint16_t count, uint16_t cellWidth, uint16_t cellHeight,
               int32_t flags);
    void Dispose();

    void SetColor(unsigned char k);

    // Each returns the advance (cellWidth per character drawn, 0 for a code
    // the font does not have). The forms with a colour draw in it and leave
    // the current colour as it was.
    uint16_t Plot(KtLayer& target, unsigned char code, int32_t x, int32_t y);
    uint16_t Plot(KtLayer& target, unsigned char code, int32_t x, int32_t y, unsigned char k);
    uint16_t Plot(KtLayer& target, const char* text, int32_t x, int32_t y);
    uint16_t Plot(KtLayer& target, const char* text, int32_t x, int32_t y, unsigned char k);

private:
    short MakeGlyph(const KtLayer& image, int code, int32_t columns, unsigned char transparent);
    short MakeColourCache();
};

#endif
