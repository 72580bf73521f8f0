// The audio output: arguments checked here, the device opened by the
// running back end and served by the back end that opened it.
#include "platform/i_sound.h"

#include "platform/i_backend.h"

namespace {

const I_SoundBackend& RunningSound() {
    const I_Backend* backend = I_ActiveBackend();
    return backend != nullptr ? *backend->sound : *I_IdleBackend().sound;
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
    return RunningSound().open(mix, user, device);
}

void I_SoundPause(I_SoundDevice* device, int pause) {
    if (device != nullptr) {
        device->backend->pause(device, pause);
    }
}

void I_SoundClose(I_SoundDevice* device) {
    if (device != nullptr) {
        device->backend->close(device);
    }
}

int32_t I_SoundBufferFrames(const I_SoundDevice* device) {
    return device != nullptr ? device->bufferFrames : 0;
}
