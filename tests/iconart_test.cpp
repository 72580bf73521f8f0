// The desktop icons: scaling of the pixel-art master, the master drawn from
// the real car sprite, and the files the build installs (PNGs of every theme
// size and the window icon's header).
#include "tools/databuild/iconart.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "tests/temp_dir.h"
#include "tools/databuild/datasources.h"
#include "tools/databuild/pngfile.h"

namespace {

const char kDataDir[] = VANTOR_DATA_SOURCE_DIR;

// Colours are 0xAARRGGBB words, alpha in the top byte, so these two are fully opaque and plain 0
// is a wholly clear pixel.
constexpr uint32_t kRed = 0xFFFF0000u;
constexpr uint32_t kBlue = 0xFF0000FFu;

// A 32x32 master of one-pixel columns: opaque red in the even ones,
// see-through in the odd ones, with an opaque blue 2x2 block at the top
// left.
IconImageRec ColumnMaster() {
    // The master is built by hand instead of drawn from the game's art, so the expected values of
    // the scaling tests can be worked out on paper and do not change when the art does.
    IconImageRec master;
    master.side = kIconMasterSide;
    master.argb.resize(size_t(master.side) * master.side);
    for (uint32_t y = 0; y < master.side; y++) {
        for (uint32_t x = 0; x < master.side; x++) {
            // Odd columns are 0, with no colour as well as no alpha. An average that ignored alpha
            // would mix this black into the red, which the half-size case would show.
            uint32_t pixel = x % 2 == 0 ? kRed : 0;
            // Blue overrides both column kinds, so the block fills columns 0 and 1 of rows 0 and 1
            // without a gap.
            if (x < 2 && y < 2) pixel = kBlue;
            master.argb[size_t(y) * master.side + x] = pixel;
        }
    }
    return master;
}

// One probe: the pixel expected at x, y after scaling to side. The coordinates count in the scaled
// image, not in the master.
struct ScaleCase {
    uint32_t side;
    uint32_t x;
    uint32_t y;
    uint32_t expected;
};

// An output pixel covers a square of 32/side master pixels, and its alpha is the covered average.
// At side 16, pixel (1,3) takes columns 2 and 3: half of 255 is 127.5, rounded to 0x80. At side 24
// a pixel is 1.33 columns wide, so pixel 0 is three quarters column 0, and 0.75 * 255 = 191 or
// 0xBF. The red stays 0xFF in both, because clear pixels carry no weight in the colour.
TEST(IconArtScale, WholeMultiplesKeepBlocksAndSmallerSidesAverageByAlpha) {
    const IconImageRec master = ColumnMaster();
    const ScaleCase cases[] = {
        // Same size: unchanged.
        {32, 0, 0, kBlue},
        {32, 2, 0, kRed},
        {32, 3, 5, 0},
        // Twice and eight times: each pixel a block.
        {64, 3, 3, kBlue},
        {64, 4, 9, kRed},
        {64, 6, 0, 0},
        {256, 15, 15, kBlue},
        {256, 16, 100, kRed},
        {256, 24, 0, 0},
        // Half: a red and a clear column make half-covered red, not a
        // darkened red.
        {16, 0, 0, kBlue},
        {16, 1, 3, 0x80FF0000u},
        // One and a half: pixel 1 takes master columns 0 and 1 half each,
        // pixel 2 column 1 only, pixel 3 column 2 only.
        {48, 1, 0, kBlue},
        {48, 1, 5, 0x80FF0000u},
        {48, 2, 5, 0},
        {48, 3, 5, kRed},
        // Three quarters: pixel 0 of row 2 takes column 0 three quarters,
        // column 1 one quarter; pixel 1 columns 1 and 2 half each.
        {24, 0, 0, kBlue},
        {24, 0, 2, 0xBFFF0000u},
        {24, 1, 2, 0x80FF0000u},
    };
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE("side " + std::to_string(c.side) + " at " + std::to_string(c.x) + "," +
                     std::to_string(c.y));
        // A fresh target for each case, so a result cannot be left over from the case before.
        IconImageRec scaled;
        // These three are fatal checks: the side and the pixel count must hold before a pixel is
        // looked up by coordinates.
        ASSERT_EQ(IconArt_Scale(master, c.side, &scaled), kNoErr);
        ASSERT_EQ(scaled.side, c.side);
        ASSERT_EQ(scaled.argb.size(), size_t(c.side) * c.side);
        EXPECT_EQ(scaled.At(c.x, c.y), c.expected) << std::hex << scaled.At(c.x, c.y);
    }
}

