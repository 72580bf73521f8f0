// KtSound and its stream buffers on the headless audio device: allocation
// codes, the silent fallback with clock-driven cursors, ring locking, what
// the mix produces (pulled frame by frame), cursors, one-shot streams,
// volume, voices; and the headless device itself.
// Test label: threads (the thread sanitizer build runs this file).
#include "engine/ktsound.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/kterrors.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"

namespace {

// Its address serves as a window pointer that is not null, and as a junk value for output pointers
// that a call is expected to overwrite. The tests here compare or pass the address but do not read
// or write through it.
int gWindowStandIn;
void* const kWindow = &gWindowStandIn;

// A frame's two samples as the ring and the output store them.
struct Frame {
    // Left comes first and a frame is 4 bytes, because Fill casts ring memory straight to this
    // struct. That is why byte counts and cursors below are frame numbers times 4.
    int16_t left;
    int16_t right;
};

// The buffer starts as 0x5555 so that samples the pull failed to write show up as wrong values
// instead of passing for silence. The full count is expected back, so this needs an open, running
// device; tests without one call I_SoundHeadlessPull directly.
std::vector<int16_t> Pull(int32_t frames) {
    std::vector<int16_t> out(static_cast<size_t>(frames) * 2, 0x5555);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), frames), frames);
    return out;
}

// Returns a byte offset, not a frame number. The starting value lies outside any ring used here,
// so a call that reports success without storing a cursor still fails the comparison.
uint32_t PlayCursor(KtSoundStream* stream) {
    uint32_t play = 0xFFFFFFFF;
    EXPECT_EQ(stream->GetCurrentPosition(&play, nullptr), kNoErr);
    return play;
}

// Writes frame i = pattern(i) over the whole ring through Lock/Unlock.
template <typename Pattern>
void Fill(KtSoundStream* stream, Pattern pattern) {
    // Locking Size() bytes from offset 0 cannot wrap, so the whole ring must arrive as the first
    // region. An ASSERT that fails in here ends this helper but not the test that called it.
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    ASSERT_EQ(stream->Lock(0, stream->Size(), &region1, &bytes1, &region2, &bytes2), kNoErr);
    ASSERT_EQ(bytes1, stream->Size());
    auto* frames = static_cast<Frame*>(region1);
    for (uint32_t i = 0; i < bytes1 / 4; ++i) {
        frames[i] = pattern(static_cast<int32_t>(i));
    }
    ASSERT_EQ(stream->Unlock(region1, bytes1, region2, bytes2), kNoErr);
}

void FillConstant(KtSoundStream* stream, int16_t left, int16_t right) {
    Fill(stream, [=](int32_t) { return Frame{left, right}; });
}

// Counting from 1 keeps frame 0 distinct from silence: frame 0 is (1, -3) and frame 99 is (100,
// -300). The channels differ in sign and size, so swapped or shifted samples are noticed.
Frame Ramp(int32_t i) {
    return Frame{static_cast<int16_t>(i + 1), static_cast<int16_t>(-(i + 1) * 3)};
}

class KtSoundTest : public ::testing::Test {
protected:
    // Availability is shared by the whole process, so it is switched on again here whatever an
    // earlier test left behind.
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_SoundHeadlessSetAvailable(1);
    }
    // Disposing first gives the device back; one that stayed open would push the next test's Alloc
    // into silent mode. The clock override is process-wide too and has to be lifted. Objects local
    // to a test body are already destroyed when this runs, so a test that attaches local writers
    // must call Dispose itself.
    void TearDown() override {
        sound.Dispose();
        I_SoundHeadlessSetAvailable(1);
        I_SetCounterOverrideForTests(0, 0);
    }

    // Takes frames and converts to bytes. The stream belongs to sound, which frees it in
    // ReleaseStream or Dispose, so tests do not delete it. EXPECT is used because ASSERT cannot
    // return from a function with a result; after a failure the pointer may be null.
    KtSoundStream* NewStream(int32_t frames) {
        KtSoundStream* stream = nullptr;
        EXPECT_EQ(sound.CreateStream(frames * 4, &stream), kNoErr);
        return stream;
    }

    KtSound sound;
};

// ---------------------------------------------------------------------------
// Allocation

TEST_F(KtSoundTest, AllocRejectsBadArguments) {
    struct Case {
        void* window;
        int pcmCapacity;
        int voiceCount;
    };
    const Case cases[] = {
        {nullptr, 64, 4}, {kWindow, 0, 4}, {kWindow, 64, 0}, {kWindow, -1, 4}, {kWindow, 64, -7},
    };
    // The cases run on one object without a Dispose between them, so a rejected Alloc must leave
    // it unallocated: the next case still has to be judged on its arguments and not answered with
    // kErrAlreadyInitialised.
    for (const Case& c : cases) {
        EXPECT_EQ(sound.Alloc(c.window, c.pcmCapacity, c.voiceCount), kErrInvalidArg)
            << c.pcmCapacity << " " << c.voiceCount;
        EXPECT_EQ(sound.voiceBuffer, nullptr);
        EXPECT_EQ(sound.device, nullptr);
    }
}

