// The data archive: written by the data build's writer, read back by the
// loader; damaged archives and entries; the checksum itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "temp_dir.h"
#include "tools/datawriters/ldawriter.h"

namespace {

typedef std::vector<unsigned char> Bytes;
// Name and content pairs in archive order. A vector rather than a map, so that a name can occur
// twice and entry numbers follow the order of the list.
typedef std::vector<std::pair<std::string, std::string>> EntryList;

// Repeatable filler: the 32-bit state wraps on overflow and bits 13 to 20 become the byte. Seed 1
// gives state 1 * 1237 + 49251 = 50488, and 50488 >> 13 = 6 is its first byte. The same length and
// seed give the same data again, so tests can rebuild what they expect.
std::string Pattern(size_t length, unsigned seed) {
    std::string data(length, '\0');
    uint32_t state = seed;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1237 + 49251;
        data[i] = static_cast<char>(state >> 13);
    }
    return data;
}

// The writer is taken by value, so the entries added here do not reach the caller's object, while
// its shift and constants carry over. The checks are EXPECT because gtest's ASSERT macros need a
// function that returns void.
Bytes BuildArchive(const EntryList& entries, LDAWriter writer = LDAWriter()) {
    for (const auto& entry : entries) {
        EXPECT_EQ(writer.AddEntry(entry.first.c_str(), entry.second.data(),
                                  static_cast<long>(entry.second.size())),
                  kNoErr);
    }
    Bytes bytes;
    EXPECT_EQ(writer.WriteToBuffer(&bytes, nullptr, nullptr), kNoErr);
    return bytes;
}

// Overwrites four bytes in the archive's big-endian order. The caller must leave room for all four
// at the offset; nothing here checks it.
void PatchBE32(Bytes& bytes, size_t offset, uint32_t value) {
    WriteBE32(bytes.data() + offset, value);
}

// Offset of entry i's numbers inside the index (names are walked).
size_t EntryAt(const Bytes& bytes, int i) {
    // The header takes 12 bytes, and each entry has three 4-byte numbers followed by a name and
    // its zero byte. With the names "ab" and "c", entry 1 starts at 12 + 12 + 2 + 1 = 27. The walk
    // trusts the index, so it must run before any damage is done to it.
    size_t at = 12;
    for (int k = 0; k < i; ++k) {
        at += 12;
        while (bytes[at] != 0) ++at;
        ++at;
    }
    return at;
}

// Reads from wherever the handle stands, so the caller positions it first. A length of 0 never
// reaches FIORead and yields an empty string.
std::string ReadEntry(FIOHandle file, long length) {
    std::string data(static_cast<size_t>(length), '\0');
    long got = length > 0 ? FIORead(file, length, &data[0]) : 0;
    EXPECT_EQ(got, length);
    return data;
}

// Closed means more than having no file: the arrays are gone and the shift and both constants are
// back at their defaults, so values given to one Open cannot leak into the next.
bool IsClosed(const LDALoader& loader) {
    return loader.file == kFIOInvalidHandle && loader.count == 0 && loader.index == nullptr &&
           loader.offsets == nullptr && loader.lengths == nullptr && loader.checksums == nullptr &&
           loader.names == nullptr && loader.shift == kLDADefaultShift &&
           loader.evenConstant == kLDADefaultEvenConstant &&
           loader.oddConstant == kLDADefaultOddConstant;
}

// Tests rely on this order by number: 1 is music.ixm, 2 is r800.dat and 3 is title.pxl, whose data
// ends the file. The index takes 12 + 4 * 12 + 37 bytes of names = 97, and the data 9937, which
// makes a file of 10034 bytes.
const EntryList kGameEntries = {
    {"car.pxl", Pattern(5000, 1)},  // longer than one checksum block
    {"music.ixm", Pattern(777, 2)},
    {"r800.dat", Pattern(64, 3)},
    {"title.pxl", Pattern(4096, 4)},
};

