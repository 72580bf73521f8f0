// The title screen and the route selection, run on the headless engine with
// the real images and routes of car.dat and scripted keys (Z = button 0,
// X = button 1). Every presented frame is summarised as it goes by (which
// texts and markers it shows, which sound cues fired), so long runs need no
// frame copies.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.title.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "tests/headless_session.h"
#include "tests/named_pipe.h"

namespace {

const uint32_t kCueTypingBit = 1u << 2;

// What one presented frame showed.
struct FrameInfo {
    int promptInk = 0;    // "- Press Button -" pixels
    int getReadyInk = 0;  // ">>>> GET READY <<<<" pixels
    bool menuFrameAt0 = false;
    bool menuFrameAt1 = false;
    bool allNavy = true;    // the route selection's blank first frame
    int startMarkerX = -1;  // left edge of the START marker on the unturned line's rows
    int finishMarkerX = -1;
    bool routeLineAtSide = false;  // the route line touches the left or right edge
    int titleCells = 0;            // typed title characters with ink (a space has none)
    bool typingCue = false;        // a typing click started during this frame
    int rushVolume = 0;            // synthesizer channel 0
    unsigned rushFlags = 0;
    int beepVolume = 0;  // synthesizer channel 15, the GET READY beep
    unsigned beepFlags = 0;
    std::vector<unsigned char> palette;  // 768 bytes
};

int CountColour(const I_HeadlessFrame& f, int left, int top, int right, int bottom,
                unsigned char colour) {
    int n = 0;
    for (int y = top; y < bottom && y < f.height; ++y) {
        for (int x = left; x < right && x < f.width; ++x) {
            if (f.pixels[y * f.pitch + x] == colour) ++n;
        }
    }
    return n;
}

int LeftmostInRows(const I_HeadlessFrame& f, int top, int bottom, unsigned char colour) {
    int leftmost = -1;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < f.width; ++x) {
            if (f.pixels[y * f.pitch + x] != colour) continue;
            if (leftmost < 0 || x < leftmost) leftmost = x;
            break;
        }
    }
    return leftmost;
}

bool AllOneColour(const I_HeadlessFrame& f, unsigned char colour) {
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            if (f.pixels[y * f.pitch + x] != colour) return false;
        }
    }
    return true;
}

FrameInfo Summarise(const I_HeadlessFrame& f) {
    FrameInfo info;
    info.promptInk = CountColour(f, 56, 180, 264, 200, 0xF3);
    info.getReadyInk = CountColour(f, 37, 60, 284, 80, 0xF3);
    // A double frame around an item has hundreds of pixels.
    info.menuFrameAt0 = CountColour(f, 69, 120, 251, 140, 0xF5) > 100;
    info.menuFrameAt1 = CountColour(f, 69, 150, 251, 170, 0xF5) > 100;
    info.allNavy = AllOneColour(f, 0xF0);
    // While the line lies flat its markers cover rows 116 to 123.
    info.startMarkerX = LeftmostInRows(f, 116, 124, 0xF2);
    info.finishMarkerX = LeftmostInRows(f, 116, 124, 0xF5);
    info.routeLineAtSide = CountColour(f, 0, 0, 1, f.height, 0xF1) > 0 ||
                           CountColour(f, f.width - 1, 0, f.width, f.height, 0xF1) > 0;
    for (int cell = 0; cell < 9; ++cell) {
        if (CountColour(f, 32 + 13 * cell, 9, 45 + 13 * cell, 29, 0xF2) > 0)
            info.titleCells = cell + 1;
    }
    info.typingCue = (gSEFlag.fetch_and(~kCueTypingBit) & kCueTypingBit) != 0;
    info.rushVolume = kt.synth.channels[0].volume.load();
    info.rushFlags = kt.synth.channels[0].flags.load();
    info.beepVolume = kt.synth.channels[kSoundChanSelect].volume.load();
    info.beepFlags = kt.synth.channels[kSoundChanSelect].flags.load();
    info.palette.assign(f.paletteRGB, f.paletteRGB + 768);
    return info;
}

