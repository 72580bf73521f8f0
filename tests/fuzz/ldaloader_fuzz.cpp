// libFuzzer target for the data archive loader: every input is an archive
// file that must be refused with a known code or read back consistently.
#include <cstdio>
#include <cstdlib>

#include "ldaloader_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem = LDAFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "ldaloader_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
