// The file layer: every file of the game and the tool is read and written
// through these calls. A handle is opaque to callers; the last FIO error is
// one value for the whole process (single-threaded use only).
#ifndef VANTOR_COMMON_FIOIF_H
#define VANTOR_COMMON_FIOIF_H

#include <cstdint>

typedef intptr_t FIOHandle;
const FIOHandle kFIOInvalidHandle = -1;

// Open modes: the low two bits select the access, kFIOTruncate empties an
// existing file opened for writing.
enum : short {
    kFIOModeRead = 0,       // 0 or 1: read; the file must exist
    kFIOModeWrite = 2,      // write; created when missing, contents kept
    kFIOModeReadWrite = 3,  // read and write; created when missing
    kFIOTruncate = 0x10,    // with kFIOModeWrite: empty an existing file
};

// Seek origins.
enum : short { kFIOSeekSet = 0, kFIOSeekCur = 1, kFIOSeekEnd = 2 };

FIOHandle FIOOpen(const char* path, short mode);
FIOHandle FIOOpenByName(const char* path, short mode);
void FIOClose(FIOHandle file);
long FIORead(FIOHandle file, long count, void* buffer);
long FIOWrite(FIOHandle file, long count, const void* buffer);
short FIOSeek(FIOHandle file, short origin, long offset);
long FIOTell(FIOHandle file);
short FIOError();
// The last FIO error for a call that failed, or fallback when the file layer
// recorded none (a short read at the end of a file, say), so a failure never
// reads as success.
short FIOErrorOr(short fallback);

#endif
