// KtSynth: the sound-effect synthesizer's set-up, mix and worker thread.
#include "engine/ktsynth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <new>
#include <system_error>

#include "common/kterrors.h"
#include "engine/ktsound.h"
#include "platform/i_system.h"

namespace {

constexpr int32_t kStereo = 2;
constexpr int32_t kFirstSilentNote = 0x7F00;
constexpr int32_t kSumShift = 4;  // 8-bit samples x 11-bit gains, headroom for a few channels
constexpr uint32_t kTonePhaseMask = 0x00FFFFFF;  // 8-bit index, 16-bit fraction
constexpr uint32_t kNoiseMultiplier = 0xDFB;
constexpr uint32_t kNoiseIncrement = 0x350B;
// Longest sleep of the worker: a device that stops playing (or a stream
// stopped under it) is looked at again this often. Normally the device's
// mix wakes it, once per segment.
constexpr uint64_t kWorkerLongestWaitNanos = 200000000ull;  // 200 ms

int16_t Saturate16(int32_t value) {
    return static_cast<int16_t>(std::clamp<int32_t>(value, -32768, 32767));
}

// The noise generator's sample: bits 1..8 of its state as a signed byte.
int32_t NoiseSample(uint32_t state) {
    // Bit 8 of the state becomes the sign: 0x1FE gives 0xFF, which is -1, and 0x100 gives 0x80,
    // which is -128.
    return static_cast<int8_t>(static_cast<uint8_t>(state >> 1));
}

}  // namespace

KtSynth::~KtSynth() { Dispose(); }

// A null sound or a rate out of range is refused before Dispose, so an earlier set-up survives it.
// Any later failure leaves the synthesizer disposed. Success leaves it enabled but not running;
// Start sets the worker going.
short KtSynth::Init(KtSound* newSound, unsigned long newRate) {
    if (newSound == nullptr || newRate < kKtSynthMinRate || newRate > kKtSynthMaxRate) {
        return kErrInvalidArg;
    }
    Dispose();
    // The output has one fixed rate and no resampling: a stream at any other
    // rate would play at the wrong pitch and pace.
    if (newRate != static_cast<unsigned long>(kKtSoundRate)) {
        return kErrPlatform;
    }
    sound = newSound;
    rate = newRate;
    segmentFrames = static_cast<int32_t>(rate / kKtSynthSegmentsPerSecond);
    segmentBytes = segmentFrames * kKtSoundBytesPerFrame;
    bufferBytes = segmentBytes * kKtSynthSegments;

    if (sound->CreateStream(bufferBytes, &streamBuffer) != kNoErr) {
        streamBuffer = nullptr;
        sound = nullptr;
        return kErrPlatform;
    }
    streamBuffer->SetVolume(kKtSoundVolumeFull);
    // Attached before the worker can exist, so that KtSound::Dispose can end the worker through
    // StopWriting before it frees the stream.
    const short attached = sound->AttachWriter(this);
    if (attached != kNoErr) {
        Dispose();
        return attached;
    }

    mixBuffer = new (std::nothrow) int32_t[static_cast<size_t>(segmentFrames) * kStereo]();
    if (mixBuffer == nullptr) {
        Dispose();
        return kErrNoMemEngine;
    }
    BUILD_PITCHTABLE();
    INIT_CHANNELS();
    running.store(0);
    enabled.store(1);
    return kNoErr;
}

void KtSynth::BUILD_PITCHTABLE() {
    // step = 2^((note - A440) / 3072) x 440 Hz x (256 samples a cycle / rate)
    // in 16.16; the double keeps every entry exact to well under one unit.
    const double stepAtA440 = 440.0 * 256.0 * 65536.0 / static_cast<double>(rate);
    pitchTable[0] = 0;
    for (int32_t note = 1; note < kFirstSilentNote; ++note) {
        const double octaves =
            static_cast<double>(note - kKtSynthNoteA440) / kKtSynthNotesPerOctave;
        pitchTable[note] = static_cast<uint32_t>(std::pow(2.0, octaves) * stepAtA440);
    }
    for (int32_t note = kFirstSilentNote; note < kKtSynthPitchTableSize; ++note) {
        pitchTable[note] = 0;
    }
}

