// Making replay files from buttons text (see replaymake.h).
#include "tools/replaytool/replaymake.h"

#include <cstring>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "game/car.course.h"
#include "game/car.replay.h"

namespace {

// The error text in ReplayTool_Record spells out this range as "0 to 4", so change both together.
const uint32_t kHighestColorTheme = 4;

bool IsButtonChar(char c) { return c == '0' || c == '1'; }

int Fail(std::string* error, const std::string& text, int code) {
    if (error != nullptr) *error = text;
    return code;
}

// Only a positive code is a system error number that strerror can explain; for other codes the
// text ends after the path.
std::string FileError(const char* what, const char* path) {
    const short code = FIOErrorOr(kErrPlatform);
    std::string text = std::string(what) + " " + path;
    if (code > 0) text += std::string(": ") + std::strerror(code);
    return text;
}

// Replays the frame call that follows the frame ending the run: the game
// records its buttons before its run loop sees the run is over.
void RecordTrailingFrame(const ReplayToolButtons& frames, size_t next) {
    // When the buttons are used up, the last frame's are held. With 500 frames and next at 500,
    // frames[499] is repeated, so next must be at least 1 in that case.
    const uint8_t buttons = next < frames.size() ? frames[next] : frames[next - 1];
    int button0 = buttons & kReplayToolBrake;
    int button1 = (buttons & kReplayToolAccelerate) ? 1 : 0;
    Replay_Process(&button0, &button1);
}

}  // namespace

int ReplayTool_ParseButtons(const std::string& text, const std::string& source,
                            ReplayToolButtons* frames, std::string* error) {
    // Lines parsed before an error stay in frames, so callers must go by the result, not by the
    // contents.
    frames->clear();
    size_t lineNumber = 0;
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        ++lineNumber;
        const size_t length = end - begin;
        // The length is tested first, which keeps both character reads inside the line. Blank
        // lines fail, and so do lines ending in CR LF, as the CR makes the length 3.
        if (length != 2 || !IsButtonChar(text[begin]) || !IsButtonChar(text[begin + 1])) {
            return Fail(error,
                        source + ":" + std::to_string(lineNumber) +
                            ": expected two characters '0' or '1' (button 0, then button 1)",
                        kErrFormat);
        }
        const uint8_t brake = text[begin] == '1' ? kReplayToolBrake : 0;
        const uint8_t accelerate = text[begin + 1] == '1' ? kReplayToolAccelerate : 0;
        frames->push_back(static_cast<uint8_t>(brake | accelerate));
        // Steps over the newline. In "01\n10\n" begin goes 0, 3, 6 and the loop ends at the text's
        // size; without the last newline it ends one past the size, so the final newline is
        // optional.
        begin = end + 1;
    }
    if (frames->empty()) return Fail(error, source + ": no frames", kErrFormat);
    return 0;
}

int ReplayTool_ReadButtons(const char* path, ReplayToolButtons* frames, std::string* error) {
    const FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) {
        const int code = FIOErrorOr(kErrPlatform);
        return Fail(error, FileError("cannot open", path), code);
    }
    std::string text;
    char block[65536];
    long got;
    while ((got = FIORead(file, sizeof block, block)) > 0) text.append(block, got);
    // Noted before closing, so a read that breaks off is reported as an error and the part already
    // read is never parsed.
    const bool failed = got < 0;
    FIOClose(file);
    if (failed) return Fail(error, FileError("cannot read", path), kErrEOF);
    return ReplayTool_ParseButtons(text, path, frames, error);
}

// The inverse of ReplayTool_ParseButtons, except that an empty list gives empty text, which the
// parser rejects.
std::string ReplayTool_FormatButtons(const ReplayToolButtons& frames) {
    std::string text;
    text.reserve(frames.size() * 3);
    for (uint8_t buttons : frames) {
        text.push_back((buttons & kReplayToolBrake) ? '1' : '0');
        text.push_back((buttons & kReplayToolAccelerate) ? '1' : '0');
        text.push_back('\n');
    }
    return text;
}

