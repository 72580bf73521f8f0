// A ring of fixed capacity: the receive buffer of TCPSocket, which holds
// bytes read ahead while looking for a delimiter until they are handed out.
//
// One place always stays free so that full and empty differ: the ring holds
// at most capacity - 1 elements. When the storage cannot be allocated the
// capacity is 0, the ring stays empty and nothing can be put into it.
#ifndef VANTOR_NET_RINGBUF_H
#define VANTOR_NET_RINGBUF_H

#include <new>

template <typename T>
class RingBuf {
public:
    explicit RingBuf(long size) {
        base = size > 0 ? new (std::nothrow) T[size] : nullptr;
        capacity = base != nullptr ? size : 0;
        end = base + capacity;
        readPtr = base;
        writePtr = base;
    }

    ~RingBuf() { delete[] base; }

    RingBuf(const RingBuf&) = delete;
    RingBuf& operator=(const RingBuf&) = delete;

    // Elements put in and not yet taken out.
    long Held() const {
        if (writePtr >= readPtr) return static_cast<long>(writePtr - readPtr);
        return capacity - static_cast<long>(readPtr - writePtr);
    }

    // Places that can still be filled: capacity - held - 1 (-1 for a ring
    // without storage, which no caller may fill).
    long Free() const { return capacity - Held() - 1; }

    // Index of the first held element equal to value, counted from the next
    // one to take (0); -1 when no held element is.
    long Find(const T& value) const {
        const long held = Held();
        const T* p = readPtr;
        for (long i = 0; i < held; ++i) {
            if (*p == value) return i;
            if (++p == end) p = base;
        }
        return -1;
    }

    // Moves up to count of the held elements, oldest first, to dest; returns
    // how many were moved.
    long Take(T* dest, long count) {
        const long held = Held();
        const long n = count < held ? count : held;
        for (long i = 0; i < n; ++i) {
            dest[i] = *readPtr;
            if (++readPtr == end) readPtr = base;
        }
        return n > 0 ? n : 0;
    }

    // Appends up to count elements of source, never more than Free(); returns
    // how many were appended.
    long Put(const T* source, long count) {
        const long room = Free();
        const long n = count < room ? count : room;
        for (long i = 0; i < n; ++i) {
            *writePtr = source[i];
            if (++writePtr == end) writePtr = base;
        }
        return n > 0 ? n : 0;
    }

    T* base;        // start of the storage (null without storage)
    long capacity;  // elements of storage, 0 without storage
    T* end;         // base + capacity
    T* readPtr;     // next element to take
    T* writePtr;    // next free place
};

#endif
