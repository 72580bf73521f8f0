// The game's music cues: cue numbers, the fader and its volume, and loading
// the music file from the data archive.
// Test label: threads (the thread sanitizer build runs this file).
#include "game/car.music.h"

#include <gtest/gtest.h>

#include <string>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "headless_session.h"
#include "temp_dir.h"
#include "tntest_support.h"
#include "tools/datawriters/ldawriter.h"
#include "tools/datawriters/tnfwriter.h"

using namespace tntest;

namespace {

// Exercises the music cue, fader, file loading and engine start calls, which work through globals:
// gTnPB, gTnFader, musicCues, gTnStrk and gTnInited. The fixture points gTnPB at an engine of its
// own and fills the cue table, so a test can make a call and read the effect straight from that
// engine. The plain tests below need a missing engine, a real archive or a headless session
// instead, and swap the globals they replace by hand, putting the saved pointers back at the end.
class CarMusicTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved = gTnPB;
        gTnPB = &engine.pb;
        // Slot i holds 100 + i, so the position requested tells which slot was read: 105 can only
        // be slot 5.
        for (int i = 0; i < 32; i++) musicCues[i] = 100 + i;
    }
    void TearDown() override {
        gTnPB = saved;
        for (int i = 0; i < 32; i++) musicCues[i] = 0;
        // The test without an engine fades by -10 and expects 246, so it counts on finding 256
        // here.
        gTnFader = 256;
    }
    int32_t MasterVolume() {
        return static_cast<int32_t>(TnEntry(gTnPB, kTnSelGetMasterVol, nullptr));
    }

    Engine engine;
    TnParamBlock* saved = nullptr;
};

TEST_F(CarMusicTest, CuesOutsideTheTablePlayCueZero) {
    // 31 is the last slot; 32 is the first index past it and -1 lies before the table, and both
    // must fall back to slot 0, which holds 100.
    const struct {
        int cue;
        int32_t position;
    } cases[] = {{0, 100}, {5, 105}, {31, 131}, {32, 100}, {40, 100}, {-1, 100}};
    for (const auto& c : cases) {
        Bios_Music_Play(c.cue);
        EXPECT_EQ(engine.ds()->posRequest.load(), c.position) << c.cue;
    }
}

TEST_F(CarMusicTest, FaderStaysWithinItsRangeAndSetsTheVolume) {
    // The volume is the clamped fader times 128: 200 + 100 is cut to 256 and gives 0x8000, while
    // 10 - 16 stops at 0.
    const struct {
        int start, delta;
        int fader;
        int32_t volume;
    } cases[] = {{256, -300, 0, 0},
                 {256, -1, 255, 255 * 128},
                 {10, -16, 0, 0},
                 {200, 100, 256, 0x8000},
                 {0, 2, 2, 256}};
    for (const auto& c : cases) {
        gTnFader = c.start;
        Bios_Music_Fade(c.delta);
        EXPECT_EQ(gTnFader, c.fader) << c.start << " " << c.delta;
        EXPECT_EQ(MasterVolume(), c.volume) << c.start << " " << c.delta;
    }
}

TEST_F(CarMusicTest, ActivateRestoresTheFader) {
    gTnFader = 12;
    // Switching off silences the engine but puts the fader back to 256, so the two disagree until
    // switching on sets 256 * 128 = 0x8000.
    Bios_Music_Activate(0);
    EXPECT_EQ(gTnFader, 256);
    EXPECT_EQ(MasterVolume(), 0);
    Bios_Music_Activate(1);
    EXPECT_EQ(MasterVolume(), 0x8000);
}

TEST(CarMusic, CuesWithoutAnEngineAreHarmless) {
    TnParamBlock* saved = gTnPB;
    gTnPB = nullptr;
    Bios_Music_Play(3);
    Bios_Music_Fade(-10);
    // The fader moves even with no engine to take the volume.
    EXPECT_EQ(gTnFader, 246);
    Bios_Music_Activate(1);
    gTnPB = saved;
}

