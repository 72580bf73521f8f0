// Platform layer: the audio output.
//
// One output format for the whole program: 44,100 Hz, 16-bit signed native
// endian, two interleaved channels (4 bytes a frame). The engine registers a
// mix routine when it opens the device; the device calls it whenever it needs
// frames, on a thread of its own (SDL's audio thread), and the routine must
// fill every frame it is asked for.
//
// Two back ends share this interface; a device is served by the back end
// that was running when it was opened:
// - SDL: a real device opened with SDL_OpenAudioDevice. SDL converts to the
//   hardware's format when it differs. With SDL_AUDIODRIVER=dummy it opens
//   SDL's dummy driver, which calls the mix routine at the real pace and
//   discards the frames.
// - Headless: no SDL, no thread. Nothing plays by itself; whoever wants audio
//   (tests, a capture) calls I_SoundHeadlessPull, which runs the mix routine
//   on the caller's thread. The headless back end holds one open device.
#ifndef VANTOR_PLATFORM_I_SOUND_H
#define VANTOR_PLATFORM_I_SOUND_H

#include <cstdint>

constexpr int32_t kISoundRate = 44100;
constexpr int32_t kISoundChannels = 2;
constexpr int32_t kISoundBytesPerFrame = 4;
// Frames asked of the mix routine per device callback: small, so that a
// change reaches the output soon, yet well under one segment of the stream
// buffers that feed it.
constexpr int32_t kISoundBufferFrames = 512;

// Fills frames interleaved stereo frames at out. Runs on the device's thread.
typedef void (*I_SoundMixFunc)(void* user, int16_t* out, int frames);

struct I_SoundDevice;  // opaque

// Opens the audio output and leaves it paused. Returns 0 with *device set, or
// -1 when no audio output can be opened (no driver, no hardware, or the
// headless device already open or made unavailable); *device is then null.
// -100 for a null mix routine or device pointer.
short I_SoundOpen(I_SoundMixFunc mix, void* user, I_SoundDevice** device);

// Stops (pause non-zero) or resumes calling the mix routine. When Pause
// returns, the mix routine is not running and will not run until resumed.
void I_SoundPause(I_SoundDevice* device, int pause);

// Stops the device and frees it; the mix routine is never called again once
// this returns. A null device is ignored.
void I_SoundClose(I_SoundDevice* device);

// Frames per callback as the device granted them: the part of the output
// latency this program controls. The headless device reports
// kISoundBufferFrames, the size a capture should pull in.
int32_t I_SoundBufferFrames(const I_SoundDevice* device);

// Headless back end only.
// Runs the open device's mix routine for frames frames into out (the
// routine is handed at most kISoundBufferFrames at a time, as a real device
// would). Returns the frames mixed; when no headless device is open, or it is
// paused, out is filled with silence and 0 is returned.
int32_t I_SoundHeadlessPull(int16_t* out, int32_t frames);
// available 0 makes the next opens fail as a machine without audio output
// would; 1 (the default) lets them succeed again.
void I_SoundHeadlessSetAvailable(int available);

#endif
