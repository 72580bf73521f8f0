// The program entry's rules: the replay file on the command line, the
// program's folder, and the places the data archive is looked for.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "engine/ktcore.h"
#include "game/car.datafile.h"
#include "game/car.ini.h"
#include "game/car.main.h"
#include "headless_session.h"
#include "platform/i_video.h"
#include "tools/databuild/iconart.h"

namespace {

std::string Repeat(char c, size_t n) { return std::string(n, c); }

// One command line and what the function must make of it: result is the length of the copied
// argument, or -1 when it is refused, and argument is the text expected in the buffer, which is
// empty after a refusal.
struct ArgumentCase {
    const char* what;
    std::string commandLine;
    int result;
    std::string argument;
};

// An opening double quote makes the argument run to the next quote, or to the end of the line if
// there is none; otherwise it runs to the first space. Leading spaces are not skipped, so a line
// that starts with one gives 0. The limit is 259 characters, the quotes not counted: 260 give -1
// even though the buffer here holds 520.
TEST(CarFirstArgument, TakesTheQuotedOrUnquotedFirstArgument) {
    const ArgumentCase cases[] = {
        {"quoted with a space", "\"/home/p/my replays/r800.replay\"", 30,
         "/home/p/my replays/r800.replay"},
        {"quoted, more after it", "\"/opt/vantor/vantor\" \"/tmp/a b.replay\"", 18,
         "/opt/vantor/vantor"},
        {"unquoted", "/tmp/r801.replay", 16, "/tmp/r801.replay"},
        {"unquoted, cut at the space", "/tmp/r801.replay extra words", 16, "/tmp/r801.replay"},
        {"no closing quote runs to the end", "\"/tmp/open quote", 15, "/tmp/open quote"},
        {"empty", "", 0, ""},
        {"empty quotes", "\"\" rest", 0, ""},
        {"leading space gives an empty argument", " /tmp/x", 0, ""},
        {"259 characters", Repeat('a', 259), 259, Repeat('a', 259)},
        {"259 characters quoted", "\"" + Repeat('q', 259) + "\"", 259, Repeat('q', 259)},
        {"260 characters", Repeat('a', 260), -1, ""},
        {"260 characters quoted", "\"" + Repeat('q', 260) + "\" x", -1, ""},
    };
    for (const ArgumentCase& c : cases) {
        char out[520];
        // Filling the buffer first proves that the function ends its own text; without a
        // terminator the string read back would carry on into the letters. The -1 rows need this
        // too, because a refusal must leave an empty string and not the old contents.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(Car_FirstArgument(c.commandLine.c_str(), out, sizeof out), c.result) << c.what;
        EXPECT_EQ(std::string(out), c.argument) << c.what;
    }
}

TEST(CarFirstArgument, AQuotedProgramAndAQuotedReplayWithASpace) {
    // The whole process command line starts with the program; what follows
    // the program is the game's own command line.
    const char* processLine = "\"/opt/my games/vantor\" \"/home/p/my replays/r800.replay\"";
    char program[520];
    ASSERT_EQ(Car_FirstArgument(processLine, program, sizeof program), 20);
    char folder[520];
    ASSERT_EQ(Car_ProgramFolder(program, folder, sizeof folder), 0);
    EXPECT_STREQ(folder, "/opt/my games");

    // The program's path is 20 characters, so the game's part starts at offset 23, on the opening
    // quote of the replay. That quote has to stay, since without it the argument would end at the
    // space in "my replays".
    const char* gameLine = processLine + std::strlen(program) + 3;  // two quotes and a space
    char replay[520];
    EXPECT_EQ(Car_FirstArgument(gameLine, replay, sizeof replay), 30);
    EXPECT_STREQ(replay, "/home/p/my replays/r800.replay");
}

// Here the buffer sets the limit and not the 259 character rule. Eight bytes hold seven characters
// and the terminator; an eighth character gets the whole argument refused rather than cut to a
// shorter path.
TEST(CarFirstArgument, NeverWritesPastTheBuffer) {
    char out[8];
    EXPECT_EQ(Car_FirstArgument("1234567", out, sizeof out), 7);
    EXPECT_STREQ(out, "1234567");
    EXPECT_EQ(Car_FirstArgument("12345678", out, sizeof out), -1);
    EXPECT_STREQ(out, "");
}

// Only argv[1] counts, and a space in it needs no quotes because argv is already split. An
// absolute path is taken as it is. A relative one gets the current folder in front: "/start/" and
// "replays/r801.replay" make 7 + 19 = 26, with no second slash when the folder already ends in
// one. Without a current folder the path stays relative.
TEST(CarReplayArgument, TakesArgvOneMadeAbsoluteUnderTheLengthRule) {
    std::string spaced = "/home/p/my replays/r800.replay";
    std::string longest = "/" + Repeat('r', 258);
    std::string tooLong = "/" + Repeat('r', 259);
    std::string relative = "replays/r801.replay";
    // The limit applies to the joined path, not to what was typed. These 252 characters pass
    // behind "/start/" (7 + 252 = 259), but "/start2/" is one longer and makes 260, which is
    // refused.
    std::string relativeLongest = Repeat('r', 259 - 7);  // with "/start/" in front: 259
    std::string empty;
    char program[] = "vantor";
    // The rows hold pointers into the strings above, so those have to be writable and outlive the
    // table. &empty[0] points at the terminator, which makes an argv[1] of length 0; it gives the
    // same result as no argument at all.
    struct Case {
        std::vector<char*> argv;
        const char* currentFolder;
        int result;
        std::string dropPath;
    } cases[] = {
        {{program}, "/start", 0, ""},
        {{program, &empty[0]}, "/start", 0, ""},
        {{program, &spaced[0]}, "/start", 30, spaced},
        {{program, &longest[0]}, "/start", 259, longest},
        {{program, &tooLong[0]}, "/start", -1, ""},
        {{program, &spaced[0], &longest[0]}, "/start", 30, spaced},
        {{program, &relative[0]}, "/start", 26, "/start/replays/r801.replay"},
        {{program, &relative[0]}, "/start/", 26, "/start/replays/r801.replay"},
        {{program, &relative[0]}, nullptr, 19, relative},
        {{program, &relativeLongest[0]}, "/start", 259, "/start/" + relativeLongest},
        {{program, &relativeLongest[0]}, "/start2", -1, ""},
    };
    for (Case& c : cases) {
        char dropPath[520];
        std::memset(dropPath, 'z', sizeof dropPath);
        EXPECT_EQ(Car_ReplayArgument(static_cast<int>(c.argv.size()), c.argv.data(),
                                     c.currentFolder, dropPath, kCarArgumentLimit),
                  c.result)
            << c.dropPath;
        EXPECT_EQ(std::string(dropPath), c.dropPath);
    }
}

// The folder is what stands before the last slash. Directly under the root the slash itself has to
// stay, or the result would be empty. A bare name has no folder and gives -1.
TEST(CarProgramFolder, CutsAtTheLastSlash) {
    struct Case {
        const char* path;
        int result;
        const char* folder;
    } cases[] = {
        {"/usr/local/bin/vantor", 0, "/usr/local/bin"},
        {"build/vantor", 0, "build"},
        {"/vantor", 0, "/"},
        {"vantor", -1, ""},
    };
    for (const Case& c : cases) {
        char folder[64] = "";
        EXPECT_EQ(Car_ProgramFolder(c.path, folder, sizeof folder), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_STREQ(folder, c.folder) << c.path;
        }
    }
    // "/usr/bin" needs nine bytes with its terminator, so five are too few and the call fails
    // instead of returning a shortened folder.
    char tiny[5];
    EXPECT_EQ(Car_ProgramFolder("/usr/bin/vantor", tiny, sizeof tiny), -1);
}

// A tree of data places, each holding car.dat or not.
class DataSearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        // mkdir makes one level at a time, so each parent stands before its children in this list.
        for (const char* folder :
             {"/prog", "/home", "/home/.local", "/home/.local/share", "/home/.local/share/vantor",
              "/xdg", "/xdg/vantor", "/sys1", "/sys1/vantor", "/sys2", "/sys2/vantor", "/opt",
              "/opt/games", "/opt/share", "/opt/share/games", "/opt/share/games/vantor"}) {
            ASSERT_EQ(mkdir((root + folder).c_str(), 0755), 0) << folder;
        }
    }

    // Leaves an empty car.dat in a folder that must already exist. Nothing is written to it, so a
    // search that succeeds here goes by the presence and kind of the file, not its contents.
    void Put(const std::string& folder) {
        FIOHandle file = FIOOpen((root + folder + "/car.dat").c_str(), kFIOModeWrite);
        ASSERT_NE(file, kFIOInvalidHandle);
        FIOClose(file);
    }

    // Runs one search over the tree and returns the found path without the temporary root, or an
    // empty string when a failure was expected. A null folder leaves that place out. dataDirs and
    // installedData are passed on unchanged, so callers put the root into them themselves.
    std::string Find(const char* programFolder, const char* xdgHome, const char* dataDirs,
                     short expectedResult = 0, const char* installedData = nullptr) {
        const std::string prog = programFolder ? root + programFolder : "";
        const std::string home = root + "/home";
        // A relative xdgHome goes through without the root, because the root would make it
        // absolute and the fallback could not be tested. For null the empty string is a mere
        // filler; the pointer passed below is then null.
        const std::string xdg =
            xdgHome == nullptr ? "" : (xdgHome[0] == '/' ? root + xdgHome : xdgHome);
        const Car_DataSearchPlaces places = {programFolder ? prog.c_str() : nullptr,
                                             xdgHome ? xdg.c_str() : nullptr, home.c_str(),
                                             dataDirs, installedData};
        char out[1024];
        EXPECT_EQ(Car_FindDataFileIn(places, "car.dat", out, sizeof out), expectedResult);
        if (expectedResult != 0) return "";
        const std::string found = out;
        return found.compare(0, root.size(), root) == 0 ? found.substr(root.size()) : found;
    }

    std::string Dirs(const char* a, const char* b) { return root + a + ":" + root + b; }

    TestTempDir temp;
    // Members are built in the order they are declared, so root has to stay below temp, whose path
    // it copies.
    const std::string root = temp.path;
};

