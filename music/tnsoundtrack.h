// The sound track: a song held in memory as numbered lists of instruments,
// samples, envelopes and patterns, plus the position list that orders the
// patterns. A pattern is not a grid: it is a time-ordered queue of commands,
// each a command code with a 32-bit parameter, acting on one channel.
//
// Ownership: every list is an array of pointers owned by the track; an empty
// slot is null. Records, lists, sample data, envelope points and pattern
// queues are all allocated with NewPtrClear (common/newptr.h) and released
// with DisposePtr, so a loader that fills a track hands its blocks over by
// storing the pointers; the dispose operations below free them.
//
// The engine only reads a track, except that it fills each sample's relSpeed
// table when playback is prepared, and it replaces an instrument's random
// waveform selector by the waveform it picked the first time the instrument
// is selected (so the choice is made once and kept).
#ifndef VANTOR_MUSIC_TNSOUNDTRACK_H
#define VANTOR_MUSIC_TNSOUNDTRACK_H

#include <cstdint>

// Error register of the sound-track operations (0 = no error). The list
// operations set it and return their result; TnSTError reads it back.
// Main thread only.
extern short TnSTErr;
short TnSTError();

constexpr uint32_t kTnSTTrackLocked = 1;  // trackFlags bit 0

// loopFlags of a sample. Ping-pong wins when both bits are set.
constexpr uint32_t kTnSTLoopForward = 1;
constexpr uint32_t kTnSTLoopPingPong = 2;

// envFlags of an envelope.
constexpr int32_t kTnSTEnvLoopOn = 1;
constexpr int32_t kTnSTEnvSustainOn = 0x10;

// Bit 31 of a pattern head's param: the whole queue is one allocation that
// starts at the head.
constexpr uint32_t kTnSTQueueSingleBlock = 0x80000000u;

constexpr int kTnSTSampleMapSize = 128;     // one entry per semitone 0..127
constexpr int kTnSTRelSpeedEntries = 3072;  // one octave in 1/256 semitones

// Notes are in 1/256 semitones, numbered like MIDI notes.
constexpr int32_t kTnSTNoteMin = 0x100;
constexpr int32_t kTnSTNoteMax = 0x7F00;
constexpr int32_t kTnSTNoteDefault = 0x3C00;  // middle C
constexpr int32_t kTnSTPeriodMin = 1;
constexpr int32_t kTnSTPeriodMax = 0x3FFF;
constexpr int32_t kTnSTPeriodDefault = 1712;
constexpr int32_t kTnSTVolumeFull = 0x10000;
constexpr int32_t kTnSTPanLeft = -4096;
constexpr int32_t kTnSTPanRight = 4096;

// Waveform selectors: 0..6 pick an engine waveform (bit 15 ignored); the
// three random selectors pick one when first used.
enum : int32_t {
    kTnSTWaveSine = 0,
    kTnSTWaveTriangle = 1,
    kTnSTWaveRampUp = 2,
    kTnSTWaveRampDown = 3,
    kTnSTWaveSquare = 4,
    kTnSTWaveHalfSquarePos = 5,
    kTnSTWaveHalfSquareNeg = 6,
    kTnSTWaveCount = 7,
    kTnSTWaveRandom4 = 0x7FFD,  // one of 0, 2, 3, 4
    kTnSTWaveRandom3 = 0x7FFE,  // one of 0, 3, 4
    kTnSTWaveRandom7 = 0x7FFF,  // one of 0..6
};

struct TnSample;
struct TnEnvelope;

struct TnSampleMapEntry {
    int32_t sampleNumber;
    TnSample* sample;  // linked from sampleNumber; null when out of range
};

struct TnInstrument {
    TnSampleMapEntry sampleMap[kTnSTSampleMapSize];
    TnEnvelope* volEnvelope;
    TnEnvelope* pitchEnvelope;
    TnEnvelope* panEnvelope;
    int32_t fadeOutSpeed;
    int32_t vibratoOn;  // on when the low 16 bits are not 0
    int32_t vibratoWave;
    int32_t vibratoDepth;
    int32_t vibratoRate;   // phase step per tick, 1024 steps a cycle
    int32_t vibratoSweep;  // fade-in step per tick towards 0x10000
    int32_t tremoloOn;
    int32_t tremoloWave;
    int32_t tremoloDepth;
    int32_t tremoloRate;
    int32_t tremoloSweep;
};

struct TnSample {
    int16_t* data;   // first PCM value, one per frame, mono
    void* block;     // allocation holding data and its guards; null while plain
    int32_t length;  // bytes: twice the frame count
    uint32_t loopFlags;
    int32_t loopStart;   // bytes
    int32_t loopEnd;     // bytes; the frame at loopEnd follows the loop
    int32_t loopLength;  // loopEnd - loopStart
    int32_t defaultVolume;
    int32_t defaultPan;
    uint32_t rate;          // natural rate, 16.16 Hz
    int32_t baseNote;       // note played at the natural rate with A = 440 Hz
    int16_t savedGuard[2];  // the data values the loop guard overwrote
    int32_t* relSpeed;      // kTnSTRelSpeedEntries steps, filled by the engine
};

