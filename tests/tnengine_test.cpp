// The engine interface: initialisation and preparation codes, the entry
// routine's selectors, host switches, a pinned render of a small song, and
// the worker thread feeding a sound stream on the headless audio device.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/kterrors.h"
#include "engine/ktsound.h"
#include "music/tnrender.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"
#include "tests/priority_recorder.h"
#include "tntest_support.h"

using namespace tntest;

namespace {

constexpr int32_t kTick = 882;

TnSample* LoopedRamp(int32_t frames = 100) {
    std::vector<int16_t> data(static_cast<size_t>(frames));
    for (int32_t i = 0; i < frames; i++)
        data[static_cast<size_t>(i)] = static_cast<int16_t>(i * 300 - 15000);
    return MakeSample(data, kTnSTLoopForward, 10, frames);
}

// Waits (up to 5 s) until the worker has rendered the given number of
// blocks; true when it has.
bool WaitForBlocks(const TnParamBlock& pb, int32_t blocks) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pb.dataSpace->blockCount.load() < blocks && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return pb.dataSpace->blockCount.load() >= blocks;
}

TnSoundTrack* OneVoiceSong() {
    return MakeTrack({Join({StartVoice(0, 0, 0), {{0x4000, 0, kTnSTCmdTimePatEnd, 0}}})}, {0},
                     {LoopedRamp()});
}

// The worker's tests: a headless sound device that plays, and an engine on
// it that holds a song prepared at 44.1 kHz without a fade-in, ready for
// TnStart. What a test has not taken down itself goes when it ends.
class TnEngineWorker : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_SoundHeadlessSetAvailable(1);
        ASSERT_EQ(sound.Alloc(&window, 8, 4), 0);
        ASSERT_EQ(sound.silent, 0);
    }

    void TearDown() override {
        TnDispose(&pb);
        if (track != nullptr) TnSTDispose(track);
        sound.Dispose();
    }

    // Host settings the test wants in force from the first block go in
    // `configure`, between the song's insertion and the preparation.
    void Prepare(TnSoundTrack* song, void (*configure)(TnParamBlock*) = nullptr) {
        track = song;
        ASSERT_EQ(TnInit(&pb, nullptr, &sound, 4, 1024), 0);
        TnSndTrkInsert(&pb, track);
        if (configure != nullptr) configure(&pb);
        TnSetMVolFadeAmount(&pb, 0);
        ASSERT_EQ(TnPrepare(&pb, 16, 1, kRate44k, 0), 0);
    }

    int window = 0;
    KtSound sound;
    TnParamBlock pb;
    TnSoundTrack* track = nullptr;
};

TEST(TnEngine, InitChecksChannelsAndBlockFrames) {
    struct Case {
        int32_t channels, frames;
        short code;
    } cases[] = {{257, 1024, kTnErrTooManyChannels},
                 {0, 1024, kErrParam},
                 {8, 1000, kErrParam},
                 {8, 0, kErrParam},
                 {8, -16, kErrParam},
                 {256, 1024, 0},
                 {1, 16, 0}};
    for (const auto& c : cases) {
        TnParamBlock pb;
        EXPECT_EQ(TnInit(&pb, nullptr, nullptr, c.channels, c.frames), c.code)
            << c.channels << " " << c.frames;
        EXPECT_EQ(pb.dataSpace != nullptr, c.code == 0);
        TnDispose(&pb);
        EXPECT_EQ(pb.dataSpace, nullptr);
    }
}

TEST(TnEngine, CallsBeforeInitialisationAreRefused) {
    TnParamBlock pb;
    EXPECT_EQ(TnStart(&pb), kErrNotInitialised);
    EXPECT_EQ(TnEntry(&pb, kTnSelGetMasterVol, nullptr), kErrNotInitialised);
    EXPECT_EQ(TnEntry(nullptr, kTnSelNop, nullptr), kErrParam);
    EXPECT_EQ(TnEntry(&pb, kTnSelNop, nullptr), 0);
    EXPECT_EQ(static_cast<uint32_t>(TnEntry(&pb, kTnSelInterfaceVersion, nullptr)), 0x8000000Bu);
    TnStop(&pb);  // harmless
    ASSERT_EQ(TnInit(&pb, nullptr, nullptr, 4, 64), 0);
    EXPECT_EQ(TnInit(&pb, nullptr, nullptr, 4, 64), kErrParam);  // already initialised
    TnDispose(&pb);
}

