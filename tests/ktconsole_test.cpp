// KtConsole on the 320x240 screen with the base font: the 53x30 grid,
// printing, scrolling and wrapping, Locate, Printf, and what Render draws.
#include "engine/ktconsole.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktbasefont.h"

namespace {

// The base font's cells are 6x8 pixels, so 320 / 6 gives 53 whole columns with 2 pixels left over,
// and 240 / 8 gives exactly 30 rows.
constexpr int kColumns = 53;
constexpr int kRows = 30;
constexpr int kCells = kColumns * kRows;

// Gives each test a cleared screen, a font cut from the base font image and a console attached to
// both. The console is declared after the font and screen it points to, so it is destroyed before
// them.
class KtConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        KtBaseFont_BuildImage(baseImage);
        // This layer ends with SetUp while the font stays in use, so the tests also rely on the
        // font not needing its source image after Init.
        KtLayer image;
        ASSERT_EQ(image.Alloc(kKtBaseFontImageWidth, kKtBaseFontImageHeight), kNoErr);
        // Copied row by row because the layer's pitch may be larger than the image width.
        for (int y = 0; y < kKtBaseFontImageHeight; ++y) {
            std::memcpy(image.pixels + y * image.pitch, baseImage + y * kKtBaseFontImageWidth,
                        kKtBaseFontImageWidth);
        }
        ASSERT_EQ(font.Init(image, 256, 6, 8, 0), kNoErr);
        ASSERT_EQ(screen.Alloc(320, 240), kNoErr);
        screen.FillPixels(0);
        // The error is about the missing font, yet the layer is kept: SetFont alone completes the
        // grid on the next line.
        ASSERT_EQ(console.SetLayer(&screen), kErrInvalidArg);  // no font yet
        ASSERT_EQ(console.SetFont(&font), kNoErr);
    }

    // Built with an explicit length, so the zero bytes of empty cells stay in the string and are
    // compared too.
    std::string Row(int row) const {
        return std::string(reinterpret_cast<const char*>(console.text) + row * console.columns,
                           static_cast<size_t>(console.columns));
    }

    // The text must not be longer than a row, or the unsigned subtraction wraps to a huge count.
    // "Jello\r" gets 47 zero bytes after its 6 characters.
    static std::string Padded(const std::string& s) {
        return s + std::string(static_cast<size_t>(kColumns) - s.size(), '\0');
    }

    // Fills every row with its own letter, row r in colour r.
    void FillRowsWithLetters() {
        // Prints 30 x 53 = 1590 characters without a line feed, exactly one grid, so the last
        // character triggers the scroll or the wrap. The letters repeat after 26 rows: row 26 is
        // 'a' again and row 29 is 'd'.
        for (int row = 0; row < kRows; ++row) {
            console.Color(static_cast<unsigned char>(row));
            console.Print(std::string(kColumns, static_cast<char>('a' + row % 26)).c_str());
        }
    }

    // The image holds 16 glyphs per row. 'A' is 65, so its glyph is in row 4, column 1, and its
    // pixels start at x 6, y 32.
    bool BaseInk(int code, int x, int y) const {
        return baseImage[((code / 16) * 8 + y) * kKtBaseFontImageWidth + (code % 16) * 6 + x] ==
               kKtBaseFontInk;
    }

    unsigned char baseImage[kKtBaseFontImageWidth * kKtBaseFontImageHeight];
    KtFont font;
    KtLayer screen;
    KtConsole console;
};

TEST_F(KtConsoleTest, ScreenAndBaseFontGiveA53By30Grid) {
    EXPECT_EQ(console.columns, kColumns);
    EXPECT_EQ(console.rows, kRows);
    // textEnd points one past the last cell.
    EXPECT_EQ(console.textEnd, console.text + kCells);
    EXPECT_EQ(console.cursor, 0);
    EXPECT_EQ(console.colour, 255);
    for (int row = 0; row < kRows; ++row) EXPECT_EQ(Row(row), Padded("")) << row;

    // A refused null argument must leave the existing grid in place, which the column count below
    // confirms.
    EXPECT_EQ(console.SetLayer(nullptr), kErrInvalidArg);
    EXPECT_EQ(console.SetFont(nullptr), kErrInvalidArg);
    EXPECT_EQ(console.columns, kColumns);
}

TEST_F(KtConsoleTest, ReshapeTakesExplicitSizesOrFillsTheLayer) {
    // A colour other than the default, so the check for 255 below shows that Reshape resets it.
    console.Color(4);
    EXPECT_EQ(console.Reshape(10, 4), kNoErr);
    EXPECT_EQ(console.columns, 10);
    EXPECT_EQ(console.rows, 4);
    EXPECT_EQ(console.colour, 255);
    // A zero size is taken from the layer, 320 / 6 = 53 columns, while the explicit 4 rows are
    // kept.
    EXPECT_EQ(console.Reshape(0, 4), kNoErr);
    EXPECT_EQ(console.columns, kColumns);
    EXPECT_EQ(console.rows, 4);
}

