// The game's sound cues: the engine model's notes and its approach, tyre
// squeal and ticks, each effect cue's envelope segment by segment, cue
// numbers out of range, silencing, and the boot's waveforms and start.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.sound.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ktsynth.h"
#include "platform/i_input.h"
#include "platform/i_system.h"
#include "platform/i_video.h"

namespace {

// Hands out a reference into the global synth, so a write through it changes the channel the cues
// and the hook use. The index is not checked and must stay below kKtSynthChannels.
KtSynthChanStat& Chan(int number) { return kt.synth.channels[number]; }

// The engine notes, the cue flags and the channels are globals that outlive a test, so each test
// starts from the values set here and sees nothing of the test before it.
class CarSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cues write kt.synth directly; nothing else may be mixing it.
        ASSERT_EQ(kt.synth.running.load(), 0);
        // The starting values double as markers: the test of cue numbers outside the table expects
        // to find volume 0x400 and pitch 0x3C00 untouched, so changing them here means changing
        // them there.
        for (KtSynthChanStat& channel : kt.synth.channels) {
            channel.flags = 0;
            channel.volume = 0x400;
            channel.pitch = 0x3C00;
            channel.pan = 0;
        }
        gSEFlag = 0;
        enginePitch = 0;
        enginePitchTarget = 0;
        // The tick test overwrites the frame count, which belongs to the core; TearDown puts it
        // back.
        savedFrameCount = kt.frameCount;
    }
    void TearDown() override {
        kt.frameCount = savedFrameCount;
        gSEFlag = 0;
    }

    uint32_t savedFrameCount = 0;
};

// ---------------------------------------------------------------------------
// Engine model

TEST_F(CarSoundTest, ResetTurnsOnTheEngineChannelsAndNothingElse) {
    // Odd values that a reset has to either overwrite or leave: the note on channel 0 and the
    // volume on channel 7 must survive, while the volume on channel 2 must go to 0.
    Chan(0).pitch = 0x1111;
    Chan(2).volume = 0x333;
    Chan(7).volume = 0x123;
    // An accelerate of -1 asks for the reset. The speed, airborne and brake arguments are
    // deliberately not neutral: both notes must still come out as 0x2000 and channel 2 must stay
    // silent despite the brake.
    Bios_Sound_Engine(250000, 1, -1, 1);
    for (int n : {0, 1, 3}) {
        EXPECT_EQ(Chan(n).flags.load(), kKtSynthOn) << n;
        EXPECT_EQ(Chan(n).volume.load(), 0x200) << n;
    }
    EXPECT_EQ(Chan(2).flags.load(), kKtSynthOn);
    EXPECT_EQ(Chan(2).volume.load(), 0);
    EXPECT_EQ(Chan(4).flags.load(), kKtSynthOn);
    EXPECT_EQ(Chan(4).volume.load(), 0);
    EXPECT_EQ(Chan(4).pitch.load(), 0x5040);
    EXPECT_EQ(Chan(5).flags.load(), kKtSynthOn);
    EXPECT_EQ(Chan(5).volume.load(), 0);
    EXPECT_EQ(Chan(5).pitch.load(), 0x58C0);
    EXPECT_EQ(enginePitch, 0x2000);
    EXPECT_EQ(enginePitchTarget, 0x2000);
    EXPECT_EQ(Chan(0).pitch.load(), 0x1111);  // notes wait for the first frame
    EXPECT_EQ(Chan(7).flags.load(), 0);
    EXPECT_EQ(Chan(7).volume.load(), 0x123);
}

struct TargetCase {
    int speed;
    int airborne;
    int accelerate;
    // The rows from second gear up fit a shift plus 0x1000, rounded down to a multiple of 16, with
    // the shift 5, 6 and 7 for second, third and fourth gear. For 200000, v >> 5 is 6250, plus
    // 4096 gives 10346, which rounds down to 10336. First gear fits v >> 4, at least 0xC00, plus
    // 0x1C00.
    int32_t target;
};