// The file exists in all five places, so order alone decides. The later searches take away the
// former winner by passing null: without a program folder the XDG folder wins, and without that
// the .local/share folder under home, still ahead of both system folders.
TEST_F(DataSearchTest, LooksInTheProgramsFolderThenUserDataThenSystemData) {
    Put("/prog");
    Put("/xdg/vantor");
    Put("/home/.local/share/vantor");
    Put("/sys1/vantor");
    Put("/sys2/vantor");
    const std::string dirs = Dirs("/sys1", "/sys2");
    EXPECT_EQ(Find("/prog", "/xdg", dirs.c_str()), "/prog/car.dat");
    EXPECT_EQ(Find(nullptr, "/xdg", dirs.c_str()), "/xdg/vantor/car.dat");
    EXPECT_EQ(Find(nullptr, nullptr, dirs.c_str()), "/home/.local/share/vantor/car.dat");
}

// What a player is told when car.dat is nowhere: every place, in the order
// they were searched, with the system's reason or the game's own, and the
// place that would have been taken marked as found.
TEST_F(DataSearchTest, TheDescriptionNamesEveryPlaceInOrderWithItsReason) {
    ASSERT_EQ(mkdir((root + "/sys2/vantor/car.dat").c_str(), 0755), 0);  // a folder, not a file
    Put("/opt/share/games/vantor");
    const std::string prog = root + "/opt/games";
    const std::string xdg = root + "/xdg";
    const std::string home = root + "/home";
    const std::string dirs = Dirs("/sys1", "/sys2") + ":relative/ignored";
    const Car_DataSearchPlaces places = {prog.c_str(), xdg.c_str(), home.c_str(), dirs.c_str(),
                                         "../share/games/vantor"};
    const std::string missing = ": No such file or directory\n";
    // The list goes on past the place marked as found. The home folder is absent because an
    // absolute XDG folder is given, and the relative entry at the end of dirs gets no line at all.
    EXPECT_EQ(Car_DescribeDataSearchIn(places, "car.dat", 1024),
              "  " + root + "/opt/games/car.dat" + missing + "  " + root +
                  "/opt/games/../share/games/vantor/car.dat: found\n" + "  " + root +
                  "/xdg/vantor/car.dat" + missing + "  " + root + "/sys1/vantor/car.dat" +
                  missing + "  " + root + "/sys2/vantor/car.dat: not a regular file\n");
    // A place too long for the path buffer is said so rather than searched.
    const std::string shortBuffer = Car_DescribeDataSearchIn(places, "car.dat", 8);
    EXPECT_NE(shortBuffer.find("car.dat: the path is too long\n"), std::string::npos);
    EXPECT_EQ(Car_DescribeDataSearchIn(places, "../car.dat", 1024), "");
}

