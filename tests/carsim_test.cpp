// The run simulation: the car's motion on level road (coasting, braking,
// accelerating, the speed ceiling), take-off and landing, the crash and its
// debris, rolling off the left edge, the start latch, the finish of a random
// route, and golden runs over the five fixed routes of the real car.dat.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "common/kterrors.h"
#include "common/portmath.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.frame.h"
#include "game/car.sim.h"

namespace {

const char kCarDat[] = VANTOR_CAR_DAT_PATH;

// A fixed-kind index the archive never fills: one long level segment, so the
// car meets no slope and no finish for the length of any motion test.
const int kLevelRoute = 20;
const uint32_t kSeed = 0x1234567u;

const int kUp = 0;
const int kHeld = 2;

uint32_t MakeEntry(int32_t value, uint32_t metres) {
    return (static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16) | (metres & 0xFFFFu);
}

// Replays the game generator on its own, to check the draws the run makes.
uint32_t NextDraw(uint32_t* state) {
    *state = *state * 1237u + 49251u;
    return *state >> 1;
}

class CarSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        gCourse[kLevelRoute].Clear();
        gCourse[kLevelRoute][0] = MakeEntry(0, 60000);
        gCourseLen[kLevelRoute] = 60000;
        ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
        sim.startLatch = 0;  // as if button 1 was up when the run began
    }
    void TearDown() override {
        gCourse[kLevelRoute].Clear();
        gCourseLen[kLevelRoute] = 0;
    }

    void Run(int frames, int button0, int button1) {
        for (int i = 0; i < frames; ++i) CarSim_Step(&sim, button0, button1);
    }

    CarSimRec sim;
};

// ---- motion on level road -------------------------------------------------

struct MotionCase {
    const char* name;
    int32_t startSpeed;
    int button0;
    int button1;
    int frames;  // the frame on which the speed first reaches the goal
    int32_t goal;
    bool rising;  // the goal is reached from below
};

const MotionCase kMotionCases[] = {
    {"coast from 1 km/h", 6068, kUp, kUp, 12, 0, false},
    {"brake from 100 km/h", 606800, kHeld, kUp, 149, 0, false},
    {"accelerate to 135 km/h", 0, kUp, kHeld, 400, 819180, true},
    {"brake beats accelerate", 606800, kHeld, kHeld, 149, 0, false},
    {"coast backwards to rest", -6068, kUp, kUp, 12, 0, true},
};

bool Reached(const MotionCase& c, int32_t speed) {
    return c.rising ? speed >= c.goal : speed <= c.goal;
}

TEST_F(CarSimTest, MotionOnLevelRoad) {
    for (const MotionCase& c : kMotionCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
        sim.startLatch = 0;
        sim.speed = c.startSpeed;
        Run(c.frames - 1, c.button0, c.button1);
        EXPECT_FALSE(Reached(c, sim.speed)) << sim.speed;
        Run(1, c.button0, c.button1);
        EXPECT_TRUE(Reached(c, sim.speed)) << sim.speed;
        EXPECT_EQ(sim.state, kCarSimDriving);
        EXPECT_EQ(sim.air, 0);
        EXPECT_EQ(sim.angle, 0.0);
    }
}

TEST_F(CarSimTest, SpeedCeilingAt195Kmh) {
    Run(1500, kUp, kHeld);
    const int32_t top = sim.speed;
    EXPECT_GE(top, 1183260);
    EXPECT_LT(top, 1183260 + 128);  // the last band adds 128 at most once past the line
    Run(200, kUp, kHeld);
    EXPECT_EQ(sim.speed, top);
    EXPECT_EQ(sim.state, kCarSimDriving);
}

TEST_F(CarSimTest, TimerStartsWithTheFirstAccelerationAndDistanceFollowsSpeed) {
    Run(10, kUp, kUp);
    EXPECT_EQ(sim.timer, 0u);
    EXPECT_EQ(sim.clockRunning, 0);
    Run(1, kUp, 1);
    EXPECT_EQ(sim.timer, 1u);
    Run(9, kUp, kHeld);
    EXPECT_EQ(sim.timer, 10u);
    // Ten frames of +2048: speeds 2048..20480, positions in 1/256 column.
    int32_t position = 0;
    for (int i = 1; i <= 10; ++i) position += (2048 * i) >> 8;
    EXPECT_EQ(sim.distance, static_cast<uint32_t>(position / 256));
    EXPECT_EQ(sim.position, position % 256);
    Run(5, kUp, kUp);  // the clock keeps running when the button is let go
    EXPECT_EQ(sim.timer, 15u);
}

