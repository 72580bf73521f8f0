// The route run's drawing: the dashboard's arithmetic (timer digits,
// odometer wheels, the speedometer needle), the message line and its beep,
// road signs, the scenery, the car and its debris, the failure and notice
// texts, and whole frames, both with stand-in art whose colours name the cell
// they came from and with the real images of car.dat.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.rundraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.init.h"
#include "tests/headless_session.h"
#include "tests/rundraw_art.h"

namespace {

enum : unsigned char { kBlank = 0xEE };  // a colour nothing of the run draws

// ---- arithmetic -----------------------------------------------------------

struct TimerCase {
    uint32_t frames;
    int digits[7];  // hundreds, tens, units of minutes; tens, units of seconds; tenths, hundredths
};

const TimerCase kTimerCases[] = {
    {0, {0, 0, 0, 0, 0, 0, 0}},
    {59, {0, 0, 0, 0, 0, 9, 8}},
    {3599, {0, 0, 0, 5, 9, 9, 8}},
    {3723456, {0, 3, 4, 1, 7, 6, 0}},      // 17 h 14 min 17.6 s: minute 1034 shows 034
    {3599999, {9, 9, 9, 5, 9, 9, 8}},      // 999:59.98, the last time that fits
    {3600000, {0, 0, 0, 0, 0, 0, 0}},      // and then the minutes wrap
    {4000000000u, {1, 1, 1, 0, 6, 6, 6}},  // beyond 99 hours the hundredths stay a digit
};

TEST(RunDrawTimer, DigitsOfTheRunTime) {
    for (const TimerCase& c : kTimerCases) {
        int digits[7];
        Mode_Game_TimerDigits(c.frames, digits);
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(digits[i], c.digits[i]) << c.frames << " frames, digit " << i;
        }
    }
}

struct OdometerCase {
    int wheel;
    uint32_t distance;
    int32_t top;
};

const OdometerCase kOdometerCases[] = {
    {2, 19800, 216},  // the km wheel still stands
    {2, 19801, 216},  // it has started to roll, by 0 pixels
    {2, 19810, 215},
    {2, 19999, 197},           // 19 pixels on its way
    {2, 20000, 196},           // digit 1 fills it
    {3, 19801, 216 - 9 * 20},  // hundreds of metres: digit 9, not rolling yet at 1801
    {3, 19999, 216 - 9 * 20 - 19},
    {1, 19999, 216},  // the 10 km wheel rolls only near its own change
    {1, 199999, 197},
    {0, 1999999, 197},
    {0, 4294967295u, 216 - 20 * 2147},
    {4, 0, 216},
    {4, 19999, 216 - 1999},  // the tens of metres roll all the time
};

TEST(RunDrawOdometer, WheelTops) {
    for (const OdometerCase& c : kOdometerCases) {
        EXPECT_EQ(Mode_Game_OdometerTop(c.wheel, c.distance), c.top)
            << "wheel " << c.wheel << " at " << c.distance;
    }
}

// Like a mechanical counter, every wheel only ever moves on, one pixel at a
// time, and only in the last 10 metres before its digit changes.
TEST(RunDrawOdometer, WheelsRollSmoothlyIntoTheNextDigit) {
    const uint32_t period[4] = {2000000, 200000, 20000, 2000};
    for (int wheel = 0; wheel < 4; ++wheel) {
        int32_t previous = Mode_Game_OdometerTop(wheel, 0);
        for (uint32_t d = 1; d <= 2 * period[wheel] + 5; ++d) {
            const int32_t top = Mode_Game_OdometerTop(wheel, d);
            const int32_t moved = previous - top;
            ASSERT_TRUE(moved == 0 || moved == 1) << "wheel " << wheel << " at " << d;
            const bool rolling = d % period[wheel] > period[wheel] - 200 || d % period[wheel] == 0;
            if (!rolling) {
                ASSERT_EQ(moved, 0) << "wheel " << wheel << " at " << d;
            }
            previous = top;
        }
    }
}

TEST(RunDrawNeedle, FromRestToAHundred) {
    const double expected[8] = {33.0, 55.0, 69.7, 79.4, 86.0, 90.3, 93.2, 95.0};
    const int32_t speed = 100 * kCarSimKmh;
    double needle = 0.0;
    for (double value : expected) {
        needle = Mode_Game_NeedleStep(needle, speed, 0);
        EXPECT_NEAR(needle, value, 0.05);
    }
    // It has arrived: it stays exactly where the speed puts it.
    EXPECT_EQ(Mode_Game_NeedleStep(needle, speed, 0), needle);
    EXPECT_EQ(needle, speed * 10.8 / 65536 - 5);
}