// gtest builds a new fixture for each test, so a test starts with its own directory and an
// unopened loader. The two Lookup overloads wrap SeekData and check the returned handle as well as
// the code.
class LDALoaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    std::string Save(const Bytes& bytes, const char* name = "car.dat") {
        std::string path = dir.File(name);
        // Truncation matters because looping tests save under the same name again: a shorter
        // archive must not be followed by the tail of a longer one.
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
        EXPECT_NE(file, kFIOInvalidHandle);
        EXPECT_EQ(FIOWrite(file, static_cast<long>(bytes.size()), bytes.data()),
                  static_cast<long>(bytes.size()));
        FIOClose(file);
        return path;
    }

    // Zeros for the shift and constants select the defaults, and an expected length of 0 turns off
    // the whole-file check. Damage to an entry's data therefore gets past Open and has to be
    // caught by the lookup.
    short OpenBytes(const Bytes& bytes) { return loader.Open(Save(bytes).c_str(), 0, 0, 0, 0, 0); }

    short Lookup(const char* name, std::string* data = nullptr) {
        FIOHandle file = kFIOInvalidHandle;
        short code = loader.SeekData(name, &file);
        // Finds the entry number independently of the loader by taking the first equal name, which
        // also encodes the rule for duplicates. The code is tested first, so after a failure,
        // including a null name, no comparison is made.
        int entry = 0;
        while (code == kNoErr && std::string(loader.names[entry]) != name) ++entry;
        ExpectHandleAtEntry(code, file, entry, data);
        return code;
    }

    short Lookup(int entry, std::string* data = nullptr) {
        // Starts out invalid so that a failed SeekData that stored a handle would be noticed.
        FIOHandle file = kFIOInvalidHandle;
        short code = loader.SeekData(entry, &file);
        ExpectHandleAtEntry(code, file, entry, data);
        return code;
    }

    // A successful lookup hands out the archive's own handle at the entry's
    // first byte; a failed one hands out nothing.
    void ExpectHandleAtEntry(short code, FIOHandle file, int entry, std::string* data) {
        if (code != kNoErr) {
            EXPECT_EQ(file, kFIOInvalidHandle);
            return;
        }
        EXPECT_EQ(file, loader.file);
        // The position has to be checked before ReadEntry, which moves the shared handle onwards.
        EXPECT_EQ(FIOTell(file), loader.offsets[entry]);
        if (data != nullptr) *data = ReadEntry(file, loader.lengths[entry]);
    }

    TestTempDir dir;
    // Declared after dir, so it is destroyed first, while the directory object still exists.
    LDALoader loader;
};

TEST_F(LDALoaderTest, RoundTripByNameAndIndexWithTheWholeFileChecked) {
    LDAWriter writer;
    for (const auto& entry : kGameEntries) {
        writer.AddEntry(entry.first.c_str(), entry.second.data(),
                        static_cast<long>(entry.second.size()));
    }
    std::string path = dir.File("car.dat");
    long length = 0;
    uint32_t checksum = 0;
    ASSERT_EQ(writer.WriteToFile(path.c_str(), &length, &checksum), kNoErr);

    // Passing the length and checksum reported by the writer switches on the whole-file check.
    // Open takes both as int, so the unsigned checksum is cast and may well be negative.
    ASSERT_EQ(
        loader.Open(path.c_str(), 0, 0, 0, static_cast<int>(length), static_cast<int>(checksum)),
        kNoErr);
    ASSERT_EQ(loader.count, 4);
    for (int i = 0; i < 4; ++i) {
        const auto& expected = kGameEntries[static_cast<size_t>(i)];
        EXPECT_STREQ(loader.names[i], expected.first.c_str());
        EXPECT_EQ(loader.lengths[i], static_cast<int32_t>(expected.second.size()));

        std::string data;
        ASSERT_EQ(Lookup(expected.first.c_str(), &data), kNoErr) << expected.first;
        EXPECT_EQ(data, expected.second) << expected.first;
        ASSERT_EQ(Lookup(i, &data), kNoErr);
        EXPECT_EQ(data, expected.second);
    }
    // Lookups in any order move the shared handle to the right place.
    std::string data;
    // The loop left the handle at the end of title.pxl, the last entry, so this lookup has to seek
    // backwards.
    ASSERT_EQ(Lookup("music.ixm", &data), kNoErr);
    EXPECT_EQ(data, kGameEntries[1].second);

    loader.Close();
    EXPECT_TRUE(IsClosed(loader));
}

