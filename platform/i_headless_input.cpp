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
#include "platform/i_joystick_place.h"
#include "platform/i_system.h"

namespace {

// ---------------------------------------------------------------------------
// The devices

// One entry of the joystick list: the device last plugged in there. The
// identity is what a real back end reads from a device to know it again.
struct HeadlessJoystick {
    I_JoystickState state;
    bool attached = true;
    std::string name;
    std::string identity;
};

// The controls and the script name pads, the simulated devices in the
// player's hands; the joystick list is what the engine sees. They agree
// until a pad is unplugged and plugged in again: it then lands wherever
// the back end places a device arriving.
struct HeadlessDevices {
    uint8_t keys[256] = {};
    bool focused = true;
    std::vector<HeadlessJoystick> joysticks;
    std::vector<int> padIndex;  // per pad: its entry in joysticks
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

bool IsPad(int pad) { return pad >= 0 && pad < static_cast<int>(gDevices.padIndex.size()); }

HeadlessJoystick& PadDevice(int pad) {
    return gDevices.joysticks[static_cast<size_t>(gDevices.padIndex[static_cast<size_t>(pad)])];
}

// Pad `pad` arriving, all released: back into the entry it left when it
// was there before, else appended (i_joystick_place.h). false when the
// list is full.
bool PlacePad(int pad) {
    HeadlessJoystick joystick;
    joystick.name = "Headless controller " + std::to_string(pad);
    joystick.identity = "headless pad " + std::to_string(pad);
    int index =
        I_JoystickReturningIndex(gDevices.joysticks, joystick.identity,
                                 [](const HeadlessJoystick& entry) { return !entry.attached; });
    if (index >= 0) {
        gDevices.joysticks[static_cast<size_t>(index)] = joystick;
    } else if (gDevices.joysticks.size() < static_cast<size_t>(kIHeadlessMaxJoysticks)) {
        gDevices.joysticks.push_back(joystick);
        index = static_cast<int>(gDevices.joysticks.size()) - 1;
    } else {
        return false;
    }
    if (IsPad(pad)) {
        gDevices.padIndex[static_cast<size_t>(pad)] = index;
    } else {
        gDevices.padIndex.push_back(index);
    }
    return true;
}

// Plugs in every pad up to count that was never plugged in, in order.
void GrowPads(int count) {
    while (static_cast<int>(gDevices.padIndex.size()) < count) {
        if (!PlacePad(static_cast<int>(gDevices.padIndex.size()))) {
            return;
        }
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
    case I_ScriptEventKind::kUnplug:
        I_InputHeadlessUnplugJoystick(event.device);
        break;
    case I_ScriptEventKind::kPlug:
        // A pad plugged in has every button released.
        gScriptJoysticks[static_cast<size_t>(event.device)] = I_JoystickState{};
        I_InputHeadlessPlugJoystick(event.device);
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

void I_InputHeadlessSetJoystick(int pad, const I_JoystickState& state) {
    if (pad < 0 || pad >= kIHeadlessMaxJoysticks) {
        return;
    }
    GrowPads(pad + 1);
    if (IsPad(pad)) {
        PadDevice(pad).state = state;
    }
}

void I_InputHeadlessSetFocus(int focused) { gDevices.focused = focused != 0; }

void I_InputHeadlessUnplugJoystick(int pad) {
    if (IsPad(pad)) {
        PadDevice(pad).attached = false;
    }
}

void I_InputHeadlessPlugJoystick(int pad) {
    if (pad < 0 || pad >= kIHeadlessMaxJoysticks) {
        return;
    }
    if (!IsPad(pad)) {
        GrowPads(pad + 1);
    } else if (!PadDevice(pad).attached) {
        PlacePad(pad);
    }
}

void I_InputHeadlessSetMouse(int32_t dx, int32_t dy, int32_t dz, uint32_t buttons) {
    gDevices.mouseDx = WrappingAdd(gDevices.mouseDx, dx);
    gDevices.mouseDy = WrappingAdd(gDevices.mouseDy, dy);
    gDevices.mouseDz = WrappingAdd(gDevices.mouseDz, dz);
    gDevices.mouseButtons = buttons;
}

void I_InputHeadlessReset() { gDevices = HeadlessDevices(); }