struct NeedleCase {
    const char* name;
    double start;
    int32_t speed;
    int32_t air;
    double settled;  // after many frames
    double first;    // after one frame
};

const NeedleCase kNeedleCases[] = {
    {"flying reads 0", 95.0, 100 * kCarSimKmh, -256, 0.0, 93.0},
    {"top speed caps at 182", 0.0, kCarSimMaxSpeed, 0, 182.0, 2.0 + 180.0 / 3},
    {"below 5 km/h rests", 10.0, 4 * kCarSimKmh, 0, 0.0, 8.0},
    {"reversing rests", 0.0, kCarSimMinSpeed, 0, 0.0, 0.0},
    {"slowing falls 2 a frame", 95.0, 50 * kCarSimKmh, 0, 50 * kCarSimKmh * 10.8 / 65536 - 5, 93.0},
};

TEST(RunDrawNeedle, ChasesItsTarget) {
    for (const NeedleCase& c : kNeedleCases) {
        double needle = Mode_Game_NeedleStep(c.start, c.speed, c.air);
        EXPECT_DOUBLE_EQ(needle, c.first) << c.name;
        for (int i = 0; i < 200; ++i) needle = Mode_Game_NeedleStep(needle, c.speed, c.air);
        EXPECT_DOUBLE_EQ(needle, c.settled) << c.name;
    }
}

// ---- drawing with stand-in art ----------------------------------------------

class RunDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Ok());
        ASSERT_EQ(session.InitEngine(), kNoErr);
        ASSERT_EQ(ArtMakeAll(), kNoErr);
        ClearScreen();
        kt.frameCount = 0;
        Mode_Game_CenteredImposer(nullptr, -1, 0);
        ArtLevelRun(&sim);
    }
    void TearDown() override {
        Mode_Game_CenteredImposer(nullptr, -1, 0);
        ArtDisposeAll();
    }

    static void ClearScreen() { kt.screen.FillPixels(kBlank); }
    static unsigned char At(int x, int y) { return kt.screen.PGet(x, y); }

    static std::vector<unsigned char> Snapshot() {
        std::vector<unsigned char> copy;
        for (int y = 0; y < kt.screen.height; ++y) {
            const unsigned char* row = kt.screen.pixels + static_cast<size_t>(y) * kt.screen.pitch;
            copy.insert(copy.end(), row, row + kt.screen.width);
        }
        return copy;
    }

    // The screen as a text would leave it, drawn directly with the font.
    static std::vector<unsigned char> Reference(KtFont& font, const char* text, int x, int y,
                                                unsigned char colour) {
        ClearScreen();
        font.Plot(kt.screen, text, x, y, colour);
        std::vector<unsigned char> copy = Snapshot();
        ClearScreen();
        return copy;
    }

    static int CountColour(unsigned char colour) {
        int n = 0;
        for (unsigned char p : Snapshot()) n += p == colour;
        return n;
    }

    HeadlessSession session;
    CarSimRec sim;
};

// ---- message line ------------------------------------------------------------

TEST_F(RunDrawTest, MessageBeepsEighteenOfEveryThirtyTwoFramesWithAWarble) {
    KtSynthChanStat& beep = kt.synth.channels[8];
    for (uint32_t frame = 0; frame < 96; ++frame) {
        kt.frameCount = frame;
        beep.pitch = 0;
        if (frame == 0) {
            Mode_Game_CenteredImposer("Run 500m", 200, 0);
        } else {
            Mode_Game_CenteredImposer(nullptr, 0, 0);
        }
        if (frame % 32 < 18) {
            EXPECT_EQ(beep.flags.load(), kKtSynthOn) << frame;
            EXPECT_EQ(beep.volume.load(), 0x340) << frame;
            EXPECT_EQ(beep.pitch.load(), (frame & 1) ? 0x5300 : 0x5000) << frame;
        } else {
            EXPECT_EQ(beep.volume.load(), 0) << frame;
        }
    }
}