TEST_F(KtSoundTest, AllocOpensTheDeviceOnceAndAgainAfterDispose) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    EXPECT_EQ(sound.silent, 0);
    EXPECT_NE(sound.device, nullptr);
    EXPECT_EQ(sound.window, kWindow);
    EXPECT_EQ(sound.voiceCount, 4);
    EXPECT_EQ(sound.pcmCapacity, 64);
    EXPECT_EQ(sound.pcmCount, 0);
    // With a device open the latency is one device buffer; the silent case further down expects 0.
    EXPECT_EQ(sound.OutputLatencyFrames(), kISoundBufferFrames);
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(sound.voiceBuffer[v], nullptr);
        EXPECT_EQ(sound.voiceFlags[v], 0u);
    }

    // A repeated Alloc is refused even with identical arguments, and the refusal must not disturb
    // the device that is already open.
    EXPECT_EQ(sound.Alloc(kWindow, 64, 4), kErrAlreadyInitialised);
    EXPECT_NE(sound.device, nullptr);

    sound.Dispose();
    EXPECT_EQ(sound.device, nullptr);
    EXPECT_EQ(sound.voiceBuffer, nullptr);
    EXPECT_EQ(sound.voiceCount, 0);
    ASSERT_EQ(sound.Alloc(kWindow, 8, 2), kNoErr);
    EXPECT_NE(sound.device, nullptr);  // the device was given back and reopened
}

TEST_F(KtSoundTest, StreamsNeedAllocAndWholeFrames) {
    // Starts as a junk address so that the null check proves CreateStream cleared the output on
    // failure, rather than leaving what was there.
    KtSoundStream* stream = reinterpret_cast<KtSoundStream*>(&gWindowStandIn);
    EXPECT_EQ(sound.CreateStream(4096, &stream), kErrNotInitialised);
    EXPECT_EQ(stream, nullptr);

    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    // In turn: empty, half a frame, one and a half frames, 1024 frames plus 2 bytes, negative, and
    // one frame beyond the size limit. The pointer is set to junk again for each, since the
    // previous failure cleared it.
    for (int32_t bytes : {0, 2, 6, 4098, -4, kKtSoundStreamMaxBytes + 4}) {
        stream = reinterpret_cast<KtSoundStream*>(&gWindowStandIn);
        EXPECT_EQ(sound.CreateStream(bytes, &stream), kErrInvalidArg) << bytes;
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(sound.CreateStream(4096, nullptr), kErrInvalidArg);

    ASSERT_EQ(sound.CreateStream(16384, &stream), kNoErr);
    ASSERT_NE(stream, nullptr);
    // A new stream is stopped, at volume 0, which means unscaled, with its cursor at the first
    // frame.
    EXPECT_EQ(stream->Size(), 16384u);
    EXPECT_EQ(stream->IsPlaying(), 0);
    EXPECT_EQ(stream->GetVolume(), 0);
    EXPECT_EQ(PlayCursor(stream), 0u);
}

// ---------------------------------------------------------------------------
// Silent operation

TEST_F(KtSoundTest, WithoutAnOutputAllocSucceedsAndCursorsFollowTheClock) {
    const uint64_t frequency = I_CounterFrequency();
    const uint64_t base = 1000000;
    // Rounds up so that converting the counter back to frames does not fall one short. If the
    // frequency were 1000 and the rate 300, frame 1 would be due after 3.33 ticks: 3 ticks convert
    // back to 0 frames, 4 ticks to 1.
    auto at = [&](uint64_t frames) {  // counter value once frames have played
        return base + (frames * frequency + kKtSoundRate - 1) / kKtSoundRate;
    };
    // Both settings must precede Alloc and Play: the clock has to stand at base when the streams
    // start, and the output has to be missing when Alloc looks for it.
    I_SetCounterOverrideForTests(1, base);
    I_SoundHeadlessSetAvailable(0);

    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    EXPECT_EQ(sound.silent, 1);
    EXPECT_EQ(sound.device, nullptr);
    EXPECT_EQ(sound.OutputLatencyFrames(), 0);

    KtSoundStream* loop = NewStream(1000);
    KtSoundStream* once = NewStream(300);
    KtSoundStream* idle = NewStream(100);
    ASSERT_EQ(loop->Play(1), kNoErr);
    ASSERT_EQ(once->Play(0), kNoErr);

    // 250 frames at 4 bytes put both running streams at byte 1000; the one-shot still has 50 of
    // its 300 frames to go.
    I_SetCounterOverrideForTests(1, at(250));
    EXPECT_EQ(PlayCursor(loop), 1000u);
    EXPECT_EQ(PlayCursor(once), 1000u);
    EXPECT_EQ(PlayCursor(idle), 0u);  // never started

    // The loop has covered 1250 frames, which is 250 into its second lap and so byte 1000 again.
    // The one-shot ran out at frame 300 and has gone back to 0. No pull drives this; the state
    // follows from the clock when it is asked for.
    I_SetCounterOverrideForTests(1, at(1250));  // past the one-shot's end, a lap and a quarter
    EXPECT_EQ(PlayCursor(loop), 1000u);
    EXPECT_EQ(PlayCursor(once), 0u);
    EXPECT_EQ(once->IsPlaying(), 0);
    EXPECT_EQ(loop->IsPlaying(), 1);

    // Time that passes while stopped moves nothing; playing resumes in place.
    ASSERT_EQ(loop->Stop(), kNoErr);
    // The 150 frames between 1250 and 1400 fall while the loop is stopped and must not count. Play
    // at 1400 resumes from frame 250, so at 1410 the cursor is at frame 260, byte 1040.
    I_SetCounterOverrideForTests(1, at(1400));
    EXPECT_EQ(PlayCursor(loop), 1000u);
    ASSERT_EQ(loop->Play(1), kNoErr);
    I_SetCounterOverrideForTests(1, at(1410));
    EXPECT_EQ(PlayCursor(loop), 1040u);

    // Nothing reaches a capture: there is no device to pull from.
    std::vector<int16_t> out(64, 7);
    // With no device the pull reports 0 frames but still overwrites the buffer with zeros, so the
    // sevens must be gone.
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 32), 0);
    EXPECT_EQ(out, std::vector<int16_t>(64, 0));
}