// Each band's first and last speed, so a threshold off by one shows.
const TargetCase kTargetCases[] = {
    {0, 0, 0, 0x1800},                             // idle
    {100000, 0, 0, 6240},                          // coasting: (v >> 10) + 0x1800, rounded down
    {-5000, 0, 0, 6128},                           // coasting backwards: the shift rounds down
    {0, 1, 0, 0x1800},                             // in the air without throttle: still coasting
    {100000, 1, 1, 0x4800},                        // free revving in the air
    {-1, 0, 1, 0x3800},                            // reversing
    {0, 0, 1, 0x2800},                             // first gear holds at least 0xC00
    {49407, 0, 1, 0x2800},                         // 0x280F rounded down
    {49408, 0, 1, 0x2810},                         // v >> 4 has taken over from 0xC00
    {121359, 0, 1, 14752},                         // top of first gear
    {121360, 0, 1, 7888},                          // second gear: the note drops
    {200000, 0, 2, 10336},                         // any non-zero throttle
    {303399, 0, 1, 13568},  {303400, 0, 1, 8832},  // third gear
    {546119, 0, 1, 12624},  {546120, 0, 1, 8352},  // fourth gear
    {900000, 0, 1, 11120},
};

class EngineTargetTest : public CarSoundTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(EngineTargetTest, TargetNoteForTheSpeedBand) {
    const TargetCase& c = GetParam();
    // The reset leaves the target at 0x2000, a value no row expects, so a second call that failed
    // to set a target would show in every row.
    Bios_Sound_Engine(c.speed, c.airborne, -1, 0);
    Bios_Sound_Engine(c.speed, c.airborne, c.accelerate, 0);
    EXPECT_EQ(enginePitchTarget, c.target);
    EXPECT_EQ(enginePitchTarget % 16, 0);
}

INSTANTIATE_TEST_SUITE_P(Bands, EngineTargetTest, ::testing::ValuesIn(kTargetCases));

// Pitches count 0x100 to a semitone, so the limit is 0x180 a frame. From the reset note 0x2000,
// five full steps reach 0x2780 (10112). A sixth would give 10496, past the target 10336, so the
// note stops on the target and stays there.
TEST_F(CarSoundTest, EngineNoteClimbsAtMostOneAndAHalfSemitonesAFrame) {
    Bios_Sound_Engine(0, 0, -1, 0);
    const int32_t expected[] = {0x2180, 0x2300, 0x2480, 0x2600, 0x2780, 10336, 10336};
    for (int32_t note : expected) {
        Bios_Sound_Engine(200000, 0, 1, 0);
        EXPECT_EQ(enginePitch, note);
        // Channels 0 and 3 follow the limited note at fixed distances, four and ten semitones
        // above it. Channel 1 follows the speed directly, so it is at 9754 from the first frame on
        // while the other two are still climbing.
        EXPECT_EQ(Chan(0).pitch.load(), note + 0x400);
        EXPECT_EQ(Chan(3).pitch.load(), note + 0xA00);
        EXPECT_EQ(Chan(1).pitch.load(), (200000 >> 7) + 0x2000);
    }
}

TEST_F(CarSoundTest, EngineNoteFallsAtTheSameRate) {
    Bios_Sound_Engine(0, 0, -1, 0);
    // Set after the reset, which would otherwise put the note back to 0x2000. All four expected
    // notes lie above the target 0x2800, so each step is the full 0x180.
    enginePitch = 0x4800;
    const int32_t expected[] = {0x4680, 0x4500, 0x4380, 0x4200};
    for (int32_t note : expected) {
        Bios_Sound_Engine(0, 0, 1, 0);  // target 0x2800
        EXPECT_EQ(enginePitch, note);
    }
}

struct SquealCase {
    const char* what;
    int speed;
    int airborne;
    int brake;
    // The volume drops as the speed rises: 100000 >> 9 is 195, so 1024 - 195 = 829. At 1000000 the
    // shift gives 1953 and the difference would be negative, so the floor of 0x100 applies.
    // Reversing gives exactly 0x400, not more, although the shifted speed is negative.
    int16_t volume;  // 0: silent
};

const SquealCase kSquealCases[] = {
    {"standing", 0, 0, 1, 0},
    {"not braking", 100000, 0, 0, 0},
    {"in the air", 100000, 1, 1, 0},
    {"reversing", -3000, 0, 1, 0x400},
    {"braking", 100000, 0, 1, 0x400 - (100000 >> 9)},
    {"braking fast keeps a floor", 1000000, 0, 1, 0x100},
};