TEST_F(CarSimTest, ButtonHeldFromTheMenuMustBeReleasedFirst) {
    ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
    Run(30, kUp, kHeld);
    EXPECT_EQ(sim.speed, 0);
    EXPECT_EQ(sim.timer, 0u);
    Run(1, kUp, -1);
    Run(1, kUp, 1);
    EXPECT_EQ(sim.speed, 2048);
    EXPECT_EQ(sim.timer, 1u);
    Run(1, kUp, kHeld);
    EXPECT_EQ(sim.speed, 4096);
}

TEST_F(CarSimTest, GravityAlongTheSlope) {
    // A descending road under the car speeds it up by 16 x slope per frame,
    // less the coasting loss.
    for (int i = 0; i < kCarSimColumns; ++i) sim.slope[i] = 64;
    Run(1, kUp, kUp);
    EXPECT_EQ(sim.speed, 64 * 16 - 512);
    EXPECT_DOUBLE_EQ(sim.angle, std::atan2(64.0, 256.0));
}

// ---- take-off and landing ---------------------------------------------------

struct TakeOffCase {
    const char* name;
    int32_t speedAfterCoasting;
    bool takesOff;
};

const TakeOffCase kTakeOffCases[] = {
    {"40 km/h", 242720, false},
    {"exactly 43.2 km/h", 262144, false},
    {"just above 43.2 km/h", 262145, true},
    {"50 km/h", 303400, true},
};

TEST_F(CarSimTest, TakeOffOverACrest) {
    for (const TakeOffCase& c : kTakeOffCases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
        sim.startLatch = 0;
        // After the first column scrolls in, the road ahead of the car bends
        // downward: slope[121] > slope[120].
        sim.slope[kCarSimCarColumn + 2] = 8;
        sim.speed = c.speedAfterCoasting + 512;
        Run(1, kUp, kUp);
        EXPECT_EQ(sim.speed, c.speedAfterCoasting);
        EXPECT_EQ(sim.air < 0, c.takesOff) << sim.air;
        EXPECT_EQ((sim.events & kCarSimEvTookOff) != 0, c.takesOff);
        EXPECT_EQ(sim.wasAirborne, c.takesOff ? 1 : 0);
    }
}

TEST_F(CarSimTest, SpeedDoesNotChangeInTheAir) {
    sim.air = -4096;
    sim.wasAirborne = 1;
    sim.speed = 300000;
    Run(3, kHeld, kUp);
    EXPECT_EQ(sim.speed, 300000);
    EXPECT_EQ(sim.verticalSpeed, 30);
    EXPECT_DOUBLE_EQ(sim.angle, std::atan2(30.0, 256.0));
}

struct LandingCase {
    int32_t lowestAir;
    int32_t volume;  // 0: silent
};

const LandingCase kLandingCases[] = {
    {-256, 0},       // 1 pixel
    {-1024, 0},      // 4 pixels: silent
    {-1025, 672},    // just above 4 pixels
    {-2048, 768},    // 8 pixels
    {-3840, 992},    // 15 pixels
    {-4096, 1024},   // 16 pixels
    {-20000, 1024},  // higher still: capped
};

TEST_F(CarSimTest, LandingVolumeByHeight) {
    for (const LandingCase& c : kLandingCases) {
        SCOPED_TRACE(c.lowestAir);
        ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
        // Just above the level ground, falling fast enough to land on the
        // next column, after a flight that reached lowestAir.
        sim.air = -1;
        sim.wasAirborne = 1;
        sim.lowestAir = c.lowestAir;
        sim.verticalSpeed = 16;
        sim.speed = 65536;  // one column per frame
        Run(1, kUp, kUp);
        EXPECT_EQ(sim.air, 0);
        EXPECT_EQ(sim.wasAirborne, 0);
        EXPECT_EQ(sim.lowestAir, 0);
        EXPECT_EQ(sim.state, kCarSimDriving);
        EXPECT_EQ((sim.events & kCarSimEvLanded) != 0, c.volume > 0);
        if (c.volume > 0) {
            EXPECT_EQ(sim.landVolume, c.volume);
        }
        EXPECT_EQ(CarSim_LandingVolume(c.lowestAir), c.volume);
    }
}

