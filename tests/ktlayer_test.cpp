// KtLayer memory rules and the primitives that draw into one layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktlayer.h"

namespace {

// Checks KtLayer's memory handling, its drawing primitives and KtPoint by giving each test its own
// layers, calling one operation and comparing the planes or the geometry afterwards. Layers come
// from Alloc, which owns its planes, or from Derive, which borrows the caller's buffers. Shapes
// are compared as text through Picture, which sees just the visible pixels. PaddedLayer adds the
// other half of the check by surrounding the visible area with marked bytes, so a test of clipping
// needs both: one shows what was drawn, the other that nothing else was hit.
constexpr unsigned char kInk = 9;

// The visible image as text, one string per row: '#' where the pixel has
// the ink colour, '.' elsewhere. Keeps expected shapes readable.
std::vector<std::string> Picture(const KtLayer& layer) {
    std::vector<std::string> rows;
    for (int32_t y = 0; y < layer.height; ++y) {
        std::string row;
        // Any value other than kInk prints as '.', so a wrong but different pixel value looks the
        // same as an empty one here.
        for (int32_t x = 0; x < layer.width; ++x) row += layer.PGet(x, y) == kInk ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A layer over a caller-owned buffer whose padding columns and extra rows
// carry a sentinel, so a primitive that strays off the visible area shows.
struct PaddedLayer {
    // Must differ from 0 and from kInk: a stray write of the sentinel's own value would go
    // unnoticed.
    static constexpr unsigned char kSentinel = 0xA5;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> mask;
    // Declared after the two vectors, so it is destroyed before the memory it borrows.
    KtLayer layer;

    // The pitch must be a multiple of 8, or Derive refuses it, and the width and height must not
    // exceed pitch and rows. With 13, 5, 16, 8 the buffer has 128 bytes, of which 65 are visible
    // and 63 keep the sentinel.
    PaddedLayer(int32_t width, int32_t height, int32_t pitch, int32_t rows)
        : pixels(static_cast<size_t>(pitch * rows), kSentinel),
          mask(static_cast<size_t>(pitch * rows), 0xFF) {
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        EXPECT_EQ(layer.Derive(pixels.data(), mask.data(), pitch, rows, width, height), kNoErr);
        // Clears the visible pixels one by one instead of calling a fill of the layer, since
        // FillPixels also covers the padding columns and would wipe out sentinels.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) pixels[static_cast<size_t>(y * pitch + x)] = 0;
    }

    // True when every byte outside the visible area still holds the sentinel.
    bool MarginsUntouched() const {
        for (int32_t y = 0; y < layer.rows; ++y)
            for (int32_t x = 0; x < layer.pitch; ++x) {
                const bool visible = x < layer.width && y < layer.height;
                // Reads the buffer directly, because PGet answers 0 for every position outside the
                // visible area and would hide both the sentinel and any damage to it.
                if (!visible && pixels[static_cast<size_t>(y * layer.pitch + x)] != kSentinel)
                    return false;
            }
        return true;
    }
};

// ---------------------------------------------------------------------------
// Alloc, Derive, Dispose

TEST(KtLayerAlloc, PadsRowsToEightBytesAndMakesEveryMaskByteOpaque) {
    KtLayer layer;
    // A width of 13 rounds up to a pitch of 16, leaving three padding bytes in each row.
    ASSERT_EQ(layer.Alloc(13, 5), kNoErr);
    EXPECT_EQ(layer.width, 13);
    EXPECT_EQ(layer.height, 5);
    EXPECT_EQ(layer.pitch, 16);
    EXPECT_EQ(layer.rows, 5);
    EXPECT_EQ(layer.flags, 0);
    ASSERT_NE(layer.pixels, nullptr);
    ASSERT_NE(layer.mask, nullptr);
    // 8-byte blocks of a row must be able to start on an aligned address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(layer.pixels) % 8, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(layer.mask) % 8, 0u);
    // Runs over all 80 bytes, so the padding columns must be initialised as well as the visible
    // pixels.
    for (int i = 0; i < 16 * 5; ++i) {
        EXPECT_EQ(layer.mask[i], 0xFF) << "mask byte " << i;
        EXPECT_EQ(layer.pixels[i], 0) << "pixel byte " << i;  // Alloc clears the image
    }
}

TEST(KtLayerAlloc, InvalidSizesFailAndLeaveTheLayerEmpty) {
    const struct { int32_t w, h; } cases[] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {0, 0}};
    for (const auto& c : cases) {
        KtLayer layer;
        // The layer first gets real planes, so the failing call has something to drop. Unlike a
        // rejected Derive, a failed Alloc does not keep the previous image.
        ASSERT_EQ(layer.Alloc(8, 8), kNoErr);
        EXPECT_EQ(layer.Alloc(c.w, c.h), kErrInvalidArg) << c.w << "x" << c.h;
        EXPECT_EQ(layer.pixels, nullptr);
        EXPECT_EQ(layer.mask, nullptr);
        // Without planes there must be no geometry either, or drawing would
        // write through a null plane.
        EXPECT_EQ(layer.width, 0);
        EXPECT_EQ(layer.height, 0);
        // These two calls have no result to compare; they must simply return without touching the
        // null planes.
        layer.PaintRect(0, 0, 8, 8, kInk);
        layer.Line(0, 0, 7, 7, kInk);
        EXPECT_EQ(layer.PGet(0, 0), 0);
    }
}

TEST(KtLayerAlloc, SizesBeyondThirtyTwoBitPlanesReportOutOfMemory) {
    // These sizes are positive, so they are not invalid arguments but too large. Rounding
    // 2147483647 up to a multiple of 8 gives 2147483648, which no longer fits int32_t, and 65536 x
    // 65536 needs 4294967296 bytes per plane.
    const struct {
        int32_t w, h;
    } cases[] = {
        {std::numeric_limits<int32_t>::max(), 1},  // pitch itself would overflow
        {65536, 65536},
        {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max()},
    };
    for (const auto& c : cases) {
        KtLayer layer;
        EXPECT_EQ(layer.Alloc(c.w, c.h), kErrNoMemEngine) << c.w << "x" << c.h;
        EXPECT_EQ(layer.pixels, nullptr);
        EXPECT_EQ(layer.width, 0);
    }
}

TEST(KtLayerDerive, RejectsBadGeometryAndKeepsWhatTheLayerHad) {
    // 64 bytes hold the largest geometry in the table, 16 x 4. The null mask passed below is
    // permitted and is not the reason for a rejection.
    unsigned char buffer[64] = {};
    const struct {
        unsigned char* pixels;
        int32_t pitch, rows;
        const char* why;
    } cases[] = {
        {buffer, 12, 4, "pitch not a multiple of 8"},
        {buffer, 0, 4, "pitch below 8"},
        {buffer, -8, 4, "negative pitch"},
        {buffer, 16, 0, "no rows"},
        {nullptr, 16, 4, "no pixel plane"},
    };
    for (const auto& c : cases) {
        KtLayer layer;
        ASSERT_EQ(layer.Alloc(4, 3), kNoErr);
        // Remembered so that the test can tell the original plane from a newly allocated one:
        // Derive has to check its arguments before it releases anything.
        unsigned char* owned = layer.pixels;
        EXPECT_EQ(layer.Derive(c.pixels, nullptr, c.pitch, c.rows, 0, 0), kErrInvalidArg) << c.why;
        EXPECT_EQ(layer.pixels, owned) << c.why;
        EXPECT_EQ(layer.width, 4) << c.why;
        // A width of 4 was padded to one 8-byte block by Alloc, and the refused pitch must not
        // replace that value.
        EXPECT_EQ(layer.pitch, 8) << c.why;
        EXPECT_EQ(layer.flags, 0) << c.why;
    }
}

TEST(KtLayerDerive, SizesDefaultToPitchAndRows) {
    unsigned char buffer[64] = {};
    KtLayer layer;
    // A width and height of 0 mean "use the whole buffer": 16 columns from the pitch and 4 rows
    // from the row count.
    ASSERT_EQ(layer.Derive(buffer, nullptr, 16, 4, 0, 0), kNoErr);
    EXPECT_EQ(layer.width, 16);
    EXPECT_EQ(layer.height, 4);
    EXPECT_EQ(layer.flags & kKtLayerDerived, kKtLayerDerived);
    EXPECT_EQ(layer.mask, nullptr);

    // Deriving again over a derived layer replaces its geometry. The same buffer serves as both
    // planes, which is enough here because only pointers and sizes are compared.
    ASSERT_EQ(layer.Derive(buffer, buffer, 16, 4, 10, 3), kNoErr);
    EXPECT_EQ(layer.width, 10);
    EXPECT_EQ(layer.height, 3);
    EXPECT_EQ(layer.mask, buffer);
}

TEST(KtLayerDerive, ReplacesOwnedPlanesAndDisposeLeavesBorrowedMemoryAlone) {
    // The buffers live on the stack: freeing them, as an owned layer would,
    // is caught by the allocator (and by AddressSanitizer).
    unsigned char pixels[32];
    unsigned char mask[32];
    // The two planes get different contents, 0 to 31 and 0x80 to 0x9F, so the final loop would
    // notice a byte written to either one or moved between them.
    for (int i = 0; i < 32; ++i) {
        pixels[i] = static_cast<unsigned char>(i);
        mask[i] = static_cast<unsigned char>(0x80 | i);
    }
    {
        KtLayer layer;
        ASSERT_EQ(layer.Alloc(20, 20), kNoErr);  // released by Derive, or leak reports it
        ASSERT_EQ(layer.Derive(pixels, mask, 8, 4, 0, 0), kNoErr);
        // Row 1, column 3 is byte 1 * 8 + 3 = 11, and each pixel byte holds its own index.
        EXPECT_EQ(layer.PGet(3, 1), 11);
        layer.Dispose();
        EXPECT_EQ(layer.pixels, nullptr);
        EXPECT_EQ(layer.mask, nullptr);
        // Reading 0 instead of 11 shows that Dispose drops the geometry along with the pointers,
        // so later calls have no visible area to work on.
        EXPECT_EQ(layer.PGet(3, 1), 0);
        layer.Dispose();  // repeating is harmless
        // Attaches the buffers once more, so the layer reaches the end of the scope still
        // borrowing them and the destructor's path is tested separately from Dispose.
        ASSERT_EQ(layer.Derive(pixels, mask, 8, 4, 0, 0), kNoErr);
    }  // the destructor must not free borrowed planes either
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(pixels[i], i);
        EXPECT_EQ(mask[i], 0x80 | i);
    }
}

TEST(KtLayerAlloc, AllocAfterDeriveOwnsFreshPlanes) {
    unsigned char buffer[32] = {};
    KtLayer layer;
    ASSERT_EQ(layer.Derive(buffer, nullptr, 8, 4, 0, 0), kNoErr);
    // Alloc must let go of the borrowed buffer without freeing it. The derived flag also has to be
    // cleared, as it separates borrowed planes from those the layer must release itself.
    ASSERT_EQ(layer.Alloc(3, 3), kNoErr);
    EXPECT_EQ(layer.flags, 0);
    EXPECT_NE(layer.pixels, buffer);
    EXPECT_NE(layer.mask, nullptr);
}

// ---------------------------------------------------------------------------
// PGet

TEST(KtLayerPGet, ReadsVisiblePixelsAndZeroOutside) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(5, 3), kNoErr);
    // Fills the padding too, so byte 7 of row 0 really holds 7. The 0 expected there below proves
    // that PGet checks against the width of 5 and not the pitch of 8.
    layer.FillPixels(7);
    layer.pixels[2 * layer.pitch + 4] = 42;
    EXPECT_EQ(layer.PGet(4, 2), 42);
    EXPECT_EQ(layer.PGet(0, 0), 7);
    const struct {
        int32_t x, y;
    } outside[] = {{-1, 0},
                   {5, 0},
                   {0, 3},
                   {0, -1},
                   {7, 0},  // (7, 0) is padding: still outside
                   {std::numeric_limits<int32_t>::min(), 0},
                   {0, std::numeric_limits<int32_t>::max()}};
    for (const auto& p : outside) EXPECT_EQ(layer.PGet(p.x, p.y), 0) << p.x << "," << p.y;
}

