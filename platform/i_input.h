// Platform layer: keyboard, mouse and game controllers.
//
// Keys are reported by DirectInput-style keyboard scan codes (the index into
// the engine's 256-entry key table): Escape 0x01, '1'..'0' 0x02..0x0B,
// Q..P 0x10..0x19, Enter 0x1C, A..L 0x1E..0x26, Z..M 0x2C..0x32, Space 0x39,
// arrows Up 0xC8, Left 0xCB, Right 0xCD, Down 0xD0, and so on.
#ifndef VANTOR_PLATFORM_I_INPUT_H
#define VANTOR_PLATFORM_I_INPUT_H

#include <cstdint>

enum { kIMaxJoysticks = 33 };
// The most joysticks the headless back end simulates: more than the engine
// has slots for, so a refused one can be tried.
enum { kIHeadlessMaxJoysticks = 64 };

struct I_JoystickState {
    int32_t axisX = 0;  // -1, 0 or +1 (half of the travel is dead)
    int32_t axisY = 0;
    int32_t axisZ = 0;
    uint16_t buttons = 0;  // bit n: button n (0..15) pressed
};

// Opens the keyboard and every attached joystick or game controller.
// Returns 0, or -2 when the controllers cannot be listed.
short I_InputInit();
void I_InputShutdown();

// Refreshes the platform's view of the devices (pumps the event queue,
// opens controllers plugged in since the last call). Once per frame; the
// engine's input reader (KtInput::ReadDevice) calls it at the start of every
// read, so nothing else needs to.
void I_InputPoll();

// Copies the pressed state of every key (1 pressed, 0 not) into keys[256].
// Returns 0, or -1 while the keyboard cannot be read (the window is not in
// the foreground); keys is then left unchanged.
short I_InputReadKeyboard(uint8_t keys[256]);

// Joysticks in the order they were found; a controller plugged in later is
// appended. Returns the number of joysticks known.
int I_InputJoystickCount();
const char* I_InputJoystickName(int index);
// Reads one joystick; returns 0, -1 when it cannot be read this time, or
// kIJoystickGone once it was unplugged. An unplugged joystick keeps its
// index; if it is plugged in again it comes back as a new joystick at the
// end of the list.
enum : short { kIJoystickGone = -2 };
short I_InputReadJoystick(int index, I_JoystickState* state);

// The mouse: motion since the previous read (dz, the wheel, is always 0 with
// SDL, which reports the wheel only as events) and the pressed buttons (bit 0
// left, 1 right, 2 middle, 3 first side button). Returns 0, or -1 while the
// window is not in the foreground (the motion meanwhile is discarded).
short I_InputReadMouse(int32_t* dx, int32_t* dy, int32_t* dz, uint32_t* buttons);

// The keyboard scan code for an SDL scan code (a USB HID usage number), or 0
// for keys the key table has no place for.
int I_InputScancodeToDik(int sdlScancode);

// The direction of an axis reading of -32768..32767: -1, 0 or +1, with the
// inner half of the travel each way (|value| <= 16384) reading 0.
int32_t I_InputAxisDirection(int32_t value);

// Headless back end only: the script sets what the devices report.
// Scan codes outside 0..255 are ignored.
void I_InputHeadlessSetKey(int scanCode, int down);
// The joystick count grows to cover index (0..kIHeadlessMaxJoysticks - 1;
// others are ignored); joysticks added on the way read all released.
void I_InputHeadlessSetJoystick(int index, const I_JoystickState& state);
// focused 0: the window is in the background and the keyboard and mouse
// cannot be read. The session starts focused.
void I_InputHeadlessSetFocus(int focused);
// From now on the joystick reads -1, as an unplugged controller does.
void I_InputHeadlessUnplugJoystick(int index);
// Adds motion for the next mouse read and sets the pressed buttons.
void I_InputHeadlessSetMouse(int32_t dx, int32_t dy, int32_t dz, uint32_t buttons);
// Everything released, no joysticks, the window focused.
void I_InputHeadlessReset();

#endif