int ReplayTool_WriteButtons(const char* path, const ReplayToolButtons& frames, std::string* error) {
    const std::string text = ReplayTool_FormatButtons(frames);
    // Truncating matters when a shorter run replaces a longer one: leftover lines would otherwise
    // be read as more frames.
    const FIOHandle file = FIOOpen(path, kFIOModeWrite | kFIOTruncate);
    if (file == kFIOInvalidHandle) {
        return Fail(error, FileError("cannot create", path), kErrPlatform);
    }
    const long size = static_cast<long>(text.size());
    // A short write counts as a failure too.
    const bool written = FIOWrite(file, size, text.data()) == size;
    FIOClose(file);
    if (!written) return Fail(error, FileError("cannot write", path), kErrPlatform);
    return 0;
}

int ReplayTool_Record(const ReplayToolMakeParams& params, const ReplayToolButtons& frames,
                      ReplayToolRun* run, size_t* unusedLines, std::string* error) {
    if (unusedLines != nullptr) *unusedLines = 0;
    const int routeIndex = ReplayTool_RouteIndex(params.routeNumber);
    if (routeIndex < 0) {
        return Fail(error, "route " + std::to_string(params.routeNumber) + " is not a known route",
                    kErrNotFound);
    }
    if (params.color > kHighestColorTheme) {
        return Fail(error, "colour " + std::to_string(params.color) + " is not a theme (0 to 4)",
                    kErrParam);
    }
    if (frames.empty()) return Fail(error, "no frames", kErrParam);

    // The game starts recording with the route seed as it stands; the run's
    // first frame then starts the simulation from the same seed.
    Replay_Stop();
    Mode_Game_SetSeed(params.seed);
    Replay_StartRecord(params.seed);
    ReplayTool_BeginRun(run, routeIndex);
    size_t used = 0;
    // Afterwards used is both the number of frames played and the index of the next unread line.
    while (used < frames.size() && run->frames < params.maxFrames && !ReplayTool_RunOver(run)) {
        const uint8_t buttons = frames[used++];
        ReplayTool_Frame(run, buttons & kReplayToolBrake,
                         (buttons & kReplayToolAccelerate) ? 1 : 0);
    }
    // The loop stopped without an end to the run, so either lines remain and the frame limit was
    // hit, or the buttons ran out. Recording is stopped before returning, and no header is set.
    if (!ReplayTool_RunOver(run)) {
        Replay_Stop();
        const std::string where =
            used < frames.size()
                ? "the run is still going after the frame limit of " +
                      std::to_string(params.maxFrames) + " frames"
                : "the buttons end after " + std::to_string(used) + " frames, before the run does";
        return Fail(error, where + " (a run ends at the finish, in a crash or rolling off)",
                    kErrParam);
    }
    // Must come before Replay_Stop, while the recorder still takes buttons.
    RecordTrailingFrame(frames, used);
    // The trailing frame used a line of its own if one was left. With 503 lines and a run over
    // after 500, used becomes 501 and 2 lines are unused; with exactly 500 lines none are.
    if (used < frames.size()) ++used;
    if (unusedLines != nullptr) *unusedLines = frames.size() - used;
    Replay_Stop();

    // Time and distance come from the run just recorded, by the same measures ReplayTool_RunStream
    // uses, so the header can be compared with a re-run.
    Replay_SetParams(run->sim.timer, ReplayTool_Metres(run), params.routeNumber);
    Replay_SetColor(params.color);
    // A zero name reads back as empty text in ReplayTool_NameText.
    Replay_SetName(0);
    return 0;
}

int ReplayTool_MakeFile(const ReplayToolMakeParams& params, const ReplayToolButtons& frames,
                        const char* outPath, size_t* unusedLines, std::string* error) {
    ReplayToolRun run;
    const int recorded = ReplayTool_Record(params, frames, &run, unusedLines, error);
    if (recorded != 0) return recorded;
    // Saves what ReplayTool_Record left in the recorder, so nothing may load or record in between.
    // A failed recording returns earlier and leaves outPath untouched.
    const int saved = Replay_Save(outPath);
    if (saved != 0) {
        return Fail(error,
                    std::string("cannot write the replay ") + outPath + " (error " +
                        std::to_string(saved) + ")",
                    saved);
    }
    return 0;
}
