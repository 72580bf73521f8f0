// The music engine's state block and mixing channels, with the small inline
// helpers every engine file uses. Each engine file declares its calls in a
// header of its own (tnstate, tnchannel, tnrender, tncommands, tnsequencer,
// tnmain); hosts use music/tnentry.h instead.
//
// Words the host thread stores while the worker renders are atomics (loaded
// and stored relaxed: each is a value of its own, and a block that sees the
// old value for a moment is harmless). Everything else belongs to the worker
// while playing and to the host while stopped.
#ifndef VANTOR_MUSIC_TNDATASPACE_H
#define VANTOR_MUSIC_TNDATASPACE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/ktsound.h"
#include "music/tnsoundtrack.h"

struct TnChannel;
struct TnDataSpace;

// The engine as a writer of its sound's stream: a sound disposed of while
// the engine still plays into it stops the worker and takes the stream back
// first (tnmain).
struct TnSoundWriter : KtSoundWriter {
    explicit TnSoundWriter(TnDataSpace* owner) : ds(owner) {}
    void StopWriting() override;
    TnDataSpace* ds;
};

constexpr int32_t kTnWaveLength = 1024;
constexpr int32_t kTnWaveAmplitude = 65536;
constexpr int32_t kTnPeriodTableSize = 16384;
constexpr int32_t kTnThirdTableMin = -65536;
constexpr int32_t kTnThirdTableSize = 131072;
constexpr int32_t kTnSurroundPairs = 2048;
constexpr int32_t kTnRegisterCount = 64;
constexpr int32_t kTnStreamSegments = 4;
constexpr int32_t kTnRampIdle = -0x8000;  // rampVolume/rampPan: take the target

// engineFlags
constexpr uint32_t kTnFlagPrepared = 1;
constexpr uint32_t kTnFlagEnded = 2;
constexpr uint32_t kTnFlagFading = 4;
constexpr uint32_t kTnFlagRelSpeedValid = 0x10000;

// Channel loopFlags bit while a ping-pong loop plays backwards.
constexpr uint32_t kTnLoopBackward = 0x100;
constexpr int32_t kTnNoLoopEnd = 0x7FFFFFFF;

// Renderer: adds frames [first, first + count) of channel into the mix
// buffer; 1 when the voice is audible.
typedef int (*TnFillProc)(TnDataSpace* ds, TnChannel* ch, int32_t first, int32_t count);
// Command: acts on ch (null when the element names no channel of this
// engine); a jump replaces *elem and clears *cont.
typedef void (*TnCommandProc)(TnDataSpace* ds, TnChannel* ch, TnSTQElem** elem, int* cont,
                              int32_t param);

struct TnChannel {
    int16_t active;
    std::atomic<int16_t> mixOn;
    std::atomic<int32_t> peak;
    int32_t instrumentNumber;
    TnInstrument* instrument;
    int32_t sampleNumber;
    const int16_t* sampleData;
    int32_t sampleLength;
    uint32_t loopFlags;
    int32_t loopStart, loopEnd, loopLength;
    int32_t sampleVolume;
    int32_t samplePan;
    int32_t baseNote;
    const int32_t* relSpeed;
    const TnEnvelope* volEnv;
    int32_t volEnvPos;
    int32_t envVolume;
    const TnEnvelope* pitchEnv;
    int32_t pitchEnvPos, pitchEnvValue;
    const TnEnvelope* panEnv;
    int32_t panEnvPos, panEnvValue;
    int32_t volume, volLow, volHigh;
    int32_t fade, fadeSpeed;
    int32_t pan, panLow, panHigh;
    int32_t period, periodLow, periodHigh;
    int32_t note, noteLow, noteHigh;
    int32_t effVolume;
    int32_t rampVolume;
    int32_t effPan;
    int32_t rampPan;
    int32_t effNote;
    int32_t playPos, playFrac;
    int32_t stepInt, stepFrac;
    int32_t volSlideFlags, volSlideStep, volSlideTarget;
    int32_t periodSlideFlags, periodSlideInc, periodSlideDec, periodSlideStep;
    int32_t periodSlideTarget;
    int32_t noteSlideFlags, noteSlideInc, noteSlideDec, noteSlideStep;
    int32_t noteSlideTarget;
    int32_t panSlideFlags, panSlideStep, panSlideTarget;
    int32_t arpOn, arpTimer, arpStep, arpP0, arpP1;
    int16_t autoVibOn;
    int32_t autoVibSweep, autoVibLevel, autoVibRate, autoVibDepth;
    int16_t autoTremOn;
    int32_t autoTremSweep, autoTremLevel, autoTremRate, autoTremDepth;
    int16_t vibOn;
    const int32_t* vibWave;
    int32_t vibPhase, vibFreq, vibDepth;
    int16_t pvibOn;
    const int32_t* pvibWave;
    int32_t pvibPhase, pvibFreq, pvibDepth;
    int16_t tremOn;
    const int32_t* tremWave;
    int32_t tremPhase, tremFreq, tremDepth;
};

