// Replays every pair of record files that ever troubled the records fuzzer,
// plus the hand-made hostile ones, through the same step the fuzzer runs:
// load and merge as the game does, draw every row, save and read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/records_fuzz_step.h"
#include "fuzz/regression_files.h"
#include "temp_dir.h"

namespace {

const std::string kRegressionDir = RegressionDir("records");

class RecordsFuzzRegressionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataHome.Ok()); }

    std::string RunInput(const char* file) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, file);
        return RecordsFuzzStep(input.data(), input.size());
    }

    TestTempDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", dataHome.path.c_str()};
};

// Tables out of order, with a duplicate and runs of no distance, merge by the
// merge's own rule: each downloaded entry goes above the first it beats.
TEST_F(RecordsFuzzRegressionTest, DisorderedTablesMergeEntryByEntry) {
    ASSERT_EQ(RunInput("hostile-unsorted-and-zero-distance.bin"), "");
    const EEEntryRec* route0 = gEE.routes[0].entries;
    EXPECT_EQ(route0[0].name, 0x43000000u);
    EXPECT_EQ(route0[1].name, 0x41424300u);
    EXPECT_EQ(route0[2].name, 0x42000000u);
    EXPECT_EQ(route0[3].name, 0x41424300u);
    EXPECT_EQ(gEE.routes[0].starts, 5u);
    // An empty place beats a run of no distance: it takes the top, and the
    // store's slowest entry falls off.
    const EEEntryRec* route4 = gEE.routes[4].entries;
    EXPECT_EQ(route4[0].time, 0u);
    EXPECT_EQ(route4[1].time, 1u);
    EXPECT_EQ(route4[15].time, 15u);
}

// The score file fetched by the download merges exactly like the same file
// put in place.
TEST_F(RecordsFuzzRegressionTest, ADownloadedScoreFileMergesLikeOneOnDisk) {
    ASSERT_EQ(RunInput("hostile-unsorted-and-zero-distance.bin"), "");
    static EEDataRec onDisk;
    onDisk = gEE;
    ASSERT_EQ(RunInput("hostile-unsorted-downloaded.bin"), "");
    EXPECT_EQ(std::memcmp(&gEE, &onDisk, sizeof gEE), 0);
    EXPECT_EQ(gEE.routes[0].entries[0].name, 0x43000000u);
}

TEST_F(RecordsFuzzRegressionTest, WithoutAStoreTheScoreFileIsTheStore) {
    ASSERT_EQ(RunInput("hostile-store-missing.bin"), "");
    EXPECT_EQ(gEE.routes[7].entries[0].name, 0x4A4B4C00u);
    EXPECT_EQ(gEE.routes[7].starts, 3u);
}

TEST_F(RecordsFuzzRegressionTest, TwoDamagedFilesDoNotLoad) {
    ASSERT_EQ(RunInput("hostile-both-damaged.bin"), "");
    EXPECT_NE(LoadEEPROM(), kNoErr);
}

}  // namespace