TEST(TnEngine, PreparationNeedsALockedTrackAndSaneFormat) {
    Engine engine;
    TnParamBlock* pb = &engine.pb;
    EXPECT_EQ(TnPrepare(pb, 16, 1, kRate44k, 0), kTnErrNoTrack);
    EXPECT_EQ(TnStart(pb), kTnErrNotPrepared);

    engine.track = OneVoiceSong();
    TnSTUnlock(engine.track);
    TnSndTrkInsert(pb, engine.track);
    EXPECT_EQ(TnPrepare(pb, 16, 1, kRate44k, 0), kTnErrTrackNotLocked);
    TnSTLock(engine.track);
    EXPECT_EQ(TnPrepare(pb, 24, 1, kRate44k, 0), kErrParam);
    EXPECT_EQ(TnPrepare(pb, 16, 1, 0, 0), kErrParam);
    EXPECT_EQ(TnPrepare(pb, 8, 0, kRate44k, 0), 0);
    EXPECT_EQ(engine.ds()->bits, 8);

    EXPECT_EQ(TnStart(pb), 0);
    engine.Render(100);
    int32_t position = engine.ch(0)->playPos;
    EXPECT_EQ(TnStart(pb), 0);  // already playing: nothing changes
    EXPECT_EQ(engine.ch(0)->playPos, position);
    EXPECT_EQ(TnEntry(pb, kTnSelIsPlaying, nullptr), 1);

    TnEntry(pb, kTnSelTrackRemove, nullptr);
    EXPECT_EQ(TnEntry(pb, kTnSelIsPlaying, nullptr), 0);
    EXPECT_EQ(TnPrepare(pb, 16, 1, kRate44k, 0), kTnErrNoTrack);
}

TEST(TnEngine, InsertingNoTrackIsRefusedAndKeepsTheInsertedOne) {
    Engine engine;
    engine.Play(OneVoiceSong());
    EXPECT_EQ(TnSndTrkInsert(&engine.pb, nullptr), kErrParam);
    EXPECT_EQ(engine.ds()->soundTrack, engine.track);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelIsPlaying, nullptr), 1);
}

// The volume and tempo values derived from the host's settings have one
// writer, the thread that renders: the host only stores its setting, and
// the next block derives from it. Written from both threads, one side's
// update could overwrite the other's with values derived from stale inputs.
TEST(TnEngine, HostSettingsAreStoredAndDerivedOnlyByTheNextBlock) {
    Engine engine;
    engine.Play(OneVoiceSong());
    engine.Render(1024);
    TnDataSpace* ds = engine.ds();
    const int32_t master = ds->masterActual.load();
    const int32_t mixer = ds->mixerActual.load();
    const uint32_t tick = ds->samplesPerTick.load();
    const uint32_t arp = ds->arpFrames.load();
    ASSERT_EQ(master, 0x10000);
    ASSERT_EQ(tick, 882u);

    TnSetMasterVol(&engine.pb, 0x4000);
    TnSetSpeedPercent(&engine.pb, 200 * 65536);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetMasterVol, nullptr), 0x4000);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetSpeedPercent, nullptr), 200 * 65536);
    EXPECT_EQ(ds->masterActual.load(), master);
    EXPECT_EQ(ds->mixerActual.load(), mixer);
    EXPECT_EQ(ds->samplesPerTick.load(), tick);
    EXPECT_EQ(ds->arpFrames.load(), arp);

    engine.Render(16);
    EXPECT_EQ(ds->masterActual.load(), 0x4000);
    EXPECT_EQ(ds->mixerActual.load(), 0x4000);
    EXPECT_EQ(ds->samplesPerTick.load(), 441u);
    EXPECT_EQ(ds->arpFrames.load(), 441u);
}

