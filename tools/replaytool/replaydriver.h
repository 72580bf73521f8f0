// A driver that finds a whole run of a route by search: it takes its
// controls a short window at a time, preferring the accelerator, then
// coasting, then the brake, and keeps a choice only when some way of driving
// on from it (full throttle, or holding one of a few speeds) keeps the car
// whole and moving for the next seconds; when no choice survives it backs
// up to the window before. The run state is a plain record plus the route
// seed, so every trial starts from an exact copy.
//
// It writes the golden replays of the tests: finishing runs of the routes
// with a finish, and runs of the infinite routes that cover some distance
// and then end in a crash at full throttle.
#ifndef VANTOR_TOOLS_REPLAYTOOL_REPLAYDRIVER_H
#define VANTOR_TOOLS_REPLAYTOOL_REPLAYDRIVER_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "tools/replaytool/replaymake.h"

struct ReplayToolDriveGoal {
    int routeIndex;
    uint32_t seed;
    // Routes without end: the distance to cover before the driver lets the
    // car go flat out until it breaks. Ignored on routes with a finish.
    uint32_t infiniteMetres;
};

// Finds the frames of a run that reaches the goal. The route table must be
// loaded; the recorder is left idle. Returns 0, or kErrNotFound with *error
// set when the search gives up.
int ReplayTool_Drive(const ReplayToolDriveGoal& goal, ReplayToolButtons* frames,
                     std::string* error);

// One golden replay of the tests.
struct ReplayToolGolden {
    int routeIndex;
    uint32_t seed;
};

// The golden set: every fixed route, every random route generator and every
// infinite route generator, each with its own seed.
extern const ReplayToolGolden kReplayToolGoldens[];
extern const int kReplayToolGoldenCount;

// The distance the infinite goldens cover before they crash on purpose.
const uint32_t kReplayToolGoldenInfiniteMetres = 2500;

// Drives every golden run (only that of routeNumber when it is not 0, and
// from seedOverride instead of its own seed when that is not null) and
// writes "r<route number>.buttons" and the replay made from it,
// "r<route number>.replay", into folder; prints one check line per replay
// to report (may be null). Returns 0 or the first error (with *error set).
int ReplayTool_WriteGoldens(const char* folder, uint32_t routeNumber, const uint32_t* seedOverride,
                            std::FILE* report, std::string* error);

#endif