TEST_F(LDALoaderTest, WriterLayoutIsTheArchiveFormat) {
    Bytes bytes = BuildArchive({{"ab", "XYZ"}, {"c", "12345"}});
    // header 12 + (12 + 3) + (12 + 2) = 41 bytes of index, then the data
    ASSERT_EQ(bytes.size(), 41u + 3 + 5);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "LDA0");
    // The second header field is the size of the whole file, here 49, and not that of the index
    // alone.
    EXPECT_EQ(ReadBE32(&bytes[4]), bytes.size());
    EXPECT_EQ(ReadBE32(&bytes[8]), 2u);
    EXPECT_EQ(ReadBE32(&bytes[12]), 41u) << "first data offset is the index length";
    EXPECT_EQ(ReadBE32(&bytes[16]), 3u);
    // The explicit length of 3 keeps the terminating zero in the comparison; a plain "ab" would
    // stop before it.
    EXPECT_EQ(std::string(bytes.begin() + 24, bytes.begin() + 27), std::string("ab\0", 3));
    // The second entry's offset is 41 + 3 = 44: data is packed in entry order with no padding
    // between.
    EXPECT_EQ(ReadBE32(&bytes[27]), 44u);
    EXPECT_EQ(ReadBE32(&bytes[31]), 5u);
    EXPECT_EQ(std::string(bytes.begin() + 41, bytes.end()), "XYZ12345");
    // The third number of an entry is the checksum of its data alone; name, offset and length are
    // not part of it.
    EXPECT_EQ(ReadBE32(&bytes[20]),
              LDAChecksumBytes(reinterpret_cast<const unsigned char*>("XYZ"), 3, kLDADefaultShift,
                               kLDADefaultEvenConstant, kLDADefaultOddConstant));
}

TEST_F(LDALoaderTest, WriterIsDeterministicAndReportsTheFileChecksum) {
    LDAWriter first;
    LDAWriter second;
    for (LDAWriter* writer : {&first, &second}) {
        for (const auto& entry : kGameEntries) {
            writer->AddEntry(entry.first.c_str(), entry.second.data(),
                             static_cast<long>(entry.second.size()));
        }
    }
    Bytes a;
    Bytes b;
    long lengthA = 0;
    uint32_t sumA = 0;
    ASSERT_EQ(first.WriteToBuffer(&a, &lengthA, &sumA), kNoErr);
    ASSERT_EQ(second.WriteToBuffer(&b, nullptr, nullptr), kNoErr);
    EXPECT_EQ(a, b);

    std::string path = dir.File("file.dat");
    long lengthF = 0;
    uint32_t sumF = 0;
    // The same writer is used a second time here, so writing must leave its entries in place and
    // give the same result.
    ASSERT_EQ(first.WriteToFile(path.c_str(), &lengthF, &sumF), kNoErr);
    EXPECT_EQ(lengthF, lengthA);
    EXPECT_EQ(sumF, sumA);

    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);
    EXPECT_EQ(ReadEntry(file, lengthA), std::string(a.begin(), a.end()));
    long counted = 0;
    uint32_t sum = 0;
    // Start 0 with length 0 sums the whole file. ReadEntry left the handle at the end, so
    // LDAChecksum has to seek to the start itself.
    ASSERT_EQ(LDAChecksum(file, 0, 0, kLDADefaultShift, kLDADefaultEvenConstant,
                          kLDADefaultOddConstant, &counted, &sum),
              kNoErr);
    FIOClose(file);
    EXPECT_EQ(counted, lengthA);
    EXPECT_EQ(sum, sumA);
}

TEST_F(LDALoaderTest, WriterRefusesWhatTheLoaderCannotRead) {
    LDAWriter writer;
    Bytes bytes;
    EXPECT_EQ(writer.WriteToBuffer(&bytes, nullptr, nullptr), kErrParam) << "no entries";
    EXPECT_EQ(writer.AddEntry(nullptr, "x", 1), kErrParam);
    EXPECT_EQ(writer.AddEntry("x", nullptr, 1), kErrParam);
    EXPECT_EQ(writer.AddEntry("x", "x", -1), kErrParam);
    // Refused entries must leave nothing behind, or the archive would hold a half-added one.
    EXPECT_EQ(writer.EntryCount(), 0);

    // Shifts run from 0 to 31, so 32 is the first bad one. The error is expected when the archive
    // is written, not when the writer is constructed.
    LDAWriter badShift(32);
    badShift.AddEntry("x", "x", 1);
    EXPECT_EQ(badShift.WriteToBuffer(&bytes, nullptr, nullptr), kErrParam);

    LDAWriter fine;
    fine.AddEntry("x", "x", 1);
    EXPECT_EQ(fine.WriteToFile(dir.File("missing-folder/car.dat").c_str(), nullptr, nullptr),
              kErrPlatform);
}

