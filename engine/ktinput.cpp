// KtInput over the platform's input layer. The platform opens the devices and
// numbers the joysticks; KtInput keeps the per-frame snapshot and the slots.
//
// A joystick the platform cannot open never reaches the platform's list, so
// it is simply skipped here; the joysticks after it are still added.
#include "engine/ktinput.h"

#include <cstdio>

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
    for (int32_t& left : leftBy) {
        left = -1;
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
    PlaceArrivals();
    return kNoErr;
}

int KtInput::SlotLeftBy(int platformJoystick) const {
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        if (joysticks[slot] < 0 && leftBy[slot] == platformJoystick) {
            return slot;
        }
    }
    return -1;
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
    if (platformJoystick < 0 || platformJoystick >= I_InputJoystickCount()) {
        return kErrPlatform;
    }
    if (slot == -1 || joysticks[slot] >= 0) {
        slot = SlotLeftBy(platformJoystick);
        if (slot < 0) slot = FirstFreeSlot();
        if (slot < 0) {
            return kErrNoMemEngine;
        }
    }
    const char* name = I_InputJoystickName(platformJoystick);
    std::snprintf(joystickNames[slot], sizeof joystickNames[slot], "%s",
                  name != nullptr ? name : "");
    joysticks[slot] = platformJoystick;
    leftBy[slot] = -1;
    ++joystickCount;
    return kNoErr;
}

void KtInput::FreeSlot(int slot) {
    leftBy[slot] = joysticks[slot];
    joysticks[slot] = -1;
    joystickNames[slot][0] = '\0';
    axisX[slot] = axisY[slot] = axisZ[slot] = 0;
    buttons[slot] = 0;
    --joystickCount;
}

bool KtInput::HoldsPlatformJoystick(int platformJoystick) const {
    for (int32_t held : joysticks) {
        if (held == platformJoystick) {
            return true;
        }
    }
    return false;
}

// Gives every platform joystick that is attached and in no slot a slot: one
// plugged in for the first time, or one that came back (the platform gives
// it its old index). One that finds no slot is offered again next time.
uint64_t KtInput::PlaceArrivals() {
    uint64_t placed = 0;
    const int count = I_InputJoystickCount();
    for (int platformJoystick = 0; platformJoystick < count; ++platformJoystick) {
        if (HoldsPlatformJoystick(platformJoystick)) {
            continue;
        }
        I_JoystickState state;
        if (I_InputReadJoystick(platformJoystick, &state) == kIJoystickGone) {
            continue;
        }
        if (AddDevice(platformJoystick, -1) == kNoErr) {
            for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
                if (joysticks[slot] == platformJoystick) placed |= uint64_t{1} << slot;
            }
        }
    }
    return placed;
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
    // Those that left free their slots first, so that one arriving in the
    // same frame can take a slot freed in it; arrivals are read at once.
    short read = ReadJoysticks();
    const uint64_t placed = PlaceArrivals();
    for (int slot = 0; slot < kKtInputJoystickSlots; ++slot) {
        if ((placed >> slot) & 1u) {
            const short arrivalRead = READ_SLOT(slot);
            if (arrivalRead != kNoErr) read = arrivalRead;
        }
    }
    return read;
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
        const short read = READ_SLOT(slot);
        if (read != kNoErr) result = read;
    }
    return result;
}


short KtInput::READ_SLOT(int slot) {
    I_JoystickState state;
    const short read = I_InputReadJoystick(joysticks[slot], &state);
    if (read == kIJoystickGone) {
        // A pad pulled out while a button was held must not leave that
        // button held: it reads as released, and its slot is free for the
        // next pad that arrives.
        FreeSlot(slot);
        return kErrPlatform;
    }
    if (read != 0) {
        // Cannot be read this frame: keep what it showed last.
        return kErrPlatform;
    }
    axisX[slot] = Sign(state.axisX);
    axisY[slot] = Sign(state.axisY);
    axisZ[slot] = Sign(state.axisZ);
    buttons[slot] = state.buttons;
    return kNoErr;
}

int KtInput::IsBtnDown(int joystick, int button) const {
    constexpr int kButtonsRead = 16;
    if (button < 0 || button >= kButtonsRead || !IsSlot(joystick) || joysticks[joystick] < 0) {
        return 0;
    }
    return (buttons[joystick] >> button) & 1;
}
