// One whole frame of the engine core, headless: composing kt.screen and the
// console into the back buffer, converting it through the palette and
// presenting it, without pacing.
#include <benchmark/benchmark.h>

#include "common/kterrors.h"
#include "engine/ktcore.h"
#include "platform/i_headless.h"
#include "platform/i_system.h"

namespace {

// A busy frame: bands of colour, a few boxes and lines, and a console with
// a few lines of text, as the boot screen or a menu would show.
void DrawTestScene() {
    KtLayer& screen = kt.screen;
    for (int y = 0; y < screen.height; ++y) {
        for (int x = 0; x < screen.width; ++x) {
            screen.pixels[y * screen.pitch + x] = static_cast<unsigned char>((x >> 3) + (y >> 2));
        }
    }
    for (int i = 0; i < 8; ++i) {
        screen.PaintRect(10 + i * 36, 40, 40 + i * 36, 80, static_cast<unsigned char>(16 * i));
        screen.Line(0, i * 30, 319, 239 - i * 30, 255);
    }
    for (int i = 0; i < 6; ++i) kt.console.Printf("Loading route r%03d.dat ... ok\n", 800 + i);
}

void BM_RenderFrame(benchmark::State& state) {
    if (I_SystemInit(1) != 0 || kt.Init(nullptr, "Vantor", 320, 240, 0, 0, 1, 1024) != kNoErr) {
        state.SkipWithError("headless Init failed");
        kt.Dispose();
        I_SystemShutdown();
        return;
    }
    kt.syncMode = -1;
    DrawTestScene();

    for (auto _ : state) {
        benchmark::DoNotOptimize(kt.Render());
    }
    state.SetItemsProcessed(state.iterations());

    kt.Dispose();
    I_SystemShutdown();
}
BENCHMARK(BM_RenderFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
