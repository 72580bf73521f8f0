// Runs under the C library's atan2 and under PortAtan2, side by side: every
// golden replay and a few thousand random runs (random buttons on every kind
// of route) go through the same frames in the same states. Only the stored
// tilt may differ, by one unit in the last place, on the slopes where the C
// library rounds wrongly (tests/portmath_test.cpp). On every one of those
// slopes up to 2^20 in size, no crash decision against any other slope
// changes and the car is drawn the same, so no kept replay changes, nor
// what it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "common/portmath.h"
#include "engine/ktlayer.h"
#include "game/car.course.h"
#include "game/car.frame.h"
#include "game/car.sim.h"
#include "tools/atan2check/atan2check.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replaydriver.h"
#include "tools/replaytool/replaymake.h"

namespace {

const char kCarDat[] = VANTOR_CAR_DAT_PATH;

// Counts its calls, which shows the runs really went through it.
uint64_t gLibraryCalls = 0;
double LibraryAtan2(double y, double x) {
    ++gLibraryCalls;
    return std::atan2(y, x);
}

// The run state apart from the tilt and what points elsewhere. Both runs
// start from a zeroed record and are never copied, so their padding is
// equal too.
bool SameRunState(const CarSimRec& a, const CarSimRec& b) {
    CarSimRec left, right;
    std::memcpy(&left, &a, sizeof left);
    std::memcpy(&right, &b, sizeof right);
    for (CarSimRec* rec : {&left, &right}) {
        rec->context = nullptr;
        rec->arcTangent = nullptr;
        rec->angle = 0.0;
        rec->previousAngle = 0.0;
    }
    return std::memcmp(&left, &right, sizeof left) == 0;
}

// Two tilts are the same, or one unit in the last place apart.
bool SameOrNeighbours(double a, double b) {
    if (PortDoubleBits(a) == PortDoubleBits(b)) return true;
    if (std::signbit(a) != std::signbit(b)) return false;
    const uint64_t distance = PortDoubleBits(a) > PortDoubleBits(b)
                                  ? PortDoubleBits(a) - PortDoubleBits(b)
                                  : PortDoubleBits(b) - PortDoubleBits(a);
    return distance == 1;
}

struct PairedRun {
    CourseContextRec libraryContext;
    CourseContextRec portContext;
    CarSimRec library;
    CarSimRec port;
    int32_t counter0 = 0;
    int32_t counter1 = 0;
    uint64_t frames = 0;
    uint64_t tiltsApart = 0;     // frames whose stored tilts differ in the last place
    uint64_t drivingFrames = 0;  // frames that worked out a tilt
};

void StartPaired(PairedRun* run, const CourseTableRec* table, int routeIndex, uint32_t seed) {
    run->libraryContext = {table, seed};
    run->portContext = {table, seed};
    run->counter0 = run->counter1 = 0;
    run->frames = 0;
    run->tiltsApart = 0;
    run->drivingFrames = 0;
    ASSERT_EQ(CarSim_StartWith(&run->library, &run->libraryContext, routeIndex, seed, 0), kNoErr);
    ASSERT_EQ(CarSim_StartWith(&run->port, &run->portContext, routeIndex, seed, 0), kNoErr);
    run->library.arcTangent = LibraryAtan2;
}

// One frame of both runs as the game's frame loop counts the raw buttons;
// false (with a failure) as soon as they part.
bool StepPaired(PairedRun* run, int raw0, int raw1) {
    Bios_CountButton(&run->counter0, raw0);
    Bios_CountButton(&run->counter1, raw1);
    if (run->library.state == kCarSimDriving) run->drivingFrames += 1;
    CarSim_Step(&run->library, run->counter0, run->counter1);
    CarSim_Step(&run->port, run->counter0, run->counter1);
    run->frames += 1;
    if (PortDoubleBits(run->library.angle) != PortDoubleBits(run->port.angle)) run->tiltsApart += 1;
    const bool same = SameRunState(run->library, run->port) &&
                      run->libraryContext.seed == run->portContext.seed &&
                      SameOrNeighbours(run->library.angle, run->port.angle) &&
                      SameOrNeighbours(run->library.previousAngle, run->port.previousAngle);
    EXPECT_TRUE(same) << "the runs parted on frame " << run->frames << std::hexfloat << ": tilts "
                      << run->library.angle << " and " << run->port.angle;
    return same;
}

bool Over(const CarSimRec& sim) { return sim.state >= kCarSimEnded; }

class TiltCompare : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(ReplayTool_LoadRoutes(kCarDat, &table_), kNoErr);
        ASSERT_EQ(ReplayTool_LoadRoutes(kCarDat), kNoErr);  // the checker's table
    }
    static CourseTableRec table_;
};
CourseTableRec TiltCompare::table_;

