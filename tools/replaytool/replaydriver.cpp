// The search driver and the golden replays (see replaydriver.h).
#include "tools/replaytool/replaydriver.h"

#include <vector>

#include "common/kterrors.h"
#include "game/car.course.h"
#include "game/car.replay.h"
#include "tools/replaytool/replaycheck.h"

// The seeds are the first tried (of a few) with which the driver masters the
// route; generated roads differ in how kind they are.
const ReplayToolGolden kReplayToolGoldens[] = {
    // Fixed routes.
    {0, 1234567u},
    {2, 2469134u},
    {4, 3703701u},
    {6, 4938268u},
    {8, 6172835u},
    // Random routes, generators A to E.
    {1, 7407402u},
    {3, 1u},
    {5, 1u},
    {7, 11111103u},
    {9, 12345670u},
    // Infinite routes, generators A to E.
    {11, 13580237u},
    {12, 3u},
    {13, 17u},
    {14, 17283938u},
    {15, 18518505u},
};
const int kReplayToolGoldenCount =
    static_cast<int>(sizeof kReplayToolGoldens / sizeof kReplayToolGoldens[0]);

namespace {

// Controls are chosen for this many frames at a time (a fifth of a second):
// short enough to brake before a crest, long enough to keep the search small.
const int kWindowFrames = 12;
// A choice is kept only when some way of driving on from it (one of the
// continuations below) keeps the car whole and moving for this long: longer
// than any flight, so a take-off that ends in a broken car shows, and long
// enough to see a car that cannot get up a climb roll back.
const int kLookaheadFrames = 360;
// Moving means at least this many columns (20 m) over the lookahead.
const uint32_t kLookaheadProgressColumns = 400;
// Speed bands the continuations hold: the car accelerates below the band,
// brakes above it and coasts inside it. 0 means the speed the car has at the
// start of the continuation.
const int32_t kCruiseKmh[] = {0, 34, 60, 100, 140};
const int32_t kCruiseHalfBandKmh = 4;
// Bounds on the search, so a route the driver cannot master ends in an error.
const uint64_t kRunFrameLimit = 200000;
const uint64_t kSearchFrameBudget = 40000000;
// Flat out on an infinite route breaks the car within this many frames.
const uint64_t kCrashSeekFrames = 60000;

// The controls tried at each window, best first.
const uint8_t kOptions[] = {kReplayToolAccelerate, 0, kReplayToolBrake};
const int kOptionCount = static_cast<int>(sizeof kOptions);

// Everything a run depends on: the run record and the route seed.
struct Snapshot {
    ReplayToolRun run;
    uint32_t seed;
};

struct SearchNode {
    Snapshot start;
    size_t frameCount;  // frames chosen before this window
    int option;         // index into kOptions being tried
};

void TakeSnapshot(const ReplayToolRun& run, Snapshot* snapshot) {
    snapshot->run = run;
    snapshot->seed = gRouteSeed;
}

void RestoreSnapshot(const Snapshot& snapshot, ReplayToolRun* run) {
    *run = snapshot.run;
    gRouteSeed = snapshot.seed;
}

void Step(ReplayToolRun* run, uint8_t buttons, ReplayToolButtons* frames) {
    ReplayTool_Frame(run, buttons & kReplayToolBrake, (buttons & kReplayToolAccelerate) ? 1 : 0);
    if (frames != nullptr) frames->push_back(buttons);
}

bool EndedBadly(const ReplayToolRun& run) {
    return ReplayTool_RunOver(&run) && run.end != kReplayToolEndFinish;
}

// The buttons that keep the car's speed inside a band around target.
uint8_t CruiseButtons(const CarSimRec& sim, int32_t targetSpeed) {
    const int32_t halfBand = kCruiseHalfBandKmh * kCarSimKmh;
    if (sim.speed > targetSpeed + halfBand) return kReplayToolBrake;
    if (sim.speed < targetSpeed - halfBand) return kReplayToolAccelerate;
    return 0;
}

// One continuation: full throttle when cruiseKmh is negative, else the
// cruise band (0: the speed the car has now). Leaves the route seed as it
// found it.
bool ContinuationSurvives(const ReplayToolRun& from, int32_t cruiseKmh, uint64_t* spent) {
    const uint32_t seed = gRouteSeed;
    const int32_t target = cruiseKmh == 0 ? from.sim.speed : cruiseKmh * kCarSimKmh;
    ReplayToolRun trial = from;
    int frames = 0;
    for (; frames < kLookaheadFrames && !ReplayTool_RunOver(&trial); ++frames) {
        const uint8_t buttons = cruiseKmh < 0 ? static_cast<uint8_t>(kReplayToolAccelerate)
                                              : CruiseButtons(trial.sim, target);
        Step(&trial, buttons, nullptr);
    }
    *spent += static_cast<uint64_t>(frames);
    gRouteSeed = seed;
    if (trial.end == kReplayToolEndFinish) return true;
    return !EndedBadly(trial) &&
           trial.sim.distance - from.sim.distance >= kLookaheadProgressColumns;
}

// Whether some continuation from here keeps the car whole and moving.
bool Survives(const ReplayToolRun& from, uint64_t* spent) {
    if (ContinuationSurvives(from, -1, spent)) return true;
    for (int32_t cruise : kCruiseKmh) {
        if (ContinuationSurvives(from, cruise, spent)) return true;
    }
    return false;
}

// The end of an infinite golden: full throttle until the car breaks or
// rolls off.
bool EndFlatOut(ReplayToolRun* run, ReplayToolButtons* frames) {
    for (uint64_t i = 0; i < kCrashSeekFrames && !ReplayTool_RunOver(run); ++i) {
        Step(run, kReplayToolAccelerate, frames);
    }
    return EndedBadly(*run);
}

int GiveUp(std::string* error, const ReplayToolDriveGoal& goal, const char* why,
           uint32_t farthestMetres) {
    if (error != nullptr) {
        *error = "no run found for route " + std::to_string(goal.routeIndex + kCourseNumberBase) +
                 ": " + why + " (the search got " + std::to_string(farthestMetres) + " m far)";
    }
    return kErrNotFound;
}

}  // namespace

