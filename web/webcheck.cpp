// vantor-web-check: the web build's own arithmetic, run in Node.js, for the
// tests that compare it with the desktop build's.
//
//   node vantor-web-check.js replays CAR.DAT FILE...   one check line per replay
//   node vantor-web-check.js atan2 N                    digest of the tilts
//
// replays re-runs each replay with the simulation compiled to WebAssembly and
// prints the line `vantor-replay check` prints. atan2 prints the FNV-1a
// digest of the bits of PortAtan2(y, 256) for every integer y from -N to N,
// as `vantor-atan2check --digest N` does. Exit status 0, 1 when a replay
// could not be checked, 2 on bad usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/portmath.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replayrun.h"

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
                 "       vantor-web-check atan2 N\n");
    return 2;
}
