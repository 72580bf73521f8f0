/*
 * Opens an indexed archive, checks its header and index before keeping pointers into them, and
 * hands out one shared file handle positioned at a chosen blob. Open runs its stages in sequence
 * and falls back to a full Close when one fails, so the arrays are either filled for every entry
 * or gone. A lookup by name resolves to an entry number; the numbered lookup bounds the entry,
 * sums its data and seeks back to its start. Opening, summing and reading all move the same
 * handle, so a caller must finish with one entry before looking up the next.
 */
#include "engine/ldaloader.h"

#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "common/newptr.h"

namespace {

const unsigned char kLDAMagic[4] = {0x4C, 0x44, 0x41, 0x30};  // "LDA0"
// The sum carries over from block to block, so this size affects only the number of reads: 10000
// bytes arrive as 4096, 4096 and 1808.
const long kChecksumBlock = 4096;
const long kCountOffset = 8;
const long kFirstEntryOffset = 12;
const int kEntryNumbersLength = 12;

// Shifting a 32-bit value by 32 or more, or by a negative count, is undefined in C++, so this has
// to pass before the checksum step runs.
bool IsValidShift(int shift) { return shift >= 0 && shift <= 31; }

// Reads exactly `length` bytes at `offset`, or reports why not.
short ReadExactly(FIOHandle file, long offset, long length, void* buffer) {
    if (FIOSeek(file, kFIOSeekSet, offset) != 0) return kErrEOF;
    if (FIORead(file, length, buffer) != length) return kErrEOF;
    return kNoErr;
}

// Leaves the file position at the end, which is harmless because the later reads in Open seek
// first.
short MeasureFile(FIOHandle file, long* lengthOut) {
    if (FIOSeek(file, kFIOSeekEnd, 0) != 0) return kErrEOF;
    long length = FIOTell(file);
    if (length < 0) return kErrEOF;
    *lengthOut = length;
    return kNoErr;
}

// Gives null instead of throwing when memory runs out, so PARSE_INDEX can return an error code.
// The elements start uninitialised.
template <typename T>
T* NewArray(int32_t count) {
    return new (std::nothrow) T[static_cast<size_t>(count)];
}

}  // namespace

uint32_t LDAChecksumBytes(const unsigned char* bytes, long length, int shift, uint32_t evenConstant,
                          uint32_t oddConstant, uint32_t sum) {
    // With the default parameters and sum 0, byte 0x41 is odd and gives 0x6C3B82A4; byte 0x42
    // after it gives 0xC5386F99. Passing an earlier result as sum continues that sum.
    for (long i = 0; i < length; ++i) {
        sum = LDAChecksumStep(sum, bytes[i], shift, evenConstant, oddConstant);
    }
    return sum;
}

short LDAChecksum(FIOHandle file, long start, long length, int shift, uint32_t evenConstant,
                  uint32_t oddConstant, long* countOut, uint32_t* sumOut) {
    if (!IsValidShift(shift)) return kErrParam;
    if (FIOSeek(file, kFIOSeekSet, start) != 0) return kErrEOF;
    bool toEnd = length < 1;
    unsigned char block[kChecksumBlock];
    uint32_t sum = 0;
    long summed = 0;
    for (;;) {
        // A range of 5000 bytes asks for 4096, then 904, then 0, which ends the loop. In to-end
        // mode only a read that returns nothing ends it.
        long want = kChecksumBlock;
        if (!toEnd && length - summed < want) want = length - summed;
        if (want == 0) break;
        // A read error ends the sum like the end of the file does; the short
        // count tells the caller the range was not all there.
        long got = FIORead(file, want, block);
        if (got <= 0) break;
        sum = LDAChecksumBytes(block, got, shift, evenConstant, oddConstant, sum);
        summed += got;
    }
    if (countOut != nullptr) *countOut = summed;
    if (sumOut != nullptr) *sumOut = sum;
    return kNoErr;
}

LDALoader::LDALoader() { RESET_MEMBERS(); }