TEST(TnEngine, TrackWithoutPositionsCannotBePrepared) {
    Engine engine;
    engine.track = MakeTrack({{{0x100, 0, kTnSTCmdTimePatEnd, 0}}}, {});
    TnSndTrkInsert(&engine.pb, engine.track);
    EXPECT_EQ(TnPrepare(&engine.pb, 16, 1, kRate44k, 0), kErrParam);
}

TEST(TnEngine, SelectorsStoreAndReadBack) {
    Engine engine;
    TnParamBlock* pb = &engine.pb;
    struct Case {
        int32_t set, get;
        intptr_t value;
    } cases[] = {
        {kTnSelSetMasterVol, kTnSelGetMasterVol, 0x6000},
        {kTnSelSetFadeAmount, kTnSelGetFadeAmount, 0x40},
        {kTnSelSetA4Freq, kTnSelGetA4Freq, 443 * 65536},
        {kTnSelSetSpeedPercent, kTnSelGetSpeedPercent, 150 * 65536},
        {kTnSelSetSurroundType, kTnSelGetSurroundType, 1},
        {kTnSelSetInterpolation, kTnSelGetInterpolation, 3},
        {kTnSelSetHostFlag, kTnSelGetHostFlag, 77},
    };
    for (const auto& c : cases) {
        const intptr_t args[1] = {c.value};
        EXPECT_EQ(TnEntry(pb, c.set, args), 0) << std::hex << c.set;
        EXPECT_EQ(TnEntry(pb, c.get, nullptr), c.value) << std::hex << c.get;
    }
    EXPECT_EQ(engine.ds()->fillNormal.load(), &TN_DBPROC_FILLCHANNEL_INTERP3);
    EXPECT_EQ(engine.ds()->fillArpeggio.load(), &TN_DBPROC_FILLCHANNEL_ARPEGGIO_INTERP3);
    const intptr_t kind5[1] = {5};
    TnEntry(pb, kTnSelSetInterpolation, kind5);
    EXPECT_EQ(engine.ds()->fillNormal.load(), &TN_DBPROC_FILLCHANNEL);

    EXPECT_EQ(TnEntry(pb, 0x12345, nullptr), kErrParam);
    EXPECT_EQ(TnEntry(pb, kTnSelSetMasterVol, nullptr), kErrParam);
    EXPECT_NE(reinterpret_cast<const char*>(TnEntry(pb, kTnSelVersionText, nullptr))[0], '\0');
    EXPECT_NE(reinterpret_cast<const char*>(TnEntry(pb, kTnSelCreditText, nullptr))[0], '\0');

    int32_t hostValue = 1234;
    const intptr_t pointer[1] = {reinterpret_cast<intptr_t>(&hostValue)};
    TnEntry(pb, kTnSelSetHostValue, pointer);
    EXPECT_EQ(engine.ds()->hostValue, 1234);
    TnEntry(pb, kTnSelSetHostValue, nullptr);
    EXPECT_EQ(engine.ds()->hostValue, 0);
}

