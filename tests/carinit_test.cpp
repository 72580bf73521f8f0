// The boot's two display checks: which conversion agent is kept, which frame
// pacing a measured rate allows, and what both print, on the headless
// display (50 ms per unpaced frame by either agent, 60 Hz refresh).
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "game/car.frame.h"
#include "game/car.init.h"
#include "headless_session.h"
#include "platform/i_video.h"
#include "thread_sanitizer.h"

namespace {

struct RateCase {
    double rate;
    int syncMode;
};

class RateRuleTest : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateRuleTest, KeepsVerticalBlankPacingOnlyNearSixtyHertz) {
    EXPECT_EQ(Mode_Init_SyncModeForRate(GetParam().rate), GetParam().syncMode)
        << GetParam().rate << " Hz";
}

INSTANTIATE_TEST_SUITE_P(CarInit, RateRuleTest,
                         ::testing::Values(RateCase{58.0, 1}, RateCase{62.0, 1}, RateCase{60.0, 1},
                                           RateCase{57.99, 0}, RateCase{62.01, 0},
                                           RateCase{75.0, 0}, RateCase{0.0, 0},
                                           // An elapsed time of 0: too fast to be any display.
                                           RateCase{Mode_Init_MeasuredRate(75, 0), 0}));

TEST(CarInit, MeasuredRateIsFramesPerSecondOfTheElapsedMilliseconds) {
    EXPECT_DOUBLE_EQ(Mode_Init_MeasuredRate(75, 1250), 60.0);
    EXPECT_DOUBLE_EQ(Mode_Init_MeasuredRate(75, 1000), 75.0);
    EXPECT_DOUBLE_EQ(Mode_Init_MeasuredRate(75, 1293), 75000.0 / 1293);  // 58.005 Hz: kept
    EXPECT_EQ(Mode_Init_SyncModeForRate(Mode_Init_MeasuredRate(75, 1293)), 1);
    EXPECT_EQ(Mode_Init_SyncModeForRate(Mode_Init_MeasuredRate(75, 1294)), 0);  // 57.96 Hz
}

TEST(CarInit, TheVideoAgentIsKeptOnlyWhenStrictlyFaster) {
    struct {
        int s, h, agent;
    } const cases[] = {
        {20, 20, KtWindow::agentSystem}, {0, 0, KtWindow::agentSystem},
        {20, 21, KtWindow::agentVideo},  {21, 20, KtWindow::agentSystem},
        {0, 1, KtWindow::agentVideo},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mode_Init_AgentForCounts(c.s, c.h), c.agent) << "S" << c.s << "/H" << c.h;
    }
}

class DisplayCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Ok());
        Bios_ResetButtons();
    }

    // One console row, without the empty cells after its text.
    std::string ConsoleRow(int row) const {
        std::string text;
        for (int column = 0; column < kt.console.columns; ++column) {
            const unsigned char c = kt.console.text[row * kt.console.columns + column];
            text += c == 0 ? ' ' : static_cast<char>(c);
        }
        return text.substr(0, text.find_last_not_of(' ') + 1);
    }

    I_VideoHeadlessState Video() const {
        I_VideoHeadlessState state;
        EXPECT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &state), 0);
        return state;
    }

    HeadlessSession session;
};

TEST_F(DisplayCheckTest, BlitCheckCountsBothAgentsAndATieKeepsTheSystemOne) {
    SKIP_UNDER_THREAD_SANITIZER();
    ASSERT_EQ(session.InitEngine(), 0);
    kt.syncMode = 1;
    session.Run([] { Mode_Init_ChooseAgent(); }, 1000);

    EXPECT_EQ(ConsoleRow(0), "Checking Blt Performance... S5/H5.");
    EXPECT_EQ(kt.console.cursor, kt.console.columns);  // the line is ended
    EXPECT_EQ(session.framesPresented, 10u);
    const I_VideoHeadlessState video = Video();
    // Each agent really converted its own frames.
    EXPECT_EQ(video.conversionsByAgent[kIVideoAgentLookup], 5u);
    EXPECT_EQ(video.conversionsByAgent[kIVideoAgentSdlBlit], 5u);
    EXPECT_EQ(video.lastVSync, 0);  // measured unpaced
    EXPECT_EQ(kt.window.agent, KtWindow::agentSystem);
    EXPECT_EQ(video.agent, kIVideoAgentLookup);
    EXPECT_EQ(kt.syncMode, 0);  // clock pacing until the rate check decides
}

