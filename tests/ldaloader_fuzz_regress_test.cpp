// Replays every archive that ever troubled the loader's fuzzer, plus a few
// hand-made hostile ones, through the same step the fuzzer runs.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "fuzz/ldaloader_fuzz_step.h"

namespace {

const std::string kRegressionDir = std::string(VANTOR_TEST_DATA_DIR) + "/fuzz/regressions/ldaloader";

std::vector<std::string> RegressionFiles() {
    std::vector<std::string> names;
    if (DIR* dir = opendir(kRegressionDir.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LDALoaderFuzzRegressionTest, EveryKeptInputIsHandled) {
    std::vector<std::string> names = RegressionFiles();
    ASSERT_FALSE(names.empty()) << "no inputs in " << kRegressionDir;
    for (const std::string& name : names) {
        std::vector<uint8_t> input = ReadWholeFile(kRegressionDir + "/" + name);
        EXPECT_EQ(LDAFuzzStep(input.data(), input.size()), "") << name;
    }
}

// The hand-made ones are refused for the right reason, not just survived.
TEST(LDALoaderFuzzRegressionTest, HandMadeHostileArchives) {
    struct Case {
        const char* file;
        short openCode;
    };
    const Case cases[] = {
        {"name_without_terminator.lda", kErrFormat},
        {"count_huge.lda", kErrFormat},
        {"index_length_past_file.lda", kErrFormat},
        {"entries_outside_file.lda", kNoErr},
    };
    for (const Case& c : cases) {
        std::string path = kRegressionDir + "/" + c.file;
        LDALoader loader;
        EXPECT_EQ(loader.Open(path.c_str(), 0, 0, 0, 0, 0), c.openCode) << c.file;
        for (int entry = 0; entry < loader.count; ++entry) {
            FIOHandle file = kFIOInvalidHandle;
            EXPECT_EQ(loader.SeekData(entry, &file), kErrFormat) << c.file << " entry " << entry;
        }
    }
}

}  // namespace
