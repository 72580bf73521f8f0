// Every input that ever troubled one of the fuzzers, plus the hand-made
// hostile ones, replayed through the same step its fuzzer runs: one runner
// for every target. (What the hand-made inputs must lead to is tested beside
// each target, in its *_fuzz_regress_test.cpp.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/ldaloader_fuzz_step.h"
#include "fuzz/music_fuzz_step.h"
#include "fuzz/netclient_fuzz_step.h"
#include "fuzz/pxl_fuzz_step.h"
#include "fuzz/records_fuzz_step.h"
#include "fuzz/regression_files.h"
#include "fuzz/replay_fuzz_step.h"
#include "fuzz/routetext_fuzz_step.h"
#include "fuzz/scored_fuzz_step.h"
#include "fuzz/scoredservice_fuzz_step.h"
#include "fuzz/settings_fuzz_step.h"
#include "fuzz/songtext_fuzz_step.h"
#include "temp_dir.h"

namespace {

struct FuzzTarget {
    const char* folder;  // under tests/fuzz/regressions/
    std::string (*step)(const uint8_t* data, size_t size);
};

const FuzzTarget kTargets[] = {
    {"ldaloader", LDAFuzzStep},
    {"music", MusicFuzzStep},
    {"netclient", NetFuzzStep},
    {"pxl", PxlFuzzStep},
    {"records", RecordsFuzzStep},
    {"replay", ReplayFuzzStep},
    {"routetext", RouteFuzzStep},
    {"scored", ScoredFuzzStep},
    {"scoredservice", ScoredServiceFuzzStep},
    {"settings", SettingsFuzzStep},
    {"songtext", SongFuzzStep},
};

class FuzzRegression : public ::testing::TestWithParam<FuzzTarget> {
protected:
    // The steps that save files do it in a data folder of their own.
    void SetUp() override { ASSERT_TRUE(dataHome.Ok()); }

    TestTempDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", dataHome.path.c_str()};
};

TEST_P(FuzzRegression, EveryKeptInputIsHandled) {
    const std::string dir = RegressionDir(GetParam().folder);
    const std::vector<std::string> names = RegressionFiles(dir);
    ASSERT_FALSE(names.empty()) << "no inputs in " << dir;
    for (const std::string& name : names) {
        const std::vector<uint8_t> input = ReadRegressionInput(dir, name);
        EXPECT_EQ(GetParam().step(input.data(), input.size()), "") << name;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<FuzzTarget>& info) {
                             return std::string(info.param.folder);
                         });

}  // namespace