TEST(TnEngine, ChannelSwitchesAndLevels) {
    Engine engine(4, 1024);
    TnParamBlock* pb = &engine.pb;
    const intptr_t mute[2] = {2, 0};
    TnEntry(pb, kTnSelSetChannelMix, mute);
    const intptr_t two[1] = {2}, nine[1] = {9};
    EXPECT_EQ(TnEntry(pb, kTnSelGetChannelMix, two), 0);
    EXPECT_EQ(TnEntry(pb, kTnSelGetChannelMix, nine), 0);
    const intptr_t outOfRange[2] = {9, 1};
    EXPECT_EQ(TnEntry(pb, kTnSelSetChannelMix, outOfRange), 0);

    engine.ch(1)->peak = 55;
    int32_t count = 100;
    int32_t levels[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    const intptr_t query[2] = {reinterpret_cast<intptr_t>(&count),
                               reinterpret_cast<intptr_t>(levels)};
    EXPECT_EQ(TnEntry(pb, kTnSelChannelLevels, query), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(levels[1], 55);
    EXPECT_EQ(levels[4], -1);
    EXPECT_EQ(engine.ch(1)->peak.load(), 0);
    count = 0;
    EXPECT_EQ(TnEntry(pb, kTnSelChannelLevels, query), 0);
    EXPECT_EQ(count, 0);
}

TEST(TnEngine, MutedChannelIsNotMixedAndVoicesAreCounted) {
    Engine engine(4, 1024);
    engine.Play(MakeTrack(
        {Join({StartVoice(0, 0, 0), StartVoice(0, 1, 0), {{0x4000, 0, kTnSTCmdTimePatEnd, 0}}})},
        {0}, {LoopedRamp()}));
    engine.Render(512);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetVoiceCount, nullptr), 2);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetVoicePeak, nullptr), 2);
    TnEntry(&engine.pb, kTnSelResetVoicePeak, nullptr);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetVoicePeak, nullptr), -1);

    std::vector<int16_t> both = engine.Render(64);
    const intptr_t mute[2] = {1, 0};
    TnEntry(&engine.pb, kTnSelSetChannelMix, mute);
    // A muted channel stays active but is neither mixed nor counted.
    std::vector<int16_t> alone = engine.Render(64);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelGetVoiceCount, nullptr), 1);
    int differing = 0;
    for (size_t i = 0; i < alone.size(); i++) differing += alone[i] != both[i];
    EXPECT_GT(differing, 0);
    EXPECT_EQ(engine.ch(1)->active & 1, 1);
}

TEST(TnEngine, ElapsedTimeCountsBlocks) {
    Engine engine;
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelElapsedSeconds, nullptr), 0);
    engine.Play(OneVoiceSong());
    engine.Render(42 * 1024);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelElapsedSeconds, nullptr), 0);
    engine.Render(1024);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelElapsedSeconds, nullptr), 1);
    engine.Render(430 * 1024);
    EXPECT_EQ(TnEntry(&engine.pb, kTnSelElapsedSeconds, nullptr), 11);
}

TEST(TnEngine, StartAfterTheEndPlaysFromTheTop) {
    Engine engine;
    engine.Play(MakeTrack({Join({{{0, 2, kTnSTCmdRTRegAdd, 1}},
                                 StartVoice(0, 0, 0),
                                 {{0x100, 0, kTnSTCmdTimePatEnd, 0}}})},
                          {0}, {LoopedRamp()}));
    engine.Render(2 * 6 * kTick);
    ASSERT_TRUE(engine.Ended());
    TnStop(&engine.pb);
    ASSERT_EQ(TnStart(&engine.pb), 0);
    EXPECT_FALSE(engine.Ended());
    std::vector<int16_t> out = engine.Render(1024);
    EXPECT_EQ(engine.ds()->registers[2], 2);
    EXPECT_EQ(engine.ds()->position, 0);
    EXPECT_NE(out[2000], 0);
}

TEST(TnEngine, StoppedEngineRendersSilence) {
    Engine engine;
    engine.Play(OneVoiceSong());
    engine.Render(100);
    TnStop(&engine.pb);
    std::vector<int16_t> out = engine.Render(1024);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    EXPECT_EQ(TnRender(&engine.pb, nullptr, 16), kErrParam);
}

uint32_t Fnv1a(const std::vector<int16_t>& values) {
    uint32_t hash = 2166136261u;
    for (int16_t v : values) {
        for (int shift = 0; shift < 16; shift += 8) {
            hash ^= (static_cast<uint16_t>(v) >> shift) & 0xFF;
            hash *= 16777619u;
        }
    }
    return hash;
}

