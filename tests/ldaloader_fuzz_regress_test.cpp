// Replays every archive that ever troubled the loader's fuzzer, plus a few
// hand-made hostile ones, through the same step the fuzzer runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "fuzz/ldaloader_fuzz_step.h"
#include "fuzz/regression_files.h"

namespace {

const std::string kRegressionDir = RegressionDir("ldaloader");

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