TEST_F(RunDrawTest, QuietMessageLeavesTheBeepChannelAlone) {
    KtSynthChanStat& beep = kt.synth.channels[8];
    beep.flags = 0;
    beep.volume = 0;
    for (uint32_t frame = 0; frame < 40; ++frame) {
        kt.frameCount = frame;
        if (frame == 0) {
            Mode_Game_CenteredImposer("FINISH!!", 250, 1);
        } else {
            Mode_Game_CenteredImposer(nullptr, 0, 0);
        }
        ASSERT_EQ(beep.flags.load(), 0) << frame;
        ASSERT_EQ(beep.volume.load(), 0) << frame;
    }
    EXPECT_GT(CountColour(kRunColourMessage), 0);
}

// "FINISH!!" may arrive while a beeping message is sounding: the old beep
// must not keep sounding under the quiet message.
TEST_F(RunDrawTest, QuietMessageReplacingABeepingOneSilencesIt) {
    KtSynthChanStat& beep = kt.synth.channels[8];
    kt.frameCount = 1;
    Mode_Game_CenteredImposer("1000m Covered", 180, 0);
    ASSERT_EQ(beep.volume.load(), 0x340);
    kt.frameCount = 2;
    Mode_Game_CenteredImposer("FINISH!!", 250, 1);
    EXPECT_EQ(beep.flags.load(), 0);
    EXPECT_EQ(beep.volume.load(), 0);
}

TEST_F(RunDrawTest, ClearSilencesTheBeepAndHidesTheText) {
    KtSynthChanStat& beep = kt.synth.channels[8];
    Mode_Game_CenteredImposer("Run FOREVER", 200, 0);
    ASSERT_EQ(beep.flags.load(), kKtSynthOn);
    Mode_Game_CenteredImposer(nullptr, -1, 0);
    EXPECT_EQ(beep.flags.load(), 0);
    EXPECT_EQ(beep.volume.load(), 0);

    ClearScreen();
    kt.frameCount = 1;
    Mode_Game_CenteredImposer(nullptr, 0, 0);
    EXPECT_EQ(CountColour(kRunColourMessage), 0);
    EXPECT_EQ(beep.flags.load(), 0);
}

TEST_F(RunDrawTest, MessageIsCentredAndKeepsItsOwnCopyOfTheText) {
    char text[16] = "Run 500m";
    // 8 characters of 13 pixels: 104 wide, so it starts at 160 - 52.
    const std::vector<unsigned char> expected =
        Reference(gFont20, "Run 500m", 108, 30, kRunColourMessage);
    Mode_Game_CenteredImposer(text, 200, 0);
    std::strcpy(text, "XXXXXXXX");
    ClearScreen();
    kt.frameCount = 1;
    Mode_Game_CenteredImposer(nullptr, 0, 0);
    EXPECT_TRUE(Snapshot() == expected);
}

TEST_F(RunDrawTest, MessageBlinksAndRunsOut) {
    Mode_Game_CenteredImposer("Run 500m", 3, 0);  // frame 0: drawn, 2 left
    struct Tick {
        uint32_t frame;
        bool drawn;
    };
    const Tick ticks[] = {{12, false}, {17, true}, {18, false}};  // 12..15 blank; then none left
    for (const Tick& t : ticks) {
        ClearScreen();
        kt.frameCount = t.frame;
        Mode_Game_CenteredImposer(nullptr, 0, 0);
        EXPECT_EQ(CountColour(kRunColourMessage) > 0, t.drawn) << t.frame;
    }
    EXPECT_EQ(kt.synth.channels[8].flags.load(), 0);  // silenced as it ran out
    EXPECT_EQ(kt.synth.channels[8].volume.load(), 0);
}

// ---- signs ---------------------------------------------------------------------

struct SignCase {
    int kind;
    int width, height;  // 0: the post alone, nothing above it
    unsigned char colour;
};

// Wide pictures (32x32) sit at (x - 16, y - 62), tall ones (16x64) at
// (x - 8, y - 78), both on top of the post at (x - 16, y - 30).
const SignCase kSignCases[] = {
    {1, 32, 32, kArtBoard + 9},  // the route board of route index 9
    {2, 16, 64, kArtSign2},         {3, 16, 64, kArtSign3}, {33, 16, 64, kArtTallSign + 1},
    {65, 32, 32, kArtWideSign + 1}, {5, 0, 0, 0},           {80, 0, 0, 0},
};

