// The settings record and its file "vntr.ini": loading with every kind of
// damage falling back to the defaults, the file's byte order, and saving.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/fioif.h"
#include "game/car.ini.h"
#include "named_pipe.h"
#include "temp_dir.h"

namespace {

// Four 32-bit words, each with its highest byte first: the signature, the size word 136, the flags
// 0x21 and the port. The port is 0x1F90, that is 31 * 256 + 144 = 8080. With the 128-byte host
// field behind them they make up the 144 bytes of a whole file.
const unsigned char kFileHeaderBigEndian[16] = {
    'V', 'N', 'T', 'I', 0, 0, 0, 136, 0, 0, 0, 0x21, 0, 0, 0x1F, 0x90,  // port 8080
};

class CarIniTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    std::string path() const { return dir.File("vntr.ini"); }

    void WriteBytes(const std::string& bytes) {
        // Truncating matters because tests rewrite the same path: 100 bytes written over an
        // earlier 144 would otherwise keep the old tail and still load as a full record.
        FIOHandle file = FIOOpen(path().c_str(), kFIOModeWrite | kFIOTruncate);
        ASSERT_NE(file, kFIOInvalidHandle);
        ASSERT_EQ(FIOWrite(file, static_cast<long>(bytes.size()), bytes.data()),
                  static_cast<long>(bytes.size()));
        FIOClose(file);
    }

    // A file that can't be opened reads as an empty string, so callers check the size before they
    // compare bytes. At most 512 bytes come back, which is enough to tell a 144-byte file from a
    // longer one.
    std::string ReadBytes() {
        std::string result;
        FIOHandle file = FIOOpen(path().c_str(), kFIOModeRead);
        if (file == kFIOInvalidHandle) return result;
        char buffer[512];
        long got = FIORead(file, sizeof buffer, buffer);
        result.assign(buffer, static_cast<size_t>(got));
        FIOClose(file);
        return result;
    }

    // A valid file: windowed with swapped buttons, proxy "proxy.example:8080".
    std::string ValidFile() {
        std::string bytes(reinterpret_cast<const char*>(kFileHeaderBigEndian), 16);
        std::string host = "proxy.example";
        // The zero padding gives the host its full field width, so the file has 16 + 128 = 144
        // bytes, and it also ends the name.
        host.resize(128, '\0');
        return bytes + host;
    }

    // A record full of garbage, to see that failures really reset it.
    static CarIniRec Garbage() {
        CarIniRec ini;
        // No byte of the pattern is zero, so a field that a reset forgets can't pass for a
        // default.
        std::memset(&ini, 0xA5, sizeof ini);
        return ini;
    }

    static void ExpectDefaults(const CarIniRec& ini) {
        EXPECT_EQ(ini.magic, kIniMagic);
        EXPECT_EQ(ini.size, 136u);
        EXPECT_EQ(ini.flags, 0u);
        EXPECT_EQ(ini.proxyPort, 0u);
        // The whole field is checked, not just its first byte, since an empty name could still
        // have old bytes behind its terminator.
        for (char c : ini.proxyHost) ASSERT_EQ(c, '\0');
    }

    // GoogleTest builds a new fixture for each test, so no test sees a settings file left by
    // another.
    TestTempDir dir;
};

TEST_F(CarIniTest, DefaultsAreFullScreenUnswappedNoDownloadNoProxy) {
    CarIniRec ini = Garbage();
    DefaultIni(&ini);
    ExpectDefaults(ini);
}

TEST_F(CarIniTest, AValidFileLoadsWithTheHeaderInHostOrder) {
    WriteBytes(ValidFile());
    CarIniRec ini = Garbage();
    ASSERT_EQ(LoadIni(path().c_str(), &ini), 0);
    EXPECT_EQ(ini.magic, kIniMagic);
    EXPECT_EQ(ini.size, 136u);
    EXPECT_EQ(ini.flags, kIniWindowed | kIniSwapButtons);
    EXPECT_EQ(ini.proxyPort, 8080u);
    EXPECT_STREQ(ini.proxyHost, "proxy.example");
}

TEST_F(CarIniTest, AMissingFileGivesTheDefaultsAndTheFileLayersError) {
    CarIniRec ini = Garbage();
    EXPECT_EQ(LoadIni(path().c_str(), &ini), ENOENT);
    ExpectDefaults(ini);
}

