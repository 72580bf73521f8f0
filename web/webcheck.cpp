// vantor-web-check: the web build's own arithmetic, run in Node.js, for the
// tests that compare it with the desktop build's.
//
//   node vantor-web-check.js replays CAR.DAT FILE...   one check line per replay
//   node vantor-web-check.js atan2 N                    digest of the tilts
//   node vantor-web-check.js frames CAR.DAT FILE COUNT  digest of every frame
//   node vantor-web-check.js music CAR.DAT CUE SECONDS OUT.wav
//   node vantor-web-check.js effects CUE TIMES
//
// replays re-runs each replay with the simulation compiled to WebAssembly and
// prints the line `vantor-replay check` prints. atan2 prints the FNV-1a
// digest of the bits of PortAtan2(y, 256) for every integer y from -N to N,
// as `vantor-atan2check --digest N` does. frames plays the replay with the
// web viewer (the engine's frame count starting from COUNT) and prints the
// FNV-1a digest of each shown frame's RGB bytes, one line per frame, as
// `vantor-headless --replay-digests` writes the game's.
//
// music and effects take the sound as the page does: the engine's output
// on the web back end, pulled a game frame at a time (I_WebSoundFrame).
// music brings the music engine up as the game's boot does, plays the
// cue's position and writes SECONDS of it to OUT.wav as `vantor-music
// render` writes its file. effects starts the game's synthesizer with its
// effect hook and cues effect CUE TIMES times, each at a different point
// of the synthesizer's segments, and prints for each the frames of sound
// from the start of the cueing frame's sound to the effect's first sample
// (the synthesizer is silent otherwise), then the most of them. Exit status 0, 1
// when a replay could not be checked or shown, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "common/portmath.h"
#include "engine/ktcore.h"
#include "engine/ldaloader.h"
#include "game/car.music.h"
#include "game/car.sound.h"
#include "music/tnentry.h"
#include "platform/i_sound.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replayrun.h"
#include "web/i_web.h"
#include "web/viewer.h"

namespace {

uint64_t Atan2Digest(int64_t limit) {
    uint64_t digest = 14695981039346656037ull;
    for (int64_t n = -limit; n <= limit; ++n) {
        const double angle = PortAtan2(static_cast<double>(n), 256.0);
        uint64_t bits;
        std::memcpy(&bits, &angle, sizeof bits);
        for (int byte = 0; byte < 8; ++byte) {
            digest ^= (bits >> (8 * byte)) & 0xFF;
            digest *= 1099511628211ull;
        }
    }
    return digest;
}

// FNV-1a over the red, green and blue bytes of an RGBA picture.
uint64_t PictureDigest(const unsigned char* rgba, size_t pixels) {
    uint64_t digest = 14695981039346656037ull;
    for (size_t i = 0; i < pixels * 4; ++i) {
        if (i % 4 == 3) continue;
        digest ^= rgba[i];
        digest *= 1099511628211ull;
    }
    return digest;
}

int ShowFrames(const char* archive, const char* replay, uint32_t startFrameCount) {
    int err = Viewer_Open(archive, replay);
    if (err == 0) err = Viewer_Restart(startFrameCount);
    if (err != 0) {
        std::fprintf(stderr, "vantor-web-check: cannot show %s (error %d)\n", replay, err);
        return 1;
    }
    const size_t pixels = static_cast<size_t>(Viewer_Width()) * Viewer_Height();
    while (Viewer_Step() != 0) {
        std::printf("%d %016llx\n", Viewer_FrameNumber(),
                    static_cast<unsigned long long>(PictureDigest(Viewer_Picture(), pixels)));
    }
    return 0;
}

int CheckReplays(int count, char** files, const char* archive) {
    const short loaded = ReplayTool_LoadRoutes(archive);
    if (loaded != 0) {
        std::fprintf(stderr, "vantor-web-check: cannot read the routes from %s (error %d)\n",
                     archive, loaded);
        return 2;
    }
    int status = 0;
    for (int i = 0; i < count; ++i) {
        ReplayToolCheck check;
        if (ReplayTool_CheckFile(files[i], kReplayToolDefaultMaxFrames, &check) != 0) status = 1;
        std::printf("%s\n", ReplayTool_CheckJson(check).c_str());
    }
    return status;
}

// ---- sound ----------------------------------------------------------------

std::vector<int16_t> gPulled;

void CollectSound(const int16_t* frames, int32_t count) {
    gPulled.insert(gPulled.end(), frames, frames + static_cast<size_t>(count) * 2);
}

short OpenSound() {
    static int window;  // the sound only keeps the address
    I_WebSetAudioSink(CollectSound);
    return kt.sound.Alloc(&window, 64, 4);
}

void PutLE(std::FILE* file, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++) std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

bool WriteWav(const char* path, const std::vector<int16_t>& samples) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    std::fputs("RIFF", file);
    PutLE(file, 36 + dataBytes, 4);
    std::fputs("WAVEfmt ", file);
    PutLE(file, 16, 4);
    PutLE(file, 1, 2);  // PCM
    PutLE(file, kISoundChannels, 2);
    PutLE(file, kISoundRate, 4);
    PutLE(file, kISoundRate * kISoundBytesPerFrame, 4);
    PutLE(file, kISoundBytesPerFrame, 2);
    PutLE(file, 16, 2);
    std::fputs("data", file);
    PutLE(file, dataBytes, 4);
    for (int16_t value : samples) PutLE(file, static_cast<uint16_t>(value), 2);
    const bool written = std::ferror(file) == 0;
    return std::fclose(file) == 0 && written;
}