TEST_F(RunDrawTest, SignPicturesStandOnTheirPosts) {
    const int x = 160;
    const int ground = 115;  // level road
    for (const SignCase& c : kSignCases) {
        CarSimSignRec signs[kCarSimSignSlots] = {};
        signs[4] = {c.kind, x};
        ClearScreen();
        Mode_Game_DrawRdSign(signs, sim.height, 0, 9);
        EXPECT_EQ(At(x - 16, ground - 30), kArtPost) << c.kind;
        EXPECT_EQ(At(x + 15, ground + 1), kArtPost) << c.kind;
        EXPECT_EQ(At(x + 16, ground + 1), kBlank) << c.kind;
        EXPECT_EQ(At(x - 16, ground + 2), kBlank) << c.kind;
        if (c.width == 0) {
            EXPECT_EQ(At(x, ground - 31), kBlank) << c.kind;
            EXPECT_EQ(At(x - 16, ground - 31), kBlank) << c.kind;
            continue;
        }
        const int left = x - c.width / 2;
        const int top = c.width == 32 ? ground - 62 : ground - 78;
        EXPECT_EQ(At(left, top), c.colour) << c.kind;
        EXPECT_EQ(At(left + c.width - 1, top + c.height - 1), c.colour) << c.kind;
        EXPECT_EQ(At(left, top - 1), kBlank) << c.kind;
        EXPECT_EQ(At(left + c.width, top), kBlank) << c.kind;
    }
}

TEST_F(RunDrawTest, SignsSinkWithTheRoadWhileTheCarFlies) {
    CarSimSignRec signs[kCarSimSignSlots] = {};
    signs[0] = {2, 100};
    Mode_Game_DrawRdSign(signs, sim.height, -10 * 256, 0);
    EXPECT_EQ(At(100, 115 + 10 - 78), kArtSign2);
    EXPECT_EQ(At(100, 115 + 10 - 79), kBlank);
    EXPECT_EQ(At(100, 115 + 10 + 1), kArtPost);
    EXPECT_EQ(At(100, 115 + 10 + 2), kBlank);
}

// A new sign appears at column 320: the left half of its post (columns 304
// to 319) shows at once, standing on the last column's ground.
TEST_F(RunDrawTest, SignAtTheRightEdgeShowsTheLeftHalfOfItsPost) {
    for (int i = 0; i < kCarSimColumns; ++i) sim.height[i] = (115 + (i == 319 ? 20 : 0)) * 256;
    CarSimSignRec signs[kCarSimSignSlots] = {};
    signs[15] = {7, 320};
    Mode_Game_DrawRdSign(signs, sim.height, 0, 0);
    const int top = 135 - 30;
    for (int x = 300; x < 320; ++x) {
        const unsigned char expected =
            x >= 304 ? static_cast<unsigned char>(kArtPost) : static_cast<unsigned char>(kBlank);
        EXPECT_EQ(At(x, top), expected) << x;
        EXPECT_EQ(At(x, top - 1), kBlank) << x;
        EXPECT_EQ(At(x, top + 31), expected) << x;
    }
}

TEST_F(RunDrawTest, SignLeavingOnTheLeftStandsOnTheFirstColumn) {
    for (int i = 0; i < kCarSimColumns; ++i) sim.height[i] = (i == 0 ? 60 : 115) * 256;
    CarSimSignRec signs[kCarSimSignSlots] = {};
    signs[0] = {7, -10};
    Mode_Game_DrawRdSign(signs, sim.height, 0, 0);
    EXPECT_EQ(At(0, 60 - 30), kArtPost);
    EXPECT_EQ(At(5, 60 + 1), kArtPost);
    EXPECT_EQ(At(6, 60 + 1), kBlank);
    EXPECT_EQ(At(0, 60 - 31), kBlank);
}

// ---- scenery -----------------------------------------------------------------

TEST_F(RunDrawTest, SceneryLayersOnALevelRoad) {
    Mode_Game_DrawScenery(&sim);
    struct Expect {
        int x, y;
        unsigned char colour;
    };
    const Expect expected[] = {
        {0, 0, kRunColourSky},
        {319, 31, kRunColourSky},  // above the bands
        {0, 32, kArtFar},
        {200, 35, kArtFar + 1},  // far band, pattern row 64
        {0, 36, kArtNear},
        {200, 99, kArtNear + 1},  // near band, row 64 of it
        {0, 100, kRunColourBelowNear},
        {319, 114, kRunColourBelowNear},
        {0, 115, kRunColourRoad},
        {319, 115, kRunColourRoad},  // the road line on row 115
        {0, 116, kRunColourGroundB},
        {31, 239, kRunColourGroundB},  // stripes 32 wide
        {32, 239, kRunColourGroundA},
        {63, 116, kRunColourGroundA},
        {64, 239, kRunColourGroundB},
        {319, 239, kRunColourGroundA},
    };
    for (const Expect& e : expected) EXPECT_EQ(At(e.x, e.y), e.colour) << e.x << "," << e.y;
}