// The ink of one text line: the pixels of its colour in its 20 rows.
std::vector<int> TextInk(const unsigned char* pixels, int32_t pitch, int y, unsigned char colour) {
    std::vector<int> ink;
    for (int row = y; row < y + 20; ++row) {
        for (int x = 0; x < 320; ++x) {
            if (pixels[row * pitch + x] == colour) ink.push_back(row * 320 + x);
        }
    }
    return ink;
}

// A right-aligned line of the route selection as gFont20 draws it alone.
std::vector<int> ExpectedRightAligned(const std::string& text, int y, unsigned char colour) {
    KtLayer layer;
    EXPECT_EQ(layer.Alloc(320, 240), kNoErr);
    layer.FillPixels(0);
    gFont20.Plot(layer, text.c_str(), 310 - 13 * static_cast<int>(text.size()), y, colour);
    return TextInk(layer.pixels, layer.pitch, y, colour);
}

// n presses of Z (button 0) from script frame `first`, one every 4 frames.
std::string PressesOfZ(int n, int first) {
    std::string script;
    for (int i = 0; i < n; ++i) {
        script += std::to_string(first + 4 * i) + " key 0x2C down\n";
        script += std::to_string(first + 4 * i + 1) + " key 0x2C up\n";
    }
    return script;
}

std::string PressOfX(int frame) {
    return std::to_string(frame) + " key 0x2D down\n" + std::to_string(frame + 1) +
           " key 0x2D up\n";
}

class TitleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.PrepareForModes(true, true));
        kt.consoleVisible = 0;  // as the boot leaves it
        Replay_Reset();
        Replay_SetParams(0, 0, 0);
        gSEFlag = 0;
        kt.window.dropPath[0] = '\0';
        Mode_Title_ResetFirst();
    }

    void TearDown() override {
        Bios_ResetButtons();
        ClearEEPROM();
    }

    // Runs body under the script; the quit message ends it after `limit`
    // presented frames. Each frame is summarised; the frame that shows t =
    // keepT of the route shown last (see FrameOfT) is also copied.
    void Run(const std::string& script, uint32_t limit, const std::function<void()>& body,
             int keepT = -1) {
        infos.clear();
        kept.clear();
        limitReached = false;
        kt.running = 1;  // a run cut short by the frame limit has closed the window
        ASSERT_TRUE(session.LoadScript(script));
        int lastBlank = -1;
        I_HeadlessSetFrameObserver([&](const I_HeadlessFrame& frame) {
            const int index = static_cast<int>(infos.size());
            infos.push_back(Summarise(frame));
            if (infos.back().allNavy) lastBlank = index;
            if (keepT >= 0 && lastBlank >= 0 && index == lastBlank + 1 + keepT) {
                kept.clear();
                for (int y = 0; y < frame.height; ++y) {
                    kept.insert(kept.end(), frame.pixels + y * frame.pitch,
                                frame.pixels + y * frame.pitch + frame.width);
                }
            }
            if (infos.size() == limit) {
                limitReached = true;
                I_PostQuitMessage(HeadlessSession::kFrameLimitExitCode);
            }
        });
        body();
        I_HeadlessSetFrameObserver(nullptr);
    }

    int RunTitle(const std::string& script, uint32_t limit) {
        int result = 99;
        Run(script, limit, [&] { result = Mode_Title(); });
        return result;
    }

    int RunSelect(int replayMode, const std::string& script, uint32_t limit, int keepT = -1) {
        int result = 99;
        Run(
            script, limit, [&] { result = Mode_CourseSelect(replayMode); }, keepT);
        return result;
    }

    // The index of the frame that shows t of the route shown last: every
    // route's display starts with one frame of background alone, then t = 0.
    int FrameOfT(int t) const {
        int blank = -1;
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos[i].allNavy) blank = static_cast<int>(i);
        }
        return blank < 0 ? -1 : blank + 1 + t;
    }

    int FirstGetReadyFrame() const {
        for (size_t i = 0; i < infos.size(); ++i) {
            if (infos[i].getReadyInk > 0) return static_cast<int>(i);
        }
        return -1;
    }

    std::string MakeReplayFile(const char* name, uint32_t course, uint32_t time, uint32_t dist) {
        Replay_StartRecord(4321);
        int button0 = 0;
        int button1 = 1;
        for (int i = 0; i < 30; ++i) Replay_Process(&button0, &button1);
        Replay_Stop();
        Replay_SetParams(time, dist, course);
        const std::string path = session.dataHomePath + "/" + name;
        EXPECT_EQ(Replay_Save(path.c_str()), 0);
        return path;
    }

    // The kept replay of route index 0, then nothing in memory.
    void KeepReplayOfRoute800(uint32_t time) {
        MakeReplayFile("scratch.replay", 800, time, 800);
        ASSERT_EQ(Replay_Save(static_cast<unsigned short>(800)), 0);
        Replay_Reset();
        Replay_SetParams(0, 0, 0);
    }

    HeadlessSession session;
    std::vector<FrameInfo> infos;
    std::vector<unsigned char> kept;  // 320 x 240, rows packed
    bool limitReached = false;
};

