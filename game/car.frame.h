// The frame services every mode uses: the frame call, the two game buttons
// and their counters, waits, and the idle loop. They sit below the modes and
// call nothing above them; the replay recorder plugs in through a hook.
#ifndef VANTOR_GAME_CAR_FRAME_H
#define VANTOR_GAME_CAR_FRAME_H

#include <cstdint>

#include "game/car.buttons.h"

// Keyboard scan codes of the game's keys.
enum : int {
    kBiosKeyButton0 = 0x2C,  // Z
    kBiosKeyButton1 = 0x2D,  // X
};

// Controller button numbers read as game button 0 and game button 1;
// recomputed every frame from the settings' swap flag.
extern int gBtn0BtnID;
extern int gBtn1BtnID;

// The replay recorder's per-frame step: receives the two raw button states
// (non-zero = down) and may record them or replace them with recorded ones.
// Null until a recorder is installed; the buttons then pass unchanged.
typedef int (*Bios_ReplayProcessFn)(int* button0, int* button1);
extern Bios_ReplayProcessFn gBiosReplayProcess;

// Presents one frame with kt.Render and updates the button counters.
// Returns what kt.Render returned: 0, or -1 when the quit message arrived.
int Bios_Render();

// Counter of button 0 when which is 0, of button 1 otherwise: 0 up, 1 just
// pressed, n >= 2 held for n frames, -1 just released.
int Bios_Button(int which);

// Whether game button which (0 or 1) is down on the devices right now,
// bypassing the replay recorder: what the player does during a replay.
int Bios_RawButton(int which);
// Both counters back to 0 (up).
void Bios_ResetButtons();

// A wait of n frames: presents n - 1 frames with Bios_Render, fewer when
// kt.running drops.
void Bios_Wait(int frames);

// A boot wait of n: presents n - 1 frames, none at all when button 0 is
// down at its start (on the keyboard or either of the first two
// controllers), fewer when kt.running drops. The boot and its score
// download wait with it.
void Bios_BootWait(int frames);

// Presents frames until kt.running is 0.
void Mode_Idle();

#endif
