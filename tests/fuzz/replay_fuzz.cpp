// libFuzzer target for replay files: every input is a replay file that the
// game's loader, the replay tool's check and the companion tool's replay
// list must each refuse or read as the format says (see replay_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "replay_fuzz_step.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (FuzzPrivateDataHome().empty()) {
        std::fprintf(stderr, "replay_fuzz: cannot make a private data folder\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = ReplayFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "replay_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
