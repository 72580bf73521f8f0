// The entry routine: every host call arrives here with a selector, and the
// named calls are wrappers that pack their arguments for it. Host-pulled
// output (TnRender) renders here too, block by block.
#include "music/tnentry.h"

#include "common/kterrors.h"
#include "music/tndataspace.h"
#include "music/tnmain.h"
#include "music/tnsequencer.h"
#include "music/tnstate.h"

namespace {

// Turns host calls into engine calls. The named wrappers pack their arguments into an array of
// intptr_t and call TnEntry, which answers the selectors that need no data space itself and hands
// the rest to Dispatch. Dispatch unpacks the arguments by position, so a wrapper and its case must
// agree on order and type. Init has to come first, since without a data space the dispatched
// selectors return kErrNotInitialised. TnRender is the exception: it makes its own checks and
// calls the renderer directly.
const char kTnVersionText[] = "Vantor music engine 1.0";
const char kTnCreditText[] = "Tracker-style music engine of the Vantor team";

int32_t Arg32(const intptr_t* args, int index) { return static_cast<int32_t>(args[index]); }

// Whole seconds played since preparation, counted in blocks per second as a
// 16.16 quotient of the output rate by the block length.
int32_t ElapsedSeconds(const TnDataSpace* ds) {
    // With an outputRate of 44100 x 65536 and blocks of 441 frames, q is 100 x 65536, so whole is
    // 100 blocks a second and 250 blocks count as 2 seconds.
    uint32_t q = TnLoad(ds->outputRate) / static_cast<uint32_t>(ds->blockFrames);
    uint32_t whole = (q >> 16) & 0xFFFF;
    // Less than one whole block a second gives 0, which also keeps the division below from
    // dividing by zero.
    if (whole == 0) return 0;
    uint32_t blocks = static_cast<uint32_t>(TnLoad(ds->blockCount));
    uint32_t seconds = blocks / whole;
    uint32_t fraction = q & 0xFFFF;
    if (fraction != 0) seconds += ((blocks / fraction) >> 16) & 0xFFFF;
    return static_cast<int32_t>(seconds);
}

void ChannelLevels(TnDataSpace* ds, int32_t* count, int32_t* levels) {
    if (count == nullptr || *count <= 0) return;
    // The count goes both ways: the host passes the room it has and gets back the number covered,
    // so 32 on a 16-channel engine returns 16. A null levels pointer asks for the count alone and
    // leaves the peaks in place.
    int32_t n = *count < ds->channelCount ? *count : ds->channelCount;
    if (levels != nullptr) {
        for (int32_t c = 0; c < n; c++)
            levels[c] = ds->channels[c]->peak.exchange(0, std::memory_order_relaxed);
    }
    *count = n;
}

// Host channel numbers are checked here, so callers must expect null for one out of range.
TnChannel* ChannelAt(TnDataSpace* ds, int32_t number) {
    return (number >= 0 && number < ds->channelCount) ? ds->channels[number] : nullptr;
}

// Selectors that take arguments; the others accept a null argument list.
bool NeedsArguments(int32_t selector) {
    // A selector whose case reads args without checking for null must be listed here, or a null
    // list would be dereferenced. kTnSelSetHostValue is left out because its case handles null
    // itself.
    switch (selector) {
    case kTnSelInit:
    case kTnSelPrepare:
    case kTnSelTrackInsert:
    case kTnSelSetMasterVol:
    case kTnSelSetFadeAmount:
    case kTnSelSetChannelMix:
    case kTnSelGetChannelMix:
    case kTnSelSetA4Freq:
    case kTnSelSetSpeedPercent:
    case kTnSelSetSurroundType:
    case kTnSelSetInterpolation:
    case kTnSelSetHostFlag:
    case kTnSelChannelLevels:
    case kTnSelSetCapture:
    case kTnSelSetPosRequest:
        return true;
    default:
        return false;
    }
}

// Relies on TnEntry for a data space that is not null and for an argument list where one is
// needed. The number of arguments is not checked.
intptr_t Dispatch(TnDataSpace* ds, int32_t selector, const intptr_t* args) {
    switch (selector) {
    case kTnSelReset:
        TN_RESET(ds);
        return 0;
    case kTnSelPrepare:
        return TN_PREPARE(ds, static_cast<short>(args[0]), static_cast<short>(args[1]),
                          static_cast<uint32_t>(args[2]));
    case kTnSelStart:
        return TN_START(ds);
    case kTnSelStop:
        TN_STOP(ds);
        return 0;
    case kTnSelIsPlaying:
        return TnLoad(ds->playing);
    case kTnSelTrackInsert:
        // Playback stops before the track changes, since the worker uses soundTrack while playing.
        // Only the pointer is stored, so the caller's track must stay alive while inserted.
        // Zeroing the flags also drops the prepared mark.
        TN_STOP(ds);
        ds->soundTrack = reinterpret_cast<TnSoundTrack*>(args[0]);
        ds->engineFlags.store(0, std::memory_order_relaxed);
        return 0;
    case kTnSelTrackRemove:
        TN_STOP(ds);
        ds->soundTrack = nullptr;
        // The queue pointers go together with the track, so neither still refers to an element
        // after its removal.
        ds->patternHead = ds->currentElem = nullptr;
        ds->engineFlags.store(0, std::memory_order_relaxed);
        return 0;
    case kTnSelWorkerStep:
        return TN_WORKER_STEP(ds);
    case kTnSelSetMasterVol:
        ds->mixerVolume.store(Arg32(args, 0), std::memory_order_relaxed);
        // The master level derives from mixerVolume, so it is recomputed after the store.
        TN_RECOMPUTE_MASTER(ds);
        return 0;
    case kTnSelGetMasterVol:
        return TnLoad(ds->mixerVolume);
    case kTnSelSetFadeAmount:
        ds->fadeAmount.store(Arg32(args, 0), std::memory_order_relaxed);
        return 0;
    case kTnSelGetFadeAmount:
        return TnLoad(ds->fadeAmount);
    case kTnSelSetChannelMix:
        // A channel number out of range is silently ignored and still returns 0.
        if (TnChannel* ch = ChannelAt(ds, Arg32(args, 0)))
            ch->mixOn.store(static_cast<int16_t>(args[1]), std::memory_order_relaxed);
        return 0;
    case kTnSelGetChannelMix: {
        TnChannel* ch = ChannelAt(ds, Arg32(args, 0));
        // A missing channel reads as 0, which the host cannot tell from a channel whose mix switch
        // is 0.
        return ch != nullptr ? TnLoad(ch->mixOn) : 0;
    }
    case kTnSelSetA4Freq:
        TN_SET_A4FREQ(ds, static_cast<uint32_t>(args[0]));
        return 0;
    case kTnSelGetA4Freq:
        return static_cast<int32_t>(TnLoad(ds->a4Freq));
    case kTnSelSetSpeedPercent:
        ds->speedPercent.store(Arg32(args, 0), std::memory_order_relaxed);
        // Playing speed enters the tempo values, so they are refreshed after the new percentage is
        // in place.
        TN_RECOMPUTE_TEMPO(ds);
        return 0;
    case kTnSelGetSpeedPercent:
        return TnLoad(ds->speedPercent);
    case kTnSelSetSurroundType:
        ds->surroundType.store(Arg32(args, 0), std::memory_order_relaxed);
        return 0;
    case kTnSelGetSurroundType:
        return TnLoad(ds->surroundType);
    case kTnSelSetInterpolation:
        ds->interpolation.store(static_cast<int16_t>(args[0]), std::memory_order_relaxed);
        // The fill routines depend on the interpolation mode and must be chosen again once it is
        // stored.
        TN_SELECT_RENDERERS(ds);
        return 0;
    case kTnSelGetInterpolation:
        return TnLoad(ds->interpolation);
    case kTnSelElapsedSeconds:
        return ElapsedSeconds(ds);
    case kTnSelResetVoicePeak:
        ds->voicePeak.store(-1, std::memory_order_relaxed);
        return 0;
    case kTnSelGetVoicePeak:
        return TnLoad(ds->voicePeak);
    case kTnSelGetVoiceCount:
        return TnLoad(ds->voiceCount);
    case kTnSelSetHostFlag:
        ds->hostFlag = static_cast<int16_t>(args[0]);
        return 0;
    case kTnSelGetHostFlag:
        return ds->hostFlag;
    case kTnSelChannelLevels:
        ChannelLevels(ds, reinterpret_cast<int32_t*>(args[0]), reinterpret_cast<int32_t*>(args[1]));
        return 0;
    case kTnSelSetCapture:
        // Release, not relaxed as elsewhere: what this thread wrote before the store is visible to
        // a thread that reads the new state with acquire. The matching load in kTnSelGetCapture
        // gives the host the same order in the other direction.
        ds->captureState.store(static_cast<int16_t>(args[0]), std::memory_order_release);
        return 0;
    case kTnSelGetCapture:
        return ds->captureState.load(std::memory_order_acquire);
    case kTnSelCaptureBuffer:
        return reinterpret_cast<intptr_t>(ds->captureBuffer);
    case kTnSelGetPosition:
        return ds->position;
    case kTnSelSetPosRequest:
        // Only records the request; the current position is not changed by this call.
        ds->posRequest.store(Arg32(args, 0), std::memory_order_relaxed);
        return 0;
    case kTnSelSetHostValue: {
        const int32_t* value =
            args != nullptr ? reinterpret_cast<const int32_t*>(args[0]) : nullptr;
        // The argument is a pointer to the value, which is read at once, so the host's variable
        // need not outlive the call. Null stores 0.
        ds->hostValue = value != nullptr ? *value : 0;
        return 0;
    }
    default:
        return kErrParam;
    }
}

}  // namespace

