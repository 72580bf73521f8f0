// KtSynth: the sound-effect synthesizer. 128 channels, each playing a
// 256-sample waveform of signed bytes or a sample-and-hold noise, mixed a
// segment (1/50 s) at a time into a looping stream of the sound output by a
// worker thread of its own (in the web build, a step the back end runs in
// the frame, before each buffer of sound it pulls: see
// I_AddCooperativeWorker).
//
// The game drives it by writing channel fields from its own thread, without
// a lock: a channel sounds while bit 0 of its flags is set. Every scalar
// field is a lock-free atomic word, so a mix sees either the old or the new
// value of each, never a torn one; plain assignments (`ch.volume = 0x400`,
// `ch.volume -= 0x190`) work as they read. The waveforms are plain bytes,
// filled before Start (starting the thread publishes them).
//
// Before every segment the worker calls `hook` (if any) on its own thread,
// which is where the game shapes its effect envelopes: the segment (20 ms)
// is the unit of all timing inside the synthesizer.
#ifndef VANTOR_ENGINE_KTSYNTH_H
#define VANTOR_ENGINE_KTSYNTH_H

#include <atomic>
#include <cstdint>
#include <thread>

#include "engine/ktsound.h"

class KtSynth;

constexpr int kKtSynthChannels = 128;
constexpr int kKtSynthWaveLength = 256;
constexpr int kKtSynthPitchTableSize = 32768;
constexpr int kKtSynthSegments = 4;            // segments in the stream ring
constexpr int kKtSynthSegmentsPerSecond = 50;  // one segment is 20 ms
constexpr unsigned long kKtSynthMinRate = 4000;
constexpr unsigned long kKtSynthMaxRate = 192000;

// Channel flags.
constexpr uint16_t kKtSynthOn = 1;
constexpr uint16_t kKtSynthNoise = 2;

constexpr int16_t kKtSynthVolumeMax = 0x400;
constexpr int16_t kKtSynthPanMax = 0x400;
constexpr int16_t kKtSynthNoteA440 = 0x4500;  // notes in 1/256 semitone
constexpr int32_t kKtSynthNotesPerOctave = 3072;

// One channel. Written by the game, read (and partly written back) by the
// worker's mix.
struct KtSynthChanStat {
    // Bit 0 on; bit 1 noise instead of the waveform.
    std::atomic<uint16_t> flags{0};
    // 0..0x400; more is taken as 0x400; 0 or less silences the channel and
    // is set back to 0 by the next mix.
    std::atomic<int16_t> volume{kKtSynthVolumeMax};
    // Tone: the note in 1/256 semitone (0x4500 = A 440 Hz). Noise: the hold,
    // a new noise value every pitch + 1 frames.
    std::atomic<int16_t> pitch{0x3C00};
    // -0x400..0x400; left gain = volume - pan, right gain = volume + pan.
    std::atomic<int16_t> pan{0};
    // Tone: the 16.16 phase step of the last mix. Noise: frames since the
    // last new value.
    std::atomic<uint32_t> step{0};
    // Tone: the position in the waveform, 16.16 (index = bits 16..23).
    // Noise: the noise generator's state.
    std::atomic<uint32_t> phase{0};
    int8_t wave[kKtSynthWaveLength] = {};
};

// Lowers a channel's volume by step, stopping at 0: the mix silences any
// volume of 0 or below anyway, but a 16-bit volume counted down for long
// enough would wrap round to loud.
inline void KtSynth_LowerVolume(KtSynthChanStat& channel, int step) {
    const int volume = channel.volume - step;
    channel.volume = static_cast<int16_t>(volume > 0 ? volume : 0);
}

static_assert(std::atomic<uint16_t>::is_always_lock_free &&
                  std::atomic<int16_t>::is_always_lock_free &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the game writes channel fields without a lock");

typedef void (*KtSynthHook)(KtSynth* synth);

// A writer of its sound: disposing of the sound first stops the worker.
class KtSynth : public KtSoundWriter {
public:
    KtSound* sound = nullptr;               // the output the stream belongs to
    KtSoundStream* streamBuffer = nullptr;  // looping ring of kKtSynthSegments segments
    std::thread thread;                     // the worker
    std::thread::id threadId;
    unsigned long rate = 0;            // frames per second
    int32_t segmentFrames = 0;         // rate / 50
    int32_t segmentBytes = 0;          // segmentFrames x 4
    int32_t bufferBytes = 0;           // the whole ring
    std::atomic<int> lastSegment{-1};  // last segment mixed; -1 after Start
    std::atomic<int> enabled{0};       // channels are mixed only when non-zero
    std::atomic<int> running{0};
    KtSynthChanStat channels[kKtSynthChannels];
    // 16.16 phase step through the waveform for each note; 0 for note 0 and
    // notes 0x7F00 and up.
    uint32_t pitchTable[kKtSynthPitchTableSize] = {};
    int32_t* mixBuffer = nullptr;            // segmentFrames x 2 sums (left, right)
    std::atomic<KtSynthHook> hook{nullptr};  // called on the worker before each segment
    // Since construction: the worker's sleeps that ended, and the segments
    // it mixed (what the device wakes it for).
    std::atomic<uint32_t> wakes{0};
    std::atomic<uint32_t> segmentsMixed{0};

    KtSynth() = default;
    virtual ~KtSynth();
    KtSynth(const KtSynth&) = delete;
    KtSynth& operator=(const KtSynth&) = delete;

    // Creates the stream on sound's output and prepares the channels.
    // -100 for a null sound or a rate outside 4000..192000; -1 when the
    // stream cannot be made (the sound is not allocated, or its output does
    // not run at this rate); -101 when memory runs out. An initialised
    // synthesizer is disposed of first.
    short Init(KtSound* sound, unsigned long rate);
    // Starts the worker and the stream. 0 when already running; -102 before
    // Init; -1 when the thread cannot be created.
    short Start();
    // Stops the stream and waits for the worker to end.
    void Stop();
    // Stops, then frees the mix buffer and releases the stream. The sound
    // given to Init must still exist.
    void Dispose();
    // The sound going away: the same as Dispose.
    void StopWriting() override;

    // One segment without the thread: calls the hook, mixes every channel
    // and writes segmentFrames interleaved stereo frames to out.
    void MixSegment(int16_t* out);
    // Non-zero when the play cursor has left the segment after lastSegment,
    // i.e. the worker has a segment to mix. Lets a capture that drives the
    // output itself wait for the worker to keep up.
    int IsMixDue();

private:
    void BUILD_PITCHTABLE();
    void INIT_CHANNELS();
    void MIX_SUMS();
    void MIX_CHANNEL(KtSynthChanStat& channel);
    void MIX_TONE(KtSynthChanStat& channel, int32_t left, int32_t right);
    void MIX_NOISE(KtSynthChanStat& channel, int32_t left, int32_t right);
    void CONVERT_SUMS(int16_t* out, int32_t frames, int32_t firstFrame);
    void WRITE_SEGMENT(int segment);
    int PLAYING_SEGMENT();
    void WORKER();
    // Where no thread can be started (VANTOR_COOPERATIVE_WORKERS), the
    // worker's step, run by the back end before each buffer it pulls, and
    // whether it has a segment to mix: the next one, once the cursor is
    // within a device buffer of it.
    static void COOPERATIVE_STEP(void* user);
    int IsMixDueAhead();
};

#endif
