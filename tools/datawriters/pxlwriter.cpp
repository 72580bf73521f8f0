// PXL encoder. The pixels inside the margin are first put into the order a
// pixel chunk stores them (rows left to right for PIX1, serpentine for PIX5
// and PIXA); each encoder then works on that flat sequence, so runs and
// copies cross row ends exactly as the decoder expects.
#include "tools/datawriters/pxlwriter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/PixLayer.h"

namespace {

typedef std::vector<unsigned char> ByteVec;

const uint32_t kVlqMaxValue = (1u << 28) - 1;  // four 7-bit groups
const uint32_t kMaxColourCount = 511;          // IINF keeps 9 bits
const unsigned char kPxlMagic[4] = {'P', 'x', 'l', 'r'};
const size_t kFileHeaderBytes = 8;  // magic, body length

// ---------------------------------------------------------------------------
// Small writers

void PutVlq(ByteVec& out, uint32_t value) {
    unsigned char groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1) out.push_back(static_cast<unsigned char>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

int VlqLength(uint32_t value) {
    int length = 1;
    while (value >= 0x80) {
        value >>= 7;
        length++;
    }
    return length;
}

void PutBE16(ByteVec& out, uint16_t value) {
    unsigned char bytes[2];
    WriteBE16(bytes, value);
    out.insert(out.end(), bytes, bytes + 2);
}

void PutBE32(ByteVec& out, uint32_t value) {
    unsigned char bytes[4];
    WriteBE32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void PutChunk(ByteVec& body, const char* id, const ByteVec& data) {
    body.insert(body.end(), id, id + 4);
    PutBE32(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
}

// ---------------------------------------------------------------------------
// The picture and its margin

struct Picture {
    const unsigned char* pixels;
    int32_t width;
    int32_t height;

    unsigned char At(int32_t x, int32_t y) const {
        return pixels[static_cast<size_t>(y) * width + x];
    }
};

bool RowIs(const Picture& pic, int32_t y, unsigned char colour) {
    for (int32_t x = 0; x < pic.width; x++) {
        if (pic.At(x, y) != colour) return false;
    }
    return true;
}

bool ColumnIs(const Picture& pic, int32_t x, unsigned char colour) {
    for (int32_t y = 0; y < pic.height; y++) {
        if (pic.At(x, y) != colour) return false;
    }
    return true;
}

PxlMarginRec MarginOfColour(const Picture& pic, unsigned char colour) {
    int32_t top = 0, bottom = 0, left = 0, right = 0;
    while (top < pic.height && RowIs(pic, top, colour)) top++;
    while (bottom < pic.height - top && RowIs(pic, pic.height - 1 - bottom, colour)) bottom++;
    while (left < pic.width && ColumnIs(pic, left, colour)) left++;
    while (right < pic.width - left && ColumnIs(pic, pic.width - 1 - right, colour)) right++;
    return PxlMarginRec{colour, static_cast<uint16_t>(top), static_cast<uint16_t>(left),
                        static_cast<uint16_t>(bottom), static_cast<uint16_t>(right)};
}

int64_t InnerPixelCount(const Picture& pic, const PxlMarginRec& m) {
    return static_cast<int64_t>(pic.width - m.left - m.right) * (pic.height - m.top - m.bottom);
}

bool MarginIsEmpty(const PxlMarginRec& m) {
    return m.top == 0 && m.left == 0 && m.bottom == 0 && m.right == 0;
}

// A given margin must fit and really be of its colour: the decoder paints
// it, so anything else there would be lost.
bool MarginMatchesPicture(const Picture& pic, const PxlMarginRec& m) {
    if (m.top + m.bottom > pic.height || m.left + m.right > pic.width) return false;
    for (int32_t y = 0; y < pic.height; y++) {
        const bool marginRow = y < m.top || y >= pic.height - m.bottom;
        for (int32_t x = 0; x < pic.width; x++) {
            const bool marginColumn = x < m.left || x >= pic.width - m.right;
            if ((marginRow || marginColumn) && pic.At(x, y) != m.colour) return false;
        }
    }
    return true;
}

// The inner pixels in chunk order. Serpentine rows alternate by absolute
// row number: even rows left to right, odd rows right to left.
ByteVec InnerSequence(const Picture& pic, const PxlMarginRec& m, bool serpentine) {
    ByteVec seq;
    seq.reserve(static_cast<size_t>(InnerPixelCount(pic, m)));
    const int32_t right = pic.width - m.right;
    for (int32_t y = m.top; y < pic.height - m.bottom; y++) {
        if (serpentine && (y & 1)) {
            for (int32_t x = right - 1; x >= m.left; x--) seq.push_back(pic.At(x, y));
        } else {
            for (int32_t x = m.left; x < right; x++) seq.push_back(pic.At(x, y));
        }
    }
    return seq;
}

// ---------------------------------------------------------------------------
// PIX1 / PIX5: run-length tokens

// The least used value of the sequence (ties: the highest), so that literal
// escapes, which cost a whole run token each, are as rare as possible.
unsigned char ChooseEscape(const ByteVec& seq) {
    uint64_t counts[256] = {};
    for (unsigned char v : seq) counts[v]++;
    int best = 255;
    for (int v = 254; v >= 0; v--) {
        if (counts[v] < counts[best]) best = v;
    }
    return static_cast<unsigned char>(best);
}

class RunLengthWriter {
public:
    RunLengthWriter(ByteVec& out, bool escaped, unsigned char escape)
        : out_(out), escaped_(escaped), escape_(escape) {}

    void PutRun(unsigned char value, uint64_t count) {
        while (count > 0) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kVlqMaxValue));
            if (escaped_) {
                PutEscapedToken(value, piece);
            } else {
                PutDoubledToken(value, piece);
            }
            count -= piece;
        }
    }

private:
    // Up to three plain bytes are no longer than the 3-byte run token; the
    // escape value itself can only appear inside a run token.
    void PutEscapedToken(unsigned char value, uint32_t count) {
        if (value != escape_ && count <= 3) {
            out_.insert(out_.end(), count, value);
            return;
        }
        out_.push_back(escape_);
        out_.push_back(value);
        PutVlq(out_, count);
    }

    // A single byte is read as one pixel only when the next byte differs.
    // Runs reach the writer whole, so the next pixel after a single one is
    // always another value.
    void PutDoubledToken(unsigned char value, uint32_t count) {
        out_.push_back(value);
        if (count == 1) return;
        out_.push_back(value);
        PutVlq(out_, count);
    }

    ByteVec& out_;
    const bool escaped_;
    const unsigned char escape_;
};

ByteVec EncodeRunLength(const ByteVec& seq, uint32_t colourCount) {
    ByteVec out;
    const bool escaped = colourCount < 256;
    const unsigned char escape = ChooseEscape(seq);
    if (escaped) out.push_back(escape);
    RunLengthWriter writer(out, escaped, escape);
    size_t i = 0;
    while (i < seq.size()) {
        size_t end = i + 1;
        while (end < seq.size() && seq[end] == seq[i]) end++;
        writer.PutRun(seq[i], end - i);
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------------------
// PIXA: greedy LZ77 over (token, literal) pairs
//
// The stream alternates a token and one literal byte for as long as it has
// bytes, so the encoder thinks in pairs: pick the best token at the current
// position, then the next byte rides along as a free literal. The last
// token may end the picture, and then no literal follows.

const unsigned char kTokenByte = 0x00;
const unsigned char kTokenRun = 0x80;
const int kHashBits = 15;
const int kMaxChainSteps = 48;
const uint32_t kMaxDistance = 65535;
const uint32_t kMaxCopyLength = 255;  // one length byte

struct DictToken {
    enum Kind { kByte, kRun, kCopy } kind;
    uint32_t length;    // bytes produced
    uint32_t distance;  // kCopy only
    int64_t Gain() const {
        int64_t cost = 2;  // kByte: 00 X
        if (kind == kRun) cost = 2 + VlqLength(length);
        if (kind == kCopy) cost = VlqLength(distance) + 1;
        return static_cast<int64_t>(length) - cost;
    }
};

class MatchFinder {
public:
    explicit MatchFinder(const ByteVec& seq)
        : seq_(seq), head_(size_t(1) << kHashBits, -1), previous_(seq.size(), -1) {}

    // Adds every position before end that has not been added yet.
    void AddUpTo(size_t end) {
        for (; added_ < end; added_++) {
            if (added_ + 3 > seq_.size()) continue;
            const uint32_t h = Hash(added_);
            previous_[added_] = head_[h];
            head_[h] = static_cast<int32_t>(added_);
        }
    }

    // Longest earlier match for the bytes at pos (nearest wins ties).
    DictToken Longest(size_t pos) const {
        DictToken best{DictToken::kCopy, 0, 0};
        if (pos + 3 > seq_.size()) return best;
        const size_t limit = std::min<size_t>(kMaxCopyLength, seq_.size() - pos);
        int32_t candidate = head_[Hash(pos)];
        for (int step = 0; step < kMaxChainSteps && candidate >= 0; step++) {
            const size_t from = static_cast<size_t>(candidate);
            const size_t distance = pos - from;
            if (distance > kMaxDistance) break;
            size_t length = 0;
            while (length < limit && seq_[from + length] == seq_[pos + length]) length++;
            if (length > best.length) {
                best.length = static_cast<uint32_t>(length);
                best.distance = static_cast<uint32_t>(distance);
                if (length == limit) break;
            }
            candidate = previous_[from];
        }
        return best;
    }

private:
    uint32_t Hash(size_t pos) const {
        const uint32_t v =
            (uint32_t(seq_[pos]) << 16) | (uint32_t(seq_[pos + 1]) << 8) | seq_[pos + 2];
        return (v * 2654435761u) >> (32 - kHashBits);
    }

    const ByteVec& seq_;
    std::vector<int32_t> head_;
    std::vector<int32_t> previous_;
    size_t added_ = 0;
};

uint32_t RunLengthAt(const ByteVec& seq, size_t pos) {
    size_t end = pos + 1;
    while (end < seq.size() && end - pos < kVlqMaxValue && seq[end] == seq[pos]) end++;
    return static_cast<uint32_t>(end - pos);
}

// The token that saves most bytes; ties go to the longer one, then to the
// simpler kind, so the output is one fixed function of the input.
DictToken ChooseToken(const ByteVec& seq, size_t pos, const MatchFinder& finder) {
    DictToken best{DictToken::kByte, 1, 0};
    const DictToken candidates[2] = {DictToken{DictToken::kRun, RunLengthAt(seq, pos), 0},
                                     finder.Longest(pos)};
    for (const DictToken& c : candidates) {
        if (c.length < 2) continue;
        if (c.Gain() > best.Gain() || (c.Gain() == best.Gain() && c.length > best.length)) best = c;
    }
    return best;
}

void PutDictToken(ByteVec& out, const ByteVec& seq, size_t pos, const DictToken& token) {
    switch (token.kind) {
    case DictToken::kByte:
        out.push_back(kTokenByte);
        out.push_back(seq[pos]);
        break;
    case DictToken::kRun:
        out.push_back(kTokenRun);
        out.push_back(seq[pos]);
        PutVlq(out, token.length);
        break;
    case DictToken::kCopy:
        // A distance of at least 1 never starts its VLQ with 00 or 80, which
        // is what tells a copy from the other two tokens.
        PutVlq(out, token.distance);
        out.push_back(static_cast<unsigned char>(token.length));
        break;
    }
}

ByteVec EncodeDictionary(const ByteVec& seq) {
    ByteVec out;
    MatchFinder finder(seq);
    size_t pos = 0;
    while (pos < seq.size()) {
        finder.AddUpTo(pos);
        const DictToken token = ChooseToken(seq, pos, finder);
        PutDictToken(out, seq, pos, token);
        pos += token.length;
        if (pos < seq.size()) out.push_back(seq[pos++]);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Assembly

struct PixelChunk {
    const char* id;
    ByteVec data;
};

PixelChunk EncodePixels(const Picture& pic, const PxlMarginRec& margin, uint32_t colourCount,
                        PxlEncoding encoding) {
    switch (encoding) {
    case kPxlEncodingPIX1:
        return PixelChunk{"PIX1", EncodeRunLength(InnerSequence(pic, margin, false), colourCount)};
    case kPxlEncodingPIX5:
        return PixelChunk{"PIX5", EncodeRunLength(InnerSequence(pic, margin, true), colourCount)};
    default:
        return PixelChunk{"PIXA", EncodeDictionary(InnerSequence(pic, margin, true))};
    }
}

// Strictly smaller wins, so ties keep the earlier of PIX1, PIX5, PIXA.
PxlEncoding EncodeSmallest(const Picture& pic, const PxlMarginRec& margin, uint32_t colourCount,
                           PixelChunk& chunk) {
    const PxlEncoding order[3] = {kPxlEncodingPIX1, kPxlEncodingPIX5, kPxlEncodingPIXA};
    PxlEncoding chosen = order[0];
    chunk = EncodePixels(pic, margin, colourCount, chosen);
    for (int i = 1; i < 3; i++) {
        PixelChunk other = EncodePixels(pic, margin, colourCount, order[i]);
        if (other.data.size() < chunk.data.size()) {
            chunk = std::move(other);
            chosen = order[i];
        }
    }
    return chosen;
}

uint32_t HighestIndexPlusOne(const Picture& pic) {
    unsigned char highest = 0;
    const size_t count = static_cast<size_t>(pic.width) * pic.height;
    for (size_t i = 0; i < count; i++) highest = std::max(highest, pic.pixels[i]);
    return highest + 1u;
}

ByteVec BuildBody(const Picture& pic, uint32_t colourCount, const unsigned char* palette,
                  const PxlMarginRec& margin, const PixelChunk& pixels) {
    ByteVec body(4, 0);

    ByteVec info;
    PutBE16(info, static_cast<uint16_t>(pic.width));
    PutBE16(info, static_cast<uint16_t>(pic.height));
    PutBE16(info, static_cast<uint16_t>(colourCount));
    PutChunk(body, "IINF", info);

    if (palette != nullptr) {
        PutChunk(body, "CLUT", ByteVec(palette, palette + kPixLayerPaletteBytes));
    }
    if (!MarginIsEmpty(margin)) {
        ByteVec mgin(1, margin.colour);
        PutVlq(mgin, margin.top);
        PutVlq(mgin, margin.left);
        PutVlq(mgin, margin.bottom);
        PutVlq(mgin, margin.right);
        PutChunk(body, "MGIN", mgin);
    }
    PutChunk(body, pixels.id, pixels.data);
    return body;
}

bool KnownEncoding(PxlEncoding encoding) {
    return encoding == kPxlEncodingSmallest || encoding == kPxlEncodingPIX1 ||
           encoding == kPxlEncodingPIX5 || encoding == kPxlEncodingPIXA;
}

bool SizeAccepted(uint16_t width, uint16_t height) {
    return width > 0 && height > 0 && width <= kPixLayerMaxWidth && height <= kPixLayerMaxHeight;
}

short ChooseMargin(const Picture& pic, const PxlWriteOptionsRec& options, PxlMarginRec& margin) {
    switch (options.marginMode) {
    case kPxlMarginNone:
        margin = PxlMarginRec{0, 0, 0, 0, 0};
        return kNoErr;
    case kPxlMarginGiven:
        margin = options.margin;
        return MarginMatchesPicture(pic, margin) ? kNoErr : kErrParam;
    case kPxlMarginDetect:
        return PxlWriter_DetectMargin(pic.pixels, static_cast<uint16_t>(pic.width),
                                      static_cast<uint16_t>(pic.height), margin);
    }
    return kErrParam;
}

short EncodeFile(const Picture& pic, const PxlWriteOptionsRec& options, ByteVec& file,
                 PxlEncoding* usedEncoding) {
    PxlMarginRec margin;
    short err = ChooseMargin(pic, options, margin);
    if (err != kNoErr) return err;
    const uint32_t colourCount =
        options.colourCount != 0 ? options.colourCount : HighestIndexPlusOne(pic);

    PixelChunk pixels;
    PxlEncoding chosen = options.encoding;
    if (chosen == kPxlEncodingSmallest) {
        chosen = EncodeSmallest(pic, margin, colourCount, pixels);
    } else {
        pixels = EncodePixels(pic, margin, colourCount, chosen);
    }

    const ByteVec body = BuildBody(pic, colourCount, options.palette, margin, pixels);
    if (body.size() > kPixLayerMaxBodyLength) return kErrParam;

    ByteVec result(kFileHeaderBytes + body.size());
    std::memcpy(result.data(), kPxlMagic, 4);
    WriteBE32(result.data() + 4, static_cast<uint32_t>(body.size()));
    std::copy(body.begin(), body.end(), result.begin() + kFileHeaderBytes);
    file.swap(result);
    if (usedEncoding != nullptr) *usedEncoding = chosen;
    return kNoErr;
}

}  // namespace

short PxlWriter_DetectMargin(const unsigned char* pixels, uint16_t width, uint16_t height,
                             PxlMarginRec& margin) {
    if (pixels == nullptr || width == 0 || height == 0) return kErrParam;
    const Picture pic{pixels, width, height};
    const unsigned char corners[4] = {pic.At(0, 0), pic.At(width - 1, 0), pic.At(0, height - 1),
                                      pic.At(width - 1, height - 1)};
    margin = MarginOfColour(pic, corners[0]);
    for (int i = 1; i < 4; i++) {
        const PxlMarginRec other = MarginOfColour(pic, corners[i]);
        if (InnerPixelCount(pic, other) < InnerPixelCount(pic, margin)) margin = other;
    }
    return kNoErr;
}

short PxlWriter_Encode(const unsigned char* pixels, uint16_t width, uint16_t height,
                       const PxlWriteOptionsRec& options, std::vector<unsigned char>& file,
                       PxlEncoding* usedEncoding) {
    if (pixels == nullptr || !SizeAccepted(width, height)) return kErrParam;
    if (!KnownEncoding(options.encoding) || options.colourCount > kMaxColourCount) return kErrParam;
    const Picture pic{pixels, width, height};
    try {
        return EncodeFile(pic, options, file, usedEncoding);
    } catch (const std::bad_alloc&) {
        return kErrNoMem;
    }
}

short PxlWriter_WriteFile(const char* path, const std::vector<unsigned char>& file) {
    FIOHandle handle = FIOOpen(path, kFIOModeWrite | kFIOTruncate);
    if (handle == kFIOInvalidHandle) return kErrPlatform;
    const long size = static_cast<long>(file.size());
    const long written = FIOWrite(handle, size, file.data());
    FIOClose(handle);
    return written == size ? kNoErr : kErrPlatform;
}
