// Verifying uploaded replays (see scored_verify.h).
#include "server/scored_verify.h"

#include <nettle/sha2.h>

#include <algorithm>

#include "common/bytes.h"

// Decides whether an uploaded replay is a run the game itself would play, then gives that run a
// key and a stored form. ScoredVerify_Replay passes the bytes through ScoredVerify_Header first,
// and only then plays the stream through the simulation, re-encoding the buttons into run->stream
// as it goes. ScoredVerify_RunKey and ScoredVerify_CanonicalFile work from the ScoredRunRec this
// fills, so they need a completed re-run; ScoredVerify_Rekey chains the three for stored replays.
// The first check that fails decides the verdict, and the record keeps what was learned up to
// there.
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
    run->routeIndex = -1;
    // The size test must come first: below, the header size is subtracted from an unsigned size,
    // which would wrap for a shorter file.
    if (bytes == nullptr || size < static_cast<size_t>(kReplayHeaderSize)) return kScoredTooShort;
    if (Replay_DecodeHeader(bytes, &run->header) != 0) return kScoredNoSignature;
    run->headerRead = true;

    // A replay file is exactly its header and its stream; a length field
    // that says otherwise (cut short, padded, or claiming more than we hold)
    // is never believed.
    const size_t streamLength = size - kReplayHeaderSize;
    if (run->header.streamLength != streamLength) return kScoredWrongLength;
    const unsigned char* stream = bytes + kReplayHeaderSize;
    // The check value covers seed, course and stream but not the claimed time and distance; those
    // are held against the re-run in ScoredVerify_Replay.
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
    const ScoredVerdict header = ScoredVerify_Header(routes, bytes, size, run);
    if (header != kScoredAccepted) return header;

    // The game's playback: the recorded seed goes into the route seed and the
    // recorded buttons replace the player's, frame by frame.
    CourseContextRec context = {&routes, run->header.seed};
    ReplayPlayerRec player;
    Replay_PlayerStart(&player, bytes + kReplayHeaderSize, size - kReplayHeaderSize);
    ReplayToolRun rerun;
    ReplayTool_BeginPlayback(&rerun, run->routeIndex, &context, &player);
    // Each frame's buttons are read back from the player as it played them
    // and written again the game's way.
    ReplayEncoderRec encoder;
    Replay_EncoderStart(&encoder, &run->stream);
    // The limit is tested before a frame is played, so at most maxFrames frames run, and a frame
    // that ReplayTool_Frame refuses is not encoded.
    while (rerun.frames < maxFrames && ReplayTool_Frame(&rerun, 0, 0)) {
        Replay_EncoderFrame(&encoder, player.buttons & 1, player.buttons & 2);
        // Tested after encoding, so that the buttons of the frame that ends the run are still part
        // of run->stream.
        if (ReplayTool_RunOver(&rerun)) break;
    }
    // A run that ends exactly on frame maxFrames is already over here and keeps its own ending;
    // only one still going is marked as cut off.
    if (!ReplayTool_RunOver(&rerun)) rerun.end = kReplayToolEndFrameLimit;
    Replay_EncoderFinish(&encoder);

    run->simulated = true;
    run->frames = rerun.frames;
    run->time = rerun.frames > 0 ? rerun.sim.timer : 0;
    run->distance = ReplayTool_Metres(&rerun);
    run->end = rerun.end;
    run->finished = rerun.end == kReplayToolEndFinish;

    // A run without an ending of its own has no final time or distance, so these two verdicts come
    // before any comparison with the header.
    if (rerun.end == kReplayToolEndOutOfInput) return kScoredOutOfInput;
    if (rerun.end == kReplayToolEndFrameLimit) return kScoredFrameLimit;
    // A route of length 0 has no finish to reach, so there any other ending of the run's own will
    // do.
    const bool hasFinish = routes.length[run->routeIndex] > 0;
    if (hasFinish && !run->finished) return kScoredNotFinished;
    if (run->header.time != run->time) return kScoredWrongTime;
    if (run->header.dist != run->distance) return kScoredWrongDistance;
    // The record tables cannot hold a run of no distance: an empty place
    // would beat it.
    if (run->distance == 0) return kScoredNoDistance;
    return kScoredAccepted;
}

namespace {

// Keys of this form never equal those of the first schema, which hashed the
// uploaded stream as it came.
const char kRunKeyDomain[] = "vantor run key 2";
// Themes 0 to 4 are kept in the stored file; a header colour of 5 or more becomes 0.
const uint32_t kThemeCount = 5;

}  // namespace

std::string ScoredVerify_RunKey(const ScoredRunRec& run) {
    const bool seeded = run.routeIndex >= 0 && Course_IsGenerated(run.routeIndex);
    unsigned char words[8];
    // Big-endian words make the key the same on every host: course 3 on a fixed route gives 00 00
    // 00 03 00 00 00 00.
    WriteBE32(words, run.header.course);
    WriteBE32(words + 4, seeded ? run.header.seed : 0);
    sha256_ctx hash;
    sha256_init(&hash);
    // sizeof counts the closing zero, so 17 bytes go in here. Changing the text changes the key of
    // every run.
    sha256_update(&hash, sizeof kRunKeyDomain, reinterpret_cast<const uint8_t*>(kRunKeyDomain));
    sha256_update(&hash, sizeof words, words);
    if (!run.stream.empty()) sha256_update(&hash, run.stream.size(), run.stream.data());
    unsigned char digest[SHA256_DIGEST_SIZE];
    sha256_digest(&hash, sizeof digest, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// Works from the re-run, not from the uploaded bytes. The seed and colour stay in the file though
// the key can ignore them, so two files with one key may still differ.
std::string ScoredVerify_CanonicalFile(const ScoredRunRec& run) {
    ReplayHeaderRec header = ReplayHeaderRec();
    header.time = run.time;
    header.dist = run.distance;
    header.course = run.header.course;
    header.color = run.header.color < kThemeCount ? run.header.color : 0;
    header.seed = run.header.seed;
    header.streamLength = static_cast<uint32_t>(run.stream.size());
    // Computed anew, after seed and course are set, because the uploaded check value belongs to
    // the uploaded stream and not to the re-encoded one.
    header.check =
        Replay_CheckValue(header.seed, header.course, run.stream.data(), run.stream.size());
    std::string file(kReplayHeaderSize + run.stream.size(), '\0');
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&file[0]);
    Replay_EncodeHeader(header, bytes);
    if (!run.stream.empty()) {
        std::copy(run.stream.begin(), run.stream.end(), bytes + kReplayHeaderSize);
    }
    return file;
}

// The function holds a pointer to the routes, not a copy. On refusal it returns false and leaves
// both outputs untouched; a smaller maxFrames than at upload time can refuse a long run that was
// accepted then.
ScoredRekeyFunction ScoredVerify_Rekey(const CourseTableRec& routes, uint64_t maxFrames) {
    const CourseTableRec* table = &routes;
    return [table, maxFrames](const std::string& replay, std::string* runKey,
                              std::string* canonical) {
        ScoredRunRec run;
        if (ScoredVerify_Replay(*table, reinterpret_cast<const unsigned char*>(replay.data()),
                                replay.size(), maxFrames, &run) != kScoredAccepted) {
            return false;
        }
        *runKey = ScoredVerify_RunKey(run);
        *canonical = ScoredVerify_CanonicalFile(run);
        return true;
    };
}