TEST_F(CarSimTest, AFlightOffARealCrestLands) {
    // Climb, then a drop: at 100 km/h the car leaves the crest, flies, and
    // comes down on the slope below without breaking.
    gCourse[kLevelRoute].Clear();
    gCourse[kLevelRoute][0] = MakeEntry(48, 10);
    gCourse[kLevelRoute][1] = MakeEntry(-48, 30);
    gCourse[kLevelRoute][2] = MakeEntry(0, 1000);
    sim.speed = 606800;
    int tookOff = 0, landed = 0;
    for (int frame = 0; frame < 200 && sim.state == kCarSimDriving; ++frame) {
        CarSim_Step(&sim, kUp, kHeld);
        if (sim.events & kCarSimEvTookOff) ++tookOff;
        if (sim.wasAirborne == 0 && tookOff > landed) ++landed;
    }
    EXPECT_EQ(sim.state, kCarSimDriving);
    EXPECT_GE(tookOff, 1);
    EXPECT_EQ(landed, tookOff);
}

TEST_F(CarSimTest, AFastJumpOffASteepCrestBreaksTheCar) {
    gCourse[kLevelRoute].Clear();
    gCourse[kLevelRoute][0] = MakeEntry(256, 20);
    gCourse[kLevelRoute][1] = MakeEntry(-256, 40);
    gCourse[kLevelRoute][2] = MakeEntry(256, 100);
    sim.speed = 1183260;
    int frames = 0;
    bool flew = false;
    double before = sim.angle;
    while (sim.state == kCarSimDriving && frames < 400) {
        before = sim.angle;
        CarSim_Step(&sim, kUp, kHeld);
        flew = flew || sim.air < 0;
        ++frames;
    }
    EXPECT_TRUE(flew);
    ASSERT_EQ(sim.state, kCarSimCrashed);
    EXPECT_TRUE(sim.events & kCarSimEvCrashed);
    // The wreck keeps the tilt it had before the blow.
    EXPECT_EQ(sim.angle, before);
}

TEST(CarSimSigns, SlotsFillScrollAndFree) {
    CarSimRec sim = {};
    for (int i = 0; i < kCarSimSignSlots; ++i) CarSim_PutSign(&sim, 32 + i, -1);
    CarSim_PutSign(&sim, 99, 100);  // every slot taken: dropped
    for (const CarSimSignRec& sign : sim.signs) {
        EXPECT_NE(sign.kind, 99);
        EXPECT_EQ(sign.column, kCarSimColumns);
    }
    CarSim_MoveSigns(&sim, kCarSimColumns + 16);
    EXPECT_EQ(sim.signs[0].column, -16);
    EXPECT_EQ(sim.signs[0].kind, 32);  // still on the edge
    CarSim_MoveSigns(&sim, 1);
    for (const CarSimSignRec& sign : sim.signs) EXPECT_EQ(sign.kind, 0);
    CarSim_PutSign(&sim, 40, 200);
    EXPECT_EQ(sim.signs[0].kind, 40);
    EXPECT_EQ(sim.signs[0].column, 200);
}

// ---- crash ------------------------------------------------------------------

struct CrashCase {
    double previousAngle;
    bool crashes;
};

const CrashCase kCrashCases[] = {
    {1.0466666, true}, {-1.0466666, true}, {1.0466, false}, {-1.04666, false}, {1.5, true},
};

TEST_F(CarSimTest, CrashThreshold) {
    for (const CrashCase& c : kCrashCases) {
        SCOPED_TRACE(c.previousAngle);
        ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 0), kNoErr);
        sim.previousAngle = c.previousAngle;  // the car stands on level road: angle 0
        Run(1, kUp, kUp);
        EXPECT_EQ(sim.state, c.crashes ? kCarSimCrashed : kCarSimDriving);
        EXPECT_EQ((sim.events & kCarSimEvCrashed) != 0, c.crashes);
        EXPECT_EQ(sim.angle, c.crashes ? c.previousAngle : 0.0);
        EXPECT_EQ(sim.frames, c.crashes ? 0 : 1);
    }
}

