// KtSound: the engine's audio output, and the stream buffers the
// sound-effect synthesizer and the music engine render into.
//
// A stream is a ring of 16-bit stereo frames at 44,100 Hz. While it plays,
// the device consumes it frame by frame and its play cursor moves on; the
// owner reads the cursor and rewrites the parts the cursor has left, a
// segment at a time, through Lock and Unlock. Every playing stream is mixed
// into the one output (summed, limited to 16 bits).
//
// Threads: the device mixes on its own thread while the owners' workers
// read cursors and write segments. Cursors are atomic; writing a segment
// takes no lock, because a writer never touches the segment the cursor is
// in (it rewrites the one just played, which the device will not read again
// for a whole turn of the ring). Starting, stopping, repositioning, creating
// and releasing streams take the mix lock briefly.
//
// Without an audio output (no sound hardware, no driver) KtSound runs
// silent: nothing is heard, but play cursors still move with the real clock,
// computed from the counter whenever a cursor is read, so the workers keep
// their pace and stop cleanly.
//
// Writers: a worker that writes into streams of this sound from a thread of
// its own (the synthesizer, the music engine) attaches itself as a
// KtSoundWriter. Dispose stops every attached writer before it closes the
// output and frees the streams, so no worker outlives the memory it writes
// into, whichever of the owners goes first.
//
// Capturing what is played: with the headless platform nothing plays by
// itself; I_SoundHeadlessPull (platform/i_sound.h) runs the mix for a given
// number of frames, advances every cursor by as much and hands back the
// mixed frames.
#ifndef VANTOR_ENGINE_KTSOUND_H
#define VANTOR_ENGINE_KTSOUND_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

struct I_SoundDevice;
class KtSound;

constexpr int32_t kKtSoundRate = 44100;
constexpr int32_t kKtSoundBytesPerFrame = 4;  // 16-bit left, 16-bit right
constexpr int32_t kKtSoundVolumeFull = 0;     // stream volumes in 1/100 dB
constexpr int32_t kKtSoundVolumeSilent = -10000;
constexpr int32_t kKtSoundStreamMaxBytes = 0x0FFFFFFC;

// Flags of the voiceFlags list.
constexpr uint32_t kKtVoicePlaying = 1;
constexpr uint32_t kKtVoiceLooping = 2;

// A block of PCM data and its size in bytes; the data block is allocated
// with malloc and owned.
class KtPCMData {
public:
    void* data = nullptr;
    int32_t size = 0;

    KtPCMData() = default;
    ~KtPCMData() { Dispose(); }
    KtPCMData(const KtPCMData&) = delete;
    KtPCMData& operator=(const KtPCMData&) = delete;

    void Dispose();
};

// A worker that writes into a sound's streams from a thread of its own.
class KtSoundWriter {
public:
    // Ends the writing thread and releases the writer's streams. Called by
    // KtSound::Dispose, on the thread that disposes of the sound, before any
    // stream is freed; the writer is detached already.
    virtual void StopWriting() = 0;

protected:
    ~KtSoundWriter() = default;
};

// A looping (or one-shot) ring of frames, created by KtSound::CreateStream.
// Offsets and sizes are in bytes and must be whole frames (multiples of 4).
class KtSoundStream {
public:
    KtSoundStream(const KtSoundStream&) = delete;
    KtSoundStream& operator=(const KtSoundStream&) = delete;

    // Starts playing from the play cursor, or only changes the looping mode
    // when already playing. A stream that does not loop stops at its end,
    // with the cursor back at 0. Returns 0.
    short Play(int looping);
    // Stops; the cursor stays where it is. Returns 0.
    short Stop();
    // *play: the next byte the device will consume. *write: the first byte a
    // writer may safely change, past what the device may already be
    // reading. Either pointer may be null. Returns 0.
    short GetCurrentPosition(uint32_t* play, uint32_t* write);
    // Moves the play cursor. -100 when position is not a whole frame inside
    // the ring.
    short SetCurrentPosition(uint32_t position);
    // Gives direct access to bytes bytes from offset. When the range runs
    // past the ring's end it comes in two regions, the second starting at
    // the ring's start; without region2/bytes2 the lock stops at the end.
    // An unused second region is null with 0 bytes. -100 for an offset or
    // size that is not whole frames inside the ring, or a null region1 or
    // bytes1.
    short Lock(uint32_t offset, uint32_t bytes, void** region1, uint32_t* bytes1, void** region2,
               uint32_t* bytes2);
    // Hands the regions of a Lock back; what was written is seen by the
    // device's next mix. -100 for regions that are not this stream's.
    short Unlock(void* region1, uint32_t bytes1, void* region2, uint32_t bytes2);
    // volume in 1/100 dB, -10000 (silent) to 0 (the level written). -100
    // outside that range.
    short SetVolume(int32_t volume);
    int32_t GetVolume() const { return volume; }
    int IsPlaying() const { return playing.load(std::memory_order_acquire); }
    uint32_t Size() const { return bytes; }