LDALoader::~LDALoader() { Close(); }

// Overwrites the pointers without freeing them, so Close must release everything first. With count
// at 0, a closed loader finds no name and refuses every entry number.
void LDALoader::RESET_MEMBERS() {
    file = kFIOInvalidHandle;
    shift = kLDADefaultShift;
    evenConstant = kLDADefaultEvenConstant;
    oddConstant = kLDADefaultOddConstant;
    index = nullptr;
    count = 0;
    offsets = nullptr;
    lengths = nullptr;
    checksums = nullptr;
    names = nullptr;
    fileLength = 0;
}

void LDALoader::Close() {
    if (file != kFIOInvalidHandle) FIOClose(file);
    DisposePtr(index);
    delete[] offsets;
    delete[] lengths;
    delete[] checksums;
    // Frees only the pointer array; the characters belong to index.
    delete[] names;
    RESET_MEMBERS();
}

short LDALoader::READ_HEADER_NUMBER(long offset, uint32_t* value) {
    unsigned char bytes[4];
    short err = ReadExactly(file, offset, 4, bytes);
    if (err == kNoErr) *value = ReadBE32(bytes);
    return err;
}

short LDALoader::READ_INDEX(int32_t indexLength) {
    // Stored in the member before the read, so Close releases the block if the read fails. It
    // starts at file offset 0, so positions in it equal positions in the file.
    index = static_cast<unsigned char*>(NewPtrClear(indexLength));
    if (index == nullptr) return kErrNoMem;
    return ReadExactly(file, 0, indexLength, index);
}

// Walks the entries, trusting nothing: every entry's numbers and its name's
// terminator must lie inside the index block.
short LDALoader::PARSE_INDEX(int32_t indexLength) {
    // If only some of the four allocations succeed, the Close at the end of Open frees those that
    // did.
    offsets = NewArray<int32_t>(count);
    lengths = NewArray<int32_t>(count);
    checksums = NewArray<uint32_t>(count);
    names = NewArray<const char*>(count);
    if (offsets == nullptr || lengths == nullptr || checksums == nullptr || names == nullptr) {
        return kErrNoMem;
    }
    int32_t at = kFirstEntryOffset;
    for (int32_t i = 0; i < count; ++i) {
        // The terminator was found inside the block, so at cannot pass indexLength and the
        // difference cannot go negative. The extra 1 leaves room for at least an empty name.
        if (indexLength - at < kEntryNumbersLength + 1) return kErrFormat;
        const unsigned char* entry = index + at;
        offsets[i] = static_cast<int32_t>(ReadBE32(entry));
        lengths[i] = static_cast<int32_t>(ReadBE32(entry + 4));
        checksums[i] = ReadBE32(entry + 8);
        const unsigned char* name = entry + kEntryNumbersLength;
        size_t room = static_cast<size_t>(indexLength - at - kEntryNumbersLength);
        const void* terminator = std::memchr(name, 0, room);
        if (terminator == nullptr) return kErrFormat;
        names[i] = reinterpret_cast<const char*>(name);
        // An entry at 12 named "ab" has its name at 24, its terminator at 26 and its successor at
        // 27.
        at = static_cast<int32_t>(static_cast<const unsigned char*>(terminator) - index) + 1;
    }
    return kNoErr;
}

