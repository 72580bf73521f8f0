// The SDL back end's input: the keyboard, the mouse and the game
// controllers, read through SDL.
//
// The engine keeps a snapshot per frame and knows keys only by their PC
// keyboard scan codes (the DirectInput key table), so SDL's scan codes are
// turned into those and every controller into a plain joystick:
// 16 button bits and three axes that are -1, 0 or +1.
//
// Controllers that SDL knows as game controllers are read through the game
// controller API, so every pad has the same layout whatever its driver:
//
//   bit  0 A           bit  4 Back         bit  8 right stick click  bit 12 d-pad down
//   bit  1 B           bit  5 Guide        bit  9 left shoulder      bit 13 d-pad left
//   bit  2 X           bit  6 Start        bit 10 right shoulder     bit 14 d-pad right
//   bit  3 Y           bit  7 left stick click   bit 11 d-pad up     bit 15 Misc (share/capture)
//
//   X, Y: the left stick; Z: right trigger minus left trigger (+1 with the
//   right trigger more than half pressed, -1 with the left one).
//
// Any other joystick gives its buttons 0..15 as bits 0..15 and its axes 0, 1
// and 2 as X, Y and Z. A joystick without an X (or Y) axis reads its first
// hat there instead, so a d-pad-only device can still steer the menus.
//
// Devices are numbered in the order they were found: those attached at
// I_InputInit in SDL's device order, then each one plugged in later at the
// end. A device that SDL cannot open is skipped (and not tried again). An
// unplugged device keeps its number and reads gone from then on. Plugged in
// again, SDL sees a new device (with a new instance id), but its GUID and
// serial number are the same: a device that arrives with the identity of
// one that left takes that one's number back, so the game, which reads
// controllers 0 and 1, goes on reading it.
//
// Joystick state is kept up to date by SDL while it pumps events; the
// joystick and controller events themselves are of no use here and are
// flushed every frame so that they cannot pile up in the queue. SDL ignores
// controller input while the program is in the background, as it does the
// keyboard, which is the foreground-only behaviour the game expects.
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/i_backend.h"
#include "platform/i_input.h"
#include "platform/i_joystick_place.h"
#include "platform/i_sdl_error.h"