// ---------------------------------------------------------------------------
// Line

TEST(KtLayerLine, DrawsTheExpectedStepPattern) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(5, 3), kNoErr);
    // Halfway points round away from the start. At x = 1 the exact y is 0.5 and the pixel goes to
    // row 1; walked from the other end, the same column goes to row 0. Both end points are drawn.
    layer.Line(0, 0, 4, 2, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"#....", ".##..", "...##"}));

    layer.FillPixels(0);
    layer.Line(4, 2, 0, 0, kInk);  // the reverse walk rounds the other way
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"##...", "..##.", "....#"}));

    layer.FillPixels(0);
    layer.Line(1, 0, 3, 2, kInk);  // equal deltas: a clean diagonal
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{".#...", "..#..", "...#."}));
}

TEST(KtLayerLine, SinglePointAndLinesEnteringFromOutside) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(4, 3), kNoErr);
    layer.Line(2, 2, 2, 2, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"....", "....", "..#."}));

    layer.FillPixels(0);
    // Starts five columns left of the layer. Points before the visible area are passed over, not
    // treated as the end of the line.
    layer.Line(-5, 0, 5, 0, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"####", "....", "...."}));

    layer.FillPixels(0);
    layer.Line(9, 9, 9, 9, kInk);  // a single point off the layer
    layer.Line(-3, -1, -3, 10, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"....", "....", "...."}));
}