TEST_F(CarSoundTest, TyreSqueal) {
    for (const SquealCase& c : kSquealCases) {
        SCOPED_TRACE(c.what);
        // Both are set again for every row. The volume is non-zero so that silence has to be
        // written, and the pitch lies far below the squeal's range so that a silent row can show
        // it was left alone.
        Chan(2).volume = 0x123;
        Chan(2).pitch = 0x1000;
        Bios_Sound_Engine(c.speed, c.airborne, 1, c.brake);
        EXPECT_EQ(Chan(2).volume.load(), c.volume);
        if (c.volume == 0) {
            EXPECT_EQ(Chan(2).pitch.load(), 0x1000);
        } else {
            // The pitch varies from call to call, so only its range can be checked: 0x5700 plus 0
            // to 511, just under two semitones.
            EXPECT_GE(Chan(2).pitch.load(), 0x5700);
            EXPECT_LE(Chan(2).pitch.load(), 0x5700 + 511);
        }
    }
}

TEST_F(CarSoundTest, SquealPitchWandersEveryFrame) {
    std::vector<int16_t> pitches;
    for (int frame = 0; frame < 50; ++frame) {
        Bios_Sound_Engine(100000, 0, 1, 1);
        pitches.push_back(Chan(2).pitch);
    }
    int changes = 0;
    for (size_t i = 1; i < pitches.size(); ++i) changes += pitches[i] != pitches[i - 1];
    // Fifty frames give 49 neighbouring pairs. Two draws in a row may be equal by chance, so up to
    // 8 repeats are accepted rather than none.
    EXPECT_GT(changes, 40);
}

TEST_F(CarSoundTest, TicksDecayAndStrikeOnTheirFramesAboveTheSpeed) {
    Bios_Sound_Engine(0, 0, -1, 0);
    Chan(4).volume = 0x30;
    Chan(5).volume = 0x20;
    // Frame 1 is a multiple of neither 58 nor 57, so no tick strikes despite the high speed and
    // only the decay of 0x18 a call shows: 0x30 goes to 0x18 and then 0, 0x20 to 0x08 and then 0.
    kt.frameCount = 1;
    Bios_Sound_Engine(600000, 0, 1, 0);
    EXPECT_EQ(Chan(4).volume.load(), 0x18);
    EXPECT_EQ(Chan(5).volume.load(), 0x08);
    Bios_Sound_Engine(600000, 0, 1, 0);
    EXPECT_EQ(Chan(4).volume.load(), 0);
    EXPECT_EQ(Chan(5).volume.load(), 0);  // not below 0

    // Channel 4 strikes on multiples of 58 and channel 5 on multiples of 57, so both strike on
    // frame 3306 and on frame 0. The speed must be above 503644.
    struct {
        uint32_t frame;
        int speed;
        int16_t tickA;
        int16_t tickB;
    } const cases[] = {
        {58, 503645, 0x300, 0},          {57, 503645, 0, 0x300},
        {58 * 57, 503645, 0x300, 0x300}, {58 * 57, 503644, 0, 0},  // the speed must be exceeded
        {0, 900000, 0x300, 0x300},       {59, 900000, 0, 0},
    };
    for (const auto& c : cases) {
        // Without this the strike of the row before would still be fading, at 0x300 - 0x18 =
        // 0x2E8, and a row expecting 0 would fail.
        Chan(4).volume = 0;
        Chan(5).volume = 0;
        kt.frameCount = c.frame;
        Bios_Sound_Engine(c.speed, 0, 1, 0);
        EXPECT_EQ(Chan(4).volume.load(), c.tickA) << "frame " << c.frame << " speed " << c.speed;
        EXPECT_EQ(Chan(5).volume.load(), c.tickB) << "frame " << c.frame << " speed " << c.speed;
    }
}

// ---------------------------------------------------------------------------
// Effect cues

struct CueStart {
    int cue;
    int channel;
    uint16_t flags;
    int16_t volume;
    int16_t pitch;
};

// One row per channel, two rows per cue. Cues 0 to 2 share channels 16 and 17, while cue 3 has 18
// and 19 to itself and so can sound along with one of the others.
const CueStart kCueStarts[] = {
    {0, 16, kKtSynthOn, 0x400, 0x6C00}, {0, 17, kKtSynthOn | kKtSynthNoise, 0x400, 4},
    {1, 16, kKtSynthOn, 0x400, 0x5400}, {1, 17, kKtSynthOn, 0x400, 0x3C00},
    {2, 16, kKtSynthOn, 1000, 0x6800},  {2, 17, kKtSynthOn, 1000, 0x4400},
    {3, 18, kKtSynthOn, 0x300, 0x5800}, {3, 19, kKtSynthOn, 0x300, 0x5000},
};

