// Checking replay files by re-running them (see replaycheck.h).
#include "tools/replaytool/replaycheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "game/car.course.h"
#include "game/car.replay.h"

namespace {

// The replay loader fills the header fields before it reads the stream, so
// after these results they are the file's own.
bool HeaderWasRead(int loadResult) {
    // Any other result, such as a short header or a wrong signature, leaves headerRead false, and
    // the report then omits all header fields.
    return loadResult == 0 || loadResult == kReplayErrCheck || loadResult == kReplayErrStream ||
           loadResult == kErrNoMem;
}

// Copies the loader's globals at once, because the next load replaces them. Call it only after
// HeaderWasRead has accepted the load result.
void TakeHeader(ReplayToolCheck* out) {
    out->headerRead = true;
    out->route = gReplayCourse;
    out->seed = gReplaySeed;
    out->color = gReplayColor;
    out->name = gReplayName;
    out->headerTime = gReplayTime;
    out->headerDistance = gReplayDist;
}

// ---- JSON -------------------------------------------------------------------

// Length of the valid UTF-8 sequence starting at text[i], or 0 when the
// bytes there are not one (overlong forms and surrogates included).
size_t Utf8SequenceLength(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong two-byte forms, and 80 to BF
    // are continuation bytes, so these fall through to 0.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte alone decides the special cases. E0 needs at least A0, since E0 A0 80 is
        // U+0800, the first code point that needs three bytes. ED stops at 9F, since ED A0 80
        // would be the surrogate U+D800.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // F0 90 80 80 is U+10000, the first code point that needs four bytes, and F4 8F BF BF is
        // U+10FFFF, the last one Unicode has.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; this test also keeps the loop below
    // inside the string.
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char byte = static_cast<unsigned char>(text[i + k]);
        const unsigned char min = k == 1 ? low : 0x80;
        const unsigned char max = k == 1 ? high : 0xBF;
        if (byte < min || byte > max) return 0;
    }
    return length;
}

void AppendCodePointEscape(std::string* json, unsigned value) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", value);
    json->append(escape);
}

// Expects a byte below 0x80; ReplayTool_JsonString handles the others itself.
void AppendAsciiEscaped(std::string* json, unsigned char c) {
    switch (c) {
    case '"':
        json->append("\\\"");
        return;
    case '\\':
        json->append("\\\\");
        return;
    case '\n':
        json->append("\\n");
        return;
    case '\r':
        json->append("\\r");
        return;
    case '\t':
        json->append("\\t");
        return;
    default:
        break;
    }
    // JSON demands escapes only below 0x20; DEL is escaped as well, so no control character
    // reaches the report line raw.
    if (c < 0x20 || c == 0x7F) {
        AppendCodePointEscape(json, c);
    } else {
        json->push_back(static_cast<char>(c));
    }
}

// The key goes in unescaped, so it must be plain text, and literal must already be valid JSON: a
// number, true or false, or the result of ReplayTool_JsonString.
void AppendField(std::string* json, const char* key, const std::string& literal) {
    // The object starts as a lone "{", so a size above 1 means a field is already there and a
    // comma is due.
    if (json->size() > 1) json->push_back(',');
    json->push_back('"');
    json->append(key);
    json->append("\":");
    json->append(literal);
}

std::string Unsigned(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(value));
    return text;
}

std::string Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string ReplayTool_JsonString(const std::string& text) {
    std::string json = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            AppendAsciiEscaped(&json, c);
            ++i;
            continue;
        }
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            AppendCodePointEscape(&json, c);
            ++i;
        } else {
            json.append(text, i, length);
            i += length;
        }
    }
    json.push_back('"');
    return json;
}