// ---- title screen -----------------------------------------------------------

TEST_F(TitleTest, WithoutInputThePromptBlinksAfterTwoSecondsAndTheTitleTimesOut) {
    EXPECT_EQ(RunTitle("", 2000), kTitleTimeout);
    EXPECT_FALSE(limitReached);
    // 751 frames of the title (the 751st action-less frame ends it), then
    // the wait of 5 on a cleared screen.
    ASSERT_EQ(infos.size(), 755u);
    for (int f = 0; f <= 750; ++f) {
        const bool shown = f > 120 && f % 32 < 17;
        EXPECT_EQ(infos[f].promptInk > 0, shown) << "frame " << f;
    }
    EXPECT_GT(infos[128].promptInk, 0);  // first shown: 2 s and a bit, on the blink period
    for (int f = 751; f < 755; ++f) EXPECT_EQ(infos[f].promptInk, 0);
}

struct TitleButtonCase {
    const char* name;
    int heldKey;  // a key already held when the title starts, or 0
    std::string script;
    int result;
    size_t frames;  // presented frames, 0 when not checked
};

TEST_F(TitleTest, ButtonsTable) {
    const TitleButtonCase cases[] = {
        // Z held from before: its counter is past 1, so X alone leaves.
        // Z held from before: its counter is past 1, so X alone leaves. The
        // three frames before the title count too.
        {"X while Z held, menu closed", 0x2C, "10 key 0x2D down\n", kTitleTimeout, 3 + 8 + 4},
        {"X opens, X confirms", 0, PressOfX(10) + PressOfX(20), kTitleRunRoutes, 21 + 4},
        {"Z opens, Z moves, X confirms", 0, PressesOfZ(2, 10) + PressOfX(30), kTitleViewReplays,
         31 + 4},
        {"Z opens, Z twice, X confirms", 0, PressesOfZ(3, 10) + PressOfX(40), kTitleRunRoutes,
         41 + 4},
        // The menu opened at frame 10 (f = 1) times out 750 frames later.
        {"menu left alone times out", 0, PressOfX(10), kTitleTimeout, 11 + 750 + 4},
        // Z with X held: no menu, but it counts as an action (f = 1 again).
        {"Z while X held keeps the menu closed", 0x2D, "100 key 0x2C down\n101 key 0x2C up\n",
         kTitleTimeout, 3 + (100 - 3 + 1) + 750 + 4},
    };
    for (const TitleButtonCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bios_ResetButtons();
        int result = 99;
        std::string script = c.script;
        if (c.heldKey != 0) script = "0 key " + std::to_string(c.heldKey) + " down\n" + script;
        Run(script, 2000, [&] {
            if (c.heldKey != 0) {
                for (int i = 0; i < 3; ++i) Bios_Render();
            }
            result = Mode_Title();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_FALSE(limitReached);
        if (c.frames != 0) {
            EXPECT_EQ(infos.size(), c.frames);
        }
        I_InputHeadlessReset();
    }
}

TEST_F(TitleTest, MenuFramesFollowTheSelectionAndThePicturesDim) {
    EXPECT_EQ(RunTitle(PressesOfZ(2, 10) + PressOfX(30), 2000), kTitleViewReplays);
    bool sawFrame0 = false;
    bool sawFrame1 = false;
    for (int f = 0; f <= 10; ++f) EXPECT_FALSE(infos[f].menuFrameAt0 || infos[f].menuFrameAt1);
    for (int f = 11; f <= 14; ++f) {
        sawFrame0 |= infos[f].menuFrameAt0;
        EXPECT_FALSE(infos[f].menuFrameAt1) << f;
    }
    for (int f = 15; f <= 30; ++f) {
        sawFrame1 |= infos[f].menuFrameAt1;
        EXPECT_FALSE(infos[f].menuFrameAt0) << f;
    }
    EXPECT_TRUE(sawFrame0);
    EXPECT_TRUE(sawFrame1);

    // Behind the menu entries 1..128 are at a quarter; the texts stay lit.
    const std::vector<unsigned char>& before = infos[5].palette;
    const std::vector<unsigned char>& menu = infos[20].palette;
    for (int entry : {1, 40, 64, 128}) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(menu[entry * 3 + c], before[entry * 3 + c] * 64 >> 8) << entry;
        }
    }
    for (int entry : {129, 0xE3, 0xF5}) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(menu[entry * 3 + c], before[entry * 3 + c]) << entry;
    }
    // Leaving restores the palette.
    EXPECT_EQ(infos.back().palette, before);
}

