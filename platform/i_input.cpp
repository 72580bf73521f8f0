// Platform input: arguments checked here, the devices read by the running
// back end.
#include "platform/i_input.h"

#include "platform/i_backend.h"

namespace {

// Looked up anew on each call, so a change of back end takes effect at once; with none active, the
// idle table answers instead.
const I_InputBackend& RunningInput() {
    const I_Backend* backend = I_ActiveBackend();
    return backend != nullptr ? *backend->input : *I_IdleBackend().input;
}

}  // namespace

short I_InputInit() { return RunningInput().init(); }

void I_InputShutdown() { RunningInput().shutdown(); }

void I_InputPoll() { RunningInput().poll(); }

short I_InputReadKeyboard(uint8_t keys[256]) {
    // The SDL back end clears all 256 bytes without a null check of its own.
    if (keys == nullptr) {
        return -1;
    }
    return RunningInput().readKeyboard(keys);
}

short I_InputReadMouse(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons) {
    // A refused call never reaches the back end, so under SDL the motion stays pending for the
    // next read.
    if (dx == nullptr || dy == nullptr || dz == nullptr || buttons == nullptr) {
        return -1;
    }
    return RunningInput().readMouse(dx, dy, dz, buttons);
}

int I_InputJoystickCount() { return RunningInput().joystickCount(); }

// The index passes through unchecked; SDL's table returns null when it is out of range.
const char* I_InputJoystickName(int index) { return RunningInput().joystickName(index); }

short I_InputReadJoystick(int index, I_JoystickState* state) {
    if (state == nullptr) {
        return -1;
    }
    return RunningInput().readJoystick(index, state);
}