TEST_F(KtSoundTest, ASecondSoundWhileTheDeviceIsTakenRunsSilent) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    ASSERT_EQ(sound.silent, 0);
    // The fixture's sound holds the single headless device, so this one takes the same silent path
    // as when no output exists: Alloc succeeds, and streams can still be created and played.
    KtSound second;
    ASSERT_EQ(second.Alloc(kWindow, 64, 4), kNoErr);
    EXPECT_EQ(second.silent, 1);
    EXPECT_EQ(second.device, nullptr);
    KtSoundStream* stream = nullptr;
    ASSERT_EQ(second.CreateStream(4096, &stream), kNoErr);
    EXPECT_EQ(stream->Play(1), kNoErr);
}

// ---------------------------------------------------------------------------
// Locking the ring

TEST_F(KtSoundTest, LockSplitsAtTheRingsEnd) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(16);  // 64 bytes
    // Locking the whole ring once reveals its base address, against which the regions below are
    // compared. It is unlocked before the cases begin, and the address is expected to stay the
    // same from lock to lock.
    void* whole = nullptr;
    uint32_t wholeBytes = 0;
    ASSERT_EQ(stream->Lock(0, 64, &whole, &wholeBytes, nullptr, nullptr), kNoErr);
    ASSERT_EQ(stream->Unlock(whole, wholeBytes, nullptr, 0), kNoErr);
    auto* ring = static_cast<unsigned char*>(whole);

    struct Case {
        // Offsets and sizes are in bytes. The field first is where region1 should start, counted
        // from the ring's base; withSecond tells whether the call passes outputs for a second
        // region at all.
        uint32_t offset, bytes;
        int withSecond;
        uint32_t first, firstBytes, secondBytes;
        int hasSecond;
    };
    // The first region runs to the ring's end at most and the rest continues at its start. For
    // offset 48 and 32 bytes, 64 - 48 = 16 fit and 16 wrap; for offset 60 and 64 bytes the split
    // is 4 and 60.
    const Case cases[] = {
        {0, 64, 1, 0, 64, 0, 0},     // the whole ring
        {16, 32, 1, 16, 32, 0, 0},   // inside
        {32, 32, 1, 32, 32, 0, 0},   // up to the end exactly
        {48, 32, 1, 48, 16, 16, 1},  // wraps
        {60, 64, 1, 60, 4, 60, 1},   // whole ring from the last frame
        {48, 32, 0, 48, 16, 0, 0},   // no second region asked for: cut at the end
    };
    for (const Case& c : cases) {
        void* region1 = nullptr;
        // The outputs start as junk because a lock that does not wrap must actively set the second
        // region to null and its size to 0.
        void* region2 = &gWindowStandIn;
        uint32_t bytes1 = 99;
        uint32_t bytes2 = 99;
        short result = c.withSecond
                           ? stream->Lock(c.offset, c.bytes, &region1, &bytes1, &region2, &bytes2)
                           : stream->Lock(c.offset, c.bytes, &region1, &bytes1, nullptr, nullptr);
        ASSERT_EQ(result, kNoErr) << c.offset << "+" << c.bytes;
        EXPECT_EQ(region1, ring + c.first);
        EXPECT_EQ(bytes1, c.firstBytes);
        if (c.withSecond) {
            // A second region can start nowhere but at the ring's base, since it holds what ran
            // past the end.
            EXPECT_EQ(region2, c.hasSecond ? static_cast<void*>(ring) : nullptr);
            EXPECT_EQ(bytes2, c.secondBytes);
            EXPECT_EQ(stream->Unlock(region1, bytes1, region2, bytes2), kNoErr);
        } else {
            EXPECT_EQ(stream->Unlock(region1, bytes1, nullptr, 0), kNoErr);
        }
    }
}

