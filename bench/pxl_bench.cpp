// PXL decoding speed on a picture like the game's own: a 320x240 scene with
// a sky gradient, flat ground, hills and some noise, encoded by the data
// build's default (smallest) encoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/PixLayer.h"
#include "tools/datawriters/pxlwriter.h"

namespace {

const uint16_t kSceneWidth = 320;
const uint16_t kSceneHeight = 240;

std::vector<unsigned char> MakeScene() {
    std::vector<unsigned char> pixels(static_cast<size_t>(kSceneWidth) * kSceneHeight);
    uint32_t noise = 12345;
    for (int y = 0; y < kSceneHeight; y++) {
        for (int x = 0; x < kSceneWidth; x++) {
            // The generator steps for every pixel, not just the gravel, so each pixel's noise
            // depends only on its position, and the fixed seed gives the same picture on every
            // run.
            noise = noise * 1103515245u + 12345u;
            unsigned char colour;
            // A triangle wave 60 steps long, climbing 7 a column: x = 4 gives 28 and an edge at
            // 178, x = 5 gives 35, folded to 25, and an edge at 175. The edge stays within 150 to
            // 180, so flat ground is left above row 200 in every column.
            const int hill = 150 + ((x * 7) % 60 < 30 ? (x * 7) % 60 : 60 - (x * 7) % 60);
            if (y < 120) {
                colour = static_cast<unsigned char>(16 + y / 8);  // sky bands
            } else if (y < hill) {
                colour = static_cast<unsigned char>(64 + ((x + y) / 16) % 4);  // hills
            } else if (y < 200) {
                colour = 96;  // flat ground
            } else {
                colour = static_cast<unsigned char>(128 + ((noise >> 16) & 7));  // gravel
            }
            // Painted last, over the sky: columns 40-79, 160-199 and 280-319, rows 61-89.
            if ((x / 40) % 3 == 1 && y > 60 && y < 90) colour = 200;  // signs
            pixels[static_cast<size_t>(y) * kSceneWidth + x] = colour;
        }
    }
    return pixels;
}

void BM_PxlDecode(benchmark::State& state) {
    const std::vector<unsigned char> scene = MakeScene();
    std::vector<unsigned char> file;
    PxlEncoding used = kPxlEncodingSmallest;
    if (PxlWriter_Encode(scene.data(), kSceneWidth, kSceneHeight, PxlWriteOptionsRec(), file,
                         &used) != 0) {
        state.SkipWithError("encoding failed");
        return;
    }
    // The decoder is handed the data from byte 8 on, so the length has to drop by the same 8.
    const unsigned char* body = file.data() + 8;
    const uint32_t bodyLength = static_cast<uint32_t>(file.size() - 8);
    unsigned char palette[kPixLayerPaletteBytes] = {};

    for (auto _ : state) {
        PixLayer* layer = nullptr;
        if (GetPixLayerFromMemory(&layer, body, bodyLength, palette) != 0) {
            state.SkipWithError("decoding failed");
            return;
        }
        benchmark::DoNotOptimize(layer->pixels);
        DisposePixLayer(layer);
    }
    // Counts decoded pixels, 76800 a pass, so the rate does not depend on how small the file came
    // out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSceneWidth * kSceneHeight);
    state.counters["encoded_bytes"] = static_cast<double>(file.size());
    state.counters["encoding"] = static_cast<double>(used);
}

}  // namespace

BENCHMARK(BM_PxlDecode);