std::string GoldenPath(int routeIndex, const char* extension) {
    return std::string(VANTOR_TEST_DATA_DIR) + "/data/replays/r" +
           std::to_string(routeIndex + kCourseNumberBase) + extension;
}

TEST_F(TiltCompare, GoldenReplaysRunAlikeUnderBothArcTangents) {
    uint64_t tiltsApart = 0;
    gLibraryCalls = 0;
    uint64_t drivingFrames = 0;
    for (int i = 0; i < kReplayToolGoldenCount; ++i) {
        const ReplayToolGolden& golden = kReplayToolGoldens[i];
        SCOPED_TRACE(golden.routeIndex + kCourseNumberBase);
        ReplayToolButtons buttons;
        std::string error;
        ASSERT_EQ(ReplayTool_ReadButtons(GoldenPath(golden.routeIndex, ".buttons").c_str(),
                                         &buttons, &error),
                  0)
            << error;

        PairedRun run;
        StartPaired(&run, &table_, golden.routeIndex, golden.seed);
        for (size_t f = 0; f < buttons.size() && !Over(run.port); ++f) {
            ASSERT_TRUE(StepPaired(&run, buttons[f] & kReplayToolBrake,
                                   buttons[f] & kReplayToolAccelerate));
        }
        tiltsApart += run.tiltsApart;
        drivingFrames += run.drivingFrames;

        // These are the frames the replay checker (and so the score server)
        // plays from the replay file.
        ReplayToolCheck check;
        ASSERT_EQ(ReplayTool_CheckFile(GoldenPath(golden.routeIndex, ".replay").c_str(),
                                       kReplayToolDefaultMaxFrames, &check),
                  0);
        EXPECT_TRUE(Over(run.library));
        EXPECT_EQ(run.frames, check.frames);
        EXPECT_EQ(run.library.timer, check.time);
        EXPECT_EQ(CarSim_RecordMetres(&run.library), check.distance);
        EXPECT_EQ(check.time, check.headerTime);
        EXPECT_EQ(check.distance, check.headerDistance);
    }
    EXPECT_EQ(gLibraryCalls, drivingFrames);
    std::printf("golden replays: %llu frames with tilts a unit apart\n",
                static_cast<unsigned long long>(tiltsApart));
}

// Buttons in stretches of a few frames to a few seconds, mostly the
// accelerator, so that runs reach speed, fly off crests and land hard
// enough to break as well as creep, brake and roll back.
struct RandomDriver {
    std::mt19937 random;
    int left = 0;
    int brake = 0;
    int accelerate = 0;

    explicit RandomDriver(uint32_t seed) : random(seed) {}

    void Next(int* raw0, int* raw1) {
        if (left == 0) {
            const uint32_t choice = random() % 20;
            accelerate = choice < 13 || choice == 19;
            brake = (choice >= 13 && choice < 16) || choice == 19;
            left = 1 + static_cast<int>(random() % (choice < 13 ? 240 : 60));
        }
        --left;
        *raw0 = brake;
        *raw1 = accelerate;
    }
};

TEST_F(TiltCompare, RandomRunsRunAlikeUnderBothArcTangents) {
    std::vector<int> routes;
    for (int index = 0; index < kCourseCount; ++index) {
        if (ReplayTool_RouteIndex(table_, index + kCourseNumberBase) == index) {
            routes.push_back(index);
        }
    }
    ASSERT_GE(routes.size(), 15u);

    const int kRuns = 3000;
    const uint64_t kMaxFrames = 3600;
    std::mt19937 random(20240611u);
    uint64_t frames = 0, tiltsApart = 0;
    int crashes = 0, finishes = 0, flights = 0;
    for (int i = 0; i < kRuns; ++i) {
        const int routeIndex = routes[random() % routes.size()];
        const uint32_t seed = random();
        SCOPED_TRACE(testing::Message()
                     << "run " << i << " route " << routeIndex << " seed " << seed);
        RandomDriver driver(random());
        PairedRun run;
        StartPaired(&run, &table_, routeIndex, seed);
        bool flew = false, crashed = false;
        while (!Over(run.port) && run.frames < kMaxFrames) {
            int raw0, raw1;
            driver.Next(&raw0, &raw1);
            ASSERT_TRUE(StepPaired(&run, raw0, raw1));
            flew = flew || run.port.air < 0;
            crashed = crashed || run.port.state == kCarSimCrashed;
        }
        frames += run.frames;
        tiltsApart += run.tiltsApart;
        crashes += crashed;
        flights += flew;
        finishes += run.port.finished;
    }
    std::printf(
        "random runs: %d runs, %llu frames, %d with flights, %d crashes, %d finishes, "
        "%llu frames with tilts a unit apart\n",
        kRuns, static_cast<unsigned long long>(frames), flights, crashes, finishes,
        static_cast<unsigned long long>(tiltsApart));
    // The runs exercise what the tilt decides.
    EXPECT_GT(flights, kRuns / 4);
    EXPECT_GT(crashes, kRuns / 10);
    EXPECT_GT(finishes, 0);
}

