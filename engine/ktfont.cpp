// KtFont: glyph layers cut from a font image and drawn through a colour cache.
#include "engine/ktfont.h"

#include <new>

#include "common/kterrors.h"

KtFont::~KtFont() { Dispose(); }

void KtFont::Dispose() {
    if (glyphs != nullptr) {
        for (int i = 0; i < count; ++i) delete glyphs[i];
        delete[] glyphs;
        glyphs = nullptr;
    }
    if (cacheLayers != nullptr) {
        for (int i = 0; i < kKtFontCacheSize; ++i) delete cacheLayers[i];
        delete[] cacheLayers;
        cacheLayers = nullptr;
    }
    count = 0;
}

short KtFont::Init(const KtLayer& image, uint16_t n, uint16_t w, uint16_t h, int32_t newFlags) {
    Dispose();
    if (n == 0 || w == 0 || h == 0) return kErrInvalidArg;

    glyphs = new (std::nothrow) KtLayer*[n]();
    cacheLayers = new (std::nothrow) KtLayer*[kKtFontCacheSize]();
    if (glyphs == nullptr || cacheLayers == nullptr) {
        Dispose();
        return kErrNoMemEngine;
    }
    // count is set before any glyph exists so that Dispose can release the
    // glyphs of an Init that fails half-way.
    count = n;
    cellWidth = w;
    cellHeight = h;
    flags = newFlags;

    const int32_t columns = image.width / w;
    const unsigned char transparent = image.PGet(0, 0);
    for (int code = 0; code < n; ++code) {
        const short err = MakeGlyph(image, code, columns, transparent);
        if (err != kNoErr) return err;
    }
    const short err = MakeColourCache();
    if (err != kNoErr) return err;

    colour = 0;
    return kNoErr;
}

short KtFont::MakeGlyph(const KtLayer& image, int code, int32_t columns,
                        unsigned char transparent) {
    KtLayer* glyph = new (std::nothrow) KtLayer;
    if (glyph == nullptr) return kErrNoMemEngine;
    const short err = glyph->Alloc(cellWidth, cellHeight);
    if (err != kNoErr) {
        delete glyph;
        return err;
    }

    const bool ownColours = (flags & kKtFontOwnColours) != 0;
    // A fresh layer holds whatever memory it was given. The copy below is cut
    // to the image's edge, so any part of the cell beyond it (or the whole
    // cell, for codes past the image's last row) would otherwise turn stale
    // memory into ink. Start from plain background instead.
    glyph->FillPixels(ownColours ? transparent : 0);

    if (columns > 0) {
        const int64_t sx = static_cast<int64_t>(code % columns) * cellWidth;
        const int64_t sy = static_cast<int64_t>(code / columns) * cellHeight;
        if (sy < image.height) {
            image.Copy(*glyph, static_cast<int32_t>(sx), static_cast<int32_t>(sy), 0, 0, cellWidth,
                       cellHeight);
        }
    }

    if (ownColours) {
        glyph->FillMask(0xFF);
        glyph->ChromaKey(transparent);
    } else {
        // The image's ink becomes the glyph's mask; the pixel plane is never
        // drawn from (the colour comes from the cache when plotting).
        glyph->ExchangePixels();
    }
    glyphs[code] = glyph;
    return kNoErr;
}

short KtFont::MakeColourCache() {
    for (int i = 0; i < kKtFontCacheSize; ++i) {
        KtLayer* layer = new (std::nothrow) KtLayer;
        if (layer == nullptr) return kErrNoMemEngine;
        const short err = layer->Alloc(cellWidth, cellHeight);
        if (err != kNoErr) {
            delete layer;
            return err;
        }
        layer->FillPixels(0);
        cacheColours[i] = 0;
        cacheLayers[i] = layer;
    }
    return kNoErr;
}

void KtFont::SetColor(unsigned char k) {
    if (k == colour || (flags & kKtFontOwnColours) != 0 || cacheLayers == nullptr) return;

    // Find k, or give up the least recently used entry.
    int index = kKtFontCacheSize - 1;
    bool cached = false;
    for (int i = 0; i < kKtFontCacheSize; ++i) {
        if (cacheColours[i] == k) {
            index = i;
            cached = true;
            break;
        }
    }

    KtLayer* layer = cacheLayers[index];
    for (int i = index; i > 0; --i) {
        cacheColours[i] = cacheColours[i - 1];
        cacheLayers[i] = cacheLayers[i - 1];
    }
    cacheColours[0] = k;
    cacheLayers[0] = layer;
    if (!cached && layer != nullptr) layer->FillPixels(k);
    colour = k;
}

uint16_t KtFont::Plot(KtLayer& target, unsigned char code, int32_t x, int32_t y) {
    if (code >= count || glyphs == nullptr || glyphs[code] == nullptr) return 0;
    const KtLayer& glyph = *glyphs[code];

    if ((flags & kKtFontOwnColours) != 0) {
        if ((flags & kKtFontOpaque) != 0) {
            glyph.Copy(target, 0, 0, x, y, glyph.width, glyph.height);
        } else {
            glyph.Plot(target, 0, 0, x, y, glyph.width, glyph.height);
        }
        return cellWidth;
    }

    const KtLayer* ink = cacheLayers != nullptr ? cacheLayers[0] : nullptr;
    if (ink == nullptr) return 0;
    // Borrow the colour layer's pixels and the glyph's mask for one masked
    // plot: the glyph is never recoloured, and the transfer does the clipping.
    KtLayer inked;
    if (inked.Derive(ink->pixels, glyph.mask, glyph.pitch, glyph.rows, glyph.width, glyph.height) !=
        kNoErr) {
        return 0;
    }
    inked.Plot(target, 0, 0, x, y, glyph.width, glyph.height);
    return cellWidth;
}

uint16_t KtFont::Plot(KtLayer& target, unsigned char code, int32_t x, int32_t y, unsigned char k) {
    const unsigned char previous = colour;
    SetColor(k);
    const uint16_t advance = Plot(target, code, x, y);
    SetColor(previous);
    return advance;
}

uint16_t KtFont::Plot(KtLayer& target, const char* text, int32_t x, int32_t y) {
    if (text == nullptr) return 0;
    uint16_t total = 0;
    int32_t penX = x;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        const uint16_t advance = Plot(target, *p, penX, y);
        penX += advance;
        total = static_cast<uint16_t>(total + advance);
    }
    return total;
}

uint16_t KtFont::Plot(KtLayer& target, const char* text, int32_t x, int32_t y, unsigned char k) {
    const unsigned char previous = colour;
    SetColor(k);
    const uint16_t advance = Plot(target, text, x, y);
    SetColor(previous);
    return advance;
}
