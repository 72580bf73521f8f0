// Replays every archive that ever troubled the records' archive fuzzer, plus
// the hand-made hostile ones and archives made by other tools (zip -0,
// Python's zipfile), through the same step the fuzzer runs; and says of
// each hand-made one whether the page's load takes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/backup_fuzz_step.h"
#include "fuzz/regression_files.h"
#include "temp_dir.h"

namespace {

const std::string kRegressionDir = RegressionDir("backup");

class BackupFuzzRegressionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataHome.Ok()); }

    TestTempDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", dataHome.path.c_str()};
};

TEST_F(BackupFuzzRegressionTest, EveryKeptInputKeepsThePromises) {
    const std::vector<std::string> files = RegressionFiles(kRegressionDir);
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, file);
        EXPECT_EQ(BackupFuzzStep(input.data(), input.size()), "") << file;
    }
}

TEST_F(BackupFuzzRegressionTest, HandMadeArchivesAreTakenOrRefusedForTheirReason) {
    struct Case {
        const char* file;
        int written;         // files loaded; 0 when refused
        const char* reason;  // in the refusal
    };
    const Case cases[] = {
        {"valid-stored.zip", 2, ""},
        {"valid-zip0-with-folder.zip", 3, ""},
        {"hostile-absolute.zip", 0, "\"/vntr.ini\" is not a file"},
        {"hostile-climbing.zip", 0, "\"../vntr.ini\" is not a file"},
        {"hostile-crc.zip", 0, "CRC"},
        {"hostile-cut.zip", 0, "cut short"},
        {"hostile-deflated.zip", 0, "compressed"},
        {"hostile-end-record-only.zip", 0, "directory is outside it"},
        {"hostile-oversize-entry.zip", 0, "wrong size"},
        {"hostile-replay-of-another-route.zip", 0, "route 800, not of its own"},
        {"hostile-twice.zip", 0, "twice"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, c.file);
        ASSERT_FALSE(input.empty()) << c.file;
        int written = -1;
        std::string why;
        const int result =
            Backup_RestoreUpload(input.data(), input.size(), "records.zip", &written, &why);
        EXPECT_EQ(written, c.written) << c.file << ": " << why;
        EXPECT_EQ(result == 0, c.written > 0) << c.file;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.file << ": " << why;
    }
}

}  // namespace
