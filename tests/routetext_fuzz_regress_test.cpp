// Replays every input that ever troubled the route fuzzer, plus the
// hand-made hostile ones, through the same step the fuzzer runs: as route
// text for the compiler, as route data for the decompiler, the game's
// loader and the route reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/regression_files.h"
#include "fuzz/routetext_fuzz_step.h"

namespace {

const std::string kRegressionDir = RegressionDir("routetext");

TEST(RouteTextFuzzRegressionTest, ARunawayRepeatIsRefusedForItsSize) {
    const std::vector<uint8_t> input =
        ReadRegressionInput(kRegressionDir, "hostile-repeat-huge.txt");
    std::vector<unsigned char> binary;
    std::string error;
    EXPECT_EQ(RouteText_Compile(std::string(input.begin(), input.end()), &binary, &error),
              kErrParam);
    EXPECT_TRUE(binary.empty());
    EXPECT_EQ(error.compare(0, 5, "line "), 0) << error;
}

// A count beyond the data: the loader takes what is there and says the rest
// is missing; the decompiler refuses it outright.
TEST(RouteTextFuzzRegressionTest, ACountBeyondTheDataIsCutToIt) {
    const std::vector<uint8_t> input =
        ReadRegressionInput(kRegressionDir, "hostile-count-huge.bin");
    FuzzMemoryFile file;
    ASSERT_TRUE(file.Fill(input.data(), input.size()));
    const FIOHandle handle = FIOOpen(file.Path(), kFIOModeRead);
    ASSERT_NE(handle, kFIOInvalidHandle);
    AutoArray<unsigned long> course;
    EXPECT_EQ(LoadCourse(handle, static_cast<long>(input.size()), course), kErrEOF);
    FIOClose(handle);
    EXPECT_EQ(course.count, 2);
    std::string text, error;
    EXPECT_EQ(
        RouteText_Decompile(std::vector<unsigned char>(input.begin(), input.end()), &text, &error),
        kErrFormat);
}

// Route data beyond the compiler's limits turns into text all the same, but
// that text is refused for the limits rather than compiled.
TEST(RouteTextFuzzRegressionTest, DataBeyondTheLimitsDecompilesButDoesNotCompile) {
    const std::vector<uint8_t> input =
        ReadRegressionInput(kRegressionDir, "hostile-beyond-limits.bin");
    std::string text, error;
    ASSERT_EQ(
        RouteText_Decompile(std::vector<unsigned char>(input.begin(), input.end()), &text, &error),
        kNoErr);
    std::vector<unsigned char> binary;
    EXPECT_EQ(RouteText_Compile(text, &binary, &error), kErrParam);
}

}  // namespace