struct TnEnvelope {
    int32_t sustainStart;
    int32_t sustainEnd;
    int32_t envLoopStart;
    int32_t envLoopEnd;
    int32_t envFlags;
    int32_t envReserved;
    int32_t pointCount;
    int32_t* points;  // one value per tick
};

struct TnSTQElem {
    TnSTQElem* next;
    int32_t time;     // row x 256 + tick from the pattern start
    int32_t channel;  // channel, or register number for register commands
    int32_t command;
    int32_t param;
};

struct TnSoundTrack {
    int32_t instrumentCount;
    TnInstrument** instruments;
    int32_t sampleCount;
    TnSample** samples;
    int32_t envelopeCount;
    TnEnvelope** envelopes;
    int32_t patternCount;
    TnSTQElem** patterns;  // head element of each pattern's queue
    int32_t positionCount;
    int32_t* positions;  // pattern number per position
    uint32_t trackFlags;
};

// Track -------------------------------------------------------------------

// A zero-filled track with empty lists; null (TnSTErr -108) when memory runs
// out.
TnSoundTrack* TnSTNew();
// Unlocks and frees the track with everything in it. Null is ignored.
void TnSTDispose(TnSoundTrack* track);
void TnSTLock(TnSoundTrack* track);
void TnSTUnlock(TnSoundTrack* track);

// Resize a list to newCount slots, keeping the first min(old, new) entries;
// new slots are empty. Records falling off the end are NOT disposed. 0 frees
// the list. Negative: -50, nothing changes; no memory: -108, nothing
// changes. Returns the new list (null for an empty list or on failure).
TnInstrument** TnSTReshapeInstrumentList(TnSoundTrack* track, int32_t newCount);
TnSample** TnSTReshapeSampleList(TnSoundTrack* track, int32_t newCount);
TnEnvelope** TnSTReshapeEnvelopeList(TnSoundTrack* track, int32_t newCount);
TnSTQElem** TnSTReshapePatternList(TnSoundTrack* track, int32_t newCount);
int32_t* TnSTReshapePositionList(TnSoundTrack* track, int32_t newCount);

// Records -----------------------------------------------------------------

TnInstrument* TnSTNewInstrument();
void TnSTDisposeInstrument(TnInstrument* instrument);

// A zero-filled sample with its relSpeed table. When only the table cannot
// be allocated, TnSTErr is -108 but the sample is still returned, so the
// caller can keep it in its slot for disposal.
TnSample* TnSTNewSample();
// Frees relSpeed, then block if set (else data), then the record.
void TnSTDisposeSample(TnSample* sample);

TnEnvelope* TnSTNewEnvelope();
void TnSTDisposeEnvelope(TnEnvelope* envelope);

// recordCount zero-filled queue records in one allocation (a pattern's
// storage); link them and mark the head with kTnSTQueueSingleBlock. Null
// (TnSTErr -108 or -50 for a count below 1) on failure.
TnSTQElem* TnSTNewQueue(int32_t recordCount);
// Frees one pattern queue: just the head block when it carries the
// single-allocation mark, else every element along next.
void TnSTDisposeQueue(TnSTQElem* head);

// Sample storage ----------------------------------------------------------
//
// The loader first stores PCM data as a plain array of length bytes.
// TnSTOptimizeSampleFirstTime moves it into a block with one zero value
// before the data and two copies of the last value after it, then sets the
// loop guard: the two values at the loop end are replaced by the loop's
// continuation (forward: the values at the loop start; ping-pong: the data
// mirrored back from the end), so an interpolating renderer may read two
// values past any frame it plays. Both return 0, -108 when memory runs out
// (sample unchanged), or -50 when the loop points lie outside the data.
short TnSTOptimizeSampleFirstTime(TnSample* sample);
short TnSTOptimizeSample(TnSample* sample);

// Command codes -------------------------------------------------------------
//
// Codes below kTnSTCmdLimit that are not named here are accepted and do
// nothing; codes at or above it are skipped. The high byte is the family.

constexpr int32_t kTnSTCmdLimit = 0x1500;
// Bit 31 of a position/break parameter: clear running effects first. The low
// 28 bits carry the position or time.
constexpr uint32_t kTnSTParamClearEffects = 0x80000000u;
constexpr int32_t kTnSTParamPositionMask = 0x0FFFFFFF;

// Slide flags of the SPSetFlags commands.
constexpr int32_t kTnSTSlideToTarget = 1;
constexpr int32_t kTnSTSlideOnce = 2;
constexpr int32_t kTnSTSlideInc = 8;
constexpr int32_t kTnSTSlideDec = 0x10;

// Activity bits of a channel.
constexpr int32_t kTnSTActiveSounding = 1;
constexpr int32_t kTnSTActiveKeyHeld = 2;

enum : int32_t {
    kTnSTCmdIdle = 0x0000,

