// The file layer over POSIX: open modes, transfers, positioning and the
// process-wide last error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "common/fioif.h"
#include "named_pipe.h"
#include "temp_dir.h"

namespace {

// Each test gets a fresh fixture, and so its own dir. The helpers go through the file layer under
// test, so they replace the value FIOError returns: a test must check the error of its own call
// before it calls a helper.
class FIOTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
    void SetUp() override { ASSERT_TRUE(dir.Ok()); }

    // Truncation lets a test reuse one path: a shorter text leaves no tail of the longer one
    // before it. A failed ASSERT returns from this helper alone, and the calling test goes on
    // after it.
    void MakeFile(const std::string& path, const std::string& contents) {
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
        ASSERT_NE(file, kFIOInvalidHandle);
        ASSERT_EQ(FIOWrite(file, static_cast<long>(contents.size()), contents.data()),
                  static_cast<long>(contents.size()));
        FIOClose(file);
    }

    // Reads through a handle of its own, so the position of a handle the test already holds on the
    // file stays put. Any failed open gives "<missing>", whatever the cause, and a failed read
    // ends the loop just as the end of the file does.
    std::string Contents(const std::string& path) {
        std::string result;
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
        if (file == kFIOInvalidHandle) return "<missing>";
        char buffer[64];
        long got;
        while ((got = FIORead(file, sizeof buffer, buffer)) > 0) result.append(buffer, got);
        FIOClose(file);
        return result;
    }

    TestTempDir dir;
};

TEST_F(FIOTest, ReadingAMissingFileFailsWithThePlatformError) {
    std::string path = dir.File("absent");
    // Modes 0 and 1 both open for reading without creating, so each must leave the path absent;
    // the check after the loop confirms that no open made the file.
    for (short mode : {short(0), short(1)}) {
        EXPECT_EQ(FIOOpen(path.c_str(), mode), kFIOInvalidHandle) << "mode " << mode;
        EXPECT_EQ(FIOError(), ENOENT) << "mode " << mode;
        EXPECT_EQ(FIOOpenByName(path.c_str(), mode), kFIOInvalidHandle);
        EXPECT_EQ(FIOError(), ENOENT);
    }
    EXPECT_EQ(Contents(path), "<missing>");
}

// Every file of the game is a regular file. Anything else in its place (a
// named pipe, a folder, a device) is refused at once with its own error,
// for every mode: an open of a pipe would otherwise wait for a writer for
// ever, and a device would read without end.
TEST_F(FIOTest, AnythingButARegularFileIsRefusedAtOnce) {
    NamedPipe pipe(dir.File("pipe"));
    ASSERT_TRUE(pipe.Ok());
    const std::string folder = dir.File("folder");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        short mode;
    } cases[] = {
        {pipe.path, kFIOModeRead},      {pipe.path, kFIOModeWrite | kFIOTruncate},
        {pipe.path, kFIOModeReadWrite}, {folder, kFIOModeRead},
        {"/dev/zero", kFIOModeRead},    {"/dev/null", kFIOModeWrite},
    };
    for (const auto& c : cases) {
        const FIOHandle file = FIOOpen(c.path.c_str(), c.mode);
        EXPECT_EQ(file, kFIOInvalidHandle) << c.path << " mode " << c.mode;
        // The error is checked before the close below, because a close records a result of its
        // own.
        EXPECT_EQ(FIOError(), kFIOErrNotRegularFile) << c.path << " mode " << c.mode;
        if (file != kFIOInvalidHandle) FIOClose(file);
    }
    EXPECT_FALSE(pipe.HadToRelease()) << "an open waited for the pipe's other side";

    // A regular file, reached through a link or not, still opens.
    MakeFile(dir.File("plain"), "abc");
    ASSERT_EQ(symlink(dir.File("plain").c_str(), dir.File("link").c_str()), 0);
    EXPECT_EQ(Contents(dir.File("link")), "abc");
}

// A failed call reports the platform's number; a "failure" the file layer
// did not record (a read that simply came up short) gets the caller's code.
TEST_F(FIOTest, ErrorOrFallsBackOnlyWhenNothingWasRecorded) {
    EXPECT_EQ(FIOOpen(dir.File("absent").c_str(), kFIOModeRead), kFIOInvalidHandle);
    EXPECT_EQ(FIOErrorOr(-39), ENOENT);

    // Write mode without the truncate flag still creates a missing file, which gives the empty
    // file that the next open reads.
    FIOHandle file = FIOOpen(dir.File("empty").c_str(), kFIOModeWrite);
    ASSERT_NE(file, kFIOInvalidHandle);
    FIOClose(file);
    file = FIOOpen(dir.File("empty").c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);
    char byte;
    EXPECT_EQ(FIORead(file, 1, &byte), 0);
    // The read at the end of the file succeeded and recorded 0, so the caller's -39 comes back;
    // after the failed open above, the recorded ENOENT won over the same -39.
    EXPECT_EQ(FIOErrorOr(-39), -39);
    FIOClose(file);
}