// The slopes (or vertical speeds) up to 2^20 in size whose tilt the C
// library rounds differently, with both tilts of every slope in that range.
struct TiltTables {
    static const int32_t kLimit = 1 << 20;
    std::vector<int64_t> differing;
    std::vector<double> library;  // index: slope + kLimit
    std::vector<double> port;

    TiltTables() : library(2 * kLimit + 1), port(2 * kLimit + 1) {
        for (int32_t n = -kLimit; n <= kLimit; ++n) {
            library[n + kLimit] = std::atan2(static_cast<double>(n), 256.0);
            port[n + kLimit] = PortAtan2(static_cast<double>(n), 256.0);
            if (PortDoubleBits(library[n + kLimit]) != PortDoubleBits(port[n + kLimit]))
                differing.push_back(n);
        }
    }
};

const TiltTables& Tilts() {
    static const TiltTables tables;
    return tables;
}

bool Breaks(double previous, double current) {
    return std::fabs(previous - current) >= kCarSimCrashTilt;
}

TEST(TiltCompareSlopes, NoCrashDecisionChangesOnTheSlopesWhereTheLibraryDiffers) {
    const TiltTables& tilts = Tilts();
    std::printf("slopes up to 2^20 where the tilts differ: %zu\n", tilts.differing.size());
    for (int64_t slope : tilts.differing) {
        SCOPED_TRACE(slope);
        const size_t at = static_cast<size_t>(slope + TiltTables::kLimit);
        // Their tilts are one unit in the last place apart, and the
        // portable one is the correctly rounded one.
        EXPECT_TRUE(SameOrNeighbours(tilts.library[at], tilts.port[at]));
        EXPECT_EQ(PortDoubleBits(tilts.port[at]),
                  PortDoubleBits(Atan2Check_Reference(static_cast<double>(slope), 256.0)));
        size_t changed = 0;
        for (size_t other = 0; other < tilts.port.size(); ++other) {
            changed += Breaks(tilts.library[at], tilts.library[other]) !=
                       Breaks(tilts.port[at], tilts.port[other]);
            changed += Breaks(tilts.library[other], tilts.library[at]) !=
                       Breaks(tilts.port[other], tilts.port[at]);
        }
        EXPECT_EQ(changed, 0u);
    }
}

// The car and its debris, turned by either tilt, put the same pixels on the
// screen, lifted by the same whole pixels.
TEST(TiltCompareSlopes, TheCarIsDrawnTheSameOnTheSlopesWhereTheLibraryDiffers) {
    KtLayer sprite;
    ASSERT_EQ(sprite.Alloc(64, 64), kNoErr);
    sprite.FillMask(0xFF);
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            sprite.pixels[y * sprite.pitch + x] = static_cast<unsigned char>(x * 7 + y * 13 + 1);
            if ((x + y) % 11 == 0) sprite.mask[y * sprite.pitch + x] = 0;
        }
    }
    KtLayer library, port;
    ASSERT_EQ(library.Alloc(96, 96), kNoErr);
    ASSERT_EQ(port.Alloc(96, 96), kNoErr);
    const TiltTables& tilts = Tilts();
    ASSERT_FALSE(tilts.differing.empty());
    for (int64_t slope : tilts.differing) {
        SCOPED_TRACE(slope);
        const size_t at = static_cast<size_t>(slope + TiltTables::kLimit);
        for (int32_t size : {32, 16}) {
            library.FillPixels(0);
            port.FillPixels(0);
            sprite.RotatePlotC(library, 8, 8, 48, 48, size, size, tilts.library[at]);
            sprite.RotatePlotC(port, 8, 8, 48, 48, size, size, tilts.port[at]);
            EXPECT_EQ(std::memcmp(library.pixels, port.pixels,
                                  static_cast<size_t>(library.pitch) * library.height),
                      0);
        }
        // The lift, |tilt| x 6 pixels, is taken off a whole row and cut to
        // whole pixels: it lies between the same two whole numbers.
        const double libraryLift = std::fabs(tilts.library[at] * 6.0);
        const double portLift = std::fabs(tilts.port[at] * 6.0);
        EXPECT_EQ(std::floor(libraryLift), std::floor(portLift));
        EXPECT_EQ(std::ceil(libraryLift), std::ceil(portLift));
    }
}

}  // namespace