namespace {

// ---------------------------------------------------------------------------
// Scan codes

struct ScancodePair {
    SDL_Scancode sdl;
    uint8_t dik;
};

// SDL scan code (USB HID usage) -> PC keyboard scan code, extended keys with
// bit 7 set as the key table has them.
constexpr ScancodePair kScancodeTable[] = {
    {SDL_SCANCODE_ESCAPE, 0x01},
    {SDL_SCANCODE_1, 0x02},
    {SDL_SCANCODE_2, 0x03},
    {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06},
    {SDL_SCANCODE_6, 0x07},
    {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A},
    {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D},
    {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10},
    {SDL_SCANCODE_W, 0x11},
    {SDL_SCANCODE_E, 0x12},
    {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_Y, 0x15},
    {SDL_SCANCODE_U, 0x16},
    {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18},
    {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_RETURN, 0x1C},
    {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E},
    {SDL_SCANCODE_S, 0x1F},
    {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22},
    {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_J, 0x24},
    {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29},
    {SDL_SCANCODE_LSHIFT, 0x2A},
    // The ISO key left of Enter sends the same scan code as backslash.
    {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B},
    {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F},
    {SDL_SCANCODE_B, 0x30},
    {SDL_SCANCODE_N, 0x31},
    {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34},
    {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37},
    {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39},
    {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C},
    {SDL_SCANCODE_F3, 0x3D},
    {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40},
    {SDL_SCANCODE_F7, 0x41},
    {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44},
    {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
    {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47},
    {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A},
    {SDL_SCANCODE_KP_4, 0x4B},
    {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D},
    {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51},
    {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56},
    {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_F13, 0x64},
    {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66},
    // Japanese and Brazilian keys.
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},  // Kana
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},  // Ro, Brazilian /?
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},  // Henkan (convert)
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},  // Muhenkan (no convert)
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},  // Yen
    {SDL_SCANCODE_KP_EQUALS, 0x8D},
    {SDL_SCANCODE_AUDIOPREV, 0x90},
    {SDL_SCANCODE_AUDIONEXT, 0x99},
    {SDL_SCANCODE_KP_ENTER, 0x9C},
    {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0},
    {SDL_SCANCODE_CALCULATOR, 0xA1},
    {SDL_SCANCODE_AUDIOPLAY, 0xA2},
    {SDL_SCANCODE_AUDIOSTOP, 0xA4},
    {SDL_SCANCODE_VOLUMEDOWN, 0xAE},
    {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_AC_HOME, 0xB2},
    {SDL_SCANCODE_KP_COMMA, 0xB3},
    {SDL_SCANCODE_KP_DIVIDE, 0xB5},
    {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8},
    {SDL_SCANCODE_PAUSE, 0xC5},
    {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8},
    {SDL_SCANCODE_PAGEUP, 0xC9},
    {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD},
    {SDL_SCANCODE_END, 0xCF},
    {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1},
    {SDL_SCANCODE_INSERT, 0xD2},
    {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB},
    {SDL_SCANCODE_RGUI, 0xDC},
    {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE},
    {SDL_SCANCODE_SLEEP, 0xDF},
    {SDL_SCANCODE_AC_SEARCH, 0xE5},
    {SDL_SCANCODE_AC_BOOKMARKS, 0xE6},
    {SDL_SCANCODE_AC_REFRESH, 0xE7},
    {SDL_SCANCODE_AC_STOP, 0xE8},
    {SDL_SCANCODE_AC_FORWARD, 0xE9},
    {SDL_SCANCODE_AC_BACK, 0xEA},
    {SDL_SCANCODE_COMPUTER, 0xEB},
    {SDL_SCANCODE_MAIL, 0xEC},
    {SDL_SCANCODE_MEDIASELECT, 0xED},
};

using DikTable = std::array<uint8_t, SDL_NUM_SCANCODES>;

DikTable BuildDikTable() {
    DikTable table{};
    for (const ScancodePair& pair : kScancodeTable) {
        table[pair.sdl] = pair.dik;
    }
    return table;
}

const DikTable& ScancodeToDik() {
    static const DikTable table = BuildDikTable();
    return table;
}

// ---------------------------------------------------------------------------
// SDL devices

constexpr Uint32 kJoystickSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER;
constexpr int kReadButtons = 16;

struct SdlJoystick {
    SDL_JoystickID instanceId = -1;
    SDL_GameController* controller = nullptr;  // set for game controllers
    SDL_Joystick* joystick = nullptr;          // set for other joysticks
    std::string name;
    std::string identity;  // GUID and serial number; empty when SDL has no GUID
};

struct SdlDevices {
    int openCount = 0;  // I_InputInit calls not yet matched by I_InputShutdown
    std::vector<SdlJoystick> joysticks;
    std::vector<SDL_JoystickID> refused;  // could not be opened; not tried again
};

SdlDevices gSdl;

bool IsKnownInstance(SDL_JoystickID id) {
    for (const SdlJoystick& joystick : gSdl.joysticks) {
        if (joystick.instanceId == id) {
            return true;
        }
    }
    return std::find(gSdl.refused.begin(), gSdl.refused.end(), id) != gSdl.refused.end();
}

bool OpenAsController(int deviceIndex, SdlJoystick* out) {
    if (!SDL_IsGameController(deviceIndex)) {
        return false;
    }
    out->controller = SDL_GameControllerOpen(deviceIndex);
    if (out->controller == nullptr) {
        return false;
    }
    const char* name = SDL_GameControllerName(out->controller);
    out->name = name != nullptr ? name : "Game controller";
    return true;
}

bool OpenAsJoystick(int deviceIndex, SdlJoystick* out) {
    out->joystick = SDL_JoystickOpen(deviceIndex);
    if (out->joystick == nullptr) {
        return false;
    }
    const char* name = SDL_JoystickName(out->joystick);
    out->name = name != nullptr ? name : "Joystick";
    return true;
}

