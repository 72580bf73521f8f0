// Drawing game text: 40 characters of a 13x20 ink-mask font in one colour,
// as a screen of the game's large font would.
#include <benchmark/benchmark.h>

#include "common/kterrors.h"
#include "engine/ktfont.h"
#include "engine/ktlayer.h"

namespace {

// A 16x16 grid of 13x20 cells with a different blob of ink in every cell.
void MakeLargeFontImage(KtLayer& image) {
    image.Alloc(16 * 13, 16 * 20);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const int code = (y / 20) * 16 + x / 13;
            const int cx = x % 13;
            const int cy = y % 20;
            const bool ink = cx < 12 && cy > 1 && cy < 18 && ((cx * 7 + cy * 3 + code) % 5) < 3;
            image.pixels[y * image.pitch + x] = ink ? 255 : 0;
        }
    }
}

void BM_FontPlot40(benchmark::State& state) {
    KtLayer image;
    MakeLargeFontImage(image);
    KtFont font;
    if (font.Init(image, 256, 13, 20, 0) != kNoErr) {
        state.SkipWithError("font Init failed");
        return;
    }
    KtLayer screen;
    screen.Alloc(320, 240);
    screen.FillPixels(0);
    font.SetColor(200);

    // Two lines of 20 characters, as a menu or a table row would be.
    const char* lines[2] = {"ROUTE 800  BEST 0:59", "Press Button 1 (#42)"};
    for (auto _ : state) {
        font.Plot(screen, lines[0], 30, 100);
        font.Plot(screen, lines[1], 30, 124);
        benchmark::DoNotOptimize(screen.pixels);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 40);
}
BENCHMARK(BM_FontPlot40);

}  // namespace
