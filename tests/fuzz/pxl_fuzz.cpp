// libFuzzer target for the PXL decoder: every input is a PXL file that must
// be refused with a known code or decoded into a consistent picture, the
// same through memory and through the file layer.
#include <cstdio>
#include <cstdlib>

#include "pxl_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem = PxlFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "pxl_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