// A named pipe in place of the settings (a user's experiment, a shared
// folder gone wrong) is refused at once: loading gives the defaults, saving
// fails, and neither waits for the pipe's other side.
TEST_F(CarIniTest, ANamedPipeInPlaceOfTheFileIsRefusedAtOnce) {
    NamedPipe pipe(path());
    ASSERT_TRUE(pipe.Ok());
    CarIniRec ini = Garbage();
    EXPECT_EQ(LoadIni(path().c_str(), &ini), kFIOErrNotRegularFile);
    ExpectDefaults(ini);
    // The record holds the defaults by now, so the refusal comes from the path and not from bad
    // contents.
    EXPECT_EQ(SaveIni(path().c_str(), &ini), kFIOErrNotRegularFile);
    EXPECT_FALSE(pipe.HadToRelease());
}

TEST_F(CarIniTest, ShortFilesGiveTheDefaultsAndEndOfFile) {
    const std::string valid = ValidFile();
    // The lengths sit at the edges: an empty file, one byte less than the header, a whole header
    // with a cut host, and one byte less than the record. Even with a good header, the partial
    // record must not reach the caller.
    for (size_t length : {size_t(0), size_t(15), size_t(100), size_t(143)}) {
        WriteBytes(valid.substr(0, length));
        CarIniRec ini = Garbage();
        EXPECT_EQ(LoadIni(path().c_str(), &ini), -39) << length << " bytes";
        ExpectDefaults(ini);
    }
}

TEST_F(CarIniTest, ALittleEndianHeaderFailsTheSignature) {
    std::string bytes = ValidFile();
    // The same four values as in the valid header, with the bytes of each word reversed. The file
    // keeps its 144 bytes, so the load fails on the signature and not on the length.
    const char littleEndian[16] = {'I',  'T', 'N', 'V', char(136),  0,    0, 0,
                                   0x21, 0,   0,   0,   char(0x90), 0x1F, 0, 0};
    bytes.replace(0, 16, littleEndian, 16);
    WriteBytes(bytes);
    CarIniRec ini = Garbage();
    EXPECT_EQ(LoadIni(path().c_str(), &ini), -1);
    ExpectDefaults(ini);
}

TEST_F(CarIniTest, TheSizeWordIsNotExamined) {
    std::string bytes = ValidFile();
    // Byte 7 is the lowest byte of the big-endian size word, so the word changes from 136 to 99.
    // The load succeeds and hands on the 99 as it stands.
    bytes[7] = 99;
    WriteBytes(bytes);
    CarIniRec ini;
    EXPECT_EQ(LoadIni(path().c_str(), &ini), 0);
    EXPECT_EQ(ini.size, 99u);
    EXPECT_EQ(ini.flags, kIniWindowed | kIniSwapButtons);
}

TEST_F(CarIniTest, BytesAfterTheRecordAreIgnored) {
    WriteBytes(ValidFile() + "trailing bytes");
    CarIniRec ini;
    EXPECT_EQ(LoadIni(path().c_str(), &ini), 0);
    EXPECT_EQ(ini.proxyPort, 8080u);
}

TEST_F(CarIniTest, AnUnterminatedProxyHostIsCutToFitItsField) {
    std::string bytes = ValidFile();
    // The letters fill bytes 16 to 143 and leave no terminator in the file. A length of 127 after
    // loading means the last byte of the field was given up for one.
    bytes.replace(16, 128, std::string(128, 'h'));
    WriteBytes(bytes);
    CarIniRec ini;
    ASSERT_EQ(LoadIni(path().c_str(), &ini), 0);
    EXPECT_EQ(std::strlen(ini.proxyHost), 127u);
}

