// Layer transfer speed against a plain memcpy of one 320x240 frame.
// Goals: a full-frame Copy within 2x of the memcpy, a full-frame Plot
// within 4x.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ktlayer.h"

namespace {

constexpr int32_t kFrameW = 320;
constexpr int32_t kFrameH = 240;
constexpr int64_t kFrameBytes = int64_t{kFrameW} * kFrameH;

// Sprite-like content: runs of opaque and transparent pixels of varying
// length, so the mask is a realistic mix of 0x00 and 0xFF.
void FillSpriteLike(KtLayer& layer) {
    uint32_t state = 12345;
    for (int32_t y = 0; y < layer.rows; ++y)
        for (int32_t x = 0; x < layer.pitch; ++x) {
            state = state * 1103515245u + 12345u;
            const int32_t at = y * layer.pitch + x;
            layer.pixels[at] = static_cast<unsigned char>(state >> 24);
            layer.mask[at] = ((x / 5 + y / 3 + (state >> 30)) % 3) ? 0xFF : 0x00;
        }
}

void BM_Memcpy76800(benchmark::State& state) {
    std::vector<unsigned char> src(kFrameBytes, 1), dst(kFrameBytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_Memcpy76800);

void BM_LayerCopy320x240(benchmark::State& state) {
    KtLayer src, dst;
    src.Alloc(kFrameW, kFrameH);
    dst.Alloc(kFrameW, kFrameH);
    FillSpriteLike(src);
    for (auto _ : state) {
        src.Copy(dst, 0, 0, 0, 0, kFrameW, kFrameH);
        benchmark::DoNotOptimize(dst.pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_LayerCopy320x240);

void BM_LayerPlot320x240(benchmark::State& state) {
    KtLayer src, dst;
    src.Alloc(kFrameW, kFrameH);
    dst.Alloc(kFrameW, kFrameH);
    FillSpriteLike(src);
    dst.FillPixels(7);
    for (auto _ : state) {
        src.Plot(dst, 0, 0, 0, 0, kFrameW, kFrameH);
        benchmark::DoNotOptimize(dst.pixels);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_LayerPlot320x240);

void BM_RotatePlotC32(benchmark::State& state) {
    KtLayer sprite, frame;
    sprite.Alloc(32, 32);
    frame.Alloc(kFrameW, kFrameH);
    FillSpriteLike(sprite);
    for (auto _ : state) {
        sprite.RotatePlotC(frame, 0, 0, 160, 120, 32, 32, 0.3);
        benchmark::DoNotOptimize(frame.pixels);
        benchmark::ClobberMemory();
    }
    // Items are the destination pixels the walk visits: the turned box is
    // round(32 cos 0.3 + 32 sin 0.3) = 40 pixels square.
    state.SetItemsProcessed(state.iterations() * 40 * 40);
}
BENCHMARK(BM_RotatePlotC32);

}  // namespace