// An installation keeps its programs and its data in sibling folders under
// one prefix; the program finds its own data there wherever the prefix is,
// before any other copy in the data folders.
TEST_F(DataSearchTest, AnInstalledProgramFindsTheDataOfItsOwnInstallation) {
    Put("/opt/share/games/vantor");
    Put("/xdg/vantor");
    Put("/sys1/vantor");
    const std::string dirs = Dirs("/sys1", "/sys2");
    const char* installed = "../share/games/vantor";
    // The path comes back as it was joined, with the ".." still in it, so a caller that compares
    // paths must not expect it to be tidied.
    EXPECT_EQ(Find("/opt/games", "/xdg", dirs.c_str(), 0, installed),
              "/opt/games/../share/games/vantor/car.dat");
    // Beside the program still comes first (a build folder, a portable copy).
    Put("/opt/games");
    EXPECT_EQ(Find("/opt/games", "/xdg", dirs.c_str(), 0, installed), "/opt/games/car.dat");
    // Without a program folder there is nothing to be relative to.
    EXPECT_EQ(Find(nullptr, "/xdg", dirs.c_str(), 0, installed), "/xdg/vantor/car.dat");
}

// The file does exist under the absolute path, so -43 shows that the place is skipped and not
// merely empty. An empty folder name is not searched either, even with a program folder to join it
// to.
TEST_F(DataSearchTest, TheInstalledDataFolderMustBeRelative) {
    Put("/opt/share/games/vantor");
    const std::string absolute = root + "/opt/share/games/vantor";
    const std::string dirs = Dirs("/sys1", "/sys2");
    Find("/prog", "/xdg", dirs.c_str(), -43, absolute.c_str());
    Find("/opt/games", "/xdg", dirs.c_str(), -43, "");
}