struct TnDataSpace {
    // Output. directSound/streamBuffer are the sound output and its looping
    // stream (the host's KtSound); without one the host pulls blocks.
    int32_t useDirectSound = 0;
    KtSound* directSound = nullptr;
    KtSoundStream* streamBuffer = nullptr;
    TnSoundWriter soundWriter{this};  // attached to directSound with the stream
    std::thread thread;
    std::thread::id threadId;
    std::atomic<int> threadQuit{0};
    std::mutex wakeLock;  // with wake: rouses the idle worker
    std::condition_variable wake;
    std::mutex stepLock;      // one worker step at a time
    int32_t seenPlaying = 0;  // the worker's view of playing
    int32_t lastFilled = 0;   // segment filled last

    int32_t blockFrames = 0;
    int32_t blockBytes = 0;
    int32_t bufferCount = 0;
    int32_t* mixBuffer = nullptr;     // blockFrames x 2
    int32_t* surroundRing = nullptr;  // kTnSurroundPairs x 2
    uint16_t surroundPos = 0;
    int16_t stereo = 0;
    int16_t bits = 0;
    std::atomic<int16_t> interpolation{0};
    std::atomic<TnFillProc> fillNormal{nullptr};
    std::atomic<TnFillProc> fillArpeggio{nullptr};
    std::atomic<int32_t> surroundType{0};
    int32_t hostValue = 0;
    int32_t registers[kTnRegisterCount] = {};
    std::atomic<int16_t> playing{0};
    std::atomic<int16_t> stopRequest{0};
    std::atomic<int32_t> blockCount{0};
    std::atomic<int32_t> voiceCount{0};
    std::atomic<int32_t> voicePeak{0};
    std::atomic<int16_t> captureState{0};
    int16_t* captureBuffer = nullptr;  // blockFrames x 2
    int16_t hostFlag = 0;
    int32_t channelCount = 0;
    TnChannel** channels = nullptr;

    // Constant data, built at initialisation.
    int32_t* periodTable = nullptr;  // kTnPeriodTableSize notes
    int32_t* waveforms = nullptr;    // kTnSTWaveCount x kTnWaveLength
    double* pow2Table = nullptr;     // kTnSTRelSpeedEntries
    int16_t* thirdTable = nullptr;   // x / 3 for x from kTnThirdTableMin
    int32_t randomSeed = 0;
    int32_t randomStep = 0;

    // Sequencer.
    TnSoundTrack* soundTrack = nullptr;
    int32_t position = 0;
    TnSTQElem* patternHead = nullptr;
    TnSTQElem* currentElem = nullptr;
    int32_t songTime = 0;
    int32_t tickFrames = 0;
    int32_t rowHold = 0;
    int32_t ticksPerRow = 6;
    std::atomic<int32_t> bpm{125};  // read by the host's tempo change
    std::atomic<uint32_t> outputRate{0};
    std::atomic<int32_t> speedPercent{100 * 65536};
    std::atomic<uint32_t> a4Freq{440u * 65536u};
    std::atomic<int32_t> effectiveRate{0};
    std::atomic<uint32_t> samplesPerTick{1};
    std::atomic<uint32_t> arpFrames{1};
    std::atomic<int32_t> posRequest{-1};
    std::atomic<int> relSpeedRebuild{0};  // tuning changed while playing
    int32_t breakAt = 0, breakParam = 0;
    int32_t jumpAt = 0, jumpParam = 0;
    int32_t loopAt = 0, loopParam = 0, loopCount = 0;
    std::atomic<uint32_t> engineFlags{0};
    std::atomic<int32_t> songVolume{0x10000};
    int32_t songVolLow = 0, songVolHigh = 0x10000;
    int32_t songSlideFlags = 0, songSlideStep = 0, songSlideTarget = 0;
    std::atomic<int32_t> mixerVolume{0x8000};
    std::atomic<int32_t> fadeLevel{0x10000};
    std::atomic<int32_t> fadeAmount{0x10000};
    std::atomic<int32_t> mixerActual{0x8000};
    std::atomic<int32_t> masterActual{0x8000};
    TnCommandProc commandTable[kTnSTCmdLimit] = {};
};

inline int32_t TnLoad(const std::atomic<int32_t>& a) { return a.load(std::memory_order_relaxed); }
inline uint32_t TnLoad(const std::atomic<uint32_t>& a) { return a.load(std::memory_order_relaxed); }
inline int16_t TnLoad(const std::atomic<int16_t>& a) { return a.load(std::memory_order_relaxed); }

// min(a x b / 65536 rounded down, 0x10000), without overflow.
inline int32_t TnVolumeProduct(int32_t a, int32_t b) {
    int64_t product = (static_cast<int64_t>(a) * b) >> 16;
    return product > 0x10000 ? 0x10000 : static_cast<int32_t>(product);
}

inline const int32_t* TnWave(const TnDataSpace* ds, int32_t index) {
    return ds->waveforms + index * kTnWaveLength;
}

#endif