struct SceneryPixel {
    int x, y;
    unsigned char colour;
};

TEST_F(RunDrawTest, SceneryScrollsWithDistanceAndAltitude) {
    // 80 columns on: the far band 10 columns left, the near band 20, the
    // stripes 16. Climbed 320 pixels: the far band 10 rows down, the near 20.
    sim.distance = 80;
    sim.altitude = -320 * 256;
    Mode_Game_DrawScenery(&sim);
    const SceneryPixel expected[] = {
        {5, 41, kRunColourSky},
        {5, 42, kArtFar},
        {117, 42, kArtFar},
        {118, 42, kArtFar + 1},
        {5, 55, kArtFar},
        {5, 56, kArtNear},
        {107, 56, kArtNear},
        {108, 56, kArtNear + 1},
        {15, 200, kRunColourGroundB},
        {16, 200, kRunColourGroundA},
        {47, 200, kRunColourGroundA},
        {48, 200, kRunColourGroundB},
    };
    for (const SceneryPixel& e : expected) EXPECT_EQ(At(e.x, e.y), e.colour) << e.x << "," << e.y;
}

// High up the near band has fallen so far below the far one that the gap
// between them shows; the ground is moved down to leave it in view.
TEST_F(RunDrawTest, SceneryFillsBelowEachBand) {
    sim.altitude = -2560 * 256;  // far band 80 rows down, near band 160
    for (int32_t& h : sim.height) h = 230 * 256;
    Mode_Game_DrawScenery(&sim);
    const SceneryPixel expected[] = {
        {0, 111, kRunColourSky},
        {0, 112, kArtFar},  // the far pattern's clear half ends
        {0, 175, kArtFar},
        {0, 176, kRunColourBelowFar},
        {0, 195, kRunColourBelowFar},
        {0, 196, kArtNear},
        {0, 229, kArtNear},
        {0, 230, kRunColourRoad},
    };
    for (const SceneryPixel& e : expected) EXPECT_EQ(At(e.x, e.y), e.colour) << e.x << "," << e.y;
}

TEST_F(RunDrawTest, GroundFollowsTheSlopesAndSinksUnderAFlyingCar) {
    for (int i = 0; i < kCarSimColumns; ++i) sim.slope[i] = 64;  // a quarter pixel per column
    ArtComputeGround(&sim);
    sim.air = -12 * 256;
    Mode_Game_DrawScenery(&sim);
    for (int x : {0, 60, 120, 200, 319}) {
        const int row = ((sim.height[x] - sim.air) >> 8);
        EXPECT_EQ(At(x, row), kRunColourRoad) << x;
        EXPECT_NE(At(x, row - 1), kRunColourRoad) << x;
        EXPECT_TRUE(At(x, row + 1) == kRunColourGroundA || At(x, row + 1) == kRunColourGroundB)
            << x;
    }
}

// ---- car and debris ---------------------------------------------------------

struct CarCase {
    const char* name;
    int32_t position;
    int bounce;
    double angle;
    int brake, frames;
    int centreX, bodyTop;  // the body's first row at the car's column
    unsigned char colour;
};

const CarCase kCarCases[] = {
    // Centre (120, 115 - 15): the body's rows 8..23 land on rows 92..107.
    {"at rest", 0, 0, 0.0, 0, 0, 120, 92, kArtCar},
    {"bouncing", 0, 1, 0.0, 0, 0, 120, 91, kArtCar},
    {"two columns on", 2 * 256 + 77, 0, 0.0, 0, 0, 122, 92, kArtCar},
    {"braking, odd frame", 0, 0, 0.0, 1, 7, 120, 92, kArtCarBrake},
    {"braking, even frame", 0, 0, 0.0, 1, 8, 120, 92, kArtCar},
    // A full turn draws the car upright but lifts it by |2 pi x 6| = 37.7,
    // truncated: centre row 100 - 37.7 = 62.3 -> 62.
    {"tilt lifts", 0, 0, 2 * M_PI, 0, 0, 120, 54, kArtCar},
    {"tilt lifts either way", 0, 0, -2 * M_PI, 0, 0, 120, 54, kArtCar},
};

