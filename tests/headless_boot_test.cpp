// The whole game program, headless: the boot console's version lines and
// boot log appear at their frames and are drawn exactly as the base font
// shapes them, holding button 0 skips the boot's waits, and Escape ends the
// program with exit code 0.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ktbasefont.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.frame.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "headless_session.h"
#include "music/tnentry.h"
#include "tests/temp_dir.h"
#include "thread_sanitizer.h"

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
            const unsigned char c = column < static_cast<int>(text.size())
                                        ? static_cast<unsigned char>(text[column])
                                        : ' ';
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

// The boot log as a fresh machine prints it: no record files yet, so the
// store is cleared, and no settings, so the game runs full screen, where
// there is no blit check. The headless display refreshes at 60 Hz, but the
// measured rate depends on where in a refresh the count starts, so only
// the rate line's fixed start is compared.
const char kVSyncLineStart[] = "Checking VSync Freq... ";
const char kBootLog[] =
    "Checking Data... OK.\n"
    "Data OK.\n"
    "Loading music... OK.\n"
    "Loading routes... OK.\n"
    "Loading backup data... Failed.\n"
    "-- Backup data cleared.\n"
    "\n"
    "Checking VSync Freq... \n"
    "\n"
    "Boot OK.\n";

// Frames the rate check presents: one frame, then 75 on the vertical blank.
constexpr uint32_t kCheckFrames = 1 + 75;
// Frames the boot's own waits present while its log is on screen: eleven
// waits of 2 between the steps, two of 5 around the checks and 45 after
// "Boot OK.".
constexpr uint32_t kBootLogFrames = 11 * 1 + 2 * 4 + 44 + kCheckFrames;
// The start routine's waits (29, 19, 19) present 64 frames before the boot.
constexpr uint32_t kFirstBootFrame = 64;

std::string VersionLines(const char* engineVersion) {
    return std::string(engineVersion) + "\n\nVantor 2b\nWritten by the Vantor developers.\n\n";
}

// The console's rows as text, blanks at the end cut off.
std::vector<std::string> ConsoleText() {
    std::vector<std::string> rows;
    for (int row = 0; row < kt.console.rows; ++row) {
        std::string text;
        for (int column = 0; column < kt.console.columns; ++column) {
            const unsigned char c = kt.console.text[row * kt.console.columns + column];
            text += c == 0 || c == '\n' ? ' ' : static_cast<char>(c);
        }
        rows.push_back(text.substr(0, text.find_last_not_of(' ') + 1));
    }
    return rows;
}

