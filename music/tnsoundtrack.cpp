// Sound-track records and list operations.
#include "music/tnsoundtrack.h"

#include <climits>
#include <cstring>

#include "common/kterrors.h"
#include "common/newptr.h"

// Successful calls reset it too, so it describes the latest operation that sets it. Lock, unlock
// and the two optimize functions leave it alone; the latter report only through their return
// value.
short TnSTErr = 0;

short TnSTError() { return TnSTErr; }

namespace {

// Zeroed array of count elements of elementSize bytes, or null when the
// byte size does not fit the allocator or memory runs out.
void* NewZeroedArray(int32_t count, size_t elementSize) {
    // Dividing the limit instead of multiplying the count keeps the check itself from overflowing.
    // With 8-byte elements the largest count is 268435455.
    if (count < 0 || static_cast<size_t>(count) > static_cast<size_t>(INT_MAX) / elementSize)
        return nullptr;
    return NewPtrClear(static_cast<int>(static_cast<size_t>(count) * elementSize));
}

// The one reshape rule for every list: on success *list and *count take the
// new shape; on failure both stay as they were.
template <typename T>
T* ReshapeList(T** list, int32_t* count, int32_t newCount) {
    // A refused count and a failed allocation both return the old list, so callers must look at
    // TnSTErr, not for a null result, to notice the failure.
    if (newCount < 0) {
        TnSTErr = kErrParam;
        return *list;
    }
    if (newCount == 0) {
        DisposePtr(*list);
        *list = nullptr;
        *count = 0;
        TnSTErr = kNoErr;
        return nullptr;
    }
    // The new array is obtained before the old one is released; that is what leaves the list
    // intact when memory runs out.
    T* fresh = static_cast<T*>(NewZeroedArray(newCount, sizeof(T)));
    if (fresh == nullptr) {
        TnSTErr = kErrNoMem;
        return *list;
    }
    // Going from 8 slots to 5 copies 5 entries; going from 5 to 8 also copies 5 and leaves the
    // last 3 zero.
    int32_t kept = *count < newCount ? *count : newCount;
    if (kept > 0 && *list != nullptr)
        std::memcpy(fresh, *list, static_cast<size_t>(kept) * sizeof(T));
    DisposePtr(*list);
    *list = fresh;
    *count = newCount;
    TnSTErr = kNoErr;
    return fresh;
}

}  // namespace

// Track -------------------------------------------------------------------

TnSoundTrack* TnSTNew() {
    auto* track = static_cast<TnSoundTrack*>(NewPtrClear(sizeof(TnSoundTrack)));
    TnSTErr = track != nullptr ? kNoErr : kErrNoMem;
    return track;
}

// Works from the inside out: records first, then the arrays that point to them, then the track
// that holds the arrays. A record must sit in one slot only, or it would be freed twice.
void TnSTDispose(TnSoundTrack* track) {
    if (track == nullptr) {
        TnSTErr = kNoErr;
        return;
    }
    TnSTUnlock(track);
    for (int32_t i = 0; i < track->instrumentCount; i++)
        TnSTDisposeInstrument(track->instruments[i]);
    for (int32_t i = 0; i < track->sampleCount; i++) TnSTDisposeSample(track->samples[i]);
    for (int32_t i = 0; i < track->envelopeCount; i++) TnSTDisposeEnvelope(track->envelopes[i]);
    for (int32_t i = 0; i < track->patternCount; i++) TnSTDisposeQueue(track->patterns[i]);
    DisposePtr(track->instruments);
    DisposePtr(track->samples);
    DisposePtr(track->envelopes);
    DisposePtr(track->patterns);
    DisposePtr(track->positions);
    DisposePtr(track);
    TnSTErr = kNoErr;
}

void TnSTLock(TnSoundTrack* track) {
    if (track != nullptr) track->trackFlags |= kTnSTTrackLocked;
}

void TnSTUnlock(TnSoundTrack* track) {
    if (track != nullptr) track->trackFlags &= ~kTnSTTrackLocked;
}

