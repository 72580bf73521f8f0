// One fuzzing step for the score server's request handlers, shared by the
// libFuzzer target and the regression test that replays every input that
// ever failed. (The readers of upload bodies and replays are the scored
// target's; this one goes through ScoredService::Handle, which picks the
// handler from the method and the path and reads the query and the forms.)
//
// The input is up to four requests, each
//     method byte, path '\n', Content-Type '\n', query '\n', body
// and separated by kScoredServiceFuzzSeparator. The method byte picks GET,
// HEAD, POST or another method. The query is "key=value" pairs joined by
// '&', taken as the HTTP layer hands them over (already decoded). In the
// path, the query and the body, "{ID}" stands for the id of the last upload
// the server accepted in this step, so one input can upload a run, open its
// entry page, enter it and fetch its replay. Every step starts with an empty
// database in memory.
#ifndef VANTOR_TESTS_FUZZ_SCOREDSERVICE_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_SCOREDSERVICE_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game/car.ee.h"
#include "server/scored_db.h"
#include "server/scored_log.h"
#include "server/scored_pages.h"
#include "server/scored_service.h"
#include "server/scored_settings.h"
#include "server/scored_upload.h"
#include "server/scored_verify.h"
#include "tests/fuzz/fuzz_files.h"
#include "tools/replaytool/replayrun.h"

const char kScoredServiceFuzzSeparator[] = "\n--next--\n";
const char kScoredServiceFuzzIdToken[] = "{ID}";
const size_t kScoredServiceFuzzMaxRequests = 4;
// As in the scored target: enough for any short run.
const uint64_t kScoredServiceFuzzMaxFrames = 20000;

inline const CourseTableRec& ScoredServiceFuzzRoutes() {
    static CourseTableRec routes;
    static const short loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH, &routes);
    (void)loaded;
    return routes;
}

inline std::string ScoredServiceFuzzReplace(std::string text, const std::string& id) {
    const std::string token = kScoredServiceFuzzIdToken;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
        text.replace(at, token.size(), id);
        at += id.size();
    }
    return text;
}

// Cuts text at the first '\n' (all of it when there is none).
inline std::string ScoredServiceFuzzTakeLine(std::string* text) {
    const size_t end = text->find('\n');
    const std::string line = text->substr(0, end);
    text->erase(0, end == std::string::npos ? text->size() : end + 1);
    return line;
}

inline ScoredRequest ScoredServiceFuzzRequest(std::string text, const std::string& id) {
    static const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "get"};
    ScoredRequest request;
    request.client = "127.0.0.1";
    if (text.empty()) return request;
    request.method = kMethods[static_cast<unsigned char>(text[0]) % 6];
    text.erase(0, 1);
    request.path = ScoredServiceFuzzReplace(ScoredServiceFuzzTakeLine(&text), id);
    request.contentType = ScoredServiceFuzzTakeLine(&text);
    std::string query = ScoredServiceFuzzReplace(ScoredServiceFuzzTakeLine(&text), id);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string pair = query.substr(0, amp);
        query.erase(0, amp == std::string::npos ? query.size() : amp + 1);
        const size_t equals = pair.find('=');
        request.query[pair.substr(0, equals)] =
            equals == std::string::npos ? std::string() : pair.substr(equals + 1);
    }
    request.body = ScoredServiceFuzzReplace(text, id);
    return request;
}

// What the client sent that markup could be made of: an HTML answer must
// never hold it as it was sent. (The pages' own markup may well contain the
// same text, so an echo is told apart by asking again with the markup
// defused; see ScoredServiceFuzzEchoes.)
inline std::vector<std::string> ScoredServiceFuzzMarkup(const ScoredRequest& request) {
    std::vector<std::string> pieces;
    auto note = [&](const std::string& text) {
        if (text.find('<') != std::string::npos) pieces.push_back(text);
    };
    note(request.path);
    for (const auto& field : request.query) note(field.second);
    const std::string& body = request.body;
    for (size_t at = 0; at <= body.size();) {
        size_t amp = body.find('&', at);
        if (amp == std::string::npos) amp = body.size();
        const std::string pair = body.substr(at, amp - at);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos) note(pair.substr(equals + 1));
        at = amp + 1;
    }
    return pieces;
}

inline std::string ScoredServiceFuzzDefuse(std::string text) {
    for (char& c : text) {
        if (c == '<') c = '(';
    }
    return text;
}

// True when the page holds a piece of markup from the request that the page
// for the same request with every '<' defused does not hold: then it came
// from the request. Asking again must not change anything, so requests that
// may have (a POST that succeeded) are not asked again.
inline bool ScoredServiceFuzzEchoes(ScoredService& service, const ScoredRequest& request,
                                    const ScoredResponse& response) {
    const std::vector<std::string> pieces = ScoredServiceFuzzMarkup(request);
    if (pieces.empty() || (request.method == "POST" && response.status == 200)) return false;
    ScoredRequest defused = request;
    defused.path = ScoredServiceFuzzDefuse(request.path);
    for (auto& field : defused.query) field.second = ScoredServiceFuzzDefuse(field.second);
    defused.body = ScoredServiceFuzzDefuse(request.body);
    ScoredResponse plain;
    service.Handle(defused, &plain);
    for (const std::string& piece : pieces) {
        if (response.body.find(piece) != std::string::npos &&
            plain.body.find(piece) == std::string::npos) {
            return true;
        }
    }
    return false;
}