TEST_F(CarSoundTest, EachCueSetsItsChannelsAndFlag) {
    for (const CueStart& c : kCueStarts) {
        SCOPED_TRACE(testing::Message() << "cue " << c.cue << " channel " << c.channel);
        // A cue adds its bit to those already set, so the exact comparison below needs the flags
        // cleared before each row.
        gSEFlag = 0;
        Chan(c.channel).flags = 0;
        Chan(c.channel).volume = 0;
        Chan(c.channel).pitch = 0;
        Bios_Sound_SE(c.cue);
        EXPECT_EQ(gSEFlag.load(), 1u << c.cue);
        EXPECT_EQ(Chan(c.channel).flags.load(), c.flags);
        EXPECT_EQ(Chan(c.channel).volume.load(), c.volume);
        EXPECT_EQ(Chan(c.channel).pitch.load(), c.pitch);
    }
}

TEST_F(CarSoundTest, CueNumbersOutsideTheTableOnlySetTheirFlagBit) {
    // The bit is the cue number modulo 32, for negative numbers too: 35 gives bit 3, and -29 + 32
    // gives bit 3 as well.
    const struct {
        int cue;
        uint32_t flag;
    } cases[] = {{4, 1u << 4},  {31, 1u << 31}, {32, 1u << 0},
                 {35, 1u << 3}, {-1, 1u << 31}, {-29, 1u << 3}};
    for (const auto& c : cases) {
        gSEFlag = 0;
        Bios_Sound_SE(c.cue);
        EXPECT_EQ(gSEFlag.load(), c.flag) << "cue " << c.cue;
        // Nothing is restored between rows, because channels 16 to 19 must still hold what SetUp
        // gave them after every one of these cues.
        for (int n = 16; n < 20; ++n) {
            EXPECT_EQ(Chan(n).flags.load(), 0) << "cue " << c.cue << " channel " << n;
            EXPECT_EQ(Chan(n).volume.load(), 0x400);
            EXPECT_EQ(Chan(n).pitch.load(), 0x3C00);
        }
    }
}

TEST_F(CarSoundTest, CuesAddTheirBitsToThoseRunning) {
    // The larger number goes first, so a second cue that replaced the flags would leave 1 instead
    // of 8 + 1 = 9.
    Bios_Sound_SE(3);
    Bios_Sound_SE(0);
    EXPECT_EQ(gSEFlag.load(), 0x9u);
}

// One segment of an envelope: the hook has run, these are the values mixed.
struct EnvelopeStep {
    int16_t volumeA;
    int16_t volumeB;
    int16_t pitchA;
    int16_t pitchB;
    // The last step of a list must have this false, since ExpectEnvelope then runs the hook once
    // more and expects no change.
    bool running;  // the cue's flag bit after the hook
};

// Runs the hook once per segment and compares both channels each time.
void ExpectEnvelope(int cue, int channelA, int channelB, const std::vector<EnvelopeStep>& steps) {
    Bios_Sound_SE(cue);
    const uint32_t bit = 1u << cue;
    for (size_t segment = 0; segment < steps.size(); ++segment) {
        SCOPED_TRACE(testing::Message() << "cue " << cue << " segment " << segment + 1);
        const EnvelopeStep& want = steps[segment];
        // The test calls the hook itself, in place of the mixer, so each call is exactly one
        // segment and the values can be read between calls.
        Bios_Sound_Hook(&kt.synth);
        EXPECT_EQ(Chan(channelA).volume.load(), want.volumeA);
        EXPECT_EQ(Chan(channelB).volume.load(), want.volumeB);
        EXPECT_EQ(Chan(channelA).pitch.load(), want.pitchA);
        EXPECT_EQ(Chan(channelB).pitch.load(), want.pitchB);
        // The bit must drop in the same hook call that writes the last step's values, not one call
        // later.
        EXPECT_EQ((gSEFlag.load() & bit) != 0, want.running);
    }
    // Once the bit is clear the hook leaves the channels alone.
    const int16_t volume = Chan(channelA).volume;
    Bios_Sound_Hook(&kt.synth);
    EXPECT_EQ(Chan(channelA).volume.load(), volume);
}