// One row of the mode table: the state before the open, and what the handle must then allow.
struct ModeCase {
    short mode;
    bool existed;
    const char* contentsAfterOpen;  // what the file holds right after the open
    bool canRead;
    bool canWrite;
};

class FIOModeTest : public FIOTest, public ::testing::WithParamInterface<ModeCase> {};

// One handle goes through open, read, seek, write and close, with the error checked after the
// open, the read, the write and the close. A refused transfer gives 0 bytes and error -1, and the
// close that follows must bring the error back to 0.
TEST_P(FIOModeTest, OpenKeepsCreatesOrEmptiesAsTheModeSays) {
    const ModeCase& c = GetParam();
    std::string path = dir.File("file");
    if (c.existed) MakeFile(path, "hello");

    FIOHandle file = FIOOpen(path.c_str(), c.mode);
    ASSERT_NE(file, kFIOInvalidHandle);
    // This has to come before Contents, whose own calls would replace the error of this open.
    EXPECT_EQ(FIOError(), 0);
    EXPECT_EQ(Contents(path), c.contentsAfterOpen);

    char byte = 0;
    long got = FIORead(file, 1, &byte);
    // A readable but empty file, as when mode 3 creates one, matches neither branch: its read
    // gives 0 bytes without being refused.
    if (c.canRead && c.contentsAfterOpen[0] != 0) {
        EXPECT_EQ(got, 1);
        EXPECT_EQ(byte, c.contentsAfterOpen[0]);
        EXPECT_EQ(FIOError(), 0);
    } else if (!c.canRead) {
        EXPECT_EQ(got, 0);
        EXPECT_EQ(FIOError(), -1);
    }

    // The read may have moved the position to 1, so it goes back to 0 for the write to land on the
    // first byte.
    ASSERT_EQ(FIOSeek(file, kFIOSeekSet, 0), 0);
    long put = FIOWrite(file, 1, "J");
    if (c.canWrite) {
        EXPECT_EQ(put, 1);
        EXPECT_EQ(FIOError(), 0);
    } else {
        EXPECT_EQ(put, 0);
        EXPECT_EQ(FIOError(), -1);
    }
    FIOClose(file);
    EXPECT_EQ(FIOError(), 0);

    // Writing one byte at the start replaces it and keeps the rest: "hello" becomes "Jello", an
    // empty file becomes "J", and a handle that cannot write leaves the contents as they were.
    std::string expected = c.contentsAfterOpen;
    if (c.canWrite) expected = expected.empty() ? "J" : "J" + expected.substr(1);
    EXPECT_EQ(Contents(path), expected);
}

// The 0x10 bit empties an existing file together with mode 2 but not with mode 3, which keeps
// "hello". The missing-file rows cover modes 2 and 3, since 0 and 1 fail there.
INSTANTIATE_TEST_SUITE_P(Modes, FIOModeTest,
                         ::testing::Values(ModeCase{0, true, "hello", true, false},
                                           ModeCase{1, true, "hello", true, false},
                                           ModeCase{2, true, "hello", false, true},
                                           ModeCase{2 | 0x10, true, "", false, true},
                                           ModeCase{3, true, "hello", true, true},
                                           ModeCase{3 | 0x10, true, "hello", true, true},
                                           ModeCase{2, false, "", false, true},
                                           ModeCase{2 | 0x10, false, "", false, true},
                                           ModeCase{3, false, "", true, true}));

TEST_F(FIOTest, CreatedFilesAreReadableByOthersAndWritableByTheOwner) {
    std::string path = dir.File("created");
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite);
    ASSERT_NE(file, kFIOInvalidHandle);
    FIOClose(file);
    // umask can be read only by setting it, so it is set to 0 and put back at once. The expected
    // permissions follow the user's mask: 022 leaves 0644, while 077 leaves 0600.
    mode_t mask = umask(0);
    umask(mask);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);
}