TEST(IconArtScale, RefusesSidesOutOfRangeAndMastersThatAreNotFilledSquares) {
    const IconImageRec master = ColumnMaster();
    IconImageRec out;
    EXPECT_EQ(IconArt_Scale(master, 0, &out), kErrParam);
    EXPECT_EQ(IconArt_Scale(master, kIconMaxSide + 1, &out), kErrParam);
    EXPECT_EQ(IconArt_Scale(master, 16, nullptr), kErrParam);
    // One pixel short: side still says 32 but only 1023 of the 1024 pixels are there, so the size
    // check must compare the two fields with each other.
    IconImageRec shortRows = master;
    shortRows.argb.pop_back();
    EXPECT_EQ(IconArt_Scale(shortRows, 16, &out), kErrParam);
    EXPECT_EQ(IconArt_Scale(IconImageRec(), 16, &out), kErrParam);
    EXPECT_EQ(out.side, 0u);  // untouched by every refusal
}

// ---------------------------------------------------------------------------
// The master drawn from the game's art

class IconArtMasterTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on both icons,
    // the sheet, the palette and the car cell being loaded.
    void SetUp() override {
        std::string error;
        ASSERT_EQ(IconArt_DrawMaster(kDataDir, kIconGame, &game, &error), kNoErr) << error;
        ASSERT_EQ(IconArt_DrawMaster(kDataDir, kIconTool, &tool, &error), kNoErr) << error;
        ASSERT_EQ(PngFile_ReadIndexed(std::string(kDataDir) + "/car.png", &sheet, &error), kNoErr)
            << error;
        const std::string gpl = ReadTextFile(std::string(kDataDir) + "/palette.gpl");
        ASSERT_EQ(Palette_ParseGpl(gpl, &palette, &error), kNoErr) << error;
        std::vector<CellRec> cells;
        ASSERT_EQ(Cells_Parse(ReadTextFile(std::string(kDataDir) + "/cells.txt"), &cells, &error),
                  kNoErr)
            << error;
        for (const CellRec& cell : cells) {
            // Both the name and the image must match. With no match car keeps its zeros, and the
            // width check below fails instead of the tests looping over an empty cell.
            if (cell.name == "car" && cell.image == "car.png") car = cell;
        }
        ASSERT_EQ(car.w, 32);
    }

    // The opaque colour of the car sheet's pixel, or 0 where it is clear.
    uint32_t SheetColour(int32_t x, int32_t y) const {
        // x and y count from the sheet's corner, not the cell's, so callers add car.x and car.y
        // first.
        const unsigned char index = sheet.pixels[size_t(y) * sheet.width + x];
        if (index == 0) return 0;
        // The palette is a flat run of red, green, blue bytes: index 5 starts at byte 15. The
        // result is made opaque to compare directly with an icon pixel.
        const unsigned char* rgb = &palette[3 * size_t(index)];
        return 0xFF000000u | uint32_t(rgb[0]) << 16 | uint32_t(rgb[1]) << 8 | rgb[2];
    }

    static bool InGearSquare(uint32_t x, uint32_t y) {
        // The square ends at pixel 30, one short of the outline in row and column 31, and is
        // kIconGearSide pixels wide. With a master side of 32, first is 31 - kIconGearSide; a gear
        // of 12 would span 19 to 30.
        const uint32_t first = kIconMasterSide - 2 - kIconGearSide + 1;
        return x >= first && y >= first && x < kIconMasterSide - 1 && y < kIconMasterSide - 1;
    }

    IconImageRec game;
    IconImageRec tool;
    IndexedImageRec sheet;
    std::vector<unsigned char> palette;
    CellRec car{};
};