TEST_F(KtSoundTest, LockAndUnlockRejectWhatIsNotInTheRing) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(16);
    KtSoundStream* other = NewStream(16);
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    // In turn: offset at the ring's end, offset inside a frame, no bytes, more than the ring
    // holds, a size that is not whole frames, and an offset beyond the end.
    const uint32_t badLocks[][2] = {{64, 4}, {2, 4}, {0, 0}, {0, 68}, {0, 6}, {100, 8}};
    for (const auto& bad : badLocks) {
        EXPECT_EQ(stream->Lock(bad[0], bad[1], &region1, &bytes1, &region2, &bytes2),
                  kErrInvalidArg)
            << bad[0] << "+" << bad[1];
        EXPECT_EQ(region1, nullptr);
        EXPECT_EQ(bytes1, 0u);
    }
    // The outputs for the first region are both required; those for the second may be null, as the
    // earlier locks show.
    EXPECT_EQ(stream->Lock(0, 16, nullptr, &bytes1, nullptr, nullptr), kErrInvalidArg);
    EXPECT_EQ(stream->Lock(0, 16, &region1, nullptr, nullptr, nullptr), kErrInvalidArg);

    // This lock gives 16 bytes at offset 48 and 16 at the start. The wrong Unlock calls that
    // follow must each be refused without ending it, because the matching call at the end still
    // has to succeed.
    ASSERT_EQ(stream->Lock(48, 32, &region1, &bytes1, &region2, &bytes2), kNoErr);
    void* foreign = nullptr;
    uint32_t foreignBytes = 0;
    ASSERT_EQ(other->Lock(0, 64, &foreign, &foreignBytes, nullptr, nullptr), kNoErr);
    EXPECT_EQ(stream->Unlock(foreign, 16, region2, bytes2), kErrInvalidArg);
    EXPECT_EQ(stream->Unlock(region1, 17, region2, bytes2), kErrInvalidArg);  // runs past the end
    // Bytes 4 to 15 do lie in the ring, but the second region was handed out from its base, so a
    // shifted pointer is refused even though the range is in bounds.
    EXPECT_EQ(stream->Unlock(region1, bytes1, static_cast<char*>(region2) + 4, 12), kErrInvalidArg);
    // A null region is acceptable with a size of 0, but not with bytes claimed for it.
    EXPECT_EQ(stream->Unlock(region1, bytes1, nullptr, 16), kErrInvalidArg);
    EXPECT_EQ(stream->Unlock(nullptr, 0, nullptr, 0), kErrInvalidArg);
    EXPECT_EQ(stream->Unlock(region1, bytes1, region2, bytes2), kNoErr);
    EXPECT_EQ(other->Unlock(foreign, foreignBytes, nullptr, 0), kNoErr);
}

// ---------------------------------------------------------------------------
// Playing through the device

TEST_F(KtSoundTest, APlayingLoopIsHeardFrameByFrameAndItsCursorWraps) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(100);
    Fill(stream, Ramp);

    // Nothing plays before Play: silence, and the cursor stays.
    std::vector<int16_t> out = Pull(10);
    EXPECT_EQ(out, std::vector<int16_t>(20, 0));
    EXPECT_EQ(PlayCursor(stream), 0u);

    ASSERT_EQ(stream->Play(1), kNoErr);
    EXPECT_EQ(stream->IsPlaying(), 1);
    out = Pull(70);
    // 70 frames played make 280 bytes. The next 60 reach frame 130, which is 30 into the second
    // lap, so byte 120.
    EXPECT_EQ(PlayCursor(stream), 280u);  // 4 bytes a frame
    out = Pull(60);                       // crosses the end: frames 70..99, then 0..29
    EXPECT_EQ(PlayCursor(stream), 120u);
    for (int i = 0; i < 60; ++i) {
        Frame want = Ramp((70 + i) % 100);
        ASSERT_EQ(out[2 * i], want.left) << i;
        ASSERT_EQ(out[2 * i + 1], want.right) << i;
    }
    EXPECT_EQ(stream->IsPlaying(), 1);

    // Many laps in one long pull, larger than one device buffer.
    out = Pull(1030);
    // 30 + 1030 = 1060 frames, 60 into a lap, so byte 240. The last frame pulled is ring frame 59,
    // whose left sample is 60.
    EXPECT_EQ(PlayCursor(stream), 4 * ((30 + 1030) % 100u));
    EXPECT_EQ(out[2 * 1029], Ramp((30 + 1029) % 100).left);
}

TEST_F(KtSoundTest, WhatIsWrittenAcrossTheEndIsPlayedInOrder) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(64);
    // Playback is to begin exactly where the segment begins, so the cursor moves to frame 48
    // before anything is written or played.
    ASSERT_EQ(stream->SetCurrentPosition(48 * 4), kNoErr);

    // A 32-frame segment written from frame 48: 16 frames at the end, 16 at the start.
    void* region1 = nullptr;
    void* region2 = nullptr;
    uint32_t bytes1 = 0;
    uint32_t bytes2 = 0;
    ASSERT_EQ(stream->Lock(48 * 4, 32 * 4, &region1, &bytes1, &region2, &bytes2), kNoErr);
    // Keeps counting from the first region into the second, so region1 holds values 0 to 15 and
    // region2 16 to 31. Regions swapped or played in the wrong order would break the sequence.
    int16_t value = 0;
    for (auto [region, bytes] : {std::pair{region1, bytes1}, std::pair{region2, bytes2}}) {
        auto* frames = static_cast<Frame*>(region);
        for (uint32_t i = 0; i < bytes / 4; ++i, ++value) {
            frames[i] = Frame{static_cast<int16_t>(1000 + value), static_cast<int16_t>(-value)};
        }
    }
    ASSERT_EQ(stream->Unlock(region1, bytes1, region2, bytes2), kNoErr);

    ASSERT_EQ(stream->Play(1), kNoErr);
    std::vector<int16_t> out = Pull(40);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(out[2 * i], 1000 + i) << i;
        EXPECT_EQ(out[2 * i + 1], -i) << i;
    }
    // Output frames 32 to 39 come from ring frames 16 to 23, so this also relies on a new ring
    // being filled with silence.
    for (int i = 32; i < 40; ++i) {
        EXPECT_EQ(out[2 * i], 0) << i;  // frames 16.. were never written
    }
    // 48 + 40 = 88 frames, less one lap of 64, leaves frame 24.
    EXPECT_EQ(PlayCursor(stream), 24u * 4);
}

