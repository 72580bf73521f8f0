// vantor-headless: runs the real game without a window, at full speed, with
// its input taken from a script, and writes chosen frames as PPM images.
//
//   vantor-headless [--frames N] [--script FILE] [--dump-frame N:out.ppm ...]
//                   [--dump-replay-frame N:out.ppm ...] [--dump-every K --dump-dir DIR]
//                   [--replay-digests FILE] [--data-home DIR] [--wav FILE]
//                   [--slow-writes MICROSECONDS] [replay-file]
//
// The run ends when the game ends on its own (Escape or a close in the
// script; the program then exits with the game's code) or when N frames have
// been presented (600, ten seconds of game time, unless given; exit 0). Frames are numbered from 0.
// --dump-replay-frame numbers the frames of the watched replay's run instead,
// from its first (Mode_Game_ReplayFrame), as the web viewer numbers them; the
// summary then gives the engine's frame count when that run began, which the
// viewer needs to blink its texts in step. --replay-digests writes, for each
// frame of that run, its number and the FNV-1a digest of its RGB bytes (the
// palette applied), one line each, as vantor-web-check prints the viewer's.
// The script format is the headless platform's (see platform/i_headless.h). --data-home points
// XDG_DATA_HOME elsewhere so a run never touches the player's own settings,
// records and replays. --wav writes what the sound output played during the
// run (735 frames of 44,100 Hz 16-bit stereo per presented frame) to FILE.
// --slow-writes makes every write of the file layer wait that long first
// (the fault seam's delay), so that a test can kill the game inside a save.
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/fioif.h"
#include "common/frames.h"
#include "engine/ktcore.h"
#include "engine/ktsynth.h"
#include "game/car.game.h"
#include "game/car.main.h"
#include "platform/i_headless.h"
#include "platform/i_sound.h"
#include "platform/i_system.h"

namespace {

constexpr unsigned long kDefaultFrameLimit = 600;
// The exit code of the quit message posted at the frame limit.
constexpr int kFrameLimitExitCode = 124;

struct Options {
    unsigned long frameLimit = kDefaultFrameLimit;
    std::string scriptPath;
    std::map<uint32_t, std::string> dumpFrames;
    std::map<uint32_t, std::string> dumpReplayFrames;
    unsigned long dumpEvery = 0;
    std::string dumpDir;
    std::string dataHome;
    std::string wavPath;
    std::string replayPath;
    std::string replayDigestsPath;
    unsigned long slowWritesMicros = 0;
};

void PrintUsage(FILE* out) {
    std::fprintf(
        out,
        "usage: vantor-headless [--frames N] [--script FILE] [--dump-frame N:out.ppm ...]\n"
        "                       [--dump-replay-frame N:out.ppm ...] "
        "[--dump-every K --dump-dir DIR]\n"
        "                       [--replay-digests FILE] [--data-home DIR] [--wav FILE]\n"
        "                       [--slow-writes MICROSECONDS] [replay-file]\n");
}

bool ParseCount(const char* text, unsigned long* value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFul) return false;
    *value = parsed;
    return true;
}

