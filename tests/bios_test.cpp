// The frame call the modes use: the two game buttons from keys and
// controllers, the button counters frame by frame, the idle loop; and the
// mode driver's boot failure report. Runs the real engine on the headless
// back end.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/ktcore.h"
#include "game/car.bios.h"
#include "game/car.frame.h"
#include "game/car.ini.h"
#include "headless_session.h"

namespace {

using Counters = std::pair<int, int>;

// Each test feeds a script of timed input events to a headless session and looks at the button
// counters after calls of Bios_Render. A script line begins with the frame, counted from 0, at
// which its event takes effect. The settings, the counters and the replay hook are globals that
// outlive a test, so they are put back afterwards.
class BiosTest : public ::testing::Test {
protected:
    // A fatal failure here makes the test framework skip the test body, so no test runs on a
    // session that was not prepared.
    void SetUp() override { ASSERT_TRUE(session.PrepareForModes(false, false)); }

    void TearDown() override {
        DefaultIni(&gIni);
        Bios_ResetButtons();
        gBiosReplayProcess = nullptr;
    }

    // The counters after each of `frames` calls of Bios_Render.
    std::vector<Counters> CountersOver(const std::string& script, int frames) {
        // An ASSERT cannot be used in a function that returns a value, so a script that fails to
        // load is recorded but does not stop the run.
        EXPECT_TRUE(session.LoadScript(script));
        std::vector<Counters> seen;
        session.Run(
            [&] {
                // The loop also stops when the engine does, so the result can be shorter than
                // `frames`.
                for (int i = 0; i < frames && kt.running; ++i) {
                    Bios_Render();
                    // Taken after the call, so element i shows the effect of the events scripted
                    // for frame i.
                    seen.emplace_back(Bios_Button(0), Bios_Button(1));
                }
            },
            1000);
        return seen;
    }

    static std::vector<int> Button(const std::vector<Counters>& counters, int which) {
        std::vector<int> values;
        for (const Counters& c : counters) values.push_back(which == 0 ? c.first : c.second);
        return values;
    }

