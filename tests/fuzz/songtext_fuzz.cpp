// libFuzzer target for the song text: every input is a song file that the
// data build's compiler must refuse with its line, or compile into a song
// whose music file loads and plays (see songtext_fuzz_step.h).
#include <cstdio>
#include <cstdlib>

#include "songtext_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string problem = SongFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "songtext_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
