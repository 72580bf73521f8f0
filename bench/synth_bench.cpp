// The sound-effect synthesizer: the cost of mixing one segment with the
// game's channels sounding, and (on request) the delay from a channel change
// on the game's thread to the sound reaching a real output device.
//
// The latency benchmark needs a real SDL audio output and runs only with
// VANTOR_REAL_AUDIO=1; on a machine without sound hardware SDL's disk driver
// stands in at the real pace:
//
//   export VANTOR_REAL_AUDIO=1 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/tmp/vantor-bench.raw
//   vantor_bench --benchmark_filter=BM_SynthLatency
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/kterrors.h"
#include "engine/ktsound.h"
#include "engine/ktsynth.h"
#include "platform/i_system.h"

namespace {

int gWindowStandIn;

// The channels a drive at speed keeps busy: the engine voices, rumble,
// squeal, ticks, landing, beep, and all four effect channels (one of them
// noise).
void SoundTheGameChannels(KtSynth& synth) {
    const int tones[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 16, 18, 19};
    int16_t note = 0x2400;
    for (int number : tones) {
        KtSynthChanStat& channel = synth.channels[number];
        for (int i = 0; i < kKtSynthWaveLength; ++i) channel.wave[i] = static_cast<int8_t>(i - 128);
        channel.pitch = note;
        channel.volume = 0x300;
        channel.pan = static_cast<int16_t>((number % 3 - 1) * 0x100);
        channel.flags = kKtSynthOn;
        note = static_cast<int16_t>(note + 0x3C0);
    }
    synth.channels[17].pitch = 4;
    synth.channels[17].flags = kKtSynthOn | kKtSynthNoise;
}

void BM_SynthSegment(benchmark::State& state) {
    KtSound sound;
    auto synth = std::make_unique<KtSynth>();
    if (I_SystemInit(1) != 0 || sound.Alloc(&gWindowStandIn, 64, 4) != kNoErr ||
        synth->Init(&sound, 44100) != kNoErr) {
        state.SkipWithError("headless sound did not start");
        return;
    }
    SoundTheGameChannels(*synth);
    std::vector<int16_t> out(static_cast<size_t>(synth->segmentFrames) * 2);
    for (auto _ : state) {
        synth->MixSegment(out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * synth->segmentFrames);
    synth->Dispose();
    sound.Dispose();
    I_SystemShutdown();
}
BENCHMARK(BM_SynthSegment)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------
// Latency on the real output

using Clock = std::chrono::steady_clock;

// Follows the stream's play cursor as a running total of frames played, so
// positions can be compared across turns of the ring. Must be read more
// often than once a turn (80 ms).
class CursorTracker {
public:
    explicit CursorTracker(KtSoundStream* stream) : stream(stream) { Read(); }

    uint64_t Read() {
        uint32_t play = 0;
        stream->GetCurrentPosition(&play, nullptr);
        const uint32_t ring = stream->Size();
        if (started) total += ((play + ring - last) % ring) / kKtSoundBytesPerFrame;
        last = play;
        started = true;
        return total;
    }
    uint32_t Last() const { return last; }

private:
    KtSoundStream* stream;
    uint32_t last = 0;
    uint64_t total = 0;
    bool started = false;
};

bool SegmentHasSound(KtSynth& synth, int segment) {
    void* region1 = nullptr;
    uint32_t bytes1 = 0;
    const uint32_t offset = static_cast<uint32_t>(segment * synth.segmentBytes);
    if (synth.streamBuffer->Lock(offset, static_cast<uint32_t>(synth.segmentBytes), &region1,
                                 &bytes1, nullptr, nullptr) != kNoErr) {
        return false;
    }
    const int16_t* frames = static_cast<const int16_t*>(region1);
    const bool sound = frames[0] != 0;
    synth.streamBuffer->Unlock(region1, bytes1, nullptr, 0);
    return sound;
}

// Seconds from turning a channel on to the output's callback taking the
// first frame of it; a negative value when it never came.
double MeasureOneChange(KtSynth& synth) {
    KtSynthChanStat& channel = synth.channels[0];
    CursorTracker cursor(synth.streamBuffer);
    const int bytesPerSegment = synth.segmentBytes;
    const uint32_t ring = synth.streamBuffer->Size();
    int seenSegment = synth.lastSegment.load();
    bool targetKnown = false;
    uint64_t target = 0;

    const Clock::time_point start = Clock::now();
    channel.flags = kKtSynthOn;
    while (Clock::now() - start < std::chrono::milliseconds(500)) {
        const uint64_t played = cursor.Read();
        if (!targetKnown) {
            const int mixed = synth.lastSegment.load();
            if (mixed != seenSegment) {
                seenSegment = mixed;
                if (mixed >= 0 && SegmentHasSound(synth, mixed)) {
                    // It plays when the cursor next comes round to its start.
                    const uint32_t at = static_cast<uint32_t>(mixed * bytesPerSegment);
                    target = played + ((at + ring - cursor.Last()) % ring) / kKtSoundBytesPerFrame;
                    targetKnown = true;
                }
            }
        } else if (played > target) {
            return std::chrono::duration<double>(Clock::now() - start).count();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return -1.0;
}

void BM_SynthLatencyRealAudio(benchmark::State& state) {
    const char* wanted = getenv("VANTOR_REAL_AUDIO");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0) {
        state.SkipWithError("set VANTOR_REAL_AUDIO=1 to measure on the real output");
        return;
    }
    // No window is opened: the dummy video driver lets SDL start anywhere.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    KtSound sound;
    auto synth = std::make_unique<KtSynth>();
    if (I_SystemInit(0) != 0 || sound.Alloc(&gWindowStandIn, 64, 4) != kNoErr || sound.silent ||
        synth->Init(&sound, 44100) != kNoErr || synth->Start() != kNoErr) {
        state.SkipWithError("no real audio output could be opened");
        synth->Dispose();
        sound.Dispose();
        I_SystemShutdown();
        return;
    }
    for (int8_t& sample : synth->channels[0].wave) sample = 100;
    synth->channels[0].pitch = 0x4500;
    double worst = 0.0;
    double best = 1e9;
    for (auto _ : state) {
        synth->channels[0].flags = 0;
        // Let the whole ring and the device's buffer play out silent.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double seconds = MeasureOneChange(*synth);
        if (seconds < 0) {
            state.SkipWithError("the change never reached the output");
            break;
        }
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        best = std::min(best, seconds);
    }
    state.counters["min_ms"] = best * 1000.0;
    state.counters["max_ms"] = worst * 1000.0;
    state.counters["device_frames"] = sound.OutputLatencyFrames();
    synth->Dispose();
    sound.Dispose();
    I_SystemShutdown();
}
BENCHMARK(BM_SynthLatencyRealAudio)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