TEST(KtConsole, WithoutLayerFontOrGridNothingHappens) {
    KtConsole console;
    // There is no layer to take the zero sizes from, so no grid can be made and the calls below
    // have no cells to work on.
    EXPECT_EQ(console.Reshape(0, 0), kErrInvalidArg);
    EXPECT_EQ(console.Print("abc"), 0);
    console.Locate(3, 3);
    console.CR(1);
    EXPECT_EQ(console.cursor, 0);
    KtLayer target;
    ASSERT_EQ(target.Alloc(16, 16), kNoErr);
    // There is nothing to compare here; the check is that the call returns without touching a
    // missing grid or font.
    console.Render(target);

    // A layer too small for one cell cannot give a grid either.
    KtLayer tiny;
    // 5 / 6 leaves no whole column, although 8 / 8 would give one row.
    ASSERT_EQ(tiny.Alloc(5, 8), kNoErr);
    KtFont font;
    ASSERT_EQ(font.Init(tiny, 1, 6, 8, 0), kNoErr);
    console.SetLayer(&tiny);
    EXPECT_EQ(console.SetFont(&font), kErrInvalidArg);
    EXPECT_EQ(console.text, nullptr);
}

TEST_F(KtConsoleTest, FiftyThreeLettersFillRowZero) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!";
    ASSERT_EQ(letters.size(), size_t(kColumns));
    console.Color(6);
    EXPECT_EQ(console.Print(letters.c_str()), kColumns);
    EXPECT_EQ(Row(0), letters);
    EXPECT_EQ(Row(1), Padded(""));
    // The cursor already stands on the first cell of row 1, because a full row moves on without a
    // line feed.
    EXPECT_EQ(console.cursor, kColumns);
    for (int i = 0; i < kColumns; ++i) EXPECT_EQ(console.colours[i], 6);
}

TEST_F(KtConsoleTest, LineFeedOnTheLastRowScrollsEverythingUp) {
    // Each row gets its own letter and colour in column 0, so a row that moves can be recognised
    // by both.
    for (int row = 0; row < kRows; ++row) {
        console.Locate(0, row);
        console.Color(static_cast<unsigned char>(row));
        console.Print(std::string(1, static_cast<char>('A' + row % 26)).c_str());
    }
    console.Locate(5, kRows - 1);
    EXPECT_EQ(console.Print("\n"), 1);

    // The cursor goes to column 0 of the last row, cell 29 x 53 = 1537, and does not keep column
    // 5.
    EXPECT_EQ(console.cursor, (kRows - 1) * kColumns);
    // Each row now holds what the row below it had. Row 0 has 'B' in colour 1, and row 25 has 'A'
    // in colour 26, since the letters start again at row 26.
    for (int row = 0; row < kRows - 1; ++row) {
        EXPECT_EQ(console.text[row * kColumns], 'A' + (row + 1) % 26) << row;
        EXPECT_EQ(console.colours[row * kColumns], row + 1) << row;
    }
    // The line feed itself was stored in its cell and moved up with the row.
    EXPECT_EQ(console.text[(kRows - 2) * kColumns + 5], '\n');
    EXPECT_EQ(Row(kRows - 1), Padded(""));
    // The freed row loses its colours as well as its text.
    for (int i = (kRows - 1) * kColumns; i < kCells; ++i) EXPECT_EQ(console.colours[i], 0);
}

TEST_F(KtConsoleTest, FillingTheGridScrollsOnceOrWrapsToTheStart) {
    struct Case {
        int scroll;
        int cursor;
        char firstRow;
        int lastRowColour;
    };
    // With scrolling, the last character moves everything up one row: the cursor is at 1537, row 0
    // shows 'b' and the last cell's colour is 0. Without it, the cursor returns to 0, and row 0
    // keeps 'a' and the last cell colour 29.
    for (const Case& c : {Case{1, (kRows - 1) * kColumns, 'b', 0}, Case{0, 0, 'a', kRows - 1}}) {
        // Clear must also bring the cursor home, since the first case leaves it at 1537 and the
        // fill has to begin at cell 0.
        console.Clear();
        console.scroll = c.scroll;
        FillRowsWithLetters();
        EXPECT_EQ(console.cursor, c.cursor) << "scroll " << c.scroll;
        EXPECT_EQ(Row(0), std::string(kColumns, c.firstRow)) << "scroll " << c.scroll;
        EXPECT_EQ(console.colours[kCells - 1], c.lastRowColour) << "scroll " << c.scroll;
    }
    // With scrolling, row 28 now holds what row 29 had, and row 29 is empty.
    console.Clear();
    console.scroll = 1;
    FillRowsWithLetters();
    EXPECT_EQ(Row(kRows - 2), std::string(kColumns, static_cast<char>('a' + (kRows - 1) % 26)));
    EXPECT_EQ(Row(kRows - 1), Padded(""));
}