TEST_F(HeadlessBootTest, ShowsTheVersionLinesAndTheBootLogAndEndsOnEscape) {
    // X goes down at frame 200, after the display checks (whose frames
    // leave the buttons alone), and stays down; Escape arrives at frame 300.
    ASSERT_TRUE(session.LoadScript("200 key 0x2D down\n300 keydown 27\n"));
    const int code = session.RunGameMain(500);

    EXPECT_FALSE(session.limitReached) << "Escape must end the program";
    EXPECT_EQ(code, 0);
    // The quit message follows the Escape within two frames.
    EXPECT_GE(session.framesPresented, 301u);
    EXPECT_LE(session.framesPresented, 303u);
    ASSERT_EQ(session.frames.size(), session.framesPresented);
    // X held from frame 200 to the end (the driver's last frame may be
    // presented without a button update).
    EXPECT_GE(Bios_Button(1), static_cast<int>(session.framesPresented) - 201);
    EXPECT_EQ(Bios_Button(0), 0);

    const std::vector<std::string> engineRows = ConsoleRows(std::string(kt.KtVersion()) + "\n\n");
    const std::vector<std::string> rows = ConsoleRows(VersionLines(kt.KtVersion()) + kBootLog);
    const int nameRow = static_cast<int>(engineRows.size()) - 1;
    const int logRow = nameRow + 3;
    const int bootOkRow = static_cast<int>(rows.size()) - 2;

    // A wait of 29 frames presents 28: the engine's line is first seen in
    // frame 28, the game's name 18 frames later, the boot's first line 18
    // frames after that.
    EXPECT_FALSE(RowShows(session.frames[27], 0, rows[0]));
    EXPECT_TRUE(RowShows(session.frames[28], 0, rows[0]));
    EXPECT_FALSE(RowShows(session.frames[45], nameRow, "Vantor 2b"));
    EXPECT_TRUE(RowShows(session.frames[46], nameRow, "Vantor 2b"));
    EXPECT_FALSE(RowShows(session.frames[63], logRow, "Checking Data...", 16));
    EXPECT_TRUE(RowShows(session.frames[64], logRow, "Checking Data...", 16));

    // The last frame of the log: every line drawn pixel for pixel.
    const HeadlessFrameCopy& full = session.frames[kFirstBootFrame + kBootLogFrames - 1];
    for (int row = 0; row <= bootOkRow; ++row) {
        const bool vsyncLine = rows[row] == kVSyncLineStart;
        const int columns = vsyncLine ? static_cast<int>(rows[row].size()) : kColumns;
        EXPECT_TRUE(RowShows(full, row, rows[row], columns)) << "row " << row;
    }
    // Then the log disappears.
    EXPECT_FALSE(RowShows(session.frames[kFirstBootFrame + kBootLogFrames], 0, rows[0]));
    // The boot console's error colour is set before the first line.
    EXPECT_EQ(full.palette[245 * 3 + 0], 255);
    EXPECT_EQ(full.palette[245 * 3 + 1], 0);
    EXPECT_EQ(full.palette[245 * 3 + 2], 255);
}

TEST_F(HeadlessBootTest, HoldingButton0SkipsEveryBootWait) {
    // The start routine's waits always run; every wait of the boot itself
    // is skipped while Z is down, so only the display checks present frames
    // and the log is gone by the first frame after them.
    const std::string versionLine = kt.KtVersion();
    ASSERT_TRUE(session.LoadScript("1 key 0x2C down\n"));
    const uint32_t logGone = kFirstBootFrame + kCheckFrames;
    session.RunGameMain(logGone + 2);
    ASSERT_GE(session.frames.size(), logGone + 1);
    EXPECT_TRUE(RowShows(session.frames[logGone - 1], 0, versionLine));
    EXPECT_FALSE(RowShows(session.frames[logGone], 0, versionLine));
}

TEST_F(HeadlessBootTest, InAWindowTheBootMeasuresBothAgentsAndTheRate) {
    SKIP_UNDER_THREAD_SANITIZER();
    // Settings asking for the 320x240 window: "VNTI", size 136, flags 0x01.
    FILE* ini = std::fopen(session.PrefsFile("vntr.ini").c_str(), "wb");
    ASSERT_NE(ini, nullptr);
    const unsigned char header[16] = {'V', 'N', 'T', 'I', 0, 0, 0, 136, 0, 0, 0, 1, 0, 0, 0, 0};
    const unsigned char rest[128] = {};
    ASSERT_EQ(std::fwrite(header, 1, sizeof header, ini), sizeof header);
    ASSERT_EQ(std::fwrite(rest, 1, sizeof rest, ini), sizeof rest);
    ASSERT_EQ(std::fclose(ini), 0);

    // Z held: the boot runs at full speed, only the checks present frames
    // (the headless display takes 50 ms per unpaced frame by either agent,
    // so each presents 5 in its quarter second, and a tie keeps the lookup).
    ASSERT_TRUE(session.LoadScript("1 key 0x2C down\n"));
    session.RunGameMain(kFirstBootFrame + 10 + kCheckFrames + 2);
    ASSERT_EQ(kt.fullScreen, 0);

    const std::vector<std::string> consoleRows = ConsoleText();
    const auto blt =
        std::find(consoleRows.begin(), consoleRows.end(), "Checking Blt Performance... S5/H5.");
    ASSERT_NE(blt, consoleRows.end());
    ASSERT_NE(blt + 1, consoleRows.end());
    EXPECT_EQ(blt[1].rfind(kVSyncLineStart, 0), 0u) << blt[1];
    EXPECT_EQ(blt[1].substr(blt[1].size() - 2), "Hz");
    EXPECT_EQ(kt.window.agent, KtWindow::agentSystem);
    EXPECT_EQ(kt.syncMode, 1);
    // The log is gone right after the checks.
    const std::string versionLine = kt.KtVersion();
    const uint32_t logGone = kFirstBootFrame + 10 + kCheckFrames;
    ASSERT_GE(session.frames.size(), logGone + 1);
    EXPECT_TRUE(RowShows(session.frames[logGone - 1], 0, versionLine));
    EXPECT_FALSE(RowShows(session.frames[logGone], 0, versionLine));
}