TEST_F(LDALoaderTest, DuplicateNamesGiveTheFirstEntry) {
    ASSERT_EQ(OpenBytes(BuildArchive({{"bkg.pxl", "first"}, {"x", "-"}, {"bkg.pxl", "second"}})),
              kNoErr);
    std::string data;
    ASSERT_EQ(Lookup("bkg.pxl", &data), kNoErr);
    EXPECT_EQ(data, "first");
    // A second entry of the same name is hidden from lookups by name but can still be reached by
    // its number.
    ASSERT_EQ(Lookup(2, &data), kNoErr);
    EXPECT_EQ(data, "second");
}

TEST_F(LDALoaderTest, NamesMatchExactly) {
    ASSERT_EQ(OpenBytes(BuildArchive(kGameEntries)), kNoErr);
    // In turn: a prefix, a trailing space, another case, a longer name and the empty name. Each
    // would match under some looser comparison.
    for (const char* name : {"car", "car.pxl ", "CAR.PXL", "car.pxlx", ""}) {
        EXPECT_EQ(Lookup(name), kErrNotFound) << "'" << name << "'";
    }
    EXPECT_EQ(Lookup(static_cast<const char*>(nullptr)), kErrParam);
    EXPECT_EQ(Lookup("r800.dat"), kNoErr) << "a failed lookup leaves the archive usable";
}

TEST_F(LDALoaderTest, OneChangedByteFailsOnlyItsEntry) {
    Bytes bytes = BuildArchive(kGameEntries);
    size_t musicAt = EntryAt(bytes, 1);
    // The data offset is read from the index, and 100 lies well inside the 777 bytes of music.ixm,
    // so neither the index nor a neighbouring entry is touched.
    bytes[ReadBE32(&bytes[musicAt]) + 100] ^= 0x01;
    ASSERT_EQ(OpenBytes(bytes), kNoErr);

    EXPECT_EQ(Lookup("music.ixm"), kErrFormat);
    EXPECT_EQ(Lookup(1), kErrFormat);
    for (const char* name : {"car.pxl", "r800.dat", "title.pxl"}) {
        std::string data;
        EXPECT_EQ(Lookup(name, &data), kNoErr) << name;
    }
}

// With a shift above 1 a changed bit is shifted out of the sum after a few
// more bytes unless it happens to land on bit 31; only the rotation keeps
// every byte's mark, which is why it is the default.
TEST_F(LDALoaderTest, DefaultParametersCatchAChangeAnywhereInAnEntry) {
    const std::string data = Pattern(3000, 5);
    // First, second, middle, near the end and last byte. The early ones matter most, because their
    // mark has to survive nearly 3000 further steps.
    for (size_t position : {size_t(0), size_t(1), size_t(1500), size_t(2990), size_t(2999)}) {
        for (unsigned char flip : {0x01, 0x02, 0x80, 0xFF}) {
            Bytes bytes = BuildArchive({{"entry", data}});
            // With a single entry its numbers start right after the 12-byte header, so the data
            // offset is at byte 12.
            bytes[ReadBE32(&bytes[12]) + position] ^= flip;
            ASSERT_EQ(OpenBytes(bytes), kNoErr);
            EXPECT_EQ(Lookup("entry"), kErrFormat) << "byte " << position << " ^ " << int(flip);
        }
    }
}

TEST_F(LDALoaderTest, ChangedStoredChecksumFailsTheEntry) {
    Bytes bytes = BuildArchive(kGameEntries);
    size_t at = EntryAt(bytes, 2);
    // Offset 8 within an entry's numbers is the stored checksum. The data stays intact, which
    // shows that a mismatch fails the lookup whichever side was changed.
    PatchBE32(bytes, at + 8, ReadBE32(&bytes[at + 8]) ^ 0x80000000u);
    ASSERT_EQ(OpenBytes(bytes), kNoErr);
    EXPECT_EQ(Lookup("r800.dat"), kErrFormat);
    EXPECT_EQ(Lookup("title.pxl"), kNoErr);
}

