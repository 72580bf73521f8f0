// The whole game program, headless: the boot console's version lines appear
// at their frames and are drawn exactly as the base font shapes them, the
// game buttons are counted on the console, and Escape ends the program with
// exit code 0.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ktbasefont.h"
#include "engine/ktcore.h"
#include "game/car.bios.h"
#include "headless_session.h"

namespace {

constexpr int kColumns = 53;  // 320 / 6
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 8;

// The console's rows for a text printed from the top-left corner: a line
// break or the right edge starts a new row.
std::vector<std::string> ConsoleRows(const std::string& text) {
    std::vector<std::string> rows(1);
    for (char c : text) {
        if (c == '\n') {
            rows.emplace_back();
            continue;
        }
        if (rows.back().size() == static_cast<size_t>(kColumns)) rows.emplace_back();
        rows.back() += c;
    }
    return rows;
}

class HeadlessBootTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Ok());
        KtBaseFont_BuildImage(fontImage);
    }

    // Compares one console row of a frame with the base font's glyphs for
    // text: ink in colour 255, everything else the cleared screen's 0.
    // Only the first `columns` cells are compared (the blinking cursor
    // stands after the last printed text).
    ::testing::AssertionResult RowShows(const HeadlessFrameCopy& frame, int row,
                                        const std::string& text, int columns = kColumns) {
        for (int column = 0; column < columns; ++column) {
            const unsigned char c =
                column < static_cast<int>(text.size()) ? static_cast<unsigned char>(text[column]) : ' ';
            for (int py = 0; py < kCellHeight; ++py) {
                for (int px = 0; px < kCellWidth; ++px) {
                    const int fx = (c % 16) * kCellWidth + px;
                    const int fy = (c / 16) * kCellHeight + py;
                    const bool ink = fontImage[fy * kKtBaseFontImageWidth + fx] == kKtBaseFontInk;
                    const int x = column * kCellWidth + px;
                    const int y = row * kCellHeight + py;
                    const unsigned char expected = ink ? 255 : 0;
                    if (frame.At(x, y) != expected) {
                        return ::testing::AssertionFailure()
                               << "frame " << frame.number << " row " << row << " column " << column
                               << " ('" << static_cast<char>(c) << "') pixel (" << x << ", " << y
                               << ") is " << int(frame.At(x, y)) << ", expected " << int(expected);
                    }
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    HeadlessSession session;
    unsigned char fontImage[kKtBaseFontImageWidth * kKtBaseFontImageHeight];
};

TEST_F(HeadlessBootTest, ShowsTheVersionLinesCountsButtonsAndEndsOnEscape) {
    // X goes down at frame 100 and stays down; Escape arrives at frame 120.
    ASSERT_TRUE(session.LoadScript("100 key 0x2D down\n120 keydown 27\n"));
    const int code = session.RunGameMain(400);

    EXPECT_FALSE(session.limitReached) << "Escape must end the program";
    EXPECT_EQ(code, 0);
    // The quit message follows the Escape within two frames.
    EXPECT_GE(session.framesPresented, 121u);
    EXPECT_LE(session.framesPresented, 123u);
    ASSERT_EQ(session.frames.size(), session.framesPresented);
    const int framesHeld = static_cast<int>(session.framesPresented) - 100;
    EXPECT_EQ(Bios_Button(1), framesHeld) << "X held from frame 100 to the end";
    EXPECT_EQ(Bios_Button(0), 0);

    const std::string engineLines = std::string(kt.KtVersion()) + "\n\n";
    const std::string gameLines = "Vantor 2b\nWritten by the Vantor developers.\n\n";
    const std::vector<std::string> engineRows = ConsoleRows(engineLines);
    const std::vector<std::string> allRows =
        ConsoleRows(engineLines + gameLines + "Boot sequence not installed.\n\n");
    const int versionRow = 0;
    const int nameRow = static_cast<int>(engineRows.size()) - 1;
    const int counterRow = static_cast<int>(allRows.size()) - 1;

    // A wait of 29 frames presents 28: the engine's line is first seen in
    // frame 28, the game's name 18 frames later, the boot step's report and
    // the counters 18 frames after that.
    EXPECT_FALSE(RowShows(session.frames[27], versionRow, allRows[versionRow]));
    EXPECT_TRUE(RowShows(session.frames[28], versionRow, allRows[versionRow]));
    EXPECT_FALSE(RowShows(session.frames[45], nameRow, "Vantor 2b"));
    EXPECT_TRUE(RowShows(session.frames[46], nameRow, "Vantor 2b"));
    EXPECT_FALSE(RowShows(session.frames[63], counterRow - 2, "Boot sequence not installed."));
    EXPECT_TRUE(RowShows(session.frames[64], counterRow - 2, "Boot sequence not installed."));

    // The last frame: every line above the counters, drawn pixel for pixel.
    const HeadlessFrameCopy& last = session.frames.back();
    for (int row = 0; row < counterRow; ++row) {
        EXPECT_TRUE(RowShows(last, row, allRows[row]));
    }
    // The counters as they stood when the last frame was drawn (one frame
    // behind the count above).
    char counters[64];
    std::snprintf(counters, sizeof counters, "Button 0: %6d   Button 1: %6d", 0, framesHeld - 1);
    EXPECT_TRUE(RowShows(last, counterRow, counters, static_cast<int>(std::strlen(counters))));
    // Below the counters nothing is drawn.
    for (int row = counterRow + 1; row < 30; ++row) EXPECT_TRUE(RowShows(last, row, ""));

    // The boot console's error colour is set before the first line.
    EXPECT_EQ(last.palette[245 * 3 + 0], 255);
    EXPECT_EQ(last.palette[245 * 3 + 1], 0);
    EXPECT_EQ(last.palette[245 * 3 + 2], 255);
}

TEST_F(HeadlessBootTest, ClosingTheWindowEndsTheProgramWithExitCodeZero) {
    ASSERT_TRUE(session.LoadScript("10 close\n"));
    EXPECT_EQ(session.RunGameMain(400), 0);
    EXPECT_FALSE(session.limitReached);
    EXPECT_EQ(kt.running, 0);
}

}  // namespace
