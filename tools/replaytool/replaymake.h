// Making a replay file from a text file of per-frame buttons, with the
// game's own recorder, so the file is byte for byte what the game writes
// for that run.
//
// Buttons text: one line per frame, from the run's first frame on, each
// exactly two characters, button 0 (brake) then button 1 (accelerate), each
// '0' (up) or '1' (down). The last line may lack its newline.
#ifndef VANTOR_TOOLS_REPLAYTOOL_REPLAYMAKE_H
#define VANTOR_TOOLS_REPLAYTOOL_REPLAYMAKE_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/replaytool/replayrun.h"

// One frame's buttons: bit 0 button 0, bit 1 button 1 (the recorder's bits).
typedef std::vector<uint8_t> ReplayToolButtons;

enum : uint8_t { kReplayToolBrake = 1, kReplayToolAccelerate = 2 };

// Parses buttons text; `source` names it in messages ("file:line: ...").
// Returns 0, or kErrFormat with *error set (*frames then holds the lines
// before the bad one).
int ReplayTool_ParseButtons(const std::string& text, const std::string& source,
                            ReplayToolButtons* frames, std::string* error);

// Reads and parses a buttons file. Returns 0, kErrFormat, or the file
// layer's error (with *error set).
int ReplayTool_ReadButtons(const char* path, ReplayToolButtons* frames, std::string* error);

// The buttons text of the frames, one line each.
std::string ReplayTool_FormatButtons(const ReplayToolButtons& frames);

// Writes the buttons text to path. Returns 0 or an error (with *error set).
int ReplayTool_WriteButtons(const char* path, const ReplayToolButtons& frames, std::string* error);

struct ReplayToolMakeParams {
    uint32_t routeNumber;  // index + 800
    uint32_t seed;
    uint32_t color;      // colour theme 0 to 4
    uint64_t maxFrames;  // a run still going after this many frames is refused
};

// Records the run with the game's recorder: the replay (stream, seed and
// the header fields the game writes: time, distance, course, colour, name 0)
// is left in the recorder, and the run in *run. The game records one frame
// more after the frame that ends the run (the frame call that follows it);
// its buttons are the next line when there is one, else the last line's.
// Lines after that are not used; *unusedLines counts them (may be null).
// Returns 0, or kErrParam / kErrNotFound with *error set.
int ReplayTool_Record(const ReplayToolMakeParams& params, const ReplayToolButtons& frames,
                      ReplayToolRun* run, size_t* unusedLines, std::string* error);

// ReplayTool_Record, then saves the replay to outPath. Returns 0 or an error
// (with *error set).
int ReplayTool_MakeFile(const ReplayToolMakeParams& params, const ReplayToolButtons& frames,
                        const char* outPath, size_t* unusedLines, std::string* error);

#endif
