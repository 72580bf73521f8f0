// The record store: the game's battery-backed memory. One fixed-size record
// of play counters and best-run tables for every route index, held in gEE
// while the program runs and kept in two scrambled files in the vendor
// folder: "vntrc.ee" (the player's store) and "vntrb.ee" (its second copy,
// which a score download replaces with the online table).
//
// In memory the words are in host order; in the files they are little-endian
// and the whole block passes through the scrambler, back to front, followed
// by a 4-byte check value.
#ifndef VANTOR_GAME_CAR_EE_H
#define VANTOR_GAME_CAR_EE_H

#include <cstdint>

#include "common/fioif.h"

enum : int {
    kEERouteCount = 40,  // route indices 0 to 39 (route numbers 800 to 839)
    kEETableSize = 16,   // best runs kept per route
};

// One place in a route's table of best runs. All zero is an empty place.
struct EEEntryRec {
    uint32_t time;      // run time in frames (60 per second)
    uint32_t dist;      // distance in metres
    uint32_t name;      // initials in bits 24-31, 16-23, 8-15; bits 0-7 zero
    uint32_t reserved;  // 0 in every entry this program builds
};
static_assert(sizeof(EEEntryRec) == 16, "an entry is four words");

struct EERouteRec {
    uint32_t starts;                   // played runs and replays started
    uint32_t finishes;                 // played runs that reached the finish
    uint32_t shortestPlay;             // frames; 0xFFFFFFFF when cleared
    uint32_t longestPlay;              // frames; 0 when cleared
    EEEntryRec entries[kEETableSize];  // best first
};
static_assert(sizeof(EERouteRec) == 272, "a route block is 272 bytes");

struct EEDataRec {
    uint32_t reserved;  // 0 in every record this program builds; never read
    EERouteRec routes[kEERouteCount];
};
static_assert(sizeof(EEDataRec) == 10884, "the record store is exactly 10,884 bytes");

constexpr long kEEDataSize = sizeof(EEDataRec);
constexpr long kEECheckSize = 4;
constexpr long kEEFileSize = kEEDataSize + kEECheckSize;  // 10,888
constexpr long kEEMaxBlock = 16384;                       // largest block the scrambler handles
constexpr char kEEStoreFileName[] = "vntrc.ee";
constexpr char kEEScoreFileName[] = "vntrb.ee";

extern EEDataRec gEE;

// ---- The store as a whole ----

// Empties gEE: every table and counter zero, every shortestPlay 0xFFFFFFFF.
// The files are not touched.
void ClearEEPROM();

// Empties any record the same way.
void EE_ClearRecord(EEDataRec* record);

// Writes gEE to "vntrb.ee" and, only when that worked, to "vntrc.ee", so a
// failed write always leaves one good copy; each file is replaced whole or
// not at all. A file the last load found unreadable is skipped. Returns 0
// or the first error; every failure is reported (common/savereport.h).
short SaveEEPROM();

// Fills gEE from "vntrc.ee" and merges the entries of "vntrb.ee" into its
// tables; when "vntrc.ee" is unusable, "vntrb.ee" becomes the whole store.
// Returns 0 or an error; after an error gEE is undefined and the caller
// clears it. How each file was found is kept (EE_LoadStatus): one that
// exists but cannot be read is never written by SaveEEPROM afterwards.
short LoadEEPROM();

// What a record file was found to be.
enum EEFileState : int {
    kEEFileGood,        // loaded, check value and all
    kEEFileMissing,     // no such file (or no folder for it)
    kEEFileDamaged,     // cut short or a wrong check value: saves replace it
    kEEFileUnreadable,  // exists but cannot be read (permissions, a folder in
                        // its place, a read error): left alone
};

// The state a DO_LOAD_EEPROM... result means.
EEFileState EE_FileStateOf(short loadResult);

struct EELoadStatusRec {
    EEFileState store;  // "vntrc.ee"
    EEFileState score;  // "vntrb.ee"
    short storeResult;  // what loading each returned
    short scoreResult;
};

