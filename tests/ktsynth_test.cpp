// KtSynth: Init's refusals and sizes, the channels' starting state, the
// pitch table, what one mixed segment holds (gains, pan, clipping, tone
// frequency, noise hold), the hook, and the worker feeding the headless
// output with the expected delay.
// Test label: threads (the thread sanitizer build runs this file).
#include "engine/ktsynth.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktsound.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"
#include "tests/priority_recorder.h"

namespace {

int gWindowStandIn;
void* const kWindow = &gWindowStandIn;

constexpr int32_t kSegment = 882;

class KtSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_SoundHeadlessSetAvailable(1);
        ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
        synth = std::make_unique<KtSynth>();
        ASSERT_EQ(synth->Init(&sound, 44100), kNoErr);
    }
    void TearDown() override {
        synth->Dispose();
        sound.Dispose();
    }

    // Mixes one segment and returns its interleaved frames.
    std::vector<int16_t> Mix() {
        std::vector<int16_t> out(static_cast<size_t>(synth->segmentFrames) * 2, 0x5555);
        synth->MixSegment(out.data());
        return out;
    }

    void FillWave(int channel, int8_t value) {
        for (int8_t& sample : synth->channels[channel].wave) sample = value;
    }

    KtSound sound;
    std::unique_ptr<KtSynth> synth;
};

// ---------------------------------------------------------------------------
// Init, Start, Stop

TEST_F(KtSynthTest, InitRefusesNullSoundAndRatesOutOfRange) {
    KtSynth other;
    EXPECT_EQ(other.Init(nullptr, 44100), kErrInvalidArg);
    EXPECT_EQ(other.Init(&sound, 3999), kErrInvalidArg);
    EXPECT_EQ(other.Init(&sound, 192001), kErrInvalidArg);
    EXPECT_EQ(other.streamBuffer, nullptr);
}

TEST_F(KtSynthTest, RatesTheOutputCannotPlayFailAsAPlatformStep) {
    // The output runs at 44100 Hz only; a stream at another rate would play
    // off pitch, so it is refused rather than made.
    KtSynth other;
    EXPECT_EQ(other.Init(&sound, 4000), kErrPlatform);
    EXPECT_EQ(other.Init(&sound, 48000), kErrPlatform);
    EXPECT_EQ(other.streamBuffer, nullptr);
    EXPECT_EQ(other.Start(), kErrNotInitialised);
}

TEST_F(KtSynthTest, InitOnAnUnallocatedSoundFails) {
    KtSound unallocated;
    KtSynth other;
    EXPECT_EQ(other.Init(&unallocated, 44100), kErrPlatform);
    EXPECT_EQ(other.streamBuffer, nullptr);
}

TEST_F(KtSynthTest, SegmentSizesAt44100) {
    EXPECT_EQ(synth->rate, 44100u);
    EXPECT_EQ(synth->segmentFrames, kSegment);
    EXPECT_EQ(synth->segmentBytes, kSegment * 4);
    EXPECT_EQ(synth->bufferBytes, 14112);
    ASSERT_NE(synth->streamBuffer, nullptr);
    EXPECT_EQ(synth->streamBuffer->Size(), 14112u);
    EXPECT_EQ(synth->streamBuffer->GetVolume(), kKtSoundVolumeFull);
    EXPECT_EQ(synth->enabled.load(), 1);
    EXPECT_EQ(synth->running.load(), 0);
}

TEST_F(KtSynthTest, InitPutsEveryChannelInItsStartingState) {
    // Dirty a channel first: a second Init must start over.
    synth->channels[77].flags = 3;
    synth->channels[77].volume = -9;
    synth->channels[77].phase = 1234;
    synth->channels[77].wave[200] = 5;
    ASSERT_EQ(synth->Init(&sound, 44100), kNoErr);
    for (const KtSynthChanStat& channel : synth->channels) {
        EXPECT_EQ(channel.flags.load(), 0);
        EXPECT_EQ(channel.volume.load(), 0x400);
        EXPECT_EQ(channel.pitch.load(), 0x3C00);
        EXPECT_EQ(channel.pan.load(), 0);
        EXPECT_EQ(channel.step.load(), 0u);
        EXPECT_EQ(channel.phase.load(), 0u);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(channel.wave[i], i < 128 ? 127 : -128) << "entry " << i;
        }
    }
}

