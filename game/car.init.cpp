// The boot sequence: everything the game keeps for its whole life comes out
// of car.dat here, one console line per step so the player watches the board
// come up. Waits between steps let the log be read; holding button 0 runs the
// boot at full speed.
#include "game/car.init.h"

#include <cstdio>
#include <limits>

#include "car_dat_check.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "engine/ktcore.h"
#include "game/car.course.h"
#include "game/car.datafile.h"
#include "game/car.ee.h"
#include "game/car.eedownld.h"
#include "game/car.frame.h"
#include "game/car.music.h"
#include "game/car.sound.h"

namespace {

constexpr char kArchiveName[] = "car.dat";

int gFailureStatus = kCarExitQuit;

int Fail(int status, int error) {
    gFailureStatus = status;
    return error;
}

// A step after the archive opened: the archive itself was whole, so what
// failed is the step's own work (a damaged entry, memory, the sound).
int FailStep(const char* what, int error) {
    std::fprintf(stderr, "Vantor: cannot start: %s (error %d).\n", what, error);
    return Fail(kCarExitBootFailed, error);
}

// Why the archive could not be opened, in words.
const char* ArchiveFailure(int error) {
    switch (error) {
    case kErrPlatform: {
        // The file layer keeps the system's reason.
        static char reason[160];
        std::snprintf(reason, sizeof reason, "cannot be opened: %s", FIOErrorText(FIOError()));
        return reason;
    }
    case kErrEOF:
        return "ends too soon: it is cut short";
    case kErrParam:
        return "is damaged: its length or check value is not the one this game was built with";
    case kErrFormat:
        return "is damaged: it is not an archive of this game, or its index is broken";
    case kErrNoMem:
        return "cannot be read: out of memory";
    default:
        return "cannot be read";
    }
}

// The display checks.
constexpr double kMillisecondClock = 1000.0;
constexpr uint32_t kBlitCheckMs = 250;  // per agent
constexpr int kVSyncCheckFrames = 75;
constexpr double kLowestVSyncRate = 58.0;   // Hz; a display outside this band
constexpr double kHighestVSyncRate = 62.0;  // is paced by the 60 Hz clock
constexpr int kSyncUnpaced = -1;
constexpr int kSyncClock = 0;
constexpr int kSyncVBlank = 1;

// Frames kt.Render presents in kBlitCheckMs with the given agent, the
// button work left out so the count reflects the display alone. The
// difference form keeps the bound right across the clock's 32-bit wrap.
int CountFramesWithAgent(const KtClock& clock, int32_t agent) {
    kt.window.SetAgent(agent);
    const uint32_t t0 = clock.Time();
    int frames = 0;
    while (kt.running != 0 && clock.Time() - t0 < kBlitCheckMs) {
        kt.Render();
        ++frames;
    }
    return frames;
}

// Prints a console line for each record file the load found unreadable,
// and the file and the system's reason on standard error. True when there
// was one.
bool TellUnreadableRecordFiles() {
    const EELoadStatusRec& status = EE_LoadStatus();
    const struct {
        EEFileState state;
        short result;
        const char* name;
    } files[] = {{status.store, status.storeResult, kEEStoreFileName},
                 {status.score, status.scoreResult, kEEScoreFileName}};
    bool told = false;
    for (const auto& file : files) {
        if (file.state != kEEFileUnreadable) continue;
        kt.console.Printf("-- %s unreadable, left alone.\n", file.name);
        char path[kPrefsPathSize];
        if (MakeEEFilePath(file.name, path, sizeof path) != 0) std::snprintf(path, sizeof path, "%s", file.name);
        std::fprintf(stderr, "vantor: cannot read %s: %s; it is left as it is\n", path,
                     FIOErrorText(file.result));
        told = true;
    }
    return told;
}

}  // namespace

int Mode_Init_AgentForCounts(int systemFrames, int videoFrames) {
    return videoFrames > systemFrames ? KtWindow::agentVideo : KtWindow::agentSystem;
}

double Mode_Init_MeasuredRate(int frames, uint32_t elapsedMs) {
    if (elapsedMs == 0) return std::numeric_limits<double>::infinity();
    return frames * 1000.0 / elapsedMs;
}

int Mode_Init_SyncModeForRate(double rate) {
    return rate >= kLowestVSyncRate && rate <= kHighestVSyncRate ? kSyncVBlank : kSyncClock;
}

