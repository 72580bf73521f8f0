// The preferences folder: where it is found, what it creates, and the names
// and buffer sizes it refuses.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/fioif.h"
#include "common/preffiles.h"
#include "tests/temp_dir.h"

namespace {

// Checks how PreparePrefsFile picks a data folder, creates it and builds a file path in it, and
// how PrepareDeeperDir adds one more folder below an existing one. The fixture gives a test a
// fresh temporary root and points HOME at a path inside it that does not exist yet. A test then
// adjusts the environment if it needs to, makes the call, and compares the return code, the output
// buffer and what is really on disk.
bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so a dangling symbolic link still counts as present. IsFolder
// follows the link and judges its target.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Each test gets an empty root and its own HOME and XDG_DATA_HOME, restored
// afterwards.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its own root.
        ASSERT_TRUE(temp.Ok());
        home.Set((root + "/home").c_str());
    }

    void MakeFile(const std::string& path) {
        // A failed ASSERT in this helper returns from the helper only; the calling test carries
        // on.
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite);
        ASSERT_NE(file, kFIOInvalidHandle);
        FIOClose(file);
    }

    // Members are built in this order and destroyed in reverse. root copies temp.path, so temp
    // must come first, and the two environment guards end before the temporary folder does.
    TestTempDir temp;
    const std::string root = temp.path;
    ScopedEnv home{"HOME", nullptr};
    ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
};

TEST_F(PrefsTest, AnAbsoluteXdgDataHomeHoldsTheVendorFolder) {
    const std::string dataHome = root + "/data";
    // The local dataHome hides the fixture's guard of the same name. That guard still restores the
    // variable after this direct setenv.
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    char path[kPrefsPathSize];
    ASSERT_EQ(PreparePrefsFile("vantor", "vntr.ini", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), dataHome + "/vantor/vntr.ini");
    EXPECT_TRUE(IsFolder(dataHome + "/vantor"));
    EXPECT_FALSE(Exists(dataHome + "/vantor/vntr.ini")) << "only folders are made";
    EXPECT_FALSE(Exists(root + "/home")) << "HOME is not used";
}

TEST_F(PrefsTest, WithoutXdgDataHomeTheFolderIsMadeUnderHomeWithItsParents) {
    char path[kPrefsPathSize];
    ASSERT_EQ(PreparePrefsFile("vantor", "vntrc.ee", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), root + "/home/.local/share/vantor/vntrc.ee");
    EXPECT_TRUE(IsFolder(root + "/home/.local/share/vantor"));
    struct stat st;
    ASSERT_EQ(stat((root + "/home/.local/share/vantor").c_str(), &st), 0);
    // Only the owner's bits are compared, because the umask may strip group and other bits from a
    // new folder.
    EXPECT_EQ(st.st_mode & 0700, 0700u);
}

TEST_F(PrefsTest, ARelativeXdgDataHomeIsIgnoredLikeAnEmptyOne) {
    // The second value runs with the folder already made by the first, so the call must succeed on
    // an existing folder too.
    for (const char* value : {"relative/data", ""}) {
        setenv("XDG_DATA_HOME", value, 1);
        char path[kPrefsPathSize];
        ASSERT_EQ(PreparePrefsFile("vantor", "vntr.ini", path, sizeof path), 0) << value;
        EXPECT_EQ(std::string(path), root + "/home/.local/share/vantor/vntr.ini") << value;
    }
    // A relative value that was used would show up under the current working directory, not under
    // root.
    EXPECT_FALSE(Exists("relative"));
}

TEST_F(PrefsTest, NoUsableDataFolderFails) {
    unsetenv("HOME");
    // The filler text gives the check below its meaning: the buffer can only be empty if the
    // failing call cleared it.
    char path[kPrefsPathSize] = "untouched";
    EXPECT_EQ(PreparePrefsFile("vantor", "vntr.ini", path, sizeof path), -1);
    EXPECT_STREQ(path, "");
    setenv("HOME", "relative-home", 1);
    EXPECT_EQ(PreparePrefsFile("vantor", "vntr.ini", nullptr, 0), -1);
}

TEST_F(PrefsTest, AnEmptyNameGivesTheFolderWithATrailingSlash) {
    char path[kPrefsPathSize];
    ASSERT_EQ(PreparePrefsFile("vantor", "", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), root + "/home/.local/share/vantor/");
}

TEST_F(PrefsTest, ANullOutputOnlyPreparesTheFolder) {
    EXPECT_EQ(PreparePrefsFile("vantor", "vntr.ini", nullptr, 0), 0);
    EXPECT_TRUE(IsFolder(root + "/home/.local/share/vantor"));
}