// Channels start switched off, but with a volume, pitch and waveform already set, so turning on
// the flag is enough to hear one.
void KtSynth::INIT_CHANNELS() {
    for (KtSynthChanStat& channel : channels) {
        channel.flags.store(0);
        channel.volume.store(kKtSynthVolumeMax);
        channel.pitch.store(0x3C00);
        channel.pan.store(0);
        channel.step.store(0);
        channel.phase.store(0);
        // The default waveform: a square, high for the first half.
        for (int i = 0; i < kKtSynthWaveLength; ++i) {
            channel.wave[i] = static_cast<int8_t>(i < kKtSynthWaveLength / 2 ? 127 : -128);
        }
    }
}

short KtSynth::Start() {
    if (running.load()) {
        return kNoErr;
    }
    if (streamBuffer == nullptr || mixBuffer == nullptr) {
        return kErrNotInitialised;
    }
    running.store(1);
    lastSegment.store(-1);
    streamBuffer->SetCurrentPosition(0);
#if VANTOR_COOPERATIVE_WORKERS
    if (I_AddCooperativeWorker(&KtSynth::COOPERATIVE_STEP, this) != 0) {
        running.store(0);
        return kErrPlatform;
    }
#else
    try {
        thread = std::thread(&KtSynth::WORKER, this);
    } catch (const std::system_error&) {
        running.store(0);
        return kErrPlatform;
    }
    threadId = thread.get_id();
#endif
    streamBuffer->Play(1);
    return kNoErr;
}

void KtSynth::Stop() {
    if (!running.load()) {
        return;
    }
    running.store(0);
#if VANTOR_COOPERATIVE_WORKERS
    I_RemoveCooperativeWorker(this);
#endif
    streamBuffer->Wake();
    streamBuffer->Stop();
    if (thread.joinable()) {
        thread.join();
    }
    threadId = std::thread::id();
}

void KtSynth::Dispose() {
    Stop();
    delete[] mixBuffer;
    mixBuffer = nullptr;
    if (sound != nullptr) {
        sound->DetachWriter(this);
        if (streamBuffer != nullptr) {
            sound->ReleaseStream(streamBuffer);
        }
    }
    streamBuffer = nullptr;
    sound = nullptr;
    enabled.store(0);
}

// A full Dispose also clears the sound pointer, so the destructor, running later, does not reach
// for a sound that may be gone.
void KtSynth::StopWriting() { Dispose(); }

// ---------------------------------------------------------------------------
// Mixing

void KtSynth::MixSegment(int16_t* out) {
    if (mixBuffer == nullptr || out == nullptr) {
        return;
    }
    MIX_SUMS();
    CONVERT_SUMS(out, segmentFrames, 0);
}

void KtSynth::MIX_SUMS() {
    // The hook runs before the channels are read, so its changes are heard in this very segment.
    // It is called even while the synthesizer is disabled.
    if (KtSynthHook shape = hook.load()) {
        shape(this);
    }
    // Cleared before the enabled test, so a disabled synthesizer writes silence instead of
    // repeating the last sums.
    std::fill(mixBuffer, mixBuffer + static_cast<size_t>(segmentFrames) * kStereo, 0);
    if (!enabled.load(std::memory_order_relaxed)) {
        return;
    }
    for (KtSynthChanStat& channel : channels) {
        MIX_CHANNEL(channel);
    }
}

