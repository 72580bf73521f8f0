// KtLayer transfers: opaque copy, masked plot, replace, tiled and rotated
// drawing. The layer called is always the source, the first argument the
// destination. Every rectangle transfer clips once and then runs one of two
// inner loops: the block copy or the block plot.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/ktlayer.h"

namespace {

// A transfer rectangle after clipping: all of it lies inside both layers.
struct TransferRect {
    std::ptrdiff_t sx, sy, dx, dy, w, h;
};

// Clips one axis of a transfer against the source extent and the destination
// extent. Values are widened so a huge size from a caller cannot overflow.
// A negative source start is cut away like a negative destination start, so
// a careless caller cannot make the copy read before the source plane.
bool CLIP_AXIS(int64_t& s, int64_t& d, int64_t& n, int64_t srcExtent, int64_t dstExtent) {
    if (d < 0) {
        s -= d;
        if (s >= srcExtent) return false;
        n += d;
        d = 0;
    }
    if (s < 0) {
        d -= s;
        n += s;
        s = 0;
    }
    if (s + n > srcExtent) n = srcExtent - s;
    if (d + n > dstExtent) n = dstExtent - d;
    return n >= 1;
}

bool CLIP_TRANSFER(const KtLayer& src, const KtLayer& dst, int32_t sx, int32_t sy, int32_t dx,
                   int32_t dy, int32_t w, int32_t h, TransferRect& out) {
    int64_t s = sx, d = dx, n = w;
    if (!CLIP_AXIS(s, d, n, src.width, dst.width)) return false;
    out.sx = static_cast<std::ptrdiff_t>(s);
    out.dx = static_cast<std::ptrdiff_t>(d);
    out.w = static_cast<std::ptrdiff_t>(n);

    s = sy, d = dy, n = h;
    if (!CLIP_AXIS(s, d, n, src.height, dst.height)) return false;
    out.sy = static_cast<std::ptrdiff_t>(s);
    out.dy = static_cast<std::ptrdiff_t>(d);
    out.h = static_cast<std::ptrdiff_t>(n);
    return true;
}

// One plane's view of a clipped rectangle: the first byte and the pitch.
struct PlaneSpan {
    const unsigned char* src;
    std::ptrdiff_t srcPitch;
    unsigned char* dst;
    std::ptrdiff_t dstPitch;
};

PlaneSpan SPAN_OF(const unsigned char* srcPlane, const KtLayer& src, unsigned char* dstPlane,
                  const KtLayer& dst, const TransferRect& r) {
    return PlaneSpan{srcPlane + r.sy * src.pitch + r.sx, src.pitch,
                     dstPlane + r.dy * dst.pitch + r.dx, dst.pitch};
}

// Block copy. Whether a row moves as 8-byte blocks with an overlapping tail
// block or as 4/2/1-byte columns, every byte of the rectangle ends up equal
// to its source byte, so each row is one library move of w bytes; memmove
// keeps even a careless same-layer overlap free of undefined behaviour.
void BLOCK_COPY(const PlaneSpan& p, std::ptrdiff_t w, std::ptrdiff_t h) {
    // Full-width rectangles of equal pitch are one run of bytes: moving them
    // in one go spares a call per row on whole-frame copies.
    if (w == p.srcPitch && w == p.dstPitch) {
        std::memmove(p.dst, p.src, static_cast<std::size_t>(w * h));
        return;
    }
    const unsigned char* s = p.src;
    unsigned char* d = p.dst;
    for (std::ptrdiff_t y = 0; y < h; ++y, s += p.srcPitch, d += p.dstPitch)
        std::memmove(d, s, static_cast<std::size_t>(w));
}

// dst = ((src ^ dst) & mask) ^ dst: the source bits where the mask is set,
// the destination's own bits elsewhere, with no branch per pixel. Loads and
// stores go through memcpy so unaligned units are safe; compilers turn them
// into plain moves.
template <typename Unit>
inline void PLOT_UNIT(const unsigned char* s, const unsigned char* m, unsigned char* d) {
    Unit sv, mv, dv;
    std::memcpy(&sv, s, sizeof(Unit));
    std::memcpy(&mv, m, sizeof(Unit));
    std::memcpy(&dv, d, sizeof(Unit));
    dv = static_cast<Unit>(((sv ^ dv) & mv) ^ dv);
    std::memcpy(d, &dv, sizeof(Unit));
}

#if defined(__GNUC__)
// Sixteen pixels as one value; GCC and Clang map it onto whatever vector
// registers the target's baseline has (SSE2 on x86-64, NEON on AArch64) and
// onto plain words elsewhere. The bitwise select gives the same bytes
// however wide the unit is.
typedef unsigned char PlotBlock16 __attribute__((vector_size(16)));
constexpr std::ptrdiff_t kWideBlock = 16;
#else
typedef uint64_t PlotBlock16;
constexpr std::ptrdiff_t kWideBlock = 8;
#endif

// Plots one row of at least 8 bytes in whole blocks, then plots the row's
// last block again, overlapping the one before, when the width is not a
// whole number of blocks. Plotting a byte twice from an unchanged source
// gives the same result, so the overlap is harmless and the row comes out
// exactly as the 8-byte walk leaves it.
inline void PLOT_ROW_BLOCKS(const unsigned char* s, const unsigned char* m, unsigned char* d,
                            std::ptrdiff_t w) {
    if (w < kWideBlock) {
        PLOT_UNIT<uint64_t>(s, m, d);
        if (w > 8) PLOT_UNIT<uint64_t>(s + w - 8, m + w - 8, d + w - 8);
        return;
    }
    std::ptrdiff_t x = 0;
    for (; x + kWideBlock <= w; x += kWideBlock) PLOT_UNIT<PlotBlock16>(s + x, m + x, d + x);
    if (x < w) {
        const std::ptrdiff_t tail = w - kWideBlock;
        PLOT_UNIT<PlotBlock16>(s + tail, m + tail, d + tail);
    }
}

#if defined(__GNUC__) && defined(__x86_64__)
#define KT_PLOT_HAS_AVX2_PATH 1
typedef unsigned char PlotBlock32 __attribute__((vector_size(32)));

// The row walk once more in 32-byte blocks, compiled for AVX2 and taken only
// on processors that have it. Being the same bitwise select it leaves every
// byte exactly as the narrower walk does; it only halves the instructions of
// the wide plots (backgrounds, full-screen layers) that dominate a frame.
__attribute__((target("avx2"))) void PLOT_ROWS_AVX2(const unsigned char* s, const unsigned char* m,
                                                    unsigned char* d, std::ptrdiff_t srcPitch,
                                                    std::ptrdiff_t dstPitch, std::ptrdiff_t w,
                                                    std::ptrdiff_t h) {
    for (std::ptrdiff_t y = 0; y < h; ++y, s += srcPitch, m += srcPitch, d += dstPitch) {
        std::ptrdiff_t x = 0;
        for (; x + 32 <= w; x += 32) PLOT_UNIT<PlotBlock32>(s + x, m + x, d + x);
        if (x < w) PLOT_UNIT<PlotBlock32>(s + w - 32, m + w - 32, d + w - 32);
    }
}

bool CPU_HAS_AVX2() {
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}
#endif

// Plots a column of one unit width down all rows of the rectangle.
template <typename Unit>
void PLOT_COLUMN(const PlaneSpan& px, const unsigned char* m, std::ptrdiff_t offset,
                 std::ptrdiff_t h) {
    for (std::ptrdiff_t y = 0; y < h; ++y)
        PLOT_UNIT<Unit>(px.src + y * px.srcPitch + offset, m + y * px.srcPitch + offset,
                        px.dst + y * px.dstPitch + offset);
}

// Block plot: the block copy's walk with each unit written through the
// source mask taken at the same offsets as the source pixels.
void BLOCK_PLOT(const PlaneSpan& px, const unsigned char* m, std::ptrdiff_t w, std::ptrdiff_t h) {
#if defined(KT_PLOT_HAS_AVX2_PATH)
    if (w >= 32 && CPU_HAS_AVX2()) {
        PLOT_ROWS_AVX2(px.src, m, px.dst, px.srcPitch, px.dstPitch, w, h);
        return;
    }
#endif
    if (w >= 8) {
        for (std::ptrdiff_t y = 0; y < h; ++y)
            PLOT_ROW_BLOCKS(px.src + y * px.srcPitch, m + y * px.srcPitch, px.dst + y * px.dstPitch,
                            w);
        return;
    }
    std::ptrdiff_t offset = 0;
    if (w & 4) {
        PLOT_COLUMN<uint32_t>(px, m, offset, h);
        offset += 4;
    }
    if (w & 2) {
        PLOT_COLUMN<uint16_t>(px, m, offset, h);
        offset += 2;
    }
    if (w & 1) PLOT_COLUMN<uint8_t>(px, m, offset, h);
}

// Floor of a 16.16 value, written out so it does not rest on how the
// compiler shifts negative numbers.
inline int64_t FLOOR_16(int64_t v) { return v >= 0 ? (v >> 16) : ~((~v) >> 16); }

// First tile start at or left of `low` for tiles of size `size` laid at
// positions congruent to `origin`.
int64_t FIRST_TILE(int64_t low, int64_t origin, int64_t size) {
    int64_t phase = (low - origin) % size;
    if (phase < 0) phase += size;
    return low - phase;
}

}  // namespace

