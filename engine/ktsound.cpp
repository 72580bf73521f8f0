// KtSound: the audio output and its stream buffers.
#include "engine/ktsound.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/kterrors.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"

namespace {

// Mixing is done in pieces of at most this many frames, so the mixSums array allocated in Alloc
// fits however many frames one callback asks for.
constexpr int32_t kMixChunkFrames = kISoundBufferFrames;
constexpr int32_t kUnityGain = 65536;

static_assert(kKtSoundRate == kISoundRate && kKtSoundBytesPerFrame == kISoundBytesPerFrame,
              "streams are in the device's format");

int IsWholeFrames(uint32_t bytes) { return bytes % kKtSoundBytesPerFrame == 0; }

// Volume in 1/100 dB to a 16.16 gain; -10000 is silence, as the attenuation
// (100 dB) is below what 16 bits can resolve anyway.
int32_t GainFromVolume(int32_t volume) {
    if (volume <= kKtSoundVolumeSilent) {
        return 0;
    }
    // Full scale is 2000 units per factor of ten: volume 0 gives 65536, and -2000 gives 6553.6,
    // rounded to 6554.
    return static_cast<int32_t>(std::lround(kUnityGain * std::pow(10.0, volume / 2000.0)));
}

// Clips instead of wrapping: a sum of 40000 becomes 32767, where a plain cast would turn it into a
// loud negative sample.
int16_t Saturate(int32_t sum) {
    return static_cast<int16_t>(std::clamp<int32_t>(sum, -32768, 32767));
}

// Whole seconds and the remainder are converted apart, yet the result equals the undivided formula
// rounded down. With a frequency of 1000, 2500 ticks give two seconds of frames plus 500/1000 of
// the rate.
uint64_t FramesForTicks(uint64_t ticks, uint64_t frequency) {
    // Split so that long sessions cannot overflow ticks x rate.
    return (ticks / frequency) * kKtSoundRate + (ticks % frequency) * kKtSoundRate / frequency;
}

}  // namespace

// ---------------------------------------------------------------------------
// KtPCMData

void KtPCMData::Dispose() {
    // The data must come from the malloc family or be null. Clearing the pointer afterwards makes
    // a second call harmless.
    std::free(data);
    data = nullptr;
    size = 0;
}

// ---------------------------------------------------------------------------
// KtSoundStream

KtSoundStream::KtSoundStream(KtSound* owner, int16_t* frames, uint32_t bytes)
    : owner(owner), frames(frames), bytes(bytes) {}

// The stream owns the sample ring it was constructed with, which must therefore come from new[].
KtSoundStream::~KtSoundStream() { delete[] frames; }

// Starts from wherever the cursor stands and does not rewind, so Stop followed by Play resumes.
short KtSoundStream::Play(int looping) {
    std::lock_guard<std::mutex> guard(owner->mixLock);
    // Without a device, the time already elapsed is settled before the state changes. Otherwise
    // the next catch-up would also advance this stream by frames that passed before it started.
    owner->CatchUpSilentClock();
    this->looping.store(looping != 0, std::memory_order_relaxed);
    playing.store(1, std::memory_order_release);
    return kNoErr;
}

short KtSoundStream::Stop() {
    std::lock_guard<std::mutex> guard(owner->mixLock);
    // Settled while the stream still counts as playing, so the cursor includes the frames due up
    // to this moment.
    owner->CatchUpSilentClock();
    playing.store(0, std::memory_order_release);
    return kNoErr;
}

// Reports byte offsets into the ring. The write position lies one device buffer past the play
// cursor; in silent mode nothing reads ahead and the two are equal.
short KtSoundStream::GetCurrentPosition(uint32_t* play, uint32_t* write) {
    uint32_t cursor;
    uint32_t ahead = 0;
    if (owner->silent) {
        std::lock_guard<std::mutex> guard(owner->mixLock);
        owner->CatchUpSilentClock();
        cursor = playCursor.load(std::memory_order_relaxed);
    } else {
        // Acquire: the device has finished reading everything before the
        // cursor, so a writer may reuse it.
        cursor = playCursor.load(std::memory_order_acquire);
        // The device's next mix may read one buffer past the cursor.
        uint64_t buffer =
            static_cast<uint64_t>(owner->OutputLatencyFrames()) * kKtSoundBytesPerFrame;
        ahead = static_cast<uint32_t>(buffer % bytes);
    }
    if (play != nullptr) {
        *play = cursor;
    }
    // The sum is taken in 64 bits and wrapped: in an 8000-byte ring, cursor 7000 with 2000 ahead
    // gives 1000.
    if (write != nullptr) {
        *write = static_cast<uint32_t>((static_cast<uint64_t>(cursor) + ahead) % bytes);
    }
    return kNoErr;
}

