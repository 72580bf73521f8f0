// The engine's main block: initialisation and its constant tables, reset,
// preparation, start and stop, the worker thread that feeds the sound
// output, and the host settings that rebuild what depends on them.
#include "music/tnmain.h"

#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

#include "common/kterrors.h"
#include "engine/ktsound.h"
#include "music/tnchannel.h"
#include "music/tncommands.h"
#include "music/tndataspace.h"
#include "music/tnerrors.h"
#include "music/tnrender.h"
#include "music/tnsequencer.h"
#include "music/tnstate.h"
#include "platform/i_system.h"

namespace {

// Longest sleep while playing: the device's mix wakes the worker when the
// cursor leaves the segment it waits for, once per block; this bounds the
// wait should the device stop moving the cursor.
#if !VANTOR_COOPERATIVE_WORKERS
constexpr uint64_t kWorkerLongestWaitNanos = 200000000ull;  // 200 ms
constexpr auto kWorkerIdleNap = std::chrono::milliseconds(50);
#endif
constexpr auto kStopPoll = std::chrono::milliseconds(1);
constexpr double kPi = 3.14159265358979323846;

// ---- constant tables --------------------------------------------------------
//
// The period table and waveforms are built from their formulas; they are the
// same numbers on every machine (the formulas round to whole values, far from
// any tie), so playback stays deterministic.

void BuildPeriodTable(int32_t* table) {
    // Entry 0 is set by hand because log2(0) is minus infinity, which has no integer value. From
    // entry 1 on, doubling n lowers the result by 3072: n = 1 gives 48353, n = 2 gives 45281.
    table[0] = 0;
    for (int32_t n = 1; n < kTnPeriodTableSize; n++)
        table[n] = static_cast<int32_t>(std::floor(48353.2341 - 3072.0 * std::log2(n) + 0.5));
}

int32_t SineValue(int32_t i) {
    double value = 65536.0 * std::sin(2.0 * kPi * i / kTnWaveLength);
    // The first half rounds, the second half truncates towards zero.
    return static_cast<int32_t>(i < 512 ? std::floor(value + 0.5) : std::trunc(value));
}

// The breakpoints 256, 512 and 768 assume a cycle of 1024 entries. The triangle rises from 0 to
// 65536 at i = 256, is back at 0 at 512, reaches -65536 at 768 and climbs towards 0 again. The
// last wave shares the default case, so an unknown wave number gets that shape too.
int32_t WaveValue(int32_t wave, int32_t i) {
    switch (wave) {
    case kTnSTWaveSine:
        return SineValue(i);
    case kTnSTWaveTriangle:
        if (i < 256) return 256 * i;
        if (i < 768) return 65536 - 256 * (i - 256);
        return -65536 + 256 * (i - 768);
    case kTnSTWaveRampUp:
        return -65536 + 128 * i;
    case kTnSTWaveRampDown:
        return 65536 - 128 * i;
    case kTnSTWaveSquare:
        return i < 512 ? 65536 : -65536;
    case kTnSTWaveHalfSquarePos:
        return i < 512 ? 65536 : 0;
    default:
        return i < 512 ? 0 : -65536;
    }
}

void BuildWaveforms(int32_t* waves) {
    for (int32_t w = 0; w < kTnSTWaveCount; w++)
        for (int32_t i = 0; i < kTnWaveLength; i++) waves[w * kTnWaveLength + i] = WaveValue(w, i);
}

// The value for x sits at index x - kTnThirdTableMin. The renderer moves its pointer back by the
// same minimum and can then index with negative values directly. Rounding is to the nearest whole
// number: 1 gives 0, 2 gives 1, -2 gives -1.
void BuildThirdTable(int16_t* table) {
    for (int32_t i = 0; i < kTnThirdTableSize; i++) {
        int32_t x = i + kTnThirdTableMin;
        table[i] = static_cast<int16_t>(std::lround(x / 3.0));
    }
}

// The entries cover one octave in equal ratio steps, from 1.0 at entry 0 to just under 2.0 at the
// last.
void BuildPow2Table(double* table) {
    for (int32_t i = 0; i < kTnSTRelSpeedEntries; i++)
        table[i] = std::pow(2.0, static_cast<double>(i) / kTnSTRelSpeedEntries);
}

// ---- allocation -------------------------------------------------------------

void FreeDataSpace(TnDataSpace* ds) {
    if (ds->channels != nullptr) {
        for (int32_t c = 0; c < ds->channelCount; c++) delete ds->channels[c];
        delete[] ds->channels;
    }
    delete[] ds->mixBuffer;
    delete[] ds->surroundRing;
    delete[] ds->captureBuffer;
    delete[] ds->periodTable;
    delete[] ds->waveforms;
    delete[] ds->pow2Table;
    delete[] ds->thirdTable;
    delete ds;
}

template <typename T>
T* NewZeroed(size_t count) {
    // The empty parentheses zero the elements. For the channel array this means that slots not yet
    // filled are null and can be deleted.
    return new (std::nothrow) T[count]();
}

// On failure it leaves what it has allocated in place; TN_INIT then hands the whole block to
// FreeDataSpace.
bool AllocateBuffers(TnDataSpace* ds, int32_t channels) {
    size_t frames = static_cast<size_t>(ds->blockFrames);
    ds->mixBuffer = NewZeroed<int32_t>(frames * 2);
    ds->surroundRing = NewZeroed<int32_t>(kTnSurroundPairs * 2);
    ds->captureBuffer = NewZeroed<int16_t>(frames * 2);
    ds->periodTable = NewZeroed<int32_t>(kTnPeriodTableSize);
    ds->waveforms = NewZeroed<int32_t>(static_cast<size_t>(kTnSTWaveCount) * kTnWaveLength);
    ds->pow2Table = NewZeroed<double>(kTnSTRelSpeedEntries);
    ds->thirdTable = NewZeroed<int16_t>(kTnThirdTableSize);
    ds->channels = NewZeroed<TnChannel*>(static_cast<size_t>(channels));
    if (!ds->mixBuffer || !ds->surroundRing || !ds->captureBuffer || !ds->periodTable ||
        !ds->waveforms || !ds->pow2Table || !ds->thirdTable || !ds->channels)
        return false;
    // Set before the channels are created, so that a failure partway still lets FreeDataSpace
    // visit each slot.
    ds->channelCount = channels;
    for (int32_t c = 0; c < channels; c++) {
        ds->channels[c] = new (std::nothrow) TnChannel();
        if (ds->channels[c] == nullptr) return false;
    }
    return true;
}

// ---- output -----------------------------------------------------------------

bool HasWorker(const TnDataSpace* ds) { return ds->thread.joinable(); }

void FillSegment(TnDataSpace* ds, int32_t segment) {
    KtSoundStream* stream = ds->streamBuffer;
    if (stream == nullptr) return;
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    // A failed lock skips the segment: the device plays what it held before.
    if (stream->Lock(static_cast<uint32_t>(segment * ds->blockBytes),
                     static_cast<uint32_t>(ds->blockBytes), &region1, &bytes1, &region2,
                     &bytes2) != kNoErr)
        return;
    if (bytes1 > 0) TN_DBPROC(ds, static_cast<int16_t*>(region1), static_cast<int32_t>(bytes1 / 4));
    if (region2 != nullptr && bytes2 > 0)
        TN_DBPROC(ds, static_cast<int16_t*>(region2), static_cast<int32_t>(bytes2 / 4));
    stream->Unlock(region1, bytes1, region2, bytes2);
}

#if !VANTOR_COOPERATIVE_WORKERS
// While it plays, the worker asks to run above normal, so that the game's
// own work cannot starve the output; stopped, it goes back to normal. It
// never asks for less: a process without the right to raise a priority
// could not raise it again. A refusal changes nothing but the priority.
void FollowPlayingWithPriority(int playing, int* raised) {
    if (playing == *raised) return;
    I_SetThreadPriority(playing ? kIThreadPriorityAboveNormal : kIThreadPriorityNormal);
    *raised = playing;
}

// Sleeps until the segment after the one filled last is due: until the
// device's cursor has left it. Only while playing on a stream with no stop
// or quit waiting: the stream stays while the worker plays (preparing and
// disposing stop the worker first, by the stop handshake).
void WaitForNextSegment(TnDataSpace* ds) {
    KtSoundStream* stream = nullptr;
    uint32_t begin = 0;
    {
        std::lock_guard<std::mutex> step(ds->stepLock);
        if (!(TnLoad(ds->playing) & 1) || TnLoad(ds->stopRequest) || ds->streamBuffer == nullptr)
            return;
        stream = ds->streamBuffer;
        begin = static_cast<uint32_t>(((ds->lastFilled + 1) % kTnStreamSegments) * ds->blockBytes);
    }
    if (ds->threadQuit.load(std::memory_order_acquire)) return;
    stream->WaitForCursorToLeave(begin, static_cast<uint32_t>(ds->blockBytes),
                                 kWorkerLongestWaitNanos);
}

void Worker(TnDataSpace* ds) {
    I_SetThreadName("vantor-music");
    int raised = 0;
    while (!ds->threadQuit.load(std::memory_order_acquire)) {
        FollowPlayingWithPriority(TnLoad(ds->playing) & 1, &raised);
        if (!(TnLoad(ds->playing) & 1) && ds->seenPlaying == 0) {
            std::unique_lock<std::mutex> lock(ds->wakeLock);
            ds->wake.wait_for(lock, kWorkerIdleNap, [ds] {
                return ds->threadQuit.load(std::memory_order_acquire) ||
                       (TnLoad(ds->playing) & 1) != 0;
            });
            continue;
        }
        while (TN_WORKER_STEP(ds) > 0) {}
        WaitForNextSegment(ds);
    }
}

#endif

void RouseWorker(TnDataSpace* ds) {
    {
        std::lock_guard<std::mutex> lock(ds->wakeLock);
        ds->wake.notify_all();
    }
    // A worker asleep on the stream hears of a stop or quit at once too.
    std::lock_guard<std::mutex> step(ds->stepLock);
    if (ds->streamBuffer != nullptr) ds->streamBuffer->Wake();
}

#if VANTOR_COOPERATIVE_WORKERS
// Without threads the host's frame runs the worker's steps; TN_STOP then
// takes its path for an output without a worker, which stops at once.
void CooperativeStep(void* user) {
    auto* ds = static_cast<TnDataSpace*>(user);
    for (int32_t i = 0; i < kTnStreamSegments && TN_WORKER_STEP(ds) > 0; ++i) {}
}

short StartWorker(TnDataSpace* ds) {
    return I_AddCooperativeWorker(CooperativeStep, ds) == 0 ? kNoErr : kErrPlatform;
}

void EndWorker(TnDataSpace* ds) { I_RemoveCooperativeWorker(ds); }
#else
short StartWorker(TnDataSpace* ds) {
    if (HasWorker(ds)) return kNoErr;
    ds->threadQuit.store(0, std::memory_order_release);
    try {
        ds->thread = std::thread(Worker, ds);
    } catch (...) {
        return kErrPlatform;
    }
    ds->threadId = ds->thread.get_id();
    return kNoErr;
}

void EndWorker(TnDataSpace* ds) {
    if (!HasWorker(ds)) return;
    ds->threadQuit.store(1, std::memory_order_release);
    RouseWorker(ds);
    ds->thread.join();
    ds->threadId = std::thread::id();
}
#endif

// The rate is 16.16 fixed point, and only its whole hertz are compared. The old stream is released
// and its pointer cleared before a new one is made, so a failure here leaves no stream rather than
// a stale pointer.
short OpenStream(TnDataSpace* ds, uint32_t rate) {
    // The stream plays at the output's one rate; a song rendered for
    // another rate would play at the wrong pitch and tempo.
    if ((rate >> 16) != static_cast<uint32_t>(kKtSoundRate)) return kErrPlatform;
    if (ds->streamBuffer != nullptr) {
        ds->directSound->ReleaseStream(ds->streamBuffer);
        ds->streamBuffer = nullptr;
    }
    KtSoundStream* stream = nullptr;
    if (ds->directSound->CreateStream(ds->blockBytes * kTnStreamSegments, &stream) != kNoErr)
        return kErrPlatform;
    if (ds->directSound->AttachWriter(&ds->soundWriter) != kNoErr) {
        ds->directSound->ReleaseStream(stream);
        return kErrPlatform;
    }
    stream->SetVolume(kKtSoundVolumeFull);
    ds->streamBuffer = stream;
    return kNoErr;
}

// Stops playback, ends the worker and gives the stream back: nothing of the
// engine touches the sound any more afterwards.
void ReleaseOutput(TnDataSpace* ds) {
    // The worker is joined before the stream is released, so no fill can still be using it.
    // Repeating the sequence is harmless to the engine's own state: playback is off, there is no
    // thread to join and the stream pointer is null.
    TN_STOP(ds);
    EndWorker(ds);
    if (ds->streamBuffer != nullptr) {
        ds->streamBuffer->Stop();
        ds->directSound->ReleaseStream(ds->streamBuffer);
        ds->streamBuffer = nullptr;
    }
    if (ds->directSound != nullptr) ds->directSound->DetachWriter(&ds->soundWriter);
}

}  // namespace