TEST_F(TitleTest, FirstTitleSeedsFromTheClockAndRushesLaterTitlesFadeInUnderANewTheme) {
    gRouteSeed = 0;
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_EQ(RunTitle(PressOfX(10) + PressOfX(20), 2000), kTitleRunRoutes);
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));
    EXPECT_GE(gRouteSeed, before);
    EXPECT_LE(gRouteSeed, after);
    // Two noise voices start loud and lose 16 a frame.
    EXPECT_EQ(infos[0].rushFlags, static_cast<unsigned>(kKtSynthOn | kKtSynthNoise));
    EXPECT_EQ(infos[0].rushVolume, 1024 - 16);
    EXPECT_EQ(infos[10].rushVolume, 1024 - 16 * 11);
    EXPECT_EQ(kt.synth.channels[0].flags.load(), 0);  // silenced on leaving

    gRouteSeed = 12345;
    Replay_SetColor(99);
    EXPECT_EQ(RunTitle(PressOfX(40) + PressOfX(50), 2000), kTitleRunRoutes);
    EXPECT_EQ(gRouteSeed, 12345u);
    EXPECT_EQ(infos[0].rushVolume, 0);
    const uint32_t theme = Replay_GetColor();
    ASSERT_LT(theme, 5u);
    // Entries 1..224 start black and are back at frame 32; the texts above
    // 224 are lit throughout.
    const std::vector<unsigned char>& lit = infos[35].palette;
    for (int entry : {1, 33, 64, 224}) {
        EXPECT_EQ(infos[0].palette[entry * 3] | infos[0].palette[entry * 3 + 1] |
                      infos[0].palette[entry * 3 + 2],
                  0)
            << entry;
    }
    EXPECT_EQ(infos[32].palette, lit);
    EXPECT_NE(infos[16].palette, lit);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(infos[0].palette[0xF3 * 3 + c], lit[0xF3 * 3 + c]);
    // The active theme entries hold the chosen theme's colours.
    for (int k = 0; k < 16; ++k) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(lit[(64 + k) * 3 + c], lit[(80 + 16 * theme + k) * 3 + c]) << k;
        }
    }
}

struct DropCase {
    const char* name;
    std::string path;
    int result;
    bool pathKept;
};