TEST_F(KtSoundTest, AOneShotStopsAtItsEndAndReplaysFromTheStart) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(100);
    Fill(stream, Ramp);
    ASSERT_EQ(stream->Play(0), kNoErr);

    std::vector<int16_t> out = Pull(30);
    EXPECT_EQ(PlayCursor(stream), 120u);
    // 70 frames remain, so the other 80 must be silence and not a second lap. The cursor then
    // returns to 0, which is what lets the next Play begin at Ramp(0).
    out = Pull(150);
    for (int i = 0; i < 70; ++i) {
        ASSERT_EQ(out[2 * i], Ramp(30 + i).left) << i;
    }
    for (int i = 70; i < 150; ++i) {
        ASSERT_EQ(out[2 * i], 0) << i;
        ASSERT_EQ(out[2 * i + 1], 0) << i;
    }
    EXPECT_EQ(stream->IsPlaying(), 0);
    EXPECT_EQ(PlayCursor(stream), 0u);

    ASSERT_EQ(stream->Play(0), kNoErr);
    out = Pull(1);
    EXPECT_EQ(out[0], Ramp(0).left);
}

TEST_F(KtSoundTest, PlayingWhilePlayingOnlyChangesTheLoopMode) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(100);
    Fill(stream, Ramp);
    ASSERT_EQ(stream->Play(1), kNoErr);
    Pull(40);
    // Play on a running stream keeps the position, frame 40, and drops the looping. 60 frames are
    // left, so the pull of 100 crosses the end and finishes the stream.
    ASSERT_EQ(stream->Play(0), kNoErr);
    EXPECT_EQ(PlayCursor(stream), 160u);  // not rewound
    Pull(100);
    EXPECT_EQ(stream->IsPlaying(), 0);  // now ends at the ring's end
}

TEST_F(KtSoundTest, StreamsAreSummedAndLimitedTo16Bits) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    struct Case {
        int16_t a, b, sum;
    };
    // Sums beyond 16 bits stop at the limit instead of wrapping: 40000 becomes 32767 and -32769
    // becomes -32768. The pairs 1000 with -300 and -32768 with 32767 fit and must pass unchanged.
    const Case cases[] = {
        {20000, 20000, 32767}, {-20000, -20000, -32768}, {1000, -300, 700},
        {32767, 1, 32767},     {-32768, -1, -32768},     {-32768, 32767, -1},
    };
    for (const Case& c : cases) {
        KtSoundStream* first = NewStream(8);
        KtSoundStream* second = NewStream(8);
        FillConstant(first, c.a, c.b);
        // The second stream has the two values swapped between its channels, so left is a + b and
        // right is b + a. Both must equal the sum, although neither stream has equal channels
        // unless a equals b.
        FillConstant(second, c.b, c.a);
        ASSERT_EQ(first->Play(1), kNoErr);
        ASSERT_EQ(second->Play(1), kNoErr);
        std::vector<int16_t> out = Pull(4);
        EXPECT_EQ(out[0], c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(out[1], c.sum) << c.a << " + " << c.b;
        // The streams loop, so without the release they would still be in the mix and add to the
        // sums of the next case.
        sound.ReleaseStream(first);
        sound.ReleaseStream(second);
    }
    EXPECT_EQ(Pull(4), std::vector<int16_t>(8, 0));  // released streams are gone from the mix
}

TEST_F(KtSoundTest, VolumeScalesInHundredthsOfADecibel) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(8);
    FillConstant(stream, 20000, -32768);
    ASSERT_EQ(stream->Play(1), kNoErr);

    std::vector<int16_t> out = Pull(2);
    EXPECT_EQ(out[0], 20000);  // 0: exactly what was written
    EXPECT_EQ(out[1], -32768);

    ASSERT_EQ(stream->SetVolume(-602), kNoErr);  // -6.02 dB: half
    out = Pull(2);
    // The gain is 10 to the power of volume / 2000: -602 gives about 0.50003, so 20000 becomes
    // about 10001. The tolerances leave room for rounding in the mix.
    EXPECT_NEAR(out[0], 10000, 10);
    EXPECT_NEAR(out[1], -16384, 16);

    ASSERT_EQ(stream->SetVolume(-2000), kNoErr);  // -20 dB: a tenth
    out = Pull(2);
    EXPECT_NEAR(out[0], 2000, 2);

    ASSERT_EQ(stream->SetVolume(kKtSoundVolumeSilent), kNoErr);
    out = Pull(3);
    EXPECT_EQ(out, std::vector<int16_t>(6, 0));
    EXPECT_EQ(PlayCursor(stream), 4u);  // a silenced stream still plays on: 9 frames of 8

    // Volumes above 0 or below -10000 are refused, and the refused calls leave the earlier setting
    // in place.
    EXPECT_EQ(stream->SetVolume(1), kErrInvalidArg);
    EXPECT_EQ(stream->SetVolume(-10001), kErrInvalidArg);
    EXPECT_EQ(stream->GetVolume(), kKtSoundVolumeSilent);
}