// Errors and results share the return value, so what a number means depends on the selector. A
// null block or a missing argument list is refused before anything else is looked at.
intptr_t TnEntry(TnParamBlock* pb, int32_t selector, const intptr_t* args) {
    if (pb == nullptr) return kErrParam;
    if (args == nullptr && NeedsArguments(selector)) return kErrParam;
    switch (selector) {
    case kTnSelNop:
        return 0;
    case kTnSelInterfaceVersion:
        return kTnInterfaceVersion;
    case kTnSelVersionText:
        return reinterpret_cast<intptr_t>(kTnVersionText);
    case kTnSelCreditText:
        return reinterpret_cast<intptr_t>(kTnCreditText);
    case kTnSelInit:
        // Init and dispose take the address of the pointer and so stand before the null check
        // below. The window in args[0] is not used.
        return TN_INIT(&pb->dataSpace, reinterpret_cast<KtSound*>(args[1]), Arg32(args, 2),
                       Arg32(args, 3));
    case kTnSelDispose:
        TN_DISPOSE(&pb->dataSpace);
        return 0;
    default:
        break;
    }
    if (pb->dataSpace == nullptr) return kErrNotInitialised;
    return Dispatch(pb->dataSpace, selector, args);
}

// ---- wrappers ---------------------------------------------------------------

