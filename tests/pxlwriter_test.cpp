// The PXL encoder, checked through the engine's decoder: every encoding of a
// range of pictures decodes to the original, the default picks the smallest,
// and the file's layout, escape choice and margins follow the format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>

#include "common/kterrors.h"
#include "engine/PixLayer.Loader.h"
#include "engine/PixLayer.h"
#include "pxl_test_support.h"
#include "tools/datawriters/pxlwriter.h"

namespace {

// Feeds generated pictures to PxlWriter_Encode and checks the result in two ways: by decoding it
// with the engine and by looking at the bytes. Pictures builds the parameter list, and RoundTrip
// sends each entry through Encode and ExpectDecodesTo for the three single encodings and for the
// default choice. The plain tests below use ChunksOf to split a file into chunks and compare ids
// and data with bytes worked out by hand. The generators use no outside randomness, so a failure
// repeats with the same pixels.
struct Picture {
    std::string name;
    uint16_t width;
    uint16_t height;
    PxlBytes pixels;
    bool withPalette;
    PxlMarginMode marginMode;
    PxlMarginRec margin;
    uint16_t colourCount;
};

// Test names already say which picture failed; print just that.
void PrintTo(const Picture& pic, std::ostream* os) { *os << pic.name; }

// A linear congruential step. Unsigned arithmetic wraps modulo 2^32, and the upper half is
// returned because the low bits of such a generator repeat after short periods. The result lies in
// 0..65535; a state of 1 becomes 1103527590 and gives 16838.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 16;
}

Picture Make(const std::string& name, uint16_t width, uint16_t height,
             const std::function<unsigned char(int x, int y)>& colourAt) {
    // The values are matched to Picture's fields by position, so a new or moved field has to be
    // reflected here. Widening width to size_t first keeps the product from being computed as int.
    Picture pic{name,
                width,
                height,
                PxlBytes(static_cast<size_t>(width) * height),
                false,
                kPxlMarginNone,
                PxlMarginRec{0, 0, 0, 0, 0},
                0};
    for (int y = 0; y < height; y++) {
        // Pixels are stored row by row without padding, and the colour function's result is cut to
        // a byte.
        for (int x = 0; x < width; x++)
            pic.pixels[static_cast<size_t>(y) * width + x] = colourAt(x, y);
    }
    return pic;
}

Picture Noise(const std::string& name, uint16_t width, uint16_t height, unsigned levels,
              uint32_t seed) {
    return Make(name, width, height, [seed, levels](int x, int y) mutable {
        // The state is rebuilt from the seed and the position for each pixel, so a colour does not
        // depend on the order of calls. The first number is thrown away to mix neighbouring states
        // before one is used.
        uint32_t s = seed + static_cast<uint32_t>(y * 7919 + x);
        NextRandom(s);
        return static_cast<unsigned char>(NextRandom(s) % levels);
    });
}

PxlBytes TestPalette() {
    PxlBytes palette(kPixLayerPaletteBytes);
    // The sum wraps at 256, so entry 0 is 1 and entry 20 is 261 - 256 = 5. As 13 is odd, no value
    // comes back within 256 entries, and shifted or swapped palette bytes show up in a comparison.
    for (int i = 0; i < kPixLayerPaletteBytes; i++)
        palette[i] = static_cast<unsigned char>(i * 13 + 1);
    return palette;
}

