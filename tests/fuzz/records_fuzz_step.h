// One fuzzing step for the two record files, shared by the libFuzzer target
// and the regression test that replays every input that ever failed.
//
// The first byte chooses what the rest is:
//   bit 0  the store "vntrc.ee" is there
//   bit 1  the score file "vntrb.ee" is there
//   bit 2  the sections are plain records (zero-padded to a record's size),
//          scrambled with the store's own encoder, so their check values
//          hold and the merge sees arbitrary tables; otherwise they are the
//          files' raw bytes
//   bit 3  the score file arrives as the game and the tool fetch it: the
//          download into "vntrb.ee" (car.eefetch), from a scripted server
// The store's section comes first, a whole file (or record) long; the score
// file's section is the rest. The step loads the store as the game does
// (LoadEEPROM: the store, the score file merged into it), draws every row
// of every table as the hall of fame does, saves the store and reads both
// files back. XDG_DATA_HOME must name a private folder.
#ifndef VANTOR_TESTS_FUZZ_RECORDS_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_RECORDS_FUZZ_STEP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/kterrors.h"
#include "common/preffiles.h"
#include "game/car.ee.h"
#include "game/car.eefetch.h"
#include "game/car.hofrow.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_peer.h"

enum : uint8_t {
    kRecordsFuzzStorePresent = 1,
    kRecordsFuzzScorePresent = 2,
    kRecordsFuzzPlain = 4,
    kRecordsFuzzDownloaded = 8,
};

struct RecordsFuzzFile {
    bool present = false;
    std::vector<uint8_t> bytes;  // as written
    bool readable = false;       // loads with a good check value
    EEDataRec record;            // what it holds when readable
};

