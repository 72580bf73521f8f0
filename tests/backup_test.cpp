// The data folder's archive: what the folder holds comes back byte for byte
// in another folder, and an archive that is hostile or damaged in any way is
// refused whole with a message, writing nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/preffiles.h"
#include "game/car.backup.h"
#include "game/car.ee.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "tests/temp_dir.h"

namespace {

// Builds a replay whose check value fits its own seed, course and stream, so a test can spoil one
// thing at a time. The stream alternates low and high bytes: length 4 gives 40, 0x81, 42, 0x81. A
// length of 0 gives a header with nothing after it.
std::vector<unsigned char> MakeReplay(uint32_t course, uint32_t seed, size_t streamLength) {
    std::vector<unsigned char> bytes(kReplayHeaderSize + streamLength);
    for (size_t i = 0; i < streamLength; ++i)
        bytes[kReplayHeaderSize + i] = static_cast<unsigned char>(i % 2 ? 0x81 : 40 + i % 50);
    ReplayHeaderRec header{};
    header.time = 1234;
    header.dist = 567;
    header.course = course;
    header.name = 0x41424300u;
    header.seed = seed;
    header.streamLength = static_cast<uint32_t>(streamLength);
    // The check value is worked out over the stream, so the stream must already be filled in; the
    // header is encoded last because it carries this value.
    header.check = Replay_CheckValue(seed, course, bytes.data() + kReplayHeaderSize, streamLength);
    Replay_EncodeHeader(header, bytes.data());
    return bytes;
}

// The record has to be cleared before the insertion, since it starts out uninitialised. Route 5,
// 1500 metres and the initials stay fixed, so files made with different times compete for the same
// place and the time tells which one was read.
std::vector<unsigned char> MakeRecords(uint32_t time) {
    EEDataRec record;
    EE_ClearRecord(&record);
    EE_InsertRecordInto(&record, 5, time, 1500, 0x41434500u);
    std::vector<unsigned char> bytes(kEEFileSize);
    EE_EncodeFile(&record, bytes.data());
    return bytes;
}

// Sets one flag away from the defaults, so that settings which came back as plain defaults would
// not compare equal. The flag goes in before ConvertIni, so it is converted along with the other
// fields.
std::vector<unsigned char> MakeSettings() {
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags |= kIniSwapButtons;
    ConvertIni(&ini);
    std::vector<unsigned char> bytes(kIniFileSize);
    std::memcpy(bytes.data(), &ini, bytes.size());
    return bytes;
}

// Tests pick from this list by index: 0 is the settings, 2 is vntrc.ee, 3 and 4 are the replays.
// Keep the order when adding files. The last replay has an empty stream, the shortest a replay can
// be.
std::vector<BackupFileRec> GoodFiles() {
    return {{"vntr.ini", MakeSettings()},
            {"vntrb.ee", MakeRecords(50000)},
            {"vntrc.ee", MakeRecords(49000)},
            {"vntr_rep/r805.replay", MakeReplay(805, 77, 300)},
            {"vntr_rep/r839.replay", MakeReplay(839, 9, 0)}};
}

// Every file under folder: relative path -> bytes.
void ListFiles(const std::string& folder, const std::string& prefix,
               std::map<std::string, std::vector<unsigned char>>* out) {
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened adds nothing to the map; it is not reported as an error.
    if (dir == nullptr) return;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Following "." or ".." would send the recursion round in circles or up out of the folder.
        if (name == "." || name == "..") continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            // The prefix grows by the folder's name and a slash, so a replay is listed as
            // "vntr_rep/r805.replay", the same form the archive uses. A folder gets no entry of
            // its own.
            ListFiles(path, prefix + name + "/", out);
        } else {
            (*out)[prefix + name] = ReadWholeFile(path);
        }
    }
    closedir(dir);
}

class BackupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        UseHome("first");
    }

    // Makes a new, empty data home and points the game at it. The name must not have been used
    // before in the same test, because mkdir fails on an existing folder.
    void UseHome(const std::string& name) {
        const std::string home = temp.path + "/" + name;
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        dataHome.Set(home.c_str());
        char folder[kPrefsPathSize];
        ASSERT_EQ(PreparePrefsFile(kVantorVendorFolder, "", folder, sizeof folder), 0);
        vendor = folder;
        // The prepared path ends with a slash; it is dropped here because ListFiles and the tests
        // add their own.
        vendor.pop_back();
    }

    // A snapshot by content: comparing two of them shows a file that was added, removed or
    // changed.
    std::map<std::string, std::vector<unsigned char>> Folder() const {
        std::map<std::string, std::vector<unsigned char>> files;
        ListFiles(vendor, "", &files);
        return files;
    }

    // Declared before dataHome and so destroyed after it: the environment variable is put back
    // before the folder it names is removed.
    TestTempDir temp;
    ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
    std::string vendor;
};

