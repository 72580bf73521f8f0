// KtLayer transfers: copy, plot, replace, tiled and rotated drawing.
//
// Rectangle transfers are checked against a pixel-by-pixel model: a source
// pixel (sx + i, sy + j) lands on (dx + i, dy + j) when both lie on their
// layers. Whatever blocks, tails or columns the real loops use, the planes
// they leave behind (padding included) must equal the model's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktlayer.h"

namespace {

constexpr int32_t kMaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t kMinInt = std::numeric_limits<int32_t>::min();

// Distinct-looking pixels, a patchy mask that mixes 0x00, 0xFF and (to show
// the bitwise select) a few partial masks, and a distinct destination.
void Pattern(KtLayer& layer, int seed) {
    for (int32_t y = 0; y < layer.rows; ++y)
        for (int32_t x = 0; x < layer.pitch; ++x) {
            const int32_t at = y * layer.pitch + x;
            layer.pixels[at] = static_cast<unsigned char>(x * 7 + y * 31 + seed * 101 + 1);
            const int32_t r = (x * 5 + y * 3 + seed) % 7;
            layer.mask[at] = r < 3 ? 0xFF : (r < 6 ? 0x00 : 0x3C);
        }
}

std::vector<unsigned char> PlaneCopy(const unsigned char* plane, const KtLayer& layer) {
    return std::vector<unsigned char>(plane, plane + layer.pitch * layer.rows);
}

bool OnLayer(const KtLayer& layer, int64_t x, int64_t y) {
    return x >= 0 && x < layer.width && y >= 0 && y < layer.height;
}

enum class Mode { kCopy, kPlot };

struct TransferCase {
    int32_t sx, sy, dx, dy, w, h;
};

// The model: the destination pixel plane as the transfer should leave it.
std::vector<unsigned char> ModelTransfer(const KtLayer& src, const KtLayer& dst, Mode mode,
                                         const TransferCase& c) {
    const int64_t sx = c.sx, sy = c.sy, dx = c.dx, dy = c.dy, w = c.w, h = c.h;
    std::vector<unsigned char> out = PlaneCopy(dst.pixels, dst);
    // Walk the destination, so huge rectangles cost no more than small ones.
    for (int64_t toY = 0; toY < dst.height; ++toY)
        for (int64_t toX = 0; toX < dst.width; ++toX) {
            const int64_t i = toX - dx, j = toY - dy;
            if (i < 0 || i >= w || j < 0 || j >= h) continue;
            const int64_t fromX = sx + i, fromY = sy + j;
            if (!OnLayer(src, fromX, fromY)) continue;
            const unsigned char s = src.pixels[fromY * src.pitch + fromX];
            unsigned char& d = out[static_cast<size_t>(toY * dst.pitch + toX)];
            const unsigned char m =
                (mode == Mode::kPlot && src.mask) ? src.mask[fromY * src.pitch + fromX] : 0xFF;
            d = static_cast<unsigned char>((s & m) | (d & ~m));
        }
    return out;
}

std::vector<TransferCase> TransferCases() {
    std::vector<TransferCase> cases;
    // Every width from 1 to 20 (narrow columns, whole blocks, overlapping
    // tails) at several source and destination offsets, some clipped.
    const int32_t offsets[][4] = {{0, 0, 0, 0},  {3, 1, 5, 2},   {1, 0, 0, 4},
                                  {5, 2, -3, 0}, {0, 3, 30, -2}, {7, 1, 19, 1}};
    for (int32_t w = 1; w <= 20; ++w)
        for (const auto& o : offsets) cases.push_back({o[0], o[1], o[2], o[3], w, 5});
    const TransferCase odd[] = {
        {0, 0, 37, 0, 8, 3},             // dx at the destination's width: nothing
        {0, 0, 0, 13, 8, 3},             // dy at the destination's height: nothing
        {0, 0, -30, 0, 8, 3},            // entirely left of the destination
        {21, 0, 0, 0, 4, 3},             // sx at the source's width
        {0, 0, 0, 0, 0, 5},              // empty
        {0, 0, 0, 0, -4, 5},             // negative size
        {0, 0, 0, 0, kMaxInt, kMaxInt},  // huge sizes clip to both layers
        {2, 1, kMinInt, 0, kMaxInt, 4},  // extreme negative dx
        {0, 0, kMaxInt, kMaxInt, 9, 9},  // extreme positive position
        {-2, -1, 0, 0, 9, 5},            // negative source start: cut like a destination
        {-9, 0, 1, 1, 12, 4},
    };
    cases.insert(cases.end(), std::begin(odd), std::end(odd));
    return cases;
}

class KtLayerTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(src.Alloc(21, 9), kNoErr);   // pitch 24
        ASSERT_EQ(dst.Alloc(37, 13), kNoErr);  // pitch 40
        Pattern(src, 1);
        Pattern(dst, 2);
    }
    KtLayer src, dst;
};