// The end of the ring is not a valid position, and the offset must fall on a frame, because the
// mixer converts the cursor to a frame index by division.
short KtSoundStream::SetCurrentPosition(uint32_t position) {
    if (position >= bytes || !IsWholeFrames(position)) {
        return kErrInvalidArg;
    }
    std::lock_guard<std::mutex> guard(owner->mixLock);
    // Elapsed silent time is charged to the old position; done later, it would push the new one
    // forward.
    owner->CatchUpSilentClock();
    playCursor.store(position, std::memory_order_release);
    return kNoErr;
}

// Holds no mutex: it just turns a ring range into direct pointers. In a 1000-byte ring, offset 800
// with 300 bytes gives 200 bytes there and 100 at the start. A caller that passes no second region
// gets the shorter first one and must check its size. After the first check the outputs are
// cleared, so a rejected range leaves null and zero.
short KtSoundStream::Lock(uint32_t offset, uint32_t lockBytes, void** region1, uint32_t* bytes1,
                          void** region2, uint32_t* bytes2) {
    if (region1 == nullptr || bytes1 == nullptr) {
        return kErrInvalidArg;
    }
    *region1 = nullptr;
    *bytes1 = 0;
    const int wantsSecond = region2 != nullptr && bytes2 != nullptr;
    if (wantsSecond) {
        *region2 = nullptr;
        *bytes2 = 0;
    }
    if (offset >= bytes || lockBytes == 0 || lockBytes > bytes || !IsWholeFrames(offset) ||
        !IsWholeFrames(lockBytes)) {
        return kErrInvalidArg;
    }
    unsigned char* ring = reinterpret_cast<unsigned char*>(frames);
    const uint32_t toEnd = bytes - offset;
    *region1 = ring + offset;
    *bytes1 = std::min(lockBytes, toEnd);
    if (wantsSecond && lockBytes > toEnd) {
        *region2 = ring;
        *bytes2 = lockBytes - toEnd;
    }
    return kNoErr;
}

// The samples were written straight into the ring, so nothing is copied here. The call checks that
// the regions lie where Lock could have put them and then publishes the writes.
short KtSoundStream::Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2) {
    const unsigned char* ring = reinterpret_cast<const unsigned char*>(frames);
    const unsigned char* first = static_cast<const unsigned char*>(region1);
    if (first == nullptr || first < ring || first >= ring + bytes ||
        bytes1 > static_cast<uint32_t>(ring + bytes - first)) {
        return kErrInvalidArg;
    }
    // A second region must begin exactly at the ring's start; without one, its byte count must be
    // zero.
    if (region2 != nullptr ? region2 != ring || bytes2 > bytes : bytes2 != 0) {
        return kErrInvalidArg;
    }
    // Release: the device's next mix sees every byte written under the lock.
    unlockCount.fetch_add(1, std::memory_order_release);
    return kNoErr;
}

short KtSoundStream::SetVolume(int32_t newVolume) {
    if (newVolume > kKtSoundVolumeFull || newVolume < kKtSoundVolumeSilent) {
        return kErrInvalidArg;
    }
    volume = newVolume;
    // The power is computed here, outside the mix. MixInto reads the gain once per call, so a
    // change takes effect at a chunk boundary.
    gain.store(GainFromVolume(newVolume), std::memory_order_relaxed);
    return kNoErr;
}

// In a 1000-byte ring with a range of 400 bytes from 800, cursor 100 is 300 bytes in and still
// inside, while cursor 200 is 400 in and outside. A range as long as the ring is never left.
int KtSoundStream::IS_OUTSIDE_WAIT(uint32_t cursor) const {
    const uint32_t begin = waitBegin.load();
    // Ring distance from the range's start: one compare for a range that
    // wraps past the end as for one that does not.
    const uint32_t into = cursor >= begin ? cursor - begin : cursor + bytes - begin;
    return into >= waitLength.load();
}