inline bool RecordsFuzzSameRecord(const EEDataRec& a, const EEDataRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field: a fuzzer traces every memcmp, and this runs thousands of
// times per input.
inline bool RecordsFuzzSameEntry(const EEEntryRec& a, const EEEntryRec& b) {
    return a.time == b.time && a.dist == b.dist && a.name == b.name && a.reserved == b.reserved;
}

// A table in its order: no entry beats the one above it.
inline bool RecordsFuzzSorted(const EEEntryRec* table) {
    for (int k = 1; k < kEETableSize; ++k) {
        if (EE_EntryBeats(table[k], table[k - 1])) return false;
    }
    return true;
}

// The merge of two tables in order, worked out another way: every score
// entry not already held joins the store's, the whole is sorted stably (a
// tie stays below what it ties), and the first sixteen stay.
inline std::vector<EEEntryRec> RecordsFuzzMergedTable(const EEEntryRec* store,
                                                      const EEEntryRec* scores) {
    std::vector<EEEntryRec> all(store, store + kEETableSize);
    for (int j = 0; j < kEETableSize; ++j) {
        const bool held = std::any_of(all.begin(), all.end(), [&](const EEEntryRec& e) {
            return RecordsFuzzSameEntry(e, scores[j]);
        });
        if (!held) all.push_back(scores[j]);
    }
    std::stable_sort(all.begin(), all.end(), EE_EntryBeats);
    all.resize(kEETableSize);
    return all;
}

// Whether every entry of merged comes from store or scores, no more often
// than the two hold it together.
inline bool RecordsFuzzFromInputs(const EEEntryRec* merged, const EEEntryRec* store,
                                  const EEEntryRec* scores) {
    for (int k = 0; k < kEETableSize; ++k) {
        auto count = [&](const EEEntryRec* table) {
            return std::count_if(table, table + kEETableSize, [&](const EEEntryRec& e) {
                return RecordsFuzzSameEntry(e, merged[k]);
            });
        };
        if (count(merged) > count(store) + count(scores)) return false;
    }
    return true;
}

inline std::string RecordsFuzzCheckMerge(const EEDataRec& result, const EEDataRec& store,
                                         const EEDataRec& scores) {
    for (int r = 0; r < kEERouteCount; ++r) {
        const EERouteRec& got = result.routes[r];
        const EERouteRec& own = store.routes[r];
        if (got.starts != own.starts || got.finishes != own.finishes ||
            got.shortestPlay != own.shortestPlay || got.longestPlay != own.longestPlay) {
            return "the merge changed the counters of route " + std::to_string(r);
        }
        if (!RecordsFuzzFromInputs(got.entries, own.entries, scores.routes[r].entries)) {
            return "the merge made up an entry on route " + std::to_string(r);
        }
        if (!RecordsFuzzSorted(own.entries) || !RecordsFuzzSorted(scores.routes[r].entries)) {
            continue;
        }
        const std::vector<EEEntryRec> expected =
            RecordsFuzzMergedTable(own.entries, scores.routes[r].entries);
        if (std::memcmp(expected.data(), got.entries, sizeof got.entries) != 0) {
            return "the merge of two ordered tables is wrong on route " + std::to_string(r);
        }
    }
    if (result.reserved != store.reserved) return "the merge changed the reserved word";
    return std::string();
}

// Every row of every table as the hall of fame draws it.
inline std::string RecordsFuzzCheckRows(const EEDataRec& record) {
    for (int r = 0; r < kEERouteCount; ++r) {
        for (int place = 0; place < kEETableSize; ++place) {
            const EEEntryRec& entry = record.routes[r].entries[place];
            char row[kHofRowBytes + 8];
            std::memset(row, 'X', sizeof row);
            const int n = Hof_FormatRow(place, entry, row, kHofRowBytes);
            const int expected = entry.time == 0 ? 3 : kHofRowChars;
            if (n != expected || std::strlen(row) != static_cast<size_t>(n)) {
                return "row " + std::to_string(place) + " of route " + std::to_string(r) +
                       " has the wrong length";
            }
            if (row[kHofRowBytes] != 'X') return "a row was written past its buffer";
            if (entry.time == 0) continue;
            for (int i = 0; i < kHofInitialsCount; ++i) {
                const char c = static_cast<char>((entry.name >> (24 - 8 * i)) & 0xFF);
                if (row[kHofInitialsColumn + i] != (c != '\0' ? c : ' ')) {
                    return "a row's initials are not the entry's";
                }
            }
        }
    }
    return std::string();
}

inline std::string RecordsFuzzPath(const char* name) {
    char path[kPrefsPathSize];
    return MakeEEFilePath(name, path, sizeof path) == kNoErr ? std::string(path) : std::string();
}

// The score download of the game and the tool, answered by a scripted
// server with the file's bytes: it must write exactly those.
inline std::string RecordsFuzzDownload(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::remove(path.c_str());
    NetFuzzScope scope;
    NetFuzzPeer& peer = NetFuzzThePeer();
    peer = NetFuzzPeer();
    peer.shape = 0x80;
    peer.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes.size()) + "\r\n\r\n";
    peer.bytes.append(bytes.begin(), bytes.end());
    if (EEDownload(kNetFuzzUserAgent, nullptr, 0) != 0) return "the score download failed";
    if (FuzzReadFile(path) != bytes) return "the score download wrote other bytes";
    return std::string();
}

// Cuts the file's section out of the input, makes its bytes, writes (or
// downloads) or removes the file, and notes whether it is readable.
inline std::string RecordsFuzzPrepare(const std::string& path, bool present, bool plain,
                                      bool downloaded, const uint8_t* section, size_t length,
                                      RecordsFuzzFile* file) {
    file->present = present;
    if (!present) {
        std::remove(path.c_str());
        return access(path.c_str(), F_OK) != 0 ? std::string() : "a record file stays";
    }
    if (plain) {
        unsigned char bytes[kEEDataSize] = {};
        std::memcpy(bytes, section, std::min(length, static_cast<size_t>(kEEDataSize)));
        EEDataRec record;
        std::memcpy(&record, bytes, sizeof record);
        file->bytes.resize(kEEFileSize);
        EE_EncodeFile(&record, file->bytes.data());
    } else {
        file->bytes.assign(section, section + length);
    }
    if (downloaded) {
        const std::string problem = RecordsFuzzDownload(path, file->bytes);
        if (!problem.empty()) return problem;
    } else if (!FuzzWriteFile(path, file->bytes.data(), file->bytes.size())) {
        return "a record file cannot be written";
    }
    file->readable = DO_LOAD_EEPROM_FROM(&file->record, path.c_str()) == kNoErr;
    return std::string();
}

