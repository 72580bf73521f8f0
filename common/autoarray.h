// AutoArray<T>: a growable array of plain values (route entries, the replay
// input stream). Writing one past the end appends; writing further ahead
// fills the gap with zeros. The block grows in steps of 256 elements.
//
// Running out of memory never costs data and never writes outside the block:
//  - a growth that cannot get its new block keeps the old block and count,
//    sets the sticky failure flag (Failed()) and hands out a reference to a
//    zeroed scratch element owned by the array, so a caller that writes
//    through it without checking harms nothing;
//  - SetCount returns kErrNoMem and leaves the array as it was (a shrink
//    that cannot get its smaller block simply keeps the larger one);
//  - Clear() starts afresh and resets the flag.
// Blocks come from NewPtrClear, whose size is an int: an array can hold at
// most INT_MAX bytes, and a request beyond that fails like a failed
// allocation. A negative index is refused the same way (scratch element,
// flag set), since no block could hold it.
#ifndef VANTOR_COMMON_AUTOARRAY_H
#define VANTOR_COMMON_AUTOARRAY_H

#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/kterrors.h"
#include "common/newptr.h"

template <typename T>
class AutoArray {
    static_assert(std::is_trivially_copyable<T>::value,
                  "AutoArray moves its elements with memcpy and clears them with memset");

public:
    enum { kBlockStep = 256 };

    T* storage;        // the element block, owned; null when allocation failed
    int32_t count;     // elements in use
    int32_t capacity;  // elements the block holds (a multiple of 256)

    AutoArray() : storage(nullptr), count(0), capacity(0), failed(false), scratch() {
        storage = AllocateBlock(kBlockStep);
        if (storage != nullptr) {
            capacity = kBlockStep;
        } else {
            failed = true;
        }
    }

    virtual ~AutoArray() { DisposePtr(storage); }

    AutoArray(const AutoArray&) = delete;
    AutoArray& operator=(const AutoArray&) = delete;

    // Element i, growing the array first when i is at or past the count.
    T& operator[](int i) {
        if (i >= 0 && i < count) return storage[i];
        if (i < 0 || !GrowToInclude(i)) return Scratch();
        return storage[i];
    }

    // Makes the count exactly n. The block is resized to (n / 256 + 1) * 256
    // elements; kept elements stay, new ones are zero. Returns 0, kErrParam
    // for a negative n, or kErrNoMem when a larger block cannot be had.
    short SetCount(int n) {
        if (n < 0) return kErrParam;
        int64_t wanted = (static_cast<int64_t>(n) / kBlockStep + 1) * kBlockStep;
        if (wanted != capacity) {
            int keep = count < n ? count : n;
            if (!Reallocate(wanted, keep)) {
                if (n > capacity) {
                    failed = true;
                    return kErrNoMem;
                }
                // Shrinking: the larger block still holds everything.
            }
        }
        ZeroRange(count, n);
        count = n;
        return kNoErr;
    }

    // Empties the array and returns its block to 256 elements.
    void Clear() {
        count = 0;
        failed = false;
        if (capacity != kBlockStep && !Reallocate(kBlockStep, 0) && storage == nullptr) {
            failed = true;
        }
    }

    // True once a growth or sizing has failed for want of memory (or a
    // negative index was used); cleared by Clear().
    bool Failed() const { return failed; }

private:
    bool failed;
    T scratch;

    static T* AllocateBlock(int64_t elements) {
        int64_t bytes = elements * static_cast<int64_t>(sizeof(T));
        if (elements < 0 || bytes > INT_MAX) return nullptr;
        return static_cast<T*>(NewPtrClear(static_cast<int>(bytes)));
    }

    // Moves the first `keep` elements into a block of `elements`. On failure
    // the old block is left untouched.
    bool Reallocate(int64_t elements, int keep) {
        T* block = AllocateBlock(elements);
        if (block == nullptr) return false;
        if (keep > 0) std::memcpy(block, storage, static_cast<size_t>(keep) * sizeof(T));
        DisposePtr(storage);
        storage = block;
        capacity = static_cast<int32_t>(elements);
        return true;
    }

    bool GrowToInclude(int i) {
        if (i >= capacity) {
            int64_t wanted = ((static_cast<int64_t>(i) + 1) / kBlockStep + 1) * kBlockStep;
            if (!Reallocate(wanted, count)) {
                failed = true;
                return false;
            }
        }
        ZeroRange(count, i + 1);
        count = i + 1;
        return true;
    }

    // Zeroes elements [from, to): a shrink that kept its block may have left
    // old values beyond the count.
    void ZeroRange(int from, int to) {
        if (to > from) {
            std::memset(static_cast<void*>(storage + from), 0,
                        static_cast<size_t>(to - from) * sizeof(T));
        }
    }

    T& Scratch() {
        failed = true;
        std::memset(static_cast<void*>(&scratch), 0, sizeof(T));
        return scratch;
    }
};

#endif