TEST_F(PrefsTest, NamesThatCouldLeaveTheFolderAreRefused) {
    // Each row pairs one bad half with a good one, so a refusal can be put down to that half.
    struct Case {
        const char* vendor;
        const char* name;
    } cases[] = {
        {"vantor", "../vntr.ini"}, {"vantor", "sub/vntr.ini"},
        {"vantor", "/etc/passwd"}, {"vantor", ".."},
        {"vantor", "."},           {"..", "vntr.ini"},
        {"a/b", "vntr.ini"},       {"", "vntr.ini"},
        {nullptr, "vntr.ini"},     {"vantor", nullptr},
    };
    for (const Case& c : cases) {
        char path[kPrefsPathSize] = "untouched";
        EXPECT_EQ(PreparePrefsFile(c.vendor, c.name, path, sizeof path), -1)
            << (c.vendor ? c.vendor : "(null)") << " / " << (c.name ? c.name : "(null)");
        EXPECT_STREQ(path, "");
    }
    EXPECT_FALSE(Exists(root + "/home")) << "nothing is created for a refused name";
}

TEST_F(PrefsTest, APathThatDoesNotFitFailsBeforeCreatingAnything) {
    const std::string expected = root + "/home/.local/share/vantor/vntr.ini";
    char path[kPrefsPathSize];
    // size() leaves out the terminator, so this size is one byte short and the + 1 further down is
    // the exact fit.
    EXPECT_EQ(PreparePrefsFile("vantor", "vntr.ini", path, expected.size()), -1);
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(Exists(root + "/home"));
    ASSERT_EQ(PreparePrefsFile("vantor", "vntr.ini", path, expected.size() + 1), 0);
    EXPECT_EQ(std::string(path), expected);
}

TEST_F(PrefsTest, AFileInThePlaceOfTheVendorFolderFails) {
    const std::string dataHome = root + "/data";
    setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    ASSERT_EQ(mkdir(dataHome.c_str(), 0755), 0);
    MakeFile(dataHome + "/vantor");
    // With a null output there is no buffer to be too small, so -1 has to come from the file
    // standing where the folder belongs.
    EXPECT_EQ(PreparePrefsFile("vantor", "vntr.ini", nullptr, 0), -1);
}

TEST_F(PrefsTest, DeeperDirCreatesOnceAndFindsItAgain) {
    const std::string parent = root + "/vendor";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    char path[kPrefsPathSize];
    ASSERT_EQ(PrepareDeeperDir(parent.c_str(), "vntr_rep", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), parent + "/vntr_rep");
    EXPECT_TRUE(IsFolder(parent + "/vntr_rep"));
    // This file would be gone if the second call replaced the folder instead of reusing it.
    MakeFile(parent + "/vntr_rep/kept");
    ASSERT_EQ(PrepareDeeperDir((parent + "/").c_str(), "vntr_rep", path, sizeof path), 0);
    EXPECT_EQ(std::string(path), parent + "/vntr_rep") << "no doubled separator";
    EXPECT_TRUE(Exists(parent + "/vntr_rep/kept")) << "an existing folder is kept as it is";
}

TEST_F(PrefsTest, DeeperDirRefusesFilesInTheWayBadNamesAndSmallBuffers) {
    const std::string parent = root + "/vendor";
    ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
    MakeFile(parent + "/plain");
    char path[kPrefsPathSize];
    EXPECT_EQ(PrepareDeeperDir(parent.c_str(), "plain", path, sizeof path), -1);
    EXPECT_EQ(PrepareDeeperDir(parent.c_str(), "..", path, sizeof path), -1);
    EXPECT_EQ(PrepareDeeperDir(parent.c_str(), "a/b", path, sizeof path), -1);
    EXPECT_EQ(PrepareDeeperDir(parent.c_str(), "", path, sizeof path), -1);
    EXPECT_EQ(PrepareDeeperDir("", "vntr_rep", path, sizeof path), -1);
    EXPECT_EQ(PrepareDeeperDir((root + "/missing").c_str(), "vntr_rep", path, sizeof path), -1)
        << "only the last folder is created";
    const std::string expected = parent + "/vntr_rep";
    // Again one byte short for the terminator. The size must be checked before the folder is made,
    // or the folder would be left behind.
    EXPECT_EQ(PrepareDeeperDir(parent.c_str(), "vntr_rep", path, expected.size()), -1);
    EXPECT_FALSE(Exists(expected));
}

}  // namespace