// Each picture stresses a different part of the encoder. The names become test names through the
// suite below, so they must be unique and hold only letters, digits and underscores.
std::vector<Picture> Pictures() {
    std::vector<Picture> list;
    list.push_back(Make("flat", 16, 16, [](int, int) { return 3; }));
    list.push_back(Noise("noise", 37, 23, 256, 1));
    list.push_back(Noise("fewColourNoise", 33, 9, 4, 2));
    list.push_back(Make("horizontalGradient", 64, 16, [](int x, int) { return x * 4; }));
    list.push_back(Make("verticalGradient", 16, 64, [](int, int y) { return y / 3; }));
    // Bands of 20 pixels on rows of 13 make runs continue past the end of a row.
    list.push_back(
        Make("bandsCrossingRows", 13, 11, [](int x, int y) { return (y * 13 + x) / 20; }));
    list.push_back(Make("onePixel", 1, 1, [](int, int) { return 200; }));
    list.push_back(Make("oneRow", 31, 1, [](int x, int) { return x % 3 == 0 ? 1 : 2; }));
    list.push_back(Make("oneColumn", 1, 29, [](int, int y) { return y / 4; }));
    list.push_back(Noise("oddWidth", 7, 5, 3, 3));
    // In reading order this is three long runs: 801 pixels of 250, 499 of 9 and 800 of 250. Their
    // lengths need more than one 7-bit group.
    list.push_back(Make("wideRuns", 700, 3,
                        [](int x, int y) { return y == 1 && x > 100 && x < 600 ? 9 : 250; }));
    list.push_back(Make("longRunsManyColours", 300, 4, [](int x, int y) {
        // Row 2 counts 0..255 and wraps to 0..43, so it uses every byte value. The other rows are
        // two runs of 150, colours 255 and 254.
        return static_cast<unsigned char>(y == 2 ? x : 255 - (x / 150));
    }));
    list.push_back(Make("all256Colours", 16, 16, [](int x, int y) { return y * 16 + x; }));
    list.push_back(Make("repeatedPattern", 64, 64, [](int x, int y) {
        // The colour depends on the pixel index modulo 97, so the pattern repeats every 97 pixels
        // and starts at a different place in each 64-pixel row. Matches are therefore not lined up
        // with the rows.
        uint32_t s = static_cast<uint32_t>((y * 64 + x) % 97);
        NextRandom(s);
        return static_cast<unsigned char>(NextRandom(s));
    }));
    list.push_back(Make("escapeValueEverywhere", 24, 8, [](int x, int y) {
        // Neighbours in a row differ by 11 modulo 256, so there are no runs inside a row.
        return static_cast<unsigned char>((x * 11 + y * 5) & 0xFF);
    }));

    // Explicit colour count below 256 on a picture using every value: the
    // escape value then has to appear as runs of one.
    Picture forcedEscape =
        Make("allColoursEscaped", 16, 16, [](int x, int y) { return y * 16 + x; });
    forcedEscape.colourCount = 16;
    list.push_back(forcedEscape);

    Picture framed = Make("all256ColoursInMargin", 20, 19, [](int x, int y) {
        // The frame leaves a 16 by 16 middle that holds each value once. Colour 5 is therefore
        // both the margin colour and a pixel inside, at x 7, y 1.
        if (x < 2 || x >= 18 || y < 1 || y >= 17) return 5;
        return (y - 1) * 16 + (x - 2);
    });
    framed.marginMode = kPxlMarginGiven;
    // Colour 5, one row at the top, two at the bottom and two columns on each side, matching the
    // conditions in the lambda above.
    framed.margin = PxlMarginRec{5, 1, 2, 2, 2};
    framed.withPalette = true;
    list.push_back(framed);

    Picture detected = Make("detectedMargin", 23, 17, [](int x, int y) {
        if (y < 3 || x < 1 || x >= 21) return 9;
        // The middle only uses 0..6, so colour 9 belongs to the margin alone: three rows at the
        // top, one column left, two right.
        return (x * y) % 7;
    });
    detected.marginMode = kPxlMarginDetect;
    list.push_back(detected);

    Picture palette = Noise("withPalette", 12, 12, 8, 4);
    palette.withPalette = true;
    list.push_back(palette);
    return list;
}

struct Encoded {
    short err;
    PxlBytes file;
    PxlEncoding used;
};