// Called after the cursor has been stored. The waiter holds waitLock from its check until it
// blocks, so taking and dropping that lock before notifying keeps the notification from falling
// into the gap between the two.
void KtSoundStream::WAKE_WAITER_IF_LEFT(uint32_t cursor) {
    // Sequentially consistent with the waiter's flag: either it sees the
    // new cursor before it blocks, or this sees it waiting.
    if (!waiting.load() || !IS_OUTSIDE_WAIT(cursor)) return;
    { std::lock_guard<std::mutex> guard(waitLock); }
    cursorLeft.notify_all();
}

void KtSoundStream::Wake() {
    // The request stays set when nobody is waiting, so a wake that comes early still ends a later
    // wait.
    wakeRequested.store(1);
    { std::lock_guard<std::mutex> guard(waitLock); }
    cursorLeft.notify_all();
}

// Returns kNoErr whether the cursor left, Wake was called or the time ran out, so the caller must
// read the position again. The range and the waiting flag exist once per stream, which allows one
// waiter at a time.
short KtSoundStream::WaitForCursorToLeave(uint32_t begin, uint32_t length,
                                          uint64_t maxWaitNanos) {
    if (begin >= bytes || length == 0 || length > bytes || !IsWholeFrames(begin) ||
        !IsWholeFrames(length)) {
        return kErrInvalidArg;
    }
    uint32_t cursor = 0;
    // Silent, reading the position moves the cursor on to the clock.
    GetCurrentPosition(&cursor, nullptr);
    // Taken after the position is read, because that read may take mixLock. The mix takes waitLock
    // while holding mixLock, and holding them in the reverse order here would invite a deadlock.
    std::unique_lock<std::mutex> lock(waitLock);
    waitBegin.store(begin);
    waitLength.store(length);
    // If the cursor is already outside, a pending wake request is not consumed and remains for the
    // next call.
    if (IS_OUTSIDE_WAIT(cursor) || wakeRequested.exchange(0)) return kNoErr;
    // Bounded, so that the clock's arithmetic cannot overflow.
    uint64_t waitNanos = std::min<uint64_t>(maxWaitNanos, 10000000000ull);
    // In silent mode no device thread moves the cursor, so the wait is cut to the time the clock
    // needs to reach the range's end. The cursor itself moves at the next catch-up.
    if (owner->silent) {
        // The frames left before the range's end, at the output's rate.
        const uint32_t into = cursor >= begin ? cursor - begin : cursor + bytes - begin;
        const uint64_t framesLeft = (length - into) / kKtSoundBytesPerFrame;
        // Rounded up, since a wait rounded down could end just before the last frame is due.
        const uint64_t nanos = (framesLeft * 1000000000ull + kKtSoundRate - 1) / kKtSoundRate;
        waitNanos = std::min(waitNanos, nanos);
    }
    waiting.store(1);
    cursorLeft.wait_for(lock, std::chrono::nanoseconds(waitNanos), [this] {
        return wakeRequested.load() != 0 ||
               IS_OUTSIDE_WAIT(playCursor.load(std::memory_order_acquire));
    });
    waiting.store(0);
    // Clears a request that arrived during this wait, so it does not cut the next one short.
    wakeRequested.store(0);
    return kNoErr;
}

// Adds this stream to the sums and moves its cursor; the caller holds mixLock. With a 1000-frame
// ring at frame 900 and 300 frames wanted, a looping stream mixes 100, wraps and mixes 200, ending
// at 200. One that does not loop stops after 100 and leaves the remaining sums untouched.
void KtSoundStream::MixInto(int32_t* sums, int32_t frameCount) {
    // The value is not needed. The acquire pairs with the release in Unlock, so the samples
    // written before it are visible to the reads below.
    unlockCount.load(std::memory_order_acquire);
    const uint32_t ringFrames = bytes / kKtSoundBytesPerFrame;
    const int32_t level = gain.load(std::memory_order_relaxed);
    const int loops = looping.load(std::memory_order_relaxed);
    uint32_t position = playCursor.load(std::memory_order_relaxed) / kKtSoundBytesPerFrame;
    int32_t done = 0;
    while (done < frameCount) {
        const uint32_t run =
            std::min(static_cast<uint32_t>(frameCount - done), ringFrames - position);
        const int16_t* source = frames + position * 2;
        int32_t* sum = sums + done * 2;
        for (uint32_t i = 0; i < run * 2; ++i) {
            // A gain of 32768 turns sample 1000 into 500. At unity the extreme product, -32768 x
            // 65536, just fits 32 bits, so the gain must not exceed unity.
            sum[i] += (source[i] * level) >> 16;
        }
        done += static_cast<int32_t>(run);
        position += run;
        if (position == ringFrames) {
            position = 0;
            if (!loops) {
                // The position has already returned to 0, so the next Play starts from the
                // beginning.
                playing.store(0, std::memory_order_release);
                break;
            }
        }
    }
    // A writer that sees this cursor may overwrite what was read.
    playCursor.store(position * kKtSoundBytesPerFrame);
    WAKE_WAITER_IF_LEFT(position * kKtSoundBytesPerFrame);
}