std::string ReplayTool_NameText(uint32_t name) {
    std::string text;
    // Visits bits 31-24, 23-16 and 15-8; the lowest byte is never read. 0x41420000 gives "AB", and
    // 0x41004300 gives just "A".
    for (int shift = 24; shift >= 8; shift -= 8) {
        const char c = static_cast<char>((name >> shift) & 0xFF);
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

// kReplayErrCheck has no case because ReplayTool_CheckFile doesn't return it: a wrong check value
// is reported through checkOk.
std::string ReplayTool_ErrorText(int error) {
    switch (error) {
    case 0:
        return "";
    case kReplayErrShortHeader:
        return "the file ends inside the header";
    case kReplayErrSignature:
        return "not a replay file (no VNTR signature)";
    case kReplayErrStream:
        return "the stream does not fit the file (truncated or damaged)";
    case kErrNoMem:
        return "out of memory for the stream";
    case kErrNotFound:
        return "the course is not a known route";
    case kErrParam:
        return "a folder, not a replay file";
    case kErrPlatform:
        return "cannot open the file";
    default:
        break;
    }
    char text[160];
    if (error > 0) {
        // The file layer reports the platform's own error numbers.
        std::snprintf(text, sizeof text, "cannot open the file: %s",
                      FIOErrorText(static_cast<short>(error)));
    } else {
        std::snprintf(text, sizeof text, "cannot read the file (error %d)", error);
    }
    return text;
}

// Needs a loaded stream in the recorder. It leaves error and the header fields alone, so the
// caller can compare claim and result afterwards.
void ReplayTool_RunStream(int routeIndex, uint64_t maxFrames, ReplayToolCheck* out) {
    // The game restores the recorded seed into the route seed when playback
    // starts; the run's first frame then starts the simulation from it.
    Replay_StartPlayback(&gRouteSeed);
    ReplayToolRun run;
    ReplayTool_BeginRun(&run, routeIndex);
    ReplayTool_RunToEnd(&run, maxFrames);
    Replay_Stop();

    out->simulated = true;
    out->frames = run.frames;
    // With no frame run, as when maxFrames is 0, the time is reported as 0 instead of being taken
    // from the simulation record.
    out->time = run.frames > 0 ? run.sim.timer : 0;
    out->distance = ReplayTool_Metres(&run);
    out->finished = run.end == kReplayToolEndFinish;
    out->end = run.end;
}

int ReplayTool_CheckFile(const char* path, uint64_t maxFrames, ReplayToolCheck* out) {
    *out = ReplayToolCheck();  // zero numbers, empty text
    out->file = path != nullptr ? path : "";
    // A folder opens for reading but reads as nothing; say what it is.
    struct stat st;
    // The null test comes first so that stat never gets a null path. When stat itself fails, the
    // loader goes on to report why the file cannot be opened.
    if (path == nullptr || (stat(path, &st) == 0 && S_ISDIR(st.st_mode))) {
        out->error = kErrParam;
        return out->error;
    }
    // Whatever the recorder was doing, a load replaces its contents.
    Replay_Stop();
    const int loaded = Replay_Load(path);
    // Taken before the error return below, so a file with a damaged stream still shows its header
    // in the report.
    if (HeaderWasRead(loaded)) TakeHeader(out);
    // A check mismatch alone does not stop the work: the stream is complete, so it is re-run and
    // the mismatch shows only in checkOk.
    if (loaded != 0 && loaded != kReplayErrCheck) {
        out->error = loaded;
        return out->error;
    }
    // Set before the route lookup, so the check result is known even for an unknown course;
    // ReplayTool_CheckJson relies on this for kErrNotFound.
    out->checkOk = loaded == 0;

    // The route field is filled here, since both results that get this far also pass
    // HeaderWasRead.
    const int routeIndex = ReplayTool_RouteIndex(out->route);
    if (routeIndex < 0) {
        out->error = kErrNotFound;
        return out->error;
    }
    ReplayTool_RunStream(routeIndex, maxFrames, out);
    return 0;
}

// Absent facts are left out, not written as zeros: the groups depend on error, headerRead and
// simulated. The object always has "file", even when nothing could be read.
std::string ReplayTool_CheckJson(const ReplayToolCheck& check) {
    std::string json = "{";
    AppendField(&json, "file", ReplayTool_JsonString(check.file));
    if (check.error != 0) {
        std::string text = ReplayTool_ErrorText(check.error);
        // The header gives the offending number, so the general text is replaced by one that names
        // it.
        if (check.error == kErrNotFound && check.headerRead) {
            text = "course " + Unsigned(check.route) + " is not a known route";
        }
        AppendField(&json, "error", ReplayTool_JsonString(text));
    }
    if (check.headerRead) {
        AppendField(&json, "route", Unsigned(check.route));
        AppendField(&json, "seed", Unsigned(check.seed));
    }
    if (check.simulated) {
        AppendField(&json, "frames", Unsigned(check.frames));
        AppendField(&json, "time", Unsigned(check.time));
        AppendField(&json, "distance", Unsigned(check.distance));
        AppendField(&json, "finished", Bool(check.finished));
        AppendField(&json, "end", ReplayTool_JsonString(ReplayTool_EndName(check.end)));
    }
    if (check.headerRead) {
        AppendField(&json, "header_time", Unsigned(check.headerTime));
        AppendField(&json, "header_distance", Unsigned(check.headerDistance));
        // Only a fully loaded stream has had its check value compared.
        if (check.error == 0 || check.error == kErrNotFound) {
            AppendField(&json, "check", ReplayTool_JsonString(check.checkOk ? "ok" : "bad"));
        }
        AppendField(&json, "color", Unsigned(check.color));
        AppendField(&json, "name", ReplayTool_JsonString(ReplayTool_NameText(check.name)));
    }
    if (check.simulated) {
        // Independent of "check": a stream can match its check value while the header claims a
        // time or distance the re-run did not reach. Both numbers must be equal exactly.
        const bool matches =
            check.headerTime == check.time && check.headerDistance == check.distance;
        AppendField(&json, "header_matches", Bool(matches));
    }
    json.push_back('}');
    return json;
}