// A line that leaves the layer ends there: it must not run on into the
// padding columns or the rows the layer holds below its visible height.
TEST(KtLayerLine, StopsWhereItLeavesTheVisibleArea) {
    // Three padding columns and three spare rows lie inside the buffer, so an overrun lands in
    // memory the test can inspect.
    PaddedLayer padded(13, 5, 16, 8);
    KtLayer& layer = padded.layer;
    // Running on past the pitch would wrap into the next row: x = 16 on row 1 is the same byte as
    // x = 0 on row 2. That byte is visible, so the picture is needed to catch it as well as the
    // margins.
    layer.Line(10, 1, 20, 1, kInk);
    layer.Line(2, 3, 2, 7, kInk);
    // Visits (11, 2) and (12, 3), then reaches (13, 4), which is the first padding column and must
    // not be written.
    layer.Line(11, 2, 16, 7, kInk);
    EXPECT_TRUE(padded.MarginsUntouched());
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{
                                  ".............",
                                  "..........###",
                                  "...........#.",
                                  "..#.........#",
                                  "..#..........",
                              }));
}

// Clipping by skipping must not change which pixels a line consists of: the
// part of a line that falls on a small layer equals the same part of that
// line drawn whole on a large one.
TEST(KtLayerLine, ClippedLineMatchesTheSameLineDrawnUnclipped) {
    // Large enough to keep every listed line wholly on the big layer. An added line must stay
    // within -40 to 52 in x and -40 to 50 in y, or the reference drawing would be clipped itself.
    constexpr int32_t kShift = 40;
    // Several lines appear in both directions, because the rounding depends on the end from which
    // the walk starts.
    const struct {
        int32_t x0, y0, x1, y1;
    } lines[] = {
        {-7, 3, 20, 8},  {20, 8, -7, 3},   {-3, -9, 11, 14}, {11, 14, -3, -9}, {5, -20, 7, 30},
        {15, -4, -4, 9}, {-4, 9, 15, -4},  {-10, 5, 25, 6},  {3, 12, 9, -12},  {-6, -6, 18, 18},
        {0, 0, 30, 1},   {12, 11, 12, -3}, {-2, 10, 20, -1}, {17, 2, -9, 4},
    };
    for (const auto& l : lines) {
        KtLayer small, large;
        ASSERT_EQ(small.Alloc(13, 11), kNoErr);
        ASSERT_EQ(large.Alloc(13 + 2 * kShift, 11 + 2 * kShift), kNoErr);
        small.Line(l.x0, l.y0, l.x1, l.y1, kInk);
        large.Line(l.x0 + kShift, l.y0 + kShift, l.x1 + kShift, l.y1 + kShift, kInk);
        for (int32_t y = 0; y < small.height; ++y)
            for (int32_t x = 0; x < small.width; ++x)
                ASSERT_EQ(small.PGet(x, y), large.PGet(x + kShift, y + kShift))
                    << "line " << l.x0 << "," << l.y0 << " -> " << l.x1 << "," << l.y1 << " at "
                    << x << "," << y;
    }
}