TEST_F(DataSearchTest, ARelativeXdgDataHomeFallsBackToHome) {
    Put("/home/.local/share/vantor");
    const std::string dirs = Dirs("/sys1", "/sys2");
    EXPECT_EQ(Find(nullptr, "xdg", dirs.c_str()), "/home/.local/share/vantor/car.dat");
}

// The first search passes over /sys1, which has the folder but no file. Once both have the file,
// the earlier entry wins.
TEST_F(DataSearchTest, SystemDataFoldersAreTriedInOrder) {
    Put("/sys2/vantor");
    const std::string dirs = Dirs("/sys1", "/sys2");
    EXPECT_EQ(Find("/prog", "/xdg", dirs.c_str()), "/sys2/vantor/car.dat");
    Put("/sys1/vantor");
    EXPECT_EQ(Find("/prog", "/xdg", dirs.c_str()), "/sys1/vantor/car.dat");
}

// Splitting at the colons gives two empty entries, "sys1", the absolute sys2 path and one more
// empty entry. An empty or relative entry neither stands for the current folder nor ends the
// search.
TEST_F(DataSearchTest, EmptyAndRelativeSystemEntriesAreSkipped) {
    Put("/sys2/vantor");
    const std::string dirs = "::sys1:" + root + "/sys2:";
    EXPECT_EQ(Find(nullptr, "/xdg", dirs.c_str()), "/sys2/vantor/car.dat");
}

TEST_F(DataSearchTest, AFolderNamedLikeTheFileIsNotTheFile) {
    ASSERT_EQ(mkdir((root + "/prog/car.dat").c_str(), 0755), 0);
    Put("/xdg/vantor");
    EXPECT_EQ(Find("/prog", "/xdg", nullptr), "/xdg/vantor/car.dat");
}