TEST_F(KtSoundTest, SetCurrentPositionMovesWherePlayContinues) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(100);
    Fill(stream, Ramp);
    // Positions are in bytes: 40 is frame 10. In the pulled samples index 4 is the left sample of
    // the third frame, so frame 12.
    ASSERT_EQ(stream->SetCurrentPosition(40), kNoErr);
    EXPECT_EQ(PlayCursor(stream), 40u);
    ASSERT_EQ(stream->Play(1), kNoErr);
    std::vector<int16_t> out = Pull(3);
    EXPECT_EQ(out[0], Ramp(10).left);
    EXPECT_EQ(out[4], Ramp(12).left);

    // A move during playback takes effect at the next pull: byte 396 is frame 99, and the frame
    // after it is frame 0 of the next lap.
    ASSERT_EQ(stream->SetCurrentPosition(396), kNoErr);  // the last frame, while playing
    out = Pull(2);
    EXPECT_EQ(out[0], Ramp(99).left);
    EXPECT_EQ(out[2], Ramp(0).left);

    // 400 equals the ring's size, one frame past the last valid position, and 42 lies inside a
    // frame. Neither may move the cursor, which stands at frame 1 after the pull.
    EXPECT_EQ(stream->SetCurrentPosition(400), kErrInvalidArg);
    EXPECT_EQ(stream->SetCurrentPosition(42), kErrInvalidArg);
    EXPECT_EQ(PlayCursor(stream), 4u);
}

TEST_F(KtSoundTest, TheWriteCursorLeadsByOneDeviceBuffer) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(4 * 1024);  // the music engine's ring
    ASSERT_EQ(stream->SetCurrentPosition(3 * 4096 + 1024), kNoErr);
    uint32_t play = 0;
    uint32_t write = 0;
    ASSERT_EQ(stream->GetCurrentPosition(&play, &write), kNoErr);
    EXPECT_EQ(play, 3u * 4096 + 1024);
    // The lead is measured in frames and wraps like the play cursor. With buffers of 512 frames it
    // is 2048 bytes, so 13312 gives 15360, still inside the ring of 16384. The stream is not
    // playing, so the lead holds for a stopped one as well.
    EXPECT_EQ(write, (play + 4u * kISoundBufferFrames) % 16384);
}

TEST_F(KtSoundTest, AStoppedStreamKeepsItsCursorAndIsNotMixed) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(100);
    Fill(stream, Ramp);
    ASSERT_EQ(stream->Play(1), kNoErr);
    Pull(25);
    ASSERT_EQ(stream->Stop(), kNoErr);
    EXPECT_EQ(stream->IsPlaying(), 0);
    // Pulling while stopped gives silence and does not advance the cursor: it stays at frame 25,
    // byte 100, and the next Play continues there.
    EXPECT_EQ(Pull(10), std::vector<int16_t>(20, 0));
    EXPECT_EQ(PlayCursor(stream), 100u);
    ASSERT_EQ(stream->Play(1), kNoErr);
    EXPECT_EQ(Pull(1)[0], Ramp(25).left);
}

// ---------------------------------------------------------------------------
// Voices

TEST_F(KtSoundTest, StopEndsOneVoiceAndANegativeVoiceEndsAll) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* first = NewStream(8);
    KtSoundStream* second = NewStream(8);
    FillConstant(first, 100, 100);
    FillConstant(second, 20, 20);
    ASSERT_EQ(sound.PlayOnVoice(0, first, 1), kNoErr);
    ASSERT_EQ(sound.PlayOnVoice(3, second, 1), kNoErr);
    EXPECT_EQ(sound.voiceBuffer[0], first);
    EXPECT_EQ(sound.voiceFlags[3], kKtVoicePlaying | kKtVoiceLooping);
    // The later start gets the larger stamp. Stopping a voice sets its stamp back to 0, as checked
    // below.
    EXPECT_LT(sound.voiceStamp[0], sound.voiceStamp[3]);
    EXPECT_EQ(Pull(1)[0], 120);

    sound.Stop(0);
    EXPECT_EQ(first->IsPlaying(), 0);
    EXPECT_EQ(second->IsPlaying(), 1);
    EXPECT_EQ(sound.voiceBuffer[0], nullptr);
    EXPECT_EQ(sound.voiceFlags[0], 0u);
    EXPECT_EQ(sound.voiceStamp[0], 0u);
    EXPECT_EQ(Pull(1)[0], 20);

    // Voices run from 0 to 3. A number too large is ignored and must not be mistaken for the
    // negative value that stops every voice.
    sound.Stop(4);    // no such voice
    sound.Stop(999);  // no such voice
    EXPECT_EQ(second->IsPlaying(), 1);

    // The first stream returns on another voice and without looping, so the negative Stop has to
    // end a one-shot and a loop on different voices.
    ASSERT_EQ(sound.PlayOnVoice(1, first, 0), kNoErr);
    sound.Stop(-1);
    EXPECT_EQ(first->IsPlaying(), 0);
    EXPECT_EQ(second->IsPlaying(), 0);
    for (int v = 0; v < 4; ++v) {
        EXPECT_EQ(sound.voiceBuffer[v], nullptr) << v;
    }
    EXPECT_EQ(Pull(1)[0], 0);
}