int ReplayTool_Drive(const ReplayToolDriveGoal& goal, ReplayToolButtons* frames,
                     std::string* error) {
    if (ReplayTool_RouteIndex(static_cast<uint32_t>(goal.routeIndex + kCourseNumberBase)) < 0) {
        return GiveUp(error, goal, "not a known route", 0);
    }
    const bool infinite = gCourseLen[goal.routeIndex] < 0;
    Replay_Stop();  // the driver's buttons must reach the run unchanged
    Mode_Game_SetSeed(goal.seed);
    ReplayToolRun run;
    ReplayTool_BeginRun(&run, goal.routeIndex);
    frames->clear();
    Step(&run, 0, frames);  // buttons up on the first frame: no start latch

    std::vector<SearchNode> nodes(1);
    TakeSnapshot(run, &nodes[0].start);
    nodes[0].frameCount = frames->size();
    nodes[0].option = 0;
    uint64_t spent = 0;
    uint32_t farthest = 0;
    while (!nodes.empty()) {
        if (spent > kSearchFrameBudget) return GiveUp(error, goal, "search budget spent", farthest);
        SearchNode& node = nodes.back();
        if (node.option >= kOptionCount) {
            nodes.pop_back();
            if (!nodes.empty()) nodes.back().option += 1;
            continue;
        }
        RestoreSnapshot(node.start, &run);
        frames->resize(node.frameCount);
        for (int i = 0; i < kWindowFrames && !ReplayTool_RunOver(&run); ++i) {
            Step(&run, kOptions[node.option], frames);
        }
        spent += kWindowFrames;
        if (run.end == kReplayToolEndFinish) return 0;
        if (ReplayTool_RunOver(&run) || !Survives(run, &spent)) {
            node.option += 1;
            continue;
        }
        if (infinite && ReplayTool_Metres(&run) >= goal.infiniteMetres) {
            if (EndFlatOut(&run, frames)) return 0;
            return GiveUp(error, goal, "the car does not break at full throttle", farthest);
        }
        if (ReplayTool_Metres(&run) > farthest) farthest = ReplayTool_Metres(&run);
        if (run.frames > kRunFrameLimit) {
            return GiveUp(error, goal, "the run takes too long", farthest);
        }
        SearchNode next;
        TakeSnapshot(run, &next.start);
        next.frameCount = frames->size();
        next.option = 0;
        nodes.push_back(next);
    }
    return GiveUp(error, goal, "every choice ends in a crash", farthest);
}