TEST_F(LDALoaderTest, EntriesReachingPastTheFileFailTheirLookup) {
    struct Case {
        const char* what;
        int entry;
        size_t field;  // 0 offset, 4 length
        int64_t value;
    };
    // Entry 0 is left alone because its offset doubles as the index length, and changing it would
    // damage the index itself. For title.pxl, 4096 bytes long and last in the file, a length of
    // 4097 is one byte too many. An offset of 0x7FFFFFF0 plus 4096 exceeds 0x7FFFFFFF, so a sum in
    // signed 32 bits would overflow and could pass a simple end check.
    const Case cases[] = {
        {"length past the end", 3, 4, 4097},
        {"offset past the end", 3, 0, 100000},
        {"offset plus length wraps", 3, 0, 0x7FFFFFF0},
        {"negative length", 2, 4, -1},
        {"negative offset", 2, 0, -64},
    };
    for (const Case& c : cases) {
        Bytes bytes = BuildArchive(kGameEntries);
        // The cast turns a negative value into its two's complement bits: -1 is stored as
        // 0xFFFFFFFF.
        PatchBE32(bytes, EntryAt(bytes, c.entry) + c.field, static_cast<uint32_t>(c.value));
        ASSERT_EQ(OpenBytes(bytes), kNoErr) << c.what;
        EXPECT_EQ(Lookup(c.entry), kErrFormat) << c.what;
        EXPECT_EQ(Lookup(0), kNoErr) << c.what;
    }
}

TEST_F(LDALoaderTest, ACutShortArchiveFailsTheEntriesItLost) {
    Bytes bytes = BuildArchive(kGameEntries);
    // All 10 bytes come off title.pxl. The size in the header still states the old length, and
    // Open is expected to accept that; the loss shows up at lookup.
    bytes.resize(bytes.size() - 10);
    ASSERT_EQ(OpenBytes(bytes), kNoErr);
    EXPECT_EQ(Lookup("title.pxl"), kErrFormat);
    EXPECT_EQ(Lookup("r800.dat"), kNoErr);
}

// An empty entry has nothing to check: it must load wherever it lies, not
// be summed "to the end of the file".
TEST_F(LDALoaderTest, EmptyEntriesLoad) {
    ASSERT_EQ(OpenBytes(BuildArchive({{"a", "xyz"}, {"empty", ""}, {"b", "123"}})), kNoErr);
    // A value that differs from the empty result, so the check fails if the lookup never fills it
    // in.
    std::string data = "unchanged";
    ASSERT_EQ(Lookup("empty", &data), kNoErr);
    EXPECT_EQ(data, "");
    ASSERT_EQ(Lookup("b", &data), kNoErr);
    EXPECT_EQ(data, "123");
}

TEST_F(LDALoaderTest, IndexOutOfRangeIsABadParameter) {
    ASSERT_EQ(OpenBytes(BuildArchive(kGameEntries)), kNoErr);
    EXPECT_EQ(Lookup(-1), kErrParam);
    EXPECT_EQ(Lookup(loader.count), kErrParam);
    // The index is valid here, so the refusal can only come from the missing place for the handle.
    EXPECT_EQ(loader.SeekData(0, nullptr), kErrParam);
    EXPECT_EQ(Lookup(loader.count - 1), kNoErr);

    loader.Close();
    // After Close the count is 0, so even entry 0 is out of range, whereas a search by name simply
    // finds nothing.
    EXPECT_EQ(Lookup(0), kErrParam) << "nothing to look up once closed";
    EXPECT_EQ(Lookup("car.pxl"), kErrNotFound);
}

TEST_F(LDALoaderTest, WholeArchiveCheck) {
    LDAWriter writer;
    writer.AddEntry("car.pxl", "data", 4);
    Bytes bytes;
    long length = 0;
    uint32_t checksum = 0;
    ASSERT_EQ(writer.WriteToBuffer(&bytes, &length, &checksum), kNoErr);
    std::string path = Save(bytes);
    int sum = static_cast<int>(checksum);
    int len = static_cast<int>(length);

    struct Case {
        const char* what;
        int expectedLength;
        int expectedChecksum;
        short code;
    };
    // The rows that skip the check carry a wrong checksum on purpose: with a length of 0 or less
    // the checksum must be ignored too. The failing rows come after successful ones, so they also
    // show that a refused Open closes the archive that was open before.
    const Case cases[] = {
        {"matching", len, sum, kNoErr},
        {"length 0 skips the check", 0, sum ^ 1, kNoErr},
        {"negative length skips the check", -5, 12345, kNoErr},
        {"length one short", len - 1, sum, kErrParam},
        {"length one long", len + 1, sum, kErrParam},
        {"checksum differs", len, sum ^ 0x100, kErrParam},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loader.Open(path.c_str(), 0, 0, 0, c.expectedLength, c.expectedChecksum), c.code)
            << c.what;
        if (c.code != kNoErr) {
            EXPECT_TRUE(IsClosed(loader)) << c.what;
        } else {
            EXPECT_EQ(Lookup("car.pxl"), kNoErr) << c.what;
        }
    }
}

