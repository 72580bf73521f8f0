// The PixLayer record, the PXL chunk walk and the two public decoders. The
// pixel encodings themselves live in PixLayer.Decode.cpp.
#include "engine/PixLayer.h"

#include <cstdlib>
#include <cstring>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "engine/PixLayer.Internal.h"

namespace {

const unsigned char kPxlMagic[4] = {'P', 'x', 'l', 'r'};
const uint32_t kPxlFileHeaderBytes = 8;   // magic, body length
const uint32_t kPxlFirstChunkOffset = 4;  // the body's first 4 bytes are not read
const uint32_t kPxlChunkHeaderBytes = 8;  // identifier, data length
const uint32_t kPxlMinBodyLength = kPxlFirstChunkOffset + kPxlChunkHeaderBytes;
const uint32_t kPxlInfoBytes = 6;  // width, height, colour count
const uint32_t kPxlColourCountBits = 0x1FF;

struct PxlChunk {
    const unsigned char* data;
    uint32_t size;
};

struct PxlMargin {
    unsigned char colour;
    uint32_t top, left, bottom, right;
};

// Walks the chunk list from the first chunk until id matches; the first
// match wins. A chunk whose header or data would cross the body's end means
// the list is damaged, whether or not it is the one sought: stepping over it
// would put the walk at an offset nothing vouches for.
short FindChunk(const unsigned char* body, uint32_t length, const char* id, PxlChunk& chunk) {
    if (length < kPxlMinBodyLength) return kErrEOF;
    uint32_t offset = kPxlFirstChunkOffset;
    while (offset < length) {
        if (length - offset < kPxlChunkHeaderBytes) return kErrFormat;
        const uint32_t dataOffset = offset + kPxlChunkHeaderBytes;
        const uint32_t dataLength = ReadBE32(body + offset + 4);
        if (dataLength > length - dataOffset) return kErrFormat;
        if (std::memcmp(body + offset, id, 4) == 0) {
            chunk.data = body + dataOffset;
            chunk.size = dataLength;
            return kNoErr;
        }
        offset = dataOffset + dataLength;
    }
    return kErrNotFound;
}

// Locates CLUT without copying it yet: the caller's palette is written only
// once the whole image has decoded, so a damaged file changes nothing.
short FindPalette(const unsigned char* body, uint32_t length, const unsigned char*& palette) {
    PxlChunk chunk;
    palette = nullptr;
    short err = FindChunk(body, length, "CLUT", chunk);
    if (err == kErrNotFound) return kNoErr;
    if (err != kNoErr) return err;
    if (chunk.size < static_cast<uint32_t>(kPixLayerPaletteBytes)) return kErrFormat;
    palette = chunk.data;
    return kNoErr;
}

// Reads MGIN into margin (all zero without one) and checks that the margins
// leave a non-negative inner area.
short ReadMargin(const unsigned char* body, uint32_t length, const PixLayer& layer,
                 PxlMargin& margin) {
    margin = PxlMargin{0, 0, 0, 0, 0};
    PxlChunk chunk;
    short err = FindChunk(body, length, "MGIN", chunk);
    if (err == kErrNotFound) return kNoErr;
    if (err != kNoErr) return err;

    PxlByteReader reader(chunk.data, chunk.size);
    if (!reader.ReadByte(margin.colour)) return kErrFormat;
    uint32_t* const sides[4] = {&margin.top, &margin.left, &margin.bottom, &margin.right};
    for (uint32_t* side : sides) {
        err = PxlReadVlq(reader, *side);
        if (err != kNoErr) return err;
    }
    // Each side is at most 28 bits, so the sums cannot wrap.
    if (margin.top + margin.bottom > static_cast<uint32_t>(layer.height)) return kErrFormat;
    if (margin.left + margin.right > static_cast<uint32_t>(layer.width)) return kErrFormat;
    return kNoErr;
}

void PaintRows(PixLayer& layer, int32_t first, int32_t count, unsigned char colour) {
    for (int32_t y = first; y < first + count; y++) {
        std::memset(layer.pixels + y * layer.rowBytes, colour, static_cast<size_t>(layer.width));
    }
}

void PaintColumns(PixLayer& layer, int32_t first, int32_t count, unsigned char colour) {
    if (count == 0) return;
    for (int32_t y = 0; y < layer.height; y++) {
        std::memset(layer.pixels + y * layer.rowBytes + first, colour, static_cast<size_t>(count));
    }
}

// Top rows, bottom rows, left columns, right columns; the pixel plane only.
void PaintMargins(PixLayer& layer, const PxlMargin& m) {
    const int32_t top = static_cast<int32_t>(m.top);
    const int32_t bottom = static_cast<int32_t>(m.bottom);
    const int32_t left = static_cast<int32_t>(m.left);
    const int32_t right = static_cast<int32_t>(m.right);
    PaintRows(layer, 0, top, m.colour);
    PaintRows(layer, layer.height - bottom, bottom, m.colour);
    PaintColumns(layer, 0, left, m.colour);
    PaintColumns(layer, layer.width - right, right, m.colour);
}

// Decodes the first pixel chunk present, in the order PIX1, PIX5, PIXA.
short DecodePixelChunk(const unsigned char* body, uint32_t length, const PxlInnerArea& area,
                       uint32_t colourCount) {
    PxlChunk chunk;
    short err = FindChunk(body, length, "PIX1", chunk);
    if (err == kNoErr) return PxlDecodeRunLength(chunk.data, chunk.size, area, colourCount, false);
    if (err != kErrNotFound) return err;

    err = FindChunk(body, length, "PIX5", chunk);
    if (err == kNoErr) return PxlDecodeRunLength(chunk.data, chunk.size, area, colourCount, true);
    if (err != kErrNotFound) return err;

    err = FindChunk(body, length, "PIXA", chunk);
    if (err == kNoErr) return PxlDecodeDictionary(chunk.data, chunk.size, area);
    return err;
}

// Everything after the layer exists: palette, margins, pixels.
short DecodeIntoLayer(PixLayer& layer, const unsigned char* body, uint32_t length,
                      uint32_t colourCount, unsigned char* palette) {
    const unsigned char* clut = nullptr;
    short err;
    if (palette != nullptr) {
        err = FindPalette(body, length, clut);
        if (err != kNoErr) return err;
    }

    PxlMargin margin;
    err = ReadMargin(body, length, layer, margin);
    if (err != kNoErr) return err;
    PaintMargins(layer, margin);

    PxlInnerArea area;
    area.layer = &layer;
    area.left = static_cast<int32_t>(margin.left);
    area.top = static_cast<int32_t>(margin.top);
    area.width = layer.width - static_cast<int32_t>(margin.left + margin.right);
    area.height = layer.height - static_cast<int32_t>(margin.top + margin.bottom);
    err = DecodePixelChunk(body, length, area, colourCount);
    if (err != kNoErr) return err;

    if (clut != nullptr) std::memcpy(palette, clut, kPixLayerPaletteBytes);
    return kNoErr;
}

// Returns -39 when the handle is known to hold fewer than length bytes past
// its position, so a damaged length is refused before anything is
// allocated. When the size cannot be learnt the short read catches it.
short CheckBodyFits(FIOHandle file, uint32_t length) {
    const long remaining = FIOBytesRemaining(file);
    if (remaining == kFIOSizeUnknown) return kNoErr;
    return static_cast<unsigned long>(remaining) < length ? kErrEOF : kNoErr;
}

}  // namespace

