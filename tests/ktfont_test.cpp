// KtFont: cutting glyphs from a font image, drawing them in colours through
// the colour cache, and the own-colour forms.
#include "engine/ktfont.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kterrors.h"

namespace {

constexpr unsigned char kInk = 255;
constexpr uint16_t kCellW = 5;
constexpr uint16_t kCellH = 3;

void SetPixel(KtLayer& layer, int x, int y, unsigned char value) {
    layer.pixels[y * layer.pitch + x] = value;
}

unsigned char Pixel(const KtLayer& layer, int x, int y) {
    return layer.pixels[y * layer.pitch + x];
}

// Ink pattern of each code's cell in the synthetic image; differs per code.
bool PatternInk(int code, int x, int y) { return (x * 3 + y * 5 + code) % 4 == 0; }

// A 3x2 grid of 5x3 cells, plus two stray columns on the right that do not
// make up a whole cell and must never show up in a glyph.
void MakeGridImage(KtLayer& image) {
    ASSERT_EQ(image.Alloc(3 * kCellW + 2, 2 * kCellH), kNoErr);
    image.FillPixels(0);
    for (int code = 0; code < 6; ++code) {
        for (int y = 0; y < kCellH; ++y) {
            for (int x = 0; x < kCellW; ++x) {
                if (PatternInk(code, x, y)) {
                    SetPixel(image, (code % 3) * kCellW + x, (code / 3) * kCellH + y, kInk);
                }
            }
        }
    }
    for (int y = 0; y < image.height; ++y) {
        SetPixel(image, 3 * kCellW, y, kInk);
        SetPixel(image, 3 * kCellW + 1, y, kInk);
    }
}

void MakeTarget(KtLayer& target, unsigned char background, int w = 24, int h = 10) {
    ASSERT_EQ(target.Alloc(w, h), kNoErr);
    target.FillPixels(background);
}

// What a target of the given background holds after glyphs were plotted.
struct Drawn {
    int code;
    int x;
    int y;
    unsigned char colour;
};

std::vector<unsigned char> Expected(const KtLayer& target, unsigned char background,
                                    const std::vector<Drawn>& drawn) {
    std::vector<unsigned char> picture(static_cast<size_t>(target.width * target.height),
                                       background);
    for (const Drawn& d : drawn) {
        for (int y = 0; y < kCellH; ++y) {
            for (int x = 0; x < kCellW; ++x) {
                const int tx = d.x + x;
                const int ty = d.y + y;
                if (tx < 0 || ty < 0 || tx >= target.width || ty >= target.height) continue;
                if (PatternInk(d.code, x, y)) picture[ty * target.width + tx] = d.colour;
            }
        }
    }
    return picture;
}

std::vector<unsigned char> Actual(const KtLayer& target) {
    std::vector<unsigned char> picture;
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) picture.push_back(Pixel(target, x, y));
    }
    return picture;
}

class KtFontGrid : public ::testing::Test {
protected:
    void SetUp() override {
        MakeGridImage(image);
        ASSERT_EQ(font.Init(image, 6, kCellW, kCellH, 0), kNoErr);
        MakeTarget(target, kBackground);
    }

    static constexpr unsigned char kBackground = 3;
    KtLayer image;
    KtFont font;
    KtLayer target;
};

TEST(KtFont, InitRejectsZeroCountOrCellSizeAndLeavesTheFontEmpty) {
    KtLayer image;
    MakeGridImage(image);
    struct Case {
        uint16_t count, w, h;
    };
    for (const Case& c : {Case{0, 5, 3}, Case{6, 0, 3}, Case{6, 5, 0}}) {
        KtFont font;
        ASSERT_EQ(font.Init(image, 6, kCellW, kCellH, 0), kNoErr);
        EXPECT_EQ(font.Init(image, c.count, c.w, c.h, 0), kErrInvalidArg)
            << c.count << " " << c.w << "x" << c.h;
        EXPECT_EQ(font.count, 0);
        EXPECT_EQ(font.glyphs, nullptr);
        KtLayer target;
        MakeTarget(target, 0);
        EXPECT_EQ(font.Plot(target, 1, 0, 0), 0);
    }
}

TEST_F(KtFontGrid, EveryCellBecomesItsGlyphInkInTheCurrentColour) {
    font.SetColor(7);
    for (int code = 0; code < 6; ++code) {
        target.FillPixels(kBackground);
        EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(code), 2, 1), kCellW);
        EXPECT_EQ(Actual(target), Expected(target, kBackground, {{code, 2, 1, 7}}))
            << "code " << code;
    }
}

TEST_F(KtFontGrid, CodeNotBelowCountDrawsNothing) {
    for (int code : {6, 7, 200, 255}) {
        EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(code), 0, 0), 0) << code;
    }
    EXPECT_EQ(Actual(target), Expected(target, kBackground, {}));
}