// Returns 0, or 2 after printing what is wrong.
int ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto needValue = [&]() {
            if (value == nullptr)
                std::fprintf(stderr, "vantor-headless: %s needs a value\n", arg.c_str());
            return value != nullptr;
        };
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        } else if (arg == "--frames") {
            if (!needValue()) return 2;
            if (!ParseCount(value, &options->frameLimit) || options->frameLimit == 0) {
                std::fprintf(stderr, "vantor-headless: bad frame count '%s'\n", value);
                return 2;
            }
            ++i;
        } else if (arg == "--script") {
            if (!needValue()) return 2;
            options->scriptPath = value;
            ++i;
        } else if (arg == "--dump-frame" || arg == "--dump-replay-frame") {
            if (!needValue()) return 2;
            const std::string spec = value;
            const size_t colon = spec.find(':');
            unsigned long frame = 0;
            if (colon == std::string::npos || colon + 1 == spec.size() ||
                !ParseCount(spec.substr(0, colon).c_str(), &frame)) {
                std::fprintf(stderr, "vantor-headless: %s wants N:file.ppm, not '%s'\n",
                             arg.c_str(), value);
                return 2;
            }
            auto& dumps = arg == "--dump-frame" ? options->dumpFrames : options->dumpReplayFrames;
            dumps[static_cast<uint32_t>(frame)] = spec.substr(colon + 1);
            ++i;
        } else if (arg == "--dump-every") {
            if (!needValue()) return 2;
            if (!ParseCount(value, &options->dumpEvery) || options->dumpEvery == 0) {
                std::fprintf(stderr, "vantor-headless: bad --dump-every '%s'\n", value);
                return 2;
            }
            ++i;
        } else if (arg == "--dump-dir") {
            if (!needValue()) return 2;
            options->dumpDir = value;
            ++i;
        } else if (arg == "--data-home") {
            if (!needValue()) return 2;
            options->dataHome = value;
            ++i;
        } else if (arg == "--replay-digests") {
            if (!needValue()) return 2;
            options->replayDigestsPath = value;
            ++i;
        } else if (arg == "--slow-writes") {
            if (!needValue()) return 2;
            if (!ParseCount(value, &options->slowWritesMicros)) {
                std::fprintf(stderr, "vantor-headless: bad --slow-writes '%s'\n", value);
                return 2;
            }
            ++i;
        } else if (arg == "--wav") {
            if (!needValue()) return 2;
            options->wavPath = value;
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "vantor-headless: unknown option %s\n", arg.c_str());
            PrintUsage(stderr);
            return 2;
        } else if (options->replayPath.empty()) {
            options->replayPath = arg;
        } else {
            std::fprintf(stderr, "vantor-headless: only one replay file can be played\n");
            return 2;
        }
    }
    if ((options->dumpEvery != 0) != !options->dumpDir.empty()) {
        std::fprintf(stderr, "vantor-headless: --dump-every and --dump-dir go together\n");
        return 2;
    }
    return 0;
}

bool ReadWholeFile(const std::string& path, std::string* text) {
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    if (file == kFIOInvalidHandle) return false;
    char buffer[4096];
    long got;
    while ((got = FIORead(file, sizeof buffer, buffer)) > 0)
        text->append(buffer, static_cast<size_t>(got));
    const bool ok = FIOError() == 0;
    FIOClose(file);
    return ok;
}

// A binary PPM of the frame, each palette index turned into its RGB entry.
bool WritePpm(const std::string& path, const I_HeadlessFrame& frame) {
    std::string image =
        "P6\n" + std::to_string(frame.width) + " " + std::to_string(frame.height) + "\n255\n";
    const size_t header = image.size();
    image.resize(header + static_cast<size_t>(frame.width) * frame.height * 3);
    unsigned char* out = reinterpret_cast<unsigned char*>(&image[header]);
    for (int32_t y = 0; y < frame.height; ++y) {
        const unsigned char* row = frame.pixels + static_cast<size_t>(y) * frame.pitch;
        for (int32_t x = 0; x < frame.width; ++x) {
            const unsigned char* rgb = frame.paletteRGB + row[x] * 3;
            *out++ = rgb[0];
            *out++ = rgb[1];
            *out++ = rgb[2];
        }
    }
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
    if (file == kFIOInvalidHandle) return false;
    const long written = FIOWrite(file, static_cast<long>(image.size()), image.data());
    FIOClose(file);
    return written == static_cast<long>(image.size());
}

// FNV-1a over the frame's RGB bytes, row by row, in 16 hex digits.
std::string FrameDigest(const I_HeadlessFrame& frame) {
    uint64_t digest = 14695981039346656037ull;
    for (int32_t y = 0; y < frame.height; ++y) {
        const unsigned char* row = frame.pixels + static_cast<size_t>(y) * frame.pitch;
        for (int32_t x = 0; x < frame.width; ++x) {
            const unsigned char* rgb = frame.paletteRGB + row[x] * 3;
            for (int c = 0; c < 3; ++c) {
                digest ^= rgb[c];
                digest *= 1099511628211ull;
            }
        }
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(digest));
    return text;
}

bool WriteText(const std::string& path, const std::string& text) {
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
    if (file == kFIOInvalidHandle) return false;
    const long written = FIOWrite(file, static_cast<long>(text.size()), text.data());
    FIOClose(file);
    return written == static_cast<long>(text.size());
}

// A 16-bit stereo WAV file written as the run goes: the header's sizes are
// filled in when it is finished.
class WavWriter {
public:
    static constexpr int32_t kFramesPerGameFrame =
        kISoundRate / static_cast<int32_t>(kFramesPerSecond);