Encoded Encode(const Picture& pic, PxlEncoding encoding, const PxlBytes& palette) {
    PxlWriteOptionsRec options;
    options.encoding = encoding;
    // The options only point at the palette, which has to outlive the encode call. Null asks for a
    // file without one.
    options.palette = pic.withPalette ? palette.data() : nullptr;
    options.marginMode = pic.marginMode;
    options.margin = pic.margin;
    options.colourCount = pic.colourCount;
    // The preset is not one of the single encodings, so a caller comparing used with the encoding
    // it asked for notices if the writer never filled it in.
    Encoded result{0, {}, kPxlEncodingSmallest};
    result.err = PxlWriter_Encode(pic.pixels.data(), pic.width, pic.height, options, result.file,
                                  &result.used);
    return result;
}

// Decodes a whole file in memory and checks it against the picture.
void ExpectDecodesTo(const PxlBytes& file, const Picture& pic, const PxlBytes& palette) {
    // The size check comes first because the next lines read the 8-byte header. The length field
    // counts what follows that header.
    ASSERT_GE(file.size(), 8u);
    ASSERT_EQ(std::memcmp(file.data(), "Pxlr", 4), 0);
    ASSERT_EQ(ReadBE32(&file[4]), file.size() - 8);
    // The filler reveals whether the decoder touched the palette: for a picture without one, the
    // last check expects these bytes to be unchanged.
    PxlBytes decodedPalette(kPixLayerPaletteBytes, 0xAB);
    PixLayer* layer = nullptr;
    ASSERT_EQ(GetPixLayerFromMemory(&layer, file.data() + 8, static_cast<uint32_t>(file.size() - 8),
                                    decodedPalette.data()),
              kNoErr);
    // From here on the checks are EXPECT, not ASSERT, so that a mismatch still reaches
    // DisposePixLayer.
    EXPECT_EQ(layer->width, pic.width);
    EXPECT_EQ(layer->height, pic.height);
    EXPECT_TRUE(PxlVisiblePixels(*layer) == pic.pixels) << "pixels differ";
    DisposePixLayer(layer);
    EXPECT_EQ(decodedPalette, pic.withPalette ? palette : PxlBytes(kPixLayerPaletteBytes, 0xAB));
}

class RoundTrip : public ::testing::TestWithParam<Picture> {};

TEST_P(RoundTrip, EveryEncodingDecodesToTheOriginalAndDefaultIsSmallest) {
    const Picture& pic = GetParam();
    const PxlBytes palette = TestPalette();
    size_t smallestSingle = SIZE_MAX;
    for (PxlEncoding encoding : {kPxlEncodingPIX1, kPxlEncodingPIX5, kPxlEncodingPIXA}) {
        SCOPED_TRACE(encoding);
        const Encoded e = Encode(pic, encoding, palette);
        ASSERT_EQ(e.err, kNoErr);
        EXPECT_EQ(e.used, encoding);
        ExpectDecodesTo(e.file, pic, palette);
        smallestSingle = std::min(smallestSingle, e.file.size());
    }
    // The default has to match the best of the three sizes just measured. Encoding again with the
    // reported choice must give identical bytes, which ties used to the file really written.
    const Encoded best = Encode(pic, kPxlEncodingSmallest, palette);
    ASSERT_EQ(best.err, kNoErr);
    ExpectDecodesTo(best.file, pic, palette);
    EXPECT_EQ(best.file.size(), smallestSingle);
    EXPECT_EQ(Encode(pic, best.used, palette).file, best.file);
    EXPECT_EQ(Encode(pic, kPxlEncodingSmallest, palette).file, best.file) << "not deterministic";
}

INSTANTIATE_TEST_SUITE_P(PxlWriter, RoundTrip, ::testing::ValuesIn(Pictures()),
                         [](const ::testing::TestParamInfo<Picture>& info) {
                             return info.param.name;
                         });

// ---------------------------------------------------------------------------
// Layout

struct ChunkView {
    std::string id;
    PxlBytes data;
};