// The list pointer and its count are passed together so that they change as a pair. The other
// pointer lists work the same way.
TnInstrument** TnSTReshapeInstrumentList(TnSoundTrack* track, int32_t newCount) {
    if (track == nullptr) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    return ReshapeList(&track->instruments, &track->instrumentCount, newCount);
}

TnSample** TnSTReshapeSampleList(TnSoundTrack* track, int32_t newCount) {
    if (track == nullptr) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    return ReshapeList(&track->samples, &track->sampleCount, newCount);
}

TnEnvelope** TnSTReshapeEnvelopeList(TnSoundTrack* track, int32_t newCount) {
    if (track == nullptr) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    return ReshapeList(&track->envelopes, &track->envelopeCount, newCount);
}

TnSTQElem** TnSTReshapePatternList(TnSoundTrack* track, int32_t newCount) {
    if (track == nullptr) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    return ReshapeList(&track->patterns, &track->patternCount, newCount);
}

// These entries are numbers, not pointers, so a new slot holds 0 and plays pattern 0 until it is
// filled.
int32_t* TnSTReshapePositionList(TnSoundTrack* track, int32_t newCount) {
    if (track == nullptr) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    return ReshapeList(&track->positions, &track->positionCount, newCount);
}

// Records -----------------------------------------------------------------

TnInstrument* TnSTNewInstrument() {
    auto* instrument = static_cast<TnInstrument*>(NewPtrClear(sizeof(TnInstrument)));
    TnSTErr = instrument != nullptr ? kNoErr : kErrNoMem;
    return instrument;
}

// Frees the record alone. Its sample map and envelope pointers are links to records that the
// track's own lists release.
void TnSTDisposeInstrument(TnInstrument* instrument) {
    DisposePtr(instrument);
    TnSTErr = kNoErr;
}

TnSample* TnSTNewSample() {
    auto* sample = static_cast<TnSample*>(NewPtrClear(sizeof(TnSample)));
    if (sample == nullptr) {
        TnSTErr = kErrNoMem;
        return nullptr;
    }
    // The table takes 3072 x 4 = 12288 bytes, zeroed here.
    sample->relSpeed = static_cast<int32_t*>(NewZeroedArray(kTnSTRelSpeedEntries, sizeof(int32_t)));
    TnSTErr = sample->relSpeed != nullptr ? kNoErr : kErrNoMem;
    return sample;
}

void TnSTDisposeSample(TnSample* sample) {
    if (sample != nullptr) {
        DisposePtr(sample->relSpeed);
        // Once the sample has been moved, data points one value into block and is not the start of
        // an allocation, so only block may be passed to DisposePtr.
        if (sample->block != nullptr)
            DisposePtr(sample->block);
        else
            DisposePtr(sample->data);
        DisposePtr(sample);
    }
    TnSTErr = kNoErr;
}

TnEnvelope* TnSTNewEnvelope() {
    auto* envelope = static_cast<TnEnvelope*>(NewPtrClear(sizeof(TnEnvelope)));
    TnSTErr = envelope != nullptr ? kNoErr : kErrNoMem;
    return envelope;
}

void TnSTDisposeEnvelope(TnEnvelope* envelope) {
    if (envelope != nullptr) {
        // The points go first because their address is read from the record.
        DisposePtr(envelope->points);
        DisposePtr(envelope);
    }
    TnSTErr = kNoErr;
}

// The records come back unlinked and unmarked. Mark the head before the queue can be disposed:
// without the mark, disposal would follow next and free addresses inside the single allocation.
TnSTQElem* TnSTNewQueue(int32_t recordCount) {
    if (recordCount < 1) {
        TnSTErr = kErrParam;
        return nullptr;
    }
    auto* queue = static_cast<TnSTQElem*>(NewZeroedArray(recordCount, sizeof(TnSTQElem)));
    TnSTErr = queue != nullptr ? kNoErr : kErrNoMem;
    return queue;
}

