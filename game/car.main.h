// The game program's entry and start routine, and the small rules they
// follow: the replay file on the command line and the program's folder.
#ifndef VANTOR_GAME_CAR_MAIN_H
#define VANTOR_GAME_CAR_MAIN_H

#include <cstddef>

#include "game/car.datafile.h"

// A first argument of this many characters or more is not taken as a replay
// file: every path buffer of the game holds 260 bytes.
constexpr int kCarArgumentLimit = 260;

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


#endif