TEST_F(KtSoundTest, StopAllEndsEveryVoiceAndAVoiceTakesOneStream) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 2), kNoErr);
    KtSoundStream* first = NewStream(8);
    KtSoundStream* second = NewStream(8);
    ASSERT_EQ(sound.PlayOnVoice(1, first, 1), kNoErr);
    ASSERT_EQ(sound.PlayOnVoice(1, second, 1), kNoErr);  // replaces: the first stops
    EXPECT_EQ(first->IsPlaying(), 0);
    EXPECT_EQ(sound.voiceBuffer[1], second);
    sound.StopAll();
    EXPECT_EQ(second->IsPlaying(), 0);
    EXPECT_EQ(sound.voiceBuffer[1], nullptr);
}

TEST_F(KtSoundTest, PlayOnVoiceChecksItsArguments) {
    KtSound other;
    KtSoundStream* stray = nullptr;
    // Before Alloc the missing initialisation is reported, even though the null stream would be an
    // error of its own.
    EXPECT_EQ(sound.PlayOnVoice(0, stray, 1), kErrNotInitialised);
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    ASSERT_EQ(other.Alloc(kWindow, 64, 4), kNoErr);  // silent: the device is taken
    ASSERT_EQ(other.CreateStream(64, &stray), kNoErr);
    KtSoundStream* mine = NewStream(16);
    EXPECT_EQ(sound.PlayOnVoice(-1, mine, 1), kErrInvalidArg);
    EXPECT_EQ(sound.PlayOnVoice(4, mine, 1), kErrInvalidArg);
    EXPECT_EQ(sound.PlayOnVoice(0, nullptr, 1), kErrInvalidArg);
    // A stream from another KtSound is refused although the pointer is valid, so a voice holds
    // streams of its own sound alone. The checks after this make sure that a refused call has not
    // started either stream.
    EXPECT_EQ(sound.PlayOnVoice(0, stray, 1), kErrInvalidArg);
    EXPECT_EQ(stray->IsPlaying(), 0);
    EXPECT_EQ(mine->IsPlaying(), 0);
}

TEST_F(KtSoundTest, ReleasingAStreamClearsTheVoiceThatPlayedIt) {
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    KtSoundStream* stream = NewStream(8);
    ASSERT_EQ(sound.PlayOnVoice(2, stream, 1), kNoErr);
    sound.ReleaseStream(stream);
    EXPECT_EQ(sound.voiceBuffer[2], nullptr);
    sound.Stop(2);  // must not reach the freed stream
    sound.StopAll();
}

// A writer that records when it was stopped and whether its stream was
// still there then.
class RecordingWriter : public KtSoundWriter {
public:
    // Keeps plain pointers and owns nothing: the sound and the log must outlive the writer, and
    // the writer must outlive its attachment to the sound.
    RecordingWriter(KtSound* owner, std::vector<int>* log, int name)
        : sound(owner), stops(log), id(name) {}
    // Runs in the middle of Dispose and calls back into the same sound, so ReleaseStream must
    // still work at that point. Dispose sets voiceBuffer to null in the end, which makes a pointer
    // that is still set the sign that the teardown has not got that far.
    void StopWriting() override {
        stops->push_back(id);
        streamStillThere = sound->voiceBuffer != nullptr;
        sound->ReleaseStream(stream);
        stream = nullptr;
    }
    KtSound* sound;
    std::vector<int>* stops;
    int id;
    KtSoundStream* stream = nullptr;
    bool streamStillThere = false;
};

TEST_F(KtSoundTest, DisposeStopsTheAttachedWritersLastFirstBeforeFreeingTheirStreams) {
    std::vector<int> stops;
    RecordingWriter first(&sound, &stops, 1);
    RecordingWriter second(&sound, &stops, 2);
    RecordingWriter detached(&sound, &stops, 3);
    // Attaching is refused until Alloc has succeeded, even for a valid writer.
    EXPECT_EQ(sound.AttachWriter(&first), kErrNotInitialised);
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    EXPECT_EQ(sound.AttachWriter(nullptr), kErrInvalidArg);
    for (RecordingWriter* writer : {&first, &second, &detached}) {
        writer->stream = NewStream(16);
        ASSERT_EQ(sound.AttachWriter(writer), kNoErr);
    }
    // Attaching again must neither add a second entry nor move the writer to the end of the order:
    // the log expected below is 2 then 1, with each id once.
    ASSERT_EQ(sound.AttachWriter(&first), kNoErr);  // once only
    // This writer is not told to stop, so its stream is left for Dispose to free.
    sound.DetachWriter(&detached);

    sound.Dispose();
    EXPECT_EQ(stops, (std::vector<int>{2, 1}));
    EXPECT_TRUE(first.streamStillThere);
    EXPECT_TRUE(second.streamStillThere);
    // A second Dispose, and one after a new Alloc, stop nobody again.
    sound.Dispose();
    // The first Dispose must also have emptied the list of writers; one still listed would be
    // stopped again here and lengthen the log.
    ASSERT_EQ(sound.Alloc(kWindow, 64, 4), kNoErr);
    sound.Dispose();
    EXPECT_EQ(stops.size(), 2u);
}

