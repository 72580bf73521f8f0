// libFuzzer target for the network clients' answers: every input is a
// server's (or a proxy's) answer that the line reader, the score download
// and the tool's upload must each take apart without fault and without
// handing out what the answer does not hold (see netclient_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "netclient_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = NetFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "netclient_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