TEST(KtLayerLine, ExtremeEndPointsDoNotOverflow) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(8, 8), kNoErr);
    const int32_t big = std::numeric_limits<int32_t>::max();
    const int32_t low = std::numeric_limits<int32_t>::min();
    // Starts on the layer, so it ends after a few pixels despite its length.
    layer.Line(0, 3, big, 3, kInk);
    // From row 7 up to the lowest int32_t is a distance of 2147483655, more than int32_t can hold,
    // so the difference of the end points must be taken in a wider type.
    layer.Line(3, 7, 3, low, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{
                                  "...#....",
                                  "...#....",
                                  "...#....",
                                  "########",
                                  "...#....",
                                  "...#....",
                                  "...#....",
                                  "...#....",
                              }));
}

// ---------------------------------------------------------------------------
// FrameRect

TEST(KtLayerFrameRect, OutlinesTheHalfOpenBox) {
    // Right and bottom are exclusive: box 1,1,5,4 has its sides on columns 1 and 4 and rows 1 and
    // 3. A side that falls off the layer is left out, not moved to the layer's edge, so box
    // 3,2,9,9 shows only its top and left sides.
    const struct {
        int32_t left, top, right, bottom;
        std::vector<std::string> expected;
    } cases[] = {
        {1, 1, 5, 4, {"......", ".####.", ".#..#.", ".####.", "......"}},
        {0, 0, 1, 1, {"#.....", "......", "......", "......", "......"}},
        {2, 1, 3, 4, {"......", "..#...", "..#...", "..#...", "......"}},  // one column
        {1, 2, 5, 3, {"......", "......", ".####.", "......", "......"}},  // one row
        {1, 1, 3, 3, {"......", ".##...", ".##...", "......", "......"}},  // 2x2
        {3, 1, 3, 4, {"......", "......", "......", "......", "......"}},  // no width
        {4, 4, 1, 1, {"......", "......", "......", "......", "......"}},  // inverted
        {-2, -2, 3, 3, {"..#...", "..#...", "###...", "......", "......"}},
        {3, 2, 9, 9, {"......", "......", "...###", "...#..", "...#.."}},
    };
    for (const auto& c : cases) {
        KtLayer layer;
        ASSERT_EQ(layer.Alloc(6, 5), kNoErr);
        layer.FrameRect(c.left, c.top, c.right, c.bottom, kInk);
        EXPECT_EQ(Picture(layer), c.expected)
            << "box " << c.left << "," << c.top << "," << c.right << "," << c.bottom;
    }
}