TEST_F(CarSimTest, DebrisFliesFallsAndEndsTheRun) {
    sim.previousAngle = 2.0;
    Run(1, kUp, kUp);
    ASSERT_EQ(sim.state, kCarSimCrashed);
    const uint32_t timer = sim.timer;

    uint32_t generator = gRouteSeed;
    Run(1, kUp, kUp);
    EXPECT_TRUE(sim.events & kCarSimEvDebrisStart);
    EXPECT_EQ(sim.debrisCount, kCarSimDebrisCount);
    for (int i = 0; i < kCarSimDebrisCount; ++i) {
        SCOPED_TRACE(i);
        const int32_t vx = static_cast<int32_t>(NextDraw(&generator) % 5 + 1) * 256;
        const int32_t vy = (static_cast<int32_t>(NextDraw(&generator) % 4) - 6) * 256;
        EXPECT_EQ(sim.debris[i].vx, vx);
        EXPECT_EQ(sim.debris[i].x, 120 * 256 + vx);
        EXPECT_EQ(sim.debris[i].y, kCarSimGroundY + vy);
        EXPECT_EQ(sim.debris[i].vy, vy + 80);
    }
    EXPECT_EQ(gRouteSeed, generator);

    int frames = 0;
    while (sim.state == kCarSimCrashed && frames < 1000) {
        Run(1, kHeld, kHeld);
        ++frames;
    }
    EXPECT_EQ(sim.state, kCarSimEnded);
    EXPECT_EQ(sim.debrisCount, 0);
    for (const CarSimDebrisRec& piece : sim.debris) EXPECT_EQ(piece.vx, 0);
    EXPECT_EQ(sim.timer, timer);
    // The caller settles the ended state; a played run stays there.
    Run(10, kUp, kUp);
    EXPECT_EQ(sim.state, kCarSimEnded);
    EXPECT_EQ(sim.frames, 10);
}

// ---- rolling off the left edge ----------------------------------------------

TEST_F(CarSimTest, RollingOffTheLeftEdgeEndsTheRun) {
    sim.speed = kCarSimMinSpeed;
    int32_t lastColumn = CarSim_CarColumn(&sim);
    int frames = 0;
    while (sim.state == kCarSimDriving && frames < 100) {
        lastColumn = CarSim_CarColumn(&sim);
        Run(1, kUp, kUp);
        ++frames;
    }
    EXPECT_EQ(sim.state, kCarSimEnded);
    EXPECT_TRUE(sim.events & kCarSimEvRolledOff);
    EXPECT_GE(lastColumn, 0);
    EXPECT_LT(CarSim_CarColumn(&sim), 0);
    EXPECT_EQ(sim.distance, 0u);
    // Coasting backwards: -524288 + 512 per frame, whole 1/256 columns.
    int32_t speed = kCarSimMinSpeed, position = 0;
    int expectedFrames = 0;
    do {
        speed += 512;
        position += speed / 256;  // exact: the speed stays a multiple of 512
        ++expectedFrames;
    } while (120 * 256 + position >= 0);
    EXPECT_EQ(frames, expectedFrames);
}

// ---- demo -------------------------------------------------------------------

TEST_F(CarSimTest, DemoCruisesAndStopsAfter22Seconds) {
    gCourse[kLevelRoute].Clear();
    gCourse[kLevelRoute][0] = MakeEntry(0, 60000);
    uint32_t generator = kSeed;
    const int32_t cruise = static_cast<int32_t>(NextDraw(&generator) % 30) + 40;
    ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 1), kNoErr);
    EXPECT_EQ(sim.cruiseKmh, cruise);
    int frames = 0;
    int32_t fastest = 0;
    while (sim.state == kCarSimDriving && frames < 5000) {
        CarSim_Step(&sim, kUp, kHeld);  // a held button is no press
        if (sim.timer > 100 && sim.speed > fastest) fastest = sim.speed;
        ++frames;
    }
    EXPECT_EQ(sim.state, kCarSimEnded);
    EXPECT_EQ(sim.timer, 1321u);
    // The autopilot sees the crossing one frame late and gives one more push.
    EXPECT_LE(fastest, (cruise + 5) * kCarSimKmh + 2 * 2048);
    EXPECT_GE(fastest, cruise * kCarSimKmh);
    CarSim_Step(&sim, kUp, kUp);
    EXPECT_EQ(sim.state, kCarSimLeave);
}

