// The game program's entry and start routine.
#include "game/car.main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "car_icon.h"
#include "common/preffiles.h"
#include "engine/ktcore.h"
#include "game/car.bios.h"
#include "game/car.datafile.h"
#include "game/car.frame.h"
#include "game/car.ee.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.replay.h"

namespace {

const char kCarTitle[] = "Vantor";
const char kCarVersionLine[] = "Vantor 2b";
const char kCarCreditLine[] = "Written by the Vantor developers.";
const char kCarInitFailed[] = "kt.Init() failed.";

// The boot console's error colour (set to magenta before the first line).
constexpr int kCarErrorColourIndex = 245;

constexpr int kCarSpriteCapacity = 1024;

int CopyIfShortEnough(const char* text, size_t length, char* out, size_t outSize) {
    if (length >= static_cast<size_t>(kCarArgumentLimit) || length >= outSize) {
        if (out != nullptr && outSize > 0) out[0] = '\0';
        return -1;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return static_cast<int>(length);
}

// The path of the running program: the kernel's link is exact even when
// the program was started through PATH or a relative path; argv[0] is only
// what the caller claims.
std::string FindProgramPath(int argc, char** argv) {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path);
    if (length > 0 && static_cast<size_t>(length) < sizeof path) {
        path[length] = '\0';
        return path;
    }
    return argc > 0 && argv[0] != nullptr ? argv[0] : "";
}

// Makes the program's folder the current directory, as the game has always
// run from where it is installed; when the folder cannot be told, the
// current directory stays.
void EnterProgramFolder(int argc, char** argv) {
    char folder[4096];
    if (Car_ProgramFolder(FindProgramPath(argc, argv).c_str(), folder, sizeof folder) == 0 &&
        chdir(folder) == 0) {
        Car_SetProgramFolder(folder);
        return;
    }
    Car_SetProgramFolder(nullptr);
}

void LoadSettings() {
    char path[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path) == 0) {
        LoadIni(path, &gIni);  // any failure leaves the defaults
    } else {
        DefaultIni(&gIni);
    }
}

}  // namespace

int Car_FirstArgument(const char* commandLine, char* out, size_t outSize) {
    if (commandLine == nullptr) commandLine = "";
    const char* start = commandLine;
    const char* end;
    if (*start == '"') {
        ++start;
        end = std::strchr(start, '"');
        if (end == nullptr) end = start + std::strlen(start);
    } else {
        end = std::strchr(start, ' ');
        if (end == nullptr) end = start + std::strlen(start);
    }
    return CopyIfShortEnough(start, static_cast<size_t>(end - start), out, outSize);
}

int Car_ReplayArgument(int argc, char* const* argv, const char* currentFolder, char* out,
                       size_t outSize) {
    if (argc < 2 || argv == nullptr || argv[1] == nullptr || argv[1][0] == '\0') {
        return CopyIfShortEnough("", 0, out, outSize);
    }
    std::string path = argv[1];
    if (path[0] != '/' && currentFolder != nullptr && currentFolder[0] != '\0') {
        path = Prefs_JoinPath(currentFolder, path);
    }
    return CopyIfShortEnough(path.c_str(), path.size(), out, outSize);
}

int GameMain(int argc, char** argv) {
    LoadSettings();
    // What saves cut short by a crash left behind is never read; it goes.
    EE_RemoveLeftoverTemps();
    Replay_RemoveLeftoverTemps();
    kt.inputDevices = 1;  // keyboard only; controllers are always looked for

    const int fullScreen = (gIni.flags & kIniWindowed) ? 0 : 1;
    const short initError =
        kt.Init(nullptr, kCarTitle, 320, 240, fullScreen, 0, 1, kCarSpriteCapacity);
    if (initError != 0) {
        std::fprintf(stderr, "%s\nVantor: cannot start: %s (error %d).\n", kCarInitFailed,
                     kt.InitFailure(), initError);
        kt.ShowErrorBox(kCarTitle, kCarInitFailed);
        return kCarExitNoEngine;
    }
    if (gIni.flags & kIniDoubleSize) kt.window.ResizeWindow(640, 480);
    // Only the desktop's picture of the window: the game runs without it.
    kt.window.SetIcon(kCarIconPixels, kCarIconSide, kCarIconSide);

    char startFolder[4096];
    const char* currentFolder = getcwd(startFolder, sizeof startFolder);
    Car_ReplayArgument(argc, argv, currentFolder, kt.window.dropPath, kCarArgumentLimit);
    EnterProgramFolder(argc, argv);

    _CAR_MAIN();
    // A boot that failed ends the program with its status once the player
    // has closed the window; otherwise the quit message's code.
    return Bios_ExitStatus() != kCarExitQuit ? Bios_ExitStatus() : kt.exitCode;
}

void _CAR_MAIN() {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    kt.screen.FillPixels(0);
    kt.window.SetPaletteEntry(kCarErrorColourIndex, 255, 0, 255);
    Bios_Wait(29);
    kt.console.Printf("%s\n\n", kt.KtVersion());
    Bios_Wait(19);
    kt.console.Printf("%s\n%s\n\n", kCarVersionLine, kCarCreditLine);
    Bios_Wait(19);
    Mode_Bios();
}
