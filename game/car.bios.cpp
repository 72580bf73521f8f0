// The mode driver: the boot, the attract cycle and the played routes, and
// what is saved and stopped when the program ends.
#include "game/car.bios.h"

#include "engine/ktcore.h"
#include "game/car.ee.h"
#include "game/car.frame.h"
#include "game/car.game.h"
#include "game/car.hof.h"
#include "game/car.init.h"
#include "game/car.music.h"
#include "game/car.replay.h"
#include "game/car.sound.h"
#include "game/car.stats.h"
#include "game/car.title.h"
#include "music/tnentry.h"

namespace {

int gBiosExitStatus = 0;  // a CarExitStatus

// Palette entries of the boot console's texts.
constexpr unsigned char kBiosErrorColour = 245;
constexpr unsigned char kBiosTextColour = 255;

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

int Bios_ExitStatus() { return gBiosExitStatus; }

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

    gBiosExitStatus = kCarExitQuit;
    const int boot = Mode_Init();
    if (boot != 0) {
        // Told on standard error already; the program ends with a status
        // that says the boot failed once the player closes the window.
        gBiosExitStatus = Mode_Init_FailureStatus() != kCarExitQuit ? Mode_Init_FailureStatus()
                                                                     : kCarExitBootFailed;
        Bios_BootFailure(boot);
        // The boot may have failed after the music started; its worker must
        // end here, before the program takes the sound away.
        Bios_Music_Shutdown();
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