void TnSoundWriter::StopWriting() { ReleaseOutput(ds); }

// ---- host settings ----------------------------------------------------------

void TN_SET_A4FREQ(TnDataSpace* ds, uint32_t freq) {
    if (freq == TnLoad(ds->a4Freq)) return;
    ds->a4Freq.store(freq, std::memory_order_relaxed);
    // With the flag cleared, the next TN_PREPARE rebuilds the tables. That is what makes the early
    // return below work when no track is set yet.
    ds->engineFlags.fetch_and(~kTnFlagRelSpeedValid, std::memory_order_relaxed);
    if (ds->soundTrack == nullptr) return;
    // While the worker renders, the tables are its to rewrite: it rebuilds
    // them at the start of its next block.
    if ((TnLoad(ds->playing) & 1) && ds->useDirectSound)
        ds->relSpeedRebuild.store(1, std::memory_order_release);
    else
        TN_BUILD_RELSPEED(ds);
}

void TN_SELECT_RENDERERS(TnDataSpace* ds) {
    int16_t kind = TnLoad(ds->interpolation);
    ds->fillNormal.store(TN_FILLPROC_NORMAL(kind), std::memory_order_relaxed);
    ds->fillArpeggio.store(TN_FILLPROC_ARPEGGIO(kind), std::memory_order_relaxed);
}

