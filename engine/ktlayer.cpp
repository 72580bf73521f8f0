// KtLayer memory management and the drawing primitives that write into one
// layer's pixel plane. Transfers between layers live in ktlayer.ext.cpp.
#include "engine/ktlayer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "common/kterrors.h"

namespace {

// Planes start on a 32-byte boundary: every row then starts on an 8-byte
// boundary, and rows of layers whose pitch is a multiple of 32 (the
// 320-pixel frame) suit the widest block moves of the transfers.
constexpr std::size_t kPlaneAlignment = 32;

unsigned char* ALLOC_PLANE(std::size_t bytes) {
    void* p = ::operator new(bytes, std::align_val_t(kPlaneAlignment), std::nothrow);
    return static_cast<unsigned char*>(p);
}

void FREE_PLANE(unsigned char* plane) {
    ::operator delete(plane, std::align_val_t(kPlaneAlignment));
}

std::size_t PlaneBytes(const KtLayer& layer) {
    return static_cast<std::size_t>(layer.pitch) * static_cast<std::size_t>(layer.rows);
}

bool IsVisible(const KtLayer& layer, int64_t x, int64_t y) {
    return x >= 0 && x < layer.width && y >= 0 && y < layer.height;
}

void PutPixel(KtLayer& layer, int64_t x, int64_t y, unsigned char colour) {
    layer.pixels[static_cast<std::ptrdiff_t>(y) * layer.pitch + static_cast<std::ptrdiff_t>(x)] =
        colour;
}

int32_t ClampTo(int32_t value, int32_t limit) {
    if (value < 0) return 0;
    if (value > limit) return limit;
    return value;
}

}  // namespace

KtLayer::~KtLayer() { Dispose(); }

short KtLayer::Alloc(int32_t w, int32_t h) {
    Dispose();
    if (w < 1 || h < 1) return kErrInvalidArg;

    // A plane must stay addressable with the layer's own 32-bit geometry;
    // anything larger cannot be held and counts as running out of memory.
    const int64_t newPitch = (static_cast<int64_t>(w) + 7) & ~int64_t{7};
    if (newPitch * h > std::numeric_limits<int32_t>::max()) return kErrNoMemEngine;
    const std::size_t bytes = static_cast<std::size_t>(newPitch * h);

    unsigned char* newPixels = ALLOC_PLANE(bytes);
    if (!newPixels) return kErrNoMemEngine;
    unsigned char* newMask = ALLOC_PLANE(bytes);
    if (!newMask) {
        FREE_PLANE(newPixels);
        return kErrNoMemEngine;
    }

    // The geometry is taken only now, so a failed Alloc leaves a layer that
    // every operation sees as empty rather than one with sizes but no planes.
    pixels = newPixels;
    mask = newMask;
    width = w;
    height = h;
    pitch = static_cast<int32_t>(newPitch);
    rows = h;
    flags = 0;

    // Nothing relies on the initial image, but a defined one keeps frames
    // and tests reproducible.
    std::memset(pixels, 0, bytes);
    std::memset(mask, 0xFF, bytes);
    return kNoErr;
}

short KtLayer::Derive(unsigned char* pixelAddress, unsigned char* maskAddress, int32_t rowPitch,
                      int32_t rowCount, int32_t visibleWidth, int32_t visibleHeight) {
    if (rowPitch % 8 != 0) return kErrInvalidArg;
    if (rowPitch < 8) return kErrInvalidArg;
    if (rowCount < 1) return kErrInvalidArg;
    if (!pixelAddress) return kErrInvalidArg;

    Dispose();
    pixels = pixelAddress;
    mask = maskAddress;
    pitch = rowPitch;
    rows = rowCount;
    width = visibleWidth < 1 ? rowPitch : visibleWidth;
    height = visibleHeight < 1 ? rowCount : visibleHeight;
    flags = kKtLayerDerived;
    return kNoErr;
}

void KtLayer::Dispose() {
    if (!(flags & kKtLayerDerived) && pixels) {
        FREE_PLANE(pixels);
        if (mask) FREE_PLANE(mask);
    }
    pixels = nullptr;
    mask = nullptr;
    // An empty layer has no geometry either, so drawing into it or copying
    // from it clips to nothing instead of touching a null plane.
    width = 0;
    height = 0;
    pitch = 0;
    rows = 0;
    flags = 0;
}