    // Song and time.
    kTnSTCmdTimeSetPos = 0x0111,
    kTnSTCmdTimeSetPosDel = 0x0119,
    kTnSTCmdTimeSetPatHalt = 0x0131,
    kTnSTCmdTimeLoopSetCount = 0x0141,
    kTnSTCmdTimeLoopBackDel = 0x0148,
    kTnSTCmdTimePatBreak = 0x0180,
    kTnSTCmdTimePatBreakDel = 0x0188,
    kTnSTCmdTimePatEnd = 0x01F0,
    kTnSTCmdTPSSet = 0x0211,
    kTnSTCmdBPMSet = 0x0221,

    // Master volume.
    kTnSTCmdMasterVolSet = 0x0401,
    kTnSTCmdMasterVolAdd = 0x0402,
    kTnSTCmdMasterVolSetLLimit = 0x0405,
    kTnSTCmdMasterVolSetHLimit = 0x0409,
    kTnSTCmdMasterVolSPSet = 0x0411,
    kTnSTCmdMasterVolSPSetTP = 0x0415,
    kTnSTCmdMasterVolSPSetFlags = 0x0419,

    // Register file (channel field = register number 0..63).
    kTnSTCmdRTRegSet = 0x0601,
    kTnSTCmdRTRegAdd = 0x0602,
    kTnSTCmdRTRegMul = 0x0603,

    // Sound source.
    kTnSTCmdSampleSet = 0x0801,
    kTnSTCmdSampleSetByInstrument = 0x0811,
    kTnSTCmdInstrumentSet = 0x0821,
    kTnSTCmdActiveSet = 0x0A01,
    kTnSTCmdActiveClear = 0x0A11,
    kTnSTCmdActiveF1SPSet = 0x0A21,
    kTnSTCmdPhaseSet = 0x0C01,
    kTnSTCmdPhaseAdd = 0x0C02,
    kTnSTCmdPhaseResetParams = 0x0CFF,

    // Volume and tremolo.
    kTnSTCmdVolSet = 0x1101,
    kTnSTCmdVolAdd = 0x1102,
    kTnSTCmdVolMul = 0x1103,
    kTnSTCmdVolSetLLimit = 0x1105,
    kTnSTCmdVolSetHLimit = 0x1109,
    kTnSTCmdVolumeSPSet = 0x1111,
    kTnSTCmdVolumeSPSetTP = 0x1115,
    kTnSTCmdVolumeSPSetFlags = 0x1119,
    kTnSTCmdTremoloDepthSet = 0x1141,
    kTnSTCmdTremoloWFSet = 0x1143,
    kTnSTCmdTremoloFreqSet = 0x1145,
    kTnSTCmdTremoloSetFlags = 0x1149,
    kTnSTCmdVolSampleSet = 0x1181,

    // Pan.
    kTnSTCmdPanSet = 0x1201,
    kTnSTCmdPanAdd = 0x1202,
    kTnSTCmdPanSetLLimit = 0x1205,
    kTnSTCmdPanSetHLimit = 0x1209,
    kTnSTCmdPanSPSet = 0x1211,
    kTnSTCmdPanSPSetTP = 0x1215,
    kTnSTCmdPanSPSetFlags = 0x1219,
    kTnSTCmdPanSampleSet = 0x1281,

    // Note, vibrato and arpeggio.
    kTnSTCmdNoteSet = 0x1301,
    kTnSTCmdNoteAdd = 0x1302,
    kTnSTCmdNoteSetLLimit = 0x1305,
    kTnSTCmdNoteSetHLimit = 0x1309,
    kTnSTCmdNoteSPSet = 0x1311,
    kTnSTCmdNoteSPSetInc = 0x1312,
    kTnSTCmdNoteSPSetDec = 0x1313,
    kTnSTCmdNoteSPSetTP = 0x1315,
    kTnSTCmdNoteSPSetFlags = 0x1319,
    kTnSTCmdVibratoDepthSet = 0x1341,
    kTnSTCmdVibratoWFSet = 0x1343,
    kTnSTCmdVibratoFreqSet = 0x1345,
    kTnSTCmdVibratoSetFlags = 0x1349,
    kTnSTCmdArpeggioSetP0 = 0x13C2,
    kTnSTCmdArpeggioSetP1 = 0x13C3,
    kTnSTCmdArpeggioSetPhase = 0x13C5,
    kTnSTCmdArpeggioSetActive = 0x13C9,

    // Tracker periods.
    kTnSTCmdPeriodSet = 0x1401,
    kTnSTCmdPeriodAdd = 0x1402,
    kTnSTCmdPeriodSetLLimit = 0x1405,
    kTnSTCmdPeriodSetHLimit = 0x1409,
    kTnSTCmdPeriodSPSet = 0x1411,
    kTnSTCmdPeriodSPSetInc = 0x1412,
    kTnSTCmdPeriodSPSetDec = 0x1413,
    kTnSTCmdPeriodSPSetTP = 0x1415,
    kTnSTCmdPeriodSPSetFlags = 0x1419,
    kTnSTCmdPeriodVibDepthSet = 0x1441,
    kTnSTCmdPeriodVibWFSet = 0x1443,
    kTnSTCmdPeriodVibFreqSet = 0x1445,
    kTnSTCmdPeriodVibSetFlags = 0x1449,
};

#endif