short LDALoader::Open(const char* path, int shiftParam, int evenParam, int oddParam,
                      int expectedLength, int expectedChecksum) {
    // Also restores the default parameters, which a zero argument below relies on; values from an
    // earlier Open do not carry over.
    Close();
    file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return kErrPlatform;

    short err = kNoErr;
    if (shiftParam != 0) shift = shiftParam;
    if (evenParam != 0) evenConstant = evenParam;
    if (oddParam != 0) oddConstant = oddParam;
    if (!IsValidShift(shift)) err = kErrParam;

    if (err == kNoErr) err = MeasureFile(file, &fileLength);

    // Runs before the contents are interpreted, so a mismatched file yields kErrParam even if its
    // magic is wrong too.
    if (err == kNoErr && expectedLength > 0) {
        long summed = 0;
        uint32_t sum = 0;
        err = LDAChecksum(file, 0, 0, shift, static_cast<uint32_t>(evenConstant),
                          static_cast<uint32_t>(oddConstant), &summed, &sum);
        if (err == kNoErr &&
            (summed != expectedLength || sum != static_cast<uint32_t>(expectedChecksum))) {
            err = kErrParam;
        }
    }

    if (err == kNoErr) {
        unsigned char magic[4];
        err = ReadExactly(file, 0, 4, magic);
        if (err == kNoErr && std::memcmp(magic, kLDAMagic, 4) != 0) err = kErrFormat;
    }

    uint32_t rawCount = 0;
    if (err == kNoErr) err = READ_HEADER_NUMBER(kCountOffset, &rawCount);
    if (err == kNoErr && (rawCount < 1 || rawCount > INT32_MAX)) err = kErrFormat;

    uint32_t rawIndexLength = 0;
    if (err == kNoErr) err = READ_HEADER_NUMBER(kFirstEntryOffset, &rawIndexLength);
    if (err == kNoErr) {
        // The index must hold the header and, for every entry, its numbers
        // and at least a name terminator, and it must fit in the file.
        int64_t needed = kFirstEntryOffset + static_cast<int64_t>(rawCount) * kLDAMinEntryLength;
        // Three entries need 12 + 3 * 13 = 51 bytes. The 64-bit product cannot wrap, and this
        // bound also ties the array sizes to the file's length.
        if (rawIndexLength < static_cast<uint32_t>(kLDAMinIndexLength) ||
            static_cast<int64_t>(rawIndexLength) < needed ||
            static_cast<int64_t>(rawIndexLength) > fileLength) {
            err = kErrFormat;
        }
    }

    if (err == kNoErr) {
        // PARSE_INDEX sizes its arrays and its loop by count, so it is set first.
        count = static_cast<int32_t>(rawCount);
        err = READ_INDEX(static_cast<int32_t>(rawIndexLength));
    }
    if (err == kNoErr) err = PARSE_INDEX(static_cast<int32_t>(rawIndexLength));

    if (err != kNoErr) Close();
    return err;
}

short LDALoader::SeekData(const char* name, FIOHandle* fileOut) {
    if (fileOut != nullptr) *fileOut = kFIOInvalidHandle;
    if (name == nullptr || fileOut == nullptr) return kErrParam;
    for (int32_t i = 0; i < count; ++i) {
        // The comparison is exact, and among duplicate names the first entry wins.
        if (std::strcmp(names[i], name) == 0) return SeekData(i, fileOut);
    }
    return kErrNotFound;
}

short LDALoader::SeekData(int entry, FIOHandle* fileOut) {
    if (fileOut == nullptr) return kErrParam;
    *fileOut = kFIOInvalidHandle;
    if (entry < 0 || entry >= count) return kErrParam;

    int32_t offset = offsets[entry];
    int32_t length = lengths[entry];
    // Adding in 64 bits keeps two large values from wrapping into a range that seems to fit.
    if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + length > fileLength) {
        return kErrFormat;
    }

    // An empty entry has nothing to sum; summing "length 0" would mean "to
    // the end of the file" and reject it wherever it lies.
    long summed = 0;
    uint32_t sum = 0;
    if (length > 0) {
        short err = LDAChecksum(file, offset, length, shift, static_cast<uint32_t>(evenConstant),
                                static_cast<uint32_t>(oddConstant), &summed, &sum);
        if (err != kNoErr) return err;
    }
    // An empty entry passes only if its stored checksum is 0, since sum was left untouched.
    if (summed != length || sum != checksums[entry]) return kErrFormat;

    // Summing left the handle behind the entry's last byte, so it has to go back.
    if (FIOSeek(file, kFIOSeekSet, offset) != 0) return kErrEOF;
    *fileOut = file;
    return kNoErr;
}