    HeadlessSession session;
};

// The press at frame 1 shows as 1 in the second element, and the release at frame 2 as -1 in the
// third. The -1 lasts one frame, then the counter rests at 0.
TEST_F(BiosTest, AKeyHeldForOneFrameCountsOneThenMinusOneThenZero) {
    auto seen = CountersOver("1 key 0x2D down\n2 key 0x2D up\n", 5);
    EXPECT_EQ(Button(seen, 1), (std::vector<int>{0, 1, -1, 0, 0}));
    EXPECT_EQ(Button(seen, 0), (std::vector<int>{0, 0, 0, 0, 0}));
}

// Held for frames 0 to 3, the key counts 1 to 4. The release gives -1 at frame 4, and the press at
// frame 5 starts at 1 with no 0 in between.
TEST_F(BiosTest, AHeldKeyCountsItsFramesAndAPressRightAfterReleaseStartsAgain) {
    auto seen = CountersOver("0 key 0x2C down\n4 key 0x2C up\n5 key 0x2C down\n6 key 0x2C up\n", 8);
    EXPECT_EQ(Button(seen, 0), (std::vector<int>{1, 2, 3, 4, -1, 1, -1, 0}));
    EXPECT_EQ(Button(seen, 1), (std::vector<int>(8, 0)));
}

// The counters carry over from one mode to the next: the wait brings the counter to 5 and the next
// render makes it 6, not 1.
TEST_F(BiosTest, AButtonHeldFromBeforeAModeReadsAsHeldInItsFirstFrame) {
    ASSERT_TRUE(session.LoadScript("0 key 0x2D down\n"));
    int firstFrameOfNextMode = 0;
    session.Run(
        [&] {
            Bios_Wait(6);   // the mode before: five frames
            Bios_Render();  // the next mode's first frame
            firstFrameOfNextMode = Bios_Button(1);
        },
        1000);
    EXPECT_EQ(firstFrameOfNextMode, 6);
}

struct MappingCase {
    const char* what;
    uint32_t flags;
    std::string press;  // one script line at frame 1, released at frame 2
    int button;         // the game button it must count as
};

TEST_F(BiosTest, KeysAndBothControllersMapToTheGameButtons) {
    // The flag swaps the buttons of controllers 0 and 1 only; the keys Z and X keep their meaning
    // in the swapped rows.
    const MappingCase cases[] = {
        {"Z", 0, "key 0x2C", 0},
        {"X", 0, "key 0x2D", 1},
        {"controller 0 button 0", 0, "button 0 0", 0},
        {"controller 0 button 1", 0, "button 0 1", 1},
        {"controller 1 button 0", 0, "button 1 0", 0},
        {"controller 1 button 1", 0, "button 1 1", 1},
        {"swapped: Z still brakes", 0x21, "key 0x2C", 0},
        {"swapped: X still accelerates", 0x21, "key 0x2D", 1},
        {"swapped: controller 0 button 0 accelerates", 0x21, "button 0 0", 1},
        {"swapped: controller 0 button 1 brakes", 0x21, "button 0 1", 0},
        {"swapped: controller 1 button 0 accelerates", 0x20, "button 1 0", 1},
        {"swapped: controller 1 button 1 brakes", 0x20, "button 1 1", 0},
    };
    for (const MappingCase& c : cases) {
        // TearDown runs only after the whole table, so each row has to clear the counters left by
        // the one before.
        Bios_ResetButtons();
        gIni.flags = c.flags;
        // For the first row this gives "1 key 0x2C down" and "2 key 0x2C up".
        const std::string script = "1 " + c.press + " down\n2 " + c.press + " up\n";
        auto seen = CountersOver(script, 3);
        ASSERT_EQ(seen.size(), 3u) << c.what;
        EXPECT_EQ(Button(seen, c.button), (std::vector<int>{0, 1, -1})) << c.what;
        // The other button must stay at 0, which rules out an input that counts as both.
        EXPECT_EQ(Button(seen, 1 - c.button), (std::vector<int>{0, 0, 0})) << c.what;
        // These hold the controller button number behind each game button: with the swap, game
        // button 0 is read from controller button 1.
        EXPECT_EQ(gBtn0BtnID, c.flags & kIniSwapButtons ? 1 : 0) << c.what;
        EXPECT_EQ(gBtn1BtnID, c.flags & kIniSwapButtons ? 0 : 1) << c.what;
    }
}

struct ReplugCase {
    const char* what;
    std::string pulled;  // script lines at frames 1 and 2, after two pads came in at frame 0
    int pad;             // the pad that then presses its button 0 at frame 3
};

// A pad that drops out for a moment (a loose cable, a wireless pad waking
// up) comes back as the controller it was, so the game goes on reading it.
TEST_F(BiosTest, APadPluggedBackInCountsAsTheControllerItWas) {
    const ReplugCase cases[] = {
        {"controller 1 back", "1 unplug 1\n2 plug 1\n", 1},
        {"controller 0 back", "1 unplug 0\n2 plug 0\n", 0},
        {"both back in the other order, controller 0",
         "1 unplug 0\n1 unplug 1\n2 plug 1\n2 plug 0\n", 0},
        {"both back in the other order, controller 1",
         "1 unplug 0\n1 unplug 1\n2 plug 1\n2 plug 0\n", 1},
    };
    for (const ReplugCase& c : cases) {
        Bios_ResetButtons();
        const std::string script = "0 button 0 0 up\n0 button 1 0 up\n" + c.pulled + "3 button " +
                                   std::to_string(c.pad) + " 0 down\n";
        auto seen = CountersOver(script, 5);
        ASSERT_EQ(seen.size(), 5u) << c.what;
        EXPECT_EQ(Button(seen, 0), (std::vector<int>{0, 0, 0, 1, 2})) << c.what;
        EXPECT_EQ(kt.input.joystickCount, 2) << c.what;
        EXPECT_NE(kt.input.IsBtnDown(c.pad, 0), 0) << c.what;
    }
}

// Everything is held from frame 0 on, so an input that was wrongly mapped would show up as 1, 2,
// 3.
TEST_F(BiosTest, OtherButtonsAndAThirdControllerDoNotCount) {
    auto seen = CountersOver(
        "0 button 2 0 down\n0 button 2 1 down\n0 button 0 2 down\n0 key 0x2E down\n", 3);
    EXPECT_EQ(seen, (std::vector<Counters>(3, Counters{0, 0})));
}

// The controller button is never released. When the flag changes between two frames, game button 0
// sees a release (-1) while game button 1 sees a new press (1).
TEST_F(BiosTest, TheSwapFlagIsReadEveryFrame) {
    ASSERT_TRUE(session.LoadScript("0 button 0 0 down\n"));
    std::vector<Counters> seen;
    session.Run(
        [&] {
            Bios_Render();
            seen.emplace_back(Bios_Button(0), Bios_Button(1));
            gIni.flags = kIniSwapButtons;
            Bios_Render();
            seen.emplace_back(Bios_Button(0), Bios_Button(1));
        },
        1000);
    EXPECT_EQ(seen, (std::vector<Counters>{{1, 0}, {-1, 1}}));
}

// Ignores the buttons it is given and reports only button 1 as down, on every call.
int ReplaceWithButtonOneDown(int* button0, int* button1) {
    *button0 = 0;
    *button1 = 1;
    return 0;
}

// The held key alone would count on button 0. The counts appear on button 1 and keep rising, so
// the replacement happens before the counting.
TEST_F(BiosTest, TheReplayStepSeesTheRawButtonsAndMayReplaceThem) {
    gBiosReplayProcess = ReplaceWithButtonOneDown;
    auto seen = CountersOver("0 key 0x2C down\n", 3);
    EXPECT_EQ(seen, (std::vector<Counters>{{0, 1}, {0, 2}, {0, 3}}));
}

TEST_F(BiosTest, BiosRenderReturnsMinusOneWhenTheQuitMessageArrives) {
    ASSERT_TRUE(session.LoadScript("2 quit 7\n"));
    std::vector<int> results;
    session.Run(
        [&] {
            // The loop ignores kt.running on purpose, to show that the call after the quit returns
            // 0 again. Code that misses the single -1 can still tell from kt.running.
            for (int i = 0; i < 4; ++i) results.push_back(Bios_Render());
        },
        1000);
    EXPECT_EQ(results, (std::vector<int>{0, 0, -1, 0})) << "-1 only on the call that receives it";
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(kt.exitCode, 7);
}

TEST_F(BiosTest, AWaitOfNPresentsNMinusOneFrames) {
    // Waits of 0 and 1 present nothing, 2 presents one frame and 29 presents 28. The frame counter
    // keeps growing, so each wait is measured from its own starting value.
    for (int n : {0, 1, 2, 29}) {
        const uint32_t before = kt.frameCount;
        Bios_Wait(n);
        EXPECT_EQ(kt.frameCount - before, static_cast<uint32_t>(n > 1 ? n - 1 : 0)) << n;
    }
}

TEST_F(BiosTest, ModeIdleCountsButtonsUntilRunningDrops) {
    ASSERT_TRUE(session.LoadScript("3 key 0x2D down\n40 keydown 27\n"));
    session.Run(Mode_Idle, 1000);
    // The limit of 1000 frames only keeps a loop that never ends from hanging the test; reaching
    // it is a failure.
    EXPECT_FALSE(session.limitReached) << "Escape must end the idle loop";
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(kt.exitCode, 0);
    // The window turns Escape into its close and then the quit message, which
    // may take the engine a frame or two to dispatch.
    EXPECT_GE(session.framesPresented, 41u);
    EXPECT_LE(session.framesPresented, 43u);
    // The key goes down at frame 3, so the three frames before it do not count: 41 frames
    // presented give a counter of 38. Tying it to the real frame count keeps the check exact
    // although the end may vary.
    EXPECT_EQ(Bios_Button(1), static_cast<int>(session.framesPresented) - 3);
}

TEST_F(BiosTest, TheBootFailureReportsInErrorColourThenIdles) {
    ASSERT_TRUE(session.LoadScript("100 keydown 27\n"));
    // This text has no line break, so the checks below also show that the report begins on a row
    // of its own.
    kt.console.Print("Loading...");
    session.Run([] { Bios_BootFailure(-43); }, 1000);
    EXPECT_FALSE(session.limitReached);
    // 18 frames of waiting, then idle until Escape (see above).
    EXPECT_GE(session.framesPresented, 101u);
    EXPECT_LE(session.framesPresented, 103u);

    const KtConsole& console = kt.console;
    auto rowText = [&](int row) {
        std::string text;
        for (int column = 0; column < console.columns; ++column) {
            // The console's text is one flat array, row after row: with 40 columns, row 2 would
            // begin at index 80.
            const unsigned char c = console.text[row * console.columns + column];
            text += c < ' ' ? ' ' : static_cast<char>(c);  // empty or a line break
        }
        // On a blank row find_last_not_of returns npos; adding 1 wraps it to 0, so the result is
        // empty text.
        return text.substr(0, text.find_last_not_of(' ') + 1);
    };
    // Only the first column is looked at; it stands for the colour of the row.
    auto rowColour = [&](int row) { return console.colours[row * console.columns]; };
    EXPECT_EQ(rowText(0), "Loading...");
    EXPECT_EQ(rowText(1), "Boot Error -43.");
    EXPECT_EQ(rowColour(1), 245);
    EXPECT_EQ(rowText(2), "Boot Failed.");
    EXPECT_EQ(rowColour(2), 245);
    EXPECT_EQ(rowText(3), "");
    EXPECT_EQ(rowText(4), "Press ESC.");
    // The prompt has a colour different from the 245 of the two error lines.
    EXPECT_EQ(rowColour(4), 255);
}

}  // namespace