// Walks the body from offset 12, past the 8-byte header and the 4 unread bytes. A chunk is a
// 4-byte id, a big-endian length and its data, with no padding: an IINF chunk of 6 bytes at 12
// puts the next one at 12 + 8 + 6 = 26.
std::vector<ChunkView> ChunksOf(const PxlBytes& file) {
    std::vector<ChunkView> chunks;
    size_t offset = 8 + 4;
    while (offset + 8 <= file.size()) {
        const uint32_t length = ReadBE32(&file[offset + 4]);
        // A chunk that claims more than is left ends the walk, and the offset check after the loop
        // then reports it.
        if (offset + 8 + length > file.size()) break;
        chunks.push_back(
            ChunkView{std::string(file.begin() + offset, file.begin() + offset + 4),
                      PxlBytes(file.begin() + offset + 8, file.begin() + offset + 8 + length)});
        offset += 8 + length;
    }
    EXPECT_EQ(offset, file.size()) << "chunks must fill the body exactly";
    return chunks;
}

std::string ChunkIds(const std::vector<ChunkView>& chunks) {
    std::string ids;
    for (const ChunkView& c : chunks) ids += c.id + " ";
    return ids;
}

TEST(PxlWriter, FileLayoutAndChunkOrder) {
    // Column 0 and row 4 are colour 7 throughout, so the margin is one column and one row.
    // Elsewhere x + y reaches 5 + 3 = 8, the highest index.
    Picture pic = Make("framed", 6, 5, [](int x, int y) { return x == 0 || y == 4 ? 7 : x + y; });
    const PxlBytes palette = TestPalette();
    PxlWriteOptionsRec options;
    options.palette = palette.data();
    options.marginMode = kPxlMarginDetect;
    options.encoding = kPxlEncodingPIX5;
    PxlBytes file;
    ASSERT_EQ(PxlWriter_Encode(pic.pixels.data(), 6, 5, options, file), kNoErr);
    EXPECT_EQ(PxlBytes(file.begin() + 8, file.begin() + 12), PxlBytes(4, 0))
        << "unread bytes are zero";

    const std::vector<ChunkView> chunks = ChunksOf(file);
    ASSERT_EQ(ChunkIds(chunks), "IINF CLUT MGIN PIX5 ");
    EXPECT_EQ(chunks[0].data, PxlBytes({0, 6, 0, 5, 0, 9}));  // 6x5, highest index 8 + 1
    EXPECT_EQ(chunks[1].data, palette);
    EXPECT_EQ(chunks[2].data, PxlBytes({7, 0, 1, 1, 0}));  // colour 7: bottom 1, left 1

    // Without palette or margin only IINF and the pixel chunk remain.
    PxlWriteOptionsRec plain;
    plain.encoding = kPxlEncodingPIXA;
    // The same vector is passed again; the two ids expected below show that its old content is
    // replaced, not appended to.
    ASSERT_EQ(PxlWriter_Encode(pic.pixels.data(), 6, 5, plain, file), kNoErr);
    EXPECT_EQ(ChunkIds(ChunksOf(file)), "IINF PIXA ");
}

TEST(PxlWriter, RunLengthTokensOfAFlatPicture) {
    const Picture flat = Make("flat", 16, 16, [](int, int) { return 3; });
    PxlWriteOptionsRec options;
    options.encoding = kPxlEncodingPIX1;
    PxlBytes file;
    ASSERT_EQ(PxlWriter_Encode(flat.pixels.data(), 16, 16, options, file), kNoErr);
    // Colour count 4 (< 256): escape byte, then one run of 256 (VLQ 82 00).
    EXPECT_EQ(ChunksOf(file).back().data, PxlBytes({0xFF, 0xFF, 0x03, 0x82, 0x00}));

    // At 300 no escape byte leads the data. The colour written twice announces the run, and the
    // length that follows still covers all 256 pixels: 82 00 is 2 * 128 + 0.
    options.colourCount = 300;
    ASSERT_EQ(PxlWriter_Encode(flat.pixels.data(), 16, 16, options, file), kNoErr);
    EXPECT_EQ(ChunksOf(file).back().data, PxlBytes({0x03, 0x03, 0x82, 0x00}));
}

