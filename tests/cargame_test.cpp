// The route run end to end through the headless engine: a played run of a
// real route finishes, enters the record table and the record files, keeps
// its replay, and that replay played back in the game gives the same run; a
// crashing route offers retries until the sixth attempt; records are
// inserted with ties below older equals.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.game.h"
#include "game/car.init.h"
#include "game/car.replay.h"
#include "game/car.sim.h"
#include "tests/headless_session.h"

namespace {

// A fixed-kind index the archive never fills, for a route made in the test.
const int kTestRoute = 20;

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

uint32_t MakeEntry(int32_t value, uint32_t metres) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16) | (metres & 0xFFFFu);
}

class CarGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.PrepareForModes(true, true));
        Replay_Reset();
        gBiosReplayProcess = Replay_Process;
        gGameSeries = GameSeriesRec{};
        kt.consoleVisible = 0;
        session.KeepFrames([](uint32_t) { return false; });
    }
    void TearDown() override {
        gBiosReplayProcess = nullptr;
        gCourse[kTestRoute].Clear();
        gCourseLen[kTestRoute] = 0;
    }

    int Play(int routeIndex, int demo, int replay, uint32_t frameLimit) {
        int result = 0;
        session.Run([&] { result = Mode_Game(routeIndex, demo, replay); }, frameLimit);
        return result;
    }

    std::string ReplayFile(int slot) const {
        char name[32];
        std::snprintf(name, sizeof name, "vntr_rep/r%03d.replay", slot);
        return session.PrefsFile(name);
    }

    HeadlessSession session;
};

// Holding the accelerator finishes route index 0 (r800) without braking.
TEST_F(CarGameTest, AFinishedRunIsRecordedKeptAndReplaysTheSame) {
    ASSERT_TRUE(session.LoadScript("8 key 0x2D down\n4000 key 0x2D up\n"));
    const uint32_t metres = static_cast<uint32_t>(gCourseLen[0] + kCourseLeadInMetres);

    EXPECT_EQ(Play(0, 0, 0, 3000), 0);
    ASSERT_FALSE(session.limitReached);
    const CarSimRec played = Mode_Game_LastRun();
    EXPECT_TRUE(played.finished);
    EXPECT_EQ(played.timer, 1251u);  // the same as the simulation alone

    const EERouteRec& route = gEE.routes[0];
    EXPECT_EQ(route.entries[0].time, played.timer);
    EXPECT_EQ(route.entries[0].dist, metres);
    EXPECT_EQ(route.starts, 1u);
    EXPECT_EQ(route.finishes, 1u);
    EXPECT_EQ(route.shortestPlay, played.timer);
    EXPECT_EQ(route.longestPlay, played.timer);
    EXPECT_TRUE(FileExists(session.PrefsFile("vntrc.ee")));
    EXPECT_TRUE(FileExists(session.PrefsFile("vntrb.ee")));

    // The kept replay, loaded back from its file, runs the same route again.
    ASSERT_EQ(Replay_Load(static_cast<unsigned short>(800)), 0);
    EXPECT_EQ(Replay_GetTime(), played.timer);
    EXPECT_EQ(Replay_GetDist(), metres);
    ASSERT_TRUE(session.LoadScript(""));  // the player keeps their hands off
    EXPECT_EQ(Play(0, 0, 1, 3000), kGameNoPlace);
    const CarSimRec replayed = Mode_Game_LastRun();
    EXPECT_TRUE(replayed.finished);
    EXPECT_EQ(replayed.timer, played.timer);
    EXPECT_EQ(replayed.distance, played.distance);
    // Watching a replay counts as a start but changes no record.
    EXPECT_EQ(route.starts, 2u);
    EXPECT_EQ(route.finishes, 1u);
    EXPECT_EQ(route.entries[1].time, 0u);
}

// A watched replay numbers its presented frames 0, 1, 2, ... from the run's
// first frame to its last, and nothing else is numbered; played one frame
// at a time through Mode_Game_Begin, Mode_Game_Frame and Mode_Game_End, it
// shows the same pictures under the same numbers.
TEST_F(CarGameTest, AWatchedReplayNumbersItsFramesAndStepsAlike) {
    const std::string golden = std::string(VANTOR_TEST_DATA_DIR) + "/data/replays/r801.replay";
    std::vector<int> numbers;
    session.KeepFrames([&](uint32_t) {
        const int number = Mode_Game_ReplayFrame();
        numbers.push_back(number);
        return number >= 0 && number % 97 == 0;
    });

    ASSERT_EQ(Replay_Load(golden.c_str()), 0);
    EXPECT_EQ(Play(1, 0, 1, 5000), kGameNoPlace);
    ASSERT_FALSE(session.limitReached);
    const CarSimRec watched = Mode_Game_LastRun();
    EXPECT_TRUE(watched.finished);
    const std::vector<HeadlessFrameCopy> whole = std::move(session.frames);
    session.frames.clear();

    // -1 before and after, one unbroken count in between.
    const auto first = std::find(numbers.begin(), numbers.end(), 0);
    ASSERT_NE(first, numbers.end());
    int expected = 0;
    auto at = first;
    for (; at != numbers.end() && *at >= 0; ++at) EXPECT_EQ(*at, expected++);
    EXPECT_TRUE(std::all_of(numbers.begin(), first, [](int n) { return n == -1; }));
    EXPECT_TRUE(std::all_of(at, numbers.end(), [](int n) { return n == -1; }));
    // A finished run shows one frame for every simulated frame.
    EXPECT_EQ(static_cast<uint32_t>(expected), 1277u);

    numbers.clear();
    ASSERT_EQ(Replay_Load(golden.c_str()), 0);
    int frames = 0;
    session.Run(
        [&] {
            ASSERT_EQ(Mode_Game_Begin(1, 0, 1), 0);
            while (Mode_Game_Frame() != 0) ++frames;
            EXPECT_EQ(Mode_Game_End(), kGameNoPlace);
        },
        5000);
    EXPECT_EQ(frames, expected);
    EXPECT_EQ(Mode_Game_LastRun().timer, watched.timer);
    ASSERT_EQ(session.frames.size(), whole.size());
    ASSERT_FALSE(whole.empty());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(session.frames[i].pixels, whole[i].pixels) << i;
        EXPECT_EQ(session.frames[i].palette, whole[i].palette) << i;
    }
}