TEST_F(FIOTest, SeekFromEachOriginAndTell) {
    std::string path = dir.File("digits");
    MakeFile(path, "0123456789");
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);

    struct Step {
        short origin;
        long offset;
        long position;
        char next;
    };
    // Each step reads one byte afterwards, which moves the position by one.
    const Step steps[] = {
        {kFIOSeekSet, 3, 3, '3'},  {kFIOSeekCur, 2, 6, '6'},   {kFIOSeekCur, -3, 4, '4'},
        {kFIOSeekEnd, -1, 9, '9'}, {kFIOSeekEnd, -10, 0, '0'},
    };
    // The steps depend on their order, as the kFIOSeekCur offsets start where the last read ended:
    // the read at 3 leaves 4, and 4 + 2 = 6; the read there leaves 7, and 7 - 3 = 4. The two
    // kFIOSeekEnd steps count from the size: 10 - 1 = 9 and 10 - 10 = 0.
    for (const Step& step : steps) {
        ASSERT_EQ(FIOSeek(file, step.origin, step.offset), 0);
        EXPECT_EQ(FIOError(), 0);
        EXPECT_EQ(FIOTell(file), step.position);
        char byte = 0;
        EXPECT_EQ(FIORead(file, 1, &byte), 1);
        EXPECT_EQ(byte, step.next);
    }

    // Seeking past the end is allowed; reading there gives nothing.
    ASSERT_EQ(FIOSeek(file, kFIOSeekEnd, 5), 0);
    // The size of 10 plus the offset of 5.
    EXPECT_EQ(FIOTell(file), 15);
    char buffer[4];
    EXPECT_EQ(FIORead(file, 4, buffer), 0);
    EXPECT_EQ(FIOError(), 0);
    FIOClose(file);
}

TEST_F(FIOTest, FailedSeeksReportThePlatformError) {
    std::string path = dir.File("short");
    MakeFile(path, "abc");
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);

    // A failed seek returns the platform's number itself and records the same number for FIOError.
    EXPECT_EQ(FIOSeek(file, kFIOSeekSet, -1), EINVAL);
    EXPECT_EQ(FIOError(), EINVAL);
    EXPECT_EQ(FIOTell(file), 0) << "a failed seek does not move";
    // The successful FIOTell has replaced the EINVAL of the seek before it.
    EXPECT_EQ(FIOError(), 0);
    // The position is still 0, so four bytes back would lie before the start of the file.
    EXPECT_EQ(FIOSeek(file, kFIOSeekCur, -4), EINVAL);
    EXPECT_EQ(FIOSeek(file, 7, 0), EINVAL) << "unknown origin";
    FIOClose(file);

    EXPECT_EQ(FIOSeek(kFIOInvalidHandle, kFIOSeekSet, 0), EBADF);
    EXPECT_EQ(FIOError(), EBADF);
}

TEST_F(FIOTest, ReadStopsAtTheEndAndIgnoresEmptyCounts) {
    std::string path = dir.File("ten");
    MakeFile(path, "0123456789");
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);

    char buffer[32];
    // The fill shows which bytes a read touched: after the ten-byte read, buffer[10] must still be
    // 'x'.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(FIORead(file, 0, buffer), 0);
    EXPECT_EQ(FIORead(file, -5, buffer), 0);
    EXPECT_EQ(FIOError(), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(FIOTell(file), 0);

    EXPECT_EQ(FIORead(file, 32, buffer), 10);
    EXPECT_EQ(FIOError(), 0);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(buffer[10], 'x');
    // A read at the end gives 0 with error 0, while a failed read gives 0 with error -1, so a
    // caller needs FIOError to tell them apart.
    EXPECT_EQ(FIORead(file, 32, buffer), 0);
    EXPECT_EQ(FIOError(), 0);
    FIOClose(file);
}

// Read, write and tell report the general -1 here, unlike FIOSeek, which gives EBADF for the same
// handle.
TEST_F(FIOTest, CallsOnABadHandleReportMinusOne) {
    char buffer[4] = {};
    EXPECT_EQ(FIORead(kFIOInvalidHandle, 4, buffer), 0);
    EXPECT_EQ(FIOError(), -1);
    EXPECT_EQ(FIOWrite(kFIOInvalidHandle, 4, buffer), 0);
    EXPECT_EQ(FIOError(), -1);
    EXPECT_EQ(FIOTell(kFIOInvalidHandle), -1);
    EXPECT_EQ(FIOError(), -1);
}