// ---- life cycle -------------------------------------------------------------

short TN_INIT(TnDataSpace** space, KtSound* sound, int32_t channels, int32_t blockFrames) {
    if (channels > kTnMaxChannels) return kTnErrTooManyChannels;
    if (channels < 1 || blockFrames < 1 || blockFrames % 16 != 0) return kErrParam;
    // Whole blocks of stereo 16-bit frames must stay addressable in bytes.
    if (blockFrames > INT32_MAX / (4 * kTnStreamSegments)) return kErrParam;
    // A non-null pointer may be a live block, which would be lost if overwritten. The caller's
    // pointer is set only at the very end, so it stays null on each failure.
    if (*space != nullptr) return kErrParam;

    TnDataSpace* ds = new (std::nothrow) TnDataSpace();
    if (ds == nullptr) return kErrNoMem;
    ds->blockFrames = blockFrames;
    ds->blockBytes = blockFrames * 4;
    ds->useDirectSound = sound != nullptr;
    ds->directSound = sound;
    ds->bufferCount = sound != nullptr ? kTnStreamSegments : 2;
    if (!AllocateBuffers(ds, channels)) {
        FreeDataSpace(ds);
        return kErrNoMem;
    }
    ds->surroundPos = 0;
    BuildThirdTable(ds->thirdTable);
    BuildPeriodTable(ds->periodTable);
    BuildWaveforms(ds->waveforms);
    BuildPow2Table(ds->pow2Table);
    TN_SEED_RANDOM(ds, static_cast<int32_t>(std::time(nullptr)));
    TN_FILL_COMMAND_TABLE(ds);
    for (int32_t c = 0; c < channels; c++) TN_RESET_CHANNEL(ds, ds->channels[c]);
    TN_SELECT_RENDERERS(ds);
    TN_RESET(ds);
    // TN_RESET keeps the relSpeed flag, so all flags are cleared here: no tables exist yet and the
    // first TN_PREPARE has to build them.
    ds->engineFlags.store(0, std::memory_order_relaxed);
    *space = ds;
    return kNoErr;
}