// A small song that exercises most of the sequencer and the mixer. Its
// render is pinned: a change to any of the fixed-point paths shows here.
TnSoundTrack* RegressionSong() {
    std::vector<int16_t> wave(256);
    for (int i = 0; i < 256; i++)
        wave[static_cast<size_t>(i)] = static_cast<int16_t>(((i * 37) % 256 - 128) * 180);
    TnSample* looped = MakeSample(wave, kTnSTLoopPingPong, 64, 200, 22050u << 16, 0x3C00);
    TnSample* shot = MakeSample(std::vector<int16_t>(wave.begin(), wave.begin() + 90));
    std::vector<Cmd> first = Join({
        {{0, 0, kTnSTCmdBPMSet, 140}, {0, 0, kTnSTCmdTPSSet, 4}},
        StartVoice(0, 0, 0, 0x3C00),
        {{0, 0, kTnSTCmdVibratoDepthSet, 0x80},
         {0, 0, kTnSTCmdVibratoFreqSet, 40},
         {0, 0, kTnSTCmdVibratoSetFlags, 1},
         {0, 0, kTnSTCmdPanSet, -2000}},
        StartVoice(0x100, 1, 1, 0x4300),
        {{0x100, 0, kTnSTCmdVolumeSPSetTP, 0x4000},
         {0x100, 0, kTnSTCmdVolumeSPSet, 0x800},
         {0x100, 0, kTnSTCmdVolumeSPSetFlags, 1},
         {0x100, 1, kTnSTCmdPanSet, 3000}},
        {{0x200, 2, kTnSTCmdSampleSet, 0},
         {0x200, 2, kTnSTCmdNoteSet, 0x3700},
         {0x200, 2, kTnSTCmdArpeggioSetP0, 0x300},
         {0x200, 2, kTnSTCmdArpeggioSetP1, 0x700},
         {0x200, 2, kTnSTCmdArpeggioSetActive, 1},
         {0x200, 2, kTnSTCmdPhaseSet, 0},
         {0x200, 2, kTnSTCmdActiveSet, 3}},
        {{0x300, 0, kTnSTCmdNoteSPSetTP, 0x3000},
         {0x300, 0, kTnSTCmdNoteSPSet, 0x40},
         {0x300, 0, kTnSTCmdNoteSPSetFlags, 1}},
        {{0x500, 0, kTnSTCmdTimePatBreak, 0x100}},
    });
    std::vector<Cmd> second = {
        {0x100, 1, kTnSTCmdPeriodSet, 428}, {0x100, 1, kTnSTCmdSampleSet, 0},
        {0x100, 1, kTnSTCmdPhaseSet, 0},    {0x100, 1, kTnSTCmdActiveSet, 3},
        {0x200, 0, kTnSTCmdActiveClear, 2}, {0x400, 0, kTnSTCmdTimeSetPos, 0}};
    return MakeTrack({first, second}, {0, 1}, {looped, shot});
}

// To regenerate after an intended change: run this test, check the new
// sound (TnRender into a WAV) and paste the printed checksum.
TEST(TnEngine, RenderOfASmallSongIsPinned) {
    Engine engine(4, 1024);
    engine.Play(RegressionSong());
    TnSetSurroundType(&engine.pb, 1);
    TnSetMasterVol(&engine.pb, 0x8000);
    std::vector<int16_t> out = engine.Render(120 * 1024);
    uint32_t checksum = Fnv1a(out);
    EXPECT_EQ(checksum, 0x65EC0D91u) << "checksum 0x" << std::hex << checksum;
    int nonZero = 0;
    for (int16_t v : out) nonZero += v != 0;
    EXPECT_GT(nonZero, static_cast<int>(out.size()) / 2);
}

// The worker thread keeps the stream four segments around the play cursor:
// what the device plays equals the song rendered block by block.
TEST_F(TnEngineWorker, WorkerFeedsTheSoundStream) {
    Engine reference(4, 1024);
    reference.Play(OneVoiceSong());
    std::vector<int16_t> expected = reference.Render(8 * 1024);

    ASSERT_NO_FATAL_FAILURE(Prepare(OneVoiceSong(), [](TnParamBlock* engine) {
        TnSetA4Freq(engine, 440 * 65536);
        TnSetMasterVol(engine, 0x10000);
    }));
    ASSERT_EQ(pb.dataSpace->streamBuffer->Size(), 16384u);
    ASSERT_EQ(TnStart(&pb), 0);

    ASSERT_TRUE(WaitForBlocks(pb, 4));
    std::vector<int16_t> played;
    for (int32_t block = 0; block < 8; block++) {
        std::vector<int16_t> part(2 * 1024);
        ASSERT_EQ(I_SoundHeadlessPull(part.data(), 1024), 1024);
        played.insert(played.end(), part.begin(), part.end());
        ASSERT_TRUE(WaitForBlocks(pb, 5 + block));
    }
    EXPECT_EQ(played, expected);

    TnStop(&pb);
    EXPECT_EQ(TnEntry(&pb, kTnSelIsPlaying, nullptr), 0);
    EXPECT_FALSE(pb.dataSpace->streamBuffer->IsPlaying());
}