TEST_F(KtConsoleTest, CarriageReturnLetsTextOverwriteTheRow) {
    // The carriage return is stored in cell 5 and sends the cursor to column 0, where J replaces
    // the h. The rest of the row is not erased.
    console.Print("hello\rJ");
    EXPECT_EQ(Row(0), Padded("Jello\r"));
    EXPECT_EQ(console.cursor, 1);

    // CR(0) returns to the start of the current row, and CR(1) below moves to the start of the
    // next one.
    console.CR(0);
    console.Print("Y");
    EXPECT_EQ(Row(0), Padded("Yello\r"));

    console.CR(1);
    EXPECT_EQ(console.cursor, kColumns);
    console.Locate(7, kRows - 1);
    console.Print("z");
    // On the last row there is no next row, so CR(1) scrolls instead: the z moves from row 29 to
    // row 28 in the same column.
    console.CR(1);
    EXPECT_EQ(console.cursor, (kRows - 1) * kColumns);
    EXPECT_EQ(console.text[(kRows - 2) * kColumns + 7], 'z');
    EXPECT_EQ(Row(kRows - 1), Padded(""));
}

TEST_F(KtConsoleTest, LocateStaysInsideTheGrid) {
    struct Case {
        int x, y, cursor;
    };
    // The cell is y * 53 + x, reduced modulo 1590 and made non-negative. (0, -1) gives -53 and so
    // 1537. The extreme values need 64-bit arithmetic, as 2147483647 * 53 does not fit an int.
    const Case cases[] = {
        {0, 0, 0},
        {52, 0, 52},
        {0, 1, 53},
        {53, 0, 53},  // past the row's end: the next row
        {52, 29, kCells - 1},
        {0, 30, 0},           // past the grid: wraps
        {-1, 0, kCells - 1},  // negative values wrap backwards
        {0, -1, kCells - kColumns},
        {2147483647, 2147483647, int((2147483647LL * kColumns + 2147483647LL) % kCells)},
        {-2147483647 - 1, -2147483647 - 1,
         int(((-2147483648LL * kColumns - 2147483648LL) % kCells + kCells) % kCells)},
    };
    for (const Case& c : cases) {
        console.Locate(c.x, c.y);
        EXPECT_EQ(console.cursor, c.cursor) << c.x << ", " << c.y;
        // These two stop the test before Print writes through a cursor outside the grid.
        ASSERT_GE(console.cursor, 0);
        ASSERT_LT(console.cursor, kCells);
        console.Print("#");  // must land inside the buffers (checked by the sanitizers)
    }
}

TEST_F(KtConsoleTest, PrintfFormatsAndCutsToTheBuffer) {
    ASSERT_EQ(console.Reshape(200, 100), kNoErr);  // more cells than the buffer holds
    EXPECT_EQ(console.Printf("%d-%s %c", 42, "ok", 'x'), 7);
    // The eighth byte compared is the cell after the text, which must still be empty.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(console.text), 8), std::string("42-ok x\0", 8));

    console.Clear();
    std::string longText(20000, 'a');
    longText[kKtConsoleFormatBufferSize - 2] = 'Z';  // the last byte that fits
    longText[kKtConsoleFormatBufferSize - 1] = 'Q';
    // The result counts the characters printed, not the 20000 that were asked for. One byte of the
    // buffer goes to the terminator, so the Z is printed and the Q is cut.
    EXPECT_EQ(console.Printf("%s", longText.c_str()), kKtConsoleFormatBufferSize - 1);
    EXPECT_EQ(console.cursor, kKtConsoleFormatBufferSize - 1);
    EXPECT_EQ(console.text[kKtConsoleFormatBufferSize - 2], 'Z');
    EXPECT_EQ(console.text[kKtConsoleFormatBufferSize - 1], 0);
}