// The silent counterpart of MixInto: it moves the cursor as if the frames had been played, without
// reading samples. The caller holds mixLock.
void KtSoundStream::Advance(uint64_t frameCount) {
    const uint64_t ringFrames = bytes / kKtSoundBytesPerFrame;
    const uint64_t position = playCursor.load(std::memory_order_relaxed) / kKtSoundBytesPerFrame;
    uint64_t next;
    if (looping.load(std::memory_order_relaxed)) {
        // Whole turns of the ring drop out first: from frame 900 of 1000, advancing 2300 gives 900
        // + 300, which wraps to 200.
        next = (position + frameCount % ringFrames) % ringFrames;
    } else if (frameCount >= ringFrames - position) {
        next = 0;
        playing.store(0, std::memory_order_release);
    } else {
        next = position + frameCount;
    }
    playCursor.store(static_cast<uint32_t>(next * kKtSoundBytesPerFrame));
    WAKE_WAITER_IF_LEFT(static_cast<uint32_t>(next * kKtSoundBytesPerFrame));
}

// ---------------------------------------------------------------------------
// KtSound

KtSound::~KtSound() { Dispose(); }

// A non-null voiceBuffer marks the object as initialised for the other methods. All lists, mixSums
// included, are ready before the device opens, because its callback uses them.
short KtSound::Alloc(void* newWindow, int newPcmCapacity, int newVoiceCount) {
    if (voiceBuffer != nullptr) {
        return kErrAlreadyInitialised;
    }
    if (newWindow == nullptr || newPcmCapacity < 1 || newVoiceCount < 1) {
        return kErrInvalidArg;
    }
    voicePCM = new (std::nothrow) KtPCMData*[newVoiceCount]();
    voiceFlags = new (std::nothrow) uint32_t[newVoiceCount]();
    voiceBuffer = new (std::nothrow) KtSoundStream*[newVoiceCount]();
    voiceStamp = new (std::nothrow) uint32_t[newVoiceCount]();
    buffers = new (std::nothrow) KtSoundStream*[newPcmCapacity]();
    pcmData = new (std::nothrow) KtPCMData*[newPcmCapacity]();
    mixSums = new (std::nothrow) int32_t[kMixChunkFrames * 2]();
    if (voicePCM == nullptr || voiceFlags == nullptr || voiceBuffer == nullptr ||
        voiceStamp == nullptr || buffers == nullptr || pcmData == nullptr || mixSums == nullptr) {
        // Also resets voiceBuffer to null, so Alloc can be tried again after a failure.
        FreeLists();
        return kErrNoMemEngine;
    }
    window = newWindow;
    pcmCapacity = newPcmCapacity;
    voiceCount = newVoiceCount;
    pcmCount = 0;
    voiceStarts = 0;

    // A machine without sound still plays the game: the output is optional.
    if (I_SoundOpen(&KtSound::MixCallback, this, &device) == 0) {
        silent = 0;
        I_SoundPause(device, 0);
    } else {
        device = nullptr;
        silent = 1;
        // Silent playback is measured from this start; silentFramesDone counts the frames already
        // passed on to the streams.
        clockFrequency = I_CounterFrequency();
        clockStart = I_CounterRead();
        silentFramesDone = 0;
    }
    return kNoErr;
}

// A negative voice stops all of them. The stream is detached from the voice but not freed, and it
// keeps its cursor.
void KtSound::Stop(int voice) {
    if (voice < 0) {
        StopAll();
        return;
    }
    if (voiceBuffer == nullptr || voice >= voiceCount || voiceBuffer[voice] == nullptr) {
        return;
    }
    voiceBuffer[voice]->Stop();
    voicePCM[voice] = nullptr;
    voiceFlags[voice] = 0;
    voiceBuffer[voice] = nullptr;
    voiceStamp[voice] = 0;
}

