// The three PXL pixel encodings. Each fills exactly the inner area and
// refuses a stream that would stop short of it or spill past it: a well-formed
// encoder never writes either, and a decoder that guessed would leave pixels
// undefined or write outside the picture.
#include <cstdlib>
#include <cstring>

#include "common/kterrors.h"
#include "engine/PixLayer.Internal.h"

short PxlReadVlq(PxlByteReader& reader, uint32_t& value) {
    value = 0;
    for (int i = 0; i < kPxlVlqMaxBytes; i++) {
        unsigned char byte;
        if (!reader.ReadByte(byte)) return kErrFormat;
        value = (value << 7) | (byte & 0x7Fu);
        if ((byte & 0x80) == 0) return kNoErr;
    }
    return kErrFormat;
}

namespace {

// Walks the inner area in a pixel chunk's order and fills it run by run. A
// run that reaches the end of a row carries on in the next row, in that
// row's own direction; in serpentine order odd absolute rows run right to
// left.
class PxlAreaCursor {
public:
    PxlAreaCursor(const PxlInnerArea& area, bool serpentine)
        : area_(area),
          serpentine_(serpentine),
          remaining_(static_cast<uint64_t>(area.width) * static_cast<uint64_t>(area.height)) {}

    uint64_t Remaining() const { return remaining_; }

    // count must not exceed Remaining().
    void Fill(unsigned char value, uint64_t count) {
        remaining_ -= count;
        while (count > 0) {
            const int32_t space = area_.width - column_;
            const int32_t take =
                count < static_cast<uint64_t>(space) ? static_cast<int32_t>(count) : space;
            std::memset(RowSpan(take), value, static_cast<size_t>(take));
            Advance(take);
            count -= static_cast<uint64_t>(take);
        }
    }

    // Copies count bytes that are already in this row's order. count must
    // not exceed the space left in the current row.
    void PutRow(const unsigned char* source, int32_t count) {
        remaining_ -= static_cast<uint64_t>(count);
        unsigned char* dest = RowSpan(count);
        if (RunsRightToLeft()) {
            for (int32_t i = 0; i < count; i++) dest[count - 1 - i] = source[i];
        } else {
            std::memcpy(dest, source, static_cast<size_t>(count));
        }
        Advance(count);
    }

private:
    bool RunsRightToLeft() const { return serpentine_ && ((area_.top + row_) & 1) != 0; }

    // The leftmost byte of the next count positions of the current row.
    unsigned char* RowSpan(int32_t count) const {
        const PixLayer& layer = *area_.layer;
        unsigned char* rowStart =
            layer.pixels + static_cast<size_t>(area_.top + row_) * layer.rowBytes + area_.left;
        if (RunsRightToLeft()) return rowStart + (area_.width - column_ - count);
        return rowStart + column_;
    }

    void Advance(int32_t count) {
        column_ += count;
        if (column_ == area_.width) {
            column_ = 0;
            row_++;
        }
    }

    const PxlInnerArea& area_;
    const bool serpentine_;
    uint64_t remaining_;
    int32_t row_ = 0;     // relative to the area's top
    int32_t column_ = 0;  // positions done in the current row
};

struct PxlRun {
    unsigned char value;
    uint32_t count;
};

// Below 256 colours: a byte other than the escape is one pixel; the escape,
// a value and a VLQ count are a run.
short ReadEscapedToken(PxlByteReader& reader, unsigned char escape, PxlRun& run) {
    if (!reader.ReadByte(run.value)) return kErrFormat;
    run.count = 1;
    if (run.value != escape) return kNoErr;
    if (!reader.ReadByte(run.value)) return kErrFormat;
    return PxlReadVlq(reader, run.count);
}

// From 256 colours: a byte followed by a different one (or by nothing) is
// one pixel; a doubled byte and a VLQ count are a run.
short ReadDoubledToken(PxlByteReader& reader, PxlRun& run) {
    if (!reader.ReadByte(run.value)) return kErrFormat;
    run.count = 1;
    unsigned char next;
    if (!reader.PeekByte(next) || next != run.value) return kNoErr;
    reader.ReadByte(next);
    return PxlReadVlq(reader, run.count);
}

}  // namespace