void KtLayer::Copy(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                   int32_t h) const {
    TransferRect r;
    if (!CLIP_TRANSFER(*this, dst, sx, sy, dx, dy, w, h, r)) return;
    BLOCK_COPY(SPAN_OF(pixels, *this, dst.pixels, dst, r), r.w, r.h);
}

void KtLayer::Plot(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                   int32_t h) const {
    if (!mask) {
        Copy(dst, sx, sy, dx, dy, w, h);
        return;
    }
    TransferRect r;
    if (!CLIP_TRANSFER(*this, dst, sx, sy, dx, dy, w, h, r)) return;
    const PlaneSpan px = SPAN_OF(pixels, *this, dst.pixels, dst, r);
    BLOCK_PLOT(px, mask + r.sy * pitch + r.sx, r.w, r.h);
}

void KtLayer::Replace(KtLayer& dst, int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w,
                      int32_t h) const {
    if (!mask || !dst.mask) {
        Copy(dst, sx, sy, dx, dy, w, h);
        return;
    }
    TransferRect r;
    if (!CLIP_TRANSFER(*this, dst, sx, sy, dx, dy, w, h, r)) return;
    BLOCK_COPY(SPAN_OF(pixels, *this, dst.pixels, dst, r), r.w, r.h);
    BLOCK_COPY(SPAN_OF(mask, *this, dst.mask, dst, r), r.w, r.h);
}

