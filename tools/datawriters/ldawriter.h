// LDAWriter: builds the data archive (car.dat) for the data build. Entries
// are added by name and written in the order added: the header, the index
// (offset, length, checksum and name of every entry), then every entry's
// bytes one after another, the first right after the index as the loader
// requires. The same entries always give the same bytes.
//
// Bytes 4 to 7 of the header, which the loader does not read, hold the
// archive's total length, so a truncated copy is easy to spot by eye.
//
// Writing also reports the whole archive's length and checksum: the values
// the game passes to LDALoader::Open to check the archive at boot.
#ifndef VANTOR_TOOLS_DATAWRITERS_LDAWRITER_H
#define VANTOR_TOOLS_DATAWRITERS_LDAWRITER_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/ldaloader.h"

class LDAWriter {
public:
    // Checksum parameters for the entries and the whole archive; the
    // loader's defaults unless the caller chooses its own.
    LDAWriter(int shift = kLDADefaultShift, int evenConstant = kLDADefaultEvenConstant,
              int oddConstant = kLDADefaultOddConstant);

    // Adds an entry with a copy of `length` bytes of `data`. Names are stored
    // as given; a repeated name is allowed (the loader finds the first one).
    // Returns 0, or kErrParam for a null name, a negative length or null data
    // with a positive length.
    short AddEntry(const char* name, const void* data, long length);

    int EntryCount() const { return static_cast<int>(entries.size()); }

    // Lays the archive out in `out` (replacing its contents). The length and
    // checksum outputs may be null. Returns 0, kErrParam for a bad shift or
    // for no entries (the loader refuses empty archives), or kErrNoMem when
    // the archive would not fit the format's signed 32-bit offsets.
    short WriteToBuffer(std::vector<unsigned char>* out, long* lengthOut,
                        uint32_t* checksumOut) const;

    // Writes the archive to `path` through the file layer, replacing any
    // file there. Returns WriteToBuffer's codes, or kErrPlatform when the
    // file cannot be opened (FIOError tells why) or fully written.
    short WriteToFile(const char* path, long* lengthOut, uint32_t* checksumOut) const;

private:
    struct Entry {
        std::string name;
        std::vector<unsigned char> data;
    };

    int shift;
    uint32_t evenConstant;
    uint32_t oddConstant;
    std::vector<Entry> entries;

    uint32_t Sum(const unsigned char* bytes, size_t length) const;
};

#endif
