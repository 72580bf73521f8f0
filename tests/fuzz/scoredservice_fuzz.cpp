// libFuzzer target for the score server's request handlers: every input is
// a few requests (method, path, query, form or upload) that the service must
// answer with a known status and without echoing markup, and whose accepted
// uploads it must store and serve back (see scoredservice_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "scoredservice_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = ScoredServiceFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "scoredservice_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