TEST_F(CarSimTest, DemoLeavesOnAPress) {
    ASSERT_EQ(CarSim_Start(&sim, kLevelRoute, kSeed, 1), kNoErr);
    Run(20, kUp, kUp);
    EXPECT_EQ(sim.state, kCarSimDriving);
    CarSim_Step(&sim, 1, kUp);
    EXPECT_EQ(sim.state, kCarSimLeave);
    const CarSimRec frozen = sim;
    CarSim_Step(&sim, kUp, kHeld);
    EXPECT_EQ(sim.frames, frozen.frames);
    EXPECT_EQ(sim.distance, frozen.distance);
}

TEST_F(CarSimTest, StartRejectsBadArguments) {
    EXPECT_EQ(CarSim_Start(nullptr, 0, kSeed, 0), kErrParam);
    EXPECT_EQ(CarSim_Start(&sim, -1, kSeed, 0), kErrParam);
    EXPECT_EQ(CarSim_Start(&sim, kCourseCount, kSeed, 0), kErrParam);
}

TEST_F(CarSimTest, StartPutsUpTheRouteBoard) {
    EXPECT_EQ(sim.signs[0].kind, 1);
    EXPECT_EQ(sim.signs[0].column, kCarSimStartBoardColumn);
    sim.speed = 65536 * 4;  // four columns a frame
    Run(1, kUp, kUp);
    EXPECT_EQ(sim.signs[0].column, kCarSimStartBoardColumn - static_cast<int32_t>(sim.distance));
}

// ---- the finish -------------------------------------------------------------

// Keeps the car between 40 and 42 km/h: below the take-off speed, so no
// crest throws it into a flight that ends in a crash.
void DriveCarefully(const CarSimRec* sim, int* button0, int* button1) {
    *button1 = sim->speed < 40 * kCarSimKmh ? kHeld : kUp;
    *button0 = sim->speed > 42 * kCarSimKmh ? kHeld : kUp;
}

const uint32_t kRoute1Timer = 2751;

TEST(CarSimFinish, RandomRouteOneFinishesAt500Metres) {
    const uint32_t seed = 20261215u;
    Course_SetupLengths();  // route index 1: 484 m plus the lead-in
    CarSimRec sim;
    ASSERT_EQ(CarSim_Start(&sim, 1, seed, 0), kNoErr);
    int frames = 0, finishFrame = -1;
    uint32_t finishDistance = 0;
    int covered = 0, signs = 0;
    while (sim.state < kCarSimEnded && frames < 20000) {
        int button0 = kUp, button1 = kUp;
        if (frames > 0) DriveCarefully(&sim, &button0, &button1);  // frame 0 frees the latch
        const int32_t countdown = sim.finishCountdown;
        if (countdown >= 1 && countdown < 90) button1 = kHeld;  // ignored: the car coasts home
        CarSim_Step(&sim, button0, button1);
        if (countdown >= 1 && countdown < 90) {
            EXPECT_EQ(sim.accelerate, 0);
            EXPECT_EQ(sim.brake, 0);
        }
        if (sim.events & kCarSimEvFinishReached) {
            EXPECT_EQ(finishFrame, -1) << "the finish is announced once";
            finishFrame = frames;
            finishDistance = sim.distance;
        }
        if (sim.events & kCarSimEvCovered) ++covered;
        if (sim.events & kCarSimEvSign) ++signs;
        ++frames;
    }
    ASSERT_EQ(sim.state, kCarSimLeave) << "state " << sim.state << " after " << frames;
    EXPECT_EQ(sim.finished, 1);
    EXPECT_TRUE(sim.events & kCarSimEvFinished);
    EXPECT_EQ(CarSim_RecordMetres(&sim), 500u);
    EXPECT_GT(finishDistance, 10000u);
    EXPECT_EQ(frames - finishFrame, kCarSimFinishFrames);
    EXPECT_EQ(covered, 0);  // the route ends before 1000 m
    EXPECT_GE(signs, 5);    // one sign every 100 m
    // The clock ran from frame 1 and stopped on the frame of the finish.
    EXPECT_EQ(sim.timer, static_cast<uint32_t>(finishFrame - 1));
    EXPECT_EQ(sim.timer, kRoute1Timer);
    EXPECT_EQ(frames, 3002);
    EXPECT_EQ(sim.distance, 10839u);
}

