// The PXL decoder: token rules of each pixel encoding on hand-written
// fixtures, margins, palette handling, the file and layer entry points, and
// damaged input of every kind.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "common/kterrors.h"
#include "engine/PixLayer.Internal.h"
#include "engine/PixLayer.Loader.h"
#include "engine/PixLayer.h"
#include "pxl_test_support.h"

namespace {

// Tests build a PXL body in memory, run it through Decode and compare the error, size and visible
// pixels gathered here. Two table-driven suites do this once per case, one for good token streams
// and one for damaged bodies, while the PxlFiles tests go through real files and the layer
// adapter. After an error only err is filled in: both sizes stay 0 and pixels stays empty.
struct DecodeResult {
    short err;
    int width;
    int height;
    PxlBytes pixels;
};

// Checks on each call what must hold for any decode, so the tests need only compare results: a
// failure leaves a null layer, a success a mask of 0xFF throughout. The pixels are copied out
// before the layer is disposed, so the result stays valid on its own. A null palette means that
// the caller does not want one.
DecodeResult Decode(const PxlBytes& body, unsigned char* palette = nullptr) {
    PixLayer* layer = reinterpret_cast<PixLayer*>(&layer);  // must be overwritten
    DecodeResult result{0, 0, 0, {}};
    result.err =
        GetPixLayerFromMemory(&layer, body.data(), static_cast<uint32_t>(body.size()), palette);
    if (result.err != kNoErr) {
        // This means something only because layer started out non-null: a decoder that returned
        // early without touching it would be caught here.
        EXPECT_EQ(layer, nullptr) << "a failed decode must not hand out a layer";
        return result;
    }
    result.width = layer->width;
    result.height = layer->height;
    result.pixels = PxlVisiblePixels(*layer);
    // Walks rowBytes, not width, so the padding at the end of a row must be opaque too: a picture
    // 5 wide has rows of 8 bytes.
    for (int y = 0; y < layer->rows; y++) {
        for (int x = 0; x < layer->rowBytes; x++) {
            EXPECT_EQ(layer->mask[y * layer->rowBytes + x], 0xFF) << "mask at " << x << "," << y;
        }
    }
    DisposePixLayer(layer);
    return result;
}

// Builds the data of an MGIN chunk: the colour byte, then the four sides in the order top, left,
// bottom, right. A side below 128 is one byte, so Margin(2, {0, 0, 0, 1}) is a single column of
// colour 2 at the right.
PxlBytes Margin(unsigned char colour, const PxlBytes& vlqSides) {
    PxlBytes data(1, colour);
    data.insert(data.end(), vlqSides.begin(), vlqSides.end());
    return data;
}

// Makes a full palette that can be told from another seed's at each position: both step by 7 and
// wrap at 256, so seeds 3 and 100 stay 97 apart. Seed 9 begins 9, 16, 23.
PxlBytes Palette(unsigned char seed) {
    PxlBytes palette(kPixLayerPaletteBytes);
    for (int i = 0; i < kPixLayerPaletteBytes; i++) {
        palette[i] = static_cast<unsigned char>(seed + i * 7);
    }
    return palette;
}

// ---------------------------------------------------------------------------
// Token rules

struct TokenCase {
    // Also becomes the last part of the test's name, so it must be unique in its table and hold
    // only letters, digits or underscores.
    const char* name;
    const char* chunk;
    // For PIX1 and PIX5 the colour count selects the token rule: the cases with 16 use an escape
    // byte, those with 256 use doubled bytes. The PIXA cases pass 0.
    uint16_t width, height, colours;
    PxlBytes data;
    // The picture as seen, row by row from the top left, width times height bytes; the order of a
    // serpentine stream is already undone here.
    PxlBytes expected;
};

// GoogleTest finds this by its argument type and prints the name for a failing case; without it
// the struct would be shown as raw bytes.
void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

class PixelTokens : public ::testing::TestWithParam<TokenCase> {};

// The body holds just the picture info and one pixel chunk, so the token stream decides the
// result. The error is asserted first because a failed decode has no size or pixels worth
// comparing.
TEST_P(PixelTokens, DecodeToExpectedPixels) {
    const TokenCase& c = GetParam();
    PxlBodyBuilder body;
    body.Info(c.width, c.height, c.colours).Chunk(c.chunk, c.data);
    DecodeResult result = Decode(body.Body());
    ASSERT_EQ(result.err, kNoErr);
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    EXPECT_EQ(result.pixels, c.expected);
}

// With 16 colours the first data byte sets the escape value, and escape, colour, count is a run.
// With 256 there is no such byte: two equal bytes and a count are a run. In PIXA, 00 is followed
// by a byte to output, 80 by a byte and its count, and other tokens are a distance and a length
// that copy earlier output; one literal byte follows each token unless the stream ends.
INSTANTIATE_TEST_SUITE_P(
    PxlDecoder, PixelTokens,
    ::testing::Values(
        // Escape byte FF: FF 03 05 is a run of five 3s, 07 a single pixel.
        TokenCase{
            "EscapeRun", "PIX1", 6, 1, 16, {0xFF, 0xFF, 0x03, 0x05, 0x07}, {3, 3, 3, 3, 3, 7}},
        // The escape value itself can be a pixel, through a run of one.
        TokenCase{
            "EscapedEscape", "PIX1", 3, 1, 16, {0x02, 0x01, 0x02, 0x02, 0x01, 0x01}, {1, 2, 1}},
        // 256 colours: 09 09 04 is four 9s; 09 0A a single 9, then 0A 0A 02 a run.
        TokenCase{"DoubledRun",
                  "PIX1",
                  7,
                  1,
                  256,
                  {0x09, 0x09, 0x04, 0x09, 0x0A, 0x0A, 0x02},
                  {9, 9, 9, 9, 9, 10, 10}},
        // The last byte of the stream has nothing after it: a single pixel.
        TokenCase{"DoubledLastSingle", "PIX1", 2, 1, 256, {0x07, 0x08}, {7, 8}},
        // Only the low 9 bits of the colour count count: 0x0210 is 16.
        TokenCase{"ColourCountLowBits", "PIX1", 2, 1, 0x0210, {0xFF, 0xFF, 0x04, 0x02}, {4, 4}},
        // A VLQ 81 00 is 128.
        TokenCase{
            "VlqCount128", "PIX1", 16, 8, 16, {0xFF, 0xFF, 0x05, 0x81, 0x00}, PxlBytes(128, 5)},
        // A run reaching the end of a row carries on at the next row's start...
        TokenCase{"RunAcrossRowsPix1",
                  "PIX1",
                  3,
                  2,
                  16,
                  {0xFF, 0xFF, 0x01, 0x04, 0x02, 0x03},
                  {1, 1, 1, 1, 2, 3}},
        // ...or, serpentine, at the right end of an odd row.
        TokenCase{"RunAcrossRowsPix5",
                  "PIX5",
                  3,
                  2,
                  16,
                  {0xFF, 0xFF, 0x01, 0x04, 0x02, 0x03},
                  {1, 1, 1, 3, 2, 1}},
        TokenCase{"RunAcrossRowsDoubled",
                  "PIX5",
                  3,
                  3,
                  256,
                  {0x01, 0x01, 0x05, 0x02, 0x02, 0x03, 0x04},
                  {1, 1, 1, 2, 1, 1, 2, 2, 4}},
        // Bytes left once the picture is complete are ignored.
        TokenCase{"TrailingBytesIgnored", "PIX1", 2, 1, 16, {0xFF, 0x01, 0x02, 0x03, 0xFF}, {1, 2}},
        // PIXA: 00 41 then the literal 42.
        TokenCase{"PixaByteAndLiteral", "PIXA", 2, 1, 0, {0x00, 0x41, 0x42}, {'A', 'B'}},
        TokenCase{
            "PixaRunAndLiteral", "PIXA", 4, 1, 0, {0x80, 0x41, 0x03, 0x43}, {'A', 'A', 'A', 'C'}},
        // Distance 2, length 3 after AB overlaps its own output: A B A.
        TokenCase{"PixaOverlappingCopy",
                  "PIXA",
                  6,
                  1,
                  0,
                  {0x00, 0x41, 0x42, 0x02, 0x03, 0x43},
                  {'A', 'B', 'A', 'B', 'A', 'C'}},
        // A stream may end on a token, without a literal.
        TokenCase{"PixaEndsOnToken", "PIXA", 3, 1, 0, {0x80, 0x41, 0x03}, {'A', 'A', 'A'}},
        // A distance VLQ of two bytes: 81 00 = 128 back.
        TokenCase{"PixaLongDistance",
                  "PIXA",
                  131,
                  1,
                  0,
                  // 1, lit 2; 125 threes, lit 3; copy 2 from 128 back, lit 9
                  {0x00, 0x01, 0x02, 0x80, 0x03, 0x7D, 0x03, 0x81, 0x00, 0x02, 0x09},
                  [] {
                      // 1, 2 and 126 threes make 128 pixels before the copy, so 128 back is the
                      // very first pixel and the copy brings 1, 2 again. With the last literal 9
                      // that is 131, the width of the picture.
                      PxlBytes e = {1, 2};
                      e.insert(e.end(), 126, 3);
                      e.insert(e.end(), {1, 2, 9});
                      return e;
                  }()},
        // PIXA lays its output out serpentine: the second row reads backwards.
        TokenCase{"PixaSerpentine",
                  "PIXA",
                  3,
                  2,
                  0,
                  {0x80, 0x41, 0x02, 0x42, 0x80, 0x43, 0x02, 0x44},
                  {'A', 'A', 'B', 'D', 'C', 'C'}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

// Each byte carries seven bits, highest first, and its top bit says that another follows: 81 00 is
// 1 * 128 + 0. Four bytes hold 28 bits, which gives the largest value, 2^28 - 1. A fifth byte is
// refused even when the value would be 0.
TEST(PxlDecoder, VlqReaderTakesUpToFourBytes) {
    struct Case {
        PxlBytes bytes;
        short err;
        uint32_t value;
    } cases[] = {
        {{0x00}, kNoErr, 0},
        {{0x7F}, kNoErr, 127},
        {{0x81, 0x00}, kNoErr, 128},
        {{0xFF, 0xFF, 0xFF, 0x7F}, kNoErr, (1u << 28) - 1},
        {{0x80, 0x80, 0x80, 0x80, 0x00}, kErrFormat, 0},  // a fifth byte
        {{0x81}, kErrFormat, 0},                          // ends inside
        {{}, kErrFormat, 0},
    };
    for (const Case& c : cases) {
        // For the empty case data() may be null, so the reader must go by the size alone.
        PxlByteReader reader(c.bytes.data(), c.bytes.size());
        uint32_t value = 0;
        EXPECT_EQ(PxlReadVlq(reader, value), c.err) << c.bytes.size() << " bytes";
        // After an error the value is left open, so the 0 in the failing cases is only a filler.
        if (c.err == kNoErr) {
            EXPECT_EQ(value, c.value);
        }
    }
}

// ---------------------------------------------------------------------------
// Chunk walk, margins and palette

TEST(PxlDecoder, TopMarginPaintsRowsAndSerpentineFollowsAbsoluteRows) {
    const PxlBytes data = {0xFF, 1, 2, 3, 4, 5, 6, 7, 8};
    const PxlBytes top2 = Margin(9, {2, 0, 0, 0});
    const PxlBytes rows01 = {9, 9, 9, 9, 9, 9, 9, 9};

    // The margin rows are painted with 9 and use up no pixel data. So 1 2 3 4 lands on row 2, left
    // to right, and 5 6 7 8 on odd row 3, right to left.
    PxlBodyBuilder pix5;
    pix5.Info(4, 4, 16).Chunk("MGIN", top2).Chunk("PIX5", data);
    DecodeResult r5 = Decode(pix5.Body());
    ASSERT_EQ(r5.err, kNoErr);
    PxlBytes expected5 = rows01;
    expected5.insert(expected5.end(), {1, 2, 3, 4, 8, 7, 6, 5});
    EXPECT_EQ(r5.pixels, expected5);

    // The same data and margin in PIX1, which runs each row left to right, so only the last row
    // differs.
    PxlBodyBuilder pix1;
    pix1.Info(4, 4, 16).Chunk("MGIN", top2).Chunk("PIX1", data);
    DecodeResult r1 = Decode(pix1.Body());
    ASSERT_EQ(r1.err, kNoErr);
    PxlBytes expected1 = rows01;
    expected1.insert(expected1.end(), {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(r1.pixels, expected1);
}

TEST(PxlDecoder, AllFourMarginsAroundAnOddFirstRow) {
    // 5x4, one pixel of margin on each side: the inner 3x2 area starts on
    // row 1, which is odd and so runs right to left.
    PxlBodyBuilder body;
    body.Info(5, 4, 16)
        .Chunk("MGIN", Margin(7, {1, 1, 1, 1}))
        .Chunk("PIX5", {0xFF, 1, 2, 3, 4, 5, 6});
    DecodeResult r = Decode(body.Body());
    ASSERT_EQ(r.err, kNoErr);
    // 1 2 3 fills row 1 as 3 2 1, and 4 5 6 fills row 2 as it stands. If rows were counted from
    // the inner area, the two directions would be swapped.
    const PxlBytes expected = {7, 7, 7, 7, 7,  //
                               7, 3, 2, 1, 7,  //
                               7, 4, 5, 6, 7,  //
                               7, 7, 7, 7, 7};
    EXPECT_EQ(r.pixels, expected);
}

TEST(PxlDecoder, PixaWithMarginUsesInnerSizeAndAbsoluteRows) {
    // 4x3 with left 1 and top 1: the inner 3x2 work area's first row lands
    // on odd row 1 (reversed), the second on even row 2.
    PxlBodyBuilder body;
    // The tokens give 1 2, then 3 4, then a run of one 5 and the literal 6. The second token
    // straddles the rows: its 3 ends row 1 and its literal 4 starts row 2.
    body.Info(4, 3, 0)
        .Chunk("MGIN", Margin(0, {1, 1, 0, 0}))
        .Chunk("PIXA", {0x00, 1, 2, 0x00, 3, 4, 0x80, 5, 0x01, 6});
    DecodeResult r = Decode(body.Body());
    ASSERT_EQ(r.err, kNoErr);
    const PxlBytes expected = {0, 0, 0, 0,  //
                               0, 3, 2, 1,  //
                               0, 4, 5, 6};
    EXPECT_EQ(r.pixels, expected);
}

// A top margin of 2 on a picture 2 high leaves no inner area, so even the missing escape byte is
// no error. The same empty chunk is refused in the Pix1NoEscapeByte case, where a pixel is still
// due.
TEST(PxlDecoder, MarginCoveringEverythingNeedsNoPixels) {
    PxlBodyBuilder body;
    body.Info(2, 2, 16).Chunk("MGIN", Margin(4, {2, 0, 0, 0})).Chunk("PIX1", {});
    DecodeResult r = Decode(body.Body());
    ASSERT_EQ(r.err, kNoErr);
    // In parentheses this is a count and a value: four pixels of colour 4.
    EXPECT_EQ(r.pixels, PxlBytes(4, 4));
}

// The chunks stand in the reverse of the order in which they are preferred, so a decoder that took
// the first one it met would give 7, 7.
TEST(PxlDecoder, FirstPixelChunkInOrderPix1Pix5PixaWins) {
    PxlBodyBuilder body;
    body.Info(2, 1, 16)
        .Chunk("PIXA", {0x00, 7, 7})
        .Chunk("PIX5", {0xFF, 5, 5})
        .Chunk("PIX1", {0xFF, 1, 1});
    // The error needs no check of its own: a failed decode returns no pixels and so differs as
    // well.
    EXPECT_EQ(Decode(body.Body()).pixels, PxlBytes({1, 1}));

    PxlBodyBuilder noPix1;
    noPix1.Info(2, 1, 16).Chunk("PIXA", {0x00, 7, 7}).Chunk("PIX5", {0xFF, 5, 6});
    EXPECT_EQ(Decode(noPix1.Body()).pixels, PxlBytes({5, 6}));
}

// The buffer starts with a palette that differs from the CLUT in each byte, so even a partial copy
// shows.
TEST(PxlDecoder, PaletteCopiedOnlyFromCompleteDecodes) {
    const PxlBytes clut = Palette(3);
    const PxlBytes before = Palette(100);

    PxlBodyBuilder withClut;
    withClut.Info(1, 1, 16).Chunk("CLUT", clut).Chunk("PIX1", {0xFF, 0});
    PxlBytes palette = before;
    ASSERT_EQ(Decode(withClut.Body(), palette.data()).err, kNoErr);
    EXPECT_EQ(palette, clut);

    PxlBodyBuilder withoutClut;
    withoutClut.Info(1, 1, 16).Chunk("PIX1", {0xFF, 0});
    palette = before;
    ASSERT_EQ(Decode(withoutClut.Body(), palette.data()).err, kNoErr);
    EXPECT_EQ(palette, before) << "no CLUT: the buffer stays as it was";

    // A picture that fails after its CLUT was found leaves the buffer alone.
    PxlBodyBuilder damaged;
    // The picture needs two pixels and the stream has one after its escape byte. The CLUT itself
    // is complete and comes first, so a decoder that copied it on sight would change the buffer.
    damaged.Info(2, 1, 16).Chunk("CLUT", clut).Chunk("PIX1", {0xFF, 0});
    palette = before;
    EXPECT_EQ(Decode(damaged.Body(), palette.data()).err, kErrFormat);
    EXPECT_EQ(palette, before);
}

TEST(PxlDecoder, ShortClutMattersOnlyWhenThePaletteIsWanted) {
    PxlBodyBuilder body;
    // 767 bytes is one short of a full palette of 256 colours with three bytes each. The pixels
    // are good, so the CLUT alone decides the result.
    body.Info(1, 1, 16).Chunk("CLUT", PxlBytes(767, 1)).Chunk("PIX1", {0xFF, 0});
    PxlBytes palette = Palette(0);
    EXPECT_EQ(Decode(body.Body(), palette.data()).err, kErrFormat);
    EXPECT_EQ(Decode(body.Body()).err, kNoErr);
}

// Rows are rounded up to a multiple of four: 5 becomes 8. Width 32764 is the largest accepted
// because 32765 would round to 32768, past the signed 16-bit maximum of 32767; a height of 32768
// is past it as it stands.
TEST(PxlDecoder, NewPixLayerRoundsRowsToFourBytes) {
    struct Case {
        uint16_t width, height;
        short err;
        int rowBytes;
    } cases[] = {
        {1, 1, kNoErr, 4},         {4, 2, kNoErr, 4},        {5, 3, kNoErr, 8},
        {32764, 1, kNoErr, 32764}, {0, 5, kErrParam, 0},     {5, 0, kErrParam, 0},
        {32765, 1, kErrParam, 0},  {1, 32768, kErrParam, 0},
    };
    for (const Case& c : cases) {
        // Starts non-null, so that the check for null after an error proves the call cleared it.
        PixLayer* layer = reinterpret_cast<PixLayer*>(&layer);
        EXPECT_EQ(NewPixLayer(&layer, c.width, c.height), c.err) << c.width << "x" << c.height;
        if (c.err != kNoErr) {
            EXPECT_EQ(layer, nullptr);
            continue;
        }
        ASSERT_NE(layer, nullptr);
        EXPECT_EQ(layer->rowBytes, c.rowBytes);
        EXPECT_EQ(layer->rows, c.height);
        EXPECT_EQ(layer->width, c.width);
        EXPECT_EQ(layer->height, c.height);
        PixLayerFillMask(layer, 0x5A);
        // The last byte of the last row, padding included: for 5x3 it is index 8 * 3 - 1 = 23. The
        // fill must therefore cover whole rows, not just the visible width.
        EXPECT_EQ(layer->mask[c.rowBytes * c.height - 1], 0x5A);
        DisposePixLayer(layer);
    }
    // Disposing null must do nothing; LoadFile relies on it after a failed load.
    DisposePixLayer(nullptr);
}

// ---------------------------------------------------------------------------
// Damaged bodies

struct BadBodyCase {
    const char* name;
    // The chunks alone, without the magic and length that precede them in a file.
    PxlBytes body;
    // The codes fall into four groups: kErrEOF for a body under 12 bytes, kErrNotFound when the
    // info or a pixel chunk is absent, kErrParam for a size of zero or beyond signed 16 bits, and
    // kErrFormat for damage inside the chunks.
    short err;
};

PxlBytes BodyOf(const PxlBodyBuilder& builder) { return builder.Body(); }

// Nothing here checks that the data fills w by h, so a case can state a size that its stream
// misses or overruns.
PxlBytes Pix(uint16_t w, uint16_t h, uint16_t colours, const char* chunk, const PxlBytes& data) {
    PxlBodyBuilder b;
    b.Info(w, h, colours).Chunk(chunk, data);
    return b.Body();
}

// Supplies the escape byte and w * h zeros, seven bytes for 3x2. That is enough for any inner
// area, and bytes left over are ignored, so only the margin can make the decode fail.
PxlBytes WithMargin(uint16_t w, uint16_t h, const PxlBytes& margin) {
    PxlBodyBuilder b;
    PxlBytes pixels(1 + w * h, 0);
    pixels[0] = 0xFF;
    b.Info(w, h, 16).Chunk("MGIN", margin).Chunk("PIX1", pixels);
    return b.Body();
}

void PrintTo(const BadBodyCase& c, std::ostream* os) { *os << c.name; }

class BadBodies : public ::testing::TestWithParam<BadBodyCase> {};

TEST_P(BadBodies, AreRefusedWithTheirCode) {
    const BadBodyCase& c = GetParam();
    unsigned char palette[kPixLayerPaletteBytes];
    std::memset(palette, 0x33, sizeof palette);
    EXPECT_EQ(Decode(c.body, palette).err, c.err);
    // Asserts instead of expecting, so a changed palette is reported once and not for each byte.
    for (unsigned char byte : palette) ASSERT_EQ(byte, 0x33);
}

// Each case is otherwise sound, so that its one fault decides. WidthBeyondSigned16 has a run of 82
// 80 00 = 32768, just its width. Zero-length runs and copies are followed by enough bytes to fill
// the picture, so skipping them would pass unnoticed. HugeChunkLengthSteppedOver has length
// FFFFFFF8: adding the 8 header bytes in 32 bits gives 0, and the walk would never move on.
// MarginRowsExceedHeight asks for 2 + 1 rows of 2.
INSTANTIATE_TEST_SUITE_P(
    PxlDecoder, BadBodies,
    ::testing::Values(
        BadBodyCase{"Empty", {}, kErrEOF}, BadBodyCase{"ElevenBytes", PxlBytes(11, 0), kErrEOF},
        BadBodyCase{"NoInfo", BodyOf(PxlBodyBuilder().Chunk("PIX1", {0xFF, 0})), kErrNotFound},
        BadBodyCase{"NoPixelChunk", BodyOf(PxlBodyBuilder().Info(1, 1, 16)), kErrNotFound},
        BadBodyCase{"WidthZero", Pix(0, 1, 16, "PIX1", {0xFF, 0}), kErrParam},
        BadBodyCase{"HeightZero", Pix(1, 0, 16, "PIX1", {0xFF, 0}), kErrParam},
        BadBodyCase{"WidthBeyondSigned16",
                    Pix(0x8000, 1, 16, "PIX1", {0xFF, 0xFF, 0, 0x82, 0x80, 0x00}), kErrParam},
        BadBodyCase{"InfoTooShort", BodyOf(PxlBodyBuilder().Chunk("IINF", {0, 1, 0, 1, 0})),
                    kErrFormat},
        BadBodyCase{
            "InfoLengthPastEnd",
            BodyOf(PxlBodyBuilder().Raw({'I', 'I', 'N', 'F', 0, 0, 0, 7, 0, 1, 0, 1, 0, 16})),
            kErrFormat},
        BadBodyCase{"HugeChunkLengthSteppedOver",
                    BodyOf(PxlBodyBuilder().Info(1, 1, 16).Raw({'J', 'U', 'N', 'K', 0xFF, 0xFF,
                                                                0xFF, 0xF8})),
                    kErrFormat},
        BadBodyCase{"TruncatedChunkHeader",
                    BodyOf(PxlBodyBuilder().Info(1, 1, 16).Raw({'P', 'I', 'X'})), kErrFormat},
        BadBodyCase{"MarginRowsExceedHeight", WithMargin(3, 2, Margin(0, {2, 0, 1, 0})),
                    kErrFormat},
        BadBodyCase{"MarginColumnsExceedWidth", WithMargin(3, 2, Margin(0, {0, 2, 0, 2})),
                    kErrFormat},
        BadBodyCase{"MarginHugeVlq", WithMargin(3, 2, Margin(0, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0})),
                    kErrFormat},
        BadBodyCase{"MarginVlqTooLong",
                    WithMargin(3, 2, Margin(0, {0x80, 0x80, 0x80, 0x80, 0, 0, 0, 0})), kErrFormat},
        BadBodyCase{"MarginTruncated", WithMargin(3, 2, Margin(0, {0, 0, 0})), kErrFormat},
        BadBodyCase{"MarginEmpty", WithMargin(3, 2, {}), kErrFormat},
        BadBodyCase{"Pix1EndsEarly", Pix(4, 1, 16, "PIX1", {0xFF, 1, 2, 3}), kErrFormat},
        BadBodyCase{"Pix1NoEscapeByte", Pix(1, 1, 16, "PIX1", {}), kErrFormat},
        BadBodyCase{"Pix1RunEndsInsideVlq", Pix(200, 1, 16, "PIX1", {0xFF, 0xFF, 1, 0x81}),
                    kErrFormat},
        BadBodyCase{"Pix1RunVlqTooLong",
                    Pix(2, 1, 16, "PIX1", {0xFF, 0xFF, 1, 0x80, 0x80, 0x80, 0x80, 0x02}),
                    kErrFormat},
        BadBodyCase{"Pix1RunOfZero", Pix(2, 1, 16, "PIX1", {0xFF, 0xFF, 1, 0x00, 2, 3}),
                    kErrFormat},
        BadBodyCase{"Pix1RunPastArea", Pix(2, 2, 16, "PIX1", {0xFF, 0xFF, 1, 0x05}), kErrFormat},
        BadBodyCase{"Pix5HugeRun", Pix(2, 2, 256, "PIX5", {1, 1, 0xFF, 0xFF, 0xFF, 0x7F}),
                    kErrFormat},
        BadBodyCase{"DoubledRunOfZero", Pix(2, 1, 256, "PIX1", {1, 1, 0x00, 2, 3}), kErrFormat},
        BadBodyCase{"PixaEndsEarly", Pix(3, 1, 0, "PIXA", {0x00, 1, 2}), kErrFormat},
        BadBodyCase{"PixaEmpty", Pix(1, 1, 0, "PIXA", {}), kErrFormat},
        BadBodyCase{"PixaByteTokenCut", Pix(2, 1, 0, "PIXA", {0x00}), kErrFormat},
        BadBodyCase{"PixaOverflowsArea", Pix(2, 1, 0, "PIXA", {0x00, 1, 2, 0x00, 3}), kErrFormat},
        BadBodyCase{"PixaLiteralOverflowsArea", Pix(2, 1, 0, "PIXA", {0x80, 1, 0x02, 3}),
                    kErrFormat},
        BadBodyCase{"PixaRunPastArea", Pix(2, 1, 0, "PIXA", {0x80, 1, 0x03}), kErrFormat},
        BadBodyCase{"PixaRunOfZero", Pix(2, 1, 0, "PIXA", {0x80, 1, 0x00, 2, 0x00, 3}), kErrFormat},
        BadBodyCase{"PixaDistanceBeforeStart", Pix(4, 1, 0, "PIXA", {0x00, 1, 2, 0x03, 0x01, 4}),
                    kErrFormat},
        BadBodyCase{"PixaCopyAtStart", Pix(4, 1, 0, "PIXA", {0x01, 0x02, 4, 0x00, 1}), kErrFormat},
        BadBodyCase{"PixaCopyPastArea", Pix(4, 1, 0, "PIXA", {0x00, 1, 2, 0x01, 0x03}), kErrFormat},
        BadBodyCase{"PixaCopyOfZero", Pix(3, 1, 0, "PIXA", {0x00, 1, 2, 0x01, 0x00, 3}),
                    kErrFormat},
        BadBodyCase{"PixaDistanceCut", Pix(4, 1, 0, "PIXA", {0x00, 1, 2, 0x81}), kErrFormat},
        BadBodyCase{"PixaLengthByteMissing", Pix(4, 1, 0, "PIXA", {0x00, 1, 2, 0x01}), kErrFormat},
        BadBodyCase{"PixaDistanceVlqTooLong",
                    Pix(4, 1, 0, "PIXA", {0x00, 1, 2, 0x81, 0x80, 0x80, 0x80, 0x01, 1}),
                    kErrFormat}),
    [](const ::testing::TestParamInfo<BadBodyCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files and the layer adapter

class PxlFiles : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    // Writes bytes to a file and opens it for reading.
    FIOHandle Open(const PxlBytes& bytes) {
        // Each call uses the same name, so a test must close one handle before it opens the next
        // file.
        const std::string path = dir.File("image.pxl");
        EXPECT_TRUE(dir.Write(path, bytes));
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
        EXPECT_NE(file, kFIOInvalidHandle);
        // The caller owns the handle and must close it.
        return file;
    }

    // Loads a file made of these bytes and returns only the error code. It also checks that a
    // failure hands out no layer, and it frees the layer of a success.
    short LoadFile(const PxlBytes& bytes, unsigned char* palette = nullptr) {
        FIOHandle file = Open(bytes);
        PixLayer* layer = reinterpret_cast<PixLayer*>(&layer);
        short err = GetPixLayerFromFile(&layer, file, palette);
        FIOClose(file);
        if (err != kNoErr) {
            EXPECT_EQ(layer, nullptr);
        }
        // After an error the pointer is not passed on: if the check above failed, it may still be
        // the made-up start value, which must not be freed.
        DisposePixLayer(err == kNoErr ? layer : nullptr);
        return err;
    }

    // A 3x2 picture of five 4s and a 6 with its own palette. The pixel chunk comes last, so the
    // final byte of the file belongs to the body and tests can damage it from either end.
    static PxlBytes GoodFile() {
        PxlBodyBuilder body;
        body.Info(3, 2, 16).Chunk("CLUT", Palette(9)).Chunk("PIX1", {0xFF, 0xFF, 4, 0x05, 6});
        return body.File();
    }

    PxlTempDir dir;
};

TEST_F(PxlFiles, DecodesAndStopsJustPastTheFile) {
    PxlBytes bytes = GoodFile();
    // Taken before the extra bytes are added, so it is where the picture ends and not where the
    // file does.
    const long fileLength = static_cast<long>(bytes.size());
    bytes.insert(bytes.end(), {'n', 'e', 'x', 't'});  // whatever follows in an archive
    FIOHandle file = Open(bytes);
    PixLayer* layer = nullptr;
    PxlBytes palette(kPixLayerPaletteBytes, 0);
    ASSERT_EQ(GetPixLayerFromFile(&layer, file, palette.data()), kNoErr);
    // The handle must stand right after the body, so that a reader of several joined items can
    // carry on from there.
    EXPECT_EQ(FIOTell(file), fileLength);
    FIOClose(file);
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(PxlVisiblePixels(*layer), PxlBytes({4, 4, 4, 4, 4, 6}));
    EXPECT_EQ(palette, Palette(9));
    DisposePixLayer(layer);
}

TEST_F(PxlFiles, DamagedFilesGiveTheirCodes) {
    const PxlBytes good = GoodFile();
    PxlBytes wrongMagic = good;
    // Bytes 0 to 3 are the magic and bytes 4 to 7 the body length, high byte first; the cases
    // below change one or the other.
    wrongMagic[3] = 'R';
    PxlBytes bodyCut = good;
    // The header keeps the old length, which now asks for one byte more than the file has.
    bodyCut.pop_back();
    PxlBytes overLimit = good;
    // One past the limit gives kErrNoMem although the file is far shorter, so the limit is tested
    // before the missing bytes are noticed. The length of 1000000 below is within the limit and
    // ends in kErrEOF instead.
    WriteBE32(&overLimit[4], kPixLayerMaxBodyLength + 1);
    PxlBytes lengthMax = good;
    WriteBE32(&lengthMax[4], 0xFFFFFFFF);
    PxlBytes lengthPastFile = good;
    WriteBE32(&lengthPastFile[4], 1000000);
    // The length of 4 is true and all four bytes are present, so it is the body's minimum of 12
    // bytes that fails and not the read.
    PxlBytes shortBody = {'P', 'x', 'l', 'r', 0, 0, 0, 4, 0, 0, 0, 0};

    struct Case {
        const char* name;
        PxlBytes bytes;
        short err;
    } cases[] = {
        {"empty", {}, kErrEOF},
        {"magic cut", {'P', 'x', 'l'}, kErrEOF},
        {"wrong magic", wrongMagic, kErrFormat},
        {"length cut", {'P', 'x', 'l', 'r', 0, 0}, kErrEOF},
        {"body cut", bodyCut, kErrEOF},
        {"length past the file", lengthPastFile, kErrEOF},
        {"length over the limit", overLimit, kErrNoMem},
        {"length 0xFFFFFFFF", lengthMax, kErrNoMem},
        {"body under 12 bytes", shortBody, kErrEOF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadFile(c.bytes), c.err) << c.name;
    }
}

TEST_F(PxlFiles, LayerAdapterCopiesPixelsWithOpaqueMask) {
    PxlBodyBuilder body;
    // The right margin leaves 8x2 = 16 pixels: a run of 0A = 10 sevens and six singles. The run
    // fills row 0 and the first two pixels of row 1.
    body.Info(9, 2, 16)
        .Chunk("MGIN", Margin(2, {0, 0, 0, 1}))
        .Chunk("PIX1", {0xFF, 0xFF, 7, 0x0A, 1, 2, 3, 4, 5, 6});
    FIOHandle file = Open(body.File());
    KtLayer layer;
    // Allocated at another size first, to show that the load replaces it with the picture's 9x2.
    ASSERT_EQ(layer.Alloc(3, 3), kNoErr);
    ASSERT_EQ(KtLayer_LoadFromPixLayer(layer, file), kNoErr);
    FIOClose(file);
    ASSERT_EQ(layer.width, 9);
    ASSERT_EQ(layer.height, 2);
    const PxlBytes expected = {7, 7, 7, 7, 7, 7, 7, 7, 2,  //
                               7, 7, 1, 2, 3, 4, 5, 6, 2};
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 9; x++) {
            EXPECT_EQ(layer.PGet(x, y), expected[y * 9 + x]) << x << "," << y;
            // The layer has its own pitch, which need not equal the width, so the mask is indexed
            // through it.
            EXPECT_EQ(layer.mask[y * layer.pitch + x], 0xFF);
        }
    }
}

TEST_F(PxlFiles, LayerAdapterReportsAnyFailureAsMinusTwoAndKeepsTheLayer) {
    PxlBytes wrongMagic = GoodFile();
    wrongMagic[0] = 'X';
    PxlBodyBuilder noPixels;
    noPixels.Info(3, 2, 16);
    // The three files fail in different ways: a bad magic, no pixel chunk and no bytes at all. The
    // adapter folds the loader's separate codes into one.
    for (const PxlBytes& bytes : {wrongMagic, noPixels.File(), PxlBytes{}}) {
        FIOHandle file = Open(bytes);
        KtLayer layer;
        ASSERT_EQ(layer.Alloc(2, 2), kNoErr);
        // Gives the old layer known contents, so the checks after the failed load show that
        // neither its size nor its pixels were touched.
        layer.FillPixels(5);
        EXPECT_EQ(KtLayer_LoadFromPixLayer(layer, file), kErrPlatformStep);
        FIOClose(file);
        EXPECT_EQ(layer.width, 2);
        EXPECT_EQ(layer.PGet(1, 1), 5);
    }
}

TEST_F(PxlFiles, ReadPaletteCopiesClutOrLeavesTheBuffer) {
    PxlBytes palette(kPixLayerPaletteBytes, 0x11);
    FIOHandle file = Open(GoodFile());
    EXPECT_EQ(PixLayer_ReadPalette(file, palette.data()), kNoErr);
    FIOClose(file);
    EXPECT_EQ(palette, Palette(9));

    PxlBodyBuilder noClut;
    noClut.Info(1, 1, 16).Chunk("PIX1", {0xFF, 3});
    palette.assign(kPixLayerPaletteBytes, 0x11);
    file = Open(noClut.File());
    // No CLUT still counts as success, so a caller cannot tell from the code whether the palette
    // was filled and must set a default beforehand.
    EXPECT_EQ(PixLayer_ReadPalette(file, palette.data()), kNoErr);
    FIOClose(file);
    EXPECT_EQ(palette, PxlBytes(kPixLayerPaletteBytes, 0x11));

    // This file does hold a CLUT, so a reader that ignored the magic would copy it over the 0x11
    // bytes left from the step before.
    PxlBytes wrongMagic = GoodFile();
    wrongMagic[1] = 'y';
    file = Open(wrongMagic);
    EXPECT_EQ(PixLayer_ReadPalette(file, palette.data()), kErrFormat);
    FIOClose(file);
    EXPECT_EQ(palette, PxlBytes(kPixLayerPaletteBytes, 0x11));
}

}  // namespace