    bool Open(const std::string& path) {
        file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
        if (file == kFIOInvalidHandle) return false;
        return WriteHeader();
    }

    // Takes one game frame's worth of output from the headless device.
    bool AppendGameFrame() {
        int16_t samples[kFramesPerGameFrame * kISoundChannels];
        I_SoundHeadlessPull(samples, kFramesPerGameFrame);
        unsigned char bytes[sizeof samples];
        for (size_t i = 0; i < sizeof samples / sizeof samples[0]; ++i) {
            const uint16_t word = static_cast<uint16_t>(samples[i]);
            bytes[i * 2] = static_cast<unsigned char>(word & 0xFF);
            bytes[i * 2 + 1] = static_cast<unsigned char>(word >> 8);
        }
        if (dataBytes > kMaxDataBytes - sizeof bytes) return false;
        if (FIOWrite(file, static_cast<long>(sizeof bytes), bytes) !=
            static_cast<long>(sizeof bytes)) {
            return false;
        }
        dataBytes += sizeof bytes;
        return true;
    }

    bool Finish() {
        if (file == kFIOInvalidHandle) return false;
        const bool ok = FIOSeek(file, kFIOSeekSet, 0) == 0 && WriteHeader();
        FIOClose(file);
        file = kFIOInvalidHandle;
        return ok;
    }

private:
    static constexpr uint32_t kHeaderBytes = 44;
    static constexpr uint32_t kMaxDataBytes = 0xFFFFFFFFu - kHeaderBytes;

    static void PutLE(unsigned char* at, uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
    }

    bool WriteHeader() {
        unsigned char header[kHeaderBytes];
        std::memcpy(header, "RIFF", 4);
        PutLE(header + 4, 36 + dataBytes, 4);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        PutLE(header + 16, 16, 4);  // format chunk size
        PutLE(header + 20, 1, 2);   // PCM
        PutLE(header + 22, kISoundChannels, 2);
        PutLE(header + 24, kISoundRate, 4);
        PutLE(header + 28, kISoundRate * kISoundBytesPerFrame, 4);
        PutLE(header + 32, kISoundBytesPerFrame, 2);
        PutLE(header + 34, 16, 2);
        std::memcpy(header + 36, "data", 4);
        PutLE(header + 40, dataBytes, 4);
        return FIOWrite(file, kHeaderBytes, header) == static_cast<long>(kHeaderBytes);
    }

    FIOHandle file = kFIOInvalidHandle;
    uint32_t dataBytes = 0;
};