TEST_F(DisplayCheckTest, BlitCheckPrintsNothingInFullScreen) {
    SKIP_UNDER_THREAD_SANITIZER();
    kt.inputDevices = 1;
    ASSERT_EQ(kt.Init(nullptr, "Vantor", 320, 240, 1, 0, 1, 1024), 0);
    kt.syncMode = 1;
    session.Run([] { Mode_Init_ChooseAgent(); }, 1000);

    EXPECT_EQ(session.framesPresented, 0u);
    EXPECT_EQ(kt.console.cursor, 0);
    EXPECT_EQ(ConsoleRow(0), "");
    EXPECT_EQ(kt.syncMode, 1);  // untouched
    EXPECT_EQ(kt.window.agent, KtWindow::agentSystem);
}

TEST_F(DisplayCheckTest, AClosedWindowEndsTheBlitCheckAtOnce) {
    ASSERT_EQ(session.InitEngine(), 0);
    kt.running = 0;
    session.Run([] { Mode_Init_ChooseAgent(); }, 1000);
    EXPECT_EQ(session.framesPresented, 0u);
    EXPECT_EQ(ConsoleRow(0), "Checking Blt Performance... S0/H0.");
    EXPECT_EQ(kt.window.agent, KtWindow::agentSystem);
}

TEST_F(DisplayCheckTest, TheWindowTakesOnlyItsTwoAgentsAndOnlyOnceActive) {
    KtWindow idle;
    EXPECT_EQ(idle.SetAgent(KtWindow::agentVideo), kErrNotInitialised);
    EXPECT_EQ(idle.agent, KtWindow::agentSystem);

    ASSERT_EQ(session.InitEngine(), 0);
    EXPECT_EQ(kt.window.SetAgent(2), kErrInvalidArg);
    EXPECT_EQ(kt.window.SetAgent(-1), kErrInvalidArg);
    EXPECT_EQ(kt.window.agent, KtWindow::agentSystem);
    ASSERT_EQ(kt.window.SetAgent(KtWindow::agentVideo), kNoErr);
    EXPECT_EQ(kt.window.agent, KtWindow::agentVideo);
    EXPECT_EQ(Video().agent, kIVideoAgentSdlBlit);
    kt.syncMode = 1;
    session.Run([] { kt.Render(); }, 10);
    EXPECT_EQ(Video().conversionsByAgent[kIVideoAgentSdlBlit], 1u);
    EXPECT_EQ(Video().conversionsByAgent[kIVideoAgentLookup], 0u);
}

TEST_F(DisplayCheckTest, VSyncCheckMeasuresTheSixtyHertzDisplayAndKeepsItsPacing) {
    SKIP_UNDER_THREAD_SANITIZER();
    ASSERT_EQ(session.InitEngine(), 0);
    kt.syncMode = -1;
    session.Run([] { Mode_Init_CheckVSync(); }, 1000);

    // One frame with the button work, then 75 on the blank.
    EXPECT_EQ(session.framesPresented, 76u);
    EXPECT_EQ(Video().lastVSync, 1);
    const std::string line = ConsoleRow(0);
    const std::string start = "Checking VSync Freq... ";
    ASSERT_EQ(line.compare(0, start.size(), start), 0) << line;
    double rate = 0.0;
    char unit[3] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + start.size(), "%lf%2s", &rate, unit), 2) << line;
    EXPECT_STREQ(unit, "Hz");
    // The first frame on the blank waits only for the rest of a refresh. The
    // blank is a real sleep here, so a busy machine wakes late and measures
    // a little below 60 Hz; a wrong count of frames would be far off.
    EXPECT_GE(rate, 58.0);
    EXPECT_LE(rate, 61.0);
    EXPECT_EQ(kt.console.cursor, kt.console.columns);
    EXPECT_EQ(kt.syncMode, 1);
}

}  // namespace
