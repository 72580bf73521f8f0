// The record store. A record file is never written in place: each save
// writes a temporary file beside it and renames it over the old one (the
// file layer's FIOReplace...), so a crash at any moment leaves each file
// either as it was or whole and new. On top of that every save writes
// "vntrb.ee" before "vntrc.ee", so even a file damaged some other way has a
// good copy beside it to fall back to.
#include "game/car.ee.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "common/savereport.h"

EEDataRec gEE;

namespace {

// How the last LoadEEPROM found the two files. A file found unreadable is
// left alone by every save of the session.
EELoadStatusRec gLoadStatus = {kEEFileMissing, kEEFileMissing, 0, 0};

// ==== Scrambler constants ====================================================
// Fixed for good: every record file and every score file the server hands
// out is made with exactly these values. Changing any of them makes all
// existing files unreadable.
//
// Key stream: state = state * kEEMultiplier + kEEIncrement (mod 2^32) before
// each byte; the key byte is bits 8-15 of the new state. The multiplier is
// 1 mod 4 and the increment odd, so the generator runs through all 2^32
// states.
constexpr uint32_t kEEMultiplier = 0x2C9277B5u;
constexpr uint32_t kEEIncrement = 0x6D2B79F5u;
constexpr uint32_t kEEStateStart = 0x564E5452u;  // 'V' 'N' 'T' 'R'
constexpr uint32_t kEECheckStart = 0x7E3A91C5u;
constexpr unsigned kEECheckRotation = 5;  // bits, to the left
// Where each bit of a byte goes: bit i moves to bit kEEBitTarget[i]. The
// pairs (0,5) (1,6) (2,3) (4,7) swap, so the permutation undoes itself.
constexpr unsigned char kEEBitTarget[8] = {5, 6, 3, 2, 7, 0, 1, 4};
// =============================================================================

constexpr bool BitTargetUndoesItself() {
    for (int bit = 0; bit < 8; ++bit) {
        if (kEEBitTarget[bit] > 7 || kEEBitTarget[kEEBitTarget[bit]] != bit) return false;
    }
    return true;
}
static_assert(BitTargetUndoesItself(), "the bit permutation must be its own inverse");
static_assert(kEEMultiplier % 4 == 1 && kEEIncrement % 2 == 1, "full-period generator");
static_assert(kEECheckRotation > 0 && kEECheckRotation < 32, "a real rotation");

struct EEScramblerState {
    uint32_t key;
    uint32_t check;
};

EEScramblerState gScrambler = {kEEStateStart, kEECheckStart};

unsigned char NextKeyByte(EEScramblerState* scrambler) {
    scrambler->key = scrambler->key * kEEMultiplier + kEEIncrement;
    return static_cast<unsigned char>(scrambler->key >> 8);
}

void FoldIntoCheck(EEScramblerState* scrambler, unsigned char stored) {
    const uint32_t c = scrambler->check;
    scrambler->check = ((c << kEECheckRotation) | (c >> (32 - kEECheckRotation))) ^ stored;
}

// The stored bytes of an n-byte block, back to front through the scrambler.
void ScrambleBlock(EEScramblerState* scrambler, const unsigned char* source, long n,
                   unsigned char* stored) {
    for (long j = 0; j < n; ++j) {
        const unsigned char key = NextKeyByte(scrambler);
        stored[j] = static_cast<unsigned char>(SwapEEBits(source[n - 1 - j]) ^ key);
        FoldIntoCheck(scrambler, stored[j]);
    }
}

// The plain bytes of an n-byte stored block, in file order through the
// scrambler: what ReadEEData does with bytes already in memory.
void UnscrambleBlock(EEScramblerState* scrambler, const unsigned char* stored, long n,
                     unsigned char* plain) {
    for (long j = 0; j < n; ++j) {
        const unsigned char key = NextKeyByte(scrambler);
        FoldIntoCheck(scrambler, stored[j]);
        plain[n - 1 - j] = SwapEEBits(static_cast<unsigned char>(stored[j] ^ key));
    }
}

// ---- Byte order: the files keep little-endian words on every host ----

constexpr long kEEWordCount = kEEDataSize / 4;

// The record is nothing but 32-bit words without padding (the size checks in
// the header hold that), so it converts word by word.
void PackRecord(const EEDataRec* record, unsigned char* bytes) {
    const unsigned char* words = reinterpret_cast<const unsigned char*>(record);
    for (long i = 0; i < kEEWordCount; ++i) {
        uint32_t word;
        std::memcpy(&word, words + 4 * i, 4);
        WriteLE32(bytes + 4 * i, word);
    }
}

void UnpackRecord(const unsigned char* bytes, EEDataRec* record) {
    unsigned char* words = reinterpret_cast<unsigned char*>(record);
    for (long i = 0; i < kEEWordCount; ++i) {
        const uint32_t word = ReadLE32(bytes + 4 * i);
        std::memcpy(words + 4 * i, &word, 4);
    }
}

bool SameEntry(const EEEntryRec& a, const EEEntryRec& b) {
    return a.time == b.time && a.dist == b.dist && a.name == b.name && a.reserved == b.reserved;
}

// Opens place in table by moving the entries below it down one; the last
// entry falls off.
void OpenPlace(EEEntryRec* table, int place) {
    for (int k = kEETableSize - 1; k > place; --k) table[k] = table[k - 1];
}

void MergeTable(EEEntryRec* table, const EEEntryRec* scores) {
    for (int j = 0; j < kEETableSize; ++j) {
        const EEEntryRec& entry = scores[j];
        for (int k = 0; k < kEETableSize; ++k) {
            if (SameEntry(table[k], entry)) break;  // already there
            if (EE_EntryBeats(entry, table[k])) {
                OpenPlace(table, k);
                table[k] = entry;
                break;
            }
        }
    }
}

}  // namespace