// The platform offers no process priority class, so the measurements run at
// normal priority; the counts are only compared with each other and the rate
// has a 4 Hz band either side, which a busy machine rarely upsets.
void Mode_Init_ChooseAgent() {
    const KtClock clock(kMillisecondClock);
    if (kt.window.fullScreen) return;
    kt.syncMode = kSyncUnpaced;
    kt.console.Printf("Checking Blt Performance... ");
    const int systemFrames = CountFramesWithAgent(clock, KtWindow::agentSystem);
    const int videoFrames = CountFramesWithAgent(clock, KtWindow::agentVideo);
    kt.syncMode = kSyncClock;
    kt.window.SetAgent(Mode_Init_AgentForCounts(systemFrames, videoFrames));
    kt.console.Printf("S%d/H%d.", systemFrames, videoFrames);
    kt.console.CR(1);
}

void Mode_Init_CheckVSync() {
    const KtClock clock(kMillisecondClock);
    kt.console.Printf("Checking VSync Freq... ");
    Bios_Render();
    kt.syncMode = kSyncVBlank;
    const uint32_t t0 = clock.Time();
    for (int i = 0; i < kVSyncCheckFrames && kt.running != 0; ++i) kt.Render();
    const uint32_t t1 = clock.Time();
    const double rate = Mode_Init_MeasuredRate(kVSyncCheckFrames, t1 - t0);
    kt.console.Printf("%.2fHz\n", rate);
    kt.syncMode = Mode_Init_SyncModeForRate(rate);
}

int Mode_Init() {
    gFailureStatus = kCarExitQuit;
    LDALoader loader;
    kt.console.Printf("Checking Data...");
    Bios_BootWait(2);

    char path[kPrefsPathSize];
    short err = Car_FindDataFile(kArchiveName, path, sizeof path);
    if (err != 0) {
        kt.console.Printf(" Error.\n");
        std::fprintf(stderr,
                     "Vantor: cannot start: the data archive %s is in none of these places:\n%s",
                     kArchiveName, Car_DescribeDataSearch(kArchiveName, sizeof path).c_str());
        return Fail(kCarExitNoData, err);
    }
    err = loader.Open(path, kCarDatShift, kCarDatEvenConstant, kCarDatOddConstant, kCarDatLength,
                      kCarDatChecksum);
    if (err != 0) {
        kt.console.Printf(" Error.\n");
        std::fprintf(stderr, "Vantor: cannot start: the data archive %s %s (error %d).\n", path,
                     ArchiveFailure(err), err);
        return Fail(kCarExitDamagedData, err);
    }
    kt.console.Printf(" OK.\n");

    err = Mode_Init_LoadGraphics(loader);
    if (err != 0) return FailStep("the pictures and fonts in car.dat did not load", err);
    err = Bios_Sound_Init();
    if (err != 0) return FailStep("the sound effects did not start", err);
    kt.console.Printf("Data OK.\n");
    Bios_BootWait(2);

    kt.console.Printf("Loading music...");
    Bios_BootWait(2);
    err = Bios_Music_Init(loader);
    if (err != 0) {
        kt.console.Printf(" Error(%d).\n", err);
        return FailStep("the music in car.dat did not load or start", err);
    }
    kt.console.Printf(" OK.\n");
    Bios_BootWait(2);

    Course_SetupLengths();
    kt.console.Printf("Loading routes...");
    Bios_BootWait(2);
    err = Course_SetupTable(loader);
    if (err != 0) return FailStep("the routes in car.dat did not load", err);
    kt.console.Printf(" OK.\n");
    Bios_BootWait(2);

    Mode_Init_DownloadEE();

    kt.console.Printf("Loading backup data...");
    Bios_BootWait(2);
    if (LoadEEPROM() == 0) {
        kt.console.Printf(" OK.\n");
        TellUnreadableRecordFiles();
    } else {
        kt.console.Printf(" Failed.\n");
        Bios_BootWait(2);
        // Files that cannot be read are not cleared: the session starts
        // empty but leaves them alone, and says so instead.
        if (!TellUnreadableRecordFiles()) kt.console.Printf("-- Backup data cleared.\n");
        ClearEEPROM();
    }
    Bios_BootWait(2);
    kt.console.CR(1);
    Bios_BootWait(5);

    Mode_Init_ChooseAgent();
    Bios_BootWait(2);
    Mode_Init_CheckVSync();
    Bios_BootWait(2);
    kt.console.CR(1);
    Bios_BootWait(5);

    kt.console.Printf("Boot OK.\n");
    Bios_BootWait(45);
    kt.consoleVisible = 0;
    Bios_BootWait(10);
    return 0;
}

int Mode_Init_FailureStatus() { return gFailureStatus; }
