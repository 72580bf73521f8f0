// Channel modulation and the playback step: envelopes with sustain and
// loop, the fade after key-off, the automatic vibrato's fade-in, tremolo,
// the pan envelope, relSpeed tables and the steps they give.
#include <gtest/gtest.h>

#include <cmath>

#include "music/tnchannel.h"
#include "tntest_support.h"

using namespace tntest;

namespace {

// Checks the fixed-point arithmetic of channel playback against exact values. The envelope tests
// step positions alone; ChannelTest sets fields on a reset channel, runs modulation ticks and
// reads the effective note, volume and pan; the last tests cover the relSpeed tables, the playback
// step and the constant tables. MakeEnvelope gives sustain and loop the same bounds, so the flags
// decide which applies. The envelope points into the caller's vector, which must outlive it and
// must not be resized meanwhile.
TnEnvelope MakeEnvelope(std::vector<int32_t>& points, int32_t flags, int32_t first, int32_t last) {
    TnEnvelope env = {};
    env.envFlags = flags;
    env.sustainStart = env.envLoopStart = first;
    env.sustainEnd = env.envLoopEnd = last;
    env.pointCount = static_cast<int32_t>(points.size());
    env.points = points.data();
    return env;
}

// Lists the positions after each step; the starting position itself is not included.
std::vector<int32_t> Walk(const TnEnvelope& env, int32_t from, int keyHeld, int steps) {
    std::vector<int32_t> positions;
    int32_t pos = from;
    for (int i = 0; i < steps; i++) {
        pos = TN_ENVELOPE_NEXT(&env, pos, keyHeld);
        positions.push_back(pos);
    }
    return positions;
}

// The end point is exclusive: with bounds 2 and 5, the step from 4 would reach 5 and returns to 2
// instead. Without a return, the position stops at the last index, 7 of 8 points. In the last case
// the step from 1 reaches the end, 2, but the return point -3 is no valid index, so the position
// stays at 1.
TEST(TnChannel, EnvelopeSteppingHonoursSustainAndLoop) {
    std::vector<int32_t> points(8, 0);
    struct Case {
        const char* name;
        int32_t flags, first, last, from;
        int keyHeld;
        std::vector<int32_t> walk;
    } cases[] = {
        {"sustain held", kTnSTEnvSustainOn, 2, 5, 0, 1, {1, 2, 3, 4, 2, 3, 4, 2}},
        {"sustain released", kTnSTEnvSustainOn, 2, 5, 4, 0, {5, 6, 7, 7, 7}},
        {"loop", kTnSTEnvLoopOn, 3, 6, 0, 0, {1, 2, 3, 4, 5, 3, 4, 5}},
        {"loop while sustain not held", kTnSTEnvLoopOn | kTnSTEnvSustainOn, 3, 6, 4, 0, {5, 3, 4}},
        {"plain holds the last point", 0, 0, 0, 5, 1, {6, 7, 7}},
        {"return point outside the points", kTnSTEnvLoopOn, -3, 2, 0, 0, {1, 1, 1}},
    };
    for (const auto& c : cases) {
        TnEnvelope env = MakeEnvelope(points, c.flags, c.first, c.last);
        EXPECT_EQ(Walk(env, c.from, c.keyHeld, static_cast<int>(c.walk.size())), c.walk) << c.name;
    }
}

class ChannelTest : public ::testing::Test {
protected:
    ChannelTest() {
        ds = engine.ds();
        // 0x10000 is 1.0, so the master volume leaves the expected volumes unscaled unless a test
        // changes it.
        ds->masterActual = 0x10000;
        ch = engine.ch(0);
        TN_RESET_CHANNEL(ds, ch);
    }
    // Runs one tick of modulation, which derives the eff* values from the channel's settings and
    // moves envelopes, phases and fades on.
    void Tick() { TN_CHANNEL_MODULATIONS(ds, ch); }