TEST_F(LDALoaderTest, MissingFileCannotBeOpened) {
    EXPECT_EQ(loader.Open(dir.File("absent.dat").c_str(), 0, 0, 0, 0, 0), kErrPlatform);
    EXPECT_TRUE(IsClosed(loader));
}

// Damaged headers and indexes: each is refused and leaves the loader closed
// with its default parameters back, even when Open was given others.
TEST_F(LDALoaderTest, DamagedArchivesAreRefused) {
    // Each entry takes 12 + 13 = 25 bytes, so the index is 62 long. A count of 3 needs at least 12
    // + 3 * 13 = 51 and so passes a size check; the walk over the entries has to notice that the
    // third is missing.
    const EntryList twoLongNames = {{"aaaaaaaaaaaa", "1"}, {"bbbbbbbbbbbb", "2"}};
    struct Case {
        const char* what;
        EntryList entries;
        void (*damage)(Bytes&);
        short code;
    };
    // The smallest entry is 13 bytes: three numbers and the zero byte of an empty name. A count of
    // 9 needs 12 + 9 * 13 = 129 bytes, more than the 97 of the game index. Cutting the two-name
    // index from 62 to 57 still leaves the minimum of 38, but the second name loses its
    // terminator. A file too short for its header gives kErrEOF, while a bad value in a complete
    // header gives kErrFormat.
    const Case cases[] = {
        {"wrong magic", kGameEntries, [](Bytes& b) { b[3] = '1'; }, kErrFormat},
        {"count 0", kGameEntries, [](Bytes& b) { PatchBE32(b, 8, 0); }, kErrFormat},
        {"count negative", kGameEntries, [](Bytes& b) { PatchBE32(b, 8, 0xFFFFFFFFu); },
         kErrFormat},
        {"count huge", kGameEntries, [](Bytes& b) { PatchBE32(b, 8, 0x7FFFFFFFu); }, kErrFormat},
        {"count beyond the index's room", kGameEntries, [](Bytes& b) { PatchBE32(b, 8, 9); },
         kErrFormat},
        {"count beyond the entries present", twoLongNames, [](Bytes& b) { PatchBE32(b, 8, 3); },
         kErrFormat},
        {"index length below 16", kGameEntries, [](Bytes& b) { PatchBE32(b, 12, 15); }, kErrFormat},
        {"index length below the count's minimum", kGameEntries,
         [](Bytes& b) { PatchBE32(b, 12, 12 + 4 * 13 - 1); }, kErrFormat},
        {"index length past the file", kGameEntries,
         [](Bytes& b) { PatchBE32(b, 12, static_cast<uint32_t>(b.size() + 1)); }, kErrFormat},
        {"index length negative", kGameEntries, [](Bytes& b) { PatchBE32(b, 12, 0x80000000u); },
         kErrFormat},
        {"last name without terminator", kGameEntries,
         [](Bytes& b) { b[ReadBE32(&b[12]) - 1] = 'x'; }, kErrFormat},
        {"index cut inside a name", twoLongNames,
         [](Bytes& b) { PatchBE32(b, 12, ReadBE32(&b[12]) - 5); }, kErrFormat},
        {"file ends inside the header", kGameEntries, [](Bytes& b) { b.resize(10); }, kErrEOF},
        {"file ends after the magic", kGameEntries, [](Bytes& b) { b.resize(4); }, kErrEOF},
        {"empty file", kGameEntries, [](Bytes& b) { b.clear(); }, kErrEOF},
    };
    for (const Case& c : cases) {
        Bytes bytes = BuildArchive(c.entries);
        c.damage(bytes);
        // Parameters other than the defaults are passed so that IsClosed can tell whether a
        // refused Open puts the defaults back.
        EXPECT_EQ(loader.Open(Save(bytes).c_str(), 5, 0x11, 0x22, 0, 0), c.code) << c.what;
        EXPECT_TRUE(IsClosed(loader)) << c.what;
    }
}