TEST_F(KtFontGrid, StringPlotSetsCharactersSideBySideAndSumsTheAdvances) {
    font.SetColor(9);
    EXPECT_EQ(font.Plot(target, "\x01\x02\x05", 1, 2), 3 * kCellW);
    EXPECT_EQ(Actual(target),
              Expected(target, kBackground, {{1, 1, 2, 9}, {2, 6, 2, 9}, {5, 11, 2, 9}}));

    // A code the font lacks advances nothing, so the next one takes its place.
    target.FillPixels(kBackground);
    EXPECT_EQ(font.Plot(target, "\x04\x09\x03", 0, 0), 2 * kCellW);
    EXPECT_EQ(Actual(target), Expected(target, kBackground, {{4, 0, 0, 9}, {3, 5, 0, 9}}));

    EXPECT_EQ(font.Plot(target, "", 0, 0), 0);
}

TEST_F(KtFontGrid, ColourFormsDrawInTheirColourAndRestoreTheCurrentOne) {
    font.SetColor(7);
    EXPECT_EQ(font.Plot(target, 1, 0, 0, 20), kCellW);
    EXPECT_EQ(font.colour, 7);
    EXPECT_EQ(font.Plot(target, "\x02\x03", 5, 0, 21), 2 * kCellW);
    EXPECT_EQ(font.colour, 7);
    EXPECT_EQ(font.Plot(target, 4, 15, 0), kCellW);
    EXPECT_EQ(Actual(target),
              Expected(target, kBackground,
                       {{1, 0, 0, 20}, {2, 5, 0, 21}, {3, 10, 0, 21}, {4, 15, 0, 7}}));
}

TEST_F(KtFontGrid, GlyphsAreClippedAtTheTargetsEdges) {
    font.SetColor(6);
    const int right = target.width - 2;
    const int bottom = target.height - 1;
    EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(0), -2, -1), kCellW);
    EXPECT_EQ(font.Plot(target, 5, right, bottom), kCellW);
    EXPECT_EQ(font.Plot(target, 3, target.width, 0), kCellW);
    EXPECT_EQ(Actual(target),
              Expected(target, kBackground, {{0, -2, -1, 6}, {5, right, bottom, 6}}));
}

// Every cache entry's layer must hold exactly its recorded colour, or text
// would come out in a colour other than the one asked for.
void ExpectCacheConsistent(const KtFont& font) {
    for (int i = 0; i < kKtFontCacheSize; ++i) {
        const KtLayer& layer = *font.cacheLayers[i];
        for (int y = 0; y < layer.height; ++y) {
            for (int x = 0; x < layer.width; ++x) {
                ASSERT_EQ(Pixel(layer, x, y), font.cacheColours[i]) << "entry " << i;
            }
        }
    }
}

TEST_F(KtFontGrid, ColourCacheKeepsThe32MostRecentColoursInOrder) {
    for (int k = 1; k <= 33; ++k) font.SetColor(static_cast<unsigned char>(k));
    // 33 colours were used since the start (0 included): the oldest are gone.
    for (int i = 0; i < kKtFontCacheSize; ++i) EXPECT_EQ(font.cacheColours[i], 33 - i) << i;
    ExpectCacheConsistent(font);

    // A cached colour moves to the front with its own layer; the entries in
    // front of it shift back by one and the rest stay put.
    std::vector<KtLayer*> before(font.cacheLayers, font.cacheLayers + kKtFontCacheSize);
    font.SetColor(10);  // entry 23
    EXPECT_EQ(font.colour, 10);
    EXPECT_EQ(font.cacheColours[0], 10);
    EXPECT_EQ(font.cacheLayers[0], before[23]);
    for (int i = 1; i <= 23; ++i) EXPECT_EQ(font.cacheLayers[i], before[i - 1]) << i;
    for (int i = 24; i < kKtFontCacheSize; ++i) EXPECT_EQ(font.cacheLayers[i], before[i]) << i;
    ExpectCacheConsistent(font);

    // Asking for the current colour changes nothing.
    before.assign(font.cacheLayers, font.cacheLayers + kKtFontCacheSize);
    font.SetColor(10);
    EXPECT_EQ(std::vector<KtLayer*>(font.cacheLayers, font.cacheLayers + kKtFontCacheSize), before);

    // The evicted colour 1 takes over the least recently used entry (colour
    // 2), which is refilled, and drawing uses it.
    font.SetColor(1);
    EXPECT_EQ(font.cacheLayers[0], before[31]);
    EXPECT_EQ(font.cacheColours[0], 1);
    EXPECT_EQ(font.cacheColours[31], 3);
    ExpectCacheConsistent(font);
    font.Plot(target, 2, 0, 0);
    EXPECT_EQ(Actual(target), Expected(target, kBackground, {{2, 0, 0, 1}}));
}

