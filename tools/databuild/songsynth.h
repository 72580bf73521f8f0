// The sample synthesizer of the song build: one-cycle waves, looped noise
// and three drum shapes, made from a handful of numbers.
//
// Only additions, multiplications and divisions of doubles are used (the
// sine is our own series), so the same description gives the same sample
// bytes on every machine that follows IEEE arithmetic.
#ifndef VANTOR_TOOLS_DATABUILD_SONGSYNTH_H
#define VANTOR_TOOLS_DATABUILD_SONGSYNTH_H

#include <cstdint>

#include "tools/datawriters/tnfwriter.h"

enum SynthShape {
    kSynthPulse,
    kSynthTriangle,
    kSynthSaw,
    kSynthSine,
    kSynthNoise,
    kSynthKick,
    kSynthSnare,
    kSynthHat,
};

// Every value in the units the song text uses; SongSynth_Defaults fills in
// those of a shape.
struct SynthParamsRec {
    SynthShape shape = kSynthPulse;
    int32_t level = 60;     // peak, percent of full scale
    int32_t duty = 50;      // pulse: percent of the cycle high
    int32_t cycle = 64;     // waves: frames per cycle
    int32_t length = 8192;  // noise: frames; drums: milliseconds
    int32_t seed = 1;       // noise generator start
    int32_t start = 160;    // kick: sweep start, Hz
    int32_t end = 45;       // kick: sweep end, Hz
    int32_t tone = 185;     // snare: body, Hz
    int32_t snappy = 70;    // snare: percent of noise
};

const int32_t kSynthOutputRate = 44100;

// True for the shapes that are one looped cycle.
bool SongSynth_IsWave(SynthShape shape);
// The defaults of a shape (level, length).
SynthParamsRec SongSynth_Defaults(SynthShape shape);
// Makes the sample: data, loop, rate and base note. Volume and pan stay as
// the caller set them.
void SongSynth_Make(const SynthParamsRec& params, TnfSampleRec* sample);

// sin(2 pi turns), deterministic.
double SongSynth_SinTurns(double turns);

#endif