TEST_F(KtSynthTest, PitchTableSteps) {
    // A440: 440 x 256 / 44100 x 65536, truncated.
    EXPECT_EQ(synth->pitchTable[0x4500], 7381975040ull / 44100);
    EXPECT_EQ(synth->pitchTable[0x4500 + 3072], 334783u);  // an octave up: twice, truncated
    EXPECT_EQ(synth->pitchTable[0x4500 - 3072], 83695u);
    EXPECT_EQ(synth->pitchTable[0], 0u);
    EXPECT_GT(synth->pitchTable[1], 0u);
    EXPECT_GT(synth->pitchTable[0x7EFF], synth->pitchTable[0x7EFE]);
    for (int note = 0x7F00; note < 0x8000; ++note) {
        ASSERT_EQ(synth->pitchTable[note], 0u) << "note " << note;
    }
    for (int note = 2; note < 0x7F00; ++note) {
        ASSERT_GE(synth->pitchTable[note], synth->pitchTable[note - 1]) << "note " << note;
    }
}

TEST_F(KtSynthTest, StartStopAndRestart) {
    EXPECT_EQ(synth->Start(), kNoErr);
    EXPECT_EQ(synth->running.load(), 1);
    EXPECT_TRUE(synth->streamBuffer->IsPlaying());
    EXPECT_EQ(synth->Start(), kNoErr);  // already running
    synth->Stop();
    EXPECT_EQ(synth->running.load(), 0);
    EXPECT_FALSE(synth->thread.joinable());
    EXPECT_FALSE(synth->streamBuffer->IsPlaying());
    synth->Stop();  // stopping twice is harmless
    EXPECT_EQ(synth->Start(), kNoErr);
    EXPECT_EQ(synth->running.load(), 1);
}

TEST_F(KtSynthTest, DisposeStopsTheWorkerAndAllowsANewInit) {
    ASSERT_EQ(synth->Start(), kNoErr);
    synth->Dispose();
    EXPECT_EQ(synth->running.load(), 0);
    EXPECT_FALSE(synth->thread.joinable());
    EXPECT_EQ(synth->streamBuffer, nullptr);
    EXPECT_EQ(synth->mixBuffer, nullptr);
    EXPECT_EQ(synth->Start(), kErrNotInitialised);
    ASSERT_EQ(synth->Init(&sound, 44100), kNoErr);
    EXPECT_EQ(synth->Start(), kNoErr);
}

// The effects must never wait behind the game: the worker asks for the
// highest priority as it starts. Where that is refused, as on the headless
// back end every worker test here runs on, it mixes all the same.
TEST_F(KtSynthTest, TheWorkerAsksForTheHighestPriority) {
    PriorityRecorder recorder;
    ASSERT_EQ(synth->Start(), kNoErr);
    const std::thread::id worker = synth->threadId;
    EXPECT_TRUE(recorder.WaitFor(worker, kIThreadPriorityHighest));
    EXPECT_EQ(recorder.Of(worker), std::vector<I_ThreadPriority>{kIThreadPriorityHighest});
    EXPECT_TRUE(recorder.Of(std::this_thread::get_id()).empty());
}