void TN_RESET(TnDataSpace* ds) {
    TN_STOP(ds);
    ds->surroundType.store(0, std::memory_order_relaxed);
    ds->playing.store(0, std::memory_order_relaxed);
    ds->stopRequest.store(0, std::memory_order_relaxed);
    ds->posRequest.store(-1, std::memory_order_relaxed);
    ds->mixerVolume.store(0x8000, std::memory_order_relaxed);
    ds->fadeAmount.store(0x10000, std::memory_order_relaxed);
    ds->patternHead = nullptr;
    ds->currentElem = nullptr;
    // Only the relSpeed flag survives. The prepared flag goes, so TN_START refuses until
    // TN_PREPARE has run again.
    ds->engineFlags.fetch_and(kTnFlagRelSpeedValid, std::memory_order_relaxed);
    ds->captureState.store(0, std::memory_order_relaxed);
    for (int32_t c = 0; c < ds->channelCount; c++)
        ds->channels[c]->mixOn.store(1, std::memory_order_relaxed);
}

short TN_PREPARE(TnDataSpace* ds, short bits, short stereo, uint32_t rate) {
    TN_STOP(ds);
    // The relSpeed tables stay valid only while the rate is unchanged. Either way the prepared
    // flag is dropped before the checks below, so a refused call leaves the engine unprepared.
    if (rate == TnLoad(ds->outputRate))
        ds->engineFlags.fetch_and(kTnFlagRelSpeedValid, std::memory_order_relaxed);
    else
        ds->engineFlags.store(0, std::memory_order_relaxed);

    TnSoundTrack* track = ds->soundTrack;
    if (track == nullptr) return kTnErrNoTrack;
    if (!(track->trackFlags & kTnSTTrackLocked)) return kTnErrTrackNotLocked;
    if (bits != 8 && bits != 16) return kErrParam;
    if (TnLoad(ds->playing) & 1) return kNoErr;
    // A song needs somewhere to start; a rate below 1 Hz has no frames.
    if (track->positionCount < 1 || track->patternCount < 1 || rate < 0x10000) return kErrParam;

    if (ds->useDirectSound) {
        short err = OpenStream(ds, rate);
        if (err != kNoErr) return err;
        err = StartWorker(ds);
        if (err != kNoErr) return err;
    }

    TN_SELECT_RENDERERS(ds);
    ds->stereo = stereo != 0;
    ds->bits = bits;
    ds->outputRate.store(rate, std::memory_order_relaxed);
    ds->playing.store(0, std::memory_order_relaxed);
    ds->stopRequest.store(0, std::memory_order_relaxed);
    ds->blockCount.store(0, std::memory_order_relaxed);
    TN_RESET_SEQUENCER(ds);
    for (int32_t c = 0; c < ds->channelCount; c++) TN_RESET_CHANNEL(ds, ds->channels[c]);
    if (!(TnLoad(ds->engineFlags) & kTnFlagRelSpeedValid)) TN_BUILD_RELSPEED(ds);
    ds->relSpeedRebuild.store(0, std::memory_order_relaxed);
    // Clears what the last song left in the mix and in the surround ring, whose feedback would
    // otherwise be heard as an echo at the start of the new one.
    std::memset(ds->mixBuffer, 0, sizeof(int32_t) * 2 * static_cast<size_t>(ds->blockFrames));
    std::memset(ds->surroundRing, 0, sizeof(int32_t) * 2 * kTnSurroundPairs);
    ds->surroundPos = 0;
    // Set last, so it stands only when each step above has succeeded.
    ds->engineFlags.fetch_or(kTnFlagPrepared, std::memory_order_relaxed);
    return kNoErr;
}

