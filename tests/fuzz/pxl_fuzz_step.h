// One fuzzing step for the PXL decoder, shared by the libFuzzer target and
// the regression test that replays every input that ever failed.
//
// The input is taken as a whole PXL file. Its body (everything after the
// first 8 bytes) is decoded in memory with a palette buffer, and the whole
// input is decoded again through the file layer from an in-memory file.
// When the file's body length matches the input, both routes must agree.
#ifndef VANTOR_TESTS_FUZZ_PXL_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_PXL_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/PixLayer.h"
#include "tests/fuzz/fuzz_files.h"

// Pictures beyond this many pixels (a little more than a 320x240 screen) are
// skipped: the decoder handles them, but a few bytes of IINF can ask for two
// planes of a gigabyte each, and filling those only slows the fuzzer down
// and trips its memory limit.
const uint64_t kPxlFuzzMaxPixels = uint64_t(1) << 17;

inline bool PxlFuzzIsDecodeCode(short code) {
    return code == kNoErr || code == kErrEOF || code == kErrNotFound || code == kErrParam ||
           code == kErrNoMem || code == kErrFormat;
}

// Finds the first IINF the way the decoder's walk would and says whether it
// asks for a picture too large to be worth fuzzing.
inline bool PxlFuzzTooLarge(const uint8_t* body, size_t length) {
    size_t offset = 4;
    while (offset + 8 <= length) {
        const uint32_t dataLength = ReadBE32(body + offset + 4);
        if (dataLength > length - offset - 8) return false;
        if (std::memcmp(body + offset, "IINF", 4) == 0) {
            if (dataLength < 4) return false;
            const uint64_t pixels =
                uint64_t(ReadBE16(body + offset + 8)) * ReadBE16(body + offset + 10);
            return pixels > kPxlFuzzMaxPixels;
        }
        offset += 8 + dataLength;
    }
    return false;
}

struct PxlFuzzOutcome {
    short code = 0;
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> palette;
    int width = 0;
    int height = 0;
};

// Checks what a decoder promises about the layer it returned (or did not),
// reads every pixel, and frees it. Empty text when all is well.
inline std::string PxlFuzzCheck(short code, PixLayer* layer, const unsigned char* palette,
                                const unsigned char* paletteBefore, PxlFuzzOutcome& outcome) {
    outcome.code = code;
    outcome.palette.assign(palette, palette + kPixLayerPaletteBytes);
    if (!PxlFuzzIsDecodeCode(code)) return "decoder returned code " + std::to_string(code);
    if (code != kNoErr) {
        if (layer != nullptr) return "failed decode handed out a layer";
        if (std::memcmp(palette, paletteBefore, kPixLayerPaletteBytes) != 0) {
            return "failed decode changed the palette";
        }
        return std::string();
    }
    if (layer == nullptr) return "successful decode without a layer";
    if (layer->width <= 0 || layer->height <= 0 || layer->rows != layer->height ||
        layer->rowBytes < layer->width || layer->rowBytes % 4 != 0) {
        DisposePixLayer(layer);
        return "layer geometry is inconsistent";
    }
    outcome.width = layer->width;
    outcome.height = layer->height;
    std::string problem;
    for (int y = 0; y < layer->rows; y++) {
        const size_t row = static_cast<size_t>(y) * layer->rowBytes;
        outcome.pixels.insert(outcome.pixels.end(), layer->pixels + row,
                              layer->pixels + row + layer->width);
        for (int x = 0; x < layer->rowBytes; x++) {
            if (layer->mask[row + x] != 0xFF && problem.empty()) problem = "mask not all opaque";
        }
    }
    DisposePixLayer(layer);
    return problem;
}

inline std::string PxlFuzzFileRoute(const uint8_t* data, size_t size, PxlFuzzOutcome& outcome) {
    static FuzzMemoryFile memoryFile;
    if (!memoryFile.Fill(data, size)) return "cannot prepare the in-memory file";
    FIOHandle file = FIOOpen(memoryFile.Path(), kFIOModeRead);
    if (file == kFIOInvalidHandle) return "cannot open the in-memory file";

    unsigned char palette[kPixLayerPaletteBytes], before[kPixLayerPaletteBytes];
    std::memset(palette, 0xA5, sizeof palette);
    std::memcpy(before, palette, sizeof palette);
    PixLayer* layer = reinterpret_cast<PixLayer*>(&layer);
    const short code = GetPixLayerFromFile(&layer, file, palette);
    const long position = FIOTell(file);
    FIOClose(file);
    std::string problem = PxlFuzzCheck(code, layer, palette, before, outcome);
    if (problem.empty() && code == kNoErr &&
        position != 8 + static_cast<long>(ReadBE32(data + 4))) {
        problem = "file position after a load is not just past the file";
    }
    return problem;
}

inline std::string PxlFuzzMemoryRoute(const uint8_t* body, size_t length, PxlFuzzOutcome& outcome) {
    unsigned char palette[kPixLayerPaletteBytes], before[kPixLayerPaletteBytes];
    for (int i = 0; i < kPixLayerPaletteBytes; i++) palette[i] = static_cast<unsigned char>(i * 5);
    std::memcpy(before, palette, sizeof palette);
    PixLayer* layer = reinterpret_cast<PixLayer*>(&layer);
    const short code = GetPixLayerFromMemory(&layer, body, static_cast<uint32_t>(length), palette);
    return PxlFuzzCheck(code, layer, palette, before, outcome);
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string PxlFuzzStep(const uint8_t* data, size_t size) {
    const uint8_t* body = size >= 8 ? data + 8 : data;
    const size_t length = size >= 8 ? size - 8 : size;
    if (length > kPixLayerMaxBodyLength || PxlFuzzTooLarge(body, length)) return std::string();

    PxlFuzzOutcome inMemory, fromFile;
    std::string problem = PxlFuzzMemoryRoute(body, length, inMemory);
    if (!problem.empty()) return "memory route: " + problem;
    problem = PxlFuzzFileRoute(data, size, fromFile);
    if (!problem.empty()) return "file route: " + problem;

    const bool sameBody =
        size >= 8 && std::memcmp(data, "Pxlr", 4) == 0 && ReadBE32(data + 4) == length;
    if (sameBody) {
        if (inMemory.code != fromFile.code) return "the two routes disagree on the result";
        if (inMemory.pixels != fromFile.pixels || inMemory.width != fromFile.width ||
            inMemory.height != fromFile.height) {
            return "the two routes decoded different pictures";
        }
    }
    return std::string();
}

#endif
