// Whole arcade sessions of the real program, headless: a played run of route
// 800 from the title screen to the initials entry, the hall of fame and the
// game over screen; the record and the kept replay it leaves behind, seen
// again by a second start and played back from the command line; damaged
// record files at boot; and the attract cycle's demo runs.
//
// The sessions are steered by pilots that watch the game's state every
// presented frame (the recorder's mode, the record store, the last run) and
// press keys in reply, so the tests do not hang on exact frame numbers.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/savereport.h"
#include "engine/ktcore.h"
#include "engine/ktlayer.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.format.h"
#include "game/car.game.h"
#include "game/car.init.h"
#include "game/car.replay.h"
#include "game/car.title.h"
#include "headless_session.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_system.h"

namespace {

constexpr int kKeyButton0 = 0x2C;  // Z
constexpr int kKeyButton1 = 0x2D;  // X
constexpr int kVirtualKeyEscape = 27;
constexpr uint32_t kInitialsABC = 0x41424300;
constexpr int kRoute800 = 0;
constexpr int kTapFrames = 3;  // a tap holds its key down this long

void SetKey(int scanCode, bool down) { I_InputHeadlessSetKey(scanCode, down ? 1 : 0); }

void PressEscape() {
    I_Message message;
    message.type = kIMsgKeyDown;
    message.param = kVirtualKeyEscape;
    I_PostMessage(message);
}

// Taps a key at frame `start` (down for kTapFrames, then up).
void TapAt(uint32_t frame, uint32_t start, int scanCode) {
    if (frame == start) SetKey(scanCode, true);
    if (frame == start + kTapFrames) SetKey(scanCode, false);
}

// Lets a second program start run in the same session and data folder, as
// a player starting the game again would: the engine comes down, the input
// devices forget their keys and the next title is a first one again.
void PrepareRestart() {
    kt.Dispose();
    I_HeadlessClearScript();
    I_InputHeadlessReset();
    Mode_Title_ResetFirst();
}

// ---- finding text on a frame ------------------------------------------------

// The pixels of a text drawn with the game's large font: where the ink falls
// and where, inside its bounding box, it does not.
struct TextPattern {
    std::string text;
    std::vector<std::pair<int32_t, int32_t>> ink;
    std::vector<std::pair<int32_t, int32_t>> paper;
};

TextPattern LargeFontPattern(const std::string& text) {
    constexpr unsigned char kPaper = 0;
    constexpr unsigned char kInk = 1;
    TextPattern pattern;
    pattern.text = text;
    KtLayer layer;
    if (layer.Alloc(320, 40) != 0) return pattern;
    layer.FillPixels(kPaper);
    gFont20.Plot(layer, text.c_str(), 0, 0, kInk);
    int32_t right = 0;
    int32_t bottom = 0;
    for (int32_t y = 0; y < layer.height; ++y) {
        for (int32_t x = 0; x < layer.width; ++x) {
            if (layer.PGet(x, y) != kInk) continue;
            pattern.ink.emplace_back(x, y);
            right = std::max(right, x);
            bottom = std::max(bottom, y);
        }
    }
    for (int32_t y = 0; y <= bottom; ++y) {
        for (int32_t x = 0; x <= right; ++x) {
            if (layer.PGet(x, y) != kInk) pattern.paper.emplace_back(x, y);
        }
    }
    return pattern;
}

// True when the frame shows the text somewhere in one colour, with none of
// that colour in the gaps between its strokes.
bool FrameShows(const HeadlessFrameCopy& frame, const TextPattern& pattern) {
    if (pattern.ink.empty()) return false;
    int32_t right = 0;
    int32_t bottom = 0;
    for (const auto& p : pattern.ink) {
        right = std::max(right, p.first);
        bottom = std::max(bottom, p.second);
    }
    for (int32_t y0 = 0; y0 + bottom < frame.height; ++y0) {
        for (int32_t x0 = 0; x0 + right < frame.width; ++x0) {
            const unsigned char colour =
                frame.At(x0 + pattern.ink[0].first, y0 + pattern.ink[0].second);
            bool match = true;
            for (const auto& p : pattern.ink) {
                if (frame.At(x0 + p.first, y0 + p.second) != colour) {
                    match = false;
                    break;
                }
            }
            if (!match) continue;
            for (const auto& p : pattern.paper) {
                if (frame.At(x0 + p.first, y0 + p.second) == colour) {
                    match = false;
                    break;
                }
            }
            if (match) return true;
        }
    }
    return false;
}

bool AnyFrameShows(const std::vector<HeadlessFrameCopy>& frames, const TextPattern& pattern) {
    for (const HeadlessFrameCopy& frame : frames) {
        if (FrameShows(frame, pattern)) return true;
    }
    return false;
}

// The boot console's text, one string per row: empty cells and the line
// breaks the console keeps in its cells read as spaces, and trailing spaces
// are dropped.
std::vector<std::string> ConsoleRows() {
    std::vector<std::string> rows;
    if (kt.console.text == nullptr) return rows;
    for (int32_t row = 0; row < kt.console.rows; ++row) {
        std::string line;
        for (int32_t column = 0; column < kt.console.columns; ++column) {
            const unsigned char c = kt.console.text[row * kt.console.columns + column];
            line += c < 0x20 ? ' ' : static_cast<char>(c);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    return rows;
}

bool HasRow(const std::vector<std::string>& rows, const std::string& text) {
    for (const std::string& row : rows) {
        if (row == text) return true;
    }
    return false;
}

std::string FormattedTime(uint32_t frames) {
    char text[kFormatTextSize];
    Format_Time(frames, text, sizeof text);
    return text;
}

// Notices the end of the boot: the console is hidden as the boot's last
// wait begins, and the first title screen follows it.
class BootWatch {
public:
    void Step(uint32_t frame) {
        if (kt.consoleVisible) {
            sawConsole_ = true;
        } else if (sawConsole_ && !over_) {
            over_ = true;
            end_ = frame;
        }
    }
    bool Over() const { return over_; }
    // Frames since the boot ended (0 before it ends).
    uint32_t Since(uint32_t frame) const { return over_ ? frame - end_ : 0; }

private:
    bool sawConsole_ = false;
    bool over_ = false;
    uint32_t end_ = 0;
};

// The first menu tap comes well after the title screen has taken over.
constexpr uint32_t kFirstMenuTap = 40;

// ---- the pilot of a played session ------------------------------------------

// Plays route 800 the way a player would: taps X through the title menu and
// the route selection, holds X from the start to the finish, enters "ABC"
// (X accepts the letter shown, Z steps to the next one), watches the hall of
// fame and the game over screen, then presses Escape.
class PlayedSessionPilot {
public:
    static constexpr uint32_t kMenuTapPeriod = 20;
    static constexpr uint32_t kEntryDelay = 40;  // the entry screen is up
    static constexpr uint32_t kEntryTapPeriod = 15;
    // The table after the entry (3 s), the game over screen (2 s) and their
    // waits take about 320 frames; Escape comes well after.
    static constexpr uint32_t kEscapeAfterEntry = 420;

    // Returns whether the frame is kept for inspection.
    bool Step(uint32_t frame) {
        switch (phase_) {
        case Phase::kMenus:
            StepMenus(frame);
            return false;
        case Phase::kDriving:
            StepDriving(frame);
            return false;
        case Phase::kAwaitRecord:
            StepAwaitRecord(frame);
            return false;
        case Phase::kEntering:
            StepEntering(frame);
            return false;
        case Phase::kAfterEntry:
            return StepAfterEntry(frame);
        case Phase::kDone:
            return false;
        }
        return false;
    }

    bool drove = false;
    bool entered = false;
    bool escaped = false;

private:
    enum class Phase { kMenus, kDriving, kAwaitRecord, kEntering, kAfterEntry, kDone };

    void StepMenus(uint32_t frame) {
        if (gReplayMode == kReplayRecording) {
            // The run reads button 1 only after it was once up: release
            // first, then hold from the next frame on.
            SetKey(kKeyButton1, false);
            phase_ = Phase::kDriving;
            mark_ = frame;
            return;
        }
        boot_.Step(frame);
        if (!boot_.Over() || boot_.Since(frame) < kFirstMenuTap) return;
        const uint32_t phase = (boot_.Since(frame) - kFirstMenuTap) % kMenuTapPeriod;
        if (phase == 0) SetKey(kKeyButton1, true);
        if (phase == kTapFrames) SetKey(kKeyButton1, false);
    }

    void StepDriving(uint32_t frame) {
        if (frame == mark_ + 1) SetKey(kKeyButton1, true);
        if (gReplayMode != kReplayRecording) {
            SetKey(kKeyButton1, false);
            drove = true;
            phase_ = Phase::kAwaitRecord;
        }
    }

    void StepAwaitRecord(uint32_t frame) {
        if (gEE.routes[kRoute800].entries[0].time == 0) return;
        phase_ = Phase::kEntering;
        mark_ = frame;
    }

    // The entry shows "A" first and keeps the letter after an accept: X
    // takes A, Z steps to B, X takes it, Z steps to C, X takes it.
    void StepEntering(uint32_t frame) {
        static const int kTaps[] = {kKeyButton1, kKeyButton0, kKeyButton1, kKeyButton0,
                                    kKeyButton1};
        for (size_t i = 0; i < sizeof kTaps / sizeof kTaps[0]; ++i) {
            const uint32_t start = mark_ + kEntryDelay + static_cast<uint32_t>(i) * kEntryTapPeriod;
            TapAt(frame, start, kTaps[i]);
        }
        if (gEE.routes[kRoute800].entries[0].name != 0) {
            SetKey(kKeyButton0, false);
            SetKey(kKeyButton1, false);
            entered = true;
            phase_ = Phase::kAfterEntry;
            mark_ = frame;
        }
    }

    bool StepAfterEntry(uint32_t frame) {
        if (frame == mark_ + kEscapeAfterEntry) {
            PressEscape();
            escaped = true;
            phase_ = Phase::kDone;
        }
        return (frame - mark_) % 3 == 0;
    }

    Phase phase_ = Phase::kMenus;
    BootWatch boot_;
    uint32_t mark_ = 0;
};

// The game over screen after a placed run: its text in the placed colour on
// an otherwise empty screen.
bool IsGameOverFrame(const HeadlessFrameCopy& frame) {
    constexpr unsigned char kPlacedColour = 0xF6;
    size_t ink = 0;
    const unsigned char paper = frame.pixels[0];
    for (unsigned char pixel : frame.pixels) {
        if (pixel == kPlacedColour) {
            ++ink;
        } else if (pixel != paper) {
            return false;
        }
    }
    return ink >= 100;
}

bool SameEntry(const EEEntryRec& a, const EEEntryRec& b) {
    return a.time == b.time && a.dist == b.dist && a.name == b.name && a.reserved == b.reserved;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Ok());
        // Every test is a fresh program start, whatever ran before it.
        Mode_Title_ResetFirst();
    }

    HeadlessSession session;
};

// ---- a played run, a second start, the replay from the command line ---------

TEST_F(SessionTest, PlayedRunIsRecordedKeptShownAgainAndReplayed) {
    // First start: the whole played session.
    PlayedSessionPilot pilot;
    session.KeepFrames([&pilot](uint32_t frame) { return pilot.Step(frame); });
    const int code = session.RunGameMain(8000);
    ASSERT_FALSE(session.limitReached) << "drove " << pilot.drove << " entered " << pilot.entered;
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(pilot.drove);
    ASSERT_TRUE(pilot.entered);
    ASSERT_TRUE(pilot.escaped);

    const CarSimRec run = Mode_Game_LastRun();
    EXPECT_EQ(run.routeIndex, kRoute800);
    EXPECT_EQ(run.demo, 0);
    ASSERT_NE(run.finished, 0);
    // Route 800 is fixed data and X held from the start finishes it in a
    // fixed time.
    EXPECT_EQ(run.timer, 1251u);
    const uint32_t metres = static_cast<uint32_t>(gCourseLen[kRoute800] + kCourseLeadInMetres);

    // A copy: the later starts reload the store.
    const EEEntryRec best = gEE.routes[kRoute800].entries[0];
    EXPECT_EQ(best.time, run.timer);
    EXPECT_EQ(best.dist, metres);
    EXPECT_EQ(best.name, kInitialsABC) << Hex(best.name);
    EXPECT_EQ(gEE.routes[kRoute800].entries[1].time, 0u);
    EXPECT_EQ(gEE.routes[kRoute800].finishes, 1u);

    // The hall of fame after the entry lists the initials and the time, and
    // the game over screen follows it.
    const TextPattern initials = LargeFontPattern("ABC");
    const TextPattern time = LargeFontPattern(FormattedTime(run.timer));
    ASSERT_FALSE(initials.ink.empty());
    EXPECT_TRUE(AnyFrameShows(session.frames, initials));
    EXPECT_TRUE(AnyFrameShows(session.frames, time)) << time.text;
    EXPECT_TRUE(std::any_of(session.frames.begin(), session.frames.end(), IsGameOverFrame));

    // Both record files hold the record.
    for (const char* name : {kEEStoreFileName, kEEScoreFileName}) {
        EEDataRec stored{};
        ASSERT_EQ(DO_LOAD_EEPROM_FROM(&stored, session.PrefsFile(name).c_str()), 0) << name;
        EXPECT_TRUE(SameEntry(stored.routes[kRoute800].entries[0], best)) << name;
    }

    // The kept replay carries the run and the initials.
    const std::string replayPath = session.PrefsFile("vntr_rep/r800.replay");
    ASSERT_EQ(Replay_Load(replayPath.c_str()), 0);
    EXPECT_EQ(gReplayName, kInitialsABC) << Hex(gReplayName);
    EXPECT_EQ(Replay_GetTime(), run.timer);
    EXPECT_EQ(Replay_GetDist(), metres);
    EXPECT_EQ(Replay_GetCourse(), 800u);
    // The temporary attempt replays are gone.
    EXPECT_NE(access(session.PrefsFile("vntr_rep/r000.replay").c_str(), F_OK), 0);

    // Second start in the same folder: the boot loads the record, the route
    // selection's record line shows it, and so does the hall of fame after
    // the attract cycle's first demo (route 800 again).
    PrepareRestart();
    ClearEEPROM();
    session.frames.clear();
    BootWatch boot;
    uint32_t demoOver = 0;
    session.KeepFrames([&boot, &demoOver](uint32_t frame) {
        boot.Step(frame);
        const uint32_t since = boot.Since(frame);
        // The title menu opens on the first tap and takes "Run the Routes"
        // on the second; the route selection then waits for the player and
        // types its record line out within a few seconds. Holding Z for
        // more than a second leaves it, and the title then times out into
        // the demo.
        TapAt(since, kFirstMenuTap, kKeyButton1);
        TapAt(since, kFirstMenuTap + 30, kKeyButton1);
        if (since == kFirstMenuTap + 460) SetKey(kKeyButton0, true);
        if (since == kFirstMenuTap + 560) SetKey(kKeyButton0, false);
        const CarSimRec& sim = Mode_Game_LastRun();
        if (demoOver == 0 && sim.demo != 0 && sim.state >= kCarSimLeave) demoOver = frame;
        // The table stays up for five seconds after the demo.
        if (demoOver != 0 && frame == demoOver + 200) PressEscape();
        const bool selecting = since > kFirstMenuTap + 60 && since < kFirstMenuTap + 460;
        return (selecting || demoOver != 0) && frame % 10 == 0;
    });
    EXPECT_EQ(session.RunGameMain(6000), 0);
    ASSERT_FALSE(session.limitReached);
    ASSERT_NE(demoOver, 0u);
    EXPECT_EQ(Mode_Game_LastRun().routeIndex, kRoute800);
    EXPECT_TRUE(SameEntry(gEE.routes[kRoute800].entries[0], best));
    EXPECT_EQ(FormattedTime(best.time), "0'20.85");
    std::vector<HeadlessFrameCopy> selection;
    std::vector<HeadlessFrameCopy> table;
    for (HeadlessFrameCopy& frame : session.frames) {
        (frame.number < demoOver ? selection : table).push_back(std::move(frame));
    }
    EXPECT_TRUE(AnyFrameShows(selection, LargeFontPattern("Route 800")));
    EXPECT_TRUE(AnyFrameShows(selection, LargeFontPattern("Top: " + FormattedTime(best.time))));
    EXPECT_TRUE(AnyFrameShows(table, initials));
    EXPECT_TRUE(AnyFrameShows(table, time));

    // Third start with the kept replay on the command line: it plays back
    // on its own to the same time and distance, and changes no record.
    PrepareRestart();
    session.frames.clear();
    Replay_Reset();
    bool played = false;
    bool ended = false;
    uint32_t endFrame = 0;
    session.KeepFrames([&](uint32_t frame) {
        if (gReplayMode == kReplayPlaying) played = true;
        if (played && !ended && gReplayMode != kReplayPlaying) {
            ended = true;
            endFrame = frame;
        }
        if (ended && frame == endFrame + 30) PressEscape();
        return false;
    });
    EXPECT_EQ(session.RunGameMain(4000, {replayPath}), 0);
    ASSERT_FALSE(session.limitReached);
    ASSERT_TRUE(played);
    const CarSimRec& replayed = Mode_Game_LastRun();
    EXPECT_EQ(replayed.routeIndex, kRoute800);
    EXPECT_EQ(replayed.timer, run.timer);
    EXPECT_EQ(replayed.distance, run.distance);
    EXPECT_NE(replayed.finished, 0);
    EXPECT_TRUE(SameEntry(gEE.routes[kRoute800].entries[0], best));
    EXPECT_EQ(gEE.routes[kRoute800].entries[1].time, 0u);
}

// ---- damaged record files ---------------------------------------------------

// Saves a store holding one record of route 800 to `path` and flips one
// byte in the middle of the file when `damage` is set.
::testing::AssertionResult WriteRecordFile(const std::string& path, bool damage) {
    ClearEEPROM();
    EE_InsertRecord(kRoute800, 1251, 500, kInitialsABC);
    if (DO_SAVE_EEPROM_TO(&gEE, path.c_str()) != 0) {
        return ::testing::AssertionFailure() << "cannot save " << path;
    }
    if (!damage) return ::testing::AssertionSuccess();
    FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) return ::testing::AssertionFailure() << "cannot open " << path;
    bool flipped = std::fseek(file, kEEFileSize / 2, SEEK_SET) == 0;
    const int byte = flipped ? std::fgetc(file) : EOF;
    flipped = byte != EOF && std::fseek(file, kEEFileSize / 2, SEEK_SET) == 0 &&
              std::fputc(byte ^ 0x10, file) != EOF;
    flipped = std::fclose(file) == 0 && flipped;
    if (!flipped) return ::testing::AssertionFailure() << "cannot damage " << path;
    return ::testing::AssertionSuccess();
}

