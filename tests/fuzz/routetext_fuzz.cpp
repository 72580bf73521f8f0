// libFuzzer target for routes: every input is route text for the data
// build's compiler and binary route data for the game's loader and route
// reader, each refused with a reason or read consistently (see
// routetext_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "routetext_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = RouteFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "routetext_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