// Each segment takes 0x190 off the volume: 1024, 624, 224, -176. The cue ends when the volume goes
// below 0, so the third step still writes its negative value and clears the bit.
TEST_F(CarSoundTest, ClickEnvelopeLastsTwoSegments) {
    ExpectEnvelope(0, 16, 17,
                   {{0x270, 0x270, 0x6C00, 4, true},
                    {0xE0, 0xE0, 0x6C00, 4, true},
                    {-0xB0, -0xB0, 0x6C00, 4, false}});
}

TEST_F(CarSoundTest, SweepEnvelopeFallsThreeSemitonesASegment) {
    std::vector<EnvelopeStep> steps;
    for (int k = 1; k <= 11; ++k) {
        // The volume loses 100 a segment, so step 10 is still at 24 and step 11 reaches -76, which
        // ends the cue. The pitch moves in that last step too.
        const int16_t volume = static_cast<int16_t>(0x400 - 0x64 * k);
        steps.push_back({volume, volume, static_cast<int16_t>(0x5400 - 0x300 * k),
                         static_cast<int16_t>(0x3C00 - 0x300 * k), k < 11});
    }
    ExpectEnvelope(1, 16, 17, steps);
}

// The volume goes 1000, 500, 0, -500. At exactly 0 the cue still counts as running, so its bit
// lasts one segment longer than its sound.
TEST_F(CarSoundTest, TypingEnvelopeIsHeardForOneSegment) {
    ExpectEnvelope(2, 16, 17,
                   {{500, 500, 0x6800, 0x4400, true},
                    {0, 0, 0x6800, 0x4400, true},
                    {-500, -500, 0x6800, 0x4400, false}});
}

// Both notes lose 0x40 a segment. The first is heard at 0x2C0 and 0x280, the second starts at
// 0x2FF and ends after 0x27F. Unlike the other cues, this one finishes at a volume of exactly 0.
TEST_F(CarSoundTest, ChimeEnvelopeIsTwoNotes) {
    ExpectEnvelope(3, 18, 19,
                   {{0x2C0, 0x2C0, 0x5800, 0x5000, true},
                    {0x280, 0x280, 0x5800, 0x5000, true},
                    {0x2FF, 0x2FF, 0x5E00, 0x5600, true},  // six semitones up
                    {0x2BF, 0x2BF, 0x5E00, 0x5600, true},
                    {0x27F, 0x27F, 0x5E00, 0x5600, true},
                    {0, 0, 0x5E00, 0x5600, false}});
}

TEST_F(CarSoundTest, HookClearsOnlyFinishedCues) {
    Bios_Sound_SE(0);
    Bios_Sound_SE(3);
    gSEFlag.fetch_or(1u << 9);  // a flag-only cue stays as it is
    // Three segments are enough to finish cue 0 but only half of the chime's six, so bit 0 alone
    // may go. A hook that stored 0 instead of clearing single bits would lose bits 3 and 9.
    for (int segment = 0; segment < 3; ++segment) Bios_Sound_Hook(&kt.synth);
    EXPECT_EQ(gSEFlag.load(), (1u << 3) | (1u << 9));
}

TEST_F(CarSoundTest, StopSilencesTheGamesChannelsOnly) {
    // Every channel is made to sound first, so the check can tell the 32 that are silenced from
    // those above, which must keep both flags and volume.
    for (KtSynthChanStat& channel : kt.synth.channels) {
        channel.flags = kKtSynthOn;
        channel.volume = 0x300;
    }
    Bios_Sound_Stop();
    for (int n = 0; n < kKtSynthChannels; ++n) {
        EXPECT_EQ(Chan(n).flags.load(), n < 32 ? 0 : kKtSynthOn) << n;
        EXPECT_EQ(Chan(n).volume.load(), n < 32 ? 0 : 0x300) << n;
    }
}

// ---------------------------------------------------------------------------
// With the engine up: the boot's part, and cues heard through a real mix

