// Small songs built directly in memory for the music engine's tests, and an
// engine with host-pulled output to play them.
#ifndef VANTOR_TESTS_TNTEST_SUPPORT_H
#define VANTOR_TESTS_TNTEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/newptr.h"
#include "music/tndataspace.h"
#include "music/tnentry.h"
#include "music/tnsoundtrack.h"

namespace tntest {

constexpr uint32_t kRate44k = 44100u * 65536u;

struct Cmd {
    int32_t time;
    int32_t channel;
    int32_t command;
    int32_t param;
};

// A guarded sample as the loader leaves it (plain copy, then optimised).
// Loop points in frames.
inline TnSample* MakeSample(const std::vector<int16_t>& frames, uint32_t loopFlags = 0,
                            int32_t loopStart = 0, int32_t loopEnd = 0, uint32_t rate = kRate44k,
                            int32_t baseNote = kTnSTNoteDefault) {
    TnSample* sample = TnSTNewSample();
    int32_t bytes = static_cast<int32_t>(frames.size() * 2);
    sample->data = static_cast<int16_t*>(NewPtrClear(bytes));
    if (bytes > 0) std::memcpy(sample->data, frames.data(), static_cast<size_t>(bytes));
    sample->length = bytes;
    sample->loopFlags = loopFlags;
    sample->loopStart = loopStart * 2;
    sample->loopEnd = loopEnd * 2;
    sample->loopLength = (loopEnd - loopStart) * 2;
    sample->defaultVolume = 0x10000;
    sample->rate = rate;
    sample->baseNote = baseNote;
    EXPECT_EQ(TnSTOptimizeSampleFirstTime(sample), 0);
    return sample;
}

// One pattern queue in a single block: the head, then the commands (which
// must be in time order).
inline TnSTQElem* MakePattern(const std::vector<Cmd>& cmds) {
    int32_t count = static_cast<int32_t>(cmds.size()) + 1;
    TnSTQElem* queue = TnSTNewQueue(count);
    for (size_t i = 0; i < cmds.size(); i++) {
        queue[i + 1].time = cmds[i].time;
        queue[i + 1].channel = cmds[i].channel;
        queue[i + 1].command = cmds[i].command;
        queue[i + 1].param = cmds[i].param;
    }
    for (int32_t i = 0; i + 1 < count; i++) queue[i].next = &queue[i + 1];
    queue[0].param = static_cast<int32_t>(kTnSTQueueSingleBlock);
    return queue;
}

// A track with the given patterns, positions and samples, locked.
inline TnSoundTrack* MakeTrack(const std::vector<std::vector<Cmd>>& patterns,
                               const std::vector<int32_t>& positions,
                               const std::vector<TnSample*>& samples = {}) {
    TnSoundTrack* track = TnSTNew();
    TnSTReshapePatternList(track, static_cast<int32_t>(patterns.size()));
    for (size_t i = 0; i < patterns.size(); i++) track->patterns[i] = MakePattern(patterns[i]);
    TnSTReshapePositionList(track, static_cast<int32_t>(positions.size()));
    for (size_t i = 0; i < positions.size(); i++) track->positions[i] = positions[i];
    if (!samples.empty()) {
        TnSTReshapeSampleList(track, static_cast<int32_t>(samples.size()));
        for (size_t i = 0; i < samples.size(); i++) track->samples[i] = samples[i];
    }
    TnSTLock(track);
    return track;
}

// Commands that start sample `sample` on a channel at time t at full
// volume, centre pan, its base note.
inline std::vector<Cmd> StartVoice(int32_t t, int32_t channel, int32_t sample,
                                   int32_t note = kTnSTNoteDefault) {
    return {{t, channel, kTnSTCmdSampleSet, sample},
            {t, channel, kTnSTCmdNoteSet, note},
            {t, channel, kTnSTCmdPhaseSet, 0},
            {t, channel, kTnSTCmdActiveSet, kTnSTActiveSounding | kTnSTActiveKeyHeld}};
}

inline std::vector<Cmd> Join(std::initializer_list<std::vector<Cmd>> parts) {
    std::vector<Cmd> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An engine without a device, pulled by the test.
class Engine {
public:
    explicit Engine(int32_t channels = 8, int32_t blockFrames = 1024) {
        EXPECT_EQ(TnInit(&pb, nullptr, nullptr, channels, blockFrames), 0);
    }
    ~Engine() {
        TnDispose(&pb);
        TnSTDispose(track);
    }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Inserts (and owns) track, prepares it at 44.1 kHz with 440 Hz tuning
    // and full host volume, endless loops, and starts it.
    void Play(TnSoundTrack* song) {
        track = song;
        ASSERT_EQ(TnSndTrkInsert(&pb, track), 0);
        TnSetA4Freq(&pb, 440 * 65536);
        TnSetMasterVol(&pb, 0x10000);
        TnSetMVolFadeAmount(&pb, 0);
        ASSERT_EQ(TnPrepare(&pb, 16, 1, kRate44k, 0), 0);
        ASSERT_EQ(TnStart(&pb), 0);
    }

    std::vector<int16_t> Render(int32_t frames) {
        std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
        EXPECT_EQ(TnRender(&pb, out.data(), frames), 0);
        return out;
    }

    TnDataSpace* ds() { return pb.dataSpace; }
    TnChannel* ch(int n) { return pb.dataSpace->channels[n]; }
    bool Ended() { return (ds()->engineFlags.load() & kTnFlagEnded) != 0; }

    TnParamBlock pb;
    TnSoundTrack* track = nullptr;
};

}  // namespace tntest

#endif