TEST(CarSimFinish, InfiniteRouteCountsEvery1000Metres) {
    Course_SetupLengths();
    CarSimRec sim;
    ASSERT_EQ(CarSim_Start(&sim, 11, 99u, 0), kNoErr);
    std::vector<uint32_t> covered;
    std::vector<uint32_t> coveredAt;
    int frames = 0;
    while (sim.state == kCarSimDriving && sim.distance < 41000u && frames < 30000) {
        int button0 = kUp, button1 = kUp;
        if (frames > 0) DriveCarefully(&sim, &button0, &button1);
        CarSim_Step(&sim, button0, button1);
        if (sim.events & kCarSimEvCovered) {
            covered.push_back(sim.coveredBlock);
            coveredAt.push_back(sim.distance);
        }
        ++frames;
    }
    ASSERT_EQ(sim.state, kCarSimDriving);
    EXPECT_EQ(sim.finishCountdown, 0);
    ASSERT_EQ(covered, (std::vector<uint32_t>{10, 20}));
    EXPECT_GE(coveredAt[0], 20000u);
    EXPECT_LT(coveredAt[0], 20000u + 16);  // within the frame that reached 1000 m
    EXPECT_EQ(CarSim_RecordMetres(&sim), sim.distance / 20);
}

// ---- golden runs over the fixed routes ---------------------------------------

// The speed limit of a limit sign (kinds 36 to 40), 0 for the end-of-limit
// sign (41), -1 for any other kind.
int32_t LimitKmh(int32_t kind) {
    static const int32_t kLimits[] = {60, 80, 100, 120, 140};
    if (kind >= 36 && kind <= 40) return kLimits[kind - 36];
    return kind == 41 ? 0 : -1;
}

// The test driver: holds the accelerator, and brakes down to the limit of the
// last limit sign the car has passed (the passed sign nearest the car).
struct LimitDriver {
    int32_t limitKmh = 0;  // 0: no limit

    int Button0(const CarSimRec& sim) {
        const int32_t car = CarSim_CarColumn(&sim);
        int32_t nearest = -1000;
        for (const CarSimSignRec& sign : sim.signs) {
            if (sign.kind == 0 || LimitKmh(sign.kind) < 0) continue;
            if (sign.column <= car && sign.column > nearest) {
                nearest = sign.column;
                limitKmh = LimitKmh(sign.kind);
            }
        }
        return (limitKmh > 0 && sim.speed > limitKmh * kCarSimKmh) ? kHeld : kUp;
    }
};

struct GoldenRun {
    int routeIndex;
    int limitChanges;   // how often the driver's limit changed
    uint32_t frames;    // frames until the run left
    uint32_t timer;     // run time at the finish
    uint32_t distance;  // columns scrolled when the run left
};

const GoldenRun kGoldenRuns[] = {
    {0, 0, 1502, 1251, 20315}, {2, 2, 1979, 1728, 24213}, {4, 6, 2835, 2584, 27685},
    {6, 6, 2789, 2538, 34036}, {8, 8, 4046, 3795, 43750},
};

TEST(CarSimGolden, FixedRoutesOfTheRealArchive) {
    LDALoader archive;
    ASSERT_EQ(archive.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    ASSERT_EQ(Course_SetupTable(archive), kNoErr);
    for (const GoldenRun& golden : kGoldenRuns) {
        SCOPED_TRACE(golden.routeIndex);
        CarSimRec sim;
        ASSERT_EQ(CarSim_Start(&sim, golden.routeIndex, kSeed, 0), kNoErr);
        LimitDriver driver;
        uint32_t frames = 0;
        int limitsSeen = 0;
        while (sim.state < kCarSimEnded && frames < 100000) {
            const int button1 = frames == 0 ? kUp : kHeld;
            const int32_t before = driver.limitKmh;
            CarSim_Step(&sim, driver.Button0(sim), button1);
            if (driver.limitKmh != before) ++limitsSeen;
            ++frames;
        }
        ASSERT_EQ(sim.state, kCarSimLeave);
        EXPECT_EQ(sim.finished, 1);
        EXPECT_EQ(CarSim_RecordMetres(&sim),
                  static_cast<uint32_t>(gCourseLen[golden.routeIndex] + 16));
        EXPECT_GT(sim.distance, static_cast<uint32_t>(gCourseLen[golden.routeIndex] + 16) * 20);
        EXPECT_EQ(limitsSeen, golden.limitChanges);
        EXPECT_EQ(frames, golden.frames);
        EXPECT_EQ(sim.timer, golden.timer);
        EXPECT_EQ(sim.distance, golden.distance);
    }
}

}  // namespace

