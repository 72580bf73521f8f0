// Replays every PXL input that ever troubled the decoder's fuzzer, plus a few
// hand-made hostile files, through the same step the fuzzer runs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/PixLayer.h"
#include "fuzz/pxl_fuzz_step.h"

namespace {

const std::string kPxlRegressionDir = std::string(VANTOR_TEST_DATA_DIR) + "/fuzz/regressions/pxl";

std::vector<std::string> PxlRegressionFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kPxlRegressionDir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadPxlInput(const std::string& name) {
    std::ifstream in(kPxlRegressionDir + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PxlFuzzRegression, EveryKeptInputIsHandled) {
    const std::vector<std::string> names = PxlRegressionFiles();
    ASSERT_FALSE(names.empty()) << "no inputs in " << kPxlRegressionDir;
    for (const std::string& name : names) {
        const std::vector<uint8_t> input = ReadPxlInput(name);
        EXPECT_EQ(PxlFuzzStep(input.data(), input.size()), "") << name;
    }
}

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
        const std::vector<uint8_t> input = ReadPxlInput(c.file);
        ASSERT_GE(input.size(), 8u) << c.file;
        PxlFuzzOutcome outcome;
        EXPECT_EQ(PxlFuzzFileRoute(input.data(), input.size(), outcome), "") << c.file;
        EXPECT_EQ(outcome.code, c.code) << c.file;
    }
}

}  // namespace