TEST_F(KtConsoleTest, RenderDrawsEachCellInItsColour) {
    console.cursorMode = kKtConsoleNoCursor;
    console.Color(3);
    console.Print("Ab");
    console.Color(5);
    // Neither the space in column 2 nor the line feed stored in column 4 has ink, so the table
    // below has no cell for them.
    console.Print(" C\n");
    console.Color(9);
    console.Locate(50, 2);
    console.Print("\xB1\xFFq");  // katakana, the block and a descender, up to the row's end

    struct Cell {
        int column, row, code;
        unsigned char colour;
    };
    const Cell cells[] = {{0, 0, 'A', 3},   {1, 0, 'b', 3},   {3, 0, 'C', 5},
                          {50, 2, 0xB1, 9}, {51, 2, 0xFF, 9}, {52, 2, 'q', 9}};
    std::vector<unsigned char> expected(320 * 240, 0);
    for (const Cell& c : cells) {
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Pixels without ink keep the target's value, here the 0 that SetUp filled in. The
                // q in column 52, row 2 starts at pixel x 312, y 16.
                if (BaseInk(c.code, x, y))
                    expected[(c.row * 8 + y) * 320 + c.column * 6 + x] = c.colour;
            }
        }
    }
    console.Render(screen);
    std::vector<unsigned char> actual;
    // Takes 320 pixels from each row and leaves out any padding up to the pitch.
    for (int y = 0; y < 240; ++y)
        actual.insert(actual.end(), screen.pixels + y * screen.pitch,
                      screen.pixels + y * screen.pitch + 320);
    EXPECT_EQ(actual, expected);
}

class KtConsoleCursorTest : public KtConsoleTest {
protected:
    // The cursor block (5x7) at the cursor's cell, in the console colour.
    bool CursorShown() const {
        const int left = (console.cursor % kColumns) * 6;
        const int top = (console.cursor / kColumns) * 8;
        int inked = 0;
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 5; ++x) {
                const unsigned char p = screen.pixels[(top + y) * screen.pitch + left + x];
                // Needs a cleared screen, a console colour other than 0 and no text in the
                // cursor's cell; otherwise other ink would be counted as the block.
                EXPECT_TRUE(p == 0 || p == console.colour) << int(p);
                inked += p == console.colour;
            }
        }
        // 5 x 7 = 35 pixels, so a partly drawn block fails rather than counting as shown or
        // hidden.
        EXPECT_TRUE(inked == 0 || inked == 35) << inked;
        return inked == 35;
    }

    bool RenderFrame() {
        // Render leaves pixels without ink alone, so the previous frame's block would stay visible
        // without this.
        screen.FillPixels(0);
        console.Render(screen);
        return CursorShown();
    }

    // Renders at one place, then moves the cursor elsewhere, so the next
    // frame is the first after a move whatever earlier tests left behind.
    void MoveCursor(int x, int y) {
        // The target must be a cell other than (0, 0), or the second Locate is not a move and the
        // blink does not restart.
        console.Locate(0, 0);
        RenderFrame();
        console.Locate(x, y);
    }
};

TEST_F(KtConsoleCursorTest, BlinkingCursorShowsFor18OfEvery32FramesFromAMove) {
    console.Color(12);
    MoveCursor(4, 3);
    struct Frame {
        int frame;
        bool shown;
    };
    // A frame shows the cursor when its number modulo 32 is below 18. Frame 17 shows it, 18 to 31
    // hide it, 32 to 49 show it, and 50 hides it again. The first run has 17 frames because
    // counting starts at 1.
    const Frame table[] = {{1, true},   {2, true},   {17, true},  {18, false},
                           {25, false}, {31, false}, {32, true},  {33, true},
                           {49, true},  {50, false}, {63, false}, {64, true}};
    int frame = 0;
    for (const Frame& f : table) {
        bool shown = false;
        // Also renders the frames between two table entries, as the blink advances once per
        // rendered frame.
        while (frame < f.frame) {
            shown = RenderFrame();
            ++frame;
        }
        EXPECT_EQ(shown, f.shown) << "frame " << f.frame;
    }

    // Moving while hidden shows the cursor again at once.
    for (int i = 0; i < 20; ++i) RenderFrame();
    ASSERT_FALSE(RenderFrame());
    // Printing counts as a move too: the cursor goes to column 5, so the x does not lie under the
    // block that is checked. Frame 85 before it was hidden, as 85 modulo 32 is 21.
    console.Print("x");
    EXPECT_TRUE(RenderFrame());
    EXPECT_EQ(console.blink, 1);
}

TEST_F(KtConsoleCursorTest, SteadyCursorAlwaysShowsAndModeZeroNever) {
    console.Color(2);
    console.cursorMode = kKtConsoleSteadyCursor;
    MoveCursor(10, 10);
    // 40 frames cover more than one whole blink period of 32.
    for (int frame = 1; frame <= 40; ++frame) EXPECT_TRUE(RenderFrame()) << frame;

    console.cursorMode = kKtConsoleNoCursor;
    // Without a cursor, rendering must leave the blink counter where it was.
    const int blink = console.blink;
    for (int frame = 1; frame <= 3; ++frame) EXPECT_FALSE(RenderFrame()) << frame;
    EXPECT_EQ(console.blink, blink);
}

}  // namespace