TEST_F(LDALoaderTest, ExplicitParametersMustMatchTheWriters) {
    LDAWriter writer(5, 0x01234567, 0x76543210);
    Bytes bytes = BuildArchive(kGameEntries, writer);
    std::string path = Save(bytes);

    // Open succeeds with the wrong parameters, because the archive does not record them. The
    // mismatch appears when an entry's checksum is compared.
    ASSERT_EQ(loader.Open(path.c_str(), 0, 0, 0, 0, 0), kNoErr);
    EXPECT_EQ(Lookup("car.pxl"), kErrFormat) << "default parameters do not fit";

    ASSERT_EQ(loader.Open(path.c_str(), 5, 0x01234567, 0x76543210, 0, 0), kNoErr);
    EXPECT_EQ(loader.shift, 5);
    std::string data;
    ASSERT_EQ(Lookup("car.pxl", &data), kNoErr);
    EXPECT_EQ(data, kGameEntries[0].second);

    // Zero keeps the default for that parameter only.
    Bytes custom = BuildArchive({{"x", "some odd and even bytes"}},
                                LDAWriter(kLDADefaultShift, kLDADefaultEvenConstant, 0x0BADF00D));
    // Saved under another name, because the archive at path is still open in the loader and is
    // opened again below.
    ASSERT_EQ(loader.Open(Save(custom, "odd.dat").c_str(), 0, 0, 0x0BADF00D, 0, 0), kNoErr);
    EXPECT_EQ(loader.shift, kLDADefaultShift);
    EXPECT_EQ(loader.evenConstant, kLDADefaultEvenConstant);
    EXPECT_EQ(Lookup("x"), kNoErr);

    loader.Close();
    EXPECT_TRUE(IsClosed(loader));
    // The file at path is a good archive, so the shift is the one thing that can be refused.
    EXPECT_EQ(loader.Open(path.c_str(), 32, 0, 0, 0, 0), kErrParam) << "shift must be 0 to 31";
    EXPECT_TRUE(IsClosed(loader));
}

TEST_F(LDALoaderTest, ReopeningReplacesTheOpenArchive) {
    std::string first = Save(BuildArchive({{"one", "1"}}), "first.dat");
    std::string second = Save(BuildArchive({{"two", "22"}}), "second.dat");
    ASSERT_EQ(loader.Open(first.c_str(), 0, 0, 0, 0, 0), kNoErr);
    ASSERT_EQ(loader.Open(second.c_str(), 0, 0, 0, 0, 0), kNoErr);
    EXPECT_EQ(Lookup("one"), kErrNotFound);
    std::string data;
    ASSERT_EQ(Lookup("two", &data), kNoErr);
    EXPECT_EQ(data, "22");
    loader.Close();
    // A second Close with nothing open must change nothing.
    loader.Close();
    EXPECT_TRUE(IsClosed(loader));
}

// The checksum itself.

TEST(LDAChecksumTest, StepMatchesHandComputedValues) {
    // s = 3, E = 0x10, O = 0x20 over {0x01, 0x02}:
    //   0 << 3 = 0, ^ 0x01 = 0x01, odd ^ 0x20 = 0x21
    //   0x21 << 3 = 0x108, ^ 0x02 = 0x10A, even ^ 0x10 = 0x11A
    const unsigned char bytes[] = {0x01, 0x02};
    EXPECT_EQ(LDAChecksumBytes(bytes, 2, 3, 0x10, 0x20), 0x11Au);

    // Only the old top bit wraps around: with s = 1 that is a rotation, with
    // s = 3 the two bits below it are lost.
    EXPECT_EQ(LDAChecksumStep(0xE0000001u, 0, 1, 0, 0), 0xC0000003u);
    EXPECT_EQ(LDAChecksumStep(0xE0000001u, 0, 3, 0, 0), 0x00000009u);
    // With shift 0 the sum stays in place: 0x12345678 ^ 0x81 = 0x123456F9. That is odd, so the
    // last argument, the odd constant 0xFF, is applied. Parity is judged after the byte has been
    // mixed in.
    EXPECT_EQ(LDAChecksumStep(0x12345678u, 0x81, 0, 0, 0xFF), 0x12345678u ^ 0x81u ^ 0xFFu);
}

