// Where the game's data files are looked for: beside the program, in the
// data folder of the installation the program belongs to, then in the
// user's and the system's data folders.
#ifndef VANTOR_GAME_CAR_DATAFILE_H
#define VANTOR_GAME_CAR_DATAFILE_H

#include <cstddef>
#include <string>

// Folder name of the installed game data under each data folder
// ($XDG_DATA_HOME and every entry of $XDG_DATA_DIRS).
extern const char kCarDataFolder[];

// Where to look for the game's data, in order: the program's folder, then
// installedData under the program's folder, then kCarDataFolder under the
// user's data folder (xdgDataHome, else home/.local/share) and under each
// entry of xdgDataDirs (unset or empty: "/usr/local/share:/usr/share").
// Null or relative entries are skipped, as the base-directory rules ask;
// installedData alone is relative (to programFolder), so an installation
// finds its own data wherever its prefix lies.
struct Car_DataSearchPlaces {
    const char* programFolder;
    const char* xdgDataHome;
    const char* home;
    const char* xdgDataDirs;
    const char* installedData;
};

// The installed data folder relative to the installed program's folder
// ("../share/games/vantor" for the usual layout), as the build was
// configured to install them.
extern const char kCarInstalledDataFromProgram[];

// Finds the regular file name in the first place that holds it and copies
// its path into out. Returns 0; -43 when no place holds it (or no such path
// fits in outSize); -50 when name is not a plain file name.
short Car_FindDataFileIn(const Car_DataSearchPlaces& places, const char* name, char* out,
                         size_t outSize);

// Every path Car_FindDataFileIn looks at for name, in its order, each with
// why it was not taken ("No such file or directory", "not a regular file",
// "the path is too long"), one per line: "  <path>: <reason>\n". Empty for
// a name that is not a plain file name.
std::string Car_DescribeDataSearchIn(const Car_DataSearchPlaces& places, const char* name,
                                     size_t outSize);
// The same over this process's places (as Car_FindDataFile).
std::string Car_DescribeDataSearch(const char* name, size_t outSize);

// Remembers the folder that held the program at start (null or empty: not
// known), since the current directory may change later. GameMain sets it.
void Car_SetProgramFolder(const char* folder);

// Car_FindDataFileIn over this process: the folder given to
// Car_SetProgramFolder (else the current directory), the installed data
// folder beside it (kCarInstalledDataFromProgram) and the environment.
short Car_FindDataFile(const char* name, char* out, size_t outSize);

// The folder that holds the program at programPath: the text before the last
// '/' ("/" for a program at the root). Returns 0, or -1 when the path has no
// '/' or the folder does not fit in outSize.
int Car_ProgramFolder(const char* programPath, char* out, size_t outSize);

#endif
