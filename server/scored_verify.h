// Verifying an uploaded replay: the server believes nothing the file
// claims. It checks the header and the check value, then re-runs the route
// from the recorded seed with the recorded buttons, exactly as the game's
// replay playback does, and accepts the file only when the run it saw is the
// one the header claims: same time and distance, over by itself (finished,
// for a route with a finish), on a route the game has.
//
// Verification reads only the bytes it is given and a route table that
// nobody writes to any more, so any number of uploads may be verified at the
// same time on different threads.
#ifndef VANTOR_SERVER_SCORED_VERIFY_H
#define VANTOR_SERVER_SCORED_VERIFY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "game/car.course.h"
#include "server/scored_db.h"
#include "game/car.replay.h"
#include "tools/replaytool/replayrun.h"

enum ScoredVerdict : int {
    kScoredAccepted = 0,
    kScoredTooShort,       // fewer bytes than a header
    kScoredNoSignature,    // not "VNTR"
    kScoredWrongLength,    // the stream length is not what follows the header
    kScoredBadCheckValue,  // the stored check value is not the stream's
    kScoredUnknownRoute,   // the course names no route the game has
    kScoredOutOfInput,     // the stream ends while the run still goes on
    kScoredFrameLimit,     // still going after the most frames we simulate
    kScoredNotFinished,    // a route with a finish, and the run did not finish
    kScoredWrongTime,      // the header's time is not the run's
    kScoredWrongDistance,  // the header's distance is not the run's
    kScoredNoDistance,     // the run covers no distance: nothing to rank
};

// A text for the verdict, for the answer and the log.
const char* ScoredVerify_VerdictText(ScoredVerdict verdict);

// What verification found out about a replay.
struct ScoredRunRec {
    bool headerRead;  // header fields below are the file's
    ReplayHeaderRec header;
    int routeIndex;  // -1 until the course is known
    bool simulated;  // the fields below are the re-run's
    uint64_t frames;
    uint32_t time;      // frames of run time
    uint32_t distance;  // metres
    bool finished;
    ReplayToolEnd end;
    // The buttons of every frame the re-run played, in the game's own
    // encoding and no further than the run's end: the run itself, whatever
    // bytes carried it.
    std::vector<unsigned char> stream;
};

// Verifies the replay file `bytes` against the route table, simulating at
// most maxFrames frames. Fills *run as far as it got.
ScoredVerdict ScoredVerify_Replay(const CourseTableRec& routes, const unsigned char* bytes,
                                  size_t size, uint64_t maxFrames, ScoredRunRec* run);

// Only the checks that need no simulation: header, length, check value and
// route. kScoredAccepted means the file is worth re-running.
ScoredVerdict ScoredVerify_Header(const CourseTableRec& routes, const unsigned char* bytes,
                                  size_t size, ScoredRunRec* run);

// Identifies a run, as the game would show it: the route, the seed where
// the route is generated from it, and the buttons of every frame to the
// run's end (run.stream). Trailing bytes, another encoding of the same
// buttons, other initials, colour or reserved words, or another seed on a
// fixed route (where it only picks the sprite's one-pixel jitter and would
// otherwise let one run take every place) give the same key; 32 bytes.
std::string ScoredVerify_RunKey(const ScoredRunRec& run);

// The replay file of a verified run as the server keeps and serves it: the
// stream cut at the run's end in the game's encoding, and a header rebuilt
// from what the re-run saw (time, distance), the route number, the seed, the
// colour theme when it is one of the game's, no initials, and a check value
// that holds. Uploading it again gives the same run.
std::string ScoredVerify_CanonicalFile(const ScoredRunRec& run);

// The database's migration from keys of the uploaded bytes: re-verifies a
// stored replay against the routes and gives its run key and the file the
// server now keeps. The routes must outlive the function.
ScoredRekeyFunction ScoredVerify_Rekey(const CourseTableRec& routes, uint64_t maxFrames);

#endif