TEST(KtLayerFrameRect, FourByThreeBoxSetsExactlyItsBorder) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(4, 3), kNoErr);
    // The box is as large as the layer, so its last column is 3 and its last row is 2. Ten of the
    // twelve pixels are set, and the two inner ones stay clear.
    layer.FrameRect(0, 0, 4, 3, kInk);
    EXPECT_EQ(Picture(layer), (std::vector<std::string>{"####", "#..#", "####"}));
}

// ---------------------------------------------------------------------------
// PaintRect, FillPixels, FillMask

TEST(KtLayerPaintRect, ClampsSwapsAndFillsHalfOpenBoxes) {
    // Reversed edges are swapped here, each axis on its own, whereas FrameRect draws nothing for
    // an inverted box. Equal edges still give an empty box, since there is no column or row
    // between them.
    const struct {
        int32_t left, top, right, bottom;
        std::vector<std::string> expected;
    } cases[] = {
        {2, 2, 5, 4, {".............", ".............", "..###........", "..###........"}},
        {5, 4, 2, 2, {".............", ".............", "..###........", "..###........"}},
        {5, 1, 2, 3, {".............", "..###........", "..###........", "............."}},
        {3, 0, 3, 4, {".............", ".............", ".............", "............."}},
        {0, 2, 13, 2, {".............", ".............", ".............", "............."}},
        {-10,
         -10,
         1000,
         1000,
         {"#############", "#############", "#############", "#############"}},
        {11, -5, 99, 1, {"...........##", ".............", ".............", "............."}},
        {-4, 3, -1, 9, {".............", ".............", ".............", "............."}},
    };
    for (const auto& c : cases) {
        // A new buffer for each case keeps earlier paint out of the picture. The two spare rows
        // and three padding columns catch boxes that are clamped to the pitch or row count instead
        // of the visible size.
        PaddedLayer padded(13, 4, 16, 6);
        padded.layer.PaintRect(c.left, c.top, c.right, c.bottom, kInk);
        EXPECT_EQ(Picture(padded.layer), c.expected)
            << "box " << c.left << "," << c.top << "," << c.right << "," << c.bottom;
        EXPECT_TRUE(padded.MarginsUntouched());
    }
}