TEST(KtPCMDataTest, DisposeFreesTheBlockAndClearsItsSize) {
    KtPCMData pcm;
    // The block comes from malloc because Dispose takes ownership of it and frees it.
    pcm.data = std::malloc(256);
    pcm.size = 256;
    pcm.Dispose();
    EXPECT_EQ(pcm.data, nullptr);
    EXPECT_EQ(pcm.size, 0);
    pcm.Dispose();  // twice is harmless
}

// ---------------------------------------------------------------------------
// The headless device itself

struct MixLog {
    // One entry for each callback, holding the number of frames asked for. An empty log therefore
    // proves that the mixer was not called.
    std::vector<int> calls;
    int16_t next = 0;
};

// Writes consecutive numbers that carry on from call to call, so a piece that is lost, repeated or
// put at the wrong offset breaks the sequence in the pulled buffer.
void LoggingMix(void* user, int16_t* out, int frames) {
    auto* log = static_cast<MixLog*>(user);
    log->calls.push_back(frames);
    for (int i = 0; i < frames * 2; ++i) {
        out[i] = log->next++;
    }
}

class HeadlessSoundDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(I_SystemInit(1), 0);
        I_SoundHeadlessSetAvailable(1);
    }
    // The device holds a pointer to log, so it is closed here, before the fixture's members are
    // destroyed. A test that closes the device itself sets the pointer to null, so that it is not
    // closed twice.
    void TearDown() override {
        I_SoundClose(device);
        I_SoundHeadlessSetAvailable(1);
    }
    I_SoundDevice* device = nullptr;
    MixLog log;
};

TEST_F(HeadlessSoundDeviceTest, PullsInDeviceSizedPiecesOnlyWhileOpenAndRunning) {
    ASSERT_EQ(I_SoundOpen(LoggingMix, &log, &device), 0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(I_SoundBufferFrames(device), kISoundBufferFrames);

    std::vector<int16_t> out(2 * 1300, 9);
    // A new device starts paused. The pull then reports 0 frames, clears the buffer and does not
    // call the mixer.
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 1300), 0);  // opened paused
    EXPECT_EQ(out, std::vector<int16_t>(2 * 1300, 0));
    EXPECT_TRUE(log.calls.empty());

    I_SoundPause(device, 0);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 1300), 1300);
    // 1300 frames are split into two full buffers of 512 and a last piece of 276, so the mixer is
    // not asked for more than one device buffer at a time.
    EXPECT_EQ(log.calls, (std::vector<int>{512, 512, 276}));
    for (int i = 0; i < 2 * 1300; ++i) {
        ASSERT_EQ(out[i], static_cast<int16_t>(i)) << i;  // pieces land in order
    }

    I_SoundPause(device, 1);
    // Pausing stops the callbacks again, so the log stays at three entries. A pull of no frames or
    // into a null buffer also returns 0.
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 10), 0);
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 0), 0);
    EXPECT_EQ(I_SoundHeadlessPull(nullptr, 10), 0);
}

TEST_F(HeadlessSoundDeviceTest, OneDeviceAtATimeAndNoneWhenUnavailable) {
    ASSERT_EQ(I_SoundOpen(LoggingMix, &log, &device), 0);
    // Starts as a junk address, so the null check proves that a refused open clears its output.
    I_SoundDevice* second = reinterpret_cast<I_SoundDevice*>(&log);
    EXPECT_EQ(I_SoundOpen(LoggingMix, &log, &second), -1);
    EXPECT_EQ(second, nullptr);
    I_SoundClose(device);
    device = nullptr;
    std::vector<int16_t> out(8, 9);
    EXPECT_EQ(I_SoundHeadlessPull(out.data(), 4), 0);  // closed: nothing is mixed

    I_SoundHeadlessSetAvailable(0);
    // A missing output gives the same -1 as a device already in use, and availability is looked at
    // on each open: switching it back on lets the next call succeed.
    EXPECT_EQ(I_SoundOpen(LoggingMix, &log, &device), -1);
    EXPECT_EQ(device, nullptr);
    I_SoundHeadlessSetAvailable(1);
    EXPECT_EQ(I_SoundOpen(LoggingMix, &log, &device), 0);
    // A null callback or a null output gives -100 instead of -1. The device is open at this point,
    // so bad arguments are reported ahead of the device being taken.
    EXPECT_EQ(I_SoundOpen(nullptr, &log, &second), -100);
    EXPECT_EQ(I_SoundOpen(LoggingMix, &log, nullptr), -100);
    // Opening, closing and the refused calls must not run the mixer, and the one pull happened
    // while the device was closed.
    EXPECT_TRUE(log.calls.empty());
}

}  // namespace
