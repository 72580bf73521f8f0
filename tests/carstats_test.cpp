// The statistics screen: which routes it lists, the counters, percentages
// and play times of each line and the totals, and how it waits for a new
// button press. Runs on the headless engine with the routes of car.dat.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.stats.h"

#include <gtest/gtest.h>

#include <cstdint>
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
#include "platform/i_input.h"
#include "tests/headless_session.h"

namespace {

constexpr uint32_t kDay = 5184000;
constexpr uint32_t kHour = 216000;
constexpr uint32_t kMinute = 3600;
constexpr uint32_t kSecond = 60;
constexpr uint32_t kNeverFinished = 0xFFFFFFFFu;

class StatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.PrepareForModes(false, true));
        session.KeepFrames([](uint32_t) { return false; });
    }

    void TearDown() override { Bios_ResetButtons(); }

    // Shows the screen and closes it with a press of button 1 at frame 5.
    void ShowAndClose() {
        Run(
            "5 key 0x2D down\n", [] {}, 100);
    }

    void Run(const std::string& script, const std::function<void()>& before, uint32_t limit) {
        I_InputHeadlessReset();
        Bios_ResetButtons();
        ASSERT_TRUE(session.LoadScript(script));
        session.Run(
            [&] {
                before();
                Bios_Statistics();
            },
            limit);
    }

    // A console row as text, trailing blanks removed.
    static std::string ConsoleRow(int row) {
        std::string text;
        const unsigned char* cells = kt.console.text + row * kt.console.columns;
        for (int column = 0; column < kt.console.columns; ++column) {
            text += cells[column] != 0 ? static_cast<char>(cells[column]) : ' ';
        }
        return text.erase(text.find_last_not_of(' ') + 1);
    }

    HeadlessSession session;
};

TEST_F(StatsTest, ListsExactlyTheRoutesThatExist) {
    // A route without data keeps whatever its counters say out of the screen
    // and out of the totals.
    gEE.routes[20].starts = 1000;
    gEE.routes[10].finishes = 1000;
    ShowAndClose();
    ASSERT_FALSE(session.limitReached);

    EXPECT_EQ(ConsoleRow(0), "= STATISTICS =");
    EXPECT_EQ(ConsoleRow(1), "");
    EXPECT_EQ(ConsoleRow(2), "R__ START__ FIN___ %FIN__ SHORT_PL_____ LONG_PL______");
    std::vector<int> listed;
    for (int row = 3; row < 3 + 15; ++row)
        listed.push_back(std::stoi(ConsoleRow(row).substr(0, 3)));
    EXPECT_EQ(listed, (std::vector<int>{800, 801, 802, 803, 804, 805, 806, 807, 808, 809, 811, 812,
                                        813, 814, 815}));
    EXPECT_EQ(ConsoleRow(18), "");
    EXPECT_EQ(ConsoleRow(19), "TTL       0      0   0.00");
    for (int row = 20; row < kt.console.rows; ++row) EXPECT_EQ(ConsoleRow(row), "") << row;
}

struct LineCase {
    int routeIndex;
    uint32_t starts;
    uint32_t finishes;
    uint32_t shortest;
    uint32_t longest;
    const char* line;
};

const LineCase kLineCases[] = {
    {0, 3, 1, 1 * kHour + 2 * kMinute + 3 * kSecond + 30,
     2 * kDay + 3 * kHour + 4 * kMinute + 5 * kSecond + 59,
     "800       3      1  33.33   0d 1h02m03s   2d 3h04m05s"},
    {1, 3, 2, 59, 60, "801       3      2  66.67   0d 0h00m00s   0d 0h00m01s"},
    {2, 4, 4, 23 * kHour + 59 * kMinute, 99 * kDay,
     "802       4      4 100.00   0d23h59m00s  99d 0h00m00s"},
    // Started but never finished: the cleared shortest time shows as it is.
    {11, 7, 0, kNeverFinished, 45 * kSecond,
     "811       7      0   0.00 828d12h06m28s   0d 0h00m45s"},
    {15, 0, 0, kNeverFinished, 0, "815       0      0   0.00 828d12h06m28s   0d 0h00m00s"},
    {9, 9999999, 123456, 100 * kDay, 4294967295u,
     "809 9999999 123456   1.23 100d 0h00m00s 828d12h06m28s"},
};

