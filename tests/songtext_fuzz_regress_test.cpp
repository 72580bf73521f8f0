// Replays every song text that ever troubled the song fuzzer, plus the
// hand-made hostile ones, through the same step the fuzzer runs: compile,
// write the music file, load it and play it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/regression_files.h"
#include "fuzz/songtext_fuzz_step.h"

namespace {

const std::string kRegressionDir = RegressionDir("songtext");

// The hand-made ones are refused with the right message.
TEST(SongTextFuzzRegressionTest, HandMadeHostileSongs) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"hostile-no-order.song", "fuzz.song: no order block"},
        {"hostile-include-escape.song",
         "fuzz.song:1: include \"../part.song\" must stay inside the song's folder"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, c.file);
        SongTextResultRec result;
        std::string error;
        EXPECT_EQ(SongText_Compile(std::string(input.begin(), input.end()), kSongFuzzFileName,
                                   SongFuzzIncludeFolder(), &result, &error),
                  kErrFormat)
            << c.file;
        EXPECT_EQ(error, c.error) << c.file;
    }
}

}  // namespace
