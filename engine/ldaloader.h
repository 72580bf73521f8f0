// LDALoader: the game's data archive (car.dat), an indexed container of
// named blobs. The archive can be checked as a whole against an expected
// length and checksum when it is opened; each entry is checked against its
// own stored checksum every time it is looked up, and the caller then reads
// it through the archive's own file handle, positioned at the entry.
//
// Layout (big-endian 32-bit numbers):
//   0  "LDA0"
//   4  free for the writer (the loader never reads it)
//   8  entry count N >= 1
//   12 N entries: data offset, data length, data checksum, zero-terminated
//      name, packed with no alignment
// The first entry's data offset is also the length of the index block
// (header plus entries): that entry's data starts where the index ends.
//
// Everything read from the file is treated as untrusted: an index that does
// not fit the file or whose entries run past its own end is refused as
// damaged, and an entry whose offset or length is negative or reaches past
// the end of the file fails its lookup.
#ifndef VANTOR_ENGINE_LDALOADER_H
#define VANTOR_ENGINE_LDALOADER_H

#include <cstdint>

#include "common/fioif.h"

// The checksum parameters used when Open is given zeros. The data build's
// archive writer uses the same defaults, so archives it writes without
// explicit parameters load without them too.
//
// The shift is 1 on purpose: only then is the step a rotation that keeps
// every byte's mark in the sum. With a larger shift only the old top bit
// wraps around, so a changed byte is shifted out again a few bytes later and
// the sum then depends on little more than an entry's last bytes. The two
// constants differ above bit 7, so a byte change that also flips its parity
// cannot cancel out against the constant swap.
const int32_t kLDADefaultShift = 1;
const int32_t kLDADefaultEvenConstant = 0x1D4F6A93;
const int32_t kLDADefaultOddConstant = 0x6C3B82E5;

// Smallest sensible index: the 12-byte header and one entry's numbers.
const int32_t kLDAMinIndexLength = 16;
// Bytes one index entry needs at least: three numbers and a name terminator.
const int32_t kLDAMinEntryLength = 13;

// One step of the archive checksum, for a caller that sums bytes in memory
// (the archive writer). Shifts sum left by `shift` bits, wrapping only the
// old top bit into bit 0 (a one-bit rotation when shift is 1), then mixes in
// the byte and the constant chosen by the byte's parity.
inline uint32_t LDAChecksumStep(uint32_t sum, unsigned char byte, int shift, uint32_t evenConstant,
                                uint32_t oddConstant) {
    uint32_t topBit = sum >> 31;
    sum = (sum << shift) | topBit;
    sum ^= byte;
    sum ^= (byte & 1) ? oddConstant : evenConstant;
    return sum;
}

// Sums `length` bytes of `bytes` onto `sum`. `shift` must be 0 to 31.
uint32_t LDAChecksumBytes(const unsigned char* bytes, long length, int shift, uint32_t evenConstant,
                          uint32_t oddConstant, uint32_t sum = 0);

// Checksums the file range (start, length); a length below 1 means up to the
// end of the file. Stores the number of bytes actually summed (fewer when
// the file ends early) and the sum. Returns 0, kErrEOF when the start cannot
// be reached, or kErrParam for a shift outside 0 to 31.
short LDAChecksum(FIOHandle file, long start, long length, int shift, uint32_t evenConstant,
                  uint32_t oddConstant, long* countOut, uint32_t* sumOut);

class LDALoader {
public:
    FIOHandle file;        // the open archive; kFIOInvalidHandle when closed
    int32_t shift;         // checksum shift per byte
    int32_t evenConstant;  // mixed in after even bytes
    int32_t oddConstant;   // mixed in after odd bytes
    unsigned char* index;  // the index block as read from the file, owned
    int32_t count;         // number of entries
    int32_t* offsets;      // entry data offsets from the start of the file
    int32_t* lengths;      // entry data lengths
    uint32_t* checksums;   // stored entry checksums
    const char** names;    // entry names, pointing into index

    LDALoader();
    ~LDALoader();
    LDALoader(const LDALoader&) = delete;
    LDALoader& operator=(const LDALoader&) = delete;

    // Opens the archive at path. Non-zero checksum parameters replace the
    // defaults (zero keeps them; a shift outside 0 to 31 is refused with
    // kErrParam). With an expected length above 0 the whole file must have
    // that length and checksum. Returns 0, -1 (cannot open), kErrEOF,
    // kErrParam (whole-file mismatch), kErrNoMem or kErrFormat (not an
    // archive, or a damaged index). A failure leaves the loader closed.
    short Open(const char* path, int shift, int evenConstant, int oddConstant, int expectedLength,
               int expectedChecksum);

    // Checks the entry and positions the archive's handle at its first byte.
    // The handle stays the loader's: read at most the entry's length, never
    // close it, and expect the next lookup to move it. On failure *fileOut
    // is kFIOInvalidHandle. Returns 0, kErrNotFound (no such name),
    // kErrParam (index out of range), kErrFormat (damaged entry) or kErrEOF.
    short SeekData(const char* name, FIOHandle* fileOut);
    short SeekData(int entry, FIOHandle* fileOut);

    // Releases the file and the index and restores the default parameters.
    void Close();

private:
    long fileLength;  // size of the archive file, for bounding the entries

    short READ_HEADER_NUMBER(long offset, uint32_t* value);
    short READ_INDEX(int32_t indexLength);
    short PARSE_INDEX(int32_t indexLength);
    void RESET_MEMBERS();
};

#endif