// The sound owns the stream the worker writes into: when the sound goes
// first (a program ending on a path that never stopped the music), it stops
// the worker and takes the stream back before freeing anything, and the
// engine can still be disposed of afterwards.
TEST_F(TnEngineWorker, ASoundDisposedFirstStopsTheWorkerBeforeItsStreamGoes) {
    ASSERT_NO_FATAL_FAILURE(Prepare(OneVoiceSong()));
    ASSERT_EQ(TnStart(&pb), 0);
    ASSERT_TRUE(WaitForBlocks(pb, 2));

    sound.Dispose();
    EXPECT_EQ(TnEntry(&pb, kTnSelIsPlaying, nullptr), 0);
    EXPECT_FALSE(pb.dataSpace->thread.joinable());
    EXPECT_EQ(pb.dataSpace->streamBuffer, nullptr);
    // Nothing renders any more: the block count stands still.
    const int32_t blocks = pb.dataSpace->blockCount.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(pb.dataSpace->blockCount.load(), blocks);

    TnDispose(&pb);
    EXPECT_EQ(pb.dataSpace, nullptr);
}

// The worker runs above normal while it plays, and back at normal once
// stopped (never below: a process without the right to raise a priority
// could not raise it again). Where the system refuses, as the headless
// back end does, it plays on all the same.
TEST_F(TnEngineWorker, TheWorkerRunsAboveNormalWhilePlayingAndNormalWhenStopped) {
    PriorityRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(Prepare(OneVoiceSong()));
    const std::thread::id worker = pb.dataSpace->threadId;
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(TnStart(&pb), 0);
        EXPECT_TRUE(recorder.WaitFor(worker, kIThreadPriorityAboveNormal)) << round;
        EXPECT_TRUE(WaitForBlocks(pb, 2)) << round;
        TnStop(&pb);
        EXPECT_TRUE(recorder.WaitFor(worker, kIThreadPriorityNormal)) << round;
        ASSERT_EQ(TnPrepare(&pb, 16, 1, kRate44k, 0), 0);
    }
    EXPECT_EQ(recorder.Of(worker),
              (std::vector<I_ThreadPriority>{kIThreadPriorityAboveNormal, kIThreadPriorityNormal,
                                             kIThreadPriorityAboveNormal, kIThreadPriorityNormal}));
    EXPECT_TRUE(recorder.Of(std::this_thread::get_id()).empty());
}

// The host reads the song position while the worker moves it on: short
// patterns, so the position changes every few blocks, and every value read
// is one the song has, or, for the moment between the last pattern's end
// and the loop back, the end of the list.
TEST_F(TnEngineWorker, ThePositionCanBeReadWhileTheWorkerPlays) {
    ASSERT_NO_FATAL_FAILURE(
        Prepare(MakeTrack({Join({StartVoice(0, 0, 0), {{0x100, 0, kTnSTCmdTimePatEnd, 0}}})},
                          {0, 0, 0, 0}, {LoopedRamp()})));
    ASSERT_EQ(TnStart(&pb), 0);

    std::vector<int16_t> out(2 * 1024);
    bool moved = false;
    for (int block = 0; block < 40; ++block) {
        ASSERT_EQ(I_SoundHeadlessPull(out.data(), 1024), 1024);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
        do {
            const intptr_t position = TnEntry(&pb, kTnSelGetPosition, nullptr);
            ASSERT_GE(position, 0);
            ASSERT_LE(position, 4);
            moved = moved || position != 0;
        } while (pb.dataSpace->blockCount.load() < block + 4 &&
                 std::chrono::steady_clock::now() < deadline);
    }
    EXPECT_TRUE(moved);
}

}  // namespace
