// How fast a run can be simulated without a display: the score server and
// vantor-replay re-run whole replays, so an hour of play must verify in well
// under a second.
#include <benchmark/benchmark.h>

#include "game/car.course.h"
#include "game/car.sim.h"

namespace {

// A button counter as the frame call keeps it: 1 just pressed, above 1
// held, -1 just released, 0 up.
int NextCounter(int counter, bool down) {
    if (down) return counter < 1 ? 1 : counter + 1;
    return counter > 0 ? -1 : 0;
}

// An infinite route driven at a steady 40-42 km/h, the speed that keeps the
// car on the ground over the generated road; a run that ends starts again.
void BM_RunSimulation(benchmark::State& state) {
    Course_SetupLengths();
    const int kInfiniteRoute = 11;
    CarSimRec sim;
    CarSim_Start(&sim, kInfiniteRoute, 20261215u, 0);
    int brake = 0;
    int accelerate = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        if (sim.state >= kCarSimEnded) CarSim_Start(&sim, kInfiniteRoute, 20261215u, 0);
        accelerate = NextCounter(accelerate, sim.speed < 41 * kCarSimKmh);
        brake = NextCounter(brake, sim.speed > 42 * kCarSimKmh);
        CarSim_Step(&sim, brake, accelerate);
        ++frames;
    }
    state.SetItemsProcessed(frames);
}
BENCHMARK(BM_RunSimulation);

}  // namespace