short NewPixLayer(PixLayer** out, uint16_t width, uint16_t height) {
    if (out == nullptr) return kErrParam;
    *out = nullptr;
    if (width == 0 || height == 0) return kErrParam;
    if (width > kPixLayerMaxWidth || height > kPixLayerMaxHeight) return kErrParam;

    PixLayer* layer = static_cast<PixLayer*>(std::malloc(sizeof(PixLayer)));
    if (layer == nullptr) return kErrNoMem;
    const int32_t rowBytes = (width + 3) & ~3;
    const size_t planeBytes = static_cast<size_t>(rowBytes) * height;
    layer->rowBytes = static_cast<int16_t>(rowBytes);
    layer->rows = static_cast<int16_t>(height);
    layer->width = static_cast<int16_t>(width);
    layer->height = static_cast<int16_t>(height);
    layer->pixels = static_cast<unsigned char*>(std::malloc(planeBytes));
    layer->mask = static_cast<unsigned char*>(std::malloc(planeBytes));
    if (layer->pixels == nullptr || layer->mask == nullptr) {
        DisposePixLayer(layer);
        return kErrNoMem;
    }
    *out = layer;
    return kNoErr;
}

void DisposePixLayer(PixLayer* layer) {
    if (layer == nullptr) return;
    std::free(layer->pixels);
    std::free(layer->mask);
    std::free(layer);
}

void PixLayerFillMask(PixLayer* layer, unsigned char value) {
    if (layer == nullptr || layer->mask == nullptr) return;
    std::memset(layer->mask, value, static_cast<size_t>(layer->rowBytes) * layer->rows);
}

short GetPixLayerFromMemory(PixLayer** out, const unsigned char* body, uint32_t length,
                            unsigned char* palette) {
    if (out == nullptr) return kErrParam;
    *out = nullptr;
    if (body == nullptr && length != 0) return kErrParam;

    PxlChunk info;
    short err = FindChunk(body, length, "IINF", info);
    if (err != kNoErr) return err;
    if (info.size < kPxlInfoBytes) return kErrFormat;
    const uint16_t width = ReadBE16(info.data);
    const uint16_t height = ReadBE16(info.data + 2);
    const uint32_t colourCount = ReadBE16(info.data + 4) & kPxlColourCountBits;

    PixLayer* layer = nullptr;
    err = NewPixLayer(&layer, width, height);
    if (err != kNoErr) return err;
    PixLayerFillMask(layer, 0xFF);

    err = DecodeIntoLayer(*layer, body, length, colourCount, palette);
    if (err != kNoErr) {
        DisposePixLayer(layer);
        return err;
    }
    *out = layer;
    return kNoErr;
}

short GetPixLayerFromFile(PixLayer** out, FIOHandle file, unsigned char* palette) {
    if (out == nullptr) return kErrParam;
    *out = nullptr;

    unsigned char header[kPxlFileHeaderBytes];
    if (FIORead(file, 4, header) != 4) return kErrEOF;
    if (std::memcmp(header, kPxlMagic, 4) != 0) return kErrFormat;
    if (FIORead(file, 4, header + 4) != 4) return kErrEOF;
    const uint32_t length = ReadBE32(header + 4);

    if (length > kPixLayerMaxBodyLength) return kErrNoMem;
    short err = CheckBodyFits(file, length);
    if (err != kNoErr) return err;

    // One spare byte so an empty body still gets a real buffer.
    unsigned char* body = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (body == nullptr) return kErrNoMem;
    if (FIORead(file, static_cast<long>(length), body) != static_cast<long>(length)) {
        std::free(body);
        return kErrEOF;
    }
    err = GetPixLayerFromMemory(out, body, length, palette);
    std::free(body);
    return err;
}