TEST(KtFont, CellsPastTheImageEdgeComeOutBlank) {
    // One whole 5x3 cell across, one full cell row plus one row of the next.
    KtLayer image;
    ASSERT_EQ(image.Alloc(7, 4), kNoErr);
    image.FillPixels(kInk);
    KtFont font;
    ASSERT_EQ(font.Init(image, 4, kCellW, kCellH, 0), kNoErr);

    KtLayer target;
    MakeTarget(target, 0);
    font.SetColor(5);
    EXPECT_EQ(font.Plot(target, "\x01\x02\x03", 0, 0), 3 * kCellW);
    for (int y = 0; y < target.height; ++y) {
        for (int x = 0; x < target.width; ++x) {
            // Only the part of cell 1 inside the image (its top row) has ink.
            const bool ink = y == 0 && x < kCellW;
            EXPECT_EQ(Pixel(target, x, y), ink ? 5 : 0) << "(" << x << ", " << y << ")";
        }
    }
}

TEST(KtFont, ImageNarrowerThanOneCellGivesBlankGlyphs) {
    KtLayer image;
    ASSERT_EQ(image.Alloc(kCellW - 1, kCellH), kNoErr);
    image.FillPixels(kInk);
    KtFont font;
    ASSERT_EQ(font.Init(image, 3, kCellW, kCellH, 0), kNoErr);
    KtLayer target;
    MakeTarget(target, 0);
    font.SetColor(5);
    EXPECT_EQ(font.Plot(target, "\x01\x02", 0, 0), 2 * kCellW);
    EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(0), 10, 0), kCellW);
    EXPECT_EQ(Actual(target), std::vector<unsigned char>(Actual(target).size(), 0));
}

// Own-colour glyphs: two 4x2 cells whose top-left pixel colour (9) is the
// transparent one.
class KtFontOwnColours : public ::testing::Test {
protected:
    void SetUp() override {
        const unsigned char rows[2][8] = {{9, 1, 2, 9, 6, 9, 9, 7}, {3, 9, 4, 5, 9, 8, 9, 9}};
        ASSERT_EQ(image.Alloc(8, 2), kNoErr);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 8; ++x) SetPixel(image, x, y, rows[y][x]);
        }
        MakeTarget(target, 0, 12, 4);
    }

    std::vector<unsigned char> Drawn(const unsigned char (&expected)[4][12]) {
        std::vector<unsigned char> picture;
        for (const auto& row : expected) picture.insert(picture.end(), row, row + 12);
        return picture;
    }

    KtLayer image;
    KtFont font;
    KtLayer target;
};

TEST_F(KtFontOwnColours, ChromaKeyedGlyphsKeepTheirColoursAndIgnoreSetColor) {
    ASSERT_EQ(font.Init(image, 2, 4, 2, kKtFontOwnColours), kNoErr);
    font.SetColor(40);
    EXPECT_EQ(font.colour, 0);
    EXPECT_EQ(font.Plot(target, "\x01", 1, 1, 50), 4);
    EXPECT_EQ(font.colour, 0);
    EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(0), 6, 2), 4);
    const unsigned char expected[4][12] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 6, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 8, 0, 0, 0, 0, 1, 2, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 3, 0, 4, 5, 0, 0},
    };
    EXPECT_EQ(Actual(target), Drawn(expected));
}

TEST_F(KtFontOwnColours, OpaqueGlyphsDrawTheirBackgroundToo) {
    ASSERT_EQ(font.Init(image, 2, 4, 2, kKtFontOwnColours | kKtFontOpaque), kNoErr);
    EXPECT_EQ(font.Plot(target, 1, 1, 1), 4);
    EXPECT_EQ(font.Plot(target, static_cast<unsigned char>(0), 9, 3), 4);
    const unsigned char expected[4][12] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0, 6, 9, 9, 7, 0, 0, 0, 0, 0, 0, 0},
        {0, 9, 8, 9, 9, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 1, 2},
    };
    EXPECT_EQ(Actual(target), Drawn(expected));
}

TEST_F(KtFontGrid, DisposedFontDrawsNothing) {
    font.Dispose();
    EXPECT_EQ(font.count, 0);
    font.SetColor(4);
    EXPECT_EQ(font.Plot(target, 1, 0, 0), 0);
    EXPECT_EQ(font.Plot(target, "\x01\x02", 0, 0, 8), 0);
    EXPECT_EQ(Actual(target), Expected(target, kBackground, {}));
}

}  // namespace