class CarSoundEngineTest : public CarSoundTest {
protected:
    // The base SetUp runs before kt.Init, while the synth is known to be stopped, because it
    // writes the channels directly. The headless input and video state has to be in place before
    // kt.Init as well.
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_InputHeadlessReset();
        I_VideoHeadlessSetModes(nullptr, 0);
        CarSoundTest::SetUp();
        ASSERT_EQ(kt.Init(nullptr, "Vantor", 320, 240, 0, 0, 1, 1024), kNoErr);
    }
    void TearDown() override {
        // Dispose comes first so that the worker has stopped before the hook is removed and the
        // globals are reset. It also has to accept a second call, since the boot test has already
        // disposed of the core by then.
        kt.Dispose();
        kt.synth.hook = nullptr;
        CarSoundTest::TearDown();
        I_SystemShutdown();
    }
};

struct WaveEntry {
    int channel;
    int index;
    int8_t value;
};

// Entries are picked at the ends and turning points of each wave. The triangle on channel 1 climbs
// by 2 an entry from -128, so entry 127 is 126; entry 128 would be 128, which does not fit an
// int8_t, and is 127 instead.
const WaveEntry kWaveEntries[] = {
    {0, 0, -128},   {0, 128, 0},     {0, 255, 127},  // rising ramp
    {2, 0, -128},   {2, 255, 127},   {1, 0, -128},  {1, 127, 126},  {1, 128, 127},
    {1, 255, -127},  // triangle
    {4, 0, -127},   {4, 16, -1},     {4, 128, 1},   {4, 144, 127},  {4, 15, -127},
    {5, 16, -1},    {5, 255, 127},   {8, 0, 1},     {8, 64, 95},    {8, 191, -94},
    {8, 192, 31},   {8, 255, 0},     {3, 0, 127},   {3, 128, -128},  // left as the square
    {16, 127, 127}, {16, 128, -128},
};

TEST_F(CarSoundEngineTest, BootFillsTheWaveformsInstallsTheHookAndStarts) {
    // 44100 / 882 is 50, so a segment, and with it one step of an envelope, lasts 20 ms.
    EXPECT_EQ(kt.synth.segmentFrames, 882);  // the core made it at 44100 Hz
    ASSERT_EQ(Bios_Sound_Init(), kNoErr);
    EXPECT_EQ(kt.synth.running.load(), 1);
    EXPECT_EQ(kt.synth.hook.load(), &Bios_Sound_Hook);
    for (const WaveEntry& e : kWaveEntries) {
        EXPECT_EQ(kt.synth.channels[e.channel].wave[e.index], e.value)
            << "channel " << e.channel << " entry " << e.index;
    }
    kt.Dispose();  // the core stops the worker before it releases anything
    EXPECT_EQ(kt.synth.running.load(), 0);
    // A thread that is no longer joinable has been joined, so the worker has really ended and not
    // merely been told to stop.
    EXPECT_FALSE(kt.synth.thread.joinable());
}

TEST_F(CarSoundEngineTest, ChimeHeardTwoSegmentsLowThenThreeHigh) {
    // The hook is installed by hand and Bios_Sound_Init is not called, so the test does the mixing
    // itself and the cue falls exactly between two segments.
    kt.synth.hook = &Bios_Sound_Hook;
    // The mixer writes two samples for each frame, hence 882 * 2 = 1764 values.
    std::vector<int16_t> out(static_cast<size_t>(kt.synth.segmentFrames) * 2);
    Bios_Sound_SE(3);  // between two mixes
    // The table turns a pitch into the step the mixer uses, so comparing steps shows which of the
    // two notes was mixed.
    const uint32_t low = kt.synth.pitchTable[0x5800];
    const uint32_t high = kt.synth.pitchTable[0x5E00];
    const struct {
        bool heard;
        uint32_t step;
    } expected[] = {{true, low},  {true, low}, {true, high}, {true, high},
                    {true, high}, {false, 0},  {false, 0}};
    // The seventh mix comes after the cue has finished and shows that the chime stays silent.
    for (size_t segment = 0; segment < sizeof expected / sizeof expected[0]; ++segment) {
        SCOPED_TRACE(testing::Message() << "segment " << segment + 1);
        kt.synth.MixSegment(out.data());
        bool heard = false;
        for (int16_t sample : out) heard = heard || sample != 0;
        EXPECT_EQ(heard, expected[segment].heard);
        // The step is compared only while the chime is heard; the 0 in the silent rows is just a
        // filler.
        if (expected[segment].heard) {
            EXPECT_EQ(kt.synth.channels[18].step.load(), expected[segment].step);
        }
    }
}

}  // namespace
