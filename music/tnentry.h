// The music engine's host interface: a self-contained software synthesizer
// that plays one inserted sound track (music/tnsoundtrack.h).
//
// Every host call goes through TnEntry with a numeric selector; the named
// calls below are thin wrappers that pack their arguments. Arguments and
// results are pointer-sized so that the selectors that hand over objects
// (the sound output, a track, the capture buffer, the version texts) fit on
// a 64-bit machine; plain numbers are 32-bit values, sign-extended.
//
// Output. Given a KtSound (engine/ktsound.h), the engine feeds a looping
// stream of four segments from a worker thread, a few segments ahead of the
// play cursor. Given none, the engine has no device of its own: the host
// pulls the output with TnRender (tests, the WAV render tool).
//
// Threads: the host calls TnEntry from one thread. While playing, the worker
// renders; the host steers it by storing single words (position request,
// volumes, tempo, tuning, surround, channel switches), and stopping is a
// handshake between a stop request and the playing flag.
//
// Hosts need only this header (with music/tnsoundtrack.h and music/tnfile.h
// for the song); the engine's own files each declare their calls in a
// header of their own.
#ifndef VANTOR_MUSIC_TNENTRY_H
#define VANTOR_MUSIC_TNENTRY_H

#include <cstdint>

#include "music/tnerrors.h"
#include "music/tnsoundtrack.h"

class KtSound;
struct TnDataSpace;

constexpr int32_t kTnInterfaceVersion = static_cast<int32_t>(0x8000000Bu);

// Owned by the host; the engine's state block hangs off it once initialised.
struct TnParamBlock {
    TnDataSpace* dataSpace = nullptr;
};

// Selectors of TnEntry.
enum : int32_t {
    kTnSelNop = 0,
    kTnSelInit = 1,
    kTnSelDispose = 2,
    kTnSelReset = 0x10,
    kTnSelPrepare = 0x11,
    kTnSelStart = 0x12,
    kTnSelStop = 0x14,
    kTnSelIsPlaying = 0x1F,
    kTnSelTrackInsert = 0x101,
    kTnSelTrackRemove = 0x102,
    kTnSelWorkerStep = 0x1001,
    kTnSelSetMasterVol = 0x100001,
    kTnSelGetMasterVol = 0x100002,
    kTnSelSetFadeAmount = 0x100021,
    kTnSelGetFadeAmount = 0x100022,
    kTnSelSetChannelMix = 0x200001,
    kTnSelGetChannelMix = 0x200002,
    kTnSelSetA4Freq = 0x300001,
    kTnSelGetA4Freq = 0x300002,
    kTnSelSetSpeedPercent = 0x300011,
    kTnSelGetSpeedPercent = 0x300012,
    kTnSelSetSurroundType = 0x400001,
    kTnSelGetSurroundType = 0x400002,
    kTnSelSetInterpolation = 0x400011,
    kTnSelGetInterpolation = 0x400021,
    kTnSelElapsedSeconds = 0x1000001,
    kTnSelResetVoicePeak = 0x1600001,
    kTnSelGetVoicePeak = 0x1600002,
    kTnSelGetVoiceCount = 0x1600012,
    kTnSelSetHostFlag = 0x1700001,
    kTnSelGetHostFlag = 0x1700002,
    kTnSelChannelLevels = 0x170000f,
    kTnSelSetCapture = 0x1800001,
    kTnSelGetCapture = 0x1800002,
    kTnSelCaptureBuffer = 0x180000f,
    kTnSelGetPosition = 0x2000012,
    kTnSelSetPosRequest = 0x2001001,
    kTnSelSetHostValue = 0x3000001,
    kTnSelInterfaceVersion = 0x10000001,
    kTnSelVersionText = 0x10001001,
    kTnSelCreditText = 0x10001011,
};

// args points to the selector's arguments (may be null for selectors that
// take none). -50 for a null block, an unknown selector or missing
// arguments; -102 when the engine is not initialised.
intptr_t TnEntry(TnParamBlock* pb, int32_t selector, const intptr_t* args);

// window is not used; sound null selects host-pulled output. channels
// 1..256 (-42 above), blockFrames a positive multiple of 16.
short TnInit(TnParamBlock* pb, void* window, KtSound* sound, int32_t channels, int32_t blockFrames);
// Stops, releases the output and the worker, frees the state block.
void TnDispose(TnParamBlock* pb);
// bits 8 or 16 (stored only: the output is always 16-bit stereo); rate in
// 16.16 Hz. The last argument is not used.
short TnPrepare(TnParamBlock* pb, short bits, short stereo, uint32_t rate, short unused);
short TnStart(TnParamBlock* pb);
void TnStop(TnParamBlock* pb);
// Stops playback and inserts track (never freed by the engine).
short TnSndTrkInsert(TnParamBlock* pb, TnSoundTrack* track);
void TnSetMasterVol(TnParamBlock* pb, int32_t volume);  // 0x10000 = full
void TnSetMVolFadeAmount(TnParamBlock* pb, int32_t amount);
void TnSetA4Freq(TnParamBlock* pb, int32_t freq);           // 16.16 Hz
void TnSetSpeedPercent(TnParamBlock* pb, int32_t percent);  // 16.16 %
void TnSetSurroundType(TnParamBlock* pb, int32_t type);
// position > 0: jump there at the next block; below -1: double tempo.
void TnSetPosRequest(TnParamBlock* pb, int32_t position);

// Host-pulled output: renders frames 16-bit stereo frames into out, block
// by block, exactly as the worker would feed a device. Only for an engine
// initialised without a sound output (-50 otherwise); 0 on success.
short TnRender(TnParamBlock* pb, int16_t* out, int32_t frames);

#endif
