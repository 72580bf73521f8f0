/*
 * Collects named blobs of bytes and lays them out as one archive in memory, optionally saving it
 * to a file. AddEntry gathers copies, and WriteToBuffer makes a sizing pass over them before
 * filling the buffer front to back through ArchiveCursor. WriteToFile runs WriteToBuffer first and
 * passes its bytes to the file layer. Writing leaves the entries unchanged, so an archive can be
 * written again or extended afterwards.
 */
#include "tools/datawriters/ldawriter.h"

#include <climits>
#include <cstring>
#include <utility>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"

namespace {

const unsigned char kLDAMagic[4] = {0x4C, 0x44, 0x41, 0x30};  // "LDA0"
const size_t kHeaderLength = 12;
// Offset, length and checksum, four bytes each; the name and its terminating zero are counted
// separately.
const size_t kEntryNumbersLength = 12;

// Copies bytes into the laid-out archive at a running position.
class ArchiveCursor {
public:
    // Keeps a raw pointer and checks no bounds, so the vector must already have its final size and
    // must not be resized while the cursor is in use.
    explicit ArchiveCursor(std::vector<unsigned char>* out) : bytes(out->data()), at(0) {}

    void Put(const void* source, size_t length) {
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (length > 0) std::memcpy(bytes + at, source, length);
        at += length;
    }

    void PutBE32(uint32_t value) {
        WriteBE32(bytes + at, value);
        at += 4;
    }

private:
    unsigned char* bytes;
    size_t at;
};

}  // namespace

LDAWriter::LDAWriter(int shiftParam, int evenParam, int oddParam)
    : shift(shiftParam),
      evenConstant(static_cast<uint32_t>(evenParam)),
      oddConstant(static_cast<uint32_t>(oddParam)) {}

short LDAWriter::AddEntry(const char* name, const void* data, long length) {
    if (name == nullptr || length < 0 || (data == nullptr && length > 0)) return kErrParam;
    Entry entry;
    entry.name = name;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    if (length > 0) entry.data.assign(bytes, bytes + length);
    entries.push_back(std::move(entry));
    return kNoErr;
}

uint32_t LDAWriter::Sum(const unsigned char* bytes, size_t length) const {
    return LDAChecksumBytes(bytes, static_cast<long>(length), shift, evenConstant, oddConstant);
}

short LDAWriter::WriteToBuffer(std::vector<unsigned char>* out, long* lengthOut,
                               uint32_t* checksumOut) const {
    if (out == nullptr || shift < 0 || shift > 31 || entries.empty()) return kErrParam;

    // Offsets and lengths are signed 32-bit in the file: refuse anything
    // that would not fit rather than wrap.
    uint64_t indexLength = kHeaderLength;
    // One entry "ab" with 5 data bytes gives an index of 12 + 12 + 3 = 27 and a total of 32.
    for (const Entry& entry : entries) indexLength += kEntryNumbersLength + entry.name.size() + 1;
    uint64_t totalLength = indexLength;
    for (const Entry& entry : entries) totalLength += entry.data.size();
    if (totalLength > static_cast<uint64_t>(INT32_MAX)) return kErrNoMem;

    out->assign(static_cast<size_t>(totalLength), 0);
    ArchiveCursor cursor(out);
    cursor.Put(kLDAMagic, sizeof kLDAMagic);
    cursor.PutBE32(static_cast<uint32_t>(totalLength));
    cursor.PutBE32(static_cast<uint32_t>(entries.size()));

    // Advances in the same order as the data loop below, so the two must stay in step. An empty
    // entry gets the same offset as the one after it.
    uint64_t dataOffset = indexLength;
    for (const Entry& entry : entries) {
        cursor.PutBE32(static_cast<uint32_t>(dataOffset));
        cursor.PutBE32(static_cast<uint32_t>(entry.data.size()));
        cursor.PutBE32(Sum(entry.data.data(), entry.data.size()));
        cursor.Put(entry.name.c_str(), entry.name.size() + 1);
        dataOffset += entry.data.size();
    }
    for (const Entry& entry : entries) cursor.Put(entry.data.data(), entry.data.size());

    if (lengthOut != nullptr) *lengthOut = static_cast<long>(out->size());
    // Taken last because it covers the header, index and data together.
    if (checksumOut != nullptr) *checksumOut = Sum(out->data(), out->size());
    return kNoErr;
}

short LDAWriter::WriteToFile(const char* path, long* lengthOut, uint32_t* checksumOut) const {
    std::vector<unsigned char> bytes;
    long length = 0;
    uint32_t checksum = 0;
    // Laying out comes before opening, so a refused archive leaves an existing file untouched.
    short err = WriteToBuffer(&bytes, &length, &checksum);
    if (err != kNoErr) return err;

    FIOHandle file = FIOOpen(path, kFIOModeWrite | kFIOTruncate);
    if (file == kFIOInvalidHandle) return kErrPlatform;
    long written = FIOWrite(file, length, bytes.data());
    // Read before FIOClose so that the result belongs to the write.
    short writeError = FIOError();
    FIOClose(file);
    if (written != length || writeError != 0) return kErrPlatform;

    if (lengthOut != nullptr) *lengthOut = length;
    if (checksumOut != nullptr) *checksumOut = checksum;
    return kNoErr;
}