// The sound owns the synthesizer's stream: disposing of the sound first
// (the order of an exit that skipped the synthesizer) stops the worker
// before the stream is freed.
TEST_F(KtSynthTest, ASoundDisposedFirstStopsTheWorkerBeforeItsStreamGoes) {
    ASSERT_EQ(synth->Start(), kNoErr);
    sound.Dispose();
    EXPECT_EQ(synth->running.load(), 0);
    EXPECT_FALSE(synth->thread.joinable());
    EXPECT_EQ(synth->streamBuffer, nullptr);
    EXPECT_EQ(synth->Start(), kErrNotInitialised);
}

// ---------------------------------------------------------------------------
// One segment

struct GainCase {
    const char* name;
    int channelCount;  // channels 0.. sounding, each the same
    int8_t sample;     // the whole waveform
    int16_t volume;
    int16_t pan;
    int16_t left;  // every frame of the segment
    int16_t right;
    int16_t volumeAfter;
    int16_t panAfter;
};

const GainCase kGainCases[] = {
    {"one channel", 1, 127, 0x400, 0, 8128, 8128, 0x400, 0},
    {"four channels reach 32512", 4, 127, 0x400, 0, 32512, 32512, 0x400, 0},
    {"five channels clip high", 5, 127, 0x400, 0, 32767, 32767, 0x400, 0},
    {"five channels clip low", 5, -128, 0x400, 0, -32768, -32768, 0x400, 0},
    {"full pan right doubles the right", 1, 127, 0x400, 0x400, 0, 16256, 0x400, 0x400},
    {"full pan left", 1, 127, 0x400, -0x400, 16256, 0, 0x400, -0x400},
    {"pan beyond the volume inverts the left", 1, 127, 0x200, 0x400, -4064, 12192, 0x200, 0x400},
    {"loud volume taken as 0x400", 1, 127, 0x7FFF, 0, 8128, 8128, 0x400, 0},
    {"wide pan taken as the end", 1, 127, 0x400, 0x7000, 0, 16256, 0x400, 0x400},
    {"wide negative pan", 1, 127, 0x400, -0x7000, 16256, 0, 0x400, -0x400},
    {"zero volume is silent", 1, 127, 0, 0, 0, 0, 0, 0},
    {"negative volume silent and reset", 3, 127, -300, 0x100, 0, 0, 0, 0x100},
    {"the shift rounds down", 1, -1, 1, 0, -1, -1, 1, 0},
    {"small positive sums vanish", 1, 1, 15, 0, 0, 0, 15, 0},
};

class KtSynthGainTest : public KtSynthTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(KtSynthGainTest, EveryFrameHoldsTheSumOfTheGains) {
    const GainCase& c = GetParam();
    for (int n = 0; n < c.channelCount; ++n) {
        FillWave(n, c.sample);
        synth->channels[n].volume = c.volume;
        synth->channels[n].pan = c.pan;
        synth->channels[n].pitch = 0x4500;
        synth->channels[n].flags = kKtSynthOn;
    }
    const std::vector<int16_t> out = Mix();
    for (int32_t frame = 0; frame < kSegment; ++frame) {
        ASSERT_EQ(out[frame * 2], c.left) << "frame " << frame;
        ASSERT_EQ(out[frame * 2 + 1], c.right) << "frame " << frame;
    }
    for (int n = 0; n < c.channelCount; ++n) {
        EXPECT_EQ(synth->channels[n].volume.load(), c.volumeAfter);
        EXPECT_EQ(synth->channels[n].pan.load(), c.panAfter);
    }
}