TEST_F(FIOTest, TellFailsWhereThereIsNoPosition) {
    int ends[2];
    // The ends of the pipe are plain descriptors and are passed to the file layer directly as
    // handles.
    ASSERT_EQ(pipe(ends), 0);
    EXPECT_EQ(FIOTell(ends[0]), -1);
    EXPECT_EQ(FIOError(), -1);
    EXPECT_EQ(FIOSeek(ends[0], kFIOSeekSet, 0), ESPIPE);
    close(ends[0]);
    close(ends[1]);
}

// The bytes left after the position, from every place a reader can be, and
// the position is kept; past the end there is nothing to count on.
TEST_F(FIOTest, BytesRemainingCountsFromThePositionAndKeepsIt) {
    const struct {
        const char* contents;
        long position;
        long remaining;
    } cases[] = {
        {"", 0, 0},                      // an empty file
        {"abcdef", 0, 6},                // at the start
        {"abcdef", 2, 4},                // in the middle
        {"abcdef", 6, 0},                // at the end
        {"abcdef", 9, kFIOSizeUnknown},  // past the end
    };
    for (const auto& c : cases) {
        const std::string path = dir.File("measured");
        MakeFile(path, c.contents);
        const FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
        ASSERT_NE(file, kFIOInvalidHandle);
        ASSERT_EQ(FIOSeek(file, kFIOSeekSet, c.position), 0);
        // At position 2 of "abcdef" the result is 6 - 2 = 4. Position 6 gives 0, but position 9
        // gives the unknown value rather than 0 or -3.
        EXPECT_EQ(FIOBytesRemaining(file), c.remaining) << c.contents << " at " << c.position;
        EXPECT_EQ(FIOTell(file), c.position) << c.contents << " at " << c.position;
        FIOClose(file);
    }
    EXPECT_EQ(FIOBytesRemaining(kFIOInvalidHandle), kFIOSizeUnknown);
}

// A pipe has no size: unknown, and nothing of it is read by asking.
TEST_F(FIOTest, BytesRemainingOfAPipeIsUnknown) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The three bytes are in the pipe before the size is asked for, so the read below can show
    // that none of them was consumed.
    ASSERT_EQ(write(ends[1], "xyz", 3), 3);
    EXPECT_EQ(FIOBytesRemaining(ends[0]), kFIOSizeUnknown);
    char got[4] = {};
    EXPECT_EQ(FIORead(ends[0], 3, got), 3);
    EXPECT_STREQ(got, "xyz");
    close(ends[0]);
    close(ends[1]);
}

// A pipe delivers what has been written so far; the read must keep going
// until it has the whole count or the writer is gone.
TEST_F(FIOTest, ReadAndWriteCollectPartialTransfers) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string message(300, '\0');
    // The letters repeat every 26 bytes and the pieces are 100 long, so the pieces start with 'a',
    // 'w' and 's', and a lost or swapped piece shows in the comparison.
    for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<char>('a' + i % 26);

    // The pauses make it likely that the reader finds the pipe empty between pieces. Closing the
    // write end is what lets the read finish, since it asks for 400 bytes and 300 come.
    std::thread writer([&] {
        for (size_t at = 0; at < message.size(); at += 100) {
            FIOWrite(ends[1], 100, message.data() + at);
            usleep(2000);
        }
        close(ends[1]);
    });
    std::string received(400, '\0');
    long got = FIORead(ends[0], 400, &received[0]);
    writer.join();
    close(ends[0]);

    EXPECT_EQ(got, 300);
    EXPECT_EQ(FIOError(), 0);
    EXPECT_EQ(received.substr(0, 300), message);
}

// Reads and writes share one position: writing "vantor" leaves it at 6, and after the seek to 2 a
// read of 8 gets the 4 bytes left, "ntor". The zeroed buffer supplies the terminator for the
// string comparison.
TEST_F(FIOTest, WriteThenReadBackThroughReadWriteMode) {
    std::string path = dir.File("rw");
    FIOHandle file = FIOOpenByName(path.c_str(), kFIOModeReadWrite);
    ASSERT_NE(file, kFIOInvalidHandle);
    EXPECT_EQ(FIOWrite(file, 6, "vantor"), 6);
    EXPECT_EQ(FIOTell(file), 6);
    ASSERT_EQ(FIOSeek(file, kFIOSeekSet, 2), 0);
    char buffer[8] = {};
    EXPECT_EQ(FIORead(file, 8, buffer), 4);
    EXPECT_STREQ(buffer, "ntor");
    FIOClose(file);
}

}  // namespace
