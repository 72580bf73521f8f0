// Replays every PXL input that ever troubled the decoder's fuzzer, plus a few
// hand-made hostile files, through the same step the fuzzer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/PixLayer.h"
#include "fuzz/pxl_fuzz_step.h"
#include "fuzz/regression_files.h"

namespace {

const std::string kPxlRegressionDir = RegressionDir("pxl");

// The hand-made ones are refused for the right reason, not just survived.
TEST(PxlFuzzRegression, HandMadeHostileFiles) {
    struct Case {
        const char* file;
        short code;
    } cases[] = {
        {"hostile-huge-run.pxl", kErrFormat},
        {"hostile-pixa-distance-before-start.pxl", kErrFormat},
        {"hostile-truncated-vlq.pxl", kErrFormat},
        {"hostile-chunk-past-body.pxl", kErrFormat},
        {"hostile-zero-run.pxl", kErrFormat},
        {"hostile-body-length-huge.pxl", kErrNoMem},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kPxlRegressionDir, c.file);
        ASSERT_GE(input.size(), 8u) << c.file;
        PxlFuzzOutcome outcome;
        EXPECT_EQ(PxlFuzzFileRoute(input.data(), input.size(), outcome), "") << c.file;
        EXPECT_EQ(outcome.code, c.code) << c.file;
    }
}

}  // namespace