INSTANTIATE_TEST_SUITE_P(Mix, KtSynthGainTest, ::testing::ValuesIn(kGainCases),
                         [](const ::testing::TestParamInfo<GainCase>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

TEST_F(KtSynthTest, ChannelsThatAreOffOrDisabledAddNothing) {
    FillWave(3, 100);
    synth->channels[3].flags = kKtSynthNoise;  // noise bit without the on bit
    synth->channels[3].volume = -5;
    for (int16_t sample : Mix()) ASSERT_EQ(sample, 0);
    EXPECT_EQ(synth->channels[3].volume.load(), -5);  // an off channel is not touched

    synth->channels[3].flags = kKtSynthOn;
    synth->channels[3].volume = 0x400;
    synth->enabled = 0;
    for (int16_t sample : Mix()) ASSERT_EQ(sample, 0);
    synth->enabled = 1;
    EXPECT_EQ(Mix()[0], 100 * 0x400 >> 4);
}

TEST_F(KtSynthTest, A440IsASquareOf440Hz) {
    KtSynthChanStat& channel = synth->channels[0];
    channel.pitch = 0x4500;
    channel.flags = kKtSynthOn;
    // Two seconds: the wave starts high, so every cycle has one rise.
    int rises = 0;
    int16_t previous = 0;
    int32_t firstLow = -1;
    for (int segment = 0; segment < 100; ++segment) {
        const std::vector<int16_t> out = Mix();
        EXPECT_EQ(channel.step.load(), 167391u);
        for (int32_t frame = 0; frame < kSegment; ++frame) {
            const int16_t left = out[frame * 2];
            ASSERT_TRUE(left == 8128 || left == -8192) << left;
            ASSERT_EQ(out[frame * 2 + 1], left);
            if (left < 0 && firstLow < 0) firstLow = segment * kSegment + frame;
            if (previous < 0 && left > 0) ++rises;
            previous = left;
        }
        // The phase carries on between segments within 8.16 bits.
        ASSERT_LT(channel.phase.load(), 0x1000000u);
    }
    EXPECT_EQ(rises, 879);  // 880 cycles, the first rise is the start itself
    // Half a cycle: 128 wave entries at 167391 / 65536 entries a frame.
    EXPECT_EQ(firstLow, 51);
}

TEST_F(KtSynthTest, PhaseAfterASegmentKeepsItsLow24Bits) {
    KtSynthChanStat& channel = synth->channels[9];
    channel.pitch = 0x4500;
    channel.phase = 0xAB000000u;  // high bits a writer may have left
    channel.flags = kKtSynthOn;
    Mix();
    EXPECT_EQ(channel.phase.load(), (0xAB000000u + 882u * 167391u) & 0xFFFFFFu);
}

TEST_F(KtSynthTest, NotesWithoutAStepAreSilentAndKeepTheirPhase) {
    for (int16_t pitch : {int16_t(0), int16_t(0x7F00), int16_t(0x7FFF), int16_t(-0x100)}) {
        KtSynthChanStat& channel = synth->channels[5];
        channel.pitch = pitch;
        channel.phase = 0x123456;
        channel.step = 99;
        channel.flags = kKtSynthOn;
        for (int16_t sample : Mix()) ASSERT_EQ(sample, 0) << "pitch " << pitch;
        EXPECT_EQ(channel.step.load(), 0u);
        EXPECT_EQ(channel.phase.load(), 0x123456u);
    }
}

TEST_F(KtSynthTest, NoiseHoldsEachValueForPitchPlusOneFrames) {
    KtSynthChanStat& channel = synth->channels[17];
    channel.flags = kKtSynthOn | kKtSynthNoise;
    channel.pitch = 4;
    channel.volume = 0x400;
    // Three segments: 882 frames is not a whole number of holds, so the
    // hold has to carry over from one segment to the next.
    std::vector<int16_t> left;
    for (int segment = 0; segment < 3; ++segment) {
        const std::vector<int16_t> out = Mix();
        for (int32_t frame = 0; frame < kSegment; ++frame) left.push_back(out[frame * 2]);
    }
    uint32_t state = 0;
    for (size_t frame = 0; frame < left.size(); ++frame) {
        if (frame % 5 == 4) state = state * 0xDFB + 0x350B;  // the 5th, 10th.. frame
        const int8_t value = static_cast<int8_t>((state >> 1) & 0xFF);
        ASSERT_EQ(left[frame], value * 0x400 >> 4) << "frame " << frame;
    }
    EXPECT_EQ(channel.phase.load(), state);
    EXPECT_EQ(channel.step.load(), (3u * 882u) % 5u);
}

TEST_F(KtSynthTest, NoiseHoldIsComparedUnsigned) {
    KtSynthChanStat& channel = synth->channels[1];
    channel.flags = kKtSynthOn | kKtSynthNoise;
    channel.pitch = -1;   // read as 65535 frames, not as "always new"
    channel.phase = 0x2;  // noise sample 1
    const std::vector<int16_t> out = Mix();
    for (int32_t frame = 0; frame < kSegment; ++frame) {
        ASSERT_EQ(out[frame * 2], 1 * 0x400 >> 4) << "frame " << frame;
    }
    EXPECT_EQ(channel.phase.load(), 0x2u);
    EXPECT_EQ(channel.step.load(), 882u);
}

// ---------------------------------------------------------------------------
// The hook

KtSynth* gHookedSynth = nullptr;
int gHookCalls = 0;

void HalveChannelTwo(KtSynth* synth) {
    gHookedSynth = synth;
    ++gHookCalls;
    synth->channels[2].volume = 0x200;
}

TEST_F(KtSynthTest, TheHookRunsBeforeEverySegmentIsMixed) {
    FillWave(2, 127);
    synth->channels[2].flags = kKtSynthOn;
    synth->channels[2].pitch = 0x4500;
    gHookedSynth = nullptr;
    gHookCalls = 0;
    synth->hook = &HalveChannelTwo;
    EXPECT_EQ(Mix()[0], 4064);  // the hook's volume, not the 0x400 before it
    synth->enabled = 0;
    Mix();  // a disabled synthesizer still runs the hook
    EXPECT_EQ(gHookCalls, 2);
    EXPECT_EQ(gHookedSynth, synth.get());
}

// ---------------------------------------------------------------------------
// The worker on the headless output

// Pulls frames from the headless output and waits until the worker has
// written every segment that is due, so the capture does not depend on how
// fast the worker wakes up.
std::vector<int16_t> PullInStep(KtSynth& synth, int32_t frames, int32_t chunk) {
    std::vector<int16_t> captured;
    std::vector<int16_t> block(static_cast<size_t>(chunk) * 2);
    for (int32_t done = 0; done < frames; done += chunk) {
        EXPECT_EQ(I_SoundHeadlessPull(block.data(), chunk), chunk);
        captured.insert(captured.end(), block.begin(), block.end());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (synth.IsMixDue() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        EXPECT_FALSE(synth.IsMixDue());
    }
    return captured;
}

TEST_F(KtSynthTest, TheWorkerFillsEachSegmentAfterItHasPlayed) {
    ASSERT_EQ(sound.silent, 0) << "the headless output should be free";
    FillWave(0, 127);
    synth->channels[0].pitch = 0x4500;
    synth->channels[0].flags = kKtSynthOn;
    ASSERT_EQ(synth->Start(), kNoErr);
    EXPECT_EQ(synth->lastSegment.load(), -1);

    const std::vector<int16_t> out = PullInStep(*synth, kSegment * 6, 441);
    // The ring starts silent: segment 0 is first written once segment 1
    // plays, and heard when the cursor comes round to it again, four
    // segments (80 ms) after the start.
    for (int32_t frame = 0; frame < kSegment * 4; ++frame) {
        ASSERT_EQ(out[frame * 2], 0) << "frame " << frame;
    }
    for (int32_t frame = kSegment * 4; frame < kSegment * 6; ++frame) {
        ASSERT_EQ(out[frame * 2], 8128) << "frame " << frame;
        ASSERT_EQ(out[frame * 2 + 1], 8128) << "frame " << frame;
    }
    // The cursor is at the start of segment 2 (5292 frames = 6 segments
    // played, 1.5 turns of the ring): segments 0 and 1 are written again.
    EXPECT_EQ(synth->lastSegment.load(), 1);
}

TEST_F(KtSynthTest, AChangeIsHeardThreeToFourSegmentsLater) {
    ASSERT_EQ(sound.silent, 0);
    FillWave(4, 64);
    synth->channels[4].pitch = 0x4500;
    ASSERT_EQ(synth->Start(), kNoErr);
    PullInStep(*synth, kSegment * 5, 294);
    // The game turns the channel on in the middle of segment 1.
    PullInStep(*synth, 441, 441);
    synth->channels[4].flags = kKtSynthOn;
    const std::vector<int16_t> out = PullInStep(*synth, kSegment * 5, 441);
    // Frames from 5733 (= 6.5 segments) on. Segment 1 is written when the
    // cursor leaves it, 441 frames on; it plays again 3 segments later.
    int32_t firstSound = -1;
    for (size_t frame = 0; frame < out.size() / 2; ++frame) {
        if (out[frame * 2] != 0) {
            firstSound = static_cast<int32_t>(frame);
            break;
        }
    }
    EXPECT_EQ(firstSound, 441 + kSegment * 3);
    EXPECT_EQ(out[(441 + kSegment * 3) * 2], 64 * 0x400 >> 4);
}

// The worker sleeps until the device's mix moves the cursor out of the
// segment it waits for: one wake per segment mixed, where a worker that
// looks every few milliseconds wakes many times per segment (and one that
// missed the device's signal would mix nothing). The pulls are the device's
// own size, so a segment is due at every second or so.
TEST_F(KtSynthTest, TheWorkerWakesOncePerSegmentTheDeviceHasPlayed) {
    ASSERT_EQ(sound.silent, 0);
    ASSERT_EQ(synth->Start(), kNoErr);
    PullInStep(*synth, kSegment * 40, kISoundBufferFrames);
    const uint32_t mixed = synth->segmentsMixed.load();
    const uint32_t wakes = synth->wakes.load();
    // 69 pulls of 512 frames play 40 whole segments, each rewritten once
    // the cursor has left it.
    EXPECT_EQ(mixed, 40u);
    EXPECT_LE(wakes, mixed + 1) << "more wakes than segments";
    EXPECT_GE(wakes, mixed - 1) << "segments mixed without a wake between them";
}

// Silent (no output could be opened), the cursor follows the clock, and the
// worker sleeps exactly as long as the rest of the segment takes to play.
TEST(KtSynthSilentTest, TheWorkerWakesWhenTheClockBringsTheNextSegment) {
    ASSERT_EQ(I_SystemInit(1), 0);
    I_SoundHeadlessSetAvailable(0);
    KtSound silentSound;
    ASSERT_EQ(silentSound.Alloc(kWindow, 64, 4), kNoErr);
    ASSERT_EQ(silentSound.silent, 1);
    auto synth = std::make_unique<KtSynth>();
    ASSERT_EQ(synth->Init(&silentSound, 44100), kNoErr);
    ASSERT_EQ(synth->Start(), kNoErr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (synth->segmentsMixed.load() < 10 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    synth->Stop();
    const uint32_t mixed = synth->segmentsMixed.load();
    const uint32_t wakes = synth->wakes.load();
    synth->Dispose();
    silentSound.Dispose();
    I_SoundHeadlessSetAvailable(1);
    ASSERT_GE(mixed, 10u);
    // The stop's own wake may come on top.
    EXPECT_LE(wakes, mixed + 2);
}

// The names `top -H` and perf show for a thread of this process.
std::vector<std::string> ThreadNames() {
    std::vector<std::string> names;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return names;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    closedir(tasks);
    return names;
}

TEST_F(KtSynthTest, TheWorkerIsNamed) {
    ASSERT_EQ(synth->Start(), kNoErr);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : ThreadNames()) found = found || name == "vantor-synth";
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(found);
}

}  // namespace