TEST_F(RunDrawTest, CarSitsOnTheGroundAtItsColumn) {
    for (const CarCase& c : kCarCases) {
        sim.position = c.position;
        sim.bounce = c.bounce;
        sim.angle = c.angle;
        sim.brake = c.brake;
        sim.frames = c.frames;
        ClearScreen();
        Mode_Game_DrawCar(&sim);
        const int left = c.centreX - 16 + 2;
        EXPECT_EQ(At(left, c.bodyTop), c.colour) << c.name;
        EXPECT_EQ(At(left + 27, c.bodyTop + 15), c.colour) << c.name;
        EXPECT_EQ(At(left - 1, c.bodyTop), kBlank) << c.name;
        EXPECT_EQ(At(left + 28, c.bodyTop), kBlank) << c.name;
        EXPECT_EQ(At(c.centreX, c.bodyTop - 1), kBlank) << c.name;
        EXPECT_EQ(At(c.centreX, c.bodyTop + 16), kBlank) << c.name;
    }
}

TEST_F(RunDrawTest, CarTurnsWithTheRoad) {
    sim.angle = 0.4;  // nose down: the front (right) end is lower than the back
    Mode_Game_DrawCar(&sim);
    int frontTop = -1, backTop = -1;
    for (int y = 0; y < 240 && (frontTop < 0 || backTop < 0); ++y) {
        if (frontTop < 0 && At(130, y) == kArtCar) frontTop = y;
        if (backTop < 0 && At(110, y) == kArtCar) backTop = y;
    }
    ASSERT_GE(frontTop, 0);
    ASSERT_GE(backTop, 0);
    EXPECT_GT(frontTop - backTop, 5);
}

// The frame in which the car has rolled off the left edge: it is drawn on
// the first column's ground, partly off the screen.
TEST_F(RunDrawTest, CarOffTheLeftEdgeStandsOnTheFirstColumn) {
    for (int i = 0; i < kCarSimColumns; ++i) sim.height[i] = (i == 0 ? 70 : 115) * 256;
    sim.position = -121 * 256;  // column -1
    Mode_Game_DrawCar(&sim);
    // Centre (-1, 55): body columns -15..12, rows 47..62.
    EXPECT_EQ(At(0, 47), kArtCar);
    EXPECT_EQ(At(12, 62), kArtCar);
    EXPECT_EQ(At(13, 50), kBlank);
    EXPECT_EQ(At(0, 46), kBlank);
}

TEST_F(RunDrawTest, DebrisPiecesFlyWhereTheyAre) {
    struct Piece {
        int x, y;    // whole pixels
        int cx, cy;  // where the piece's centre lands
        unsigned char colour;
    };
    const Piece pieces[kCarSimDebrisCount] = {
        {40, 60, 40, 45, kArtWreck},     {90, 60, 74, 60, kArtDebris1},
        {140, 60, 140, 60, kArtDebris2}, {190, 60, 200, 60, kArtDebris3},
        {240, 60, 230, 60, kArtDebris4}, {270, 150, 278, 150, kArtDebris4},
    };
    for (int i = 0; i < kCarSimDebrisCount; ++i) {
        sim.debris[i].x = pieces[i].x * 256 + 100;
        sim.debris[i].y = pieces[i].y * 256 + 200;
    }
    Mode_Game_DrawDebris(&sim);
    for (const Piece& p : pieces) {
        const int half = p.colour == kArtWreck ? 16 : 8;
        EXPECT_EQ(At(p.cx, p.cy), p.colour) << p.x;
        EXPECT_EQ(At(p.cx - half, p.cy - half), p.colour) << p.x;
        EXPECT_EQ(At(p.cx + half - 1, p.cy + half - 1), p.colour) << p.x;
        EXPECT_EQ(At(p.cx - half - 1, p.cy), kBlank) << p.x;
        EXPECT_EQ(At(p.cx + half, p.cy), kBlank) << p.x;
    }
}

// ---- dashboard ----------------------------------------------------------------