short TN_START(TnDataSpace* ds) {
    if (TnLoad(ds->playing) & 1) return kNoErr;
    uint32_t flags = TnLoad(ds->engineFlags);
    if (!(flags & kTnFlagPrepared)) return kTnErrNotPrepared;
    // A song that ran to its end is prepared afresh with the same settings, which also clears the
    // ended flag, so it starts from a reset sequencer.
    if (flags & kTnFlagEnded) {
        short err = TN_PREPARE(ds, ds->bits, ds->stereo, TnLoad(ds->outputRate));
        if (err != kNoErr) return err;
    }
    ds->playing.store(1, std::memory_order_release);
    RouseWorker(ds);
    return kNoErr;
}

// Returns once playback is off. Host-pulled output just clears the flag. With a worker, the
// request is left for it to carry out and this call polls until it has, so it must not be made on
// the worker's thread, which would wait for itself. With a sound but no worker, the caller stops
// the stream and runs one step itself to bring seenPlaying into line.
void TN_STOP(TnDataSpace* ds) {
    if (!(TnLoad(ds->playing) & 1)) return;
    if (!ds->useDirectSound) {
        ds->playing.store(0, std::memory_order_release);
    } else if (HasWorker(ds)) {
        ds->stopRequest.store(1, std::memory_order_release);
        RouseWorker(ds);
        while (ds->playing.load(std::memory_order_acquire) & 1)
            std::this_thread::sleep_for(kStopPoll);
    } else {
        if (ds->streamBuffer != nullptr) ds->streamBuffer->Stop();
        ds->playing.store(0, std::memory_order_release);
        TN_WORKER_STEP(ds);
    }
}

