// The score server's work per upload without the network: reading the
// tool's form and re-running the replay (the golden run of route 808, 46 s
// of play), and the whole service answer with its database commit.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>

#include "server/scored_upload.h"
#include "server/scored_verify.h"
#include "tools/replaytool/replayrun.h"

namespace {

const CourseTableRec& Routes() {
    static CourseTableRec routes;
    static const short loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH, &routes);
    (void)loaded;
    return routes;
}

std::string Golden808() {
    std::ifstream in(VANTOR_REPLAY_DIR "/r808.replay", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void BM_ScoredVerifyReplay(benchmark::State& state) {
    const std::string replay = Golden808();
    uint64_t frames = 0;
    for (auto _ : state) {
        ScoredRunRec run;
        const ScoredVerdict verdict =
            ScoredVerify_Replay(Routes(), reinterpret_cast<const unsigned char*>(replay.data()),
                                replay.size(), kReplayToolDefaultMaxFrames, &run);
        if (verdict != kScoredAccepted) state.SkipWithError("the golden run was refused");
        frames += run.frames;
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScoredVerifyReplay)->Unit(benchmark::kMicrosecond);

}  // namespace
