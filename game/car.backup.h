// The game's data folder in one file and back: the settings, the two record
// files and the kept replays of the routes, as a zip archive of stored
// (uncompressed) entries named as they lie in the folder ("vntr.ini",
// "vntrc.ee", "vntr_rep/r800.replay"), so that unzip in the desktop game's
// data folder puts every file in its place.
//
// The page in the browser has no other way to take a player's records along
// or to bring them in. Whatever comes in is the player's file and may be
// damaged or made to harm: only the names the game keeps are taken, each
// with the size it has in the game and contents the game would load, and
// nothing is written unless every file of the archive passes. Each file is
// then replaced whole (FIOReplaceWhole), as the game's own saves do.
#ifndef VANTOR_GAME_CAR_BACKUP_H
#define VANTOR_GAME_CAR_BACKUP_H

#include <cstddef>
#include <string>
#include <vector>

// One file of the data folder: its name relative to the folder, '/' between
// the replay folder and the file, and its bytes.
struct BackupFileRec {
    std::string name;
    std::vector<unsigned char> bytes;
};

enum : long {
    // A kept replay this long plays for hours; a longer one is refused.
    kBackupReplayLimit = 4L * 1024 * 1024,
    // The largest archive read: every file the folder can hold, at its bound.
    kBackupArchiveLimit = 48L * 1024 * 1024,
};
// The most entries an archive may list (the folder holds 43 files at most).
enum : int { kBackupEntryLimit = 64 };

// True for a name the data folder keeps: "vntr.ini", "vntrb.ee", "vntrc.ee"
// or "vntr_rep/rNNN.replay" for a route number NNN of 800..839.
bool Backup_IsKeptName(const std::string& name);

// Whether file could be loaded by the game as what its name says: the
// settings' signature and size, a record file's size and check value, a
// replay's signature, size, check value and its route matching its name.
// Returns 0, or -208 with why set to a sentence for the player.
int Backup_CheckFile(const BackupFileRec& file, std::string* why);

// The stored zip of files, in their order.
std::vector<unsigned char> Backup_WriteArchive(const std::vector<BackupFileRec>& files);

// Reads a stored zip made by Backup_WriteArchive or by zip -0: every entry
// bounded by the buffer, its CRC-32 checked; directory entries are skipped.
// Returns 0, or -208 with why set (no files are kept then).
int Backup_ReadArchive(const unsigned char* bytes, size_t size, std::vector<BackupFileRec>* files,
                       std::string* why);

// Reads the whole file at path when it holds at most limit bytes. Returns 0,
// -43 when it cannot be opened, -50 when it is larger, or the read's error.
int Backup_ReadBounded(const std::string& path, size_t limit, std::vector<unsigned char>* bytes);

// The files the data folder holds now, each kept name that exists. Returns 0,
// or an error with why set when a file cannot be read or is out of bounds.
int Backup_Collect(std::vector<BackupFileRec>* files, std::string* why);

// Checks every file, then (only when all pass) writes each into the data
// folder. Returns 0, or an error with why set; a write that fails stops the
// rest (files already written stay, each whole).
int Backup_Restore(const std::vector<BackupFileRec>& files, std::string* why);

// What the player gave: one file named as the folder keeps it ("vntrc.ee",
// "r805.replay", ...), or else a zip archive (its name ends in ".zip", or
// its bytes begin like one). Checks all of it and writes it as Backup_Restore.
// Returns 0 and sets *written to the files written, or an error with why set.
int Backup_RestoreUpload(const unsigned char* bytes, size_t size, const std::string& fileName,
                         int* written, std::string* why);

#endif