TEST_F(TitleTest, DroppedFileTable) {
    const std::string replay = MakeReplayFile("good.replay", 805, 3000, 1000);
    const std::string junk = session.dataHomePath + "/junk.replay";
    WriteTextFile(junk, "not a replay at all, just words");
    NamedPipe pipe(session.dataHomePath + "/pipe.replay");
    ASSERT_TRUE(pipe.Ok());

    const DropCase cases[] = {
        {"a replay opens View Replays at once", replay, kTitleViewReplays, true},
        {"an unreadable file is forgotten", junk, kTitleRunRoutes, false},
        {"a replay of no route is forgotten", MakeReplayFile("slot.replay", 3, 3000, 1000),
         kTitleRunRoutes, false},
        // Routes the table has no road for: a fixed route without data, an
        // index without a generator, the last index. Each would play a flat
        // road that never finishes.
        {"a replay of route 810 is forgotten", MakeReplayFile("r810.replay", 810, 3000, 1000),
         kTitleRunRoutes, false},
        {"a replay of route 816 is forgotten", MakeReplayFile("r816.replay", 816, 3000, 1000),
         kTitleRunRoutes, false},
        {"a replay of route 839 is forgotten", MakeReplayFile("r839.replay", 839, 3000, 1000),
         kTitleRunRoutes, false},
        {"a named pipe is forgotten without waiting for a writer", pipe.path, kTitleRunRoutes,
         false},
    };
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunTitle("3 drop " + c.path + "\n" + PressOfX(20) + PressOfX(30), 2000),
                  c.result);
        EXPECT_EQ(std::string(kt.window.dropPath), c.pathKept ? c.path : "");
        if (c.pathKept) {
            EXPECT_EQ(infos.size(), 4u + 4);  // left in the frame of the drop
        }
        kt.window.dropPath[0] = '\0';
        Bios_ResetButtons();
    }
    EXPECT_FALSE(pipe.HadToRelease()) << "the title waited in the open of the pipe";
}

// ---- route selection ----------------------------------------------------------

// Each run ends with the window closed a few frames after the last press,
// which hands back the route on show (the start itself is tested below).
TEST_F(TitleTest, ButtonZPagesThroughTheFifteenRoutesWithALength) {
    const int expected[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 0, 1};
    for (int presses = 0; presses < 17; ++presses) {
        const int result = RunSelect(0, PressesOfZ(presses, 10), 10 + 4 * presses + 4);
        EXPECT_EQ(result, expected[presses]) << presses << " presses";
        Bios_ResetButtons();
    }
    // The same route index comes back from a real start.
    EXPECT_EQ(RunSelect(0, PressesOfZ(10, 10) + PressOfX(60), 400), 11);
    EXPECT_FALSE(limitReached);
}

struct BackOutCase {
    const char* name;
    std::string script;
    int result;
};

TEST_F(TitleTest, HoldingZForASecondBacksOut) {
    const BackOutCase cases[] = {
        {"held 60 frames", "10 key 0x2C down\n", -1},
        {"held 59 frames pages once", "10 key 0x2C down\n69 key 0x2C up\n" + PressOfX(80), 1},
        {"held during GET READY", PressOfX(10) + "30 key 0x2C down\n", -1},
    };
    for (const BackOutCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunSelect(0, c.script, 2000), c.result);
        EXPECT_FALSE(limitReached);
        I_InputHeadlessReset();
        Bios_ResetButtons();
    }
    // 10 frames, then 60 of holding, then the wait of 15 on leaving.
    EXPECT_EQ(RunSelect(0, "10 key 0x2C down\n", 2000), -1);
    EXPECT_EQ(infos.size(), 70u + 14);
}

TEST_F(TitleTest, AfterFifteenSecondsTheRouteStartsByItself) {
    EXPECT_EQ(RunSelect(0, "", 2000), 0);
    EXPECT_FALSE(limitReached);
    // 4 frames of the entry wait, the blank frame, t = 0 at frame 5; the
    // start comes at t = 900, GET READY shows from the next frame for 149
    // frames, then the wait of 15.
    EXPECT_EQ(FrameOfT(0), 5);
    EXPECT_EQ(FirstGetReadyFrame(), 5 + 901);
    EXPECT_EQ(infos.size(), 5u + 901 + 149 + 14);
}

// The text blinks (19 frames of 25) and the beep sounds with it, fading
// with the countdown.
TEST_F(TitleTest, GetReadyBlinksAndBeeps) {
    RunSelect(0, PressOfX(10), 100);  // cut short by the frame limit
    const int first = FirstGetReadyFrame();
    ASSERT_GT(first, 0);
    EXPECT_EQ(infos[first].beepFlags, kKtSynthOn);
    EXPECT_EQ(infos[first].beepVolume, 4 * 149 + 128);
    const int frameOfT0 = FrameOfT(0);
    int dark = 0;
    for (int i = first; i < static_cast<int>(infos.size()); ++i) {
        const int countdown = 150 - (i - first + 1);
        const bool lit = (i - frameOfT0) % 25 < 19;
        EXPECT_EQ(infos[i].getReadyInk > 0, lit) << i;
        EXPECT_EQ(infos[i].beepVolume, lit ? 4 * countdown + 128 : 0) << i;
        if (!lit) ++dark;
    }
    EXPECT_GT(dark, 0);
}

