// The preferences folder: the vendor folder under the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share) that holds the settings, the record
// store and the replay folder of both programs.
#ifndef VANTOR_COMMON_PREFFILES_H
#define VANTOR_COMMON_PREFFILES_H

#include <cstddef>
#include <string>

// The vendor folder's name. The game and the tool must agree on it: it is
// where they find each other's files.
extern const char kVantorVendorFolder[];

// A buffer this size holds every path these helpers build under any sane
// data folder; a longer path makes them fail rather than cut it.
enum : size_t { kPrefsPathSize = 1024 };

// Finds or creates the vendor folder and forms the path of file name in it.
// An empty name gives the folder's path with a trailing '/'. With out non-null
// the path is copied there (zero-terminated). Returns 0, or -1 when the data
// folder is unknown, a folder cannot be created, something that is not a
// folder is in the way, a name is unusable (empty vendor, '/', "." or ".."),
// or the path does not fit in outSize bytes (out then holds "").
int PreparePrefsFile(const char* vendor, const char* name, char* out, size_t outSize);

// The user's data folder by the base-directory rules, from the values of
// XDG_DATA_HOME and HOME (either may be null): XDG_DATA_HOME when it is an
// absolute path, else HOME/.local/share. A relative value is invalid and
// ignored. False when neither gives a folder.
bool Prefs_UserDataFolder(const char* xdgDataHome, const char* home, std::string* folder);

// parent + "/" + name, without doubling a separator parent ends with.
std::string Prefs_JoinPath(const std::string& parent, const std::string& name);

// Finds or creates the folder name inside parent. With out non-null its path
// is copied there. Returns 0, or -1 (as above).
int PrepareDeeperDir(const char* parent, const char* name, char* out, size_t outSize);

#endif
