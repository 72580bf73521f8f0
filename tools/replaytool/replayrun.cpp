// Re-running a route run as the game's frame loop does (see replayrun.h).
#include "tools/replaytool/replayrun.h"

#include <cstring>

#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "game/car.buttons.h"
#include "game/car.replay.h"

const char* ReplayTool_EndName(ReplayToolEnd end) {
    switch (end) {
    case kReplayToolEndFinish:
        return "finish";
    case kReplayToolEndCrash:
        return "crash";
    case kReplayToolEndRolledOff:
        return "rolled-off";
    case kReplayToolEndOutOfInput:
        return "out of input";
    case kReplayToolEndFrameLimit:
        return "frame limit";
    case kReplayToolEndNone:
        break;
    }
    return "running";
}

void ReplayTool_BeginRun(ReplayToolRun* run, int routeIndex) {
    std::memset(run, 0, sizeof(*run));
    run->routeIndex = routeIndex;
    run->end = kReplayToolEndNone;
    run->context = &gCourseContext;
    run->player = nullptr;
}

void ReplayTool_BeginPlayback(ReplayToolRun* run, int routeIndex, CourseContextRec* context,
                              ReplayPlayerRec* player) {
    ReplayTool_BeginRun(run, routeIndex);
    run->context = context;
    run->player = player;
}

bool ReplayTool_RunOver(const ReplayToolRun* run) { return run->end != kReplayToolEndNone; }

namespace {

// What the state the step left tells about the end of the run. A played run
// only reaches the ended state through the debris falling away or a roll off
// the edge, and only leaves through the finish.
ReplayToolEnd EndAfterStep(const ReplayToolRun* run) {
    const CarSimRec& sim = run->sim;
    if (sim.state < kCarSimEnded) return kReplayToolEndNone;
    if (sim.finished) return kReplayToolEndFinish;
    return run->crashed ? kReplayToolEndCrash : kReplayToolEndRolledOff;
}

}  // namespace

namespace {

// The game's Bios_Render: the recorder sees the raw buttons first. A
// playback that finds no more stream goes idle on this very frame; from
// there on the game would hand the player's own buttons through, which a
// re-run does not have. Returns false then.
bool TakeButtons(ReplayToolRun* run, int* raw0, int* raw1) {
    if (run->player != nullptr) return Replay_PlayerStep(run->player, raw0, raw1);
    const bool wasPlaying = gReplayMode == kReplayPlaying;
    Replay_Process(raw0, raw1);
    return !(wasPlaying && gReplayMode != kReplayPlaying);
}

}  // namespace

bool ReplayTool_Frame(ReplayToolRun* run, int raw0, int raw1) {
    if (ReplayTool_RunOver(run)) return false;

    if (!TakeButtons(run, &raw0, &raw1)) {
        run->end = kReplayToolEndOutOfInput;
        return false;
    }
    Bios_CountButton(&run->counter0, raw0);
    Bios_CountButton(&run->counter1, raw1);

    if (run->frames == 0) {
        CarSim_StartWith(&run->sim, run->context, run->routeIndex, run->context->seed, 0);
        run->sim.undrawn = 1;  // a re-run is only ever read, never shown
    }
    CarSim_Step(&run->sim, run->counter0, run->counter1);
    run->frames += 1;
    if (run->sim.state == kCarSimCrashed) run->crashed = true;
    run->end = EndAfterStep(run);
    return true;
}

void ReplayTool_RunToEnd(ReplayToolRun* run, uint64_t maxFrames) {
    while (run->frames < maxFrames && ReplayTool_Frame(run, 0, 0) && !ReplayTool_RunOver(run)) {}
    if (!ReplayTool_RunOver(run)) run->end = kReplayToolEndFrameLimit;
}

uint32_t ReplayTool_Metres(const ReplayToolRun* run) {
    if (run->frames == 0) return 0;
    return CarSim_RecordMetres(&run->sim);
}

int ReplayTool_RouteIndex(const CourseTableRec& table, uint32_t routeNumber) {
    return Course_RunnableIndex(table, routeNumber);
}

int ReplayTool_RouteIndex(uint32_t routeNumber) {
    return ReplayTool_RouteIndex(gCourseTable, routeNumber);
}

short ReplayTool_LoadRoutes(const char* archivePath, CourseTableRec* table) {
    LDALoader archive;
    const short opened = archive.Open(archivePath, 0, 0, 0, 0, 0);
    if (opened != kNoErr) return opened;
    return Course_SetupTable(archive, table);
}

short ReplayTool_LoadRoutes(const char* archivePath) {
    return ReplayTool_LoadRoutes(archivePath, &gCourseTable);
}