// The built archive with one byte of the entry `name` changed and the
// change cancelled, for the whole-file check, by the same change to a
// header byte the loader never reads: the checksum rotates by one bit per
// byte, so two equal changes 32 x k bytes apart (keeping each byte's
// parity) leave the whole-file sum as it was. Only the entry's own check
// then finds the damage.
std::vector<unsigned char> ArchiveWithDamagedEntry(const char* name) {
    std::vector<unsigned char> bytes = ReadWholeFile(VANTOR_CAR_DAT_PATH);
    LDALoader archive;
    if (bytes.empty() || archive.Open(VANTOR_CAR_DAT_PATH, 0, 0, 0, 0, 0) != 0) return {};
    constexpr size_t kUnreadHeaderByte = 4;
    for (int32_t i = 0; i < archive.count; ++i) {
        if (std::strcmp(archive.names[i], name) != 0) continue;
        size_t at = static_cast<size_t>(archive.offsets[i]);
        while (at % 32 != kUnreadHeaderByte) ++at;
        if (at >=
            static_cast<size_t>(archive.offsets[i]) + static_cast<size_t>(archive.lengths[i])) {
            return {};
        }
        bytes[at] ^= 0x02;
        bytes[kUnreadHeaderByte] ^= 0x02;
        return bytes;
    }
    return {};
}

TEST_F(HeadlessBootTest, ABootFailingAfterTheMusicStartedStopsTheMusicBeforeTheSoundGoes) {
    const std::vector<unsigned char> damaged = ArchiveWithDamagedEntry("r802.dat");
    ASSERT_FALSE(damaged.empty());
    const std::string archivePath = session.PrefsFile("car.dat");
    ASSERT_EQ(std::remove(archivePath.c_str()), 0);
    WriteWholeFile(archivePath, damaged);

    // Z held: the boot runs at full speed to the failure, which then waits
    // for Escape while the music plays on.
    ASSERT_TRUE(session.LoadScript("1 key 0x2C down\n150 keydown 27\n"));
    const int code = session.RunGameMain(400);
    EXPECT_FALSE(session.limitReached) << "Escape must end the program";
    // The archive was whole; a step after it failed: the boot's own status.
    EXPECT_EQ(code, kCarExitBootFailed);

    const std::vector<std::string> rows = ConsoleText();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Loading music... OK."), rows.end());
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Boot Error -208."), rows.end());
    // The driver has stopped and released the music engine by the time the
    // program returns, before the engine's sound (and the stream the music
    // worker writes into) is torn down.
    EXPECT_EQ(gTnInited, 0);
    ASSERT_NE(gTnPB, nullptr);
    EXPECT_EQ(gTnPB->dataSpace, nullptr);
}

TEST_F(HeadlessBootTest, ClosingTheWindowEndsTheProgramWithExitCodeZero) {
    ASSERT_TRUE(session.LoadScript("10 close\n"));
    EXPECT_EQ(session.RunGameMain(400), 0);
    EXPECT_FALSE(session.limitReached);
    EXPECT_EQ(kt.running, 0);
}

}  // namespace