int RenderMusic(const char* archive, int cue, int seconds, const char* output) {
    static TnParamBlock block;  // the game's boot keeps its own the same way
    gTnPB = &block;
    short err = OpenSound();
    LDALoader loader;
    // Any archive the data build wrote, as vantor-music reads it.
    if (err == kNoErr) err = loader.Open(archive, 0, 0, 0, 0, 0);
    if (err == kNoErr) err = Bios_Music_Init(loader);
    if (err != kNoErr) {
        std::fprintf(stderr, "vantor-web-check: the music of %s did not start (error %d)\n",
                     archive, err);
        return 1;
    }
    Bios_Music_Play(cue);
    const size_t wanted = static_cast<size_t>(seconds) * kISoundRate * 2;
    while (gPulled.size() < wanted) I_WebSoundFrame();
    gPulled.resize(wanted);
    Bios_Music_Shutdown();
    if (!WriteWav(output, gPulled)) {
        std::fprintf(stderr, "vantor-web-check: cannot write %s\n", output);
        return 1;
    }
    return 0;
}

// The first sample of sound at or after from, or -1.
long FirstSound(size_t from) {
    for (size_t i = from; i < gPulled.size(); ++i) {
        if (gPulled[i] != 0) return static_cast<long>((i - from) / 2);
    }
    return -1;
}

int MeasureEffects(int cue, int times) {
    short err = OpenSound();
    if (err == kNoErr) err = kt.synth.Init(&kt.sound, static_cast<unsigned long>(kISoundRate));
    if (err == kNoErr) err = Bios_Sound_Init();
    if (err != kNoErr) {
        std::fprintf(stderr, "vantor-web-check: the synthesizer did not start (error %d)\n", err);
        return 1;
    }
    long most = 0;
    for (int n = 0; n < times; ++n) {
        // One frame more each time: the cue falls at another point of the
        // segments, whose length (882 frames) is not a frame's (735).
        for (int wait = 0; wait <= n % 6; ++wait) I_WebSoundFrame();
        gPulled.clear();
        Bios_Sound_SE(cue);
        for (int frame = 0; frame < 30; ++frame) I_WebSoundFrame();
        const long latency = FirstSound(0);
        std::printf("%ld\n", latency);
        if (latency < 0) return 1;
        if (latency > most) most = latency;
        // Quiet again before the next: the cue's envelope has ended.
        Bios_Sound_Stop();
        gSEFlag.store(0);
        for (int frame = 0; frame < 10; ++frame) I_WebSoundFrame();
    }
    std::printf("most %ld\n", most);
    kt.synth.Dispose();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "replays") == 0) {
        return CheckReplays(argc - 3, argv + 3, argv[2]);
    }
    if (argc == 5 && std::strcmp(argv[1], "frames") == 0) {
        char* end = nullptr;
        const unsigned long long count = std::strtoull(argv[4], &end, 10);
        if (*end == '\0' && count <= UINT32_MAX) {
            return ShowFrames(argv[2], argv[3], static_cast<uint32_t>(count));
        }
    }
    if (argc == 6 && std::strcmp(argv[1], "music") == 0) {
        char* end = nullptr;
        const long cue = std::strtol(argv[3], &end, 10);
        char* secondsEnd = nullptr;
        const long seconds = std::strtol(argv[4], &secondsEnd, 10);
        if (*end == '\0' && *secondsEnd == '\0' && cue >= 0 && cue < 32 && seconds > 0 &&
            seconds <= 600) {
            return RenderMusic(argv[2], static_cast<int>(cue), static_cast<int>(seconds), argv[5]);
        }
    }
    if (argc == 4 && std::strcmp(argv[1], "effects") == 0) {
        char* end = nullptr;
        const long cue = std::strtol(argv[2], &end, 10);
        char* timesEnd = nullptr;
        const long times = std::strtol(argv[3], &timesEnd, 10);
        if (*end == '\0' && *timesEnd == '\0' && cue >= 0 && cue < 4 && times > 0 &&
            times <= 1000) {
            return MeasureEffects(static_cast<int>(cue), static_cast<int>(times));
        }
    }
    if (argc == 3 && std::strcmp(argv[1], "atan2") == 0) {
        char* end = nullptr;
        const long long limit = std::strtoll(argv[2], &end, 10);
        if (*end == '\0' && limit >= 0 && limit <= INT32_MAX) {
            std::printf("%016llx\n", static_cast<unsigned long long>(Atan2Digest(limit)));
            return 0;
        }
    }
    std::fprintf(stderr,
                 "usage: vantor-web-check replays CAR.DAT FILE...\n"
                 "       vantor-web-check atan2 N\n"
                 "       vantor-web-check frames CAR.DAT FILE START_FRAME_COUNT\n"
                 "       vantor-web-check music CAR.DAT CUE SECONDS OUT.wav\n"
                 "       vantor-web-check effects CUE TIMES\n");
    return 2;
}
