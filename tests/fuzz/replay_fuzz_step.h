// One fuzzing step for replay files, shared by the libFuzzer target and the
// regression test that replays every input that ever failed.
//
// The input is a whole replay file. It goes through every reader of replay
// files in turn:
//   - the game's loader (Replay_Load on an open handle), whose result and
//     contents must follow from the bytes exactly as the format says;
//   - the replay tool's check (ReplayTool_CheckFile by path, the check of
//     `vantor-replay check`), which re-runs what loads for a bounded number
//     of frames and must report it as one valid JSON object;
//   - the companion tool's list of kept replays, with the input as the file
//     of the route slot its course field names.
// The routes come from the real car.dat, and XDG_DATA_HOME must name a
// private folder (the tool's list reads the vendor folder).
#ifndef VANTOR_TESTS_FUZZ_REPLAY_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_REPLAY_FUZZ_STEP_H

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "game/car.replay.h"
#include "tests/fuzz/fuzz_files.h"
#include "tool/tool_logic.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replayrun.h"

// Forty seconds of play: the short routes' golden runs finish within it, and
// it bounds the time one input can take (most mutated streams still drive).
const uint64_t kReplayFuzzMaxFrames = 2400;

inline bool ReplayFuzzRoutesLoaded() {
    static const bool loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH) == kNoErr;
    return loaded;
}

// ---- A strict reader of the JSON the check prints --------------------------