TEST_F(RunDrawTest, DashboardShowsTimerAndOdometer) {
    double needle = 0.0;
    // 12,345 m and 3/4 of the way to the next 10 m (distance / 10 = 24,690 + 15).
    Mode_Game_DrawDashboard(3723456, 246915, 0, 0, &needle);
    const int columns[7] = {215, 227, 239, 255, 267, 283, 295};
    const int digits[7] = {0, 3, 4, 1, 7, 6, 0};
    for (int i = 0; i < 7; ++i) {
        const unsigned char colour = static_cast<unsigned char>(kArtTimerDigit + digits[i]);
        EXPECT_EQ(At(columns[i], 219), colour) << i;
        EXPECT_EQ(At(columns[i] + 9, 232), colour) << i;
        EXPECT_EQ(At(columns[i] + 10, 219), kArtPanel) << i;
    }
    struct Wheel {
        int left, right;
        unsigned char top, bottom;  // colours of rows 216 and 235
    };
    const Wheel wheels[5] = {
        {98, 113, kArtStrip1 + 0, kArtStrip1 + 0},
        {114, 129, kArtStrip1 + 1, kArtStrip1 + 1},
        {130, 147, kArtStrip0 + 2, kArtStrip0 + 2},
        {148, 163, kArtStrip2 + 3, kArtStrip2 + 3},
        // 24,691 pixels rolled: the strip's row 91 is on top (digit 4), and
        // digit 5 starts 9 rows down.
        {164, 179, kArtStrip2 + 4, kArtStrip2 + 5},
    };
    for (const Wheel& w : wheels) {
        EXPECT_EQ(At(w.left, 216), w.top) << w.left;
        EXPECT_EQ(At(w.right, 235), w.bottom) << w.left;
    }
    EXPECT_EQ(At(164, 224), kArtStrip2 + 4);
    EXPECT_EQ(At(164, 225), kArtStrip2 + 5);
    EXPECT_EQ(At(130, 236), kArtPanel);  // the wheels end above row 236
    // The panel's transparent corner keeps what the scenery left there.
    EXPECT_EQ(At(0, 165), kBlank);
    EXPECT_EQ(At(4, 165), kArtPanel);
}

TEST_F(RunDrawTest, NeedleRestsAt150DegreesAndStopsAt182) {
    double needle = 0.0;
    Mode_Game_DrawDashboard(0, 0, 0, 0, &needle);
    // Tip (39 + 30 cos a, 209 + 30 sin a) with a = 150 degrees: (13, 224);
    // the tail's 2x2 block ends at (45, 204).
    EXPECT_EQ(At(13, 224), kRunColourNeedle);
    EXPECT_EQ(At(45, 204), kRunColourNeedle);
    EXPECT_EQ(At(44, 204), kRunColourNeedle);
    EXPECT_EQ(At(46, 205), kArtPanel);
    EXPECT_EQ(needle, 0.0);

    needle = 182.0;
    Mode_Game_DrawDashboard(0, 0, kCarSimMaxSpeed, 0, &needle);
    EXPECT_EQ(needle, 182.0);
    EXPECT_EQ(At(52, 235), kRunColourNeedle);  // 182 x 1.5 degrees further on
}

// ---- texts --------------------------------------------------------------------

struct FailureCase {
    int retryOffered, frames, countdown;
    bool retry;  // "Retry?" and the countdown instead of "failed."
};

const FailureCase kFailureCases[] = {
    {0, 10, 9, false}, {0, 200, 9, false}, {1, 89, 9, false}, {1, 90, 7, true}, {1, 300, 0, true},
};

TEST_F(RunDrawTest, FailureTexts) {
    for (const FailureCase& c : kFailureCases) {
        std::vector<unsigned char> expected;
        if (c.retry) {
            ClearScreen();
            gFont20.Plot(kt.screen, "Retry?", 160 - 6 * 6, 90, kRunColourRetry);
            char digit[4] = {static_cast<char>('0' + c.countdown), 0, 0, 0};
            gFont20.Plot(kt.screen, digit, 160 - 6, 130, kRunColourCountdown);
            expected = Snapshot();
        } else {
            expected = Reference(gFont20, "failed.", 160 - 7 * 6, 90, kRunColourFailed);
        }
        ClearScreen();
        Mode_Game_DrawFailure(c.retryOffered, c.frames, c.countdown);
        EXPECT_TRUE(Snapshot() == expected) << c.retryOffered << " " << c.frames;
        EXPECT_EQ(CountColour(kRunColourFailed) > 0, !c.retry);
        EXPECT_EQ(CountColour(kRunColourRetry) > 0, c.retry);
    }
}

struct NoticeCase {
    int demo, replay;
    uint32_t frame;
    const char* text;  // null: nothing shown
    bool big;          // drawn with the large font (demo) rather than the base font
};

const NoticeCase kNoticeCases[] = {
    {1, 0, 0, "===== DEMO =====", true}, {1, 0, 51, "===== DEMO =====", true},
    {1, 0, 52, nullptr, false},          {1, 0, 64, "= Press Button =", true},
    {1, 0, 127, nullptr, false},         {0, 1, 0, "REPLAY", false},
    {0, 1, 63, "REPLAY", false},         {0, 1, 64, nullptr, false},
    {0, 0, 0, nullptr, false},
};