void CloseDevice(SdlJoystick* device) {
    if (device->controller != nullptr) {
        SDL_GameControllerClose(device->controller);
        device->controller = nullptr;
    }
    if (device->joystick != nullptr) {
        SDL_JoystickClose(device->joystick);
        device->joystick = nullptr;
    }
}

bool IsClosed(const SdlJoystick& device) {
    return device.controller == nullptr && device.joystick == nullptr;
}

bool IsAttached(const SdlJoystick& device) {
    if (device.controller != nullptr) {
        return SDL_GameControllerGetAttached(device.controller) == SDL_TRUE;
    }
    return device.joystick != nullptr && SDL_JoystickGetAttached(device.joystick) == SDL_TRUE;
}

// What tells one physical device from another across a re-plug: the GUID
// (bus, vendor, product, version) and, where the driver reports one, the
// serial number that tells two pads of the same model apart.
std::string DeviceIdentity(int deviceIndex, const SdlJoystick& device) {
    const SDL_JoystickGUID guid = SDL_JoystickGetDeviceGUID(deviceIndex);
    const SDL_JoystickGUID none{};
    if (std::memcmp(guid.data, none.data, sizeof guid.data) == 0) {
        return std::string();
    }
    char text[33];
    SDL_JoystickGetGUIDString(guid, text, sizeof text);
    SDL_Joystick* joystick = device.controller != nullptr
                                 ? SDL_GameControllerGetJoystick(device.controller)
                                 : device.joystick;
    const char* serial = joystick != nullptr ? SDL_JoystickGetSerial(joystick) : nullptr;
    return std::string(text) + "/" + (serial != nullptr ? serial : "");
}

// A device can come back before any read noticed that it left: close every
// device that is no longer attached, so its entry can be taken back.
void CloseDetachedDevices() {
    for (SdlJoystick& device : gSdl.joysticks) {
        if (!IsClosed(device) && !IsAttached(device)) {
            CloseDevice(&device);
        }
    }
}

void OpenDevice(int deviceIndex) {
    SdlJoystick device;
    device.instanceId = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    if (device.instanceId < 0 || IsKnownInstance(device.instanceId)) {
        return;
    }
    // A controller whose mapping fails to open still works as a joystick.
    if (!OpenAsController(deviceIndex, &device) && !OpenAsJoystick(deviceIndex, &device)) {
        gSdl.refused.push_back(device.instanceId);
        return;
    }
    device.identity = DeviceIdentity(deviceIndex, device);
    CloseDetachedDevices();
    const int returning = I_JoystickReturningIndex(gSdl.joysticks, device.identity, IsClosed);
    if (returning >= 0) {
        gSdl.joysticks[static_cast<size_t>(returning)] = device;
    } else {
        gSdl.joysticks.push_back(device);
    }
}

// Opens every attached device not opened before, in SDL's device order.
// Returns false when SDL cannot list the devices.
bool OpenNewDevices() {
    const int count = SDL_NumJoysticks();
    if (count < 0) {
        return false;
    }
    for (int deviceIndex = 0; deviceIndex < count; ++deviceIndex) {
        OpenDevice(deviceIndex);
    }
    return true;
}