short TnInit(TnParamBlock* pb, void* window, KtSound* sound, int32_t channels,
             int32_t blockFrames) {
    // The array lives only for this call. Its order is fixed by the init case, which reads the
    // sound at 1, the channel count at 2 and the block length at 3.
    const intptr_t args[4] = {reinterpret_cast<intptr_t>(window), reinterpret_cast<intptr_t>(sound),
                              channels, blockFrames};
    return static_cast<short>(TnEntry(pb, kTnSelInit, args));
}

void TnDispose(TnParamBlock* pb) { TnEntry(pb, kTnSelDispose, nullptr); }

short TnPrepare(TnParamBlock* pb, short bits, short stereo, uint32_t rate, short) {
    // The last parameter is not passed on. The rate may lose its sign meaning in a 32-bit
    // intptr_t, but Dispatch casts it back to uint32_t and recovers the same bits.
    const intptr_t args[3] = {bits, stereo, static_cast<intptr_t>(rate)};
    return static_cast<short>(TnEntry(pb, kTnSelPrepare, args));
}

short TnStart(TnParamBlock* pb) { return static_cast<short>(TnEntry(pb, kTnSelStart, nullptr)); }

void TnStop(TnParamBlock* pb) { TnEntry(pb, kTnSelStop, nullptr); }

short TnSndTrkInsert(TnParamBlock* pb, TnSoundTrack* track) {
    const intptr_t args[1] = {reinterpret_cast<intptr_t>(track)};
    return static_cast<short>(TnEntry(pb, kTnSelTrackInsert, args));
}

// Like the other setters it returns nothing, so a call made before TnInit has no effect and the
// host is not told.
void TnSetMasterVol(TnParamBlock* pb, int32_t volume) {
    const intptr_t args[1] = {volume};
    TnEntry(pb, kTnSelSetMasterVol, args);
}

void TnSetMVolFadeAmount(TnParamBlock* pb, int32_t amount) {
    const intptr_t args[1] = {amount};
    TnEntry(pb, kTnSelSetFadeAmount, args);
}

void TnSetA4Freq(TnParamBlock* pb, int32_t freq) {
    // Going through uint32_t first avoids sign extension where intptr_t is 64 bits wide, so the
    // frequency travels as an unsigned value.
    const intptr_t args[1] = {static_cast<intptr_t>(static_cast<uint32_t>(freq))};
    TnEntry(pb, kTnSelSetA4Freq, args);
}

void TnSetSpeedPercent(TnParamBlock* pb, int32_t percent) {
    const intptr_t args[1] = {percent};
    TnEntry(pb, kTnSelSetSpeedPercent, args);
}

void TnSetSurroundType(TnParamBlock* pb, int32_t type) {
    const intptr_t args[1] = {type};
    TnEntry(pb, kTnSelSetSurroundType, args);
}

void TnSetPosRequest(TnParamBlock* pb, int32_t position) {
    const intptr_t args[1] = {position};
    TnEntry(pb, kTnSelSetPosRequest, args);
}

// ---- host-pulled output -----------------------------------------------------

short TnRender(TnParamBlock* pb, int16_t* out, int32_t frames) {
    if (pb == nullptr || pb->dataSpace == nullptr) return kErrNotInitialised;
    TnDataSpace* ds = pb->dataSpace;
    // Pulling blocks is only for an engine without its own sound output. The buffer must hold two
    // int16_t values per frame, and a request for 0 frames succeeds without writing.
    if (ds->useDirectSound || out == nullptr || frames < 0) return kErrParam;
    while (frames > 0) {
        // The mix buffer holds one block, so longer requests are split: 1200 frames with a block
        // length of 512 render as 512, 512 and 176.
        int32_t block = frames < ds->blockFrames ? frames : ds->blockFrames;
        TN_DBPROC(ds, out, block);
        out += 2 * block;
        frames -= block;
    }
    return kNoErr;
}