// ---- runs on contexts of their own ----------------------------------------

// Two runs of the same route from the same seed, one on the game's context
// and one on a context of its own, stepped in turns: each draws only from
// its own seed, so they stay identical frame for frame.
TEST(CarSimContextTest, ARunOnItsOwnContextIsTheGamesRunAndLeavesTheGameAlone) {
    Course_SetupLengths();
    const int kInfinite = 11;
    CarSimRec game, own;
    CourseContextRec context = {&gCourseTable, 0};
    ASSERT_EQ(CarSim_Start(&game, kInfinite, kSeed, 0), kNoErr);
    ASSERT_EQ(CarSim_StartWith(&own, &context, kInfinite, kSeed, 0), kNoErr);
    EXPECT_EQ(own.context, &context);
    EXPECT_EQ(game.context, &gCourseContext);
    game.startLatch = own.startLatch = 0;  // as if button 1 was up when the runs began
    int accelerate = 0;
    for (int frame = 0; frame < 3000 && game.state < kCarSimEnded; ++frame) {
        const bool down = game.speed < 40 * kCarSimKmh;
        accelerate = down ? (accelerate < 1 ? 1 : accelerate + 1) : (accelerate > 0 ? -1 : 0);
        CarSim_Step(&game, kUp, accelerate);
        const uint32_t gameSeed = gRouteSeed;
        gRouteSeed = 0xDEADBEEFu;  // the game's seed must not reach the other run
        CarSim_Step(&own, kUp, accelerate);
        gRouteSeed = gameSeed;
        ASSERT_EQ(context.seed, gRouteSeed) << frame;
        ASSERT_EQ(own.distance, game.distance) << frame;
        ASSERT_EQ(own.speed, game.speed) << frame;
        ASSERT_EQ(own.state, game.state) << frame;
        ASSERT_EQ(own.bounce, game.bounce) << frame;
        ASSERT_EQ(std::vector<int32_t>(own.slope, own.slope + kCarSimColumns),
                  std::vector<int32_t>(game.slope, game.slope + kCarSimColumns))
            << frame;
    }
    EXPECT_GT(game.distance, 4000u) << "the run went far enough to draw road and signs";
    EXPECT_EQ(CarSim_StartWith(&own, nullptr, kInfinite, kSeed, 0), kErrParam);
}

// A table of its own: the run reads its routes from the context, not from
// the game's table.
TEST(CarSimContextTest, ARunReadsTheRoutesOfItsContext) {
    static CourseTableRec table;
    Course_SetupLengths(&table);
    table.course[kLevelRoute].Clear();
    table.course[kLevelRoute][0] = MakeEntry(0, 10);
    table.length[kLevelRoute] = 10;
    ASSERT_EQ(gCourseLen[kLevelRoute], 0) << "the game's table knows no such route";
    CourseContextRec context = {&table, kSeed};
    CarSimRec sim;
    ASSERT_EQ(CarSim_StartWith(&sim, &context, kLevelRoute, kSeed, 0), kNoErr);
    sim.startLatch = 0;
    for (int frame = 0; frame < 5000 && sim.state < kCarSimEnded; ++frame) {
        CarSim_Step(&sim, kUp, kHeld);
    }
    EXPECT_EQ(sim.finished, 1);
    EXPECT_EQ(CarSim_RecordMetres(&sim), 26u) << "10 m and the 16 m lead-in";
}

// ---- runs nobody draws ------------------------------------------------------