void KtSynth::MIX_CHANNEL(KtSynthChanStat& channel) {
    const uint16_t flags = channel.flags.load(std::memory_order_relaxed);
    if ((flags & kKtSynthOn) == 0) {
        return;
    }
    int16_t volume = channel.volume.load(std::memory_order_relaxed);
    if (volume <= 0) {
        channel.volume.store(0, std::memory_order_relaxed);
        return;
    }
    if (volume > kKtSynthVolumeMax) {
        volume = kKtSynthVolumeMax;
        channel.volume.store(volume, std::memory_order_relaxed);
    }
    int16_t pan = channel.pan.load(std::memory_order_relaxed);
    if (pan < -kKtSynthPanMax || pan > kKtSynthPanMax) {
        pan = std::clamp<int16_t>(pan, -kKtSynthPanMax, kKtSynthPanMax);
        channel.pan.store(pan, std::memory_order_relaxed);
    }
    // Past the middle a pan takes one side beyond the volume and the other
    // below zero: the far side then plays inverted.
    const int32_t left = volume - pan;
    // Volume 100 with pan 50 gives 50 and 150; with pan 150 it gives -50 and 250.
    const int32_t right = volume + pan;
    if (flags & kKtSynthNoise) {
        MIX_NOISE(channel, left, right);
    } else {
        MIX_TONE(channel, left, right);
    }
}

void KtSynth::MIX_TONE(KtSynthChanStat& channel, int32_t left, int32_t right) {
    // Dropping the top bit keeps a negative pitch inside the table: -1 becomes 0x7FFF, a silent
    // note.
    const uint16_t note =
        static_cast<uint16_t>(channel.pitch.load(std::memory_order_relaxed)) & 0x7FFF;
    const uint32_t step = pitchTable[note];
    channel.step.store(step, std::memory_order_relaxed);
    if (step == 0) {
        return;
    }
    uint32_t phase = channel.phase.load(std::memory_order_relaxed);
    const int8_t* wave = channel.wave;
    int32_t* sum = mixBuffer;
    for (int32_t frame = 0; frame < segmentFrames; ++frame) {
        // With a step of 167391 the first three frames read samples 0, 2 and 5. The index wraps by
        // itself after 255.
        const int32_t sample = wave[(phase >> 16) & 0xFF];
        sum[0] += sample * left;
        sum[1] += sample * right;
        sum += kStereo;
        phase += step;
    }
    // Keeping the position within the cycle lets the next segment carry on the wave without a
    // jump.
    channel.phase.store(phase & kTonePhaseMask, std::memory_order_relaxed);
}

// Noise reuses the channel's fields: step counts the frames the present value has been held, phase
// is the generator's state. Each value lasts hold + 1 frames, so 0 draws a new one every frame and
// 2 every third frame.
void KtSynth::MIX_NOISE(KtSynthChanStat& channel, int32_t left, int32_t right) {
    // The hold is the pitch's 16 bits read unsigned: a "negative" hold is
    // simply a very long one.
    const uint32_t hold = static_cast<uint16_t>(channel.pitch.load(std::memory_order_relaxed));
    uint32_t held = channel.step.load(std::memory_order_relaxed);
    uint32_t state = channel.phase.load(std::memory_order_relaxed);
    int32_t* sum = mixBuffer;
    for (int32_t frame = 0; frame < segmentFrames; ++frame) {
        if (++held > hold) {
            held = 0;
            // The arithmetic wraps at 32 bits. From state 0 the next is 0x350B, whose sample is
            // -123.
            state = state * kNoiseMultiplier + kNoiseIncrement;
        }
        const int32_t sample = NoiseSample(state);
        sum[0] += sample * left;
        sum[1] += sample * right;
        sum += kStereo;
    }
    channel.step.store(held, std::memory_order_relaxed);
    channel.phase.store(state, std::memory_order_relaxed);
}

// firstFrame offsets only the sums; out is filled from its start. A sample of 127 at gain 1000
// sums to 127000 and comes out as 7937; five such channels would reach 39687 and are limited to
// 32767.
void KtSynth::CONVERT_SUMS(int16_t* out, int32_t frames, int32_t firstFrame) {
    const int32_t* sum = mixBuffer + static_cast<size_t>(firstFrame) * kStereo;
    for (int32_t i = 0; i < frames * kStereo; ++i) {
        out[i] = Saturate16(sum[i] >> kSumShift);
    }
}

// ---------------------------------------------------------------------------
// The worker

