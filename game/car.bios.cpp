// The mode driver and the per-frame button update.
//
// Every mode presents its frames through Bios_Render, never kt.Render
// directly, so the two game buttons are read, passed through the replay
// recorder and counted exactly once per presented frame. Replays depend on
// that: a run is reproduced from the buttons of each frame alone.
#include "game/car.bios.h"

#include <climits>

#include "engine/ktcore.h"
#include "game/car.ee.h"
#include "game/car.game.h"
#include "game/car.hof.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "game/car.stats.h"
#include "game/car.title.h"
#include "music/tnentry.h"

int gBtn0BtnID = 0;
int gBtn1BtnID = 1;
Bios_ReplayProcessFn gBiosReplayProcess = nullptr;

namespace {

// Palette entries of the boot console's texts.
constexpr unsigned char kBiosErrorColour = 245;
constexpr unsigned char kBiosTextColour = 255;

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
    return (kt.input.IsBtnDown(0, controllerButton) || kt.input.IsBtnDown(1, controllerButton)) ? 1 : 0;
}

}  // namespace

void Bios_CountButton(int32_t* counter, int down) {
    if (down) {
        // Saturates instead of overflowing after years of holding: a held
        // button must never turn into a released one.
        if (*counter < 1) *counter = 1;
        else if (*counter < INT32_MAX) ++*counter;
    } else {
        *counter = *counter > 0 ? -1 : 0;
    }
}

namespace {

// The statistics screen opens after the boot when controller 0's third
// button or the key C is down.
constexpr int kBiosKeyStatistics = 0x2E;
constexpr int kBiosStatisticsButton = 2;
constexpr int kDemoRoutes = 10;  // the attract cycle shows route indices 0..9

bool StatisticsRequested() {
    return kt.input.keys[kBiosKeyStatistics] != 0 || kt.input.IsBtnDown(0, kBiosStatisticsButton);
}

// A played route: retries start it again; a replay is watched once. Then the
// game over and the hall of fame, the initials entry first when it placed.
void PlayRoute(int route, int replayMode) {
    int place = Mode_Game(route, 0, replayMode);
    if (replayMode) {
        place = kGameNoPlace;
    } else {
        while (place < kGameNoPlace) place = Mode_Game(route, 0, 0);
    }
    if (place < 0) {
        Mode_Gameover(place);
        Mode_HallOfFame(route, place);
    } else {
        Mode_HallOfFame(route, place);
        Mode_Gameover(place);
    }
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

int Bios_Button(int which) {
    return which == 0 ? gButtonCounter[0] : gButtonCounter[1];
}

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

void Mode_Idle() {
    while (kt.running) Bios_Render();
}

void Bios_BootFailure(int error) {
    kt.console.Color(kBiosErrorColour);
    kt.console.CR(1);
    kt.console.Printf("Boot Error %d.\n", error);
    kt.console.Print("Boot Failed.\n");
    Bios_Wait(19);
    kt.console.Color(kBiosTextColour);
    kt.console.Print("\nPress ESC.");
    Mode_Idle();
}

void Mode_Bios() {
    // The music engine's parameter block lives as long as the driver's loop.
    static TnParamBlock musicBlock;
    gTnPB = &musicBlock;
    gTnInited = 0;
    gTnFader = 256;
    gSEFlag = 0;
    Bios_ResetButtons();
    Replay_Reset();
    gBiosReplayProcess = Replay_Process;
    int route = -1;

    const int boot = Mode_Init();
    if (boot != 0) {
        Bios_BootFailure(boot);
        return;
    }
    if (StatisticsRequested()) Bios_Statistics();

    while (kt.running) {
        const int title = Mode_Title();
        if (title < 0) {
            route = (route + 1) % kDemoRoutes;
            Mode_Game(route, 1, 0);
            Mode_HallOfFame(route, -1);
        } else {
            const int replayMode = title > 0 ? 1 : 0;
            route = Mode_CourseSelect(replayMode);
            if (route >= 0) PlayRoute(route, replayMode);
        }
        kt.Render();
    }
    Replay_DeleteTemporary();
    SaveEEPROM();
    Bios_Music_Shutdown();
}