namespace {

// Everything but the ground line and the context pointer. Both records were
// cleared whole by CarSim_StartWith and never copied, so their padding is
// equal too.
bool SameApartFromTheGroundLine(const CarSimRec& drawn, const CarSimRec& undrawn) {
    CarSimRec a, b;
    std::memcpy(&a, &drawn, sizeof a);
    std::memcpy(&b, &undrawn, sizeof b);
    if (b.height[kCarSimCarColumn] != a.height[kCarSimCarColumn]) return false;
    std::memcpy(b.height, a.height, sizeof b.height);
    a.context = b.context = nullptr;
    a.undrawn = b.undrawn = 0;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

// A re-run that checks a replay keeps no ground line. Side by side with the
// drawn run, on every route with random buttons (long stretches of the
// accelerator, so that runs fly, crash and finish), it must be the same run
// frame for frame.
TEST(CarSimUndrawn, ARunNobodyDrawsIsTheDrawnRun) {
    LDALoader archive;
    ASSERT_EQ(archive.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    ASSERT_EQ(Course_SetupTable(archive), kNoErr);
    std::vector<int> routes;
    for (int index = 0; index < kCourseCount; ++index) {
        if (Course_RunnableIndex(gCourseTable, index + kCourseNumberBase) == index) {
            routes.push_back(index);
        }
    }
    ASSERT_GE(routes.size(), 15u);

    std::mt19937 random(20261215u);
    int flights = 0, crashes = 0, finishes = 0;
    const int kRuns = 600;
    for (int run = 0; run < kRuns; ++run) {
        const int routeIndex = routes[random() % routes.size()];
        const uint32_t seed = random();
        SCOPED_TRACE(testing::Message() << "run " << run << " route " << routeIndex);
        CourseContextRec drawnContext = {&gCourseTable, seed};
        CourseContextRec undrawnContext = {&gCourseTable, seed};
        CarSimRec drawn, undrawn;
        ASSERT_EQ(CarSim_StartWith(&drawn, &drawnContext, routeIndex, seed, 0), kNoErr);
        ASSERT_EQ(CarSim_StartWith(&undrawn, &undrawnContext, routeIndex, seed, 0), kNoErr);
        undrawn.undrawn = 1;

        int32_t counter0 = 0, counter1 = 0;
        int brake = 0, accelerate = 0, left = 0;
        bool flew = false, crashed = false;
        for (int frame = 0; frame < 3600 && drawn.state < kCarSimEnded; ++frame) {
            if (left == 0) {
                const uint32_t choice = random() % 20;
                accelerate = choice < 14;
                brake = choice >= 14 && choice < 17;
                left = 1 + static_cast<int>(random() % (choice < 14 ? 240 : 60));
            }
            --left;
            Bios_CountButton(&counter0, brake);
            Bios_CountButton(&counter1, accelerate);
            CarSim_Step(&drawn, counter0, counter1);
            CarSim_Step(&undrawn, counter0, counter1);
            ASSERT_TRUE(SameApartFromTheGroundLine(drawn, undrawn)) << "frame " << frame;
            ASSERT_EQ(drawnContext.seed, undrawnContext.seed) << "frame " << frame;
            flew = flew || drawn.air < 0;
            crashed = crashed || drawn.state == kCarSimCrashed;
        }
        flights += flew;
        crashes += crashed;
        finishes += drawn.finished;
    }
    // The runs went through what the line could have touched.
    EXPECT_GT(flights, kRuns / 4);
    EXPECT_GT(crashes, kRuns / 10);
    EXPECT_GT(finishes, 0);
}

// Small slopes take their tilt from a table: every slope in it, at its edges
// and beyond has PortAtan2's bits.
TEST(CarSimTilt, EverySlopeHasPortAtan2sBits) {
    std::vector<int32_t> slopes = {INT32_MIN, INT32_MIN + 1, -(1 << 20), 1 << 20, INT32_MAX};
    for (int32_t slope = -5000; slope <= 5000; ++slope) slopes.push_back(slope);
    for (int32_t slope : slopes) {
        const double expected = PortAtan2(static_cast<double>(slope), 256.0);
        const double tilt = CarSim_Tilt(slope);
        ASSERT_EQ(PortDoubleBits(tilt), PortDoubleBits(expected)) << "slope " << slope;
    }
}
