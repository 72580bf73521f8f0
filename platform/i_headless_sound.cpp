// The headless back end's audio output: no SDL, no thread. Nothing plays by
// itself; I_SoundHeadlessPull runs the mix routine on the caller's thread.
// There is one device at most. The mutex is held while the mix routine
// runs, so Pause and Close wait for a pull in progress, just as SDL waits
// for its callback.
#include <cstring>
#include <mutex>
#include <new>

#include "platform/i_backend.h"
#include "platform/i_sound.h"

namespace {

struct HeadlessSoundDevice : I_SoundDevice {
    HeadlessSoundDevice(I_SoundMixFunc mixFunc, void* mixUser)
        : I_SoundDevice(&kIHeadlessSound, mixFunc, mixUser) {}

    int paused = 1;
};

std::mutex gLock;
HeadlessSoundDevice* gDevice = nullptr;
int gAvailable = 1;

HeadlessSoundDevice* AsHeadless(I_SoundDevice* device) {
    return static_cast<HeadlessSoundDevice*>(device);
}

short Open(I_SoundMixFunc mix, void* user, I_SoundDevice** device) {
    auto* opened = new (std::nothrow) HeadlessSoundDevice(mix, user);
    if (opened == nullptr) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(gLock);
    if (!gAvailable || gDevice != nullptr) {
        delete opened;
        return -1;
    }
    opened->bufferFrames = kISoundBufferFrames;
    gDevice = opened;
    *device = opened;
    return 0;
}

void Pause(I_SoundDevice* device, int pause) {
    std::lock_guard<std::mutex> guard(gLock);
    AsHeadless(device)->paused = pause != 0;
}

void Close(I_SoundDevice* device) {
    {
        std::lock_guard<std::mutex> guard(gLock);
        if (gDevice == device) {
            gDevice = nullptr;
        }
    }
    delete AsHeadless(device);
}

}  // namespace

const I_SoundBackend kIHeadlessSound = {Open, Pause, Close};

int32_t I_SoundHeadlessPull(int16_t* out, int32_t frames) {
    if (out == nullptr || frames <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(gLock);
    HeadlessSoundDevice* device = gDevice;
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
    std::lock_guard<std::mutex> guard(gLock);
    gAvailable = available != 0;
}