// Zero bytes and zero constants leave the shift as the only thing that acts on the starting sum,
// which is the last argument.
TEST(LDAChecksumTest, ShiftOneRotatesBackAfter32Steps) {
    const unsigned char zeros[32] = {};
    EXPECT_EQ(LDAChecksumBytes(zeros, 32, 1, 0, 0, 0xA5C30F81u), 0xA5C30F81u);
    EXPECT_NE(LDAChecksumBytes(zeros, 32, 2, 0, 0, 0xA5C30F81u), 0xA5C30F81u);
    // A bit survives by wrapping only if it lands exactly on bit 31. Bit 1 gets there after 10
    // steps, wraps to bit 0 on the 11th, reaches bit 30 after the 21st and is gone on the 22nd, so
    // 32 steps are enough to clear the sum.
    EXPECT_EQ(LDAChecksumBytes(zeros, 32, 3, 0, 0, 0xA5C30F81u), 0u) << "all bits shifted out";
}

// Keeps the same 10000 bytes in memory and in a file, so that sums read through the handle can be
// compared with sums made in one pass over memory.
class LDAChecksumFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.Ok());
        data = Pattern(10000, 9);
        path = dir.File("sum.bin");
        FIOHandle out = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
        ASSERT_EQ(FIOWrite(out, static_cast<long>(data.size()), data.data()), 10000);
        // The writing handle is closed before the file is reopened for reading, so the tests see
        // the finished file.
        FIOClose(out);
        file = FIOOpen(path.c_str(), kFIOModeRead);
        ASSERT_NE(file, kFIOInvalidHandle);
    }
    void TearDown() override { FIOClose(file); }

    // The reference sum. Its constants must equal those the tests pass to LDAChecksum, and start
    // plus length must stay within data.
    uint32_t SumOfData(size_t start, size_t length, int shift) {
        return LDAChecksumBytes(reinterpret_cast<const unsigned char*>(data.data()) + start,
                                static_cast<long>(length), shift, 0x1111, 0x2222);
    }

    TestTempDir dir;
    std::string data;
    std::string path;
    FIOHandle file = kFIOInvalidHandle;
};

TEST_F(LDAChecksumFileTest, RangesAcrossBlocksMatchTheSumInMemory) {
    struct Case {
        long start;
        long length;
        long count;  // what the file can give
    };
    // A length of 0 or less means up to the end of the file. A range that runs over is clipped:
    // from 9000 there are 1000 bytes left of the 4096 asked for. A start at or past the end gives
    // a count of 0 and no error. The range from 4095 with length 2 straddles a 4096-byte boundary.
    const Case cases[] = {
        {0, 0, 10000},      {0, -1, 10000}, {100, 5000, 5000}, {4095, 2, 2},
        {9000, 4096, 1000}, {10000, 5, 0},  {10000, 0, 0},     {12000, 5, 0},
    };
    for (int shift : {0, 1, 3, 31}) {
        for (const Case& c : cases) {
            // Neither starting value is a valid result for an empty range, so those rows also
            // prove that both outputs are written when there is nothing to read.
            long counted = -1;
            uint32_t sum = 1;
            ASSERT_EQ(LDAChecksum(file, c.start, c.length, shift, 0x1111, 0x2222, &counted, &sum),
                      kNoErr);
            EXPECT_EQ(counted, c.count) << c.start << "+" << c.length;
            // An empty range sums to 0. Choosing that here also keeps SumOfData from forming a
            // pointer beyond the data for start 12000.
            uint32_t expected = c.count > 0 ? SumOfData(static_cast<size_t>(c.start),
                                                        static_cast<size_t>(c.count), shift)
                                            : 0;
            EXPECT_EQ(sum, expected) << "shift " << shift << " at " << c.start;
        }
    }
}

// A negative start or an invalid handle cannot be positioned and gives kErrEOF, unlike a start
// past the end, which counts 0 bytes. The shifts -1 and 32 lie just outside the valid range on
// either side.
TEST_F(LDAChecksumFileTest, UnreachableStartAndBadShiftAreRefused) {
    long counted = 0;
    uint32_t sum = 0;
    EXPECT_EQ(LDAChecksum(file, -1, 10, 3, 1, 2, &counted, &sum), kErrEOF);
    EXPECT_EQ(LDAChecksum(kFIOInvalidHandle, 0, 10, 3, 1, 2, &counted, &sum), kErrEOF);
    EXPECT_EQ(LDAChecksum(file, 0, 10, -1, 1, 2, &counted, &sum), kErrParam);
    EXPECT_EQ(LDAChecksum(file, 0, 10, 32, 1, 2, &counted, &sum), kErrParam);
}

}  // namespace
