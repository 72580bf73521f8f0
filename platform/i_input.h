// Platform layer: keyboard and game controllers.
//
// Keys are reported by DirectInput-style keyboard scan codes (the index into
// the engine's 256-entry key table): Escape 0x01, '1'..'0' 0x02..0x0B,
// Q..P 0x10..0x19, Enter 0x1C, A..L 0x1E..0x26, Z..M 0x2C..0x32, Space 0x39,
// arrows Up 0xC8, Left 0xCB, Right 0xCD, Down 0xD0, and so on.
#ifndef VANTOR_PLATFORM_I_INPUT_H
#define VANTOR_PLATFORM_I_INPUT_H

#include <cstdint>

enum { kIMaxJoysticks = 33 };

struct I_JoystickState {
    int32_t axisX = 0;     // -1, 0 or +1 (half of the travel is dead)
    int32_t axisY = 0;
    int32_t axisZ = 0;
    uint16_t buttons = 0;  // bit n: button n (0..15) pressed
};

// Opens the keyboard and every attached joystick or game controller.
// Returns 0, or -2 when the controllers cannot be listed.
short I_InputInit();
void I_InputShutdown();

// Refreshes the platform's view of the devices (pumps the event queue,
// opens controllers plugged in since the last call). Once per frame.
void I_InputPoll();

// Copies the pressed state of every key (1 pressed, 0 not) into keys[256].
// Returns 0, or -1 while the keyboard cannot be read (the window is not in
// the foreground); keys is then left unchanged.
short I_InputReadKeyboard(uint8_t keys[256]);

// Joysticks in the order they were found; a controller plugged in later is
// appended. Returns the number of joysticks known.
int I_InputJoystickCount();
const char* I_InputJoystickName(int index);
// Reads one joystick; returns 0, or -1 when it cannot be read (unplugged).
short I_InputReadJoystick(int index, I_JoystickState* state);

// Headless back end only: the script sets what the devices report.
void I_InputHeadlessSetKey(int scanCode, int down);
void I_InputHeadlessSetJoystick(int index, const I_JoystickState& state);
void I_InputHeadlessReset();

#endif