TEST_F(StatsTest, RouteLinesAndTotals) {
    for (const LineCase& c : kLineCases) {
        EERouteRec& route = gEE.routes[c.routeIndex];
        route.starts = c.starts;
        route.finishes = c.finishes;
        route.shortestPlay = c.shortest;
        route.longestPlay = c.longest;
    }
    ShowAndClose();
    ASSERT_FALSE(session.limitReached);
    for (const LineCase& c : kLineCases) {
        const int row = 3 + (c.routeIndex < 10 ? c.routeIndex : c.routeIndex - 1);
        EXPECT_EQ(ConsoleRow(row), c.line);
    }
    // 10,000,016 starts, 123,463 finishes.
    EXPECT_EQ(ConsoleRow(19), "TTL 10000016 123463   1.23");
}

TEST_F(StatsTest, TotalsBeyondThirtyTwoBits) {
    gEE.routes[0].starts = 0xFFFFFFFFu;
    gEE.routes[0].finishes = 0xFFFFFFFFu;
    gEE.routes[13].starts = 1;
    ShowAndClose();
    ASSERT_FALSE(session.limitReached);
    EXPECT_EQ(ConsoleRow(3).substr(0, 32), "800 4294967295 4294967295 100.00");
    EXPECT_EQ(ConsoleRow(19), "TTL 4294967296 4294967295 100.00");
}

struct CloseCase {
    const char* name;
    std::string script;
    bool closes;
    uint32_t frames;  // presented in all, when it closes
};

// Button 1 is held from before the screen opens (three frames earlier). The
// case that never closes comes last: its frame limit ends the session.
const CloseCase kCloseCases[] = {
    {"held, a new press of button 0", "0 key 0x2D down\n100 key 0x2D up\n150 key 0x2C down\n", true,
     151 + 4},
    {"held, released and pressed again", "0 key 0x2D down\n100 key 0x2D up\n120 key 0x2D down\n",
     true, 121 + 4},
    {"held, then released", "0 key 0x2D down\n100 key 0x2D up\n", false, 0},
};

TEST_F(StatsTest, WaitsForANewPress) {
    for (const CloseCase& c : kCloseCases) {
        SCOPED_TRACE(c.name);
        kt.consoleVisible = 0;
        Run(
            c.script,
            [] {
                for (int i = 0; i < 3; ++i) Bios_Render();
            },
            400);
        EXPECT_EQ(session.limitReached, !c.closes);
        if (c.closes) {
            EXPECT_EQ(session.framesPresented, c.frames);
            EXPECT_EQ(kt.consoleVisible, 0);
        }
    }
}

TEST_F(StatsTest, TheConsoleShowsWhileOpenAndGoesAfter) {
    kt.screen.FillPixels(0x42);
    session.KeepFrames([](uint32_t) { return true; });
    ShowAndClose();
    ASSERT_FALSE(session.limitReached);
    ASSERT_EQ(session.frames.size(), 6u + 4u);

    auto lit = [](const HeadlessFrameCopy& frame) {
        int count = 0;
        for (unsigned char pixel : frame.pixels) count += pixel != 0 ? 1 : 0;
        return count;
    };
    // Text on black while open (the screen behind was cleared), nothing after.
    EXPECT_GT(lit(session.frames[3]), 2000);
    for (size_t i = 6; i < session.frames.size(); ++i) EXPECT_EQ(lit(session.frames[i]), 0) << i;
}

TEST_F(StatsTest, ReturnsWhenTheWindowCloses) {
    Run(
        "20 quit 3\n", [] {}, 400);
    EXPECT_FALSE(session.limitReached);
    EXPECT_EQ(kt.running, 0);
    EXPECT_EQ(kt.consoleVisible, 0);
    EXPECT_EQ(session.framesPresented, 21u);
}

}  // namespace
