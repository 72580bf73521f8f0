// Pieces shared by the PXL chunk walk (PixLayer.cpp) and the pixel decoders
// (PixLayer.Decode.cpp). Not part of the engine's interface.
#ifndef VANTOR_ENGINE_PIXLAYER_INTERNAL_H
#define VANTOR_ENGINE_PIXLAYER_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "engine/PixLayer.h"

// A forward-only reader over one chunk's data. Every read is checked against
// the end, so a damaged length can never take a decoder outside the chunk.
class PxlByteReader {
public:
    PxlByteReader(const unsigned char* data, size_t size) : data_(data), size_(size) {}

    size_t Remaining() const { return size_ - pos_; }
    bool AtEnd() const { return pos_ >= size_; }

    bool ReadByte(unsigned char& value) {
        if (pos_ >= size_) return false;
        value = data_[pos_++];
        return true;
    }

    bool PeekByte(unsigned char& value) const {
        if (pos_ >= size_) return false;
        value = data_[pos_];
        return true;
    }

private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A MIDI-style variable-length quantity is at most 4 bytes (28 bits).
const int kPxlVlqMaxBytes = 4;
const uint32_t kPxlVlqMaxValue = (1u << 28) - 1;

// Reads one VLQ. -208 if the reader ends inside it or it runs past 4 bytes.
short PxlReadVlq(PxlByteReader& reader, uint32_t& value);

// The part of the image a pixel chunk covers: the columns and rows left
// over once the margins are taken off.
struct PxlInnerArea {
    PixLayer* layer;
    int32_t left;    // first column
    int32_t top;     // first row (absolute, decides the serpentine direction)
    int32_t width;   // columns
    int32_t height;  // rows
};

// PIX1 (serpentine false) and PIX5 (serpentine true) run-length tokens.
// colourCount selects the token form: below 256 an escape byte leads the
// stream, from 256 on runs are marked by a doubled byte.
short PxlDecodeRunLength(const unsigned char* data, uint32_t size, const PxlInnerArea& area,
                         uint32_t colourCount, bool serpentine);

// PIXA dictionary stream, laid out serpentine. -108 if its work area cannot
// be allocated.
short PxlDecodeDictionary(const unsigned char* data, uint32_t size, const PxlInnerArea& area);

#endif