namespace {

using PieceTransfer = void (KtLayer::*)(KtLayer&, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t) const;

// Covers [left, right) x [top, bottom) of the destination with copies of
// the whole source laid at positions congruent to the origin; each tile
// piece goes through the ordinary transfer, whose clipping cuts it to the
// tile and to the destination.
void TILE(const KtLayer& src, KtLayer& dst, int32_t left, int32_t top, int32_t right,
          int32_t bottom, int32_t originX, int32_t originY, PieceTransfer transfer) {
    const int64_t tileW = src.width;
    const int64_t tileH = src.height;
    if (tileW < 1 || tileH < 1) return;

    // Pieces off the destination draw nothing, so the area is first cut to
    // the destination; the tile grid depends only on the origin, so every
    // remaining pixel gets the same source pixel as before.
    const int64_t areaLeft = std::max<int64_t>(left, 0);
    const int64_t areaTop = std::max<int64_t>(top, 0);
    const int64_t areaRight = std::min<int64_t>(right, dst.width);
    const int64_t areaBottom = std::min<int64_t>(bottom, dst.height);
    if (areaLeft >= areaRight || areaTop >= areaBottom) return;

    const int64_t x0 = FIRST_TILE(areaLeft, originX, tileW);
    const int64_t y0 = FIRST_TILE(areaTop, originY, tileH);
    for (int64_t y = y0; y < areaBottom; y += tileH) {
        const int64_t destY = std::max(y, areaTop);
        const int64_t srcY = y < areaTop ? areaTop - y : 0;
        for (int64_t x = x0; x < areaRight; x += tileW) {
            const int64_t destX = std::max(x, areaLeft);
            const int64_t srcX = x < areaLeft ? areaLeft - x : 0;
            (src.*transfer)(dst, static_cast<int32_t>(srcX), static_cast<int32_t>(srcY),
                            static_cast<int32_t>(destX), static_cast<int32_t>(destY),
                            static_cast<int32_t>(areaRight - destX),
                            static_cast<int32_t>(areaBottom - destY));
        }
    }
}

}  // namespace

void KtLayer::TiledCopy(KtLayer& dst, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        int32_t originX, int32_t originY) const {
    TILE(*this, dst, left, top, right, bottom, originX, originY, &KtLayer::Copy);
}

void KtLayer::TiledPlot(KtLayer& dst, int32_t left, int32_t top, int32_t right, int32_t bottom,
                        int32_t originX, int32_t originY) const {
    TILE(*this, dst, left, top, right, bottom, originX, originY, &KtLayer::Plot);
}