TEST_F(RunDrawTest, DemoAndReplayNoticesBlink) {
    for (const NoticeCase& c : kNoticeCases) {
        std::vector<unsigned char> expected;
        if (c.text == nullptr) {
            ClearScreen();
            expected = Snapshot();
        } else if (c.big) {
            expected = Reference(gFont20, c.text, 56, 150, kRunColourDemo);
        } else {
            expected = Reference(kt.font, c.text, 2, 2, kRunColourMessage);
        }
        ClearScreen();
        kt.frameCount = c.frame;
        Mode_Game_DrawNotices(c.demo, c.replay);
        EXPECT_TRUE(Snapshot() == expected) << c.demo << c.replay << " frame " << c.frame;
    }
}

// ---- a whole frame -------------------------------------------------------------

uint32_t Fnv1a(const std::vector<unsigned char>& bytes) {
    uint32_t hash = 2166136261u;
    for (unsigned char b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

void DrawBusyFrame(const CarSimRec& run) {
    double needle = 0.0;
    kt.frameCount = 5;
    Mode_Game_DrawScenery(&run);
    Mode_Game_DrawCar(&run);
    Mode_Game_DrawDashboard(run.timer, run.distance, run.speed, run.air, &needle);
    Mode_Game_DrawNotices(0, 1);
    Mode_Game_CenteredImposer("Run 500m", 200, 0);
}

// Pins every pixel of one busy frame with the stand-in art. When the
// drawing changes on purpose, check the frame by eye (write Snapshot() out
// as a PGM) and put the new value printed by the failure here.
TEST_F(RunDrawTest, BusyFrameChecksum) {
    ArtBusyRun(&sim);
    DrawBusyFrame(sim);
    EXPECT_EQ(Fnv1a(Snapshot()), 0x34FD2884u);
}

// ---- the real images -------------------------------------------------------------

class RunDrawRealArtTest : public RunDrawTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.PrepareForModes(true, false));
        kt.frameCount = 0;
        Mode_Game_CenteredImposer(nullptr, -1, 0);
        ArtLevelRun(&sim);
    }
};

TEST_F(RunDrawRealArtTest, CarReadsAgainstTheScenery) {
    ArtBusyRun(&sim);
    std::memset(sim.signs, 0, sizeof sim.signs);
    sim.altitude = -40 * 32 * 256;  // the bands 40 rows down: clear sky on top
    sim.angle = 0.0;
    sim.position = 0;
    Mode_Game_DrawScenery(&sim);
    const std::vector<unsigned char> scenery = Snapshot();
    for (int x = 0; x < 320; ++x) EXPECT_EQ(At(x, 0), kRunColourSky) << x;

    Mode_Game_DrawCar(&sim);
    const std::vector<unsigned char> withCar = Snapshot();
    const int carY = (sim.height[120] >> 8) - 15 - sim.bounce;
    int changed = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            if (scenery[y * 320 + x] == withCar[y * 320 + x]) continue;
            ++changed;
            EXPECT_LE(std::abs(x - 120), 16) << x << "," << y;
            EXPECT_LE(std::abs(y - carY), 16) << x << "," << y;
        }
    }
    EXPECT_GT(changed, 32 * 32 / 4);  // a car, not a speck
}

TEST_F(RunDrawRealArtTest, TextsShowInTheirColours) {
    ArtBusyRun(&sim);
    struct Text {
        unsigned char colour;
        std::function<void()> draw;
    };
    const Text texts[] = {
        {kRunColourFailed, [] { Mode_Game_DrawFailure(0, 0, 0); }},
        {kRunColourRetry, [] { Mode_Game_DrawFailure(1, 90, 8); }},
        {kRunColourCountdown, [] { Mode_Game_DrawFailure(1, 90, 8); }},
        {kRunColourMessage, [] { Mode_Game_CenteredImposer("FINISH!!", 250, 1); }},
        {kRunColourDemo, [] { Mode_Game_DrawNotices(1, 0); }},
    };
    for (const Text& t : texts) {
        DrawBusyFrame(sim);
        const int before = CountColour(t.colour);
        t.draw();
        EXPECT_GT(CountColour(t.colour), before + 10) << static_cast<int>(t.colour);
    }
}

}  // namespace