    Engine engine{2, 64};
    TnDataSpace* ds = nullptr;
    TnChannel* ch = nullptr;
};

// Volume envelope with sustain 2..5: points 2..4 repeat while the key is
// held; after key-off it runs on and the fade drops by the fade speed.
TEST_F(ChannelTest, VolumeEnvelopeSustainsThenFades) {
    std::vector<int32_t> points = {0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000};
    TnEnvelope env = MakeEnvelope(points, kTnSTEnvSustainOn, 2, 5);
    ch->volEnv = &env;
    ch->active = kTnSTActiveSounding | kTnSTActiveKeyHeld;
    ch->fade = 0x10000;
    ch->fadeSpeed = 0x4000;
    std::vector<int32_t> held;
    for (int i = 0; i < 8; i++) {
        Tick();
        held.push_back(ch->envVolume);
    }
    // A tick uses the current point and then steps. The eighth tick uses point 4 and returns to 2,
    // which is why the release below starts from point 2.
    EXPECT_EQ(held, (std::vector<int32_t>{0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x3000, 0x4000,
                                          0x5000}));
    EXPECT_EQ(ch->effVolume, 0x5000);

    ch->active = kTnSTActiveSounding;  // key-off
    std::vector<int32_t> released;
    for (int i = 0; i < 4; i++) {
        Tick();
        released.push_back(ch->envVolume);
    }
    // Points 2, 3, 4, 5 times the fade 1, 0.75, 0.5, 0.25.
    EXPECT_EQ(released, (std::vector<int32_t>{0x3000, 0x3000, 0x2800, 0x1800}));
    // Four drops of 0x4000 have already used up the fade of 0x10000; further ticks must hold it at
    // 0, not take it negative.
    for (int i = 0; i < 4; i++) Tick();
    EXPECT_EQ(ch->fade, 0);
    EXPECT_EQ(ch->envVolume, 0);
}

TEST_F(ChannelTest, AutomaticVibratoFadesInAfterAReset) {
    ch->autoVibOn = 1;
    ch->autoVibDepth = 0x400;
    ch->autoVibRate = 16;
    ch->autoVibSweep = 0x4000;
    ch->vibWave = TnWave(ds, kTnSTWaveSquare);
    ch->autoVibLevel = 0;  // as after kTnSTCmdPhaseResetParams
    std::vector<int32_t> notes;
    for (int i = 0; i < 5; i++) {
        Tick();
        notes.push_back(ch->effNote);
    }
    // The level rises by the sweep before it is used: the first tick has 0x4000, a quarter of the
    // depth 0x400, so 0x3C00 + 0x100 = 0x3D00. It stops at 0x10000 after four ticks, so the fifth
    // note equals the fourth. The phase reaches only 5 * 16 = 80, within the square's positive
    // half.
    EXPECT_EQ(notes, (std::vector<int32_t>{0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4000}));
    EXPECT_EQ(ch->autoVibLevel, 0x10000);
    EXPECT_EQ(ch->vibPhase, 80);
}

TEST_F(ChannelTest, VibratoIsKeptWithinTheNoteLimits) {
    ch->vibOn = 1;
    ch->vibDepth = 0x1000;
    ch->vibFreq = 0;
    ch->vibWave = TnWave(ds, kTnSTWaveHalfSquarePos);
    ch->noteHigh = 0x4000;
    Tick();
    // 0x3C00 + 0x1000 = 0x4C00 is cut to noteHigh. Only effNote takes the vibrato; the note itself
    // stays as the base for the next tick.
    EXPECT_EQ(ch->effNote, 0x4000);
    EXPECT_EQ(ch->note, kTnSTNoteDefault);
}

TEST_F(ChannelTest, PeriodVibratoReplacesTheNote) {
    ch->pvibOn = 1;
    // Period 0 would not do as the lower limit: entry 0 of the period table is 0, the bottom of
    // the note range, while entry 1 is 48353.
    ch->pvibDepth = -2000;  // period 1712 - 2000 is kept at 1
    ch->pvibFreq = 0;
    ch->pvibWave = TnWave(ds, kTnSTWaveSquare);
    Tick();
    EXPECT_EQ(ch->effNote, kTnSTNoteMax);  // period 1 maps above the note range
}

TEST_F(ChannelTest, TremoloSwingsTheVolumeWithinTheLimits) {
    struct Case {
        int32_t volume, depth, wave, expected;
    } cases[] = {
        {0x8000, 0x4000, kTnSTWaveHalfSquarePos, 0xC000},
        {0x8000, 0x4000, kTnSTWaveHalfSquareNeg, 0x8000},  // phase 0 of the negative half: 0
        {0x8000, 0x20000, kTnSTWaveSquare, 0x10000},       // product kept at 0x10000, then limited
        {0x1000, -0x4000, kTnSTWaveSquare, 0},
    };
    for (const auto& c : cases) {
        // The reset comes before the case's settings, so nothing carries over from the previous
        // tick and the new values stand.
        TN_RESET_CHANNEL(ds, ch);
        ch->volume = c.volume;
        ch->tremOn = 1;
        ch->tremDepth = c.depth;
        ch->tremFreq = 0;
        ch->tremWave = TnWave(ds, c.wave);
        Tick();
        EXPECT_EQ(ch->effVolume, c.expected) << c.volume << " " << c.depth;
    }
}

// The envelope point is scaled by the distance from the pan to the edge at 4096. For pan -1024 and
// point 2048 the room is 3072, so 2048 * 3072 / 4096 = 1536 and the result is 512. At -4096 no
// room is left and the pan stays put.
TEST_F(ChannelTest, PanEnvelopeSwingsOverTheRoomLeft) {
    struct Case {
        int32_t pan, point, expected;
    } cases[] = {{0, 4096, 4096},
                 {2048, 4096, 4096},
                 {2048, -4096, 0},
                 {-1024, 2048, 512},
                 {-4096, -2048, -4096}};
    for (const auto& c : cases) {
        std::vector<int32_t> points = {c.point};
        TnEnvelope env = MakeEnvelope(points, 0, 0, 0);
        TN_RESET_CHANNEL(ds, ch);
        ch->panEnv = &env;
        ch->pan = c.pan;
        Tick();
        EXPECT_EQ(ch->effPan, c.expected) << c.pan << " " << c.point;
    }
}

TEST_F(ChannelTest, MasterVolumeAndEnvelopeScaleTheVolume) {
    ds->masterActual = 0x8000;
    ch->volume = 0x8000;
    ch->envVolume = 0x8000;
    Tick();
    // Three factors of one half: 0x10000 / 8 = 0x2000. With no envelope attached, envVolume keeps
    // the value set here.
    EXPECT_EQ(ch->effVolume, 0x2000);
    // An idle ramp takes the target at once instead of gliding towards it.
    ch->rampVolume = kTnRampIdle;
    ch->rampPan = kTnRampIdle;
    ch->pan = 100;
    Tick();
    EXPECT_EQ(ch->rampVolume, ch->effVolume);
    EXPECT_EQ(ch->rampPan, 100);
}

// With A4 = 443 Hz and equal sample and output rates the table starts at
// 65983 (1.00682 in 16.16); at 440 Hz a sample plays at its own rate.
TEST(TnRelSpeed, TuningScalesTheTable) {
    struct Case {
        int32_t a4Hz;
        // Rates are 16.16 values: 44100 << 16 fits 32 bits only when unsigned.
        uint32_t sampleRate;
        int32_t first;
        int32_t octaveBelowTop;  // entry 3071, just under twice the first
    } cases[] = {
        {443, 44100u << 16, 65983, 131936},
        {440, 44100u << 16, 65536, 131042},
        {440, 22050u << 16, 32768, 65521},
    };
    for (const auto& c : cases) {
        TnSample* sample = MakeSample({0, 0, 0, 0}, 0, 0, 0, c.sampleRate);
        Engine engine;
        engine.Play(MakeTrack({{{0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0}, {sample}));
        // Has to follow Play, as the table rebuilt is that of a sample in the inserted track. For
        // 440 Hz the tuning is unchanged, and the values checked are those Play left.
        TnSetA4Freq(&engine.pb, c.a4Hz * 65536);
        EXPECT_EQ(sample->relSpeed[0], c.first) << c.a4Hz;
        EXPECT_EQ(sample->relSpeed[3071], c.octaveBelowTop) << c.a4Hz;
        EXPECT_TRUE(engine.ds()->engineFlags.load() & kTnFlagRelSpeedValid);
    }
}

TEST(TnRelSpeed, SameTuningDoesNotRebuild) {
    TnSample* sample = MakeSample({0, 0});
    Engine engine;
    engine.Play(MakeTrack({{{0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0}, {sample}));
    // A marker that a rebuild would overwrite, so its survival shows that the table was left
    // alone.
    sample->relSpeed[0] = 12345;
    TnSetA4Freq(&engine.pb, 440 * 65536);
    EXPECT_EQ(sample->relSpeed[0], 12345);
    TnSetA4Freq(&engine.pb, 441 * 65536);
    EXPECT_NE(sample->relSpeed[0], 12345);
}

// Notes an octave apart double the step; far notes shift whole octaves.
TEST(TnRelSpeed, PlaybackStepFollowsTheNoteDistance) {
    std::vector<int32_t> table(kTnSTRelSpeedEntries);
    for (int32_t i = 0; i < kTnSTRelSpeedEntries; i++)
        table[static_cast<size_t>(i)] =
            static_cast<int32_t>(65536.0 * std::pow(2.0, i / 3072.0) + 0.5);
    // stepInt holds twice the whole part of the step and stepFrac the 16-bit fraction, so offset
    // 0, a step of 1.0, gives 2 and 0. One and a half octaves up is about 2.83, giving 4 and the
    // fraction of 2.83. Two and a half octaves down is entry 0x600 shifted right by 3, since -2.5
    // is -3 plus a half. Forty octaves down exceeds any 32-bit shift and must come out as 0.
    struct Case {
        int32_t offset;  // note - baseNote
        int32_t stepInt, stepFrac;
    } cases[] = {
        {0, 2, 0},
        {-0x0C00, 0, 0x8000},
        {0x1800, 8, 0},
        {0x0C00 + 0x600, 2 * ((table[0x600] * 2) >> 16), (table[0x600] * 2) & 0xFFFF},
        {-0x1800 - 0x600, 0, (table[0x600] >> 3) & 0xFFFF},
        {-40 * 3072, 0, 0},
    };
    for (const auto& c : cases) {
        TnChannel ch{};
        ch.relSpeed = table.data();
        ch.baseNote = 0x3C00;
        ch.effNote = 0x3C00 + c.offset;
        TN_PLAYBACK_STEP(&ch);
        EXPECT_EQ(ch.stepInt, c.stepInt) << c.offset;
        EXPECT_EQ(ch.stepFrac, c.stepFrac) << c.offset;
    }
}

TEST(TnConstants, TablesFollowTheirFormulas) {
    Engine engine;
    TnDataSpace* ds = engine.ds();
    EXPECT_EQ(ds->periodTable[0], 0);
    EXPECT_EQ(ds->periodTable[1], 48353);
    EXPECT_EQ(ds->periodTable[1712], 15355);
    // Half the period is one octave up, 3072 note units.
    EXPECT_EQ(ds->periodTable[856], 15355 + 3072);
    // Each wave has 1024 entries with 65536 as 1.0. The sine adds 0.5 and truncates towards zero,
    // hence 46341 at 128 but -46340 at 640. The ramps move by 128 per entry: 65536 - 1023 * 128 =
    // -65408.
    const struct {
        int32_t wave, index, value;
    } points[] = {
        {kTnSTWaveSine, 0, 0},
        {kTnSTWaveSine, 256, 65536},
        {kTnSTWaveSine, 768, -65536},
        {kTnSTWaveSine, 128, 46341},
        {kTnSTWaveSine, 640, -46340},
        {kTnSTWaveTriangle, 128, 32768},
        {kTnSTWaveTriangle, 512, 0},
        {kTnSTWaveTriangle, 1023, -256},
        {kTnSTWaveRampUp, 0, -65536},
        {kTnSTWaveRampDown, 1023, -65408},
        {kTnSTWaveSquare, 511, 65536},
        {kTnSTWaveSquare, 512, -65536},
        {kTnSTWaveHalfSquarePos, 600, 0},
        {kTnSTWaveHalfSquareNeg, 600, -65536},
    };
    for (const auto& p : points)
        EXPECT_EQ(TnWave(ds, p.wave)[p.index], p.value) << p.wave << "[" << p.index << "]";
    // Shifts the base so that signed values index the table directly. Entries are thirds rounded
    // to nearest: 4 gives 1, 5 gives 2.
    const int16_t* third = ds->thirdTable - kTnThirdTableMin;
    EXPECT_EQ(third[4], 1);
    EXPECT_EQ(third[5], 2);
    EXPECT_EQ(third[-5], -2);
    EXPECT_EQ(third[-65536], -21845);
    EXPECT_EQ(third[65535], 21845);
}

}  // namespace
