// The file layer: every file of the game and the tool is read and written
// through these calls. A handle is opaque to callers; the last FIO error is
// one value for the whole process (single-threaded use only).
#ifndef VANTOR_COMMON_FIOIF_H
#define VANTOR_COMMON_FIOIF_H

#include <cstdint>
#include <string>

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

// The FIO error of an open refused because the path names something other
// than a regular file (a folder, a named pipe, a device, a socket): every
// file the programs use is a regular file, and an open of a pipe would wait
// for a writer for ever. Above every platform error number.
const short kFIOErrNotRegularFile = 0x1000;

// Opens a regular file; anything else is refused at once with
// kFIOErrNotRegularFile, without waiting for it.
FIOHandle FIOOpen(const char* path, short mode);
FIOHandle FIOOpenByName(const char* path, short mode);
void FIOClose(FIOHandle file);
long FIORead(FIOHandle file, long count, void* buffer);
long FIOWrite(FIOHandle file, long count, const void* buffer);
short FIOSeek(FIOHandle file, short origin, long offset);
long FIOTell(FIOHandle file);
short FIOError();
// What FIOBytesRemaining answers for a handle that cannot tell.
constexpr long kFIOSizeUnknown = -1;
// The bytes from the current position to the end of the file, or
// kFIOSizeUnknown when the handle cannot be measured (a pipe, a failed seek).
// The position is where it was. Readers check a length field from the file
// against it before they allocate or read that many bytes.
long FIOBytesRemaining(FIOHandle file);
// The last FIO error for a call that failed, or fallback when the file layer
// recorded none (a short read at the end of a file, say), so a failure never
// reads as success.
short FIOErrorOr(short fallback);
// A short English text for a FIO error: the platform's text for its error
// numbers, "not a regular file" for kFIOErrNotRegularFile.
const char* FIOErrorText(short error);
// The platform's error number behind the last failure of a FIO call (a
// failed write records only -1 as its FIO error, but the reason, a full disk
// say, is worth telling), or 0 when the last call succeeded.
int FIOSystemError();

// ---- Replacing a whole file ----------------------------------------------------
// No file is ever rewritten in place. The new contents go to a temporary
// file beside the old one (its name followed by kFIOTempSuffix, in the same
// folder so that the rename stays on one file system), which is flushed to
// the disk and then renamed over the old file, and the folder is flushed so
// the rename itself is kept. A crash at any moment leaves either the old
// file or the new one, whole; what it can leave besides is a temporary file,
// which nothing ever reads and FIORemoveLeftoverTemps clears.

constexpr char kFIOTempSuffix[] = ".tmp";

struct FIOReplaceRec {
    FIOHandle file = kFIOInvalidHandle;  // the temporary file, open for writing
    std::string path;                    // the file being replaced
    std::string tempPath;                // path + kFIOTempSuffix
};

// Creates the temporary file for a replacement of path (a leftover one is
// emptied) and opens it for writing. Returns its handle, also kept in
// *replace, or kFIOInvalidHandle with the FIO error set; nothing is changed
// then. Writes go through FIOWrite as to any file.
FIOHandle FIOReplaceBegin(const char* path, FIOReplaceRec* replace);

// Flushes the temporary file, closes it, renames it over the old file and
// flushes the folder. Returns 0, or the platform's error number (also the
// FIO error); on failure the temporary file is removed and the old file is
// as it was. The handle is closed on every path.
short FIOReplaceCommit(FIOReplaceRec* replace);

// Gives the replacement up: closes and removes the temporary file. The old
// file is not touched. Harmless on a record that was never begun.
void FIOReplaceAbandon(FIOReplaceRec* replace);

// Replaces the file at path with count bytes, by the steps above. Returns 0,
// or the platform's error number (-1 for a write that stopped short without
// one).
short FIOReplaceWhole(const char* path, const void* bytes, long count);

// Removes the file at path and flushes its folder, so that a removal the
// caller goes on from is kept even if the machine stops right after.
// Returns 0 (also when there was no such file), or the platform's error.
short FIORemove(const char* path);

// Removes the temporary files left in folder by replacements that a crash
// cut short (regular files whose names end in kFIOTempSuffix). Returns how
// many were removed, or -1 when the folder cannot be read.
int FIORemoveLeftoverTemps(const char* folder);

// ---- Test seam ------------------------------------------------------------------
// Faults in the calls that change files (FIOWrite, the flushes, renames and
// removals), so that tests can show what a full disk or a crash at any
// moment leaves behind. Unarmed, the normal path pays one test of a flag.

struct FIOFaultRec {
    // The Nth change from now (1 = the next one) fails with `error`; 0 for
    // none. A failed write writes nothing.
    long failChangeNumber = 0;
    // And every change after it fails the same way (a disk that stays full).
    bool failEveryLater = false;
    int error = 28;  // ENOSPC: the disk is full
    // Once this many more bytes have been written the program "stops", as a
    // kill would stop it: the write that reaches the count writes only the
    // bytes up to it, and every change after that fails (EIO) without
    // touching anything, until the seam is cleared. -1 for none.
    long stopAfterBytes = -1;
    // Every write waits this long first (slowed saves, for kill tests).
    long writeDelayMicros = 0;
};

void FIOFault_Arm(const FIOFaultRec& fault);
void FIOFault_Clear();
// Whether the armed fault has happened (the failed change, or the stop).
bool FIOFault_Fired();
// Changes made, and bytes written, since the seam was last armed.
long FIOFault_ChangeCount();
long FIOFault_BytesWritten();

#endif