TEST_F(IconArtMasterTest, TheCarSpriteStandsOnTheRoadInItsOwnColours) {
    ASSERT_EQ(game.side, kIconMasterSide);
    // Counted so the test cannot pass by skipping everything: clear pixels and those on or beyond
    // the outer ring are passed over below.
    int carPixels = 0;
    for (int32_t y = 0; y < car.h; y++) {
        for (int32_t x = 0; x < car.w; x++) {
            const uint32_t colour = SheetColour(car.x + x, car.y + y);
            const int32_t ix = kIconCarLeft + x;
            const int32_t iy = kIconCarTop + y;
            // The outline ring is drawn over everything.
            if (colour == 0 || ix < 1 || iy < 1 || ix > 30 || iy > 30) continue;
            EXPECT_EQ(game.At(ix, iy), colour) << ix << "," << iy;
            carPixels++;
        }
    }
    EXPECT_GT(carPixels, 200);
    // The tyres' lowest row (cell row 30) is on the road's top row.
    bool tyreOnRoad = false;
    // One coloured pixel anywhere in the row is enough, since the gaps between the tyres are
    // clear.
    for (int32_t x = 0; x < car.w; x++) {
        tyreOnRoad |= SheetColour(car.x + x, car.y + 30) != 0;
    }
    EXPECT_TRUE(tyreOnRoad);
    // Ties the constants together: cell row 30 lands on icon row kIconCarTop + 30. Moving the car
    // or the road alone breaks this.
    EXPECT_EQ(kIconCarTop + 30, kIconRoadTop);
}

TEST_F(IconArtMasterTest, TheRoundedSquareIsOpaqueInsideAndClearInTheCorners) {
    for (const IconImageRec* icon : {&game, &tool}) {
        for (uint32_t y = 0; y < icon->side; y++) {
            for (uint32_t x = 0; x < icon->side; x++) {
                const uint32_t alpha = icon->At(x, y) >> 24;
                // Distance to the nearer side edge, 0 to 15: x = 31 gives 0 and x = 16 gives 15.
                // Folding both axes lets one rule test all four corners.
                const uint32_t dx = x < 16 ? x : 31 - x;
                const uint32_t dy = y < 16 ? y : 31 - y;
                // Three pixels in each corner: (0,0), (1,0) and (0,1) after folding. The folded
                // pixel (1,1) fits neither branch, so its alpha is left open.
                if (dx + dy <= 1) {
                    EXPECT_EQ(alpha, 0u) << x << "," << y;  // the very corners
                } else if (dx >= 2 || dy >= 2) {
                    EXPECT_EQ(alpha, 0xFFu) << x << "," << y;
                }
            }
        }
    }
    // The edges are outlined.
    EXPECT_EQ(game.At(16, 0), game.At(0, 16));
    EXPECT_EQ(game.At(16, 31), game.At(31, 16));
    // Joins the two pairs compared above, so the middles of all four edges must share one colour.
    EXPECT_EQ(game.At(16, 0), game.At(16, 31));
}

TEST_F(IconArtMasterTest, TheToolsIconIsTheGamesWithAGearInTheCorner) {
    int differing = 0;
    for (uint32_t y = 0; y < kIconMasterSide; y++) {
        for (uint32_t x = 0; x < kIconMasterSide; x++) {
            if (!InGearSquare(x, y)) {
                // Outside the gear's square the match must be exact, so a gear that spills over
                // its bounds is caught.
                EXPECT_EQ(tool.At(x, y), game.At(x, y)) << x << "," << y;
            } else if (tool.At(x, y) != game.At(x, y)) {
                differing++;
            }
        }
    }
    // Without a lower bound, a tool icon with no gear at all would pass.
    EXPECT_GT(differing, 60);
}

// The folder is filled one source at a time, so each call gets past the previous failure and meets
// the next one.
TEST(IconArtSources, MissingOrIncompleteSourcesAreReported) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    IconImageRec icon;
    std::string error;
    EXPECT_EQ(IconArt_DrawMaster(temp.path, kIconGame, &icon, &error), kErrNotFound);
    EXPECT_NE(error.find("palette.gpl"), std::string::npos) << error;

    // A fatal failure inside a helper only leaves the helper; the wrapper makes it end this test
    // too.
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(temp.File("palette.gpl"),
                                          ReadTextFile(std::string(kDataDir) + "/palette.gpl")));
    // A well-formed list that lacks the car. The image is not there yet either, but the missing
    // cell is what must be reported.
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(temp.File("cells.txt"), "sign bkg.png 0 0 8 8\n"));
    // Emptied before each further call, so a message left from the last failure cannot satisfy the
    // search.
    error.clear();
    EXPECT_EQ(IconArt_DrawMaster(temp.path, kIconGame, &icon, &error), kErrNotFound);
    EXPECT_NE(error.find("no cell \"car\""), std::string::npos) << error;

    // The cell now exists but spans x 500 to 532, beyond the real sheet copied in next.
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(temp.File("cells.txt"), "car car.png 500 0 32 32\n"));
    ASSERT_NO_FATAL_FAILURE(
        WriteWholeFile(temp.File("car.png"), ReadWholeFile(std::string(kDataDir) + "/car.png")));
    error.clear();
    EXPECT_EQ(IconArt_DrawMaster(temp.path, kIconGame, &icon, &error), kErrFormat);
    EXPECT_NE(error.find("outside"), std::string::npos) << error;
    // The same icon went through all three failures and must still be empty.
    EXPECT_EQ(icon.side, 0u);
}

