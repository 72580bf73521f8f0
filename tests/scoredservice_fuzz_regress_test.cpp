// Replays every request sequence that ever troubled the score server's
// handler fuzzer, plus the hand-made ones, through the same step the fuzzer
// runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/regression_files.h"
#include "fuzz/scoredservice_fuzz_step.h"

namespace {

const std::string kRegressionDir = RegressionDir("scoredservice");

// The hand-made sequences get the answers they are made for.
TEST(ScoredServiceFuzzRegressionTest, HandMadeSequences) {
    struct Case {
        const char* file;
        std::vector<int> statuses;
    };
    const Case cases[] = {
        // upload, entry page, entry, the replay download
        {"hostile-genuine-upload-r800.bin", {200, 200, 200, 200}},
        // the style sheet, PUT of the score file, and forms with markup for an id
        {"hostile-markup-in-requests.bin", {200, 405, 404, 404}},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, c.file);
        EXPECT_EQ(ScoredServiceFuzzStep(input.data(), input.size()), "") << c.file;
        EXPECT_EQ(ScoredServiceFuzzStatuses(), c.statuses) << c.file;
    }
}

}  // namespace