void KtSound::StopAll() {
    for (int voice = 0; voice < voiceCount; ++voice) {
        Stop(voice);
    }
}

// The order matters: writers, voices, device, streams, and the lists last, because ReleaseStream
// still searches the voice and buffer tables.
void KtSound::Dispose() {
    if (voiceBuffer == nullptr) {
        return;
    }
    // The workers first: each still writes into a stream freed below. The
    // last attached (which may depend on the earlier ones) stops first.
    std::vector<KtSoundWriter*> running;
    {
        std::lock_guard<std::mutex> guard(writerLock);
        // The list is taken out under the lock, but the writers are stopped without it, so a
        // DetachWriter call made meanwhile does not block on this thread.
        running.swap(writers);
    }
    for (auto writer = running.rbegin(); writer != running.rend(); ++writer) {
        (*writer)->StopWriting();
    }
    StopAll();
    // No mix may run while the streams go away.
    I_SoundClose(device);
    device = nullptr;
    for (int32_t i = pcmCount - 1; i >= 0; --i) {
        // ReleaseStream clears every slot that holds the stream, so one entered twice is deleted
        // once.
        ReleaseStream(buffers[i]);
        buffers[i] = nullptr;
        delete pcmData[i];
        pcmData[i] = nullptr;
    }
    pcmCount = 0;
    // Streams from CreateStream that no buffers slot holds are freed here, so pointers to them end
    // with Dispose.
    std::vector<KtSoundStream*> leftovers;
    {
        std::lock_guard<std::mutex> guard(mixLock);
        leftovers.swap(streams);
    }
    for (KtSoundStream* stream : leftovers) {
        delete stream;
    }
    FreeLists();
    window = nullptr;
    voiceCount = 0;
    pcmCapacity = 0;
    silent = 0;
}

// Frees the arrays, not the streams or sample data they point to. Null arrays are fine, which lets
// a half-finished Alloc use it.
void KtSound::FreeLists() {
    delete[] voicePCM;
    delete[] voiceFlags;
    delete[] voiceBuffer;
    delete[] voiceStamp;
    delete[] buffers;
    delete[] pcmData;
    delete[] mixSums;
    voicePCM = nullptr;
    voiceFlags = nullptr;
    voiceBuffer = nullptr;
    voiceStamp = nullptr;
    buffers = nullptr;
    pcmData = nullptr;
    mixSums = nullptr;
}

// The writer is borrowed, not owned: it must stay alive until it is detached or Dispose has
// stopped it. Attaching it twice keeps one entry and succeeds.
short KtSound::AttachWriter(KtSoundWriter* writer) {
    if (voiceBuffer == nullptr) {
        return kErrNotInitialised;
    }
    if (writer == nullptr) {
        return kErrInvalidArg;
    }
    std::lock_guard<std::mutex> guard(writerLock);
    if (std::find(writers.begin(), writers.end(), writer) != writers.end()) {
        return kNoErr;
    }
    try {
        writers.push_back(writer);
    } catch (const std::bad_alloc&) {
        return kErrNoMemEngine;
    }
    return kNoErr;
}

void KtSound::DetachWriter(KtSoundWriter* writer) {
    std::lock_guard<std::mutex> guard(writerLock);
    writers.erase(std::remove(writers.begin(), writers.end(), writer), writers.end());
}

short KtSound::PlayOnVoice(int voice, KtSoundStream* stream, int looping) {
    if (voiceBuffer == nullptr) {
        return kErrNotInitialised;
    }
    if (voice < 0 || voice >= voiceCount || !OwnsStream(stream)) {
        return kErrInvalidArg;
    }
    // Whatever the voice was playing is stopped first; otherwise its stream would keep sounding
    // with no voice pointing to it.
    Stop(voice);
    voiceBuffer[voice] = stream;
    voiceFlags[voice] = kKtVoicePlaying | (looping ? kKtVoiceLooping : 0);
    // Stamps grow with each start, so a lower one marks a voice started earlier; 0 marks a stopped
    // voice.
    voiceStamp[voice] = ++voiceStarts;
    return stream->Play(looping);
}