// ---- Scrambler ----

void ResetEEScrambler() {
    gScrambler.key = kEEStateStart;
    gScrambler.check = kEECheckStart;
}

uint32_t GetEECheckValue() { return gScrambler.check; }

unsigned char SwapEEBits(unsigned char value) {
    unsigned char result = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (value & (1u << bit))
            result = static_cast<unsigned char>(result | (1u << kEEBitTarget[bit]));
    }
    return result;
}

short WriteEEData(FIOHandle file, const void* source, long* length) {
    const long n = *length;
    if (n > kEEMaxBlock) {
        *length = 0;
        return kErrParam;
    }
    if (n < 1) {
        *length = 0;
        return kNoErr;
    }
    unsigned char stored[kEEMaxBlock];
    ScrambleBlock(&gScrambler, static_cast<const unsigned char*>(source), n, stored);
    const long written = FIOWrite(file, n, stored);
    *length = written;
    return written == n ? kNoErr : kErrPlatform;
}

short ReadEEData(FIOHandle file, void* dest, long* length) {
    const long n = *length;
    if (n > kEEMaxBlock) {
        *length = 0;
        return kErrParam;
    }
    if (n < 1) {
        *length = 0;
        return kNoErr;
    }
    unsigned char stored[kEEMaxBlock];
    const long got = FIORead(file, n, stored);
    if (got != n) {
        *length = got;
        return kErrEOF;
    }
    UnscrambleBlock(&gScrambler, stored, n, static_cast<unsigned char*>(dest));
    return kNoErr;
}

// ---- One record file ----

short DO_SAVE_EEPROM_TO(const EEDataRec* record, const char* path) {
    FIOReplaceRec replace;
    if (FIOReplaceBegin(path, &replace) == kFIOInvalidHandle) {
        const short error = FIOErrorOr(kErrPlatform);
        SaveReport_Failed(path, FIOSystemError());
        return error;
    }
    ResetEEScrambler();
    unsigned char bytes[kEEDataSize];
    PackRecord(record, bytes);
    long length = kEEDataSize;
    short result = WriteEEData(replace.file, bytes, &length);
    if (result == kNoErr) {
        unsigned char check[kEECheckSize];
        WriteLE32(check, GetEECheckValue());
        length = kEECheckSize;
        result = WriteEEData(replace.file, check, &length);
    }
    if (result != kNoErr) {
        const int reason = FIOSystemError();
        FIOReplaceAbandon(&replace);
        SaveReport_Failed(path, reason);
        return result;
    }
    result = FIOReplaceCommit(&replace);
    if (result != kNoErr) SaveReport_Failed(path, FIOSystemError());
    return result;
}