TEST_F(DataSearchTest, NothingFoundAnywhere) {
    const std::string dirs = Dirs("/sys1", "/sys2");
    Find("/prog", "/xdg", dirs.c_str(), -43);
}

// A file does exist at "../prog/car.dat" seen from the program folder, so the refusal rests on the
// name alone. It has its own code, -50, apart from the -43 for a proper name that is found
// nowhere.
TEST_F(DataSearchTest, NamesWithPathPartsAreRefused) {
    Put("/prog");
    const std::string prog = root + "/prog";
    const Car_DataSearchPlaces places = {prog.c_str(), nullptr, nullptr, nullptr, nullptr};
    char out[1024];
    for (const char* name : {"../prog/car.dat", "sub/car.dat", "..", "", "/etc/passwd"}) {
        EXPECT_EQ(Car_FindDataFileIn(places, name, out, sizeof out), -50) << name;
    }
}

// needed counts the folder, the 8 characters of "/car.dat" and the terminator. With one byte less
// the file counts as not found, so the caller does not get a cut path that names something else.
TEST_F(DataSearchTest, APathThatDoesNotFitIsNotReturned) {
    Put("/prog");
    const std::string prog = root + "/prog";
    const Car_DataSearchPlaces places = {prog.c_str(), nullptr, nullptr, "/nonexistent", nullptr};
    char out[1024];
    const size_t needed = prog.size() + std::strlen("/car.dat") + 1;
    EXPECT_EQ(Car_FindDataFileIn(places, "car.dat", out, needed - 1), -43);
    EXPECT_EQ(Car_FindDataFileIn(places, "car.dat", out, needed), 0);
    EXPECT_EQ(std::string(out), prog + "/car.dat");
}

// The entry itself, headless: the replay argument lands in the window's
// dropPath and the program's folder becomes the current directory.
TEST(GameMainHeadless, TakesTheReplayArgumentAndEntersTheProgramsFolder) {
    char exe[4096];
    // readlink adds no terminator, hence the byte held back here and the one written by hand
    // below.
    ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(length, 0);
    exe[length] = '\0';
    const std::string programFolder = std::string(exe).substr(0, std::string(exe).rfind('/'));

    // Both values are copied while the session lives and compared after it has ended, so the
    // checks do not depend on what its end does to the current folder or the window.
    std::string cwdDuringRun;
    std::string dropPathDuringRun;
    {
        HeadlessSession session;
        ASSERT_TRUE(session.Ok());
        // Starting from the root makes the move visible: if the entry did not change folder, the
        // run would still be in "/".
        ASSERT_EQ(chdir("/"), 0);
        const int code = session.RunGameMain(5, {"/home/p/my replays/r800.replay"});
        EXPECT_EQ(code, HeadlessSession::kFrameLimitExitCode);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        cwdDuringRun = cwd;
        dropPathDuringRun = kt.window.dropPath;
    }
    EXPECT_EQ(cwdDuringRun, programFolder);
    EXPECT_EQ(dropPathDuringRun, "/home/p/my replays/r800.replay");
}

// The name has to be joined to the starting folder before the entry moves to the program's folder.
// Joined later, it would name a file beside the program.
TEST(GameMainHeadless, ARelativeReplayPathStillNamesTheFileAfterTheFolderChange) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    ASSERT_EQ(chdir(session.dataHomePath.c_str()), 0);
    // getcwd gives the folder as the system resolves it, which can differ from dataHomePath when
    // part of that is a symbolic link.
    char started[4096];
    ASSERT_NE(getcwd(started, sizeof started), nullptr);
    session.RunGameMain(3, {"r800.replay"});
    EXPECT_EQ(std::string(kt.window.dropPath), std::string(started) + "/r800.replay");
}

// The slash and 259 letters make 260 characters, one over the limit. dropPath then stays empty, as
// if no replay had been named.
TEST(GameMainHeadless, ATooLongArgumentIsIgnored) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    session.RunGameMain(3, {"/" + Repeat('r', 259)});
    EXPECT_STREQ(kt.window.dropPath, "");
}

