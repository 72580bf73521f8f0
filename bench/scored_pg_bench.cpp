// The PostgreSQL store's table rebuild: TableRuns on a database that
// bench/scored_pg_bench.sh filled with a million entered runs (the score
// server rebuilds its tables this way at every change). Skipped unless
// VANTOR_BENCH_PG_URI names that database.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "server/scored_pg.h"

namespace {

void BM_ScoredPgTableRuns(benchmark::State& state) {
    const char* uri = std::getenv("VANTOR_BENCH_PG_URI");
    if (uri == nullptr) {
        state.SkipWithError("VANTOR_BENCH_PG_URI is not set (bench/scored_pg_bench.sh sets it)");
        return;
    }
    ScoredPgStore store;
    std::string error;
    if (!store.Open(uri, &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    state.counters["runs"] = static_cast<double>(store.CountRuns());
    std::vector<ScoredRunRow> runs;
    for (auto _ : state) {
        if (!store.TableRuns(&runs)) state.SkipWithError("the tables could not be read");
        benchmark::DoNotOptimize(runs.data());
    }
    state.counters["rows"] = static_cast<double>(runs.size());
}
BENCHMARK(BM_ScoredPgTableRuns)->Unit(benchmark::kMicrosecond);

}  // namespace