short ReadController(SDL_GameController* controller, I_JoystickState* state) {
    if (!SDL_GameControllerGetAttached(controller)) {
        return -1;
    }
    I_JoystickState reading;
    // SDL numbers the buttons A, B, X, Y, Back, Guide, Start, the stick clicks,
    // the shoulders, the d-pad and Misc, in the order of the bit layout above.
    for (int button = 0; button < kReadButtons; ++button) {
        if (SDL_GameControllerGetButton(controller,
                                        static_cast<SDL_GameControllerButton>(button))) {
            reading.buttons = static_cast<uint16_t>(reading.buttons | (1u << button));
        }
    }
    reading.axisX =
        I_InputAxisDirection(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX));
    reading.axisY =
        I_InputAxisDirection(SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY));
    // Triggers run 0..32767; their difference spans the same range as a stick.
    const int32_t triggers = static_cast<int32_t>(SDL_GameControllerGetAxis(
                                 controller, SDL_CONTROLLER_AXIS_TRIGGERRIGHT)) -
                             static_cast<int32_t>(SDL_GameControllerGetAxis(
                                 controller, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    reading.axisZ = I_InputAxisDirection(triggers);
    *state = reading;
    return 0;
}

int32_t JoystickAxisOrHat(SDL_Joystick* joystick, int axis, int32_t hatDirection) {
    if (SDL_JoystickNumAxes(joystick) > axis) {
        return I_InputAxisDirection(SDL_JoystickGetAxis(joystick, axis));
    }
    return hatDirection;
}

short ReadRawJoystick(SDL_Joystick* joystick, I_JoystickState* state) {
    if (!SDL_JoystickGetAttached(joystick)) {
        return -1;
    }
    I_JoystickState reading;
    const int buttonCount = std::min(SDL_JoystickNumButtons(joystick), kReadButtons);
    for (int button = 0; button < buttonCount; ++button) {
        if (SDL_JoystickGetButton(joystick, button)) {
            reading.buttons = static_cast<uint16_t>(reading.buttons | (1u << button));
        }
    }
    const Uint8 hat =
        SDL_JoystickNumHats(joystick) > 0 ? SDL_JoystickGetHat(joystick, 0) : SDL_HAT_CENTERED;
    const int32_t hatX = (hat & SDL_HAT_LEFT) ? -1 : (hat & SDL_HAT_RIGHT) ? 1 : 0;
    const int32_t hatY = (hat & SDL_HAT_UP) ? -1 : (hat & SDL_HAT_DOWN) ? 1 : 0;
    reading.axisX = JoystickAxisOrHat(joystick, 0, hatX);
    reading.axisY = JoystickAxisOrHat(joystick, 1, hatY);
    reading.axisZ = JoystickAxisOrHat(joystick, 2, 0);
    *state = reading;
    return 0;
}

short ReadJoystick(int index, I_JoystickState* state) {
    if (index < 0 || index >= static_cast<int>(gSdl.joysticks.size())) {
        return -1;
    }
    SdlJoystick& device = gSdl.joysticks[index];
    short result = kIJoystickGone;
    if (device.controller != nullptr) {
        result = ReadController(device.controller, state);
    } else if (device.joystick != nullptr) {
        result = ReadRawJoystick(device.joystick, state);
    }
    if (result != 0) {
        // Unplugged: SDL never brings this instance back, so let it go.
        CloseDevice(&device);
        result = kIJoystickGone;
    }
    return result;
}

short ReadKeyboard(uint8_t keys[256]) {
    // Without input focus SDL has released every key; the engine wants the
    // keys as they were instead.
    if (SDL_GetKeyboardFocus() == nullptr) {
        return -1;
    }
    int stateCount = 0;
    const Uint8* state = SDL_GetKeyboardState(&stateCount);
    if (state == nullptr) {
        return -1;
    }
    std::memset(keys, 0, 256);
    for (const ScancodePair& pair : kScancodeTable) {
        if (pair.sdl < stateCount && state[pair.sdl]) {
            keys[pair.dik] = 1;
        }
    }
    return 0;
}

short ReadMouse(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons) {
    int x = 0;
    int y = 0;
    // Always taken, so motion made in the background is not reported later.
    const Uint32 state = SDL_GetRelativeMouseState(&x, &y);
    if (SDL_GetMouseFocus() == nullptr) {
        return -1;
    }
    uint32_t bits = 0;
    if (state & SDL_BUTTON(SDL_BUTTON_LEFT)) bits |= 1u;
    if (state & SDL_BUTTON(SDL_BUTTON_RIGHT)) bits |= 2u;
    if (state & SDL_BUTTON(SDL_BUTTON_MIDDLE)) bits |= 4u;
    if (state & SDL_BUTTON(SDL_BUTTON_X1)) bits |= 8u;
    *dx = x;
    *dy = y;
    *dz = 0;
    *buttons = bits;
    return 0;
}

short Init() {
    if (gSdl.openCount > 0) {
        ++gSdl.openCount;
        return 0;
    }
    if (SDL_InitSubSystem(kJoystickSubsystems) != 0) {
        I_SdlError("cannot start the controllers");
        return -2;
    }
    // Both are on by default; they are what makes SDL update the devices'
    // state while it pumps events.
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_GameControllerEventState(SDL_ENABLE);
    if (!OpenNewDevices()) {
        SDL_QuitSubSystem(kJoystickSubsystems);
        return -2;
    }
    gSdl.openCount = 1;
    return 0;
}

void Shutdown() {
    if (gSdl.openCount == 0 || --gSdl.openCount > 0) {
        return;
    }
    // The engine may go down after SDL_Quit (at program exit), which has
    // closed the devices already; closing them again would free them twice.
    const bool sdlStillUp = SDL_WasInit(SDL_INIT_JOYSTICK) != 0;
    if (sdlStillUp) {
        for (SdlJoystick& device : gSdl.joysticks) {
            CloseDevice(&device);
        }
    }
    gSdl.joysticks.clear();
    gSdl.refused.clear();
    if (sdlStillUp) {
        SDL_QuitSubSystem(kJoystickSubsystems);
    }
}

void Poll() {
    if (gSdl.openCount == 0) {
        return;
    }
    SDL_PumpEvents();
    OpenNewDevices();
    SDL_FlushEvents(SDL_JOYAXISMOTION, SDL_FINGERDOWN - 1);
}

int JoystickCount() { return static_cast<int>(gSdl.joysticks.size()); }

const char* JoystickName(int index) {
    if (index < 0 || index >= static_cast<int>(gSdl.joysticks.size())) {
        return nullptr;
    }
    return gSdl.joysticks[index].name.c_str();
}

}  // namespace

