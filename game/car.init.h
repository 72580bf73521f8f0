// The boot sequence and what it leaves behind for the whole program: the
// game's pictures (car.graphics.h), the sound, the music, the fixed routes,
// the record store and the display checks.
#ifndef VANTOR_GAME_CAR_INIT_H
#define VANTOR_GAME_CAR_INIT_H

#include <cstdint>

#include "game/car.graphics.h"

// How the program ends (its exit status), as the manual page lists them.
enum CarExitStatus : int {
    kCarExitQuit = 0,         // the player closed the window
    kCarExitNoEngine = 1,     // no display, window or engine to start the game on
    kCarExitNoData = 2,       // the data archive car.dat is in none of its places
    kCarExitDamagedData = 3,  // car.dat cannot be read, or is damaged
    kCarExitBootFailed = 4,   // another step of the boot failed
};

// The boot sequence: 0, or the failing step's (negative) code. A failure
// is also told on standard error, naming what failed (for the archive:
// every place searched and why each was not taken).
int Mode_Init();
// The exit status the last Mode_Init's failure calls for (kCarExitQuit
// after a boot that succeeded).
int Mode_Init_FailureStatus();

// The blit speed check: in a window, counts the frames each of the window's
// two conversion agents presents unpaced in a quarter second and keeps the
// faster (a tie keeps agentSystem); prints "S<s>/H<h>.". Does nothing in
// full screen, where there is no choice.
void Mode_Init_ChooseAgent();
// The vertical-blank rate check: presents 75 frames on the vertical blank,
// prints the measured rate, and keeps vertical-blank pacing (kt.syncMode 1)
// only for a display near 60 Hz; otherwise frames follow the 60 Hz clock.
void Mode_Init_CheckVSync();

// The agent to keep after the blit check's counts: agentVideo only when it
// presented strictly more frames.
int Mode_Init_AgentForCounts(int systemFrames, int videoFrames);
// frames presented in elapsedMs milliseconds, per second; an elapsed time of
// 0 gives infinity, which no pacing rule accepts.
double Mode_Init_MeasuredRate(int frames, uint32_t elapsedMs);
// The pacing a measured rate allows: 1 (vertical blank) from 58.0 to 62.0 Hz
// inclusive, else 0 (the 60 Hz clock).
int Mode_Init_SyncModeForRate(double rate);

#endif