// Reads a little-endian word; the caller must make sure that four bytes are there. The top byte is
// widened first, because shifting a value of 0x80 or more by 24 would not fit an int. The bytes 50
// 4B 03 04 give 0x04034b50.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<unsigned char>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
// Overwrites four bytes in place, lowest first: 0x7FFFFFF0 is written as F0 FF FF 7F.
void SetLe32(std::vector<unsigned char>* b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

TEST(EEDecodeFile, UndoesTheEncoderAndCatchesAnyFlippedByte) {
    EEDataRec record;
    EE_ClearRecord(&record);
    EE_InsertRecordInto(&record, 3, 4000, 1200, 0x58595a00u);
    unsigned char bytes[kEEFileSize];
    EE_EncodeFile(&record, bytes);
    EEDataRec decoded;
    ASSERT_EQ(EE_DecodeFile(bytes, &decoded), 0);
    EXPECT_EQ(std::memcmp(&decoded, &record, sizeof record), 0);
    // The offsets take in both ends of the data and both ends of the check value behind it.
    for (long at : {0L, 17L, kEEDataSize - 1, kEEDataSize, kEEFileSize - 1}) {
        bytes[at] ^= 0x10;
        EXPECT_EQ(EE_DecodeFile(bytes, &decoded), -50) << "byte " << at;
        // Flipping the same bit again restores the byte, so the next round has a single damaged
        // byte too.
        bytes[at] ^= 0x10;
    }
}

// Files go into the first home, are collected and archived, and are then restored into a second
// home. Comparing with the original list covers the whole way round.
TEST_F(BackupTest, TheFolderComesBackByteForByteInAnotherFolder) {
    const std::vector<BackupFileRec> good = GoodFiles();
    std::string why;
    ASSERT_EQ(Backup_Restore(good, &why), 0) << why;
    std::vector<BackupFileRec> collected;
    ASSERT_EQ(Backup_Collect(&collected, &why), 0);
    EXPECT_EQ(why, "");
    ASSERT_EQ(collected.size(), good.size());
    const std::vector<unsigned char> archive = Backup_WriteArchive(collected);

    // The archive's own CRCs agree with zlib's, entry by entry.
    size_t at = 0;
    for (const BackupFileRec& file : collected) {
        ASSERT_EQ(Le32(archive, at), 0x04034b50u);
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, file.bytes.data(), static_cast<uInt>(file.bytes.size())));
        EXPECT_EQ(Le32(archive, at + 14), crc) << file.name;
        // Steps to the next local header: 30 fixed bytes, the name, whose length is at offset 26,
        // then the stored data. For "vntr.ini" that is 38 bytes plus the file's size. The step
        // counts no extra field, so it holds only while the writer adds none.
        at += 30 + Le16(archive, at + 26) + file.bytes.size();
    }

    // The new home is empty, so whatever is found there later came out of the archive.
    UseHome("second");
    int written = 0;
    ASSERT_EQ(
        Backup_RestoreUpload(archive.data(), archive.size(), "vantor-records.zip", &written, &why),
        0)
        << why;
    EXPECT_EQ(written, static_cast<int>(good.size()));
    const auto folder = Folder();
    for (const BackupFileRec& file : good) {
        ASSERT_TRUE(folder.count(file.name)) << file.name;
        EXPECT_EQ(folder.at(file.name), file.bytes) << file.name;
    }
    // The loop above shows that the good files are there; the equal count shows that nothing else
    // was written.
    EXPECT_EQ(folder.size(), good.size());
    ASSERT_EQ(LoadEEPROM(), 0);
    // Both record files hold a 1500 metre run on route 5, in 50000 and 49000 frames. Loading
    // merges them and the faster run takes the first place.
    EXPECT_EQ(gEE.routes[5].entries[0].time, 49000u);
}

