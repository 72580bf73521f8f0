// Platform layer: the headless session. With the headless back end there is
// no window and no pacing; a script says, frame by frame, which keys and
// controller buttons are down and which window messages arrive, and every
// presented frame can be handed to an observer (tests, the headless runner).
//
// The seams: on the headless back end, I_InputPoll() (once per frame) is
// I_HeadlessBeginFrame(), which applies the script's events due at that
// frame; every presented frame reaches I_HeadlessFramePresented() with the
// 8-bit frame and the palette it was shown with.
#ifndef VANTOR_PLATFORM_I_HEADLESS_H
#define VANTOR_PLATFORM_I_HEADLESS_H

#include <cstdint>
#include <functional>
#include <string>

// One presented frame: palette indices and the 256 RGB entries in force.
struct I_HeadlessFrame {
    const unsigned char* pixels = nullptr;
    int32_t pitch = 0;
    int32_t width = 0;
    int32_t height = 0;
    const unsigned char* paletteRGB = nullptr;  // 256 x 3 bytes
    uint32_t frameNumber = 0;                   // 0 for the first presented frame
};

// Replaces the script. Script text, one command per line ('#' starts a
// comment), each line "<frame> <command> [arguments]":
//   <frame> key <scancode> down|up      keyboard key (scan code, hex 0x.. or decimal)
//   <frame> button <joystick> <n> down|up  controller button
//   <frame> axis <joystick> x|y|z <-1|0|1>
//   <frame> unplug <joystick>           the pad is pulled out
//   <frame> plug <joystick>             the pad is plugged in (again), all released
//   <frame> close                       the window's close box
//   <frame> keydown <virtual-key>       a key-down window message (27 = Escape)
//   <frame> syskeydown <virtual-key>    the same with Alt held (13 = Alt+Enter)
//   <frame> drop <path>                 a file dropped on the window
//   <frame> quit <code>                 the quit message itself
// Joysticks are the pads of I_InputHeadlessSetJoystick: a number names the
// same pad wherever it was placed when it was plugged in again.
// Frames count from 0 (the first I_HeadlessBeginFrame). Returns 0, or -50
// with a one-line reason in *error when a line cannot be read.
short I_HeadlessLoadScript(const std::string& text, std::string* error);
void I_HeadlessClearScript();

// The start of a frame: what I_InputPoll does on the headless back end.
void I_HeadlessBeginFrame();
// Number of frames begun so far.
uint32_t I_HeadlessFrameCounter();

// Called by the headless video back end for every presented frame.
void I_HeadlessFramePresented(const I_HeadlessFrame& frame);
// The observer of presented frames (none by default).
void I_HeadlessSetFrameObserver(std::function<void(const I_HeadlessFrame&)> observer);

#endif
