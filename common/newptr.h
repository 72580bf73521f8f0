// Zeroed heap blocks. The music engine allocates its records here, and the
// growable array and text string take their blocks from here too, so every
// support allocation shares one failure convention: a null result, never an
// exception.
#ifndef VANTOR_COMMON_NEWPTR_H
#define VANTOR_COMMON_NEWPTR_H

// Allocates size bytes, all zero. Returns null when memory runs out or size
// is negative. A size of 0 still yields a unique, releasable block, so a
// non-null result always means success.
void* NewPtrClear(int size);

// Releases a block from NewPtrClear; null is accepted and ignored.
void DisposePtr(void* block);

#endif