TEST(KtLayerFill, CoversTheVisibleRowsOverTheirFullPitchOnly) {
    // The fills work on whole rows of 16 bytes, unlike PaintRect, which stops at the width. They
    // therefore change the first 48 bytes of each plane and leave the 32 bytes of the two spare
    // rows as they were.
    PaddedLayer padded(13, 3, 16, 5);
    padded.layer.FillPixels(0x3C);
    padded.layer.FillMask(0x00);
    for (int32_t i = 0; i < 16 * 5; ++i) {
        const bool filled = i < 16 * 3;  // padding columns of visible rows included
        EXPECT_EQ(padded.pixels[static_cast<size_t>(i)], filled ? 0x3C : PaddedLayer::kSentinel)
            << "byte " << i;
        EXPECT_EQ(padded.mask[static_cast<size_t>(i)], filled ? 0x00 : 0xFF) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// ExchangePixels, ChromaKey

TEST(KtLayerExchangePixels, SwapsImageAndMask) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(8, 2), kNoErr);
    layer.FillPixels(0x11);
    layer.FillMask(0x00);
    // The addresses are kept to show that the planes trade places by pointer, without copying
    // their bytes.
    unsigned char* image = layer.pixels;
    unsigned char* maskPlane = layer.mask;
    layer.ExchangePixels();
    EXPECT_EQ(layer.pixels, maskPlane);
    EXPECT_EQ(layer.mask, image);
    EXPECT_EQ(layer.PGet(3, 1), 0x00);
    // Byte 9 is row 1, column 1 with a pitch of 8; it now shows the value that was filled into the
    // image.
    EXPECT_EQ(layer.mask[9], 0x11);
}  // both planes are still owned and released by the destructor

TEST(KtLayerExchangePixels, LayerWithoutMaskKeepsItsImage) {
    unsigned char buffer[16] = {5};
    KtLayer layer;
    ASSERT_EQ(layer.Derive(buffer, nullptr, 8, 2, 0, 0), kNoErr);
    // Swapping regardless would leave a null pixel plane under a layer that still has a size, so
    // the call must do nothing without a mask.
    layer.ExchangePixels();
    EXPECT_EQ(layer.pixels, buffer);
    EXPECT_EQ(layer.PGet(0, 0), 5);
}

TEST(KtLayerChromaKey, KeyEverywhereClearsTheWholeMask) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(13, 5), kNoErr);
    layer.FillPixels(0);
    // 0 is a key like any other value and does not mean "no key". The padding bytes hold 0 as
    // well, so all 80 mask bytes are expected to be cleared.
    layer.ChromaKey(0);
    for (int32_t i = 0; i < layer.pitch * layer.rows; ++i) EXPECT_EQ(layer.mask[i], 0x00) << i;
}

TEST(KtLayerChromaKey, ClearsOnlyKeyPixelsAndKeepsTransparentOnesTransparent) {
    KtLayer layer;
    ASSERT_EQ(layer.Alloc(8, 2), kNoErr);
    // Two rows of eight. Byte 0 is a key pixel and turns transparent, byte 7 is not a key but was
    // transparent already and stays so. Partial masks follow the same rule: byte 11 keeps 0x0F,
    // while byte 13 has the key and drops from 0xF0 to 0x00.
    const unsigned char image[16] = {3, 7, 3, 0, 3, 3, 255, 7, 7, 7, 3, 1, 2, 3, 4, 3};
    const unsigned char before[16] = {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                                      0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xF0, 0xFF, 0xFF};
    const unsigned char after[16] = {0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x00,
                                     0xFF, 0xFF, 0x00, 0x0F, 0xFF, 0x00, 0xFF, 0x00};
    for (int i = 0; i < 16; ++i) {
        // A plain index works for both planes because a width of 8 needs no padding, so the rows
        // follow each other directly.
        layer.pixels[i] = image[i];
        layer.mask[i] = before[i];
    }
    layer.ChromaKey(3);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(layer.mask[i], after[i]) << "byte " << i;
        EXPECT_EQ(layer.pixels[i], image[i]) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------
// KtPoint

TEST(KtPoint, SetAndAddWorkOnBothCoordinates) {
    // The constructor takes v first and h second, so 3 is v and -4 is h.
    KtPoint p(3, -4);
    KtPoint q;
    // Uses the value of the assignment expression itself, which must carry the assigned
    // coordinates.
    const KtPoint assigned = (q = p);
    EXPECT_EQ(q.v, 3);
    EXPECT_EQ(q.h, -4);
    EXPECT_EQ(assigned.v, 3);
    // The result of += must be the updated point: -4 + 20 gives 16 in both q.h and sum.h.
    const KtPoint sum = (q += KtPoint(10, 20));
    EXPECT_EQ(q.v, 13);
    EXPECT_EQ(q.h, 16);
    EXPECT_EQ(sum.h, 16);
}

}  // namespace