unsigned char KtLayer::PGet(int32_t x, int32_t y) const {
    if (!IsVisible(*this, x, y)) return 0;
    return pixels[static_cast<std::ptrdiff_t>(y) * pitch + x];
}

// An integer line that clips by stepping: points before the layer are
// skipped, points on it are drawn, and the line ends where it first leaves
// the layer again. Coordinates are widened so that extreme end points cannot
// overflow the differences.
void KtLayer::Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, unsigned char colour) {
    const int64_t dx = static_cast<int64_t>(x1) - x0;
    const int64_t dy = static_cast<int64_t>(y1) - y0;
    const int64_t adx = dx < 0 ? -dx : dx;
    const int64_t ady = dy < 0 ? -dy : dy;
    const int64_t stepX = dx > 0 ? 1 : -1;
    const int64_t stepY = dy > 0 ? 1 : -1;

    // Walk along the major axis; the minor axis follows the error term.
    const bool xMajor = adx > ady;
    const int64_t majorDelta = xMajor ? adx : ady;
    const int64_t minorDelta = xMajor ? ady : adx;
    int64_t x = x0;
    int64_t y = y0;
    int64_t count = majorDelta + 1;
    int64_t err = majorDelta >> 1;

    auto advance = [&]() {
        err += minorDelta;
        if (xMajor) {
            x += stepX;
            if (err >= majorDelta) {
                y += stepY;
                err -= majorDelta;
            }
        } else {
            y += stepY;
            if (err >= majorDelta) {
                x += stepX;
                err -= majorDelta;
            }
        }
        --count;
    };

    while (count > 0 && !IsVisible(*this, x, y)) advance();
    while (count > 0 && IsVisible(*this, x, y)) {
        PutPixel(*this, x, y, colour);
        advance();
    }
}

// The outline of the half-open rectangle [left, right) x [top, bottom).
void KtLayer::FrameRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                        unsigned char colour) {
    const int64_t boxWidth = static_cast<int64_t>(right) - left;
    const int64_t boxHeight = static_cast<int64_t>(bottom) - top;
    if (boxWidth < 1 || boxHeight < 1) return;

    // A box one pixel wide or high is its own outline. The four-sided walk
    // below would run its return edges backwards past the box there.
    if (boxWidth == 1 || boxHeight == 1) {
        Line(left, top, right - 1, bottom - 1, colour);
        return;
    }
    Line(left, top, right - 1, top, colour);
    Line(right - 1, top + 1, right - 1, bottom - 1, colour);
    Line(left, bottom - 1, right - 2, bottom - 1, colour);
    Line(left, top + 1, left, bottom - 2, colour);
}

void KtLayer::PaintRect(int32_t left, int32_t top, int32_t right, int32_t bottom,
                        unsigned char colour) {
    left = ClampTo(left, width);
    right = ClampTo(right, width);
    top = ClampTo(top, height);
    bottom = ClampTo(bottom, height);
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    if (right == left || bottom == top) return;

    const std::size_t span = static_cast<std::size_t>(right - left);
    unsigned char* row = pixels + static_cast<std::ptrdiff_t>(top) * pitch + left;
    for (int32_t y = top; y < bottom; ++y, row += pitch) std::memset(row, colour, span);
}

void KtLayer::FillPixels(unsigned char colour) {
    if (!pixels) return;
    std::memset(pixels, colour, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
}

void KtLayer::FillMask(unsigned char value) {
    if (!mask) return;
    std::memset(mask, value, static_cast<std::size_t>(pitch) * static_cast<std::size_t>(height));
}

// Fonts turn a glyph image into a glyph mask this way. A layer without a
// mask plane has nothing to swap with and keeps its image.
void KtLayer::ExchangePixels() {
    if (!mask) return;
    std::swap(pixels, mask);
}

// Makes every pixel of the key colour transparent, padding included, so a
// later transfer of any width never shows the key.
void KtLayer::ChromaKey(unsigned char key) {
    if (!pixels || !mask) return;
    const std::size_t bytes = PlaneBytes(*this);
    for (std::size_t i = 0; i < bytes; ++i) {
        // 0x00 where the pixel is the key, 0xFF elsewhere, without a branch.
        const unsigned char keep = static_cast<unsigned char>((pixels[i] == key) - 1);
        mask[i] &= keep;
    }
}
