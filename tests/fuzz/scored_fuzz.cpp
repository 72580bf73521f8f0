// libFuzzer target for the score server's readers of client input: upload
// forms with their Base64 replays, replay files re-run by the verifier,
// entry forms and Content-Type headers (see scored_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "scored_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = ScoredFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "scored_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