TEST(PxlWriter, EscapeIsAValueThePictureDoesNotUse) {
    // Every value but 77 appears; the colour count keeps the escape form.
    Picture pic = Make("all but 77", 16, 16, [](int x, int y) {
        const int v = y * 16 + x;
        // Pixel 77 takes the value of its right-hand neighbour, so 78 occurs twice in a row. The
        // size check expects even this pair as two plain bytes: one escape byte plus 256 pixels.
        return v == 77 ? 78 : v;
    });
    PxlWriteOptionsRec options;
    options.encoding = kPxlEncodingPIX1;
    options.colourCount = 200;
    PxlBytes file;
    ASSERT_EQ(PxlWriter_Encode(pic.pixels.data(), 16, 16, options, file), kNoErr);
    const PxlBytes data = ChunksOf(file).back().data;
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(data[0], 77);
    EXPECT_EQ(data.size(), 1u + 256u) << "no pixel should need a run token";
}

TEST(PxlWriter, DictionaryFindsRepeats) {
    // 64 different bytes repeated 64 times: run-length cannot shrink it, a
    // dictionary coder must.
    Picture pic = Make("repeats", 64, 64, [](int x, int y) {
        // Odd rows run backwards, so the pattern repeats every two rows, 128 pixels. The product
        // wraps modulo 2^32.
        uint32_t s = static_cast<uint32_t>((y % 2 ? 63 - x : x) * 2654435761u);
        return static_cast<unsigned char>(NextRandom(s));
    });
    PxlWriteOptionsRec options;
    options.encoding = kPxlEncodingPIXA;
    PxlBytes file;
    ASSERT_EQ(PxlWriter_Encode(pic.pixels.data(), 64, 64, options, file), kNoErr);
    // The limit is 512 bytes for 4096 pixels, with the header and the other chunks counted in.
    EXPECT_LT(file.size(), 64u * 64u / 8u);
    ExpectDecodesTo(file, pic, PxlBytes());
}

TEST(PxlWriter, DetectMarginPicksTheCornerColourThatSavesMost) {
    // Right edge and bottom rows are colour 4 (three corners), the left
    // column colour 2 (one corner, top-left): colour 4 covers more.
    Picture pic = Make("corners", 10, 8, [](int x, int y) {
        // Colour 4 fills two whole rows and two columns, 20 + 12 = 32 pixels. Column 0 is colour 2
        // in only six of its eight rows, so it is not a full margin column.
        if (x >= 8 || y >= 6) return 4;
        if (x == 0) return 2;
        return 10 + (x + y) % 3;
    });
    PxlMarginRec margin{};
    ASSERT_EQ(PxlWriter_DetectMargin(pic.pixels.data(), 10, 8, margin), kNoErr);
    EXPECT_EQ(margin.colour, 4);
    EXPECT_EQ(margin.top, 0);
    EXPECT_EQ(margin.bottom, 2);
    EXPECT_EQ(margin.left, 0);
    EXPECT_EQ(margin.right, 2);

    const Picture flat = Make("flat", 5, 3, [](int, int) { return 6; });
    ASSERT_EQ(PxlWriter_DetectMargin(flat.pixels.data(), 5, 3, margin), kNoErr);
    // In a flat picture the margin may swallow everything. Only the sums are checked, as the split
    // between opposite sides is left open.
    EXPECT_EQ((margin.top + margin.bottom), 3);
    EXPECT_EQ((margin.left + margin.right), 5);
    // With the whole picture in the margin, no pixels remain for the pixel chunk, and each
    // encoding still has to produce a file that decodes.
    for (PxlEncoding encoding : {kPxlEncodingPIX1, kPxlEncodingPIX5, kPxlEncodingPIXA}) {
        PxlWriteOptionsRec options;
        options.encoding = encoding;
        options.marginMode = kPxlMarginDetect;
        PxlBytes file;
        ASSERT_EQ(PxlWriter_Encode(flat.pixels.data(), 5, 3, options, file), kNoErr);
        ExpectDecodesTo(file, flat, PxlBytes());
    }
}