TEST_F(KtLayerTransfer, CopyMatchesThePixelModel) {
    for (const TransferCase& c : TransferCases()) {
        Pattern(dst, 2);
        const auto expected = ModelTransfer(src, dst, Mode::kCopy, c);
        const auto maskBefore = PlaneCopy(dst.mask, dst);
        src.Copy(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        ASSERT_EQ(PlaneCopy(dst.pixels, dst), expected)
            << "copy " << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " size " << c.w
            << "x" << c.h;
        ASSERT_EQ(PlaneCopy(dst.mask, dst), maskBefore);
    }
}

TEST_F(KtLayerTransfer, CopyWithNegativeDestinationStartsFurtherIntoTheSource) {
    src.Copy(dst, 2, 0, -3, 0, 10, 1);
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(dst.PGet(x, 0), src.PGet(5 + x, 0)) << x;
    EXPECT_NE(dst.PGet(7, 0), src.PGet(12, 0));  // three pixels narrower
}

TEST_F(KtLayerTransfer, PlotMatchesThePixelModel) {
    for (const TransferCase& c : TransferCases()) {
        Pattern(dst, 2);
        const auto expected = ModelTransfer(src, dst, Mode::kPlot, c);
        const auto maskBefore = PlaneCopy(dst.mask, dst);
        src.Plot(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        ASSERT_EQ(PlaneCopy(dst.pixels, dst), expected)
            << "plot " << c.sx << "," << c.sy << " -> " << c.dx << "," << c.dy << " size " << c.w
            << "x" << c.h;
        ASSERT_EQ(PlaneCopy(dst.mask, dst), maskBefore);  // the destination's mask stays
    }
}

// Wide rows take wider blocks; every width up to several blocks must still
// match, tail overlap included.
TEST(KtLayerWideTransfer, CopyAndPlotOfWideRowsMatchThePixelModel) {
    KtLayer src, dst;
    ASSERT_EQ(src.Alloc(100, 3), kNoErr);
    ASSERT_EQ(dst.Alloc(107, 4), kNoErr);
    for (int32_t w = 1; w <= 100; ++w)
        for (const TransferCase& c :
             {TransferCase{0, 0, 0, 0, w, 3}, TransferCase{3, 1, 5, 2, w, 3},
              TransferCase{0, 0, 1, 1, w, 2}}) {
            for (Mode mode : {Mode::kCopy, Mode::kPlot}) {
                Pattern(src, w);
                Pattern(dst, w + 1);
                const auto expected = ModelTransfer(src, dst, mode, c);
                if (mode == Mode::kCopy)
                    src.Copy(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
                else
                    src.Plot(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
                ASSERT_EQ(PlaneCopy(dst.pixels, dst), expected)
                    << (mode == Mode::kCopy ? "copy" : "plot") << " width " << w << " at " << c.dx
                    << "," << c.dy;
            }
        }
}

TEST_F(KtLayerTransfer, PlotThroughClearMaskChangesNothingAndThroughFullMaskEqualsCopy) {
    KtLayer copied;
    ASSERT_EQ(copied.Alloc(37, 13), kNoErr);
    for (int32_t w : {3, 8, 13, 21}) {
        Pattern(dst, 2);
        const auto before = PlaneCopy(dst.pixels, dst);
        src.FillMask(0x00);
        src.Plot(dst, 0, 0, 4, 2, w, 7);
        EXPECT_EQ(PlaneCopy(dst.pixels, dst), before) << "width " << w;

        Pattern(copied, 2);
        src.Copy(copied, 0, 0, 4, 2, w, 7);
        src.FillMask(0xFF);
        src.Plot(dst, 0, 0, 4, 2, w, 7);
        EXPECT_EQ(PlaneCopy(dst.pixels, dst), PlaneCopy(copied.pixels, copied)) << "width " << w;
    }
}

TEST_F(KtLayerTransfer, PlotFromLayerWithoutMaskEqualsCopy) {
    KtLayer bare;
    ASSERT_EQ(bare.Derive(src.pixels, nullptr, src.pitch, src.rows, src.width, src.height), kNoErr);
    KtLayer copied;
    ASSERT_EQ(copied.Alloc(37, 13), kNoErr);
    Pattern(copied, 2);
    bare.Copy(copied, 1, 1, 3, 3, 15, 6);
    bare.Plot(dst, 1, 1, 3, 3, 15, 6);
    EXPECT_EQ(PlaneCopy(dst.pixels, dst), PlaneCopy(copied.pixels, copied));
}

TEST_F(KtLayerTransfer, ReplaceCopiesPixelsAndMaskTogether) {
    for (const TransferCase& c : TransferCases()) {
        Pattern(dst, 2);
        const auto pixelsExpected = ModelTransfer(src, dst, Mode::kCopy, c);
        // The mask planes move like the pixel planes: model them by swapping
        // them in for a moment.
        std::swap(src.pixels, src.mask);
        std::swap(dst.pixels, dst.mask);
        const auto maskExpected = ModelTransfer(src, dst, Mode::kCopy, c);
        std::swap(src.pixels, src.mask);
        std::swap(dst.pixels, dst.mask);

        src.Replace(dst, c.sx, c.sy, c.dx, c.dy, c.w, c.h);
        ASSERT_EQ(PlaneCopy(dst.pixels, dst), pixelsExpected) << "width " << c.w;
        ASSERT_EQ(PlaneCopy(dst.mask, dst), maskExpected) << "width " << c.w;
    }
}

TEST_F(KtLayerTransfer, ReplaceCarriesTransparencyIntoTheDestination) {
    src.FillMask(0xFF);
    src.mask[2 * src.pitch + 3] = 0x00;
    dst.FillMask(0xFF);
    src.Replace(dst, 0, 0, 10, 5, 8, 4);
    EXPECT_EQ(dst.mask[7 * dst.pitch + 13], 0x00);
    EXPECT_EQ(dst.mask[7 * dst.pitch + 14], 0xFF);
    EXPECT_EQ(dst.PGet(13, 7), src.PGet(3, 2));  // the hidden pixel still travels
}

TEST_F(KtLayerTransfer, ReplaceIntoLayerWithoutMaskCopiesPixelsOnly) {
    std::vector<unsigned char> buffer(40 * 13, 0);
    KtLayer bare;
    ASSERT_EQ(bare.Derive(buffer.data(), nullptr, 40, 13, 37, 13), kNoErr);
    src.Replace(bare, 0, 0, 0, 0, 21, 9);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 21; ++x) ASSERT_EQ(bare.PGet(x, y), src.PGet(x, y));
}

TEST_F(KtLayerTransfer, SameLayerTransfersBetweenSeparateRectangles) {
    const auto before = PlaneCopy(dst.pixels, dst);
    auto old = [&](int32_t x, int32_t y) { return before[static_cast<size_t>(y * dst.pitch + x)]; };
    dst.Copy(dst, 0, 0, 20, 6, 13, 5);
    dst.Plot(dst, 0, 6, 20, 0, 11, 4);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(dst.PGet(20 + x, 6 + y), old(x, y));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 11; ++x) {
            const unsigned char m = dst.mask[(6 + y) * dst.pitch + x];
            const auto want =
                static_cast<unsigned char>((old(x, 6 + y) & m) | (old(20 + x, y) & ~m));
            ASSERT_EQ(dst.PGet(20 + x, y), want);
        }
}

// ---------------------------------------------------------------------------
// Tiled transfers

// The source pixel a tiled fill puts at destination (x, y).
unsigned char TileAt(const KtLayer& tile, int64_t x, int64_t y, int64_t originX, int64_t originY) {
    auto wrap = [](int64_t v, int64_t size) { return ((v % size) + size) % size; };
    return tile.PGet(static_cast<int32_t>(wrap(x - originX, tile.width)),
                     static_cast<int32_t>(wrap(y - originY, tile.height)));
}

TEST(KtLayerTiled, TiledCopyRepeatsTheTileFromItsOrigin) {
    KtLayer tile, dst;
    ASSERT_EQ(tile.Alloc(16, 16), kNoErr);
    ASSERT_EQ(dst.Alloc(48, 24), kNoErr);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            tile.pixels[y * tile.pitch + x] = static_cast<unsigned char>(y * 16 + x);
    dst.FillPixels(0xEE);
    const auto before = PlaneCopy(dst.pixels, dst);

    tile.TiledCopy(dst, 0, 0, 40, 20, 4, 0);
    // Columns 0-3 come from the tile's columns 12-15: a tile starts at x = -12.
    EXPECT_EQ(dst.PGet(0, 0), tile.PGet(12, 0));
    EXPECT_EQ(dst.PGet(3, 17), tile.PGet(15, 1));
    EXPECT_EQ(dst.PGet(4, 0), tile.PGet(0, 0));
    EXPECT_EQ(dst.PGet(36, 16), tile.PGet(0, 0));
    for (int32_t y = 0; y < dst.rows; ++y)
        for (int32_t x = 0; x < dst.pitch; ++x) {
            const bool inArea = x < 40 && y < 20;
            const unsigned char want =
                inArea ? TileAt(tile, x, y, 4, 0) : before[static_cast<size_t>(y * dst.pitch + x)];
            ASSERT_EQ(dst.pixels[y * dst.pitch + x], want) << x << "," << y;
        }
}

TEST(KtLayerTiled, AreasAndOriginsAnywhereGiveTheSameGrid) {
    const struct {
        int32_t left, top, right, bottom, originX, originY;
    } cases[] = {
        {3, 2, 29, 17, 0, 0},
        {3, 2, 29, 17, 100, 7},
        {-20, -9, 60, 40, -3, -5},
        {5, 5, 6, 6, 1000003, -999983},
        {10, 0, 31, 24, 10, 0},
        {0, 0, 31, 24, kMaxInt, kMinInt},
        {kMinInt, kMinInt, kMaxInt, kMaxInt, 2, 3},
    };
    KtLayer tile, dst;
    ASSERT_EQ(tile.Alloc(7, 5), kNoErr);  // odd sizes so tile and blocks disagree
    ASSERT_EQ(dst.Alloc(31, 24), kNoErr);
    Pattern(tile, 4);
    for (const auto& c : cases) {
        Pattern(dst, 5);
        const auto before = PlaneCopy(dst.pixels, dst);
        tile.TiledCopy(dst, c.left, c.top, c.right, c.bottom, c.originX, c.originY);
        for (int32_t y = 0; y < dst.rows; ++y)
            for (int32_t x = 0; x < dst.pitch; ++x) {
                const bool inArea = x >= c.left && x < c.right && y >= c.top && y < c.bottom &&
                                    x < dst.width && y < dst.height;
                const unsigned char want = inArea ? TileAt(tile, x, y, c.originX, c.originY)
                                                  : before[static_cast<size_t>(y * dst.pitch + x)];
                ASSERT_EQ(dst.pixels[y * dst.pitch + x], want)
                    << "area " << c.left << "," << c.top << " origin " << c.originX << ","
                    << c.originY << " at " << x << "," << y;
            }
    }
}

TEST(KtLayerTiled, TiledPlotLeavesTransparentPartsOfTheTileAlone) {
    KtLayer tile, dst;
    ASSERT_EQ(tile.Alloc(6, 4), kNoErr);
    ASSERT_EQ(dst.Alloc(30, 20), kNoErr);
    Pattern(tile, 6);
    Pattern(dst, 7);
    const auto before = PlaneCopy(dst.pixels, dst);
    tile.TiledPlot(dst, 2, 1, 27, 19, 5, 3);
    for (int32_t y = 0; y < dst.height; ++y)
        for (int32_t x = 0; x < dst.width; ++x) {
            const unsigned char old = before[static_cast<size_t>(y * dst.pitch + x)];
            unsigned char want = old;
            if (x >= 2 && x < 27 && y >= 1 && y < 19) {
                const int32_t tx = ((x - 5) % 6 + 6) % 6, ty = ((y - 3) % 4 + 4) % 4;
                const unsigned char m = tile.mask[ty * tile.pitch + tx];
                want = static_cast<unsigned char>((tile.PGet(tx, ty) & m) | (old & ~m));
            }
            ASSERT_EQ(dst.PGet(x, y), want) << x << "," << y;
        }
}

TEST(KtLayerTiled, EmptyTileDrawsNothing) {
    KtLayer empty, dst;
    ASSERT_EQ(dst.Alloc(8, 8), kNoErr);
    dst.FillPixels(4);
    empty.TiledCopy(dst, 0, 0, 8, 8, 0, 0);
    empty.TiledPlot(dst, 0, 0, 8, 8, 0, 0);
    for (int32_t i = 0; i < 64; ++i) EXPECT_EQ(dst.pixels[i], 4);
}

// ---------------------------------------------------------------------------
// RotatePlotC

constexpr unsigned char kUntouched = 0xEE;

// A 10x6 sprite whose pixel values (row * 10 + column) name their position,
// placed at (2, 1) inside a larger source layer.
struct Sprite {
    KtLayer layer;
    static constexpr int32_t kX = 2, kY = 1, kW = 10, kH = 6;
    Sprite() {
        EXPECT_EQ(layer.Alloc(16, 9), kNoErr);
        layer.FillPixels(200);
        for (int32_t y = 0; y < kH; ++y)
            for (int32_t x = 0; x < kW; ++x)
                layer.pixels[(kY + y) * layer.pitch + kX + x] =
                    static_cast<unsigned char>(y * 10 + x);
    }
};

TEST(KtLayerRotate, AngleZeroEqualsPlotOfTheRectangle) {
    Sprite sprite;
    Pattern(sprite.layer, 3);  // patchy mask, and pixels the plot must carry
    KtLayer rotated, plotted;
    ASSERT_EQ(rotated.Alloc(30, 20), kNoErr);
    ASSERT_EQ(plotted.Alloc(30, 20), kNoErr);
    const struct { int32_t cx, cy; } centres[] = {{12, 9}, {2, 1}, {28, 18}, {-3, 4}, {14, 22}};
    for (const auto& c : centres) {
        Pattern(rotated, 8);
        Pattern(plotted, 8);
        sprite.layer.RotatePlotC(rotated, 2, 1, c.cx, c.cy, 10, 6, 0.0);
        sprite.layer.Plot(plotted, 2, 1, c.cx - 5, c.cy - 3, 10, 6);
        EXPECT_EQ(PlaneCopy(rotated.pixels, rotated), PlaneCopy(plotted.pixels, plotted))
            << "centre " << c.cx << "," << c.cy;
    }
}

TEST(KtLayerRotate, QuarterTurnsAndHalfTurnMoveEveryPixel) {
    const double pi = std::acos(-1.0);
    // Source column and row shown at box position (i, r): base + i x perI +
    // r x perR.
    struct Axis {
        int32_t base, perI, perR;
        int32_t At(int32_t i, int32_t r) const { return base + i * perI + r * perR; }
    };
    const struct {
        double angle;
        int32_t boxW, boxH;
        Axis col, row;
    } turns[] = {
        {pi / 2, 6, 10, {0, 0, 1}, {5, -1, 0}},  // clockwise: top row down the right column
        {-pi / 2, 6, 10, {9, 0, -1}, {0, 1, 0}},
        {pi, 10, 6, {9, -1, 0}, {5, 0, -1}},
    };
    Sprite sprite;
    for (const auto& t : turns) {
        KtLayer dst;
        ASSERT_EQ(dst.Alloc(24, 24), kNoErr);
        dst.FillPixels(kUntouched);
        sprite.layer.RotatePlotC(dst, Sprite::kX, Sprite::kY, 12, 11, 10, 6, t.angle);
        const int32_t left = 12 - t.boxW / 2, top = 11 - t.boxH / 2;
        for (int32_t y = 0; y < dst.height; ++y)
            for (int32_t x = 0; x < dst.width; ++x) {
                const int32_t i = x - left, r = y - top;
                const bool inBox = i >= 0 && i < t.boxW && r >= 0 && r < t.boxH;
                const int want = inBox ? t.row.At(i, r) * 10 + t.col.At(i, r) : kUntouched;
                ASSERT_EQ(dst.PGet(x, y), want) << "angle " << t.angle << " at " << x << "," << y;
            }
    }
}

TEST(KtLayerRotate, SamplesOutsideTheSourceRectangleLeaveTheDestination) {
    Sprite sprite;  // surrounded by pixels of value 200 that must never show
    KtLayer dst;
    ASSERT_EQ(dst.Alloc(40, 40), kNoErr);
    for (double angle : {0.3, 0.8, 2.0, -1.1, 4.0}) {
        dst.FillPixels(kUntouched);
        sprite.layer.RotatePlotC(dst, Sprite::kX, Sprite::kY, 20, 20, 10, 6, angle);
        int drawn = 0;
        for (int32_t y = 0; y < dst.height; ++y)
            for (int32_t x = 0; x < dst.width; ++x) {
                const int v = dst.PGet(x, y);
                if (v == kUntouched) continue;
                ++drawn;
                ASSERT_LT(v, 60) << "angle " << angle << " drew a pixel from outside";
                // The box is at most the rectangle's diagonal across.
                ASSERT_LE(std::abs(x - 20), 6);
                ASSERT_LE(std::abs(y - 20), 6);
            }
        // A rotation neither loses nor multiplies area by much.
        EXPECT_GT(drawn, 45) << angle;
        EXPECT_LT(drawn, 75) << angle;
    }
}

TEST(KtLayerRotate, SourceLimitsFollowTheSourceLayer) {
    // A rectangle reaching past the source's edges draws only what exists.
    Sprite sprite;
    KtLayer dst;
    ASSERT_EQ(dst.Alloc(40, 40), kNoErr);
    dst.FillPixels(kUntouched);
    sprite.layer.FillPixels(9);
    sprite.layer.RotatePlotC(dst, -4, -3, 20, 20, 24, 15, 0.0);
    for (int32_t y = 0; y < dst.height; ++y)
        for (int32_t x = 0; x < dst.width; ++x) {
            // Box top-left (8, 13); source (0, 0) lands at (12, 16).
            const bool fromSource = x >= 12 && x < 12 + 16 && y >= 16 && y < 16 + 9;
            ASSERT_EQ(dst.PGet(x, y), fromSource ? 9 : kUntouched) << x << "," << y;
        }
}

// A box hanging over any edge is cut there: the visible part equals the same
// rotation drawn whole on a larger layer, and nothing outside the visible
// area (padding, spare rows) is written.
TEST(KtLayerRotate, BoxOverAnyEdgeIsClippedLikeTheUnclippedDrawing) {
    constexpr int32_t kShift = 30;
    constexpr unsigned char kSentinel = 0xA5;
    KtLayer sprite;
    ASSERT_EQ(sprite.Alloc(20, 14), kNoErr);
    Pattern(sprite, 9);
    const struct {
        int32_t cx, cy;
    } centres[] = {
        {0, 0}, {12, 0},  {13, 4},  {13, 9},  {6, 9},       {0, 9},       {-1, 4},
        {6, 4}, {-9, -7}, {22, 17}, {6, -12}, {kMaxInt, 4}, {6, kMinInt},
    };
    for (double angle : {0.0, 0.3, 1.0, 2.5, -0.7}) {
        for (const auto& c : centres) {
            std::vector<unsigned char> pixels(16 * 12, kSentinel);
            KtLayer small;
            ASSERT_EQ(small.Derive(pixels.data(), nullptr, 16, 12, 13, 9), kNoErr);
            for (int32_t y = 0; y < 9; ++y)
                for (int32_t x = 0; x < 13; ++x)
                    pixels[static_cast<size_t>(y * 16 + x)] = kUntouched;
            KtLayer large;
            ASSERT_EQ(large.Alloc(13 + 2 * kShift, 9 + 2 * kShift), kNoErr);
            large.FillPixels(kUntouched);

            sprite.RotatePlotC(small, 1, 2, c.cx, c.cy, 18, 11, angle);
            const bool nearby = std::abs(int64_t{c.cx}) < 100 && std::abs(int64_t{c.cy}) < 100;
            if (nearby)
                sprite.RotatePlotC(large, 1, 2, c.cx + kShift, c.cy + kShift, 18, 11, angle);
            for (int32_t y = 0; y < 12; ++y)
                for (int32_t x = 0; x < 16; ++x) {
                    const unsigned char got = pixels[static_cast<size_t>(y * 16 + x)];
                    const bool visible = x < 13 && y < 9;
                    const unsigned char want = !visible ? kSentinel
                                               : nearby ? large.PGet(x + kShift, y + kShift)
                                                        : kUntouched;
                    ASSERT_EQ(got, want) << "angle " << angle << " centre " << c.cx << "," << c.cy
                                         << " at " << x << "," << y;
                }
        }
    }
}

TEST(KtLayerRotate, HugeOrBrokenArgumentsStayBounded) {
    KtLayer sprite, dst;
    ASSERT_EQ(sprite.Alloc(8, 8), kNoErr);
    ASSERT_EQ(dst.Alloc(16, 16), kNoErr);
    sprite.FillPixels(7);
    dst.FillPixels(kUntouched);
    sprite.RotatePlotC(dst, 0, 0, 8, 8, 4, 4, std::nan(""));
    sprite.RotatePlotC(dst, 0, 0, 8, 8, 4, 4, HUGE_VAL);
    sprite.RotatePlotC(dst, 0, 0, 8, 8, 0, 4, 0.3);
    sprite.RotatePlotC(dst, 9, 0, 8, 8, 4, 4, 0.3);  // rectangle starts past the source
    for (int32_t i = 0; i < 16 * 16; ++i) ASSERT_EQ(dst.pixels[i], kUntouched);

    // An enormous rectangle centred near the source's origin: the walk must
    // be cut to the destination, and what it draws is still the plain
    // sprite, source (0, 0) landing one pixel right of and below the centre.
    sprite.RotatePlotC(dst, -(1 << 30), -(1 << 30), 8, 8, kMaxInt, kMaxInt, 0.0);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            ASSERT_EQ(dst.PGet(x, y), x >= 9 && y >= 9 ? 7 : kUntouched) << x << "," << y;

    // Turned, the truncated 16.16 steps drift over such a walk, so where the
    // sprite lands is not pinned down; it must still finish quickly and show
    // nothing but sprite pixels.
    dst.FillPixels(kUntouched);
    sprite.RotatePlotC(dst, -(1 << 30), -(1 << 30), 8, 8, kMaxInt, kMaxInt, 0.3);
    for (int32_t i = 0; i < 16 * 16; ++i)
        ASSERT_TRUE(dst.pixels[i] == 7 || dst.pixels[i] == kUntouched) << i;
}

}  // namespace
