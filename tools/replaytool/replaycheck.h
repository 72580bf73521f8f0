// Checking a replay file: load it with the game's own loader (which verifies
// the check value over the stream, the seed and the course), re-run the
// route from the recorded seed with the recorded buttons, and compare what
// the run really achieved with what the file's header claims. The score
// server runs this on every upload, so nothing in a file may crash it or
// make it work without bound.
#ifndef VANTOR_TOOLS_REPLAYTOOL_REPLAYCHECK_H
#define VANTOR_TOOLS_REPLAYTOOL_REPLAYCHECK_H

#include <cstdint>
#include <string>

#include "tools/replaytool/replayrun.h"

// Result of checking one file.
struct ReplayToolCheck {
    std::string file;
    // 0 when the file was read and re-run; else why it could not be: the
    // replay loader's code (short header, signature, stream), the file
    // layer's, kErrNotFound for a course that names no route, or kErrParam
    // for a folder.
    int error;
    bool headerRead;  // the header fields below are the file's
    uint32_t route;   // the course field
    uint32_t seed;
    uint32_t color;
    uint32_t name;        // initials, first in bits 31-24
    uint32_t headerTime;  // what the file claims
    uint32_t headerDistance;
    bool checkOk;    // the stored check value matches the stream
    bool simulated;  // the fields below are the re-run's
    uint64_t frames;
    uint32_t time;
    uint32_t distance;
    bool finished;
    ReplayToolEnd end;
};

// Loads and re-runs one replay file; the route table must be loaded. At
// most maxFrames frames are simulated. Always fills *out; returns its error.
int ReplayTool_CheckFile(const char* path, uint64_t maxFrames, ReplayToolCheck* out);

// Re-runs the stream in the recorder (its seed and route index given) and
// fills the simulated fields of *out.
void ReplayTool_RunStream(int routeIndex, uint64_t maxFrames, ReplayToolCheck* out);

// The report line of a check: one JSON object, no newline. Every number is
// an unsigned decimal; a file that could not be checked carries "error".
std::string ReplayTool_CheckJson(const ReplayToolCheck& check);

// Text for an error code of ReplayTool_CheckFile.
std::string ReplayTool_ErrorText(int error);

// A JSON string literal (with its quotes) for text of any bytes: quotes,
// backslashes and control characters are escaped; valid UTF-8 passes as it
// is, and any byte that is not part of valid UTF-8 becomes the code point of
// the same value, so the result is always valid JSON.
std::string ReplayTool_JsonString(const std::string& text);

// The initials of a name field as text: up to three bytes from the top,
// stopping at the first zero byte.
std::string ReplayTool_NameText(uint32_t name);

#endif