TEST(PxlWriter, RefusesBadRequests) {
    // Enough for 8 by 8 only. The cases with larger sizes must be refused before any pixel is
    // read.
    const PxlBytes pixels(64, 1);
    struct Case {
        const char* name;
        const unsigned char* pixels;
        uint16_t width, height;
        PxlWriteOptionsRec options;
    };
    PxlWriteOptionsRec badEncoding;
    badEncoding.encoding = static_cast<PxlEncoding>(7);
    PxlWriteOptionsRec badColours;
    badColours.colourCount = 512;
    PxlWriteOptionsRec marginTooBig;
    marginTooBig.marginMode = kPxlMarginGiven;
    // Top 5 and bottom 4 make 9 rows in a picture of 8. The colour matches the pixels, so only the
    // size can be the reason for refusal.
    marginTooBig.margin = PxlMarginRec{1, 5, 0, 4, 0};
    PxlWriteOptionsRec marginWrongColour;
    marginWrongColour.marginMode = kPxlMarginGiven;
    // The row fits, but the pixels are 1 and the margin claims 2. A given margin is checked
    // against the picture, since differing pixels would be lost.
    marginWrongColour.margin = PxlMarginRec{2, 1, 0, 0, 0};
    const Case cases[] = {
        {"null pixels", nullptr, 8, 8, PxlWriteOptionsRec()},
        {"width 0", pixels.data(), 0, 8, PxlWriteOptionsRec()},
        {"height 0", pixels.data(), 8, 0, PxlWriteOptionsRec()},
        {"width too large", pixels.data(), 32765, 1, PxlWriteOptionsRec()},
        {"height too large", pixels.data(), 1, 32768, PxlWriteOptionsRec()},
        {"unknown encoding", pixels.data(), 8, 8, badEncoding},
        {"colour count 512", pixels.data(), 8, 8, badColours},
        {"margin taller than picture", pixels.data(), 8, 8, marginTooBig},
        {"margin pixels differ", pixels.data(), 8, 8, marginWrongColour},
    };
    for (const Case& c : cases) {
        PxlBytes file = {1, 2, 3};
        EXPECT_EQ(PxlWriter_Encode(c.pixels, c.width, c.height, c.options, file), kErrParam)
            << c.name;
    }
}

TEST(PxlWriter, WrittenFileLoadsThroughTheFileLayer) {
    PxlTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const Picture pic = Noise("noise", 41, 17, 16, 9);
    PxlWriteOptionsRec options;
    const PxlBytes palette = TestPalette();
    options.palette = palette.data();
    PxlBytes file;
    ASSERT_EQ(PxlWriter_Encode(pic.pixels.data(), pic.width, pic.height, options, file), kNoErr);
    const std::string path = dir.File("noise.pxl");
    ASSERT_EQ(PxlWriter_WriteFile(path.c_str(), file), kNoErr);
    EXPECT_EQ(PxlWriter_WriteFile(dir.File("missing/x.pxl").c_str(), file), kErrPlatform);

    FIOHandle handle = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(handle, kFIOInvalidHandle);
    KtLayer layer;
    ASSERT_EQ(KtLayer_LoadFromPixLayer(layer, handle), kNoErr);
    // The loader has to stop exactly at the end of the file, leaving nothing unread.
    EXPECT_EQ(FIOTell(handle), static_cast<long>(file.size()));
    FIOClose(handle);
    ASSERT_EQ(layer.width, pic.width);
    ASSERT_EQ(layer.height, pic.height);
    for (int y = 0; y < pic.height; y++) {
        for (int x = 0; x < pic.width; x++) {
            // ASSERT stops at the first wrong pixel instead of reporting up to 697 of them.
            ASSERT_EQ(layer.PGet(x, y), pic.pixels[static_cast<size_t>(y) * pic.width + x]);
        }
    }

    // The first handle was read to its end, so the palette is read through a fresh one that starts
    // at the header.
    handle = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(handle, kFIOInvalidHandle);
    PxlBytes readPalette(kPixLayerPaletteBytes, 0);
    EXPECT_EQ(PixLayer_ReadPalette(handle, readPalette.data()), kNoErr);
    FIOClose(handle);
    EXPECT_EQ(readPalette, palette);
}

}  // namespace
