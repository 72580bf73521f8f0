// The music engine: the cost of mixing voices with the game's renderer (no
// interpolation) and, beside it, the cubic one; and the whole game
// soundtrack rendered as the worker would, as a real-time factor.
//
// BM_MusicRenderSoundtrack reads music.ixm from the data archive: the
// archive named by VANTOR_CAR_DAT, else car.dat in the current directory
// (run from the build folder). Without it the benchmark is skipped.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstring>
#include <vector>

#include "common/newptr.h"
#include "engine/ldaloader.h"
#include "music/tnchannel.h"
#include "music/tndataspace.h"
#include "music/tnentry.h"
#include "music/tnfile.h"
#include "music/tnrender.h"
#include "music/tnsoundtrack.h"

namespace {

constexpr int32_t kBlockFrames = 1024;

// A looped 16-bit sample stored the way the loader stores one: a plain copy
// moved into its guarded block.
TnSample* NewLoopedSample(int32_t frames, int32_t seed) {
    TnSample* sample = TnSTNewSample();
    sample->data = static_cast<int16_t*>(NewPtrClear(frames * 2));
    for (int32_t i = 0; i < frames; i++)
        sample->data[i] = static_cast<int16_t>(((i * (seed + 3)) % 512 - 256) * 100);
    sample->length = frames * 2;
    sample->loopFlags = kTnSTLoopForward;
    sample->loopStart = 200;
    sample->loopEnd = frames * 2;
    sample->loopLength = sample->loopEnd - sample->loopStart;
    TnSTOptimizeSampleFirstTime(sample);
    return sample;
}

// N channels of an engine, each sounding its own looped sample at its own
// pitch, volume and pan, as a busy song would.
class VoiceRig {
public:
    explicit VoiceRig(int32_t voices) {
        TnInit(&pb, nullptr, nullptr, voices, kBlockFrames);
        for (int32_t v = 0; v < voices; v++) {
            TnSample* sample = NewLoopedSample(2000 + 37 * v, v);
            samples.push_back(sample);
            TnChannel* ch = pb.dataSpace->channels[v];
            TN_LOAD_SAMPLE(pb.dataSpace, ch, 0, sample);
            ch->active = 1;
            ch->effVolume = 0x4000 + 64 * v;
            ch->effPan = (v * 97) % 8192 - 4096;
            int32_t step = 0xC000 + 613 * v;
            ch->stepInt = (step >> 15) & 0x1FFFE;
            ch->stepFrac = step & 0xFFFF;
        }
    }
    ~VoiceRig() {
        TnDispose(&pb);
        for (TnSample* sample : samples) TnSTDisposeSample(sample);
    }
    VoiceRig(const VoiceRig&) = delete;
    VoiceRig& operator=(const VoiceRig&) = delete;

    void RenderBlock(TnFillProc proc) {
        TnDataSpace* ds = pb.dataSpace;
        std::memset(ds->mixBuffer, 0, sizeof(int32_t) * 2 * kBlockFrames);
        for (int32_t c = 0; c < ds->channelCount; c++) proc(ds, ds->channels[c], 0, kBlockFrames);
        benchmark::DoNotOptimize(ds->mixBuffer[0]);
    }

private:
    TnParamBlock pb;
    std::vector<TnSample*> samples;
};

void RenderVoices(benchmark::State& state, TnFillProc proc) {
    int32_t voices = static_cast<int32_t>(state.range(0));
    VoiceRig rig(voices);
    for (auto _ : state) rig.RenderBlock(proc);
    state.SetItemsProcessed(state.iterations() * voices * kBlockFrames);
    state.counters["ns_per_voice_frame"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * voices * kBlockFrames,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

void BM_MusicRenderVoices(benchmark::State& state) { RenderVoices(state, TN_DBPROC_FILLCHANNEL); }
BENCHMARK(BM_MusicRenderVoices)->Arg(16)->Arg(64)->Arg(256);

void BM_MusicRenderVoicesCubic(benchmark::State& state) {
    RenderVoices(state, TN_DBPROC_FILLCHANNEL_INTERP3);
}
BENCHMARK(BM_MusicRenderVoicesCubic)->Arg(16)->Arg(64)->Arg(256);

// Cue 0 of the game's soundtrack for 60 s of audio (whole blocks), set up as the boot sets
// the engine up, rendered block by block.
void BM_MusicRenderSoundtrack(benchmark::State& state) {
    const char* path = getenv("VANTOR_CAR_DAT");
    LDALoader loader;
    if (loader.Open(path != nullptr ? path : "car.dat", 0, 0, 0, 0, 0) != 0) {
        state.SkipWithError("no car.dat (set VANTOR_CAR_DAT)");
        return;
    }
    FIOHandle file = kFIOInvalidHandle;
    int32_t cues[kTnMusicCueSlots] = {};
    TnSoundTrack* track = nullptr;
    if (loader.SeekData("music.ixm", &file) != 0 || TnReadMusicCues(file, cues) != 0 ||
        TnSTLoadFromTNF(file, nullptr, &track) != 0) {
        state.SkipWithError("car.dat holds no loadable music.ixm");
        return;
    }
    TnSTLock(track);
    TnParamBlock pb;
    TnInit(&pb, nullptr, nullptr, 256, kBlockFrames);
    TnSndTrkInsert(&pb, track);
    TnSetA4Freq(&pb, 443 * 65536);
    TnSetSpeedPercent(&pb, 100 * 65536);
    TnSetMVolFadeAmount(&pb, 0);
    TnSetSurroundType(&pb, 1);
    TnSetMasterVol(&pb, 0x8000);
    const int32_t frames = (60 * 44100 + kBlockFrames - 1) / kBlockFrames * kBlockFrames;
    std::vector<int16_t> out(2 * static_cast<size_t>(kBlockFrames));
    int64_t soundingFrames = 0;  // a silent song would make the figure meaningless
    for (auto _ : state) {
        TnPrepare(&pb, 16, 1, 44100u << 16, 0);
        TnStart(&pb);
        TnSetPosRequest(&pb, cues[0]);
        soundingFrames = 0;
        for (int32_t done = 0; done < frames; done += kBlockFrames) {
            TnRender(&pb, out.data(), kBlockFrames);
            for (int32_t i = 0; i < kBlockFrames; i++)
                soundingFrames += (out[2 * i] | out[2 * i + 1]) != 0;
        }
        TnStop(&pb);
    }
    state.counters["sounding_share"] = static_cast<double>(soundingFrames) / frames;
    state.counters["realtime_factor"] = benchmark::Counter(
        static_cast<double>(frames) / 44100.0 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    TnDispose(&pb);
    TnSTDispose(track);
}
BENCHMARK(BM_MusicRenderSoundtrack)->Unit(benchmark::kMillisecond);

}  // namespace