// A music file in an archive: the cue table lands in musicCues (position
// value, i.e. stored + 1) and the song in gTnStrk.
TEST(CarMusic, LoadReadsCuesAndSongFromTheArchive) {
    TnfSongRec song;
    TnfSampleRec sample;
    sample.frames = {0, 1000, 2000, 1000};
    song.samples.push_back(sample);
    TnfPatternRec pattern;
    pattern.commands = {{0, 0, kTnSTCmdSampleSet, 0}, {0x100, 0, kTnSTCmdTimePatEnd, 0}};
    song.patterns.push_back(pattern);
    song.positions = {0, 0, 0};
    std::vector<unsigned char> file;
    std::string error;
    ASSERT_EQ(TnfWriter_EncodeMusicFile(song, {2, 3}, &file, &error), 0) << error;

    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("music.dat");
    LDAWriter writer;
    // The load finds its data by this entry name; an archive lacking it gives kErrNotFound, as the
    // next test shows.
    ASSERT_EQ(writer.AddEntry("music.ixm", file.data(), static_cast<long>(file.size())), 0);
    ASSERT_EQ(writer.WriteToFile(path.c_str(), nullptr, nullptr), 0);
    LDALoader loader;
    ASSERT_EQ(loader.Open(path.c_str(), 0, 0, 0, 0, 0), 0);

    TnSoundTrack* savedTrack = gTnStrk;
    // Cleared first, so a non-null pointer afterwards must come from the load.
    gTnStrk = nullptr;
    ASSERT_EQ(Bios_Music_Load(loader), 0);
    EXPECT_EQ(musicCues[0], 2);
    EXPECT_EQ(musicCues[1], 3);
    EXPECT_EQ(musicCues[2], 0);
    ASSERT_NE(gTnStrk, nullptr);
    EXPECT_EQ(gTnStrk->positionCount, 3);
    EXPECT_EQ(gTnStrk->samples[0]->data[1], 1000);
    // The loaded track is the test's to free, and must go before the saved pointer replaces the
    // only reference to it.
    TnSTDispose(gTnStrk);
    gTnStrk = savedTrack;
    for (int i = 0; i < 32; i++) musicCues[i] = 0;
}

TEST(CarMusic, LoadWithoutTheEntryReportsTheArchiveError) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    std::string path = dir.File("other.dat");
    LDAWriter writer;
    const char bytes[] = "x";
    ASSERT_EQ(writer.AddEntry("other", bytes, 1), 0);
    ASSERT_EQ(writer.WriteToFile(path.c_str(), nullptr, nullptr), 0);
    LDALoader loader;
    ASSERT_EQ(loader.Open(path.c_str(), 0, 0, 0, 0, 0), 0);
    TnSoundTrack* before = gTnStrk;
    EXPECT_EQ(Bios_Music_Load(loader), kErrNotFound);
    EXPECT_EQ(gTnStrk, before);
}

// One looped voice, enough for the engine to play.
TnSoundTrack* LoopingSong() {
    std::vector<int16_t> ramp(100);
    // The sum is unsigned and wraps for small i; the cast brings it back, giving -15000 up to
    // 14700.
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = static_cast<int16_t>(i * 300 - 15000);
    return MakeTrack({Join({StartVoice(0, 0, 0), {{0x4000, 0, kTnSTCmdTimePatEnd, 0}}})}, {0},
                     {MakeSample(ramp, kTnSTLoopForward, 10, 100)});
}

// The engine start stops at the first call that fails and hands its code to
// the boot (which prints it as " Error(%d)."), leaving no engine half
// brought up behind: neither a worker nor a stream on the sound.
TEST(CarMusic, TheEngineStartReturnsTheFirstFailureAndLeavesNothingStarted) {
    const struct {
        const char* what;
        bool withSong;
        bool withEngine;  // kt up, and with it the sound the stream is made on
        short result;
    } cases[] = {
        {"no song to insert", false, true, kErrParam},
        {"no sound to play on", true, false, kErrPlatform},
        {"all there", true, true, kNoErr},
    };
    TnSoundTrack* savedTrack = gTnStrk;
    TnParamBlock* savedBlock = gTnPB;
    for (const auto& c : cases) {
        HeadlessSession session;
        ASSERT_TRUE(session.Ok()) << c.what;
        if (c.withEngine) {
            ASSERT_EQ(session.InitEngine(), 0) << c.what;
        }
        TnParamBlock block;
        gTnPB = &block;
        // Reset for each row, so a 1 below comes from this row's start.
        gTnInited = 0;
        TnSoundTrack* song = c.withSong ? LoopingSong() : nullptr;
        gTnStrk = song;

        EXPECT_EQ(Bios_Music_StartEngine(), c.result) << c.what;
        EXPECT_EQ(gTnInited, c.result == kNoErr ? 1 : 0) << c.what;
        EXPECT_EQ(block.dataSpace != nullptr, c.result == kNoErr) << c.what;
        if (c.result == kNoErr) {
            EXPECT_EQ(TnEntry(&block, kTnSelIsPlaying, nullptr), 1) << c.what;
            // Must run before the row ends, because the engine lives in the local block and plays
            // the song freed below.
            Bios_Music_Shutdown();
            EXPECT_EQ(block.dataSpace, nullptr) << c.what;
        }
        TnSTDispose(song);
    }
    // Until restored, gTnStrk and gTnPB still hold the last row's freed song and expired block.
    gTnStrk = savedTrack;
    gTnPB = savedBlock;
    gTnInited = 0;
}

}  // namespace
