// The headless back end's input: devices that report what they were last
// told, by the script or by the I_InputHeadless* controls, and the script
// run against them. Polling is the start of a frame: it applies the
// script's events due at that frame (device state here, window messages
// through the message queue).
#include <array>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/kterrors.h"
#include "platform/i_backend.h"
#include "platform/i_headless.h"
#include "platform/i_headless_script.h"
#include "platform/i_input.h"
#include "platform/i_system.h"

namespace {

// ---------------------------------------------------------------------------
// The devices

struct HeadlessJoystick {
    I_JoystickState state;
    bool attached = true;
    std::string name;
};

struct HeadlessDevices {
    uint8_t keys[256] = {};
    bool focused = true;
    std::vector<HeadlessJoystick> joysticks;
    int32_t mouseDx = 0;
    int32_t mouseDy = 0;
    int32_t mouseDz = 0;
    uint32_t mouseButtons = 0;
};

HeadlessDevices gDevices;

// A script may move the mouse as far as it likes; the sums wrap.
int32_t WrappingAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool IsJoystick(int index) {
    return index >= 0 && index < static_cast<int>(gDevices.joysticks.size());
}

void GrowJoysticks(int count) {
    while (static_cast<int>(gDevices.joysticks.size()) < count) {
        HeadlessJoystick joystick;
        joystick.name = "Headless controller " + std::to_string(gDevices.joysticks.size());
        gDevices.joysticks.push_back(joystick);
    }
}

short ReadKeyboard(uint8_t keys[256]) {
    if (!gDevices.focused) {
        return -1;
    }
    std::memcpy(keys, gDevices.keys, sizeof gDevices.keys);
    return 0;
}

short ReadMouse(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons) {
    const bool focused = gDevices.focused;
    if (focused) {
        *dx = gDevices.mouseDx;
        *dy = gDevices.mouseDy;
        *dz = gDevices.mouseDz;
        *buttons = gDevices.mouseButtons;
    }
    gDevices.mouseDx = gDevices.mouseDy = gDevices.mouseDz = 0;
    return focused ? 0 : -1;
}

int JoystickCount() { return static_cast<int>(gDevices.joysticks.size()); }

const char* JoystickName(int index) {
    return IsJoystick(index) ? gDevices.joysticks[index].name.c_str() : nullptr;
}

short ReadJoystick(int index, I_JoystickState* state) {
    if (!IsJoystick(index)) {
        return -1;
    }
    if (!gDevices.joysticks[index].attached) {
        return kIJoystickGone;
    }
    *state = gDevices.joysticks[index].state;
    return 0;
}

// ---------------------------------------------------------------------------
// The script

std::vector<I_ScriptEvent> gScript;
size_t gNextEvent = 0;
uint32_t gFrameCounter = 0;
// What the script has set so far for each joystick; a button or axis line
// changes one field and hands the whole state on. Keys and joysticks the
// script has not touched keep whatever the devices hold.
std::array<I_JoystickState, kIMaxJoysticks> gScriptJoysticks{};

void ApplyButton(const I_ScriptEvent& event) {
    I_JoystickState& state = gScriptJoysticks[static_cast<size_t>(event.device)];
    const uint16_t bit = static_cast<uint16_t>(1u << event.index);
    state.buttons =
        static_cast<uint16_t>(event.value ? (state.buttons | bit) : (state.buttons & ~bit));
    I_InputHeadlessSetJoystick(event.device, state);
}

void ApplyAxis(const I_ScriptEvent& event) {
    I_JoystickState& state = gScriptJoysticks[static_cast<size_t>(event.device)];
    int32_t* axes[3] = {&state.axisX, &state.axisY, &state.axisZ};
    *axes[event.index] = event.value;
    I_InputHeadlessSetJoystick(event.device, state);
}

void PostSimpleMessage(int type, int param) {
    I_Message message;
    message.type = type;
    message.param = param;
    I_PostMessage(message);
}

void PostDrop(const std::string& path) {
    I_Message message;
    message.type = kIMsgDropFile;
    std::memcpy(message.path, path.c_str(), path.size() + 1);
    I_PostMessage(message);
}

void Apply(const I_ScriptEvent& event) {
    switch (event.kind) {
    case I_ScriptEventKind::kKey:
        I_InputHeadlessSetKey(event.device, event.value);
        break;
    case I_ScriptEventKind::kButton:
        ApplyButton(event);
        break;
    case I_ScriptEventKind::kAxis:
        ApplyAxis(event);
        break;
    case I_ScriptEventKind::kClose:
        PostSimpleMessage(kIMsgClose, 0);
        break;
    case I_ScriptEventKind::kKeyDown:
        PostSimpleMessage(kIMsgKeyDown, event.device);
        break;
    case I_ScriptEventKind::kSysKeyDown:
        PostSimpleMessage(kIMsgSysKeyDown, event.device);
        break;
    case I_ScriptEventKind::kDrop:
        PostDrop(event.path);
        break;
    case I_ScriptEventKind::kQuit:
        I_PostQuitMessage(event.device);
        break;
    }
}

// ---------------------------------------------------------------------------
// The table

short Init() { return 0; }

void Shutdown() {}

}  // namespace

const I_InputBackend kIHeadlessInput = {
    Init,
    Shutdown,
    I_HeadlessBeginFrame,  // polling is the start of a frame
    ReadKeyboard,
    ReadMouse,
    JoystickCount,
    JoystickName,
    ReadJoystick,
};

// ---------------------------------------------------------------------------
// Script controls

short I_HeadlessLoadScript(const std::string& text, std::string* error) {
    std::vector<I_ScriptEvent> events;
    if (!I_ReadHeadlessScript(text, &events, error)) return kErrParam;
    I_HeadlessClearScript();
    gScript = std::move(events);
    return kNoErr;
}

void I_HeadlessClearScript() {
    gScript.clear();
    gNextEvent = 0;
    gFrameCounter = 0;
    gScriptJoysticks.fill(I_JoystickState{});
}

void I_HeadlessBeginFrame() {
    while (gNextEvent < gScript.size() && gScript[gNextEvent].frame == gFrameCounter) {
        Apply(gScript[gNextEvent]);
        ++gNextEvent;
    }
    ++gFrameCounter;
}

uint32_t I_HeadlessFrameCounter() { return gFrameCounter; }

// ---------------------------------------------------------------------------
// Device controls

void I_InputHeadlessSetKey(int scanCode, int down) {
    if (scanCode >= 0 && scanCode < 256) {
        gDevices.keys[scanCode] = down ? 1 : 0;
    }
}

void I_InputHeadlessSetJoystick(int index, const I_JoystickState& state) {
    if (index < 0 || index >= kIHeadlessMaxJoysticks) {
        return;
    }
    GrowJoysticks(index + 1);
    gDevices.joysticks[index].state = state;
}

void I_InputHeadlessSetFocus(int focused) { gDevices.focused = focused != 0; }

void I_InputHeadlessUnplugJoystick(int index) {
    if (IsJoystick(index)) {
        gDevices.joysticks[index].attached = false;
    }
}

void I_InputHeadlessSetMouse(int32_t dx, int32_t dy, int32_t dz, uint32_t buttons) {
    gDevices.mouseDx = WrappingAdd(gDevices.mouseDx, dx);
    gDevices.mouseDy = WrappingAdd(gDevices.mouseDy, dy);
    gDevices.mouseDz = WrappingAdd(gDevices.mouseDz, dz);
    gDevices.mouseButtons = buttons;
}

void I_InputHeadlessReset() { gDevices = HeadlessDevices(); }
