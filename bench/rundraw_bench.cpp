// One frame of a route run as the player sees it: scenery with both bands,
// 16 road signs, the ground and road line, the car, the dashboard with its
// needle, the replay notice and a message line, all drawn into kt.screen.
// It runs on the main thread every frame, so it must leave most of the
// 16.7 ms to the simulation, the sound cues and the presentation.
#include <benchmark/benchmark.h>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "game/car.rundraw.h"
#include "platform/i_system.h"
#include "tests/rundraw_art.h"

namespace {

void BM_RunFrameDraw(benchmark::State& state) {
    if (I_SystemInit(1) != 0 || kt.Init(nullptr, "Vantor", 320, 240, 0, 0, 1, 1024) != kNoErr ||
        ArtMakeAll() != kNoErr) {
        state.SkipWithError("headless Init failed");
        ArtDisposeAll();
        kt.Dispose();
        I_SystemShutdown();
        return;
    }
    CarSimRec sim;
    ArtBusyRun(&sim);
    double needle = 0.0;
    uint32_t frame = 0;
    for (auto _ : state) {
        // The road moves on a column a frame, so the tiling and the stripes
        // do not repeat the same work frame after frame.
        sim.distance += 1;
        kt.frameCount = frame++;
        Mode_Game_DrawScenery(&sim);
        Mode_Game_DrawCar(&sim);
        Mode_Game_DrawDashboard(sim.timer, sim.distance, sim.speed, sim.air, &needle);
        Mode_Game_DrawNotices(0, 1);
        Mode_Game_CenteredImposer(frame == 1 ? "Run 500m" : nullptr, 0x7FFFFFFF, 0);
        benchmark::DoNotOptimize(kt.screen.pixels[0]);
    }
    Mode_Game_CenteredImposer(nullptr, -1, 0);
    ArtDisposeAll();
    kt.Dispose();
    I_SystemShutdown();
}
BENCHMARK(BM_RunFrameDraw);

}  // namespace