// Boots with the record files in place and returns the boot log as it
// stands when "Boot OK." appears; the program then ends on Escape.
std::vector<std::string> BootLog(HeadlessSession& session) {
    std::vector<std::string> bootLog;
    session.KeepFrames([&bootLog](uint32_t) {
        const std::vector<std::string> rows = ConsoleRows();
        if (bootLog.empty() && HasRow(rows, "Boot OK.")) {
            bootLog = rows;
            PressEscape();
        }
        return false;
    });
    EXPECT_EQ(session.RunGameMain(600), 0);
    EXPECT_FALSE(session.limitReached) << "the boot never finished";
    return bootLog;
}

TEST_F(SessionTest, DamagedRecordFilesAreReportedAndTheStoreStartsEmpty) {
    ASSERT_TRUE(WriteRecordFile(session.PrefsFile(kEEStoreFileName), true));
    ASSERT_TRUE(WriteRecordFile(session.PrefsFile(kEEScoreFileName), true));
    // gEE still holds the record here: only the boot can empty it.
    ASSERT_EQ(gEE.routes[kRoute800].entries[0].time, 1251u);

    const std::vector<std::string> bootLog = BootLog(session);
    EXPECT_TRUE(HasRow(bootLog, "Loading backup data... Failed."));
    EXPECT_TRUE(HasRow(bootLog, "-- Backup data cleared."));
    for (int route = 0; route < kEERouteCount; ++route) {
        EXPECT_EQ(gEE.routes[route].entries[0].time, 0u) << "route " << route;
    }
}