TEST_F(BackupTest, DamagedFilesAreLeftOutOfTheArchive) {
    std::vector<BackupFileRec> good = GoodFiles();
    std::string why;
    ASSERT_EQ(Backup_Restore(good, &why), 0) << why;
    std::vector<unsigned char> damaged = good[2].bytes;
    damaged[100] ^= 1;
    // Puts the damaged bytes straight into the folder, without going through the restore step.
    ASSERT_EQ(FIOReplaceWhole((vendor + "/vntrc.ee").c_str(), damaged.data(),
                              static_cast<long>(damaged.size())),
              0);
    std::vector<BackupFileRec> collected;
    // A damaged file does not make collecting fail: the result is still 0, and the file left out
    // is named in the message.
    ASSERT_EQ(Backup_Collect(&collected, &why), 0);
    EXPECT_NE(why.find("vntrc.ee"), std::string::npos) << why;
    for (const BackupFileRec& file : collected) EXPECT_NE(file.name, "vntrc.ee");
    EXPECT_EQ(collected.size(), good.size() - 1);
}

// An archive that the player could have been sent: each is refused whole,
// with a message that names the trouble, and what the folder held stays.
TEST_F(BackupTest, HostileOrDamagedArchivesAreRefusedAndChangeNothing) {
    std::string why;
    ASSERT_EQ(Backup_Restore({{"vntrc.ee", MakeRecords(42000)}}, &why), 0) << why;
    const auto before = Folder();
    // A good record file with a time that differs from the one in the folder. It stands first in
    // the archives made by archiveOf, so a restore that wrote entries as it went would change
    // vntrc.ee before it met the bad one.
    const BackupFileRec records{"vntrc.ee", MakeRecords(1000)};
    const BackupFileRec replay{"vntr_rep/r805.replay", MakeReplay(805, 3, 40)};

    struct Case {
        const char* what;
        std::vector<unsigned char> archive;
        const char* message;
    };
    auto archiveOf = [&](const BackupFileRec& hostile) {
        return Backup_WriteArchive({records, hostile});
    };
    std::vector<Case> cases;
    // The bytes under these names are a good replay, so it is the name that has to cause the
    // refusal.
    for (const char* name :
         {"../vntrc.ee", "/vntrc.ee", "vntr_rep/../vntrc.ee", "notes.txt", "vntr_rep/r900.replay",
          "vntr_rep/r8050.replay", "VNTRC.EE", "vntr_rep\\r805.replay", "./vntr.ini"}) {
        cases.push_back({name, archiveOf({name, replay.bytes}), "not a file of the game"});
    }
    cases.push_back({"a record file of the wrong size",
                     archiveOf({"vntrb.ee", std::vector<unsigned char>(100)}), "wrong size"});
    {
        // The size stays right, so the file gets past the size check and fails on its check value.
        std::vector<unsigned char> flipped = MakeRecords(5);
        flipped[7] ^= 4;
        cases.push_back({"a damaged record file", archiveOf({"vntrb.ee", flipped}), "check value"});
    }
    cases.push_back({"a replay under another route's name",
                     archiveOf({"vntr_rep/r806.replay", replay.bytes}), "route 805"});
    {
        std::vector<unsigned char> cut = replay.bytes;
        // The header still promises 40 stream bytes while 39 are left.
        cut.pop_back();
        cases.push_back({"a replay cut short", archiveOf({replay.name, cut}), "cut short"});
    }
    cases.push_back({"a settings file that is not one",
                     archiveOf({"vntr.ini", std::vector<unsigned char>(kIniFileSize, 'x')}),
                     "not the game's settings"});
    cases.push_back({"the same file twice", archiveOf(records), "twice"});
    {
        // An entry that claims to be far larger than any kept replay: both
        // of its sizes, in the local header and in the directory.
        std::vector<unsigned char> big = archiveOf(replay);
        // Where the second entry's local header starts: past the first one's 30 fixed bytes, its
        // name and its data. With an 8-letter name and 10888 bytes of records that is 10926.
        const size_t second = 30 + records.name.size() + records.bytes.size();
        // The end record is 22 bytes long when it has no comment and holds the directory's offset
        // at byte 16, which is 6 bytes before the end of the archive.
        const size_t central = Le32(big, big.size() - 6);
        const size_t secondCentral = central + 46 + records.name.size();
        // Packed and unpacked size sit at 18 and 22 in a local header, and at 20 and 24 in a
        // directory entry. All four change together, so the two headers still agree.
        for (size_t field : {second + 18, second + 22, secondCentral + 20, secondCentral + 24})
            SetLe32(&big, field, 0x7FFFFFF0u);
        cases.push_back({"an oversize entry", big, "wrong size"});
    }
    {
        std::vector<unsigned char> crc = archiveOf(replay);
        // The data begins after 30 header bytes and 8 letters of name, so this is byte 43 of the
        // archive. The CRC in the headers stays as it was.
        crc[30 + records.name.size() + 5] ^= 1;  // a byte of the record file
        cases.push_back({"a byte changed under its CRC", crc, "CRC"});
    }
    {
        std::vector<unsigned char> packed = archiveOf(replay);
        const size_t central = Le32(packed, packed.size() - 6);
        // Changes the method in the first directory entry alone; that entry's local header still
        // says stored.
        packed[central + 10] = 8;  // deflated
        cases.push_back({"a compressed entry", packed, "compressed"});
    }
    {
        std::vector<unsigned char> outside = archiveOf(replay);
        SetLe32(&outside, outside.size() - 6, 0x7FFFFFFFu);
        cases.push_back({"a directory outside the archive", outside, "outside"});
    }
    cases.push_back({"no archive at all", std::vector<unsigned char>(500, 'P'), "not a zip"});

    for (const Case& c : cases) {
        // Starts at -1 so that a 0 afterwards must have been set by the call. The message is
        // cleared for the same reason: an earlier case's text must not count for this one.
        int written = -1;
        why.clear();
        EXPECT_NE(
            Backup_RestoreUpload(c.archive.data(), c.archive.size(), "records.zip", &written, &why),
            0)
            << c.what;
        EXPECT_EQ(written, 0) << c.what;
        EXPECT_NE(why.find(c.message), std::string::npos) << c.what << ": " << why;
        EXPECT_EQ(Folder(), before) << c.what;
    }

    // Every cut of a good archive is refused too (one without the large
    // record files, so that every cut is tried).
    const std::vector<BackupFileRec> good = GoodFiles();
    const std::vector<unsigned char> whole = Backup_WriteArchive({good[0], good[3], good[4]});
    // Runs from an empty upload to one that lacks the last byte. The buffer stays whole and just
    // the length passed shrinks.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        int written = -1;
        ASSERT_NE(Backup_RestoreUpload(whole.data(), cut, "records.zip", &written, &why), 0)
            << "cut at " << cut;
        ASSERT_FALSE(why.empty());
    }
    EXPECT_EQ(Folder(), before);
}

