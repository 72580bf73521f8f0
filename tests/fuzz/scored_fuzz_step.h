// One fuzzing step for the score server's readers of client input, shared by
// the libFuzzer target and the regression test that replays every input that
// ever failed.
//
// The first byte chooses what the rest is:
//   0  an upload body, read with the tool's Content-Type; a replay found in
//      it is verified
//   1  a replay file, verified
//   2  an entry form body (URL-encoded), its initials read
//   3  a Content-Type header value, its boundary read
// Every reader must answer with one of its known results and keep its
// promises about what it hands back; verification may accept a replay only
// when the run it saw is the one the header claims.
#ifndef VANTOR_TESTS_FUZZ_SCORED_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_SCORED_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "server/scored_upload.h"
#include "server/scored_verify.h"
#include "tools/replaytool/replayrun.h"

// Enough frames for any short run; a fuzzed stream may stand still for
// years, which the server's own limit stops too, only later.
const uint64_t kScoredFuzzMaxFrames = 20000;

inline const CourseTableRec& ScoredFuzzRoutes() {
    static CourseTableRec routes;
    static const short loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH, &routes);
    (void)loaded;
    return routes;
}

inline std::string ScoredFuzzVerify(const std::string& replay) {
    ScoredRunRec run;
    const ScoredVerdict verdict = ScoredVerify_Replay(
        ScoredFuzzRoutes(), reinterpret_cast<const unsigned char*>(replay.data()), replay.size(),
        kScoredFuzzMaxFrames, &run);
    if (verdict < kScoredAccepted || verdict > kScoredNoDistance) return "unknown verdict";
    if (verdict != kScoredAccepted) return std::string();
    if (!run.headerRead || !run.simulated) return "accepted without reading and re-running";
    if (run.header.time != run.time || run.header.dist != run.distance) {
        return "accepted a header that is not the run";
    }
    if (run.routeIndex < 0 || run.routeIndex >= kCourseCount) return "accepted an unknown route";
    if (ScoredFuzzRoutes().length[run.routeIndex] > 0 && !run.finished) {
        return "accepted an unfinished run of a route with a finish";
    }
    if (run.distance == 0) return "accepted a run of no distance";
    return std::string();
}

inline std::string ScoredFuzzStep(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: {
        std::string replay = "untouched";
        const ScoredUploadError error =
            ScoredUpload_ParseForm("multipart/form-data; boundary=------AaXx00", rest.data(),
                                   rest.size(), kScoredBase64Limit, &replay);
        if (error < kScoredUploadOk || error > kScoredUploadBadBase64) return "unknown form result";
        if (error != kScoredUploadOk) {
            return replay.empty() ? std::string() : "a refused form handed out bytes";
        }
        if (replay.size() > rest.size()) return "decoded more bytes than the body holds";
        return ScoredFuzzVerify(replay);
    }
    case 1:
        return ScoredFuzzVerify(rest);
    case 2: {
        std::map<std::string, std::string> fields;
        if (!ScoredUpload_ParseUrlEncoded(rest, 8, &fields)) return std::string();
        if (fields.size() > 8) return "more fields than allowed";
        uint32_t name = 0;
        const auto initials = fields.find("INITIALS");
        if (initials != fields.end() && ScoredUpload_ParseInitials(initials->second, &name)) {
            if ((name & 0xFF) != 0 || (name >> 24) == 0) return "initials packed wrongly";
            if (ScoredUpload_InitialsText(name).size() != 3) return "initials text not three long";
        }
        return std::string();
    }
    default: {
        std::string boundary;
        const ScoredUploadError error = ScoredUpload_Boundary(rest, &boundary);
        if (error == kScoredUploadOk &&
            (boundary.empty() || boundary.size() > kScoredBoundaryMax)) {
            return "accepted an unusable boundary";
        }
        if (error != kScoredUploadOk && !boundary.empty()) return "a refused boundary handed out";
        return std::string();
    }
    }
}

#endif