// How the last LoadEEPROM found the two files; both missing before any.
const EELoadStatusRec& EE_LoadStatus();
// Back to the state before any load (a new session in the same process).
void EE_ForgetLoadStatus();

// Empties gEE and both record files in an order that an interruption at any
// point never undoes: "vntrb.ee" is removed, then the empty store is written
// to "vntrc.ee" and then to "vntrb.ee". Returns 0 or the first error (the
// failure is reported, see common/savereport.h).
short EE_EraseStore();

// Removes the temporary files that saves cut short by a crash left in the
// vendor folder. Returns how many, or -1 when the folder cannot be read.
int EE_RemoveLeftoverTemps();

// Enters a run into route's table of gEE by the table order (distance
// descending, then time ascending; a tie goes below the entries it ties).
// Returns the place 0 to 15, or -1 when the run does not reach the table or
// route is not a route index. Does not save.
int EE_InsertRecord(uint32_t route, uint32_t time, uint32_t dist, uint32_t name);

// The same for any record.
int EE_InsertRecordInto(EEDataRec* record, uint32_t route, uint32_t time, uint32_t dist,
                        uint32_t name);

// Merges every table of scores into the matching table of store: entries
// already present (all 16 bytes equal) are skipped, better ones are inserted
// where they belong and push the last entry out. Counters are not touched.
void EE_MergeRecords(EEDataRec* store, const EEDataRec* scores);

// True when a strictly beats b: a greater distance, or the same distance in
// fewer frames (all unsigned).
bool EE_EntryBeats(const EEEntryRec& a, const EEEntryRec& b);

// ---- Paths ----

// The full path of "vntrb.ee", the score download's target.
short GetEEScoreFilePath(char* path, int pathSize);

// The last-modification time of "vntrb.ee" in seconds since 1970, or 0 when
// the path cannot be built or the file cannot be examined.
uint32_t GetEEScoreFileModDate();

// The full path of name in the vendor folder (the folder is created).
// Returns 0, -1 when the folder cannot be found or made, -108 when the path
// and its terminator do not fit in pathSize bytes.
short MakeEEFilePath(const char* name, char* path, int pathSize);

// ---- One record file ----

// Save or load a record under a file name in the vendor folder, or under a
// full path. Saving replaces the file whole (FIOReplaceBegin) and reports
// a failure. Loading returns -39 for a file cut short and -50 for a wrong
// check value (the record then holds the decoded, untrustworthy bytes), or
// the file layer's error when the file cannot be opened.
short DO_SAVE_EEPROM(const EEDataRec* record, const char* name);
short DO_LOAD_EEPROM(EEDataRec* record, const char* name);
short DO_SAVE_EEPROM_TO(const EEDataRec* record, const char* path);
short DO_LOAD_EEPROM_FROM(EEDataRec* record, const char* path);

// The bytes of a record file for the record, exactly as DO_SAVE_EEPROM_TO
// writes them, made in memory with a scrambler of its own (so it may run on
// any thread, beside the game's own saves and loads).
void EE_EncodeFile(const EEDataRec* record, unsigned char bytes[kEEFileSize]);
// The inverse: the record held in a record file's bytes, with a scrambler of
// its own. Returns 0, or -50 when the check value does not match (the record
// then holds the decoded, untrustworthy bytes).
short EE_DecodeFile(const unsigned char bytes[kEEFileSize], EEDataRec* record);

// ---- The scrambler ----

// Restarts the key stream and the check value; done at the start of every
// file read or write, then carried on from one block to the next.
void ResetEEScrambler();

// The check value folded so far.
uint32_t GetEECheckValue();

// Writes or reads *length bytes (1 to 16,384) through the scrambler, back to
// front. A larger block returns -50 and transfers nothing; *length < 1
// transfers nothing and returns 0. A short write returns -1, a short read
// -39; either sets *length to the bytes actually transferred.
short WriteEEData(FIOHandle file, const void* source, long* length);
short ReadEEData(FIOHandle file, void* dest, long* length);

// The scrambler's fixed bit permutation; applying it twice gives the byte back.
unsigned char SwapEEBits(unsigned char value);

#endif