namespace {

std::string GoldenPath(const char* folder, int routeIndex, const char* extension) {
    return std::string(folder) + "/r" + std::to_string(routeIndex + kCourseNumberBase) + extension;
}

// Drives one golden run, writes its buttons, then makes the replay from the
// written file, as anyone regenerating it by hand would.
int WriteGolden(const char* folder, const ReplayToolGolden& golden, std::FILE* report,
                std::string* error) {
    const bool infinite = gCourseLen[golden.routeIndex] < 0;
    const ReplayToolDriveGoal goal = {golden.routeIndex, golden.seed,
                                      kReplayToolGoldenInfiniteMetres};
    ReplayToolButtons frames;
    int result = ReplayTool_Drive(goal, &frames, error);
    if (result != 0) return result;

    const std::string buttonsPath = GoldenPath(folder, golden.routeIndex, ".buttons");
    result = ReplayTool_WriteButtons(buttonsPath.c_str(), frames, error);
    if (result != 0) return result;
    result = ReplayTool_ReadButtons(buttonsPath.c_str(), &frames, error);
    if (result != 0) return result;

    const std::string replayPath = GoldenPath(folder, golden.routeIndex, ".replay");
    const ReplayToolMakeParams params = {
        static_cast<uint32_t>(golden.routeIndex + kCourseNumberBase), golden.seed, 0,
        kReplayToolDefaultMaxFrames};
    result = ReplayTool_MakeFile(params, frames, replayPath.c_str(), nullptr, error);
    if (result != 0) return result;

    ReplayToolCheck check;
    result = ReplayTool_CheckFile(replayPath.c_str(), kReplayToolDefaultMaxFrames, &check);
    if (report != nullptr) std::fprintf(report, "%s\n", ReplayTool_CheckJson(check).c_str());
    const bool reachedGoal =
        infinite ? (check.end == kReplayToolEndCrash || check.end == kReplayToolEndRolledOff)
                 : check.finished;
    if (result != 0 || !check.checkOk || !reachedGoal) {
        if (error != nullptr) *error = replayPath + " does not re-run to its goal";
        return result != 0 ? result : kErrFormat;
    }
    return 0;
}

}  // namespace

int ReplayTool_WriteGoldens(const char* folder, uint32_t routeNumber, const uint32_t* seedOverride,
                            std::FILE* report, std::string* error) {
    bool any = false;
    for (int i = 0; i < kReplayToolGoldenCount; ++i) {
        const uint32_t number =
            static_cast<uint32_t>(kReplayToolGoldens[i].routeIndex + kCourseNumberBase);
        if (routeNumber != 0 && number != routeNumber) continue;
        any = true;
        ReplayToolGolden golden = kReplayToolGoldens[i];
        if (seedOverride != nullptr) golden.seed = *seedOverride;
        const int result = WriteGolden(folder, golden, report, error);
        if (result != 0) return result;
    }
    if (!any) {
        if (error != nullptr) *error = "no golden run of route " + std::to_string(routeNumber);
        return kErrNotFound;
    }
    return 0;
}
