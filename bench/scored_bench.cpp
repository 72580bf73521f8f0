// The score server's work per upload without the network: re-running the
// replay (the golden run of route 808, 46 s of play), and storing it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "server/scored_db.h"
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

namespace {

// Storing verified uploads as the server does, handed to the store's writer
// 64 at a time: the lookup of each key, the insert, and the commits they
// share, into a database that grows as it runs. Real time, as the work is
// on the writer's thread.
void BM_ScoredDbAddRun(benchmark::State& state) {
    char folder[] = "/tmp/vantor-bench-db-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("cannot make a temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/runs.sqlite";
    {
        ScoredDb db;
        std::string error;
        if (!db.Open(path, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const std::string replay(1200, 'r');
        ScoredRunRow run = ScoredRunRow();
        run.route = 808;
        run.time = 2760;
        run.distance = 1000;
        run.finished = true;
        run.frames = 3853;
        run.uploadedAt = 1;
        run.uploadedBy = "127.0.0.1";
        uint64_t number = 0;
        std::atomic<bool> failed(false);
        for (auto _ : state) {
            std::string key(32, '\0');
            for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(number >> (8 * i));
            key[8] = static_cast<char>(number * 2654435761u);  // spread, as a hash is
            ++number;
            db.AddRunThen(run, key, replay, 0, [&failed](ScoredStore::AddResult result,
                                                      const ScoredRunRow&) {
                if (result != ScoredStore::kAdded) failed = true;
            });
            if (number % 64 == 0) db.FinishAdds();
        }
        db.FinishAdds();
        if (failed) state.SkipWithError("a run was not stored");
    }
    for (const char* name : {"/runs.sqlite", "/runs.sqlite-wal", "/runs.sqlite-shm"}) {
        std::remove((std::string(folder) + name).c_str());
    }
    rmdir(folder);
}
BENCHMARK(BM_ScoredDbAddRun)->Unit(benchmark::kMicrosecond)->MinTime(3.0)->UseRealTime();

}  // namespace