// ---------------------------------------------------------------------------
// The installed files

// The PNG's pixels as 0xAARRGGBB, through libpng's own reader.
std::vector<uint32_t> ReadRgbaPng(const std::string& path, uint32_t* side) {
    png_image image;
    // libpng's simplified reader requires a zeroed structure with the version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    std::vector<uint32_t> argb;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return argb;
    // Must be set before PNG_IMAGE_SIZE, which computes the buffer from it: four bytes a pixel,
    // whatever the file's own format is.
    image.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
    // A failed read returns an empty vector and leaves *side alone, so callers set it to 0
    // beforehand. An image that is not square also gives side 0.
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return argb;
    *side = image.width == image.height ? image.width : 0;
    for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
        // Reorders bytes R, G, B, A into one word: 12 34 56 80 becomes 0x80123456.
        argb.push_back(uint32_t(rgba[i + 3]) << 24 | uint32_t(rgba[i]) << 16 |
                       uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
    }
    return argb;
}

TEST(IconArtFiles, EveryThemeSizeOfBothIconsIsWrittenAsScaled) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    const std::string theme = temp.path + "/icons/hicolor";
    const std::string header = temp.File("car_icon.h");
    std::string error;
    ASSERT_EQ(IconArt_WriteAll(kDataDir, theme, header, &error), kNoErr) << error;

    for (IconKind kind : {kIconGame, kIconTool}) {
        IconImageRec master;
        // Drawn and scaled again here, so the expected pixels come straight from memory and only
        // the writing of the files is under test.
        ASSERT_EQ(IconArt_DrawMaster(kDataDir, kind, &master, &error), kNoErr) << error;
        for (uint32_t side : kIconThemeSizes) {
            const std::string path = theme + "/" + std::to_string(side) + "x" +
                                     std::to_string(side) + "/apps/" +
                                     (kind == kIconGame ? "vantor.png" : "vantor-tool.png");
            SCOPED_TRACE(path);
            IconImageRec expected;
            ASSERT_EQ(IconArt_Scale(master, side, &expected), kNoErr);
            uint32_t readSide = 0;
            const std::vector<uint32_t> pixels = ReadRgbaPng(path, &readSide);
            EXPECT_EQ(readSide, side);
            EXPECT_TRUE(pixels == expected.argb);
        }
    }

    // The header holds the game's icon at the window's size, word by word.
    IconImageRec master, window;
    ASSERT_EQ(IconArt_DrawMaster(kDataDir, kIconGame, &master, &error), kNoErr);
    ASSERT_EQ(IconArt_Scale(master, kIconWindowSide, &window), kNoErr);
    const std::string text = ReadTextFile(header);
    EXPECT_NE(text.find("constexpr int kCarIconSide = 64;"), std::string::npos);
    std::vector<uint32_t> words;
    // The search for words starts at the list, so hex numbers earlier in the header are not taken
    // for pixels. 4096 is 64 * 64.
    const size_t list = text.find("kCarIconPixels[4096] = {");
    ASSERT_NE(list, std::string::npos);
    for (size_t at = text.find("0x", list); at != std::string::npos; at = text.find("0x", at + 2)) {
        // Exactly eight hex digits are read after each 0x, so every pixel must be written at full
        // width, leading zeros included.
        words.push_back(static_cast<uint32_t>(std::stoul(text.substr(at + 2, 8), nullptr, 16)));
    }
    EXPECT_TRUE(words == window.argb);
}

TEST(IconArtFiles, AThemeFolderThatCannotBeMadeIsReported) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    // A file stands where a folder must go.
    ASSERT_NO_FATAL_FAILURE(WriteTextFile(temp.File("hicolor"), "not a folder"));
    std::string error;
    EXPECT_EQ(IconArt_WriteAll(kDataDir, temp.File("hicolor"), "", &error), kErrPlatform);
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

}  // namespace
