// The route run as the player meets it: one call plays one run of one route
// (played, demo or replay), draws and sounds it frame by frame, and settles
// what it leaves behind: statistics, the record table and the kept replay.
// The motion itself is car.sim's; this module only steps it once per frame.
#ifndef VANTOR_GAME_CAR_GAME_H
#define VANTOR_GAME_CAR_GAME_H

#include <cstdint>

#include "game/car.sim.h"

enum : int {
    kGameRetry = -128,  // the player chose to run the route again
    kGameNoPlace = -1,
    kGameMaxAttempt = 4,  // a retry is offered up to the fifth attempt
    kGameAnnouncedPlaces = 10,
};

// Plays one run of the route. Returns kGameRetry (call again with the same
// arguments), kGameNoPlace, or the run's place 0..9 in the route's table.
int Mode_Game(int routeIndex, int demo, int replay);

// Mode_Game one frame at a time, for a host that hands out the frames itself
// (the web viewer runs one per animation frame of the browser): Mode_Game is
// Mode_Game_Begin, then Mode_Game_Frame until it returns 0, then
// Mode_Game_End. Begin sets the run up and presents the wait before it;
// it returns 0, or kGameNoPlace when there is nothing to run (then no
// Frame or End follows). Frame plays and presents one frame and returns 1,
// or returns 0 without a frame once the run is over. End settles the run
// and returns what Mode_Game returns.
int Mode_Game_Begin(int routeIndex, int demo, int replay);
int Mode_Game_Frame();
int Mode_Game_End();

// While kt.Render presents a frame of a watched replay, that frame's number
// in the run (0 for the first); -1 at any other time. Tools that compare the
// pictures of a replay across programs number the frames by it.
int Mode_Game_ReplayFrame();

// The engine's frame count (kt.frameCount) when the last run began
// (Mode_Game_Begin). A run's blinking texts keep time with that count, so a
// program that shows a run again exactly (the web viewer, when compared with
// the game) starts it from the same count.
uint32_t Mode_Game_StartFrameCount();

// Enters a record into the route's table and saves the store: its place
// 0..15, or -1 when it does not reach the table. The flag is not used.
int Mode_Game_AddHiscore(int routeIndex, uint32_t time, uint32_t distance, uint32_t initials,
                         int flag);

// The simulation record of the last run Mode_Game played (for tests and
// tools that check what a run did).
const CarSimRec& Mode_Game_LastRun();

// The run series of one route (retries): reset whenever a series ends.
struct GameSeriesRec {
    int32_t attempt;        // retries taken so far
    uint32_t bestDistance;  // columns
    uint32_t bestTime;      // frames
    int32_t bestAttempt;
};
extern GameSeriesRec gGameSeries;

#endif