short DO_LOAD_EEPROM_FROM(EEDataRec* record, const char* path) {
    FIOHandle file = FIOOpen(path, kFIOModeRead);
    if (file == kFIOInvalidHandle) return FIOErrorOr(kErrPlatform);

    ResetEEScrambler();
    unsigned char bytes[kEEDataSize] = {};
    long length = kEEDataSize;
    short result = ReadEEData(file, bytes, &length);
    const uint32_t expected = GetEECheckValue();
    if (result == kNoErr) {
        unsigned char check[kEECheckSize];
        length = kEECheckSize;
        result = ReadEEData(file, check, &length);
        if (result == kNoErr && ReadLE32(check) != expected) result = kErrParam;
    }
    // A read that failed (as against one that found the end of the file) is
    // no sign of a damaged file, only of one that cannot be read: it reports
    // the platform's error, as a failed open does.
    if (result == kErrEOF && FIOError() == -1 && FIOSystemError() > 0)
        result = static_cast<short>(FIOSystemError());
    FIOClose(file);
    UnpackRecord(bytes, record);
    return result;
}

EEFileState EE_FileStateOf(short loadResult) {
    if (loadResult == kNoErr) return kEEFileGood;
    if (loadResult == kErrEOF || loadResult == kErrParam) return kEEFileDamaged;
    // No file, or no folder to hold one: there is nothing to protect.
    if (loadResult == ENOENT || loadResult == ENOTDIR || loadResult == kErrPlatform ||
        loadResult == kErrNoMem)
        return kEEFileMissing;
    return kEEFileUnreadable;
}

void EE_EncodeFile(const EEDataRec* record, unsigned char bytes[kEEFileSize]) {
    EEScramblerState scrambler = {kEEStateStart, kEECheckStart};
    unsigned char plain[kEEDataSize];
    PackRecord(record, plain);
    ScrambleBlock(&scrambler, plain, kEEDataSize, bytes);
    unsigned char check[kEECheckSize];
    WriteLE32(check, scrambler.check);
    ScrambleBlock(&scrambler, check, kEECheckSize, bytes + kEEDataSize);
}

short EE_DecodeFile(const unsigned char bytes[kEEFileSize], EEDataRec* record) {
    EEScramblerState scrambler = {kEEStateStart, kEECheckStart};
    unsigned char plain[kEEDataSize];
    UnscrambleBlock(&scrambler, bytes, kEEDataSize, plain);
    const uint32_t reached = scrambler.check;
    unsigned char check[kEECheckSize];
    UnscrambleBlock(&scrambler, bytes + kEEDataSize, kEECheckSize, check);
    UnpackRecord(plain, record);
    return ReadLE32(check) == reached ? kNoErr : kErrParam;
}

short MakeEEFilePath(const char* name, char* path, int pathSize) {
    char full[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, name, full, sizeof full) != 0) return kErrPlatform;
    const size_t needed = std::strlen(full) + 1;
    if (path == nullptr || pathSize <= 0 || static_cast<size_t>(pathSize) < needed)
        return kErrNoMem;
    std::memcpy(path, full, needed);
    return kNoErr;
}

short DO_SAVE_EEPROM(const EEDataRec* record, const char* name) {
    char path[kPrefsPathSize];
    const short result = MakeEEFilePath(name, path, sizeof path);
    if (result != kNoErr) return result;
    return DO_SAVE_EEPROM_TO(record, path);
}

short DO_LOAD_EEPROM(EEDataRec* record, const char* name) {
    char path[kPrefsPathSize];
    const short result = MakeEEFilePath(name, path, sizeof path);
    if (result != kNoErr) return result;
    return DO_LOAD_EEPROM_FROM(record, path);
}

// ---- The store ----

void ClearEEPROM() { EE_ClearRecord(&gEE); }

void EE_ClearRecord(EEDataRec* record) {
    std::memset(record, 0, sizeof *record);
    for (EERouteRec& route : record->routes) route.shortestPlay = 0xFFFFFFFFu;
}