TEST_F(CarIniTest, LoadingClosesTheFileOnEveryPath) {
    // A descriptor left open by each load would show as ever higher numbers.
    const std::string valid = ValidFile();
    const std::string bad = "XXXX" + valid.substr(4);
    // Opening creates the file and also notes which handle number is free at the start. The system
    // gives out the lowest free descriptor, so the same number must come back at the end if the
    // loads leave nothing open.
    FIOHandle probe = FIOOpen(path().c_str(), kFIOModeWrite);
    ASSERT_NE(probe, kFIOInvalidHandle);
    FIOClose(probe);
    for (int round = 0; round < 3; ++round) {
        // One content for each outcome: a good load, a short read and a wrong signature. Each has
        // its own way out of the load, and each must close the file.
        for (const std::string& contents : {valid, valid.substr(0, 100), bad}) {
            WriteBytes(contents);
            CarIniRec ini;
            LoadIni(path().c_str(), &ini);
        }
    }
    FIOHandle after = FIOOpen(path().c_str(), kFIOModeRead);
    EXPECT_EQ(after, probe);
    FIOClose(after);
}

TEST_F(CarIniTest, ConvertIniReversesTheHeaderWordsAndTwiceRestores) {
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags = 0x00000021;
    // Four different bytes make a wrong swap visible, which a value with repeated bytes could
    // hide.
    ini.proxyPort = 0x12345678;
    std::strcpy(ini.proxyHost, "host");
    const CarIniRec original = ini;

    ConvertIni(&ini);
    // The converted words are in file order, so they are compared as raw bytes and not as numbers.
    // The port is the fourth word and starts at byte 12. The host is text and must stay as it was.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ini);
    EXPECT_EQ(std::memcmp(raw, "VNTI", 4), 0);
    const unsigned char port[4] = {0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(std::memcmp(raw + 12, port, 4), 0);
    EXPECT_STREQ(ini.proxyHost, "host");

    ConvertIni(&ini);
    EXPECT_EQ(std::memcmp(&ini, &original, sizeof ini), 0);
}

TEST_F(CarIniTest, SaveWritesExactlyTheRecordBigEndianAndLoadsBack) {
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags = kIniWindowed | kIniDoubleSize | kIniUseProxy;
    ini.proxyPort = 3128;
    std::strcpy(ini.proxyHost, "cache.local");
    // Saving needs the header in file order, but the caller goes on using the record, so this copy
    // is there to show that the conversion doesn't leak back.
    const CarIniRec before = ini;

    ASSERT_EQ(SaveIni(path().c_str(), &ini), 0);
    EXPECT_EQ(std::memcmp(&ini, &before, sizeof ini), 0) << "the caller's record is unchanged";

    const std::string bytes = ReadBytes();
    ASSERT_EQ(bytes.size(), 144u);
    // The three flags together give 0x13, and port 3128 is 0x0C38, that is 12 * 256 + 56.
    const unsigned char header[16] = {'V', 'N', 'T', 'I',  0, 0, 0,    136,
                                      0,   0,   0,   0x13, 0, 0, 0x0C, 0x38};
    EXPECT_EQ(std::memcmp(bytes.data(), header, 16), 0);

    CarIniRec loaded;
    ASSERT_EQ(LoadIni(path().c_str(), &loaded), 0);
    EXPECT_EQ(std::memcmp(&loaded, &before, sizeof loaded), 0);
}

TEST_F(CarIniTest, SaveEmptiesALongerFile) {
    // Without truncation, the 144 new bytes would leave 856 old ones behind them.
    WriteBytes(std::string(1000, 'x'));
    CarIniRec ini;
    DefaultIni(&ini);
    ASSERT_EQ(SaveIni(path().c_str(), &ini), 0);
    EXPECT_EQ(ReadBytes().size(), 144u);
}

TEST_F(CarIniTest, SaveReportsAFileThatCannotBeOpened) {
    CarIniRec ini;
    DefaultIni(&ini);
    const std::string intoMissingFolder = dir.File("missing/vntr.ini");
    EXPECT_EQ(SaveIni(intoMissingFolder.c_str(), &ini), ENOENT);
}

TEST_F(CarIniTest, SaveReportsAShortWrite) {
    // A disk that fills after a few bytes: the open works, the write fails.
    CarIniRec ini;
    DefaultIni(&ini);
    // Only 16 of the 144 bytes fit, so a save that checked the open alone would wrongly report
    // success. The limit has to be in place before the call and lasts until the end of the test.
    const ScopedFileSizeLimit diskFull(16);
    ASSERT_TRUE(diskFull.Ok());
    EXPECT_NE(SaveIni(dir.File("vntr.ini").c_str(), &ini), 0);
}

}  // namespace
