// Headless back end, inside only: reading the input script (its format is
// described at I_HeadlessLoadScript) into events, one per line.
#ifndef VANTOR_PLATFORM_I_HEADLESS_SCRIPT_H
#define VANTOR_PLATFORM_I_HEADLESS_SCRIPT_H

#include <cstdint>
#include <string>
#include <vector>

enum class I_ScriptEventKind {
    kKey,
    kButton,
    kAxis,
    kClose,
    kKeyDown,
    kSysKeyDown,
    kDrop,
    kQuit,
    kUnplug,
    kPlug
};

struct I_ScriptEvent {
    uint32_t frame = 0;
    I_ScriptEventKind kind = I_ScriptEventKind::kClose;
    int device = 0;  // scan code, joystick (pad), virtual key or quit code
    int index = 0;   // button number or axis (0 x, 1 y, 2 z)
    int value = 0;   // 1 down / 0 up, or the axis direction
    std::string path;
};

// Reads the whole script. Returns true with *events in frame order (lines
// of one frame keep theirs), or false with a one-line reason in *error
// (which may be null) and *events untouched.
bool I_ReadHeadlessScript(const std::string& text, std::vector<I_ScriptEvent>* events,
                          std::string* error);

#endif
