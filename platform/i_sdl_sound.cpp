// The SDL back end's audio output: a real device opened with
// SDL_OpenAudioDevice, whose thread calls the mix routine.
#include <SDL.h>

#include <new>

#include "platform/i_backend.h"
#include "platform/i_sdl_error.h"

namespace {

struct SdlSoundDevice : I_SoundDevice {
    SdlSoundDevice(I_SoundMixFunc mixFunc, void* mixUser)
        : I_SoundDevice(&kISdlSound, mixFunc, mixUser) {}

    SDL_AudioDeviceID id = 0;
};

SdlSoundDevice* AsSdl(I_SoundDevice* device) { return static_cast<SdlSoundDevice*>(device); }

void SDLCALL MixThroughDevice(void* userdata, Uint8* stream, int len) {
    auto* device = static_cast<SdlSoundDevice*>(userdata);
    device->mix(device->user, reinterpret_cast<int16_t*>(stream), len / kISoundBytesPerFrame);
}

short OpenAudio(SdlSoundDevice* device) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        I_SdlError("cannot start the sound");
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
        I_SdlError("cannot open the sound device");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    device->id = id;
    device->bufferFrames = granted.samples > 0 ? granted.samples : kISoundBufferFrames;
    return 0;
}

short Open(I_SoundMixFunc mix, void* user, I_SoundDevice** device) {
    auto* opened = new (std::nothrow) SdlSoundDevice(mix, user);
    if (opened == nullptr) {
        return -1;
    }
    if (OpenAudio(opened) != 0) {
        delete opened;
        return -1;
    }
    *device = opened;
    return 0;
}

// SDL waits for a callback in progress before it returns.
void Pause(I_SoundDevice* device, int pause) {
    SDL_PauseAudioDevice(AsSdl(device)->id, pause != 0);
}

void Close(I_SoundDevice* device) {
    SDL_CloseAudioDevice(AsSdl(device)->id);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    delete AsSdl(device);
}

}  // namespace

const I_SoundBackend kISdlSound = {Open, Pause, Close};