short PxlDecodeRunLength(const unsigned char* data, uint32_t size, const PxlInnerArea& area,
                         uint32_t colourCount, bool serpentine) {
    PxlAreaCursor cursor(area, serpentine);
    if (cursor.Remaining() == 0) return kNoErr;

    PxlByteReader reader(data, size);
    const bool escaped = colourCount < 256;
    unsigned char escape = 0;
    if (escaped && !reader.ReadByte(escape)) return kErrFormat;

    // Bytes left over once the area is full are ignored; a run that would
    // overshoot it, or a run of nothing, is damage.
    while (cursor.Remaining() > 0) {
        PxlRun run;
        short err = escaped ? ReadEscapedToken(reader, escape, run) : ReadDoubledToken(reader, run);
        if (err != kNoErr) return err;
        if (run.count == 0 || run.count > cursor.Remaining()) return kErrFormat;
        cursor.Fill(run.value, run.count);
    }
    return kNoErr;
}

namespace {

const unsigned char kPxlTokenByte = 0x00;
const unsigned char kPxlTokenRun = 0x80;

// The PIXA output: a flat buffer the size of the inner area that copies
// refer back into.
class PxlWorkArea {
public:
    explicit PxlWorkArea(size_t capacity)
        : bytes_(static_cast<unsigned char*>(std::malloc(capacity ? capacity : 1))),
          capacity_(capacity) {}
    ~PxlWorkArea() { std::free(bytes_); }
    PxlWorkArea(const PxlWorkArea&) = delete;
    PxlWorkArea& operator=(const PxlWorkArea&) = delete;

    bool Allocated() const { return bytes_ != nullptr; }
    bool Full() const { return used_ == capacity_; }
    const unsigned char* Bytes() const { return bytes_; }

    short Append(unsigned char value) {
        if (used_ >= capacity_) return kErrFormat;
        bytes_[used_++] = value;
        return kNoErr;
    }

    short AppendRun(unsigned char value, uint32_t count) {
        if (count == 0 || count > capacity_ - used_) return kErrFormat;
        std::memset(bytes_ + used_, value, count);
        used_ += count;
        return kNoErr;
    }

    // Copies byte by byte so that a copy overlapping its own output repeats
    // the pattern, as the encoder intends.
    short AppendCopy(uint32_t distance, uint32_t count) {
        if (distance == 0 || distance > used_) return kErrFormat;
        if (count == 0 || count > capacity_ - used_) return kErrFormat;
        const unsigned char* from = bytes_ + used_ - distance;
        unsigned char* to = bytes_ + used_;
        if (distance >= count) {
            std::memcpy(to, from, count);
        } else {
            for (uint32_t i = 0; i < count; i++) to[i] = from[i];
        }
        used_ += count;
        return kNoErr;
    }

private:
    unsigned char* bytes_;
    size_t capacity_;
    size_t used_ = 0;
};

// One token: 00 X, 80 V count, or a distance and a length byte.
short ReadDictionaryToken(PxlByteReader& reader, PxlWorkArea& work) {
    unsigned char lead = 0;
    reader.PeekByte(lead);
    if (lead == kPxlTokenByte || lead == kPxlTokenRun) {
        reader.ReadByte(lead);
        unsigned char value;
        if (!reader.ReadByte(value)) return kErrFormat;
        if (lead == kPxlTokenByte) return work.Append(value);
        uint32_t count;
        short err = PxlReadVlq(reader, count);
        if (err != kNoErr) return err;
        return work.AppendRun(value, count);
    }
    uint32_t distance;
    short err = PxlReadVlq(reader, distance);
    if (err != kNoErr) return err;
    unsigned char length;
    if (!reader.ReadByte(length)) return kErrFormat;
    return work.AppendCopy(distance, length);
}

}  // namespace

short PxlDecodeDictionary(const unsigned char* data, uint32_t size, const PxlInnerArea& area) {
    const size_t total = static_cast<size_t>(area.width) * static_cast<size_t>(area.height);
    if (total == 0) return kNoErr;
    PxlWorkArea work(total);
    if (!work.Allocated()) return kErrNoMem;

    PxlByteReader reader(data, size);
    while (!reader.AtEnd()) {
        short err = ReadDictionaryToken(reader, work);
        if (err != kNoErr) return err;
        unsigned char literal;
        if (reader.ReadByte(literal)) {
            err = work.Append(literal);
            if (err != kNoErr) return err;
        }
    }
    if (!work.Full()) return kErrFormat;

    PxlAreaCursor cursor(area, true);
    for (int32_t row = 0; row < area.height; row++) {
        cursor.PutRow(work.Bytes() + static_cast<size_t>(row) * area.width, area.width);
    }
    return kNoErr;
}