// The synthesizer's worker rewrites each segment once the output has played
// it. Headless, the output moves only when pulled, far faster than real
// time, so after each pull the capture waits for the worker to catch up:
// the recording then holds what a real device would have played.
void WaitForSynthWorker() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (kt.synth.IsMixDue() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

// The game makes its own folder the current directory, so output paths are
// fixed against the folder the tool was started in first.
std::string Absolute(const std::string& path, const std::string& startFolder) {
    if (path.empty() || path[0] == '/' || startFolder.empty()) return path;
    return startFolder + "/" + path;
}

std::string NumberedFramePath(const std::string& folder, uint32_t frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame%06u.ppm", static_cast<unsigned>(frame));
    return folder + "/" + name;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int bad = ParseOptions(argc, argv, &options)) return bad;
    char cwd[4096];
    const std::string startFolder = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    for (auto& dump : options.dumpFrames) dump.second = Absolute(dump.second, startFolder);
    for (auto& dump : options.dumpReplayFrames) dump.second = Absolute(dump.second, startFolder);
    options.dumpDir = Absolute(options.dumpDir, startFolder);
    options.dataHome = Absolute(options.dataHome, startFolder);
    options.wavPath = Absolute(options.wavPath, startFolder);
    options.replayDigestsPath = Absolute(options.replayDigestsPath, startFolder);
    if (!options.dataHome.empty()) setenv("XDG_DATA_HOME", options.dataHome.c_str(), 1);

    if (options.slowWritesMicros != 0) {
        FIOFaultRec slow;
        slow.writeDelayMicros = static_cast<long>(options.slowWritesMicros);
        FIOFault_Arm(slow);
    }
    if (I_SystemInit(1) != 0) {
        std::fprintf(stderr, "vantor-headless: the headless platform did not start\n");
        return 1;
    }
    if (!options.scriptPath.empty()) {
        std::string text;
        std::string error;
        if (!ReadWholeFile(options.scriptPath, &text)) {
            std::fprintf(stderr, "vantor-headless: cannot read %s\n", options.scriptPath.c_str());
            I_SystemShutdown();
            return 1;
        }
        if (I_HeadlessLoadScript(text, &error) != 0) {
            std::fprintf(stderr, "vantor-headless: %s: %s\n", options.scriptPath.c_str(),
                         error.c_str());
            I_SystemShutdown();
            return 1;
        }
    }

    WavWriter wav;
    const bool recording = !options.wavPath.empty();
    if (recording && !wav.Open(options.wavPath)) {
        std::fprintf(stderr, "vantor-headless: cannot write %s\n", options.wavPath.c_str());
        I_SystemShutdown();
        return 1;
    }
    bool wavFailed = false;

    unsigned long presented = 0;
    int writeFailures = 0;
    long replayStartCount = -1;
    std::string replayDigests;
    bool replayOver = false;  // the first watched replay's frames have all gone by
    I_HeadlessSetFrameObserver([&](const I_HeadlessFrame& frame) {
        auto dump = [&](const std::string& path) {
            if (!WritePpm(path, frame)) {
                std::fprintf(stderr, "vantor-headless: cannot write %s\n", path.c_str());
                ++writeFailures;
            }
        };
        auto chosen = options.dumpFrames.find(frame.frameNumber);
        if (chosen != options.dumpFrames.end()) dump(chosen->second);
        // Only the first watched replay: each of its frames is dumped once.
        const int replayFrame = Mode_Game_ReplayFrame();
        auto replayChosen = options.dumpReplayFrames.find(static_cast<uint32_t>(replayFrame));
        if (replayFrame == 0 && replayStartCount < 0)
            replayStartCount = Mode_Game_StartFrameCount();
        if (replayStartCount >= 0 && replayFrame < 0) replayOver = true;
        if (replayFrame >= 0 && !replayOver && !options.replayDigestsPath.empty()) {
            replayDigests += std::to_string(replayFrame) + " " + FrameDigest(frame) + "\n";
        }
        if (replayFrame >= 0 && replayChosen != options.dumpReplayFrames.end()) {
            dump(replayChosen->second);
            options.dumpReplayFrames.erase(replayChosen);
        }
        if (options.dumpEvery != 0 && frame.frameNumber % options.dumpEvery == 0) {
            dump(NumberedFramePath(options.dumpDir, frame.frameNumber));
        }
        if (recording && !wavFailed) {
            wavFailed = !wav.AppendGameFrame();
            WaitForSynthWorker();
        }
        if (++presented == options.frameLimit) I_PostQuitMessage(kFrameLimitExitCode);
    });

    std::vector<char*> gameArgv = {argv[0]};
    if (!options.replayPath.empty()) gameArgv.push_back(&options.replayPath[0]);
    gameArgv.push_back(nullptr);
    const int code = GameMain(static_cast<int>(gameArgv.size()) - 1, gameArgv.data());

    I_HeadlessSetFrameObserver(nullptr);
    kt.Dispose();
    I_SystemShutdown();
    if (!options.replayDigestsPath.empty() &&
        !WriteText(options.replayDigestsPath, replayDigests)) {
        std::fprintf(stderr, "vantor-headless: cannot write %s\n",
                     options.replayDigestsPath.c_str());
        ++writeFailures;
    }
    if (recording && (!wav.Finish() || wavFailed)) {
        std::fprintf(stderr, "vantor-headless: cannot write %s\n", options.wavPath.c_str());
        ++writeFailures;
    }

    // Ending at the frame limit is the run that was asked for, so the process
    // succeeds; a game that ended on its own passes its own code on.
    const bool limitReached = presented >= options.frameLimit;
    std::printf("frames presented: %lu\n", presented);
    if (replayStartCount >= 0)
        std::printf("replay run began at frame count: %ld\n", replayStartCount);
    if (limitReached) std::printf("frame limit reached\n");
    std::printf("exit code: %d\n", code);
    if (writeFailures != 0) return 1;
    return limitReached ? 0 : code;
}
