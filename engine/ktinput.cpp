// KtInput over the platform's input layer. The platform opens the devices and
// numbers the joysticks; KtInput keeps the per-frame snapshot and the slots.
//
// A joystick the platform cannot open never reaches the platform's list, so
// it is simply skipped here; the joysticks after it are still added.
#include "engine/ktinput.h"

#include <cstdio>
#include <cstring>

#include "common/kterrors.h"
#include "platform/i_input.h"

namespace {

int32_t Sign(int32_t value) { return (value > 0) - (value < 0); }

// Mouse sums run for the whole session; let them wrap instead of overflow.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool IsSlot(int slot) { return slot >= 0 && slot < kKtInputJoystickSlots; }

}  // namespace

KtInput::KtInput() {
    for (int32_t& joystick : joysticks) {
        joystick = -1;
    }
}

KtInput::~KtInput() {
    if (opened) {
        I_InputShutdown();
    }
}

short KtInput::Init(void* newInstance, void* newWindow, int devices) {
    if (opened) {
        return kErrAlreadyInitialised;
    }
    if (I_InputInit() != kNoErr) {
        return kErrPlatformStep;
    }
    opened = 1;
    instance = newInstance;
    window = newWindow;
    keyboard = (devices & kKtInputKeyboard) ? 1 : 0;
    mouse = (devices & kKtInputMouse) ? 1 : 0;
    AddNewJoysticks();
    return kNoErr;
}

int KtInput::FirstFreeSlot() const {
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        if (joysticks[slot] < 0) {
            return slot;
        }
    }
    return -1;
}

short KtInput::AddDevice(int platformJoystick, int slot) {
    if (joystickCount > kKtInputJoystickSlots - 1) {
        return kErrNoMemEngine;
    }
    if (slot != -1 && !IsSlot(slot)) {
        return kErrInvalidArg;
    }
    if (slot == -1 || joysticks[slot] >= 0) {
        slot = FirstFreeSlot();
        if (slot < 0) {
            return kErrNoMemEngine;
        }
    }
    if (platformJoystick < 0 || platformJoystick >= I_InputJoystickCount()) {
        return kErrPlatform;
    }
    const char* name = I_InputJoystickName(platformJoystick);
    std::snprintf(joystickNames[slot], sizeof joystickNames[slot], "%s",
                  name != nullptr ? name : "");
    joysticks[slot] = platformJoystick;
    ++joystickCount;
    return kNoErr;
}

bool KtInput::HoldsPlatformJoystick(int platformJoystick) const {
    for (int32_t held : joysticks) {
        if (held == platformJoystick) {
            return true;
        }
    }
    return false;
}

// Offers every joystick the platform found since the last call, in its order,
// unless the caller has placed it already. Those that find no slot are not
// offered again.
void KtInput::AddNewJoysticks() {
    const int count = I_InputJoystickCount();
    for (; platformJoysticksSeen < count; ++platformJoysticksSeen) {
        if (!HoldsPlatformJoystick(platformJoysticksSeen)) {
            AddDevice(platformJoysticksSeen, -1);
        }
    }
}

short KtInput::ReadDevice() {
    if (!opened) {
        return kErrNotInitialised;
    }
    I_InputPoll();
    if (mouse) {
        ReadMouse();
    }
    if (keyboard) {
        ReadKeyboard();
    }
    AddNewJoysticks();
    return ReadJoysticks();
}

void KtInput::ReadMouse() {
    int32_t dx = 0;
    int32_t dy = 0;
    int32_t dz = 0;
    uint32_t pressed = 0;
    if (I_InputReadMouse(&dx, &dy, &dz, &pressed) != 0) {
        return;
    }
    mouseX = WrappingAdd(mouseX, dx);
    mouseY = WrappingAdd(mouseY, dy);
    mouseZ = WrappingAdd(mouseZ, dz);
    mouseButtons = pressed & 0x0Fu;
}

// In the background the keyboard cannot be read: the keys stay as they were
// when the window lost the focus.
void KtInput::ReadKeyboard() {
    uint8_t state[kKtInputKeyCount];
    if (I_InputReadKeyboard(state) != 0) {
        return;
    }
    for (int key = 0; key < kKtInputKeyCount; ++key) {
        keys[key] = state[key] != 0 ? 1 : 0;
    }
}

// Every joystick is read even when one before it fails: an unplugged pad
// must not freeze the one still in the player's hands. The failed one keeps
// its previous values.
short KtInput::ReadJoysticks() {
    short result = kNoErr;
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        if (joysticks[slot] < 0) {
            continue;
        }
        I_JoystickState state;
        const short read = I_InputReadJoystick(joysticks[slot], &state);
        if (read == kIJoystickGone) {
            // A pad pulled out while a button was held must not leave that
            // button held for the rest of the session: it reads as released.
            state = I_JoystickState();
            result = kErrPlatform;
        } else if (read != 0) {
            // Cannot be read this frame: keep what it showed last.
            result = kErrPlatform;
            continue;
        }
        axisX[slot] = Sign(state.axisX);
        axisY[slot] = Sign(state.axisY);
        axisZ[slot] = Sign(state.axisZ);
        buttons[slot] = state.buttons;
    }
    return result;
}

int KtInput::IsBtnDown(int joystick, int button) const {
    constexpr int kButtonsRead = 16;
    if (button < 0 || button >= kButtonsRead || !IsSlot(joystick) || joysticks[joystick] < 0) {
        return 0;
    }
    return (buttons[joystick] >> button) & 1;
}