TEST_F(CarGameTest, ARouteWithoutDataReturnsAtOnce) {
    ASSERT_EQ(gCourseLen[10], 0);
    EXPECT_EQ(Play(10, 0, 0, 100), kGameNoPlace);
    EXPECT_FALSE(session.limitReached);
    EXPECT_EQ(gEE.routes[10].starts, 1u);
}

TEST_F(CarGameTest, ADemoRunEndsOnAPressAndRecordsNothing) {
    ASSERT_TRUE(session.LoadScript("300 key 0x2C down\n"));
    EXPECT_EQ(Play(0, 1, 0, 2000), kGameNoPlace);
    EXPECT_FALSE(session.limitReached);
    EXPECT_LT(session.framesPresented, 320u);
    EXPECT_EQ(gEE.routes[0].starts, 0u);
    EXPECT_FALSE(FileExists(ReplayFile(0)));
}

// A level run-up and then a steep crest: at speed the car flies off it and
// breaks on landing. The accelerator is pressed and released every other
// frame, which both drives the car and, in the ended state, is a fresh press
// of button 1 each time: the retry offer is taken as soon as it appears.
TEST_F(CarGameTest, CrashesOfferRetriesUntilTheSixthAttempt) {
    gCourse[kTestRoute].Clear();
    gCourse[kTestRoute][0] = MakeEntry(0, 400);
    gCourse[kTestRoute][1] = MakeEntry(256, 20);
    gCourse[kTestRoute][2] = MakeEntry(-256, 40);
    gCourse[kTestRoute][3] = MakeEntry(256, 100);
    gCourseLen[kTestRoute] = 560;

    std::string script;
    for (int frame = 8; frame < 40000; frame += 2) {
        script += std::to_string(frame) + " key 0x2D down\n";
        script += std::to_string(frame + 1) + " key 0x2D up\n";
    }
    ASSERT_TRUE(session.LoadScript(script));

    for (int attempt = 0; attempt < 5; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(Play(kTestRoute, 0, 0, 20000), kGameRetry);
        EXPECT_EQ(Mode_Game_LastRun().state, kCarSimRetry);
        EXPECT_FALSE(Mode_Game_LastRun().finished);
        EXPECT_GT(Mode_Game_LastRun().debris[0].y, 64000);  // it broke apart
        EXPECT_EQ(gGameSeries.attempt, attempt + 1);
        EXPECT_TRUE(FileExists(ReplayFile(attempt)));
    }
    // The sixth attempt shows "failed." and no offer: the series ends.
    EXPECT_EQ(Play(kTestRoute, 0, 0, 20000), kGameNoPlace);
    ASSERT_FALSE(session.limitReached);
    EXPECT_EQ(Mode_Game_LastRun().state, kCarSimLeave);
    EXPECT_TRUE(FileExists(ReplayFile(5)));
    EXPECT_EQ(gGameSeries.attempt, 0);
    EXPECT_EQ(gEE.routes[kTestRoute].starts, 6u);
    EXPECT_EQ(gEE.routes[kTestRoute].finishes, 0u);
    EXPECT_EQ(gEE.routes[kTestRoute].entries[0].time, 0u);
}

struct HiscoreCase {
    const char* name;
    uint32_t time;
    uint32_t dist;
    int place;
};

// Table: 1000 m in 600 frames, 1000 m in 900 frames, 500 m in 300 frames.
const HiscoreCase kHiscoreCases[] = {
    {"farther than all", 5000, 1200, 0},
    {"as far, faster", 500, 1000, 0},
    {"tie goes below the older equal", 600, 1000, 1},
    {"between", 700, 1000, 1},
    {"tie with the second", 900, 1000, 2},
    {"shorter than all", 100, 400, 3},
};

TEST_F(CarGameTest, AddHiscorePlacesAndSaves) {
    for (const HiscoreCase& c : kHiscoreCases) {
        SCOPED_TRACE(c.name);
        ClearEEPROM();
        ASSERT_EQ(Mode_Game_AddHiscore(3, 600, 1000, 0x41000000u, 0), 0);
        ASSERT_EQ(Mode_Game_AddHiscore(3, 900, 1000, 0x42000000u, 0), 1);
        ASSERT_EQ(Mode_Game_AddHiscore(3, 300, 500, 0x43000000u, 0), 2);
        EXPECT_EQ(Mode_Game_AddHiscore(3, c.time, c.dist, 0x5A000000u, 0), c.place);
        EXPECT_EQ(gEE.routes[3].entries[c.place].name, 0x5A000000u);
    }
    EXPECT_TRUE(FileExists(session.PrefsFile("vntrc.ee")));

    // A full table of better runs: the new one does not get in.
    ClearEEPROM();
    for (int i = 0; i < kEETableSize; ++i) Mode_Game_AddHiscore(3, 100, 2000, 0, 0);
    EXPECT_EQ(Mode_Game_AddHiscore(3, 100, 1999, 0, 0), kGameNoPlace);
}

}  // namespace
