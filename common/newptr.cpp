#include "common/newptr.h"

#include <cstdlib>

void* NewPtrClear(int size) {
    if (size < 0) return nullptr;
    // calloc(0) may legally return null, which callers would read as a
    // failure; ask for one byte instead.
    return std::calloc(size == 0 ? 1 : static_cast<size_t>(size), 1);
}

void DisposePtr(void* block) { std::free(block); }
