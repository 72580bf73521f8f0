// vantor-web-check: the web build's own arithmetic, run in Node.js, for the
// tests that compare it with the desktop build's.
//
//   node vantor-web-check.js replays CAR.DAT FILE...   one check line per replay
//   node vantor-web-check.js atan2 N                    digest of the tilts
//   node vantor-web-check.js frames CAR.DAT FILE COUNT  digest of every frame
//
// replays re-runs each replay with the simulation compiled to WebAssembly and
// prints the line `vantor-replay check` prints. atan2 prints the FNV-1a
// digest of the bits of PortAtan2(y, 256) for every integer y from -N to N,
// as `vantor-atan2check --digest N` does. frames plays the replay with the
// web viewer (the engine's frame count starting from COUNT) and prints the
// FNV-1a digest of each shown frame's RGB bytes, one line per frame, as
// `vantor-headless --replay-digests` writes the game's. Exit status 0, 1
// when a replay could not be checked or shown, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/portmath.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replayrun.h"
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
                 "       vantor-web-check frames CAR.DAT FILE START_FRAME_COUNT\n");
    return 2;
}