TEST_F(SessionTest, AGoodSecondCopyKeepsTheRecordsWhenTheStoreIsDamaged) {
    ASSERT_TRUE(WriteRecordFile(session.PrefsFile(kEEStoreFileName), true));
    ASSERT_TRUE(WriteRecordFile(session.PrefsFile(kEEScoreFileName), false));
    ClearEEPROM();

    const std::vector<std::string> bootLog = BootLog(session);
    EXPECT_TRUE(HasRow(bootLog, "Loading backup data... OK."));
    EXPECT_FALSE(HasRow(bootLog, "-- Backup data cleared."));
    EXPECT_EQ(gEE.routes[kRoute800].entries[0].time, 1251u);
    EXPECT_EQ(gEE.routes[kRoute800].entries[0].name, kInitialsABC);
}

// Record files that exist but cannot be read (a folder in their place): the
// boot names them, the session plays on, and its saves leave them alone.
TEST_F(SessionTest, UnreadableRecordFilesAreNamedAtBootAndLeftAlone) {
    ASSERT_TRUE(WriteRecordFile(session.PrefsFile(kEEScoreFileName), false));
    const std::string store = session.PrefsFile(kEEStoreFileName);
    ASSERT_EQ(mkdir(store.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((store + "/inside").c_str(), 0755), 0);
    ClearEEPROM();

    const std::vector<std::string> bootLog = BootLog(session);
    EXPECT_TRUE(HasRow(bootLog, "Loading backup data... OK."));
    EXPECT_TRUE(HasRow(bootLog, "-- vntrc.ee unreadable, left alone."));
    EXPECT_FALSE(HasRow(bootLog, "-- Backup data cleared."));
    EXPECT_EQ(gEE.routes[kRoute800].entries[0].time, 1251u);
    // The quit save has run: the folder is as it was, the second copy whole.
    struct stat st;
    ASSERT_EQ(stat((store + "/inside").c_str(), &st), 0);
    EEDataRec copy{};
    EXPECT_EQ(DO_LOAD_EEPROM_FROM(&copy, session.PrefsFile(kEEScoreFileName).c_str()), 0);
}

TEST_F(SessionTest, NoReadableRecordFileStartsEmptyWithoutClearingThem) {
    for (const char* name : {kEEStoreFileName, kEEScoreFileName}) {
        const std::string path = session.PrefsFile(name);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
    }
    const std::vector<std::string> bootLog = BootLog(session);
    EXPECT_TRUE(HasRow(bootLog, "Loading backup data... Failed."));
    EXPECT_TRUE(HasRow(bootLog, "-- vntrc.ee unreadable, left alone."));
    EXPECT_TRUE(HasRow(bootLog, "-- vntrb.ee unreadable, left alone."));
    EXPECT_FALSE(HasRow(bootLog, "-- Backup data cleared."));
    for (const char* name : {kEEStoreFileName, kEEScoreFileName}) {
        struct stat st;
        EXPECT_EQ(stat((session.PrefsFile(name) + "/inside").c_str(), &st), 0) << name;
    }
}

// ---- a save that fails ----------------------------------------------------------

// A full disk: the run's saves fail, the game over screen that follows says
// so, standard error names the file and the reason, and the game goes on to
// the end as usual.
TEST_F(SessionTest, AFullDiskIsToldAfterTheRunAndTheGameGoesOn) {
    PlayedSessionPilot pilot;
    session.KeepFrames([&pilot](uint32_t frame) { return pilot.Step(frame); });
    SaveReport_Shown();
    FIOFaultRec full;
    full.failChangeNumber = 1;
    full.failEveryLater = true;
    FIOFault_Arm(full);
    ::testing::internal::CaptureStderr();
    const int code = session.RunGameMain(8000);
    const std::string told = ::testing::internal::GetCapturedStderr();
    FIOFault_Clear();
    ASSERT_FALSE(session.limitReached);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(pilot.entered);
    EXPECT_TRUE(pilot.escaped);

    EXPECT_TRUE(AnyFrameShows(session.frames, LargeFontPattern("Not Saved!")));
    const std::string line =
        "cannot save " + session.PrefsFile(kEEScoreFileName) + ": No space left on device\n";
    // Once for the run (its later saves fail the same way and are not told
    // again) and once for the save at the end, after the screen told it.
    size_t count = 0;
    for (size_t at = told.find(line); at != std::string::npos; at = told.find(line, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << told;
    EXPECT_NE(told.find("r800.replay: No space left on device"), std::string::npos) << told;
    EXPECT_NE(access(session.PrefsFile(kEEScoreFileName).c_str(), F_OK), 0);
}

// ---- the attract cycle ------------------------------------------------------

TEST_F(SessionTest, AttractCycleShowsTheDemoRoutesInOrder) {
    std::vector<int32_t> demoRoutes;
    bool recorded = false;
    session.KeepFrames([&](uint32_t) {
        const CarSimRec& sim = Mode_Game_LastRun();
        if (gReplayMode != kReplayIdle) recorded = true;
        if (sim.demo != 0 && (demoRoutes.empty() || demoRoutes.back() != sim.routeIndex)) {
            demoRoutes.push_back(sim.routeIndex);
            if (demoRoutes.size() == 3) PressEscape();
        }
        return false;
    });
    EXPECT_EQ(session.RunGameMain(20000), 0);
    EXPECT_FALSE(session.limitReached) << demoRoutes.size() << " demos seen";
    EXPECT_EQ(demoRoutes, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_FALSE(recorded) << "a demo run is never recorded";
}

}  // namespace