inline bool ScoredServiceFuzzHasHeader(const ScoredResponse& response, const char* name) {
    for (const auto& header : response.headers) {
        if (header.first == name) return true;
    }
    return false;
}

// The score file the server hands out must load in the game.
inline std::string ScoredServiceFuzzScoreFile(const std::string& body) {
    static FuzzMemoryFile file;
    if (body.size() != static_cast<size_t>(kEEFileSize)) return "the score file has the wrong size";
    if (!file.Fill(reinterpret_cast<const uint8_t*>(body.data()), body.size())) {
        return "cannot prepare the in-memory file";
    }
    static EEDataRec record;
    return DO_LOAD_EEPROM_FROM(&record, file.Path()) == 0 ? std::string()
                                                          : "the score file does not load";
}

// The key of the run a replay file carries; empty when it does not verify.
inline std::string ScoredServiceFuzzRunKey(const std::string& replay) {
    ScoredRunRec run;
    const ScoredVerdict verdict = ScoredVerify_Replay(
        ScoredServiceFuzzRoutes(), reinterpret_cast<const unsigned char*>(replay.data()),
        replay.size(), kScoredServiceFuzzMaxFrames, &run);
    return verdict == kScoredAccepted ? ScoredVerify_RunKey(run) : std::string();
}

inline std::string ScoredServiceFuzzCheck(ScoredService& service, const ScoredRequest& request,
                                          const ScoredResponse& response, ScoredDb& db,
                                          const std::map<std::string, std::string>& uploads) {
    static const std::set<int> kStatuses = {200, 400, 403, 404, 405, 409,
                                            410, 413, 422, 429, 500, 503};
    if (kStatuses.count(response.status) == 0) {
        return "unknown status " + std::to_string(response.status);
    }
    if (response.status == 405 && !ScoredServiceFuzzHasHeader(response, "Allow")) {
        return "a refused method without Allow";
    }
    const bool html = response.contentType.compare(0, 9, "text/html") == 0;
    if (html && !ScoredServiceFuzzHasHeader(response, "Content-Security-Policy")) {
        return "a page without its security policy";
    }
    if (html && ScoredServiceFuzzEchoes(service, request, response)) return "a page echoes markup";
    if (response.status != 200) return std::string();
    const std::string path = ScoredService_OriginPath(request.path);
    if (path == kScoredScorePath && request.method == "GET") {
        return ScoredServiceFuzzScoreFile(response.body);
    }
    if (path == kScoredUploadPath) {
        const std::string& body = response.body;
        ScoredRunRow run;
        if (body.size() != 38 || body.compare(0, 5, "**ID:") != 0 || body.back() != '\n' ||
            !ScoredDb_IsId(body.substr(5, 32)) || !db.FindRun(body.substr(5, 32), &run)) {
            return "an accepted upload without a stored run";
        }
    }
    const std::string prefix = "/replay/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
        const std::string id = path.substr(prefix.size(), 32);
        const auto uploaded = uploads.find(id);
        const std::string served = ScoredServiceFuzzRunKey(response.body);
        if (uploaded == uploads.end() || served.empty() ||
            served != ScoredServiceFuzzRunKey(uploaded->second)) {
            return "served a replay that is not the run uploaded under its id";
        }
    }
    return std::string();
}

// The statuses of the last step's answers, for the regression tests.
inline std::vector<int>& ScoredServiceFuzzStatuses() {
    static std::vector<int> statuses;
    return statuses;
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string ScoredServiceFuzzStep(const uint8_t* data, size_t size) {
    ScoredDb db;
    std::string error;
    if (!db.Open(":memory:", &error)) return "cannot open a database: " + error;
    ScoredLog log(nullptr);
    ScoredSettings settings;
    settings.maxFrames = kScoredServiceFuzzMaxFrames;
    ScoredService service(settings, ScoredServiceFuzzRoutes(), db, log);

    const std::string input(reinterpret_cast<const char*>(data), size);
    std::string id(32, '0');                     // no run has it until an upload is accepted
    std::map<std::string, std::string> uploads;  // id: the replay bytes sent
    ScoredServiceFuzzStatuses().clear();
    size_t at = 0;
    for (size_t n = 0; n < kScoredServiceFuzzMaxRequests && at <= input.size(); ++n) {
        size_t end = input.find(kScoredServiceFuzzSeparator, at);
        if (end == std::string::npos) end = input.size();
        const ScoredRequest request = ScoredServiceFuzzRequest(input.substr(at, end - at), id);
        at = end + sizeof kScoredServiceFuzzSeparator - 1;

        ScoredResponse response;
        service.Handle(request, &response);
        ScoredServiceFuzzStatuses().push_back(response.status);
        const std::string problem = ScoredServiceFuzzCheck(service, request, response, db, uploads);
        if (!problem.empty()) return "request " + std::to_string(n) + ": " + problem;
        if (response.status == 200 && response.body.compare(0, 5, "**ID:") == 0 &&
            ScoredService_OriginPath(request.path) == kScoredUploadPath) {
            id = response.body.substr(5, 32);
            std::string replay;
            ScoredUpload_ParseForm(request.contentType, request.body.data(), request.body.size(),
                                   kScoredBase64Limit, &replay);
            uploads[id] = replay;
        }
    }
    return std::string();
}

#endif
