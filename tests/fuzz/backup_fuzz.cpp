// libFuzzer target for the records' archive the game page loads: every
// input is read as a zip and loaded into a private data folder, and must be
// refused whole or written exactly (see backup_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "backup_fuzz_step.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (FuzzPrivateDataHome().empty()) {
        std::fprintf(stderr, "backup_fuzz: cannot make a private data folder\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = BackupFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "backup_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
