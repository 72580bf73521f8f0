#include "tools/databuild/songsynth.h"

namespace {

const double kFullScale = 32767.0;
const int32_t kNoteC4 = 60;
const int32_t kNoteA4 = 69;
const uint32_t kA4Hz = 440;
// Waves longer than this many frames a second would not fit the 16.16 rate
// field; they are pitched an octave lower (and the base note with them).
const uint64_t kMaxWaveRate = 44100;

int16_t ToSample(double value) {
    if (value > kFullScale) value = kFullScale;
    if (value < -kFullScale) value = -kFullScale;
    // Round half away from zero, by hand: no dependence on the rounding mode.
    return static_cast<int16_t>(value >= 0 ? static_cast<int32_t>(value + 0.5)
                                           : -static_cast<int32_t>(-value + 0.5));
}

// A small xorshift generator: the same seed, the same noise everywhere.
struct NoiseSource {
    uint32_t state;
    explicit NoiseSource(int32_t seed)
        : state(seed == 0 ? 0x9E3779B9u : static_cast<uint32_t>(seed)) {}
    double Next() {  // -1 .. 1
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(static_cast<int32_t>(state >> 16) - 32768) / 32768.0;
    }
};

double WaveValue(const SynthParamsRec& params, int32_t i) {
    const double n = params.cycle;
    const double x = i / n;  // 0 .. 1 over the cycle
    switch (params.shape) {
    case kSynthPulse:
        return i * 100 < params.duty * params.cycle ? 1.0 : -1.0;
    case kSynthTriangle:
        return x < 0.5 ? -1.0 + 4.0 * x : 3.0 - 4.0 * x;
    case kSynthSaw:
        return 1.0 - 2.0 * x;
    default:
        return SongSynth_SinTurns(x);
    }
}

void MakeWave(const SynthParamsRec& params, TnfSampleRec* sample) {
    const double peak = kFullScale * params.level / 100.0;
    sample->frames.resize(static_cast<size_t>(params.cycle));
    for (int32_t i = 0; i < params.cycle; i++)
        sample->frames[i] = ToSample(peak * WaveValue(params, i));
    sample->loopFlags = 1;
    sample->loopStart = 0;
    sample->loopEnd = params.cycle;
    // One cycle at A = 440 Hz on A-4, or octaves lower for long cycles.
    int octavesDown = 0;
    while ((static_cast<uint64_t>(params.cycle) * kA4Hz >> octavesDown) > kMaxWaveRate)
        octavesDown++;
    sample->rate =
        static_cast<uint32_t>((static_cast<uint64_t>(params.cycle) * kA4Hz << 16) >> octavesDown);
    sample->baseNote = (kNoteA4 - 12 * octavesDown) * 256;
}

void MakeNoise(const SynthParamsRec& params, TnfSampleRec* sample) {
    const double peak = kFullScale * params.level / 100.0;
    NoiseSource noise(params.seed);
    sample->frames.resize(static_cast<size_t>(params.length));
    for (auto& frame : sample->frames) frame = ToSample(peak * noise.Next());
    sample->loopFlags = 1;
    sample->loopStart = 0;
    sample->loopEnd = params.length;
    sample->rate = static_cast<uint32_t>(kSynthOutputRate) << 16;
    sample->baseNote = kNoteC4 * 256;
}

double Power(double base, int exponent) {
    double result = 1.0;
    for (int i = 0; i < exponent; i++) result *= base;
    return result;
}

// A 2 ms rise keeps the drums from clicking.
double Attack(int32_t frame) {
    const double rise = kSynthOutputRate * 0.002;
    return frame < rise ? frame / rise : 1.0;
}

void MakeDrum(const SynthParamsRec& params, TnfSampleRec* sample) {
    const double peak = kFullScale * params.level / 100.0;
    const int32_t frames =
        static_cast<int32_t>(static_cast<int64_t>(params.length) * kSynthOutputRate / 1000);
    NoiseSource noise(params.seed);
    sample->frames.resize(static_cast<size_t>(frames));
    double phase = 0.0;
    double previousNoise = 0.0;
    for (int32_t i = 0; i < frames; i++) {
        const double u = static_cast<double>(i) / frames;  // 0 .. 1 over the hit
        const double fall = 1.0 - u;
        double value = 0.0;
        if (params.shape == kSynthKick) {
            // The pitch drops fast at first, then settles on the end value.
            const double hz = params.end + (params.start - params.end) * Power(fall, 4);
            phase += hz / kSynthOutputRate;
            value = SongSynth_SinTurns(phase) * Power(fall, 2);
        } else if (params.shape == kSynthSnare) {
            phase += static_cast<double>(params.tone) / kSynthOutputRate;
            const double snappy = params.snappy / 100.0;
            value = (1.0 - snappy) * SongSynth_SinTurns(phase) * Power(fall, 4) +
                    snappy * noise.Next() * Power(fall, 2);
        } else {
            // Differenced noise: the low end removed leaves the metallic hiss.
            const double white = noise.Next();
            value = 0.5 * (white - previousNoise) * Power(fall, 3);
            previousNoise = white;
        }
        sample->frames[i] = ToSample(peak * value * Attack(i));
    }
    sample->loopFlags = 0;
    sample->loopStart = 0;
    sample->loopEnd = 0;
    sample->rate = static_cast<uint32_t>(kSynthOutputRate) << 16;
    sample->baseNote = kNoteC4 * 256;
}

}  // namespace

double SongSynth_SinTurns(double turns) {
    // Reduce to -0.5 .. 0.5 turns, then to -0.25 .. 0.25 by symmetry, where
    // a short odd series is accurate to well below one 16-bit step.
    double x = turns - static_cast<double>(static_cast<int64_t>(turns));
    if (x > 0.5) x -= 1.0;
    if (x < -0.5) x += 1.0;
    if (x > 0.25) x = 0.5 - x;
    if (x < -0.25) x = -0.5 - x;
    const double r = x * 6.283185307179586;
    const double r2 = r * r;
    double term = r;
    double sum = r;
    for (int k = 1; k <= 8; k++) {
        term = -term * r2 / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

bool SongSynth_IsWave(SynthShape shape) {
    return shape == kSynthPulse || shape == kSynthTriangle || shape == kSynthSaw ||
           shape == kSynthSine;
}

SynthParamsRec SongSynth_Defaults(SynthShape shape) {
    SynthParamsRec params;
    params.shape = shape;
    switch (shape) {
    case kSynthKick:
        params.level = 100;
        params.length = 220;
        break;
    case kSynthSnare:
        params.level = 100;
        params.length = 180;
        break;
    case kSynthHat:
        params.level = 100;
        params.length = 45;
        break;
    default:
        break;
    }
    return params;
}

void SongSynth_Make(const SynthParamsRec& params, TnfSampleRec* sample) {
    if (SongSynth_IsWave(params.shape)) {
        MakeWave(params, sample);
    } else if (params.shape == kSynthNoise) {
        MakeNoise(params, sample);
    } else {
        MakeDrum(params, sample);
    }
}
