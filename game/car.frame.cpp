// The per-frame button update.
//
// Every mode presents its frames through Bios_Render, never kt.Render
// directly, so the two game buttons are read, passed through the replay
// recorder and counted exactly once per presented frame. Replays depend on
// that: a run is reproduced from the buttons of each frame alone.
#include "game/car.frame.h"

#include <climits>

#include "engine/ktcore.h"
#include "game/car.ini.h"

int gBtn0BtnID = 0;
int gBtn1BtnID = 1;
Bios_ReplayProcessFn gBiosReplayProcess = nullptr;

namespace {

int32_t gButtonCounter[2] = {0, 0};

void UpdateButtonMapping() {
    const bool swapped = (gIni.flags & kIniSwapButtons) != 0;
    gBtn0BtnID = swapped ? 1 : 0;
    gBtn1BtnID = swapped ? 0 : 1;
}

// A game button is down when its key is, or its button on either of the
// first two controllers (two players may share one machine's controllers).
int RawButtonState(int key, int controllerButton) {
    if (kt.input.keys[key] != 0) return 1;
    return (kt.input.IsBtnDown(0, controllerButton) || kt.input.IsBtnDown(1, controllerButton)) ? 1
                                                                                                : 0;
}

}  // namespace

int Bios_Render() {
    const int result = kt.Render();
    UpdateButtonMapping();
    int button0 = RawButtonState(kBiosKeyButton0, gBtn0BtnID);
    int button1 = RawButtonState(kBiosKeyButton1, gBtn1BtnID);
    if (gBiosReplayProcess != nullptr) gBiosReplayProcess(&button0, &button1);
    Bios_CountButton(&gButtonCounter[0], button0);
    Bios_CountButton(&gButtonCounter[1], button1);
    return result;
}

int Bios_RawButton(int which) {
    return which == 0 ? RawButtonState(kBiosKeyButton0, gBtn0BtnID)
                      : RawButtonState(kBiosKeyButton1, gBtn1BtnID);
}

int Bios_Button(int which) { return which == 0 ? gButtonCounter[0] : gButtonCounter[1]; }

void Bios_ResetButtons() {
    gButtonCounter[0] = 0;
    gButtonCounter[1] = 0;
}

void Bios_Wait(int frames) {
    int remaining = frames;
    while (kt.running) {
        if (--remaining <= 0) break;
        Bios_Render();
    }
}

void Bios_BootWait(int frames) {
    if (Bios_RawButton(0) != 0) return;
    Bios_Wait(frames);
}

void Mode_Idle() {
    while (kt.running) Bios_Render();
}