struct ReplayModeCase {
    const char* name;
    bool keptReplay;  // route 800 has a kept replay
    int replayMode;
    std::string script;
    uint32_t limit;
    int result;  // 99: still selecting when the frame limit came
};

// In replay mode a route without a kept replay never starts: not by X, not
// after 15 seconds, not by X pressed with Z in the same frame (that start
// would be meant for the route Z leaves).
TEST_F(TitleTest, ReplayModeStartsOnlyRoutesWithAKeptReplay) {
    const std::string bothAt20 =
        "20 key 0x2C down\n20 key 0x2D down\n21 key 0x2C up\n21 key 0x2D up\n";
    const ReplayModeCase cases[] = {
        {"no replay, X", false, 1, PressOfX(30), 250, 99},
        {"no replay, 15 seconds", false, 1, "", 1100, 99},
        {"kept replay, X", true, 1, PressOfX(30), 250, 0},
        {"kept replay, X with Z to a route without", true, 1, bothAt20, 250, 99},
        {"route mode, X with Z starts the next route", false, 0, bothAt20, 250, 1},
    };
    for (const ReplayModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.keptReplay) KeepReplayOfRoute800(3750);
        const int result = RunSelect(c.replayMode, c.script, c.limit);
        EXPECT_EQ(limitReached ? 99 : result, c.result);
        if (c.result == 99) {
            EXPECT_EQ(FirstGetReadyFrame(), -1);
        }
        I_InputHeadlessReset();
        Bios_ResetButtons();
    }
}

TEST_F(TitleTest, DroppedReplayStartsItsRoute) {
    const std::string replay = MakeReplayFile("r805.replay", 805, 3000, 1000);
    const std::string faraway = MakeReplayFile("far.replay", 900, 3000, 1000);
    Replay_Reset();

    for (int replayMode = 0; replayMode <= 1; ++replayMode) {
        SCOPED_TRACE(replayMode);
        EXPECT_EQ(RunSelect(replayMode, "0 drop " + replay + "\n", 400), 5);
        EXPECT_FALSE(limitReached);
        EXPECT_EQ(kt.window.dropPath[0], '\0');
        EXPECT_LT(infos.size(), 200u);  // without any button
        Bios_ResetButtons();
    }

    // A replay whose route number lies beyond the route table is refused
    // and the selection goes on at route 800.
    EXPECT_EQ(RunSelect(0, "0 drop " + faraway + "\n" + PressOfX(30), 400), 0);
    EXPECT_EQ(kt.window.dropPath[0], '\0');
}

struct LineCase {
    int presses;
    int t;
    int length;  // distance from START to FINISH in pixels
};

TEST_F(TitleTest, RouteLineShowsTheLengthToScale) {
    const LineCase cases[] = {
        {1, 85, 40},                 // Route 801: 500 m
        {9, 85, 160},                // Route 809: 2000 m
        {10, 60, 120},               // Route 811, infinite: still growing, 2 pixels a frame
        {10, 85, 170}, {1, 10, 20},  // a finite route grows the same way
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.presses);
        const int limit = 10 + 4 * c.presses + c.t + 10;
        RunSelect(0, PressesOfZ(c.presses, 10), static_cast<uint32_t>(limit));
        const int frame = FrameOfT(c.t);
        ASSERT_GE(frame, 0);
        ASSERT_LT(frame, static_cast<int>(infos.size()));
        ASSERT_GE(infos[frame].startMarkerX, 0);
        ASSERT_GE(infos[frame].finishMarkerX, 0);
        EXPECT_EQ(infos[frame].finishMarkerX - infos[frame].startMarkerX, c.length);
        EXPECT_EQ(infos[frame].startMarkerX, 156 - c.length / 2);
        I_InputHeadlessReset();
        Bios_ResetButtons();
    }

    // The infinite route's line goes on past the edges of the screen.
    RunSelect(0, PressesOfZ(10, 10), 400);
    bool reachedSide = false;
    for (const FrameInfo& info : infos) reachedSide |= info.routeLineAtSide;
    EXPECT_TRUE(reachedSide);
}

