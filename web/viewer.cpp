// The run viewer of the web page (viewer.h): the game's own run display (Mode_Game
// watching a replay) over the web back end, one frame per call. The page
// puts car.dat and the replay into the in-memory file system, opens them
// here, and then asks for a frame on every animation frame the browser
// gives it at 60 frames per second (several per animation frame for a faster
// speed), copying each shown picture into its canvas.
//
// The game shows a replay after its title and route selection; the viewer
// starts where the run starts, from a boot that loads only what a run
// needs: the pictures, the palette and its themes, and the routes.
#include <emscripten/emscripten.h>

#include <cstdint>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.frame.h"
#include "game/car.game.h"
#include "game/car.graphics.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "game/car.sim.h"
#include "platform/i_system.h"
#include "web/i_web.h"
#include "web/viewer.h"

namespace {

struct ViewerRec {
    bool engineUp = false;
    bool open = false;
    bool over = true;  // the run has shown its last frame
    int routeIndex = -1;
    int framesShown = 0;  // frames of the run shown so far
};

ViewerRec gViewer;

short BringUpEngine() {
    if (gViewer.engineUp) return kNoErr;
    if (I_SystemInit(0) != 0) return kErrPlatform;
    DefaultIni(&gIni);
    kt.inputDevices = 1;
    const short err = kt.Init(nullptr, "Vantor", 320, 240, 0, 0, 0, 1024);
    if (err != kNoErr) return err;
    // The page's animation frames pace the run; the engine must never wait.
    kt.syncMode = -1;
    kt.consoleVisible = 0;
    gViewer.engineUp = true;
    return kNoErr;
}

short LoadArchive(const char* archivePath) {
    LDALoader loader;
    short err = loader.Open(archivePath, 0, 0, 0, 0, 0);
    if (err != kNoErr) return err;
    err = Mode_Init_LoadGraphics(loader);
    if (err != kNoErr) return err;
    Course_SetupLengths();
    return Course_SetupTable(loader);
}

// The route a loaded replay runs on, or -1 when the game has no such route.
int ReplayRoute() {
    const uint32_t course = Replay_GetCourse();
    if (course < static_cast<uint32_t>(kCourseNumberBase)) return -1;
    const uint32_t index = course - kCourseNumberBase;
    if (index >= static_cast<uint32_t>(kCourseCount)) return -1;
    const int route = static_cast<int>(index);
    if (!Course_IsGenerated(route) && gCourseLen[route] < 1) return -1;
    return route;
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE int Viewer_Open(const char* archivePath, const char* replayPath) {
    gViewer.open = false;
    gViewer.over = true;
    short err = BringUpEngine();
    if (err == kNoErr) err = LoadArchive(archivePath);
    if (err != kNoErr) return err;
    Replay_Reset();
    gBiosReplayProcess = Replay_Process;
    err = static_cast<short>(Replay_Load(replayPath));
    if (err != kNoErr) return err;
    gViewer.routeIndex = ReplayRoute();
    if (gViewer.routeIndex < 0) return kErrFormat;
    gViewer.open = true;
    return 0;
}

EMSCRIPTEN_KEEPALIVE int Viewer_Restart(uint32_t startFrameCount) {
    if (!gViewer.open) return kErrNotInitialised;
    Replay_Stop();
    Bios_ResetButtons();
    gViewer.framesShown = 0;
    kt.frameCount = startFrameCount;
    if (Mode_Game_Begin(gViewer.routeIndex, 0, 1) != 0) return kErrFormat;
    gViewer.over = false;
    return 0;
}

EMSCRIPTEN_KEEPALIVE int Viewer_Step() {
    if (gViewer.over) return 0;
    if (Mode_Game_Frame() == 0) {
        gViewer.over = true;
        return 0;
    }
    gViewer.framesShown += 1;
    return 1;
}

EMSCRIPTEN_KEEPALIVE const unsigned char* Viewer_Picture() { return I_WebFrame(); }
EMSCRIPTEN_KEEPALIVE int Viewer_Width() { return I_WebFrameWidth(); }
EMSCRIPTEN_KEEPALIVE int Viewer_Height() { return I_WebFrameHeight(); }

EMSCRIPTEN_KEEPALIVE int Viewer_FrameNumber() { return gViewer.framesShown - 1; }
EMSCRIPTEN_KEEPALIVE int Viewer_Over() { return gViewer.over ? 1 : 0; }

EMSCRIPTEN_KEEPALIVE int Viewer_Route() { return gViewer.routeIndex + kCourseNumberBase; }
EMSCRIPTEN_KEEPALIVE uint32_t Viewer_Time() { return Mode_Game_LastRun().timer; }
EMSCRIPTEN_KEEPALIVE uint32_t Viewer_Metres() {
    const CarSimRec& sim = Mode_Game_LastRun();
    return sim.context != nullptr ? CarSim_RecordMetres(&sim) : 0;
}
EMSCRIPTEN_KEEPALIVE int Viewer_Finished() { return Mode_Game_LastRun().finished; }

}  // extern "C"