TEST(GameMainHeadless, ASettingsFileInTheVendorFolderIsRead) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    // The session's vendor folder exists already (it holds the archive).
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags = kIniWindowed | kIniSwapButtons;
    ASSERT_EQ(SaveIni(session.PrefsFile("vntr.ini").c_str(), &ini), 0);
    // gIni is global and keeps its values between tests. After this reset the flags checked below
    // must come from the file, and the reset at the end keeps them away from later tests.
    DefaultIni(&gIni);
    session.RunGameMain(3);
    EXPECT_EQ(gIni.flags, kIniWindowed | kIniSwapButtons);
    EXPECT_EQ(kt.fullScreen, 0);
    DefaultIni(&gIni);
}

// Alt+Enter switches the display of the running session; the settings, in
// memory and on disk, still say what the player chose, so the next start
// opens the window again.
TEST(GameMainHeadless, AltEnterSwitchesTheDisplayForTheSessionOnly) {
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags = kIniWindowed | kIniDoubleSize;
    {
        HeadlessSession session;
        ASSERT_TRUE(session.Ok());
        const std::string settings = session.PrefsFile("vntr.ini");
        ASSERT_EQ(SaveIni(settings.c_str(), &ini), 0);
        const std::vector<unsigned char> settingsBefore = ReadWholeFile(settings);
        ASSERT_EQ(settingsBefore.size(), static_cast<size_t>(kIniFileSize));

        // Three switches go to full screen, back to the window, and to full screen again. The odd
        // count ends the run in full screen, while the middle switch restores the window, so one
        // run covers both the final state and the restored size.
        ASSERT_TRUE(session.LoadScript("10 syskeydown 13\n20 syskeydown 13\n30 syskeydown 13\n"));
        session.RunGameMain(40);
        EXPECT_EQ(kt.fullScreen, 1);
        EXPECT_EQ(kt.window.fullScreen, 1);
        EXPECT_EQ(gIni.flags, kIniWindowed | kIniDoubleSize);
        EXPECT_TRUE(ReadWholeFile(settings) == settingsBefore);
        // The window came back at the double size it was opened with.
        EXPECT_EQ(kt.window.windowedClientWidth, 644);
        EXPECT_EQ(kt.window.windowedClientHeight, 484);
        // Every frame before and after the switches is the game's 320x240.
        ASSERT_GE(session.frames.size(), 40u);
        for (const HeadlessFrameCopy& frame : session.frames) {
            EXPECT_EQ(frame.width, 320);
            EXPECT_EQ(frame.height, 240);
        }
    }
    {
        HeadlessSession next;
        ASSERT_TRUE(next.Ok());
        ASSERT_EQ(SaveIni(next.PrefsFile("vntr.ini").c_str(), &ini), 0);
        next.RunGameMain(3);
        EXPECT_EQ(kt.fullScreen, 0);
    }
    DefaultIni(&gIni);
}

TEST(GameMainHeadless, TheWindowShowsTheGamesIcon) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    session.RunGameMain(2);
    I_VideoHeadlessState state;
    ASSERT_EQ(I_VideoHeadlessGetState(static_cast<I_VideoWindow*>(kt.window.hwnd), &state), 0);
    ASSERT_NE(state.icon, nullptr);

    // The icon the build draws from the art, at the window icon's size.
    IconImageRec master, expected;
    std::string error;
    ASSERT_EQ(IconArt_DrawMaster(VANTOR_DATA_SOURCE_DIR, kIconGame, &master, &error), 0) << error;
    ASSERT_EQ(IconArt_Scale(master, kIconWindowSide, &expected), 0);
    // Both sides are checked first because the comparison reads expected.argb.size() pixels from a
    // bare pointer; a smaller icon would be read past its end.
    ASSERT_EQ(state.iconWidth, static_cast<int>(expected.side));
    ASSERT_EQ(state.iconHeight, static_cast<int>(expected.side));
    EXPECT_TRUE(std::vector<uint32_t>(state.icon, state.icon + expected.argb.size()) ==
                expected.argb);
}

}  // namespace
