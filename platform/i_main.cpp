// The game program: brings the platform layer up with the real window and
// devices, runs the game, and takes everything down again in order.
#include <cstdio>

#include "engine/ktcore.h"
#include "game/car.main.h"
#include "platform/i_dialog.h"
#include "platform/i_system.h"

int main(int argc, char** argv) {
    if (I_SystemInit(0) != 0) {
        std::fprintf(stderr, "kt.Init() failed.\n");
        I_ShowErrorBox("Vantor", "kt.Init() failed.");
        return 1;
    }
    const int code = GameMain(argc, argv);
    // The engine goes first: its sound threads and window use the platform.
    kt.Dispose();
    I_SystemShutdown();
    return code;
}
