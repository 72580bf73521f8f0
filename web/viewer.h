// The run viewer's interface (viewer.cpp): what the page's script calls,
// and what vantor-web-check calls to draw whole runs in Node.js.
#ifndef VANTOR_WEB_VIEWER_H
#define VANTOR_WEB_VIEWER_H

#include <cstdint>

extern "C" {

// Brings the engine up (once), loads the archive and the replay file from
// the in-memory file system and opens the run: 0, or the loader's error
// code, or -208 for a replay of no route the game has.
int Viewer_Open(const char* archivePath, const char* replayPath);

// Starts the run from its beginning (after Viewer_Open, and for a restart):
// the game's wait before a run, then the run's first frame on the next step.
// The run's blinking texts keep time with the engine's frame count, which
// starts here from startFrameCount: the game's own count at that point
// depends on how long its boot and menus took (Mode_Game_StartFrameCount
// tells it), so any count is a faithful picture; the page starts from 0.
int Viewer_Restart(uint32_t startFrameCount);

// One frame of the run: 1 when a frame was shown, 0 once the run is over.
int Viewer_Step();

// The picture shown last: Viewer_Width() x Viewer_Height() RGBA pixels.
const unsigned char* Viewer_Picture();
int Viewer_Width();
int Viewer_Height();

// The number of the run's frame shown last (0 for the first), -1 before it.
int Viewer_FrameNumber();
int Viewer_Over();

// The run as it stands: its route number, run time in frames, whole metres
// as the records count them, and whether it crossed the finish.
int Viewer_Route();
uint32_t Viewer_Time();
uint32_t Viewer_Metres();
int Viewer_Finished();

}  // extern "C"

#endif
