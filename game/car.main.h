// The game program's entry and start routine, and the small rules they
// follow: the replay file on the command line, the program's folder, and
// where the data archive is looked for.
#ifndef VANTOR_GAME_CAR_MAIN_H
#define VANTOR_GAME_CAR_MAIN_H

#include <cstddef>

// A first argument of this many characters or more is not taken as a replay
// file: every path buffer of the game holds 260 bytes.
constexpr int kCarArgumentLimit = 260;

// Folder name of the installed game data under each data folder
// ($XDG_DATA_HOME and every entry of $XDG_DATA_DIRS).
extern const char kCarDataFolder[];

// The program: settings, engine start, replay argument, current directory,
// then _CAR_MAIN. Returns the quit message's exit code, or 1 when the
// engine cannot start. The platform layer must be initialised.
int GameMain(int argc, char** argv);

// The game's start routine: the boot console's version lines, then the mode
// driver.
void _CAR_MAIN();

// The first argument of a whole command line: the text after an opening
// double quote up to the next one (or the end), otherwise the text up to the
// first space. When it is shorter than kCarArgumentLimit and fits outSize,
// it is copied into out and its length returned; otherwise out is emptied
// and -1 returned.
int Car_FirstArgument(const char* commandLine, char* out, size_t outSize);

// The replay file named by the program's arguments (argv[1]) under the same
// length rule; returns its length (0 when there is none) or -1, out as above.
// A relative path is taken from currentFolder (when not null), because the
// program leaves the folder it was started in before it opens the file.
int Car_ReplayArgument(int argc, char* const* argv, const char* currentFolder, char* out,
                       size_t outSize);

// The folder that holds the program at programPath: the text before the last
// '/' ("/" for a program at the root). Returns 0, or -1 when the path has no
// '/' or the folder does not fit in outSize.
int Car_ProgramFolder(const char* programPath, char* out, size_t outSize);

// Where to look for the game's data, in order: the program's folder, then
// kCarDataFolder under the user's data folder (xdgDataHome, else
// home/.local/share) and under each entry of xdgDataDirs (unset or empty:
// "/usr/local/share:/usr/share"). Null or relative entries are skipped, as
// the base-directory rules ask.
struct Car_DataSearchPlaces {
    const char* programFolder;
    const char* xdgDataHome;
    const char* home;
    const char* xdgDataDirs;
};

// Finds the regular file name in the first place that holds it and copies
// its path into out. Returns 0; -43 when no place holds it (or no such path
// fits in outSize); -50 when name is not a plain file name.
short Car_FindDataFileIn(const Car_DataSearchPlaces& places, const char* name, char* out,
                         size_t outSize);
// The same over this process: the program's folder found by GameMain (else
// the current directory) and the environment.
short Car_FindDataFile(const char* name, char* out, size_t outSize);

#endif