// The caller gets a pointer, but the stream belongs to this object until ReleaseStream or Dispose
// deletes it.
short KtSound::CreateStream(int32_t bytes, KtSoundStream** out) {
    if (out == nullptr) {
        return kErrInvalidArg;
    }
    *out = nullptr;
    if (voiceBuffer == nullptr) {
        return kErrNotInitialised;
    }
    if (bytes < kKtSoundBytesPerFrame || bytes > kKtSoundStreamMaxBytes ||
        !IsWholeFrames(static_cast<uint32_t>(bytes))) {
        return kErrInvalidArg;
    }
    // Zeroed, so a stream played before anything is written to it is silent.
    int16_t* frames = new (std::nothrow) int16_t[bytes / 2]();
    if (frames == nullptr) {
        return kErrNoMemEngine;
    }
    auto* stream = new (std::nothrow) KtSoundStream(this, frames, static_cast<uint32_t>(bytes));
    if (stream == nullptr) {
        // No stream has taken over the samples yet; from here on, deleting the stream frees them
        // too.
        delete[] frames;
        return kErrNoMemEngine;
    }
    try {
        std::lock_guard<std::mutex> guard(mixLock);
        streams.push_back(stream);
    } catch (const std::bad_alloc&) {
        delete stream;
        return kErrNoMemEngine;
    }
    *out = stream;
    return kNoErr;
}

void KtSound::ReleaseStream(KtSoundStream* stream) {
    if (stream == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mixLock);
        auto found = std::find(streams.begin(), streams.end(), stream);
        // The pointer is just compared, not followed, so an unknown or already released stream is
        // ignored.
        if (found == streams.end()) {
            return;
        }
        streams.erase(found);
    }
    // Out of the list, the device can no longer reach it.
    for (int voice = 0; voice < voiceCount; ++voice) {
        if (voiceBuffer[voice] == stream) {
            voicePCM[voice] = nullptr;
            voiceFlags[voice] = 0;
            voiceBuffer[voice] = nullptr;
            voiceStamp[voice] = 0;
        }
    }
    for (int32_t i = 0; i < pcmCount; ++i) {
        if (buffers[i] == stream) {
            buffers[i] = nullptr;
        }
    }
    delete stream;
}

// Takes mixLock, which is not recursive, so it must not be called with that lock held.
int KtSound::OwnsStream(const KtSoundStream* stream) const {
    if (stream == nullptr) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(mixLock);
    return std::find(streams.begin(), streams.end(), stream) != streams.end();
}

int32_t KtSound::OutputLatencyFrames() const {
    return device != nullptr ? I_SoundBufferFrames(device) : 0;
}

// The caller must hold mixLock, which guards the stream list and the frame count.
void KtSound::CatchUpSilentClock() {
    if (!silent) {
        return;
    }
    const uint64_t now = I_CounterRead();
    const uint64_t elapsed = now > clockStart ? now - clockStart : 0;
    // The total is computed from the start each time, so fractions of a frame lost to rounding do
    // not add up over many calls.
    const uint64_t due = FramesForTicks(elapsed, clockFrequency);
    if (due <= silentFramesDone) {
        return;
    }
    const uint64_t step = due - silentFramesDone;
    silentFramesDone = due;
    for (KtSoundStream* stream : streams) {
        if (stream->playing.load(std::memory_order_relaxed)) {
            stream->Advance(step);
        }
    }
}

void KtSound::MixCallback(void* user, int16_t* out, int frames) {
    static_cast<KtSound*>(user)->MixFrames(out, frames);
}

// Holds mixLock for the whole request, so streams cannot be added, removed, started or stopped in
// the middle of a buffer.
void KtSound::MixFrames(int16_t* out, int32_t frameCount) {
    std::lock_guard<std::mutex> guard(mixLock);
    for (int32_t done = 0; done < frameCount;) {
        const int32_t chunk = std::min(frameCount - done, kMixChunkFrames);
        // MixInto adds to what is there, so each chunk must start from zero; with no stream
        // playing, the output is silence.
        std::memset(mixSums, 0, sizeof(int32_t) * 2 * chunk);
        for (KtSoundStream* stream : streams) {
            if (stream->playing.load(std::memory_order_relaxed)) {
                stream->MixInto(mixSums, chunk);
            }
        }
        int16_t* target = out + done * 2;
        for (int32_t i = 0; i < chunk * 2; ++i) {
            // Clipping waits until all streams are summed: 30000 + 10000 - 10000 stays 30000,
            // where clipping after each addition would give 22767.
            target[i] = Saturate(mixSums[i]);
        }
        done += chunk;
    }
}