void KtSynth::WRITE_SEGMENT(int segment) {
    // Mixed before the lock, so the channels advance by a segment even when it fails and stay in
    // time.
    MIX_SUMS();
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    const uint32_t offset = static_cast<uint32_t>(segment) * static_cast<uint32_t>(segmentBytes);
    // A segment that cannot be locked is skipped, not retried: the cursor
    // has moved on and a retry would only spin.
    if (streamBuffer->Lock(offset, static_cast<uint32_t>(segmentBytes), &region1, &bytes1, &region2,
                           &bytes2) == kNoErr) {
        const int32_t frames1 = static_cast<int32_t>(bytes1 / kKtSoundBytesPerFrame);
        const int32_t frames2 = static_cast<int32_t>(bytes2 / kKtSoundBytesPerFrame);
        const int32_t room = std::min(frames1, segmentFrames);
        CONVERT_SUMS(static_cast<int16_t*>(region1), room, 0);
        if (region2 != nullptr) {
            // The second region continues with the sums where the first one stopped.
            CONVERT_SUMS(static_cast<int16_t*>(region2), std::min(frames2, segmentFrames - room),
                         room);
        }
        streamBuffer->Unlock(region1, bytes1, region2, bytes2);
    }
    lastSegment.store(segment);
}

int KtSynth::PLAYING_SEGMENT() {
    uint32_t play = 0;
    streamBuffer->GetCurrentPosition(&play, nullptr);
    return static_cast<int>(play / static_cast<uint32_t>(segmentBytes));
}

// Makes the worker's own test without writing anything.
int KtSynth::IsMixDue() {
    if (streamBuffer == nullptr || !running.load()) {
        return 0;
    }
    const int next = (lastSegment.load() + 1) % kKtSynthSegments;
    return next != PLAYING_SEGMENT();
}

// Where nothing plays by itself, the output is pulled in the frame one
// device buffer at a time, with this step before each (see
// I_AddCooperativeWorker): the next segment is mixed once the cursor is
// within one buffer of it, just before the pull that reaches it. An effect
// the game cues is then heard within a segment and a buffer, where the
// thread's way, a segment mixed just after it was played, puts three
// segments in between. A cursor outside that window (the output ran
// without the steps) gets the segments mixed at once, at most the ring's.
int KtSynth::IsMixDueAhead() {
    if (streamBuffer == nullptr || !running.load()) {
        return 0;
    }
    const uint32_t next = static_cast<uint32_t>((lastSegment.load() + 1) % kKtSynthSegments);
    uint32_t play = 0;
    streamBuffer->GetCurrentPosition(&play, nullptr);
    const uint32_t ring = static_cast<uint32_t>(bufferBytes);
    const uint32_t ahead = (next * static_cast<uint32_t>(segmentBytes) + ring - play) % ring;
    const uint32_t window =
        static_cast<uint32_t>(sound->OutputLatencyFrames()) * kKtSoundBytesPerFrame;
    return ahead <= window || ahead > static_cast<uint32_t>(segmentBytes) + window;
}

void KtSynth::COOPERATIVE_STEP(void* user) {
    auto* synth = static_cast<KtSynth*>(user);
    for (int i = 0; i < kKtSynthSegments && synth->IsMixDueAhead(); ++i) {
        synth->WRITE_SEGMENT((synth->lastSegment.load() + 1) % kKtSynthSegments);
        synth->segmentsMixed.fetch_add(1, std::memory_order_relaxed);
    }
}

void KtSynth::WORKER() {
    // The effects follow the game frame by frame with little slack: the
    // worker asks to run before anything else, and carries on as it is
    // where the system says no.
    I_SetThreadName("vantor-synth");
    I_SetThreadPriority(kIThreadPriorityHighest);
    // Each segment is rewritten just after the device has played it, three
    // segments before it plays again; between two, the worker sleeps until
    // the cursor leaves the next one.
    while (running.load()) {
        const int next = (lastSegment.load() + 1) % kKtSynthSegments;
        if (next != PLAYING_SEGMENT()) {
            WRITE_SEGMENT(next);
            segmentsMixed.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        streamBuffer->WaitForCursorToLeave(static_cast<uint32_t>(next * segmentBytes),
                                           static_cast<uint32_t>(segmentBytes),
                                           kWorkerLongestWaitNanos);
        wakes.fetch_add(1, std::memory_order_relaxed);
    }
}