TEST_F(TitleTest, TypingTheTitleTakesNineStepsAndTheSpaceMakesNoClick) {
    RunSelect(0, "", 150);
    int firstInk = -1;
    int complete = -1;
    std::vector<int> shown;
    int clicks = 0;
    for (size_t i = 0; i < infos.size(); ++i) {
        const int cells = infos[i].titleCells;
        if (shown.empty() || shown.back() != cells) shown.push_back(cells);
        if (cells > 0 && firstInk < 0) firstInk = static_cast<int>(i);
        if (cells == 9 && complete < 0) complete = static_cast<int>(i);
        if (complete < 0 && infos[i].typingCue && i + 1 < infos.size()) {
            ++clicks;
            // A click comes with the step whose character shows next frame.
            EXPECT_GT(infos[i + 1].titleCells, infos[i].titleCells) << i;
        }
    }
    // "Route 800": the space shows no ink, so the count jumps from 5 to 7.
    EXPECT_EQ(shown, (std::vector<int>{0, 1, 2, 3, 4, 5, 7, 8, 9}));
    EXPECT_EQ(clicks, 8);
    EXPECT_EQ(complete - firstInk, 16);  // 9 steps, one every other frame
    EXPECT_GT(firstInk, FrameOfT(20));   // typing waits for t > 20
}

struct RecordLineCase {
    const char* name;
    int replayMode;
    int presses;
    uint32_t bestTime;  // route's best record (route mode); 0 none
    uint32_t bestDist;
    uint32_t keptTime;  // route 800's kept replay (replay mode); 0 none
    std::string kind;
    unsigned char kindColour;
    std::string record;
    unsigned char recordColour;
};

TEST_F(TitleTest, KindAndRecordLines) {
    const RecordLineCase cases[] = {
        {"fixed, no record", 0, 0, 0, 0, 0, "800m Fixed Route", 0xF6, "No Records Yet", 0xF1},
        {"fixed, best time", 0, 0, 3750, 800, 0, "800m Fixed Route", 0xF6, "Top: 1'02.50", 0xF2},
        {"random", 0, 9, 223410, 2000, 0, "2000m Random Route", 0xF3, "Top: 1:02'03.50", 0xF2},
        {"infinite shows the distance", 0, 10, 99999, 12345, 0, "Infinite Route", 0xF5,
         "Top: 12,345m", 0xF2},
        {"replay mode, no replay", 1, 0, 0, 0, 0, "800m Fixed Route", 0xF6, "No Replay Yet", 0xF1},
        {"replay mode, kept replay", 1, 0, 0, 0, 5184000, "800m Fixed Route", 0xF6,
         "Record: 1 days 0:00", 0xF2},
    };
    for (const RecordLineCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClearEEPROM();
        const int route = c.presses == 10 ? 11 : c.presses;
        gEE.routes[route].entries[0] = {c.bestTime, c.bestDist, 0x41424300u, 0};
        if (c.keptTime != 0) KeepReplayOfRoute800(c.keptTime);
        // The lines are typed by t = 120; the route's markers are far from them.
        RunSelect(c.replayMode, PressesOfZ(c.presses, 10),
                  static_cast<uint32_t>(10 + 4 * c.presses + 200), 120);
        ASSERT_EQ(kept.size(), 320u * 240);
        EXPECT_EQ(TextInk(kept.data(), 320, 191, c.kindColour),
                  ExpectedRightAligned(c.kind, 191, c.kindColour));
        EXPECT_EQ(TextInk(kept.data(), 320, 215, c.recordColour),
                  ExpectedRightAligned(c.record, 215, c.recordColour));
        // Deleting the kept replay keeps the next case's route 800 bare.
        char path[600];
        ASSERT_EQ(Replay_SlotPath(800, path, sizeof path), 0);
        std::remove(path);
        I_InputHeadlessReset();
        Bios_ResetButtons();
    }
}

TEST_F(TitleTest, CalledAfterTheWindowClosedReturnsAtOnce) {
    kt.running = 0;
    EXPECT_EQ(Mode_CourseSelect(0), 0);
    EXPECT_EQ(Mode_CourseSelect(1), 0);
    kt.running = 1;
}

}  // namespace
