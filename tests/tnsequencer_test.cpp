// The sequencer: tempo and tick lengths, pattern and song ends, jumps and
// the fade, row hold, loop-backs, position requests and the commands'
// limits, with small songs built in memory and played by a pulled engine.
#include <gtest/gtest.h>

#include <functional>

#include "common/kterrors.h"
#include "music/tnstate.h"
#include "tntest_support.h"

using namespace tntest;

namespace {

// Songs are written as short command lists, played through an engine that advances when a test
// pulls frames from it, and checked by reading channel and song state back. Nearly every test
// follows the same path: build a track, hand it to Play, which takes ownership and starts it,
// change settings if needed, render an exact number of frames, then compare. Song time packs the
// row above the low byte and the tick into the low byte, so 0x102 is row 1, tick 2. The frame
// counts rest on the default tempo and row length below, so a change to either default shifts the
// expected results throughout.
constexpr int32_t kTick = 882;  // frames per tick at 44.1 kHz, 125 BPM, 100 %
// A row has six ticks unless a command changes it, so it lasts 6 * 882 = 5292 frames. The tick
// itself is 44100 * 2.5 / 125 = 882.
constexpr int32_t kRow = 6 * kTick;

// A looped square wave that sounds for as long as it is left on.
TnSample* LoopedSquare() {
    // Bit 3 of the index flips every 8 frames, giving a 16-frame wave. The 64 frames hold four
    // whole waves, so the loop joins without a break. The track the sample is put in frees it.
    std::vector<int16_t> frames(64);
    for (size_t i = 0; i < frames.size(); i++) frames[i] = (i & 8) ? 8000 : -8000;
    return MakeSample(frames, kTnSTLoopForward, 0, 64);
}

// The index counts single values of the interleaved stereo output, two per frame, not frames. An
// empty range counts as silent.
bool AllSilent(const std::vector<int16_t>& out, size_t from = 0) {
    for (size_t i = from; i < out.size(); i++)
        if (out[i] != 0) return false;
    return true;
}

// The tick length follows rate * 2.5 / BPM, scaled by 100 / percent: 44100 * 2.5 / 150 = 735. The
// arpeggio length ignores the BPM but follows rate and speed, being rate / 50 at 100 %, which is
// why it stays 882 at 150 BPM and drops to 441 at 200 %.
TEST(TnSequencer, TempoValuesFollowRateBpmAndSpeed) {
    struct Case {
        uint32_t rateHz;
        int32_t bpm;
        int32_t percent;
        uint32_t tick;
        uint32_t arp;
    } cases[] = {
        {44100, 125, 100, 882, 882},     {44100, 125, 200, 441, 441}, {44100, 150, 100, 735, 882},
        {48000, 125, 50, 1920, 1920},    {44100, 0, 100, 882, 882},  // no tempo yet counts as 125
        {44100, 125, 0, 42949672, 0},     // 0 % counts as the smallest speed
        {8000, 0x7FFFFFFF, 100, 1, 160},  // a tick never shrinks below one frame
    };
    Engine engine;
    for (const auto& c : cases) {
        TnDataSpace* ds = engine.ds();
        // Rate and speed are 16.16 fixed point. The rate has to stay unsigned here, since 44100 <<
        // 16 is already above the largest signed 32-bit value.
        ds->outputRate = c.rateHz << 16;
        ds->bpm = c.bpm;
        ds->speedPercent = c.percent << 16;
        TN_RECOMPUTE_TEMPO(ds);
        EXPECT_EQ(ds->samplesPerTick.load(), c.tick)
            << c.rateHz << " " << c.bpm << " " << c.percent;
        // An arpeggio length of 0 in the table means that it is not checked for that case.
        if (c.arp != 0) {
            EXPECT_EQ(ds->arpFrames.load(), c.arp) << c.rateHz;
        }
    }
}

TEST(TnSequencer, TicksAndRowsTakeTheirFrames) {
    Engine engine;
    // The lone PatEnd at row 64 keeps the queue from running out, which would end the song. Many
    // tests below close their patterns this way for the same reason.
    engine.Play(MakeTrack({{{0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0}));
    // After 5291 frames the song is still in the sixth tick, numbered 5. One more frame completes
    // the row, and the time carries from 5 to 0x100 rather than to 6.
    engine.Render(kRow - 1);
    EXPECT_EQ(engine.ds()->songTime, 5);
    engine.Render(1);
    EXPECT_EQ(engine.ds()->songTime, 0x100);
    engine.Render(2 * kTick);
    EXPECT_EQ(engine.ds()->songTime, 0x102);
}

TEST(TnSequencer, DoubleSpeedHalvesTheTick) {
    Engine engine;
    engine.Play(MakeTrack({{{0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0}));
    // The speed is set after Play and before the first pull, so the very first tick already has
    // the halved length of 441 frames.
    TnSetSpeedPercent(&engine.pb, 200 << 16);
    engine.Render(441);
    EXPECT_EQ(engine.ds()->songTime, 1);
    // A request below -1 halves every tick again, until another value is set.
    TnSetPosRequest(&engine.pb, -2);
    // Half of 441 is 220.5, so 221 frames complete the shorter tick whichever way the half is
    // rounded.
    engine.Render(221);
    EXPECT_EQ(engine.ds()->songTime, 2);
}

// Four positions whose patterns end with PatEnd at row 3: each pattern
// appends its number to register 3, so the register spells the order.
TEST(TnSequencer, PatternEndsWalkThePositionsAndTheSongEnds) {
    std::vector<std::vector<Cmd>> patterns;
    for (int p = 0; p < 4; p++) {
        // Register commands use the channel field as the register number. Multiplying by 10 before
        // adding gives 1, 12, 123 and 1234 over the patterns, so a skipped, repeated or swapped
        // pattern would change the final value.
        patterns.push_back(Join({{{0, 3, kTnSTCmdRTRegMul, 10}, {0, 3, kTnSTCmdRTRegAdd, p + 1}},
                                 StartVoice(0, 0, 0),
                                 {{0x300, 0, kTnSTCmdTimePatEnd, 0}}}));
    }
    Engine engine;
    engine.Play(MakeTrack(patterns, {0, 1, 2, 3}, {LoopedSquare()}));

    // Each pattern lasts three rows, so the song ends exactly at the last frame pulled. The final
    // 100 frames must still sound, while the end flag is already up when the call returns.
    std::vector<int16_t> out = engine.Render(4 * 3 * kRow);
    EXPECT_FALSE(AllSilent(std::vector<int16_t>(out.end() - 200, out.end())));
    EXPECT_TRUE(engine.Ended());
    EXPECT_EQ(engine.ds()->registers[3], 1234);
    EXPECT_EQ(engine.ds()->position, 0);
    // Pulling after the end still succeeds and delivers silence.
    EXPECT_TRUE(AllSilent(engine.Render(4096)));
}

TEST(TnSequencer, SongEndsWhenTheQueueRunsOut) {
    Engine engine;
    // There is no PatEnd, so the queue is used up once the command at row 1 has run.
    engine.Play(MakeTrack({{{0x100, 0, kTnSTCmdVolSet, 0x100}}}, {0}));
    // One frame into row 1 the last command has run but the song goes on. The end shows up by the
    // next tick, so a final command still gets its time.
    engine.Render(kRow + 1);
    EXPECT_FALSE(engine.Ended());
    engine.Render(kTick);
    EXPECT_TRUE(engine.Ended());
}

// A jump back to position 0 loops the song and starts the fade, which ends
// it after 0x10000 / amount blocks once it runs.
TEST(TnSequencer, BackwardJumpFadesOutByTheAmount) {
    struct Case {
        int32_t amount;
        bool endsAfter256;
    } cases[] = {{0x100, true}, {0, false}};
    for (const auto& c : cases) {
        Engine engine;
        engine.Play(MakeTrack({Join({StartVoice(0, 0, 0), {{0x100, 0, kTnSTCmdTimeSetPos, 0}}})},
                              {0}, {LoopedSquare()}));
        // This has to follow Play, which sets the fade amount to 0 itself.
        TnSetMVolFadeAmount(&engine.pb, c.amount);
        engine.Render(6 * 1024);  // the jump falls in the sixth block
        // The flag goes up for amount 0 as well. The level then does not fall, and the song loops
        // on.
        EXPECT_TRUE(engine.ds()->engineFlags.load() & kTnFlagFading);
        // 0x10000 / 0x100 gives 256 blocks, and the block with the jump counts as the first. These
        // 254 bring the count to 255, one short of the end, and the single block after them
        // completes the fade.
        engine.Render(254 * 1024);
        EXPECT_FALSE(engine.Ended()) << c.amount;
        engine.Render(1024);
        EXPECT_EQ(engine.Ended(), c.endsAfter256) << c.amount;
        if (c.endsAfter256) {
            EXPECT_EQ(engine.ds()->fadeLevel.load(), 0);
        }
    }
}

TEST(TnSequencer, JumpPastTheLastPositionEndsTheSong) {
    Engine engine;
    engine.Play(MakeTrack({{{0x100, 0, kTnSTCmdTimeSetPos, 5}}}, {0}));
    // Row 1 is entered as the last of these frames completes row 0, so the jump is carried out
    // within this call.
    engine.Render(kRow);
    EXPECT_TRUE(engine.Ended());
    // Leaving the position list is a plain end. The fade belongs to jumps that go back.
    EXPECT_FALSE(engine.ds()->engineFlags.load() & kTnFlagFading);
}

// A jump to the position's own start at time 0 takes no time: the block
// must still come back.
TEST(TnSequencer, JumpLoopThatTakesNoTimeEndsInsteadOfHanging) {
    Engine engine;
    // The same jump at row 1 would loop the song with a fade. At time 0 no frame passes between
    // two jumps, so the engine has to end the song to be able to return.
    engine.Play(MakeTrack({{{0, 0, kTnSTCmdTimeSetPos, 0}}}, {0}));
    engine.Render(1024);
    EXPECT_TRUE(engine.Ended());
}

// The hold is given in song time: 0x200 is two rows, or 12 ticks. Row 3 starts after 3 * 5292
// frames and its time stands at 0x300 through those 12 ticks, after which the row's own ticks
// start to count.
TEST(TnSequencer, PatternHaltHoldsTheRow) {
    Engine engine;
    engine.Play(MakeTrack(
        {{{0x300, 0, kTnSTCmdTimeSetPatHalt, 0x200}, {0x4000, 0, kTnSTCmdTimePatEnd, 0}}}, {0}));
    engine.Render(3 * kRow + 12 * kTick);
    EXPECT_EQ(engine.ds()->songTime, 0x300);
    EXPECT_EQ(engine.ds()->rowHold, 0);
    engine.Render(kTick);
    EXPECT_EQ(engine.ds()->songTime, 0x301);
}

// Rows 0..7 repeat while the loop count lasts; register 4 counts the
// passes through row 0.
TEST(TnSequencer, LoopBackRepeatsByTheLoopCount) {
    // The count gives the repeats after the first pass, so 3 yields four passes and 0 a single
    // one. Without the command there is one repeat.
    struct Case {
        int32_t setCount;  // -1: no LoopSetCount
        int32_t passes;
    } cases[] = {{-1, 2}, {3, 4}, {0, 1}};
    for (const auto& c : cases) {
        std::vector<Cmd> pattern = {{0, 4, kTnSTCmdRTRegAdd, 1}};
        // This command lies inside the loop and runs again on each pass. It must not restart a
        // count already under way, or the loop would go on forever.
        if (c.setCount >= 0) pattern.push_back({0, 0, kTnSTCmdTimeLoopSetCount, c.setCount});
        // The jump waits until row 7 has played in full and then returns to row 0, so a pass is
        // eight rows long.
        pattern.push_back({0x700, 0, kTnSTCmdTimeLoopBackDel, 0});
        pattern.push_back({0x800, 0, kTnSTCmdTimePatEnd, 0});
        Engine engine;
        engine.Play(MakeTrack({pattern}, {0}));
        // The cap makes an endless loop fail instead of hang. It allows 819200 frames, while the
        // longest case needs 4 * 8 * 5292 = 169344.
        for (int i = 0; i < 200 && !engine.Ended(); i++) engine.Render(4096);
        EXPECT_TRUE(engine.Ended());
        EXPECT_EQ(engine.ds()->registers[4], c.passes) << c.setCount;
    }
}

TEST(TnSequencer, DelayedBreakAndJumpActAtTheNextRow) {
    Engine engine;
    engine.Play(
        MakeTrack({{{0x200, 0, kTnSTCmdTimePatBreakDel, 0x300}, {0x4000, 0, kTnSTCmdTimePatEnd, 0}},
                   {{0x300, 9, kTnSTCmdRTRegSet, 77},
                    {0x400, 0, kTnSTCmdTimeSetPosDel, 0},
                    {0x4000, 0, kTnSTCmdTimePatEnd, 0}}},
                  {0, 1}));
    // The break stands in row 2 but lets that row finish. Its parameter 0x300 is the time at which
    // the next position is entered, and the register shows that the command waiting exactly there
    // is not skipped.
    engine.Render(3 * kRow);
    EXPECT_EQ(engine.ds()->position, 1);
    EXPECT_EQ(engine.ds()->songTime, 0x300);
    EXPECT_EQ(engine.ds()->registers[9], 77);
    // Rows 3 and 4 of the second pattern play out before the delayed jump acts. Going back to
    // position 0 raises the fade flag just as an immediate jump does.
    engine.Render(2 * kRow);
    EXPECT_EQ(engine.ds()->position, 0);
    EXPECT_EQ(engine.ds()->songTime, 0);
    EXPECT_TRUE(engine.ds()->engineFlags.load() & kTnFlagFading);
}

TEST(TnSequencer, PositionRequestStopsVoicesAndRestartsThere) {
    std::vector<std::vector<Cmd>> patterns;
    for (int p = 0; p < 3; p++) {
        // Every pattern leaves its own number in register 20, which tells later which one really
        // ran.
        std::vector<Cmd> pattern = {{0, 20, kTnSTCmdRTRegSet, p}};
        if (p == 0) {
            // The commands are kept in a variable because both iterators of the insert must come
            // from the same vector.
            auto voice = StartVoice(0, 0, 0);
            pattern.insert(pattern.end(), voice.begin(), voice.end());
            pattern.push_back({0, 0, kTnSTCmdVibratoSetFlags, 1});
        }
        pattern.push_back({0x4000, 0, kTnSTCmdTimePatEnd, 0});
        patterns.push_back(pattern);
    }
    Engine engine;
    engine.Play(MakeTrack(patterns, {0, 1, 2}, {LoopedSquare()}));
    engine.Render(3000);
    // If the voice were not sounding here, the silence checked below would prove nothing.
    ASSERT_EQ(engine.ch(0)->active & 1, 1);

    TnSetPosRequest(&engine.pb, 2);
    // The request is handled before any sound is made: all 16 frames are silent, and the target
    // pattern's commands at time 0 have already run. The request then falls back to -1, which
    // stands for none.
    std::vector<int16_t> out = engine.Render(16);
    EXPECT_TRUE(AllSilent(out));
    EXPECT_EQ(engine.ch(0)->active, 0);
    EXPECT_EQ(engine.ch(0)->vibOn, 0);
    EXPECT_EQ(engine.ds()->position, 2);
    EXPECT_EQ(engine.ds()->registers[20], 2);
    EXPECT_EQ(engine.ds()->posRequest.load(), -1);
}

TEST(TnSequencer, PositionRequestPastTheEndOnlyStopsTheVoices) {
    Engine engine;
    engine.Play(MakeTrack({Join({StartVoice(0, 0, 0), {{0x4000, 0, kTnSTCmdTimePatEnd, 0}}})}, {0},
                          {LoopedSquare()}));
    engine.Render(3000);
    int32_t songTime = engine.ds()->songTime;
    TnSetPosRequest(&engine.pb, 7);
    // The song is 3000 frames in, within tick 3, which covers frames 2646 to 3527. Sixteen more
    // frames stay inside it, so the song time must not change.
    engine.Render(16);
    EXPECT_EQ(engine.ch(0)->active, 0);
    EXPECT_EQ(engine.ds()->position, 0);
    EXPECT_EQ(engine.ds()->songTime, songTime);
    EXPECT_FALSE(engine.Ended());
}

// The value is read through a function so that one table can check channel fields and song-wide
// fields alike. The pattern end is added by the test, not listed in the commands.
struct CommandCase {
    const char* name;
    std::vector<Cmd> commands;  // at time 0
    std::function<int32_t(Engine&)> field;
    int32_t expected;
};

int32_t Volume(Engine& e) { return e.ch(0)->volume; }
// Notes carry 256 steps per semitone, with the note number in the high byte. A channel starts at
// 0x3C00, note 60.
int32_t Note(Engine& e) { return e.ch(0)->note; }
int32_t Period(Engine& e) { return e.ch(0)->period; }

// Each row runs commands at time 0 on channel 0 and reads one value back.
TEST(TnSequencer, CommandsKeepTheirLimits) {
    // Volumes are 16.16 with 0x10000 as full, so 0x8000 times 0x8000 gives 0x4000. A negative low
    // limit does not let the volume go below 0. The tremolo depth is multiplied by the ticks per
    // row less one: 0x100 * 5 = 0x500. The register product 0x10000 * 0x10001 keeps its low 32
    // bits, which are 0x10000 again. Cases with ignored commands expect the value a fresh engine
    // starts with.
    const CommandCase cases[] = {
        {"vol above high limit", {{0, 0, kTnSTCmdVolSet, 0x18000}}, Volume, 0x10000},
        {"vol below 0 inside a negative low limit",
         {{0, 0, kTnSTCmdVolSetLLimit, -10}, {0, 0, kTnSTCmdVolSet, -5}},
         Volume,
         0},
        {"vol below the low limit",
         {{0, 0, kTnSTCmdVolSetLLimit, 0x2000}, {0, 0, kTnSTCmdVolSet, 0x1000}},
         Volume,
         0x2000},
        {"vol add", {{0, 0, kTnSTCmdVolSet, 0x8000}, {0, 0, kTnSTCmdVolAdd, -0x9000}}, Volume, 0},
        {"vol mul",
         {{0, 0, kTnSTCmdVolSet, 0x8000}, {0, 0, kTnSTCmdVolMul, 0x8000}},
         Volume,
         0x4000},
        {"vol mul caps", {{0, 0, kTnSTCmdVolMul, 0x30000}}, Volume, 0x10000},
        {"note too low", {{0, 0, kTnSTCmdNoteSet, 0x50}}, Note, 0x100},
        {"note too high", {{0, 0, kTnSTCmdNoteSet, 0x8000}}, Note, 0x7F00},
        {"note set ignores the channel limits",
         {{0, 0, kTnSTCmdNoteSetHLimit, 0x4000}, {0, 0, kTnSTCmdNoteSet, 0x5000}},
         Note,
         0x5000},
        {"note add keeps the channel limits",
         {{0, 0, kTnSTCmdNoteSetHLimit, 0x4000},
          {0, 0, kTnSTCmdNoteSet, 0x3F00},
          {0, 0, kTnSTCmdNoteAdd, 0x200}},
         Note,
         0x4000},
        {"note sets the portamento target",
         {{0, 0, kTnSTCmdNoteSet, 0x3000}},
         [](Engine& e) { return e.ch(0)->noteSlideTarget; },
         0x3000},
        {"period sets the note", {{0, 0, kTnSTCmdPeriodSet, 1712}}, Note, 15355},
        {"period 0", {{0, 0, kTnSTCmdPeriodSet, 0}}, Period, 1},
        {"period too long", {{0, 0, kTnSTCmdPeriodSet, 0x5000}}, Period, 0x3FFF},
        {"period add keeps the limits",
         {{0, 0, kTnSTCmdPeriodSetHLimit, 1000},
          {0, 0, kTnSTCmdPeriodSet, 900},
          {0, 0, kTnSTCmdPeriodAdd, 200}},
         Period,
         1000},
        {"pan is not limited",
         {{0, 0, kTnSTCmdPanSet, 5000}, {0, 0, kTnSTCmdPanAdd, 100}},
         [](Engine& e) { return e.ch(0)->pan; },
         5100},
        {"ticks per row 0 ignored",
         {{0, 0, kTnSTCmdTPSSet, 0}},
         [](Engine& e) { return e.ds()->ticksPerRow; },
         6},
        {"ticks per row",
         {{0, 0, kTnSTCmdTPSSet, 3}},
         [](Engine& e) { return e.ds()->ticksPerRow; },
         3},
        {"bpm changes the tick",
         {{0, 0, kTnSTCmdBPMSet, 150}},
         [](Engine& e) { return static_cast<int32_t>(e.ds()->samplesPerTick.load()); },
         735},
        {"tremolo depth scales with the row",
         {{0, 0, kTnSTCmdTremoloDepthSet, 0x100}},
         [](Engine& e) { return e.ch(0)->tremDepth; },
         0x500},
        {"song volume limited",
         {{0, 0, kTnSTCmdMasterVolSet, 0x18000}},
         [](Engine& e) { return e.ds()->songVolume.load(); },
         0x10000},
        {"song volume scales the master",
         {{0, 0, kTnSTCmdMasterVolSet, 0x8000}},
         [](Engine& e) { return e.ds()->masterActual.load(); },
         0x8000},
        {"register multiply wraps",
         {{0, 5, kTnSTCmdRTRegSet, 0x10000}, {0, 5, kTnSTCmdRTRegMul, 0x10001}},
         [](Engine& e) { return e.ds()->registers[5]; },
         0x10000},
        {"register out of range ignored",
         {{0, 64, kTnSTCmdRTRegSet, 9}},
         [](Engine& e) { return e.ds()->registers[0]; },
         0},
        {"channel out of range ignored", {{0, 99, kTnSTCmdVolSet, 0x100}}, Volume, 0x10000},
        {"codes from 0x1500 skipped", {{0, 0, 0x1501, 0x100}, {0, 0, -5, 0}}, Volume, 0x10000},
    };
    for (const auto& c : cases) {
        // Limits, registers and tempo outlive a command, so each case gets a fresh engine and
        // cannot be affected by the one before.
        Engine engine;
        std::vector<Cmd> pattern = c.commands;
        pattern.push_back({0x4000, 0, kTnSTCmdTimePatEnd, 0});
        engine.Play(MakeTrack({pattern}, {0}));
        // Commands at time 0 run before the first frames are made, and 16 frames stay well inside
        // the first tick.
        engine.Render(16);
        EXPECT_EQ(c.field(engine), c.expected) << c.name;
    }
}

// Slides move on every tick but the first of a row.
TEST(TnSequencer, SlidesStepOncePerTick) {
    // The last step stops at the target or limit instead of passing it: 0x10000 falls by 0x3000 to
    // 0xD000 and 0xA000, and the next step would reach 0x7000 but is held at 0x8000. The period
    // goes 1712, 1707, 1702 and then 1700. With flags 0x0A the note moves up a single time and
    // then rests.
    struct Case {
        const char* name;
        std::vector<Cmd> commands;
        std::function<int32_t(Engine&)> field;
        std::vector<int32_t> afterTicks;  // after ticks 1, 2, 3, 4
    } cases[] = {
        {"volume towards target",
         {{0, 0, kTnSTCmdVolumeSPSetTP, 0x8000},
          {0, 0, kTnSTCmdVolumeSPSet, 0x3000},
          {0, 0, kTnSTCmdVolumeSPSetFlags, 1}},
         Volume,
         {0xD000, 0xA000, 0x8000, 0x8000}},
        {"note up once",
         {{0, 0, kTnSTCmdNoteSPSetInc, 0x100}, {0, 0, kTnSTCmdNoteSPSetFlags, 0x0A}},
         Note,
         {0x3D00, 0x3D00, 0x3D00, 0x3D00}},
        {"note down to the low limit",
         {{0, 0, kTnSTCmdNoteSetLLimit, 0x3B00},
          {0, 0, kTnSTCmdNoteSPSetDec, 0x80},
          {0, 0, kTnSTCmdNoteSPSetFlags, 0x10}},
         Note,
         {0x3B80, 0x3B00, 0x3B00, 0x3B00}},
        {"period portamento",
         {{0, 0, kTnSTCmdPeriodSet, 1712},
          {0, 0, kTnSTCmdPeriodSPSetTP, 1700},
          {0, 0, kTnSTCmdPeriodSPSet, 5},
          {0, 0, kTnSTCmdPeriodSPSetFlags, 1}},
         Period,
         {1707, 1702, 1700, 1700}},
        {"pan towards target",
         {{0, 0, kTnSTCmdPanSPSetTP, -1000},
          {0, 0, kTnSTCmdPanSPSet, 400},
          {0, 0, kTnSTCmdPanSPSetFlags, 1}},
         [](Engine& e) { return e.ch(0)->pan; },
         {-400, -800, -1000, -1000}},
        {"song volume",
         {{0, 0, kTnSTCmdMasterVolSPSetTP, 0},
          {0, 0, kTnSTCmdMasterVolSPSet, 0x6000},
          {0, 0, kTnSTCmdMasterVolSPSetFlags, 1}},
         [](Engine& e) { return e.ds()->songVolume.load(); },
         {0xA000, 0x4000, 0, 0}},
    };
    for (const auto& c : cases) {
        Engine engine;
        std::vector<Cmd> pattern = c.commands;
        pattern.push_back({0x4000, 0, kTnSTCmdTimePatEnd, 0});
        engine.Play(MakeTrack({pattern}, {0}));
        engine.Render(1);
        // Together with the frame before, this completes tick 0 and enters tick 1, where the first
        // step is made.
        engine.Render(kTick - 1);
        // The checks cover ticks 1 to 4 and the last pull ends at tick 5, so everything stays in
        // row 0 and no first tick of a row, which has no step, gets in between.
        for (size_t t = 0; t < c.afterTicks.size(); t++) {
            EXPECT_EQ(c.field(engine), c.afterTicks[t]) << c.name << " tick " << t + 1;
            engine.Render(kTick);
        }
    }
}

// Order matters within a channel: sample and position must be set before the voice is switched on.
// Position 64 is refused although the sample loops, as its frames are 0 to 63. Clearing the
// key-held bit on channel 3 takes the sounding bit with it, leaving 0 rather than 1.
TEST(TnSequencer, ActiveSetNeedsSoundingData) {
    Engine engine;
    engine.Play(MakeTrack({{{0, 0, kTnSTCmdActiveSet, 1},
                            {0, 1, kTnSTCmdSampleSet, 0},
                            {0, 1, kTnSTCmdPhaseSet, 64},  // past the end
                            {0, 1, kTnSTCmdActiveSet, 1},
                            {0, 2, kTnSTCmdSampleSet, 0},
                            {0, 2, kTnSTCmdActiveSet, 3},
                            {0, 3, kTnSTCmdSampleSet, 0},
                            {0, 3, kTnSTCmdActiveSet, 3},
                            {0, 3, kTnSTCmdActiveClear, 2},
                            {0x4000, 0, kTnSTCmdTimePatEnd, 0}}},
                          {0}, {LoopedSquare()}));
    engine.Render(1);
    EXPECT_EQ(engine.ch(0)->active, 0);  // no sample
    EXPECT_EQ(engine.ch(1)->active, 0);  // position past the data
    EXPECT_EQ(engine.ch(2)->active, 3);
    EXPECT_EQ(engine.ch(2)->fade, 0x10000);
    EXPECT_EQ(engine.ch(3)->active, 0);  // key-off without a volume envelope
}

TEST(TnSequencer, RandomWaveformIsChosenOnceAndKept) {
    TnSoundTrack* track = MakeTrack({{{0, 0, kTnSTCmdInstrumentSet, 0},
                                      {0, 1, kTnSTCmdInstrumentSet, 1},
                                      {0, 2, kTnSTCmdInstrumentSet, 2},
                                      {0x100, 0, kTnSTCmdInstrumentSet, 2},
                                      {0x200, 0, kTnSTCmdInstrumentSet, 0},
                                      {0x4000, 0, kTnSTCmdTimePatEnd, 0}}},
                                    {0});
    // MakeTrack adds no instruments, so they are put in before Play starts the track. The engine's
    // destructor frees them with the track.
    TnSTReshapeInstrumentList(track, 3);
    for (int i = 0; i < 3; i++) track->instruments[i] = TnSTNewInstrument();
    track->instruments[0]->vibratoWave = kTnSTWaveRandom7;
    // The 0x8000 bit is removed when the instrument is first used, and the plain wave number is
    // written back into the instrument.
    track->instruments[1]->vibratoWave = 0x8000 | kTnSTWaveRampDown;
    track->instruments[2]->vibratoWave = 0x12345;  // not a selector: keeps the wave
    Engine engine;
    engine.Play(track);
    engine.Render(1);
    // The random choice is stored in the instrument itself, replacing the selector. Its range is
    // asserted first because it is used to look up a wave below.
    int32_t chosen = track->instruments[0]->vibratoWave;
    ASSERT_GE(chosen, 0);
    ASSERT_LT(chosen, kTnSTWaveCount);
    EXPECT_EQ(engine.ch(0)->vibWave, TnWave(engine.ds(), chosen));
    EXPECT_EQ(track->instruments[1]->vibratoWave, kTnSTWaveRampDown);
    EXPECT_EQ(engine.ch(1)->vibWave, TnWave(engine.ds(), kTnSTWaveRampDown));
    EXPECT_EQ(track->instruments[2]->vibratoWave, 0x12345);
    EXPECT_EQ(engine.ch(2)->vibWave, TnWave(engine.ds(), kTnSTWaveSine));

    // Row 2 starts at frame 10584 and this pull ends at 10585, so instrument 0 has just been set
    // again. A second random choice would show in the instrument or in the channel's wave.
    engine.Render(2 * kRow);
    EXPECT_EQ(track->instruments[0]->vibratoWave, chosen);
    EXPECT_EQ(engine.ch(0)->vibWave, TnWave(engine.ds(), chosen));
}

TEST(TnSequencer, SampleByInstrumentFollowsTheNoteAndUnloadsWithoutOne) {
    TnSoundTrack* track = MakeTrack({{{0, 0, kTnSTCmdInstrumentSet, 0},
                                      {0, 0, kTnSTCmdNoteSet, 61 * 256},
                                      {0, 0, kTnSTCmdSampleSetByInstrument, 0},
                                      {0, 1, kTnSTCmdSampleSet, 0},
                                      {0, 1, kTnSTCmdSampleSetByInstrument, 0},
                                      {0x4000, 0, kTnSTCmdTimePatEnd, 0}}},
                                    {0}, {LoopedSquare(), LoopedSquare()});
    TnSTReshapeInstrumentList(track, 1);
    track->instruments[0] = TnSTNewInstrument();
    // The other entries stay zero, so finding sample 1 proves that the lookup used note 61. The
    // starting note 60 would have met an empty entry.
    track->instruments[0]->sampleMap[61] = {1, track->samples[1]};
    Engine engine;
    engine.Play(track);
    engine.Render(1);
    EXPECT_EQ(engine.ch(0)->sampleNumber, 1);
    EXPECT_EQ(engine.ch(0)->sampleData, track->samples[1]->data);
    // This channel had sample 0 loaded but no instrument, so asking for a sample by instrument
    // takes the loaded one away.
    EXPECT_EQ(engine.ch(1)->sampleData, nullptr);
}

}  // namespace