short SaveEEPROM() {
    // A file that exists but could not be read at the start may hold the
    // only copy of the player's records: the session never writes over it.
    if (gLoadStatus.score != kEEFileUnreadable) {
        const short result = DO_SAVE_EEPROM(&gEE, kEEScoreFileName);
        if (result != kNoErr) return result;
    }
    if (gLoadStatus.store == kEEFileUnreadable) return kNoErr;
    return DO_SAVE_EEPROM(&gEE, kEEStoreFileName);
}

short LoadEEPROM() {
    const short storeResult = DO_LOAD_EEPROM(&gEE, kEEStoreFileName);
    // Too large for the stack comfortably alongside the decode buffers.
    static EEDataRec scores;
    const short scoreResult = DO_LOAD_EEPROM(&scores, kEEScoreFileName);
    gLoadStatus.store = EE_FileStateOf(storeResult);
    gLoadStatus.score = EE_FileStateOf(scoreResult);
    gLoadStatus.storeResult = storeResult;
    gLoadStatus.scoreResult = scoreResult;
    if (storeResult != kNoErr) {
        // The second copy, or the last downloaded score table, becomes the
        // whole store.
        if (scoreResult == kNoErr) gEE = scores;
        return scoreResult;
    }
    if (scoreResult == kNoErr) EE_MergeRecords(&gEE, &scores);
    return kNoErr;
}

const EELoadStatusRec& EE_LoadStatus() { return gLoadStatus; }

void EE_ForgetLoadStatus() { gLoadStatus = {kEEFileMissing, kEEFileMissing, 0, 0}; }

short EE_EraseStore() {
    ClearEEPROM();
    char path[kPrefsPathSize];
    short result = MakeEEFilePath(kEEScoreFileName, path, sizeof path);
    if (result != kNoErr) return result;
    // The second copy goes first, and wholly: were the player's store emptied
    // while the old copy stood, the next start would merge its entries back;
    // an empty store beside no copy at all loads as empty.
    result = FIORemove(path);
    if (result != kNoErr) {
        SaveReport_Failed(path, FIOSystemError());
        return result;
    }
    result = DO_SAVE_EEPROM(&gEE, kEEStoreFileName);
    if (result != kNoErr) return result;
    return DO_SAVE_EEPROM(&gEE, kEEScoreFileName);
}

int EE_RemoveLeftoverTemps() {
    char folder[kPrefsPathSize];
    if (PreparePrefsFile(kVantorVendorFolder, "", folder, sizeof folder) != 0) return -1;
    return FIORemoveLeftoverTemps(folder);
}

bool EE_EntryBeats(const EEEntryRec& a, const EEEntryRec& b) {
    if (a.dist != b.dist) return a.dist > b.dist;
    return a.time < b.time;
}

void EE_MergeRecords(EEDataRec* store, const EEDataRec* scores) {
    for (int r = 0; r < kEERouteCount; ++r) {
        MergeTable(store->routes[r].entries, scores->routes[r].entries);
    }
}

int EE_InsertRecord(uint32_t route, uint32_t time, uint32_t dist, uint32_t name) {
    return EE_InsertRecordInto(&gEE, route, time, dist, name);
}

int EE_InsertRecordInto(EEDataRec* record, uint32_t route, uint32_t time, uint32_t dist,
                        uint32_t name) {
    if (route >= static_cast<uint32_t>(kEERouteCount)) return -1;
    EEEntryRec* table = record->routes[route].entries;
    const EEEntryRec entry = {time, dist, name, 0};
    for (int place = 0; place < kEETableSize; ++place) {
        if (EE_EntryBeats(entry, table[place])) {
            OpenPlace(table, place);
            table[place] = entry;
            return place;
        }
    }
    return -1;
}

// ---- Paths ----

short GetEEScoreFilePath(char* path, int pathSize) {
    return MakeEEFilePath(kEEScoreFileName, path, pathSize);
}

uint32_t GetEEScoreFileModDate() {
    char path[kPrefsPathSize];
    if (GetEEScoreFilePath(path, sizeof path) != kNoErr) return 0;
    struct stat st;
    if (stat(path, &st) != 0 || st.st_mtime < 0) return 0;
    return static_cast<uint32_t>(st.st_mtime);
}
