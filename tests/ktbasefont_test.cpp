// The built-in console font image: coverage of the code ranges, the blank
// spacing column, the cursor block and distinct glyphs.
#include "engine/ktbasefont.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace {

using BaseFontImage = std::array<unsigned char, kKtBaseFontImageWidth * kKtBaseFontImageHeight>;

// Each test builds its own image. The fill comes first because a byte the builder skips would
// otherwise hold an undefined value.
BaseFontImage BuildImage() {
    BaseFontImage image;
    image.fill(0xA5);  // anything the builder leaves alone shows up as neither ink nor background
    KtBaseFont_BuildImage(image.data());
    return image;
}

// The image is a grid of 16 cells a row, in code order. Code 0x41 is 65: column 65 % 16 = 1, row
// 65 / 16 = 4. x and y count from the cell's top left corner.
unsigned char CellPixel(const BaseFontImage& image, int code, int x, int y) {
    const int left = (code % 16) * kKtBaseFontCellWidth;
    const int top = (code / 16) * kKtBaseFontCellHeight;
    return image[(top + y) * kKtBaseFontImageWidth + left + x];
}

// One glyph as text, '#' ink and '.' background, to compare and report.
std::string CellPicture(const BaseFontImage& image, int code) {
    std::string picture;
    for (int y = 0; y < kKtBaseFontCellHeight; ++y) {
        for (int x = 0; x < kKtBaseFontCellWidth; ++x) {
            // Anything that is not ink becomes '.', even a byte that is not background;
            // EveryByteIsInkOrBackground covers that case.
            picture += CellPixel(image, code, x, y) == kKtBaseFontInk ? '#' : '.';
        }
        picture += '\n';
    }
    return picture;
}

// The expected coverage, written out apart from the builder. The space 0x20 and code 0xA0 lie just
// outside the ranges and must stay blank.
bool HasGlyph(int code) {
    return (code >= 0x21 && code <= 0x7F) || (code >= 0xA1 && code <= 0xDF) ||
           (code >= 0xFD && code <= 0xFF);
}

TEST(KtBaseFont, EveryByteIsInkOrBackground) {
    const BaseFontImage image = BuildImage();
    for (size_t i = 0; i < image.size(); ++i) {
        // Fatal, so a builder that skips a whole area reports its first byte instead of thousands.
        ASSERT_TRUE(image[i] == kKtBaseFontInk || image[i] == kKtBaseFontBackground)
            << "byte " << i << " is " << int(image[i]);
    }
}

TEST(KtBaseFont, GlyphsExactlyInTheCoveredRanges) {
    const BaseFontImage image = BuildImage();
    for (int code = 0; code < kKtBaseFontCodeCount; ++code) {
        const bool inked = CellPicture(image, code).find('#') != std::string::npos;
        // Checked both ways: a missing glyph fails, and so does stray ink in a cell that should be
        // blank.
        EXPECT_EQ(inked, HasGlyph(code)) << "code 0x" << std::hex << code;
    }
}

TEST(KtBaseFont, SpacingColumnIsBlankInEveryCell) {
    const BaseFontImage image = BuildImage();
    for (int code = 0; code < kKtBaseFontCodeCount; ++code) {
        for (int y = 0; y < kKtBaseFontCellHeight; ++y) {
            // Neighbouring characters are drawn cell against cell, so ink in the last column would
            // touch the next letter.
            EXPECT_EQ(CellPixel(image, code, kKtBaseFontCellWidth - 1, y), kKtBaseFontBackground)
                << "code 0x" << std::hex << code << " row " << std::dec << y;
        }
    }
}

TEST(KtBaseFont, CursorBlockIsSolidFiveBySeven) {
    const BaseFontImage image = BuildImage();
    for (int y = 0; y < kKtBaseFontCellHeight; ++y) {
        for (int x = 0; x < kKtBaseFontCellWidth; ++x) {
            // Columns 0 to 4 and rows 0 to 6, 35 pixels of ink; the rest of the cell must be
            // background.
            const bool ink = x < 5 && y < 7;
            EXPECT_EQ(CellPixel(image, 0xFF, x, y), ink ? kKtBaseFontInk : kKtBaseFontBackground)
                << "(" << x << ", " << y << ")";
        }
    }
}

// A copied-and-forgotten glyph would make two characters unreadable apart.
TEST(KtBaseFont, EveryGlyphIsDistinct) {
    const BaseFontImage image = BuildImage();
    std::map<std::string, int> firstCodeOfPicture;
    int glyphs = 0;
    for (int code = 0; code < kKtBaseFontCodeCount; ++code) {
        // Blank cells all look alike and would be reported as copies of each other.
        if (!HasGlyph(code)) continue;
        ++glyphs;
        const std::string picture = CellPicture(image, code);
        // emplace keeps the first entry for a picture, so on a clash inserted.first still names
        // the earlier code and the message can show both.
        const auto inserted = firstCodeOfPicture.emplace(picture, code);
        EXPECT_TRUE(inserted.second)
            << "code 0x" << std::hex << code << " looks like 0x" << inserted.first->second << ":\n"
            << picture;
    }
    // 0x21 to 0x7F is 95 codes, 0xA1 to 0xDF is 63 and 0xFD to 0xFF is 3. This catches a change to
    // HasGlyph that would quietly shrink the test.
    EXPECT_EQ(glyphs, 95 + 63 + 3);
}

// Capitals and digits stand on row 6 and leave row 7 to descenders; a glyph
// one row too low would sit on the next text line.
TEST(KtBaseFont, LettersAndDigitsKeepTheDescenderRowForDescenders) {
    const BaseFontImage image = BuildImage();
    // Only these five may reach row 7. Punctuation is not in the list of codes below, so it is not
    // held to this rule.
    const std::string descenders = "gjpqy";
    std::vector<int> codes;
    for (int c = '0'; c <= '9'; ++c) codes.push_back(c);
    for (int c = 'A'; c <= 'Z'; ++c) codes.push_back(c);
    for (int c = 'a'; c <= 'z'; ++c) codes.push_back(c);
    for (int code : codes) {
        bool bottomInk = false;
        bool baselineInk = false;
        for (int x = 0; x < kKtBaseFontCellWidth; ++x) {
            bottomInk |= CellPixel(image, code, x, 7) == kKtBaseFontInk;
            baselineInk |= CellPixel(image, code, x, 6) == kKtBaseFontInk;
        }
        const bool descends = descenders.find(static_cast<char>(code)) != std::string::npos;
        // An equality, not a one-way check: a 'g' without ink in row 7 fails just as an 'A' with
        // ink there does.
        EXPECT_EQ(bottomInk, descends) << "'" << static_cast<char>(code) << "'";
        // Required of the descenders too, so a glyph drawn a row too high is caught.
        EXPECT_TRUE(baselineInk) << "'" << static_cast<char>(code) << "'";
    }
}

}  // namespace