void TnSTDisposeQueue(TnSTQElem* head) {
    // The mark shares bit 31 with kTnSTParamClearEffects. A queue made of separate allocations
    // must therefore not start with an element that has this bit in its param, or only its head
    // would be freed.
    if (head != nullptr && (static_cast<uint32_t>(head->param) & kTnSTQueueSingleBlock) != 0) {
        DisposePtr(head);
    } else {
        while (head != nullptr) {
            // next has to be read before the element that holds it is freed.
            TnSTQElem* next = head->next;
            DisposePtr(head);
            head = next;
        }
    }
    TnSTErr = kNoErr;
}

// Sample storage ------------------------------------------------------------

short TnSTOptimizeSampleFirstTime(TnSample* sample) {
    if (sample == nullptr) return kErrParam;
    // Lengths are in bytes and values are 16-bit, so an odd last byte is dropped. A sample without
    // a whole frame succeeds and stays a plain array.
    int32_t frames = sample->length / 2;
    if (frames <= 0) return kNoErr;
    if (sample->block != nullptr)  // already moved into its guarded block
        return TnSTOptimizeSample(sample);
    // The limit keeps frames * 2 + 6, the block size in bytes, within an int.
    if (sample->data == nullptr || frames > (INT_MAX - 6) / 2) return kErrParam;

    // Layout in 16-bit values: [0] [data 0..frames-1] [last] [last].
    auto* block = static_cast<int16_t*>(NewPtrClear(frames * 2 + 6));
    if (block == nullptr) return kErrNoMem;
    int16_t* data = block + 1;
    std::memcpy(data, sample->data, static_cast<size_t>(frames) * 2);
    // Reading past the last frame then holds its value. Frames 10 20 30 40 become 0 10 20 30 40 40
    // 40, which is 14 bytes.
    data[frames] = data[frames - 1];
    data[frames + 1] = data[frames - 1];

    // The plain array is released only after its contents are copied. From here block owns the
    // memory and data merely points into it.
    DisposePtr(sample->data);
    sample->block = block;
    sample->data = data;
    return TnSTOptimizeSample(sample);
}

short TnSTOptimizeSample(TnSample* sample) {
    if (sample == nullptr) return kErrParam;
    int32_t frames = sample->length / 2;
    // Without a loop the guard stays as it is, with the copies of the last value after the data.
    if (frames <= 0 || (sample->loopFlags & (kTnSTLoopForward | kTnSTLoopPingPong)) == 0)
        return kNoErr;
    // The guard writes data[e] and data[e + 1] and reads at the loop start:
    // every one of those must lie inside the guarded block, which ends two
    // values past the data.
    if (sample->block == nullptr || sample->data == nullptr || sample->loopStart < 0 ||
        sample->loopEnd < 0 || sample->loopEnd > sample->length ||
        sample->loopStart > sample->length)
        return kErrParam;

    int16_t* data = sample->data;
    // Loop points are in bytes, so they are halved into frame numbers. With loopEnd equal to
    // length, e is the frame count and the guard lands exactly on the two extra values after the
    // data.
    int32_t e = sample->loopEnd / 2;
    int32_t s = sample->loopStart / 2;
    // The values under the guard may be real data when the loop ends before the sample does, so
    // they are kept here.
    sample->savedGuard[0] = data[e];
    sample->savedGuard[1] = data[e + 1];
    if (sample->loopFlags & kTnSTLoopPingPong) {
        // Mirror back from the end; an (empty) loop ending at frame 0 or 1
        // mirrors into the zero value before the data, not past it.
        int32_t back1 = e - 1 < -1 ? -1 : e - 1;
        int32_t back2 = e - 2 < -1 ? -1 : e - 2;
        // For frames 10 20 30 40 with the loop ending after the last one, e is 4: data[4] becomes
        // 40 and data[5] becomes 30, so the wave turns round.
        int16_t first = data[back1];
        int16_t second = data[back2];
        data[e] = first;
        data[e + 1] = second;
    } else {
        // With the same frames and a loop start of 2 bytes, s is 1: data[4] becomes 20 and data[5]
        // becomes 30, as if the loop had already begun again.
        int16_t first = data[s];
        int16_t second = data[s + 1];
        data[e] = first;
        data[e + 1] = second;
    }
    return kNoErr;
}