TEST_F(BackupTest, SingleFilesGoWhereTheGameKeepsThem) {
    struct Case {
        const char* given;
        std::vector<unsigned char> bytes;
        // Relative to the vendor folder, in the form that Folder() lists.
        const char* keptAs;  // null: refused
    };
    const std::vector<Case> cases = {
        {"r805.replay", MakeReplay(805, 1, 12), "vntr_rep/r805.replay"},
        {"/home/someone/Downloads/vntrc.ee", MakeRecords(300), "vntrc.ee"},
        {"vntr.ini", MakeSettings(), "vntr.ini"},
        {"vntrc (1).ee", MakeRecords(300), nullptr},
        // A zip's bytes under a record file's name are that record file:
        // refused as one, not opened as an archive.
        {"vntrc.ee", Backup_WriteArchive({{"vntrc.ee", MakeRecords(300)}}), nullptr},
        {"r805.replay.part", MakeReplay(805, 1, 12), nullptr},
        {"r812.replay", MakeReplay(805, 1, 12), nullptr},
        {"r..replay", MakeReplay(805, 1, 12), nullptr},
    };
    for (const Case& c : cases) {
        // Taken anew in each round, because files accepted in earlier rounds stay in the folder.
        const auto before = Folder();
        int written = -1;
        std::string why;
        const int result =
            Backup_RestoreUpload(c.bytes.data(), c.bytes.size(), c.given, &written, &why);
        const auto after = Folder();
        if (c.keptAs == nullptr) {
            EXPECT_NE(result, 0) << c.given;
            EXPECT_FALSE(why.empty()) << c.given;
            EXPECT_EQ(after, before) << c.given;
        } else {
            ASSERT_EQ(result, 0) << c.given << ": " << why;
            EXPECT_EQ(written, 1);
            // Must stop the test when the file is missing, since at() below would throw.
            ASSERT_TRUE(after.count(c.keptAs)) << c.given;
            EXPECT_EQ(after.at(c.keptAs), c.bytes) << c.given;
        }
    }
}
