/*
 * Copy and Cat compute the block size the resulting text needs and compare it with the current
 * capacity. If they match, the bytes are moved in place; otherwise Rebuild fills a new block and
 * swaps it in. The operators measure their source and pass through these two methods. Length is
 * not stored, so each append scans for the terminating zero first.
 */
#include "common/qstring.h"

#include <climits>
#include <cstring>

#include "common/kterrors.h"
#include "common/newptr.h"

namespace {

const int64_t kQStringStep = 256;

// The block for a text of `length` bytes: rounded down to a multiple of 256,
// plus 256, so there is always room for the zero. Returns -1 when it would
// not fit an int.
int32_t CapacityFor(int64_t length) {
    // 255 bytes give 256, while 256 bytes give 512, leaving room for the zero.
    int64_t wanted = (length & ~(kQStringStep - 1)) + kQStringStep;
    return wanted > INT_MAX ? -1 : static_cast<int32_t>(wanted);
}

int SafeLength(const char* source) {
    if (source == nullptr) return 0;
    size_t length = std::strlen(source);
    // A clamped length is refused by CapacityFor, since INT_MAX rounds up to 2^31, so an oversized
    // text is never silently cut.
    return length > INT_MAX ? INT_MAX : static_cast<int>(length);
}

}  // namespace

QString::QString() : capacity(0), text(nullptr), empty(0), failed(false) {}

QString::QString(const QString& other) : capacity(0), text(nullptr), empty(0), failed(false) {
    // A failed copy leaves this string empty with its own flag set; the other's flag is not taken
    // over.
    if (other.text != nullptr) Copy(other.text, SafeLength(other.text));
}

QString::~QString() { DisposePtr(text); }

int QString::CurrentLength() const { return SafeLength(text); }

short QString::Rebuild(int32_t newCapacity, int keep, const char* source, int length) {
    char* block = static_cast<char*>(NewPtrClear(newCapacity));
    // Returning before any member but the flag changes keeps the old text usable.
    if (block == nullptr) {
        failed = true;
        return kErrNoMem;
    }
    if (keep > 0) std::memcpy(block, text, static_cast<size_t>(keep));
    // The source may lie in the old block, which is still alive here.
    if (length > 0) std::memcpy(block + keep, source, static_cast<size_t>(length));
    block[keep + length] = 0;
    DisposePtr(text);
    text = block;
    capacity = newCapacity;
    return kNoErr;
}

short QString::Copy(const char* source, int length) {
    if (source == nullptr || length < 0) length = 0;
    int32_t newCapacity = CapacityFor(length);
    if (newCapacity < 0) {
        failed = true;
        return kErrNoMem;
    }
    short result = kNoErr;
    // Capacity 0 never matches, as the smallest block is 256, so the in-place branch always has a
    // block. Shorter texts can also shrink it.
    if (newCapacity != capacity) {
        result = Rebuild(newCapacity, 0, source, length);
    } else {
        // Same block: the source may overlap the destination.
        if (length > 0) std::memmove(text, source, static_cast<size_t>(length));
        text[length] = 0;
    }
    if (result == kNoErr) failed = false;
    return result;
}

short QString::Cat(const char* source, int length) {
    if (source == nullptr || length < 1) return kNoErr;
    int current = CurrentLength();
    // Widened first, because the sum of two ints could overflow.
    int32_t newCapacity = CapacityFor(static_cast<int64_t>(current) + length);
    if (newCapacity < 0) {
        failed = true;
        return kErrNoMem;
    }
    if (newCapacity != capacity) return Rebuild(newCapacity, current, source, length);
    std::memmove(text + current, source, static_cast<size_t>(length));
    // The move may have overwritten the old zero, so the end comes from the lengths measured
    // beforehand.
    text[current + length] = 0;
    return kNoErr;
}

QString& QString::operator=(const char* source) {
    Copy(source, SafeLength(source));
    return *this;
}

QString& QString::operator=(const QString& other) {
    if (&other != this) Copy(other, SafeLength(other));
    return *this;
}

QString& QString::operator+=(const char* source) {
    Cat(source, SafeLength(source));
    return *this;
}

QString& QString::operator+=(const QString& other) {
    // For s += s the length is taken before the text grows.
    Cat(other, SafeLength(other));
    return *this;
}