// Length of the UTF-8 sequence at text[at] (Unicode's table of well-formed
// byte sequences), or 0 when the bytes there are not one.
inline size_t ReplayFuzzUtf8Length(const std::string& text, size_t at) {
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char c = static_cast<unsigned char>(text[at + k]);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

// Moves *at past the string literal there; false when there is none.
inline bool ReplayFuzzSkipString(const std::string& json, size_t* at) {
    if (*at >= json.size() || json[*at] != '"') return false;
    ++*at;
    while (*at < json.size()) {
        const unsigned char c = static_cast<unsigned char>(json[*at]);
        if (c == '"') {
            ++*at;
            return true;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const size_t length = ReplayFuzzUtf8Length(json, *at);
            if (length == 0) return false;
            *at += length;
            continue;
        }
        if (c == '\\') {
            ++*at;
            if (*at >= json.size()) return false;
            const char e = json[*at];
            if (e == 'u') {
                for (size_t k = 1; k <= 4; ++k) {
                    if (*at + k >= json.size() ||
                        !std::isxdigit(static_cast<unsigned char>(json[*at + k]))) {
                        return false;
                    }
                }
                *at += 4;
            } else if (e == '\0' || std::strchr("\"\\/bfnrt", e) == nullptr) {
                return false;
            }
        }
        ++*at;
    }
    return false;
}

// True when text is one flat JSON object of strings, unsigned numbers and
// booleans, all of it valid UTF-8.
inline bool ReplayFuzzFlatJsonObject(const std::string& json) {
    if (json.size() < 2 || json.front() != '{' || json.back() != '}') return false;
    size_t at = 1;
    bool first = true;
    while (at < json.size() - 1) {
        if (!first) {
            if (json[at] != ',') return false;
            ++at;
        }
        first = false;
        if (!ReplayFuzzSkipString(json, &at) || at >= json.size() || json[at] != ':') return false;
        ++at;
        if (at < json.size() && json[at] == '"') {
            if (!ReplayFuzzSkipString(json, &at)) return false;
        } else if (json.compare(at, 4, "true") == 0) {
            at += 4;
        } else if (json.compare(at, 5, "false") == 0) {
            at += 5;
        } else {
            const size_t start = at;
            while (at < json.size() && json[at] >= '0' && json[at] <= '9') ++at;
            if (at == start || (json[start] == '0' && at - start > 1)) return false;
        }
    }
    return at == json.size() - 1;
}

// ---- The three readers --------------------------------------------------------

// What the game's loader must answer for these bytes.
inline int ReplayFuzzExpectedLoad(const uint8_t* data, size_t size) {
    if (size < 4) return kReplayErrShortHeader;
    if (std::memcmp(data, "VNTR", 4) != 0) return kReplayErrSignature;
    if (size < static_cast<size_t>(kReplayHeaderSize)) return kReplayErrShortHeader;
    const uint32_t length = ReadBE32(data + 60);
    if (length > static_cast<uint32_t>(kReplayStreamMaxLoad) || length > size - kReplayHeaderSize) {
        return kReplayErrStream;
    }
    const uint32_t check = Replay_CheckValue(ReadBE32(data + 52), ReadBE32(data + 12),
                                             data + kReplayHeaderSize, length);
    return check == ReadBE32(data + 56) ? 0 : kReplayErrCheck;
}

inline std::string ReplayFuzzGameLoad(const char* path, const uint8_t* data, size_t size,
                                      int* loaded) {
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return "cannot open the in-memory file";
    *loaded = Replay_Load(file);
    FIOClose(file);
    const int expected = ReplayFuzzExpectedLoad(data, size);
    if (*loaded != expected) {
        return "load returned " + std::to_string(*loaded) + ", the bytes say " +
               std::to_string(expected);
    }
    if (*loaded != 0 && *loaded != kReplayErrCheck) return std::string();
    if (gReplayTime != ReadBE32(data + 4) || gReplayDist != ReadBE32(data + 8) ||
        gReplayCourse != ReadBE32(data + 12) || gReplayColor != ReadBE32(data + 16) ||
        gReplayName != ReadBE32(data + 20) || gReplaySeed != ReadBE32(data + 52)) {
        return "the loaded header is not the file's";
    }
    const uint32_t length = ReadBE32(data + 60);
    if (static_cast<uint32_t>(gReplayData.count) != length ||
        (length > 0 && std::memcmp(gReplayData.storage, data + kReplayHeaderSize, length) != 0)) {
        return "the loaded stream is not the file's";
    }
    return std::string();
}

inline std::string ReplayFuzzCheck(const char* path, int loaded, const uint8_t* data) {
    ReplayToolCheck check;
    const int error = ReplayTool_CheckFile(path, kReplayFuzzMaxFrames, &check);
    if (error != check.error) return "the check's result and its record disagree";
    const std::string json = ReplayTool_CheckJson(check);
    if (!ReplayFuzzFlatJsonObject(json)) return "the report is not one JSON object: " + json;

    const bool runs = loaded == 0 || loaded == kReplayErrCheck;
    if (!runs) {
        return error == loaded && !check.simulated ? std::string()
                                                   : "a file that does not load was re-run";
    }
    if (!check.headerRead || check.checkOk != (loaded == 0)) return "the check misread the header";
    const uint32_t course = ReadBE32(data + 12);
    if (ReplayTool_RouteIndex(course) < 0) {
        return error == kErrNotFound && !check.simulated ? std::string()
                                                         : "an unknown route was re-run";
    }
    if (error != 0 || !check.simulated) return "a loadable replay was not re-run";
    if (check.frames > kReplayFuzzMaxFrames) return "the re-run went past its frame limit";
    if (check.end == kReplayToolEndNone) return "the re-run stopped without an end";
    if (check.end == kReplayToolEndFrameLimit && check.frames != kReplayFuzzMaxFrames) {
        return "a frame limit reported before the limit";
    }
    if (check.finished != (check.end == kReplayToolEndFinish)) return "finish reported wrongly";
    return std::string();
}

// The tool lists a slot's replay exactly when it loads and its course is
// the slot's route.
inline std::string ReplayFuzzToolList(const uint8_t* data, size_t size, int loaded) {
    const uint32_t course = size >= 16 ? ReadBE32(data + 12) : 0;
    const uint32_t route =
        course >= static_cast<uint32_t>(kToolFirstRouteNumber) &&
                course < static_cast<uint32_t>(kToolFirstRouteNumber + kToolReplaySlots)
            ? course
            : static_cast<uint32_t>(kToolFirstRouteNumber);
    char path[kPrefsPathSize];
    if (Replay_SlotPath(static_cast<unsigned short>(route), path, sizeof path) != 0 ||
        !FuzzWriteFile(path, data, size)) {
        return "cannot write the slot's file";
    }
    Tool_RebuildReplayList();
    std::remove(path);
    const bool listed = gTool.replayCount == 1 &&
                        gTool.replayRoute[0] == static_cast<int>(route) - kToolFirstRouteNumber;
    const bool expected = loaded == 0 && course == route;
    if (gTool.replayCount > 1 || listed != expected) return "the tool's list is wrong";
    if (listed) {
        if (gTool.replayTime[0] != ReadBE32(data + 4) ||
            gTool.replayDist[0] != ReadBE32(data + 8)) {
            return "the tool lists another time or distance";
        }
        const std::string line = Tool_ReplayLine(0);
        const std::string head = "R " + std::to_string(route) + ":  ";
        // The head, then the 7-character distance, a space and the 8-character time.
        if (line.compare(0, head.size(), head) != 0 || line.size() != head.size() + 16) {
            return "the tool's list line is malformed: " + line;
        }
    }
    return std::string();
}

// Returns an empty text when every reader kept its promises, else what went
// wrong.
inline std::string ReplayFuzzStep(const uint8_t* data, size_t size) {
    if (!ReplayFuzzRoutesLoaded()) return "cannot load the routes of car.dat";
    static FuzzMemoryFile file;
    if (!file.Fill(data, size)) return "cannot prepare the in-memory file";

    int loaded = 0;
    std::string problem = ReplayFuzzGameLoad(file.Path(), data, size, &loaded);
    if (problem.empty()) problem = ReplayFuzzCheck(file.Path(), loaded, data);
    if (problem.empty()) problem = ReplayFuzzToolList(data, size, loaded);
    Replay_Reset();
    return problem;
}

#endif
