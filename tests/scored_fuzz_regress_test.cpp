// Replays every input that ever troubled the score server's fuzzer, plus
// hand-made hostile ones, through the same step the fuzzer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/regression_files.h"
#include "fuzz/scored_fuzz_step.h"

namespace {

const std::string kScoredRegressionDir = RegressionDir("scored");

// The hand-made ones are refused (or accepted) for the right reason, not
// just survived.
TEST(ScoredFuzzRegression, HandMadeHostileInputs) {
    struct Case {
        const char* file;
        int form;     // ScoredUploadError, or -1 when the input is no form
        int verdict;  // ScoredVerdict of the replay, or -1 when none is read
    };
    const Case cases[] = {
        {"hostile-genuine-upload-r811.bin", kScoredUploadOk, kScoredAccepted},
        {"hostile-base64-garbage.bin", kScoredUploadBadBase64, -1},
        {"hostile-boundary-in-content.bin", kScoredUploadBadBase64, -1},
        {"hostile-part-header-unterminated.bin", kScoredUploadMalformed, -1},
        {"hostile-huge-stream-length.bin", -1, kScoredWrongLength},
        {"hostile-header-only.bin", -1, kScoredBadCheckValue},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kScoredRegressionDir, c.file);
        ASSERT_GE(input.size(), 2u) << c.file;
        const std::string rest(input.begin() + 1, input.end());
        std::string replay = rest;
        if (c.form >= 0) {
            EXPECT_EQ(ScoredUpload_ParseForm("multipart/form-data; boundary=------AaXx00",
                                             rest.data(), rest.size(), kScoredBase64Limit, &replay),
                      c.form)
                << c.file;
        }
        if (c.verdict >= 0) {
            ScoredRunRec run;
            EXPECT_EQ(ScoredVerify_Replay(ScoredFuzzRoutes(),
                                          reinterpret_cast<const unsigned char*>(replay.data()),
                                          replay.size(), kScoredFuzzMaxFrames, &run),
                      c.verdict)
                << c.file;
        }
    }
}

}  // namespace