    // Blocks the calling thread (a writer's worker) until the play cursor
    // is outside the length bytes from begin, Wake is called, or
    // maxWaitNanos pass, whichever comes first; returns at once when the
    // cursor is outside already. The device wakes the waiter when its mix
    // moves the cursor out; silent, the cursor moves with the clock, so the
    // wait lasts as long as the frames left before the range's end take to
    // play. So a worker that sleeps here wakes when its next segment is
    // due, not to look. One waiter at a time. -100 for a range that is not
    // inside the ring.
    short WaitForCursorToLeave(uint32_t begin, uint32_t length, uint64_t maxWaitNanos);
    // Ends a wait in progress, or makes the next one return at once.
    void Wake();

private:
    friend class KtSound;
    KtSoundStream(KtSound* owner, int16_t* frames, uint32_t bytes);
    ~KtSoundStream();

    // Device side, with the owner's mix lock held.
    void MixInto(int32_t* sums, int32_t frameCount);
    void Advance(uint64_t frameCount);
    // After the cursor moved: wakes a waiter whose range it has left.
    void WAKE_WAITER_IF_LEFT(uint32_t cursor);
    int IS_OUTSIDE_WAIT(uint32_t cursor) const;

    KtSound* owner;
    int16_t* frames;  // interleaved left, right
    uint32_t bytes;
    int32_t volume = kKtSoundVolumeFull;
    std::atomic<uint32_t> playCursor{0};  // bytes, whole frames
    std::atomic<int> playing{0};
    std::atomic<int> looping{0};
    std::atomic<int32_t> gain{65536};      // 16.16
    std::atomic<uint32_t> unlockCount{0};  // publishes written segments to the device
    // The waiter (WaitForCursorToLeave): its range, and whether it waits.
    // The device takes waitLock only while a waiter waits, and then after
    // the mix lock (never the other way round).
    std::mutex waitLock;
    std::condition_variable cursorLeft;
    std::atomic<int> waiting{0};
    std::atomic<int> wakeRequested{0};
    std::atomic<uint32_t> waitBegin{0};
    std::atomic<uint32_t> waitLength{0};
};

class KtSound {
public:
    int32_t voiceCount = 0;
    int32_t pcmCapacity = 0;
    void* window = nullptr;           // the game window (opaque)
    I_SoundDevice* device = nullptr;  // the audio output; null when silent
    // Per voice: the PCM data it plays, kKtVoice flags, the stream playing
    // it, and the start stamp that tells older voices from newer ones.
    KtPCMData** voicePCM = nullptr;
    uint32_t* voiceFlags = nullptr;
    KtSoundStream** voiceBuffer = nullptr;
    uint32_t* voiceStamp = nullptr;
    KtSoundStream** buffers = nullptr;  // the stream loaded for each PCM block
    KtPCMData** pcmData = nullptr;
    int32_t pcmCount = 0;
    int32_t silent = 0;  // 1: no audio output could be opened

    KtSound() = default;
    virtual ~KtSound();
    KtSound(const KtSound&) = delete;
    KtSound& operator=(const KtSound&) = delete;

    // Allocates the lists and opens the audio output. -103 when already
    // allocated, -100 for a null window or a count below 1, -101 when
    // memory runs out. When no audio output can be opened the sound runs
    // silent and Alloc still returns 0.
    short Alloc(void* window, int pcmCapacity, int voiceCount);
    // A negative voice stops every voice.
    void Stop(int voice);
    void StopAll();
    // Stops every attached writer, then closes the output, releases every
    // stream, frees the lists.
    void Dispose();

    // Attaches a writer (once; attaching it again changes nothing) to be
    // stopped by Dispose. -102 before Alloc, -100 for a null writer, -101
    // when memory runs out. A writer detaches itself before it goes away.
    short AttachWriter(KtSoundWriter* writer);
    void DetachWriter(KtSoundWriter* writer);

    // Plays stream on voice (stopping what the voice played), recording it
    // in the voice lists. -102 before Alloc, -100 for a voice out of range
    // or a stream that is not this sound's.
    short PlayOnVoice(int voice, KtSoundStream* stream, int looping);

    // A stream of bytes bytes (whole frames, at most kKtSoundStreamMaxBytes),
    // stopped, cursor 0, full volume, filled with silence. -102 before
    // Alloc, -100 for a bad size or null out, -101 when memory runs out.
    short CreateStream(int32_t bytes, KtSoundStream** out);
    // Stops and frees a stream of this sound; others are ignored.
    void ReleaseStream(KtSoundStream* stream);

    // Frames the device asks for at a time: the latency between a cursor
    // change and the sound leaving the mix. 0 when silent.
    int32_t OutputLatencyFrames() const;

private:
    friend class KtSoundStream;

    static void MixCallback(void* user, int16_t* out, int frames);
    void MixFrames(int16_t* out, int32_t frameCount);
    // With the mix lock held: moves silent cursors on to the clock's time.
    void CatchUpSilentClock();
    int OwnsStream(const KtSoundStream* stream) const;
    void FreeLists();

    mutable std::mutex mixLock;  // guards streams and stream starts/stops
    std::mutex writerLock;       // guards writers
    std::vector<KtSoundWriter*> writers;
    std::vector<KtSoundStream*> streams;
    int32_t* mixSums = nullptr;  // one device buffer of 32-bit sums
    uint32_t voiceStarts = 0;
    // Silent: the platform counter at Alloc, its rate, and the frames the
    // cursors have been moved on since.
    uint64_t clockStart = 0;
    uint64_t clockFrequency = 1;
    uint64_t silentFramesDone = 0;
};

#endif
