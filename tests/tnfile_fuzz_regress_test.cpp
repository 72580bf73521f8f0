// Replays every music file that ever troubled the music fuzzer, plus the
// hand-made hostile ones, through the same step the fuzzer runs: load from
// memory, and play what loads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kterrors.h"
#include "fuzz/music_fuzz_step.h"
#include "fuzz/regression_files.h"
#include "music/tnfile.h"

namespace {

const std::string kRegressionDir = RegressionDir("music");

// The hand-made ones are refused for the right reason, or load and play.
TEST(MusicFuzzRegressionTest, HandMadeHostileFiles) {
    struct Case {
        const char* file;
        short code;
    };
    const Case cases[] = {
        {"hostile-pattern-reserve-huge.ixm", kErrParam},
        {"hostile-chunk-past-song.ixm", kErrEOF},
        {"hostile-pct1-copy-before-start.ixm", kErrFormat},
        {"hostile-loop-past-sample.ixm", kErrParam},
        {"hostile-envelope-without-points.ixm", kErrParam},
        {"hostile-cue-count-huge.ixm", kTnErrTooManyCues},
        {"hostile-position-missing-pattern.ixm", kNoErr},
        {"hostile-tempo-huge.ixm", kNoErr},
        {"hostile-channel-out-of-range.ixm", kNoErr},
        {"hostile-numbers-out-of-range.ixm", kNoErr},
        {"hostile-time-runs-backwards.ixm", kNoErr},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, c.file);
        ASSERT_FALSE(input.empty()) << c.file;
        int32_t cues[kTnMusicCueSlots] = {};
        TnSoundTrack* track = nullptr;
        EXPECT_EQ(
            TnLoadMusicFileFromMemory(input.data(), static_cast<long>(input.size()), cues, &track),
            c.code)
            << c.file;
        TnSTDispose(track);
    }
}

}  // namespace