inline std::string RecordsFuzzCheckLoad(short loaded, const RecordsFuzzFile& store,
                                        const RecordsFuzzFile& scores) {
    if (loaded != kNoErr) {
        return store.readable || scores.readable ? "a readable file did not load" : std::string();
    }
    if (!store.readable && !scores.readable) return "loaded without a readable file";
    if (!store.readable) {
        return RecordsFuzzSameRecord(gEE, scores.record)
                   ? std::string()
                   : "the score file alone did not become the store";
    }
    if (!scores.readable) {
        return RecordsFuzzSameRecord(gEE, store.record) ? std::string()
                                                        : "the store did not load as it is";
    }
    return RecordsFuzzCheckMerge(gEE, store.record, scores.record);
}

// Saving writes both files with the record, exactly as the encoder makes
// them, and both read back to it.
inline std::string RecordsFuzzCheckSave(const std::string& storePath,
                                        const std::string& scorePath) {
    if (SaveEEPROM() != kNoErr) return "the store could not be saved";
    static unsigned char encoded[kEEFileSize];
    EE_EncodeFile(&gEE, encoded);
    for (const std::string& path : {storePath, scorePath}) {
        const std::vector<uint8_t> bytes = FuzzReadFile(path);
        if (bytes.size() < static_cast<size_t>(kEEFileSize) ||
            std::memcmp(bytes.data(), encoded, kEEFileSize) != 0) {
            return "a saved file is not the encoder's bytes";
        }
        static EEDataRec back;
        if (DO_LOAD_EEPROM_FROM(&back, path.c_str()) != kNoErr ||
            !RecordsFuzzSameRecord(back, gEE)) {
            return "a saved file does not read back";
        }
    }
    return std::string();
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string RecordsFuzzStep(const uint8_t* data, size_t size) {
    if (size == 0) return std::string();
    const uint8_t flags = data[0];
    const bool plain = (flags & kRecordsFuzzPlain) != 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    const size_t split = std::min(restSize, static_cast<size_t>(plain ? kEEDataSize : kEEFileSize));

    const std::string storePath = RecordsFuzzPath(kEEStoreFileName);
    const std::string scorePath = RecordsFuzzPath(kEEScoreFileName);
    if (storePath.empty() || scorePath.empty()) return "the record files cannot be named";
    static RecordsFuzzFile store, scores;
    store = RecordsFuzzFile();
    scores = RecordsFuzzFile();
    std::string problem = RecordsFuzzPrepare(storePath, (flags & kRecordsFuzzStorePresent) != 0,
                                             plain, false, rest, split, &store);
    if (problem.empty()) {
        problem = RecordsFuzzPrepare(scorePath, (flags & kRecordsFuzzScorePresent) != 0, plain,
                                     (flags & kRecordsFuzzDownloaded) != 0, rest + split,
                                     restSize - split, &scores);
    }
    if (!problem.empty()) return problem;

    std::memset(&gEE, 0xA5, sizeof gEE);
    const short loaded = LoadEEPROM();
    problem = RecordsFuzzCheckLoad(loaded, store, scores);
    if (!problem.empty() || loaded != kNoErr) return problem;
    problem = RecordsFuzzCheckRows(gEE);
    if (problem.empty()) problem = RecordsFuzzCheckSave(storePath, scorePath);
    return problem;
}

#endif