// Masked plot of the source rectangle turned by `angle` radians about its
// centre, the centre landing on destination pixel (cx, cy). The destination
// box is walked incrementally in 16.16 fixed point; each destination pixel
// takes the nearest source pixel at or up-left of its sample point. Sample
// positions are kept in 64 bits so large coordinates cannot overflow; within
// the 16-bit range they are the same values 32-bit stepping would give.
void KtLayer::RotatePlotC(KtLayer& dst, int32_t sx, int32_t sy, int32_t cx, int32_t cy, int32_t w,
                          int32_t h, double angle) const {
    if (!std::isfinite(angle)) return;

    // Source limits; an empty source rectangle cannot draw anything.
    const int64_t colMin = std::max<int64_t>(sx, 0);
    const int64_t colMax = std::min<int64_t>(static_cast<int64_t>(sx) + w, width) - 1;
    const int64_t rowMin = std::max<int64_t>(sy, 0);
    const int64_t rowMax = std::min<int64_t>(static_cast<int64_t>(sy) + h, height) - 1;
    if (colMin > colMax || rowMin > rowMax) return;

    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double boxA = std::fabs(w * c) + std::fabs(h * s);
    const double boxB = std::fabs(w * s) + std::fabs(h * c);
    const int64_t boxW = static_cast<int64_t>(std::round(boxA));
    const int64_t boxH = static_cast<int64_t>(std::round(boxB));

    // Per-pixel step (stepC, -stepS) and per-row step (stepS, stepC).
    const int64_t stepC = static_cast<int64_t>(c * 65536.0);
    const int64_t stepS = static_cast<int64_t>(s * 65536.0);

    // The rectangle's centre in 16.16, exact: sx x 65536 + w x 32768.
    const double centreU = static_cast<double>(int64_t{sx} * 65536 + int64_t{w} * 32768);
    const double centreV = static_cast<double>(int64_t{sy} * 65536 + int64_t{h} * 32768);
    // The sample point of the box's top-left pixel is taken at that pixel's
    // centre, half a pixel in from the box's corner. Sampling the corner
    // itself would put every sample of a right-angle turn exactly on a
    // source pixel boundary, and rounding down there shifts the picture by
    // one pixel and drops a whole source row or column.
    int64_t rowU = static_cast<int64_t>(centreU - ((boxA - 1.0) * c + (boxB - 1.0) * s) * 32768.0);
    int64_t rowV = static_cast<int64_t>(centreV - ((boxB - 1.0) * c - (boxA - 1.0) * s) * 32768.0);

    const int64_t boxLeft = cx - (boxW >> 1);
    const int64_t boxTop = cy - (boxH >> 1);

    // Only box rows and columns over the destination can be written; the
    // walk starts at the first of them. Integer steps add exactly, so jumping
    // ahead by a multiple gives the same sample the pixel-by-pixel walk would
    // reach, and a huge box costs no more than the destination it covers.
    const int64_t firstCol = std::max<int64_t>(0, -boxLeft);
    const int64_t endCol = std::min<int64_t>(boxW, int64_t{dst.width} - boxLeft);
    const int64_t firstRow = std::max<int64_t>(0, -boxTop);
    const int64_t endRow = std::min<int64_t>(boxH, int64_t{dst.height} - boxTop);
    if (firstCol >= endCol || firstRow >= endRow) return;

    rowU += firstRow * stepS;
    rowV += firstRow * stepC;
    for (int64_t row = firstRow; row < endRow; ++row, rowU += stepS, rowV += stepC) {
        unsigned char* destRow = dst.pixels + (boxTop + row) * dst.pitch;
        int64_t u = rowU + firstCol * stepC;
        int64_t v = rowV - firstCol * stepS;
        for (int64_t col = firstCol; col < endCol; ++col, u += stepC, v -= stepS) {
            const int64_t srcCol = FLOOR_16(u);
            const int64_t srcRow = FLOOR_16(v);
            if (srcCol < colMin || srcCol > colMax || srcRow < rowMin || srcRow > rowMax) continue;
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(srcRow * pitch + srcCol);
            // Without a mask plane the source counts as opaque, as in Plot.
            const unsigned char m = mask ? mask[at] : 0xFF;
            unsigned char& d = destRow[boxLeft + col];
            d = static_cast<unsigned char>(((pixels[at] ^ d) & m) ^ d);
        }
    }
}
