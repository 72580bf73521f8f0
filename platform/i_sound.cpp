// The audio output: SDL's audio device, or the headless stand-in that only
// mixes when pulled.
#include "platform/i_sound.h"

#include <SDL.h>

#include <cstring>
#include <mutex>
#include <new>

#include "platform/i_system.h"

struct I_SoundDevice {
    int headless = 0;
    SDL_AudioDeviceID id = 0;  // SDL back end
    I_SoundMixFunc mix = nullptr;
    void* user = nullptr;
    int32_t bufferFrames = 0;
    int paused = 1;  // headless back end (SDL keeps its own)
};

namespace {

// ---------------------------------------------------------------------------
// Headless back end. The mutex is held while the mix routine runs, so Pause
// and Close wait for a pull in progress, just as SDL waits for its callback.

std::mutex gHeadlessLock;
I_SoundDevice* gHeadlessDevice = nullptr;
int gHeadlessAvailable = 1;

short OpenHeadless(I_SoundDevice* device) {
    std::lock_guard<std::mutex> guard(gHeadlessLock);
    if (!gHeadlessAvailable || gHeadlessDevice != nullptr) {
        return -1;
    }
    device->headless = 1;
    device->bufferFrames = kISoundBufferFrames;
    device->paused = 1;
    gHeadlessDevice = device;
    return 0;
}

void PauseHeadless(I_SoundDevice* device, int pause) {
    std::lock_guard<std::mutex> guard(gHeadlessLock);
    device->paused = pause != 0;
}

void CloseHeadless(I_SoundDevice* device) {
    std::lock_guard<std::mutex> guard(gHeadlessLock);
    if (gHeadlessDevice == device) {
        gHeadlessDevice = nullptr;
    }
}

// ---------------------------------------------------------------------------
// SDL back end.

void SDLCALL MixThroughDevice(void* userdata, Uint8* stream, int len) {
    auto* device = static_cast<I_SoundDevice*>(userdata);
    device->mix(device->user, reinterpret_cast<int16_t*>(stream), len / kISoundBytesPerFrame);
}

short OpenSDL(I_SoundDevice* device) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return -1;
    }
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = kISoundRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = kISoundChannels;
    wanted.samples = kISoundBufferFrames;
    wanted.callback = MixThroughDevice;
    wanted.userdata = device;
    SDL_AudioSpec granted;
    SDL_zero(granted);
    // No changes allowed: the mix routine always sees our format and SDL
    // converts to whatever the hardware wants.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &wanted, &granted, 0);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    device->id = id;
    device->bufferFrames = granted.samples > 0 ? granted.samples : kISoundBufferFrames;
    return 0;
}

void CloseSDL(I_SoundDevice* device) {
    SDL_CloseAudioDevice(device->id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

short I_SoundOpen(I_SoundMixFunc mix, void* user, I_SoundDevice** device) {
    if (device == nullptr) {
        return -100;
    }
    *device = nullptr;
    if (mix == nullptr) {
        return -100;
    }
    auto* opened = new (std::nothrow) I_SoundDevice;
    if (opened == nullptr) {
        return -1;
    }
    opened->mix = mix;
    opened->user = user;
    short result = I_IsHeadless() ? OpenHeadless(opened) : OpenSDL(opened);
    if (result != 0) {
        delete opened;
        return result;
    }
    *device = opened;
    return 0;
}

void I_SoundPause(I_SoundDevice* device, int pause) {
    if (device == nullptr) {
        return;
    }
    if (device->headless) {
        PauseHeadless(device, pause);
    } else {
        SDL_PauseAudioDevice(device->id, pause != 0);
    }
}

void I_SoundClose(I_SoundDevice* device) {
    if (device == nullptr) {
        return;
    }
    if (device->headless) {
        CloseHeadless(device);
    } else {
        CloseSDL(device);
    }
    delete device;
}

int32_t I_SoundBufferFrames(const I_SoundDevice* device) {
    return device != nullptr ? device->bufferFrames : 0;
}

int32_t I_SoundHeadlessPull(int16_t* out, int32_t frames) {
    if (out == nullptr || frames <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(gHeadlessLock);
    I_SoundDevice* device = gHeadlessDevice;
    if (device == nullptr || device->paused) {
        std::memset(out, 0, static_cast<size_t>(frames) * kISoundBytesPerFrame);
        return 0;
    }
    for (int32_t done = 0; done < frames;) {
        int32_t chunk = frames - done < kISoundBufferFrames ? frames - done : kISoundBufferFrames;
        device->mix(device->user, out + done * kISoundChannels, chunk);
        done += chunk;
    }
    return frames;
}

void I_SoundHeadlessSetAvailable(int available) {
    std::lock_guard<std::mutex> guard(gHeadlessLock);
    gHeadlessAvailable = available != 0;
}