void TN_DISPOSE(TnDataSpace** space) {
    TnDataSpace* ds = *space;
    if (ds == nullptr) return;
    ReleaseOutput(ds);
    *space = nullptr;
    FreeDataSpace(ds);
}

int TN_WORKER_STEP(TnDataSpace* ds) {
    // The worker and a caller of TN_STOP can both run a step; the lock keeps them from filling or
    // stopping at the same time.
    std::lock_guard<std::mutex> lock(ds->stepLock);
    int count = 0;
    // Acquire: pairs with the release of TN_START, so the sequencer and
    // channels it prepared on the game's thread are seen whole here.
    int32_t playing = ds->playing.load(std::memory_order_acquire) & 1;
    // A stop is carried out only once the start has been noticed. If both arrive between two
    // steps, this step starts the stream and a later one stops it.
    if (playing == ds->seenPlaying) {
        if (playing && TnLoad(ds->stopRequest)) {
            if (ds->streamBuffer != nullptr) ds->streamBuffer->Stop();
            // Cleared before playing goes to 0, because that store releases the thread waiting in
            // TN_STOP. In the other order a new start and stop could have their request wiped.
            ds->stopRequest.store(0, std::memory_order_relaxed);
            ds->playing.store(0, std::memory_order_release);
            ds->seenPlaying = 0;
        }
    } else {
        // Two segments are filled before the device starts, so it has a full block in hand while
        // the worker prepares the next.
        if (playing && ds->streamBuffer != nullptr) {
            FillSegment(ds, 0);
            FillSegment(ds, 1);
            ds->lastFilled = 1;
            count = 1;
            ds->streamBuffer->SetCurrentPosition(0);
            ds->streamBuffer->Play(1);
        }
        ds->seenPlaying = playing;
    }
    if (!(TnLoad(ds->playing) & 1) || ds->streamBuffer == nullptr) return count;

    uint32_t play = 0;
    ds->streamBuffer->GetCurrentPosition(&play, nullptr);
    // With 2048-byte blocks, a position of 5000 lies in segment 2. If segment 1 was filled last,
    // segment 2 is next but is being played, so it is left alone. In a stream of four, if segment
    // 3 was last, next wraps to 0 and is filled.
    int32_t playingSegment = static_cast<int32_t>(play / static_cast<uint32_t>(ds->blockBytes));
    int32_t next = (ds->lastFilled + 1) % kTnStreamSegments;
    if (next != playingSegment) {
        FillSegment(ds, next);
        ds->lastFilled = next;
        count++;
    }
    return count;
}
