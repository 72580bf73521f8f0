// Verifying uploaded replays (see scored_verify.h).
#include "server/scored_verify.h"

#include <nettle/sha2.h>

#include "common/bytes.h"

// Judges an uploaded replay by a chain of checks, cheapest first, and returns the verdict of the
// first one that fails. The header pass settles size, check value and route; only then does the
// replay pass play the stream back and compare the outcome with the header. Both passes fill the
// same caller-owned run record, so after a refusal it still holds what was learned up to that
// point. The run key is worked out separately, from the header fields and stream bytes handed in.
const char* ScoredVerify_VerdictText(ScoredVerdict verdict) {
    switch (verdict) {
    case kScoredAccepted:
        return "verified";
    case kScoredTooShort:
        return "the file is shorter than a replay header";
    case kScoredNoSignature:
        return "not a replay file (no VNTR signature)";
    case kScoredWrongLength:
        return "the stream length does not match the file";
    case kScoredBadCheckValue:
        return "the check value does not match the stream";
    case kScoredUnknownRoute:
        return "the course is not a route of the game";
    case kScoredOutOfInput:
        return "the replay ends before the run does";
    case kScoredFrameLimit:
        return "the run goes on longer than the server simulates";
    case kScoredNotFinished:
        return "the run did not reach the finish";
    case kScoredWrongTime:
        return "the time in the header is not the run's";
    case kScoredWrongDistance:
        return "the distance in the header is not the run's";
    case kScoredNoDistance:
        return "the run covers no distance";
    }
    return "refused";
}

ScoredVerdict ScoredVerify_Header(const CourseTableRec& routes, const unsigned char* bytes,
                                  size_t size, ScoredRunRec* run) {
    *run = ScoredRunRec();
    // Zero counts as a found route, so "not known yet" needs a negative value.
    run->routeIndex = -1;
    // This must come first: the header decoder is given no size, and the subtraction below would
    // wrap for a shorter file.
    if (bytes == nullptr || size < static_cast<size_t>(kReplayHeaderSize)) return kScoredTooShort;
    if (Replay_DecodeHeader(bytes, &run->header) != 0) return kScoredNoSignature;
    run->headerRead = true;

    // A replay file is exactly its header and its stream; a length field
    // that says otherwise (cut short, padded, or claiming more than we hold)
    // is never believed.
    const size_t streamLength = size - kReplayHeaderSize;
    if (run->header.streamLength != streamLength) return kScoredWrongLength;
    const unsigned char* stream = bytes + kReplayHeaderSize;
    // Time and distance are not part of the check value, so a file that passes here can still
    // claim false ones; only the re-run settles those.
    if (Replay_CheckValue(run->header.seed, run->header.course, stream, streamLength) !=
        run->header.check) {
        return kScoredBadCheckValue;
    }
    run->routeIndex = ReplayTool_RouteIndex(routes, run->header.course);
    if (run->routeIndex < 0) return kScoredUnknownRoute;
    return kScoredAccepted;
}

ScoredVerdict ScoredVerify_Replay(const CourseTableRec& routes, const unsigned char* bytes,
                                  size_t size, uint64_t maxFrames, ScoredRunRec* run) {
    // Acceptance guarantees what the rest relies on: at least a full header in bytes, and a
    // routeIndex that is not negative.
    const ScoredVerdict header = ScoredVerify_Header(routes, bytes, size, run);
    if (header != kScoredAccepted) return header;

    // The game's playback: the recorded seed goes into the route seed and the
    // recorded buttons replace the player's, frame by frame.
    CourseContextRec context = {&routes, run->header.seed};
    ReplayPlayerRec player;
    Replay_PlayerStart(&player, bytes + kReplayHeaderSize, size - kReplayHeaderSize);
    ReplayToolRun rerun;
    // Context and player are passed by address, so both must stay alive until the run has ended.
    ReplayTool_BeginPlayback(&rerun, run->routeIndex, &context, &player);
    ReplayTool_RunToEnd(&rerun, maxFrames);

    // The results are copied before any verdict is chosen, so a refused run still reports its
    // frames, time and distance.
    run->simulated = true;
    run->frames = rerun.frames;
    run->time = rerun.frames > 0 ? rerun.sim.timer : 0;
    run->distance = ReplayTool_Metres(&rerun);
    run->end = rerun.end;
    run->finished = rerun.end == kReplayToolEndFinish;

    // How the run ended is judged before its numbers; otherwise a run cut off by the frame limit
    // could be reported as a wrong time.
    if (rerun.end == kReplayToolEndOutOfInput) return kScoredOutOfInput;
    if (rerun.end == kReplayToolEndFrameLimit) return kScoredFrameLimit;
    // A route of length 0 has no finish to reach, so there the run may end in another way and
    // still be accepted.
    const bool hasFinish = routes.length[run->routeIndex] > 0;
    if (hasFinish && !run->finished) return kScoredNotFinished;
    // The match is exact: a header time of 3600 against a re-run time of 3599 is refused.
    if (run->header.time != run->time) return kScoredWrongTime;
    if (run->header.dist != run->distance) return kScoredWrongDistance;
    // The record tables cannot hold a run of no distance: an empty place
    // would beat it.
    if (run->distance == 0) return kScoredNoDistance;
    return kScoredAccepted;
}

std::string ScoredVerify_RunKey(const ReplayHeaderRec& header, const unsigned char* stream,
                                size_t length) {
    unsigned char words[8];
    // A fixed byte order gives the same key on every machine. These words always take eight bytes,
    // so the stream's start in the hashed text is never in doubt.
    WriteBE32(words, header.course);
    WriteBE32(words + 4, header.seed);
    sha256_ctx hash;
    sha256_init(&hash);
    sha256_update(&hash, sizeof words, words);
    // With a length of 0 the stream pointer is not used at all.
    if (length > 0) sha256_update(&hash, length, stream);
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&hash, sizeof digest, digest);
    // The key is raw bytes and may contain zeros, so it must be handled by its length, not as a C
    // string.
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}
