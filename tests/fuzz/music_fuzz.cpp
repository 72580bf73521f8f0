// libFuzzer target for the music file: every input is a music file (cue
// header and song) that must be refused with a known code, or load into a
// consistent track that then plays without fault.
#include <cstdio>
#include <cstdlib>

#include "music_fuzz_step.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string problem = MusicFuzzStep(data, size);
    if (!problem.empty()) {
        std::fprintf(stderr, "music_fuzz: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
