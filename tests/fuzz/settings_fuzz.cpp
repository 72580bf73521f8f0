// libFuzzer target for the record store's two files: every input is a pair
// of record files (raw, or plain records scrambled into valid files) that
// must load, merge, draw and save as promised (see settings_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "settings_fuzz_step.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (FuzzPrivateDataHome().empty()) {
        std::fprintf(stderr, "settings_fuzz: cannot make a private data folder\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = SettingsFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "settings_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
