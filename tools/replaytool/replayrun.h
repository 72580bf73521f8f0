// Re-running a route run frame by frame exactly as the game does, for the
// replay checker, the replay maker and the driver that finds golden runs.
//
// The game's driving state, on its first frame: the recorder starts (playback
// or recording), one Bios_Render reads the buttons of the stream's first entry
// through Replay_Process and advances the two button counters, then
// CarSim_Start, then CarSim_Step with the counters. Every later frame is one
// Bios_Render (the next entry) and one CarSim_Step. The run is over when the
// state reaches kCarSimEnded (debris gone, rolled off) or kCarSimLeave
// (finished). ReplayTool_Frame is that frame, without a display.
#ifndef VANTOR_TOOLS_REPLAYTOOL_REPLAYRUN_H
#define VANTOR_TOOLS_REPLAYTOOL_REPLAYRUN_H

#include <cstdint>

#include "common/frames.h"
#include "game/car.replay.h"
#include "game/car.sim.h"

// How a re-run ended.
enum ReplayToolEnd : int {
    kReplayToolEndNone = 0,    // still running
    kReplayToolEndFinish,      // crossed the finish and the countdown ran out
    kReplayToolEndCrash,       // broke apart; the debris has fallen
    kReplayToolEndRolledOff,   // rolled back off the left edge
    kReplayToolEndOutOfInput,  // the stream ended before the run did
    kReplayToolEndFrameLimit,  // the run was still going at the frame limit
};

// Ten hours of frames: far beyond any run a player keeps, and a bound on the
// work a hostile stream (a standstill held for years) can cause.
const uint64_t kReplayToolDefaultMaxFrames = 10ull * kFramesPerHour;

// The text used for an end in reports ("finish", "crash", ...).
const char* ReplayTool_EndName(ReplayToolEnd end);

// One run as the game's frame loop drives it.
struct ReplayToolRun {
    CarSimRec sim;
    int routeIndex;
    int32_t counter0;  // button counters, 0 (up) before the run
    int32_t counter1;
    uint64_t frames;  // frames simulated
    bool crashed;     // went through the crashed state
    ReplayToolEnd end;
    // Where the run gets its routes and seed, and its buttons: the game's
    // context and recorder, or a context and a stream player of the
    // caller's own, so that several runs can go at once.
    CourseContextRec* context;
    ReplayPlayerRec* player;  // null: the game's recorder
};

// Prepares a run of the route; no frame is simulated yet. The recorder must
// already be started (Replay_StartPlayback or Replay_StartRecord), and the
// route seed set to the run's seed: the first frame passes gRouteSeed to
// CarSim_Start, as the game does.
void ReplayTool_BeginRun(ReplayToolRun* run, int routeIndex);

// The same with a context and a stream player of the caller's own (both
// must outlive the run): every frame's buttons come from the player, and the
// first frame starts the simulation on the context from its seed, which the
// caller sets to the replay's seed. Touches no global state.
void ReplayTool_BeginPlayback(ReplayToolRun* run, int routeIndex, CourseContextRec* context,
                              ReplayPlayerRec* player);

// One frame: the raw buttons (non-zero down) go through Replay_Process, the
// counters advance, the simulation steps once. Returns false, without
// simulating, when playback has run out of stream on this frame (end
// becomes out of input) or when the run is already over; true otherwise.
// Sets end when the step ended the run.
bool ReplayTool_Frame(ReplayToolRun* run, int raw0, int raw1);

// True once the run has reached a state the game's run loop stops on.
bool ReplayTool_RunOver(const ReplayToolRun* run);

// Plays frames with both raw buttons up (a playback supplies the real ones)
// until the run is over, the input runs out, or maxFrames frames have been
// simulated (end becomes kReplayToolEndFrameLimit).
void ReplayTool_RunToEnd(ReplayToolRun* run, uint64_t maxFrames);

// Whole metres as the game records them, and whether it counts as finished.
uint32_t ReplayTool_Metres(const ReplayToolRun* run);

// Route numbers are index + 800; a number is known when its index has a
// route (a fixed route with data, a random or an infinite route) in the
// table, or in the game's. Returns the index, or -1.
int ReplayTool_RouteIndex(const CourseTableRec& table, uint32_t routeNumber);
int ReplayTool_RouteIndex(uint32_t routeNumber);

// Opens the data archive and fills the route table (or the game's) from it.
// Returns 0 or the archive's error code.
short ReplayTool_LoadRoutes(const char* archivePath, CourseTableRec* table);
short ReplayTool_LoadRoutes(const char* archivePath);

#endif