const I_InputBackend kISdlInput = {
    Init, Shutdown, Poll, ReadKeyboard, ReadMouse, JoystickCount, JoystickName, ReadJoystick,
};

// ---------------------------------------------------------------------------
// SDL's virtual joysticks, for tests: devices SDL handles like real ones.

namespace {

int DeviceIndexOfInstance(SDL_JoystickID id) {
    const int count = SDL_NumJoysticks();
    for (int deviceIndex = 0; deviceIndex < count; ++deviceIndex) {
        if (SDL_JoystickGetDeviceInstanceID(deviceIndex) == id) {
            return deviceIndex;
        }
    }
    return -1;
}

}  // namespace

int I_InputSdlAttachVirtualJoystickForTests() {
    const int deviceIndex =
        SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 0, kReadButtons, 0);
    return deviceIndex >= 0 ? SDL_JoystickGetDeviceInstanceID(deviceIndex) : -1;
}

void I_InputSdlDetachVirtualJoystickForTests(int handle) {
    const int deviceIndex = DeviceIndexOfInstance(handle);
    if (deviceIndex >= 0) {
        SDL_JoystickDetachVirtual(deviceIndex);
    }
}

void I_InputSdlSetVirtualButtonForTests(int handle, int button, int down) {
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(handle);
    if (joystick != nullptr) {
        SDL_JoystickSetVirtualButton(joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
    }
}

// ---------------------------------------------------------------------------
// The rules for reading SDL's devices, public for tests.

int I_InputScancodeToDik(int sdlScancode) {
    if (sdlScancode < 0 || sdlScancode >= SDL_NUM_SCANCODES) {
        return 0;
    }
    return ScancodeToDik()[static_cast<size_t>(sdlScancode)];
}

int32_t I_InputAxisDirection(int32_t value) {
    constexpr int32_t kHalfTravel = 16384;
    if (value > kHalfTravel) {
        return 1;
    }
    if (value < -kHalfTravel) {
        return -1;
    }
    return 0;
}
