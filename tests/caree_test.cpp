// The record store: file size and byte order, the round trip, refusal of
// damaged and cut files with the fall-back to the second copy, the merge of
// the score file, the table insertion, and the scrambler itself.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/kterrors.h"
#include "common/preffiles.h"
#include "game/car.ee.h"
#include "tests/named_pipe.h"
#include "tests/temp_dir.h"

namespace {

// The fourth word, reserved, is zero, so entries built here can be compared whole with memcmp.
EEEntryRec Entry(uint32_t time, uint32_t dist, uint32_t name) {
    return EEEntryRec{time, dist, name, 0};
}

// Packs three letters from the top byte down and leaves the lowest byte zero: 'A', 'B', 'C' become
// 0x41424300.
uint32_t Initials(char a, char b, char c) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(c) << 8);
}

// Compares all the bytes, the reserved word included, so a stray value there counts as a
// difference.
bool SameEntry(const EEEntryRec& a, const EEEntryRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A store where every word is different, so a swapped, shifted or reversed
// word cannot go unnoticed.
void FillPattern(EEDataRec* record, uint32_t seed) {
    // Clears the words that the loop does not set, such as the record's reserved word, so that
    // whole records can be compared.
    std::memset(record, 0, sizeof *record);
    for (int r = 0; r < kEERouteCount; ++r) {
        EERouteRec& route = record->routes[r];
        // The counters depend on both seed and route: with seed 7, route 2 gets 2008, 2009 and
        // 2010. Two patterns with different seeds can therefore be told apart.
        route.starts = seed + 1000 * r + 1;
        route.finishes = seed + 1000 * r + 2;
        route.shortestPlay = seed + 1000 * r + 3;
        // The high bits are set so that a word handled as signed or cut to fewer bits would show.
        route.longestPlay = 0xF0000000u + seed + static_cast<uint32_t>(r);
        for (int k = 0; k < kEETableSize; ++k) {
            // Distances fall by 10 metres a place, from 5000 down to 4850 at the sixteenth. The
            // table is thus full and already in order, as the merge and insertion tests need it.
            route.entries[k] = Entry(100 + seed + k, 5000 - 10 * k,
                                     Initials('A', 'B', static_cast<char>('A' + k)));
        }
    }
}

bool SameRecord(const EEDataRec& a, const EEDataRec& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each test gets its own data folder through XDG_DATA_HOME, restored and
// removed afterwards.
class CarEETest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        dataHome.Set(temp.path.c_str());
        char folder[kPrefsPathSize];
        ASSERT_EQ(PreparePrefsFile(kVantorVendorFolder, "", folder, sizeof folder), 0);
        // Unlike in the backup tests the trailing slash is kept; StorePath and ScorePath append
        // the bare file name to it.
        vendor = folder;
        // gEE is a global shared by the tests in this program. It and the remembered load status
        // are reset here, so that no test starts with what the one before it left.
        std::memset(&gEE, 0, sizeof gEE);
        EE_ForgetLoadStatus();
    }

    std::string StorePath() const { return vendor + kEEStoreFileName; }
    std::string ScorePath() const { return vendor + kEEScoreFileName; }

    // Saves a to both files, then b to the score file alone.
    void SaveStoreAndScores(const EEDataRec& a, const EEDataRec& b) {
        // SaveEEPROM writes gEE to both files, so b has to be saved after it; in the other order a
        // would replace b in the score file. gEE still holds a on return, so tests clear or
        // overwrite it before they load.
        gEE = a;
        ASSERT_EQ(SaveEEPROM(), 0);
        ASSERT_EQ(DO_SAVE_EEPROM(&b, kEEScoreFileName), 0);
    }

    // Being declared first, the folder is removed last, after the environment variable has been
    // restored.
    TestTempDir temp;  // removed with the vendor folder when the test ends
    ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
    std::string vendor;  // ends with '/'
};

TEST_F(CarEETest, FirstSaveCreatesBothFilesOfTheFullSize) {
    ClearEEPROM();
    ASSERT_EQ(SaveEEPROM(), 0);
    // The number is spelled out so that a change of the format's constants fails here. A route
    // takes 4 counter words and 16 entries of 4 words, 272 bytes; 40 routes make 10880. The
    // reserved word in front and the check value behind add 4 bytes each.
    EXPECT_EQ(ReadWholeFile(StorePath()).size(), 10888u);
    EXPECT_EQ(ReadWholeFile(ScorePath()).size(), 10888u);
}

TEST_F(CarEETest, SaveThenLoadGivesTheSameStore) {
    EEDataRec saved;
    FillPattern(&saved, 7);
    gEE = saved;
    ASSERT_EQ(SaveEEPROM(), 0);
    // Fills the store with a value that the pattern does not hold, so a word which loading skipped
    // would be noticed.
    std::memset(&gEE, 0xAA, sizeof gEE);
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_TRUE(SameRecord(gEE, saved));
}

TEST_F(CarEETest, TheFileKeepsLittleEndianWordsOnAnyHost) {
    EEDataRec record = {};
    // The first route begins after the record's reserved word, so this word belongs at bytes 4 to
    // 7. The one set next is the very last word of the data. Together they catch a shift at either
    // end.
    record.routes[0].starts = 0x11223344u;
    record.routes[39].entries[15].reserved = 0xA1B2C3D4u;
    const std::string path = temp.File("words.ee");
    ASSERT_EQ(DO_SAVE_EEPROM_TO(&record, path.c_str()), 0);

    // Unscramble the block as raw bytes, bypassing the record's conversion.
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);
    std::vector<unsigned char> bytes(kEEDataSize);
    long length = kEEDataSize;
    // The scrambler carries state from one call to the next, so it must be reset before reading
    // what was written from a fresh start.
    ResetEEScrambler();
    EXPECT_EQ(ReadEEData(file, bytes.data(), &length), 0);
    FIOClose(file);
    // 0x11223344 with its lowest byte first.
    const unsigned char starts[4] = {0x44, 0x33, 0x22, 0x11};
    const unsigned char last[4] = {0xD4, 0xC3, 0xB2, 0xA1};
    EXPECT_EQ(std::memcmp(&bytes[4], starts, 4), 0);
    EXPECT_EQ(std::memcmp(&bytes[kEEDataSize - 4], last, 4), 0);
}

// Damage to the player's store, at the first stored byte (the record's last),
// in the middle, at the record's first byte and in the check value.
TEST_F(CarEETest, AFlippedByteIsRefusedAndTheSecondCopyIsUsed) {
    const long offsets[] = {0, 1, 5000, 10883, 10884, 10887};
    for (long offset : offsets) {
        SCOPED_TRACE(offset);
        EEDataRec store, second;
        FillPattern(&store, 1);
        FillPattern(&second, 2);
        SaveStoreAndScores(store, second);

        std::vector<unsigned char> bytes = ReadWholeFile(StorePath());
        ASSERT_EQ(bytes.size(), 10888u);
        // A single flipped bit is the smallest damage there can be. Offset 10883 is the last data
        // byte, and 10884 and 10887 are the ends of the check value.
        bytes[offset] ^= 0x01;
        WriteWholeFile(StorePath(), bytes);

        EEDataRec loaded;
        // DO_LOAD_EEPROM reads the one named file and does not fall back, so the refusal itself
        // can be seen here. LoadEEPROM below goes on to the second copy and reports success.
        EXPECT_EQ(DO_LOAD_EEPROM(&loaded, kEEStoreFileName), kErrParam);
        std::memset(&gEE, 0, sizeof gEE);
        EXPECT_EQ(LoadEEPROM(), 0);
        // A merge would keep the store's own counters. Finding the second copy's counters shows
        // that nothing of the damaged store was used.
        EXPECT_TRUE(SameRecord(gEE, second));  // counters included
    }
}

TEST_F(CarEETest, AFileCutShortIsRefusedAndTheSecondCopyIsUsed) {
    // From an empty file up to one that lacks a single byte. At 10884 the data is complete and the
    // check value is missing altogether.
    const size_t sizes[] = {0, 100, 10884, 10887};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        EEDataRec store, second;
        FillPattern(&store, 1);
        FillPattern(&second, 2);
        SaveStoreAndScores(store, second);
        std::vector<unsigned char> bytes = ReadWholeFile(StorePath());
        bytes.resize(size);
        WriteWholeFile(StorePath(), bytes);

        EEDataRec loaded;
        // A short file is reported as end of file, while one of full length with a wrong byte
        // gives kErrParam, as in the test before.
        EXPECT_EQ(DO_LOAD_EEPROM(&loaded, kEEStoreFileName), kErrEOF);
        EXPECT_EQ(LoadEEPROM(), 0);
        EXPECT_TRUE(SameRecord(gEE, second));
    }
}

TEST_F(CarEETest, BytesAfterTheCheckValueAreIgnored) {
    EEDataRec saved;
    FillPattern(&saved, 3);
    gEE = saved;
    ASSERT_EQ(SaveEEPROM(), 0);
    std::vector<unsigned char> bytes = ReadWholeFile(StorePath());
    // The file grows from 10888 to 10938 bytes; loading has to accept it and read the same record
    // as before.
    bytes.insert(bytes.end(), 50, 0x5A);
    WriteWholeFile(StorePath(), bytes);
    EEDataRec loaded;
    EXPECT_EQ(DO_LOAD_EEPROM(&loaded, kEEStoreFileName), 0);
    EXPECT_TRUE(SameRecord(loaded, saved));
}

TEST_F(CarEETest, WithNoUsableFileLoadingFails) {
    EXPECT_NE(LoadEEPROM(), 0);  // neither file exists

    EEDataRec saved;
    FillPattern(&saved, 3);
    gEE = saved;
    ASSERT_EQ(SaveEEPROM(), 0);
    WriteWholeFile(StorePath(), std::vector<unsigned char>(100, 0));
    WriteWholeFile(ScorePath(), std::vector<unsigned char>(100, 0));
    // With both files too short the caller gets the reading error back, not a success with an
    // empty store.
    EXPECT_EQ(LoadEEPROM(), kErrEOF);
}

// A named pipe in place of the record store is refused at once: loading
// falls back to the score file as for any unreadable store, saving fails.
TEST_F(CarEETest, ANamedPipeInPlaceOfTheStoreIsRefusedAtOnce) {
    EEDataRec saved;
    FillPattern(&saved, 5);
    gEE = saved;
    ASSERT_EQ(SaveEEPROM(), 0);
    // The regular file has to go first, because a pipe cannot be created at a path that is already
    // taken. The score file from the save above stays and is what the load falls back to.
    ASSERT_EQ(std::remove(StorePath().c_str()), 0);
    NamedPipe pipe(StorePath());
    ASSERT_TRUE(pipe.Ok());

    // Empties the store in memory, so that the saved pattern can only come back from the score
    // file.
    ClearEEPROM();
    EXPECT_EQ(LoadEEPROM(), 0);  // from the score file written alongside
    EXPECT_EQ(std::memcmp(&gEE, &saved, sizeof saved), 0);
    EXPECT_EQ(EE_LoadStatus().store, kEEFileUnreadable);
    // The pipe is left alone by the session's saves; the second copy is kept.
    EXPECT_EQ(SaveEEPROM(), 0);
    EXPECT_FALSE(pipe.HadToRelease());
    struct stat st;
    // lstat looks at the path itself. A save that replaced the pipe with a regular file would show
    // up here.
    ASSERT_EQ(lstat(StorePath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Written directly (not through the session), the pipe refuses the save.
    EXPECT_NE(DO_SAVE_EEPROM(&gEE, kEEStoreFileName), 0);
}

TEST_F(CarEETest, AFailedFirstWriteLeavesThePlayersStoreUntouched) {
    EEDataRec old;
    FillPattern(&old, 4);
    gEE = old;
    ASSERT_EQ(SaveEEPROM(), 0);
    const std::vector<unsigned char> before = ReadWholeFile(StorePath());

    // Something that cannot be opened for writing where the second copy goes.
    ASSERT_EQ(unlink(ScorePath().c_str()), 0);
    // A folder cannot be opened for writing whatever the user's rights are, so the write fails
    // even when the tests run as root.
    ASSERT_EQ(mkdir(ScorePath().c_str(), 0755), 0);
    FillPattern(&gEE, 5);
    // The score file is written first. When that fails the save stops with an error, and the store
    // keeps its old bytes, as the next line checks.
    EXPECT_NE(SaveEEPROM(), 0);
    EXPECT_EQ(ReadWholeFile(StorePath()), before);

    std::memset(&gEE, 0, sizeof gEE);
    EXPECT_EQ(LoadEEPROM(), 0);  // the score file is unreadable: the store stands alone
    EXPECT_TRUE(SameRecord(gEE, old));
}

TEST_F(CarEETest, AHalfWrittenStoreFallsBackToTheCompleteSecondCopy) {
    EEDataRec old, fresh;
    FillPattern(&old, 4);
    FillPattern(&fresh, 9);
    gEE = old;
    ASSERT_EQ(SaveEEPROM(), 0);
    const std::vector<unsigned char> oldStore = ReadWholeFile(StorePath());
    gEE = fresh;
    ASSERT_EQ(SaveEEPROM(), 0);
    // As if the save had stopped half-way through "vntrc.ee": its first half
    // new, the rest still the old file's.
    std::vector<unsigned char> torn = ReadWholeFile(StorePath());
    // Bytes 0 to 4999 are from the new save, the rest from the old one, the check value at the end
    // included. That value does not fit the mixed data, so the store is refused.
    std::copy(oldStore.begin() + 5000, oldStore.end(), torn.begin() + 5000);
    WriteWholeFile(StorePath(), torn);

    std::memset(&gEE, 0, sizeof gEE);
    EXPECT_EQ(LoadEEPROM(), 0);
    // The score file was complete before the store was begun, so the new record survives, not the
    // old one.
    EXPECT_TRUE(SameRecord(gEE, fresh));
}

TEST_F(CarEETest, LoadingMergesTheScoreFileButKeepsTheCounters) {
    // On route 3 both files hold 1500 metres; the score file's run is one frame faster and must
    // end up first, with the store's run moved down to second. Its 999 starts must not replace the
    // 12 in the store.
    EEDataRec store = {}, scores = {};
    store.routes[3].starts = 12;
    store.routes[3].finishes = 5;
    store.routes[3].entries[0] = Entry(50000, 1500, Initials('P', 'L', 'Y'));
    scores.routes[3].starts = 999;
    scores.routes[3].entries[0] = Entry(49999, 1500, Initials('O', 'N', 'L'));
    // On the last route, where the store has no entry, to show that the merge reaches the end and
    // fills empty tables.
    scores.routes[39].entries[0] = Entry(700, 20, Initials('Z', 'Z', 'Z'));
    SaveStoreAndScores(store, scores);

    std::memset(&gEE, 0, sizeof gEE);
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_EQ(gEE.routes[3].starts, 12u);
    EXPECT_EQ(gEE.routes[3].finishes, 5u);
    EXPECT_TRUE(SameEntry(gEE.routes[3].entries[0], scores.routes[3].entries[0]));
    EXPECT_TRUE(SameEntry(gEE.routes[3].entries[1], store.routes[3].entries[0]));
    EXPECT_TRUE(SameEntry(gEE.routes[39].entries[0], scores.routes[39].entries[0]));
}

// One incoming entry against a table of two; the expected place counts from 0.
struct MergeCase {
    const char* what;
    EEEntryRec incoming;
    int expectedPlace;  // where it ends up, -1 when dropped
};

// The table holds 1,500 metres in 50,000 frames at the top, then a shorter run.
TEST_F(CarEETest, MergePlacesEntriesByDistanceThenTime) {
    const EEEntryRec top = Entry(50000, 1500, Initials('A', 'A', 'A'));
    const EEEntryRec second = Entry(30000, 1200, Initials('B', 'B', 'B'));
    const MergeCase cases[] = {
        {"faster over the same distance goes before", Entry(49999, 1500, Initials('F', 'S', 'T')),
         0},
        {"a tie with other initials goes after", Entry(50000, 1500, Initials('T', 'I', 'E')), 1},
        {"an identical entry is dropped", top, -1},
        {"farther beats any time", Entry(0xFFFFFFFFu, 1501, Initials('F', 'A', 'R')), 0},
        {"slower over the same distance goes after", Entry(50001, 1500, Initials('S', 'L', 'O')),
         1},
        {"shorter goes below", Entry(1, 1300, Initials('M', 'I', 'D')), 1},
        {"a distance above 2^31 is still farther (unsigned)",
         Entry(5, 0x80000000u, Initials('B', 'I', 'G')), 0},
        {"an empty entry is dropped", Entry(0, 0, 0), -1},
    };
    for (const MergeCase& c : cases) {
        SCOPED_TRACE(c.what);
        EEDataRec store = {}, scores = {};
        store.routes[0].entries[0] = top;
        store.routes[0].entries[1] = second;
        scores.routes[0].entries[0] = c.incoming;
        // Changes the first record and takes the second as the incoming scores. Both are built
        // anew in each round, so no case sees another's entry. For example, 1300 metres in 1 frame
        // goes between 1500 and 1200 and pushes the latter to place 2.
        EE_MergeRecords(&store, &scores);

        int found = -1, count = 0;
        for (int k = 0; k < kEETableSize; ++k) {
            // An empty incoming entry equals all the free places, so it is kept from counting as
            // found.
            if (SameEntry(store.routes[0].entries[k], c.incoming) && c.incoming.dist != 0)
                found = k;
            if (store.routes[0].entries[k].dist != 0) ++count;
        }
        if (c.expectedPlace < 0) {
            // A dropped entry must leave the two runs as they were; a second copy of the top run
            // would make the count 3.
            EXPECT_EQ(count, 2);
            EXPECT_TRUE(SameEntry(store.routes[0].entries[0], top));
            EXPECT_TRUE(SameEntry(store.routes[0].entries[1], second));
        } else {
            EXPECT_EQ(found, c.expectedPlace);
            EXPECT_EQ(count, 3);
        }
    }
}

// The identical entries are dropped even when the tables are full, so merging the same score file
// again at a later load does not fill them with repeats.
TEST_F(CarEETest, MergingAnIdenticalCopyChangesNothing) {
    EEDataRec store;
    FillPattern(&store, 11);
    const EEDataRec before = store;
    EE_MergeRecords(&store, &before);
    EXPECT_TRUE(SameRecord(store, before));
}

TEST_F(CarEETest, MergingIntoAFullTableDropsTheLastForEveryInsertion) {
    EEDataRec store, scores = {};
    FillPattern(&store, 0);  // full tables: 5000, 4990, ... 4850 metres
    const EEDataRec before = store;
    // Traced through: 6000 goes to place 0 and pushes 5000 to place 1; 4995 goes to place 2, ahead
    // of 4990. The table holds 16, so the two insertions push out the last two, 4860 and 4850
    // metres. The 10 metre run finds no place.
    scores.routes[5].entries[0] = Entry(1, 6000, Initials('N', 'E', 'W'));
    scores.routes[5].entries[1] = Entry(1, 4995, Initials('M', 'I', 'D'));
    scores.routes[5].entries[2] = Entry(1, 10, Initials('L', 'O', 'W'));  // below all: dropped
    EE_MergeRecords(&store, &scores);

    const EEEntryRec* table = store.routes[5].entries;
    const EEEntryRec* old = before.routes[5].entries;
    EXPECT_TRUE(SameEntry(table[0], scores.routes[5].entries[0]));
    EXPECT_TRUE(SameEntry(table[1], old[0]));
    EXPECT_TRUE(SameEntry(table[2], scores.routes[5].entries[1]));
    // From place 3 on, both insertions lie above, so each old entry has moved down by two.
    for (int k = 3; k < kEETableSize; ++k) EXPECT_TRUE(SameEntry(table[k], old[k - 2])) << k;
}

// A run to insert and the place the call must return, -1 when it earns none.
struct InsertCase {
    const char* what;
    uint32_t time, dist;
    int expectedPlace;
};

// The table: 900 m in 100, 900 m in 100 (a tie), 800 m in 50, then empty.
TEST_F(CarEETest, InsertionPlacesAfterTiesAndBeforeTheFirstBeaten) {
    const InsertCase cases[] = {
        {"farthest goes first", 10, 901, 0},
        {"faster over 900 m goes first", 99, 900, 0},
        {"a tie goes below both equal entries", 100, 900, 2},
        {"slower over 900 m goes below them", 101, 900, 2},
        {"ties at 800 m go below it", 50, 800, 3},
        {"anything with a distance beats an empty place", 0xFFFFFFFFu, 1, 3},
        {"nothing reaches an empty place without distance", 5, 0, -1},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.what);
        ClearEEPROM();
        // The pointer looks into gEE itself, so it shows the table after the insertion; the copy
        // taken below keeps the state before it.
        EEEntryRec* table = gEE.routes[7].entries;
        table[0] = Entry(100, 900, Initials('A', 'A', 'A'));
        table[1] = Entry(100, 900, Initials('B', 'B', 'B'));
        table[2] = Entry(50, 800, Initials('C', 'C', 'C'));
        const EEDataRec before = gEE;
        const uint32_t name = Initials('N', 'E', 'W');

        EXPECT_EQ(EE_InsertRecord(7, c.time, c.dist, name), c.expectedPlace);
        if (c.expectedPlace < 0) {
            EXPECT_TRUE(SameRecord(gEE, before));
            continue;
        }
        EXPECT_TRUE(SameEntry(table[c.expectedPlace], Entry(c.time, c.dist, name)));
        // Entries above the new one stay where they were, and those below have moved down by
        // exactly one place.
        for (int k = 0; k < c.expectedPlace; ++k)
            EXPECT_TRUE(SameEntry(table[k], before.routes[7].entries[k]));
        for (int k = c.expectedPlace + 1; k < kEETableSize; ++k) {
            EXPECT_TRUE(SameEntry(table[k], before.routes[7].entries[k - 1]));
        }
    }
}

TEST_F(CarEETest, InsertionIntoAFullTableDropsTheLastAndRefusesTheWorst) {
    FillPattern(&gEE, 0);
    const EEDataRec before = gEE;
    // The last entry holds 4,850 metres in 115 frames.
    EXPECT_EQ(EE_InsertRecord(2, 115, 4850, 0), -1);  // a tie stays below it
    // Takes a frame longer than the last entry, so it is refused like the tie before it. At 114
    // frames the run beats 115 and replaces that entry, while place 14 keeps its own.
    EXPECT_EQ(EE_InsertRecord(2, 116, 4850, 0), -1);
    EXPECT_TRUE(SameRecord(gEE, before));
    EXPECT_EQ(EE_InsertRecord(2, 114, 4850, 0), 15);
    EXPECT_EQ(gEE.routes[2].entries[15].time, 114u);
    EXPECT_EQ(gEE.routes[2].entries[15].dist, 4850u);
    EXPECT_TRUE(SameEntry(gEE.routes[2].entries[14], before.routes[2].entries[14]));
    EXPECT_EQ(EE_InsertRecord(40, 0, 99999, 0), -1);  // not a route index
    // Read as a signed number this index would be -1 and pass a test for less than 40, so the
    // limit has to be checked unsigned.
    EXPECT_EQ(EE_InsertRecord(0xFFFFFFFFu, 0, 99999, 0), -1);
}

// Inserting runs one by one and merging them as a score table must agree.
TEST_F(CarEETest, InsertionAndMergeKeepTheSameOrder) {
    // Both ways must end in the order D, B, C, F, A, E: the distance decides first, then the time,
    // and B stays above C because it came earlier. The initials all differ, since merging drops an
    // entry identical to one already there.
    const EEEntryRec runs[] = {
        Entry(300, 50, Initials('A', 0, 0)), Entry(200, 50, Initials('B', 0, 0)),
        Entry(200, 50, Initials('C', 0, 0)), Entry(900, 70, Initials('D', 0, 0)),
        Entry(100, 10, Initials('E', 0, 0)), Entry(250, 50, Initials('F', 0, 0)),
    };
    ClearEEPROM();
    // Starts as a copy of the cleared store, so the counters match too and the whole records can
    // be compared at the end.
    EEDataRec merged = gEE;
    for (const EEEntryRec& run : runs) {
        EE_InsertRecord(0, run.time, run.dist, run.name);
        EEDataRec one = {};
        // One run per merge, so that both ways meet the runs in the same order; the order decides
        // between ties.
        one.routes[0].entries[0] = run;
        EE_MergeRecords(&merged, &one);
    }
    EXPECT_TRUE(SameRecord(gEE, merged));
    EXPECT_EQ(gEE.routes[0].entries[0].name, Initials('D', 0, 0));
    EXPECT_EQ(gEE.routes[0].entries[1].name, Initials('B', 0, 0));
    EXPECT_EQ(gEE.routes[0].entries[2].name, Initials('C', 0, 0));
}

TEST_F(CarEETest, ClearingEmptiesTheStoreWithNoShortestPlay) {
    FillPattern(&gEE, 1);
    ClearEEPROM();
    EXPECT_EQ(gEE.reserved, 0u);
    for (int r = 0; r < kEERouteCount; ++r) {
        const EERouteRec& route = gEE.routes[r];
        // The largest value a word can hold, so that a first play of any smaller length is shorter
        // than it.
        EXPECT_EQ(route.shortestPlay, 0xFFFFFFFFu) << r;
        // The three words joined with OR are zero only when each of them is zero.
        EXPECT_EQ(route.starts | route.finishes | route.longestPlay, 0u) << r;
        for (const EEEntryRec& e : route.entries) EXPECT_TRUE(SameEntry(e, Entry(0, 0, 0)));
    }
}

TEST(CarEEScrambler, TheBitPermutationUndoesItselfAndMovesBits) {
    int moved = 0;
    for (int v = 0; v < 256; ++v) {
        const unsigned char b = static_cast<unsigned char>(v);
        EXPECT_EQ(SwapEEBits(SwapEEBits(b)), b) << v;
        // Moving bits about leaves the number of set bits alone; a different count would mean that
        // a bit was lost or doubled.
        EXPECT_EQ(__builtin_popcount(SwapEEBits(b)), __builtin_popcount(b)) << v;
        if (SwapEEBits(b) != b) ++moved;
    }
    // If all eight positions move and the swap undoes itself, the bits change places in four
    // pairs. A byte stays the same only when both bits of each pair are equal, which is true of 16
    // values, so 240 move.
    EXPECT_GT(moved, 200);
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_NE(SwapEEBits(static_cast<unsigned char>(1u << bit)), 1u << bit) << bit;
    }
}

class CarEEScramblerFile : public ::testing::Test {
protected:
    // Writes plain through the scrambler into block.bin and returns the raw bytes of the file,
    // with the check value passed out through check. The file stays in temp, so a test can read it
    // back afterwards.
    std::vector<unsigned char> Scramble(const std::vector<unsigned char>& plain, uint32_t* check) {
        const std::string path = temp.File("block.bin");
        // Truncated because the helper runs several times on the same path; the tail of a longer
        // earlier block would otherwise remain.
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
        EXPECT_NE(file, kFIOInvalidHandle);
        // Starting from the same state is what makes equal blocks give equal bytes and equal check
        // values.
        ResetEEScrambler();
        // The length goes in as the number of bytes wanted and comes back as the number
        // transferred.
        long length = static_cast<long>(plain.size());
        EXPECT_EQ(WriteEEData(file, plain.data(), &length), 0);
        EXPECT_EQ(length, static_cast<long>(plain.size()));
        FIOClose(file);
        *check = GetEECheckValue();
        return ReadWholeFile(path);
    }

    TestTempDir temp;
};

TEST_F(CarEEScramblerFile, TheSameBlockAlwaysScramblesTheSameAndHidesThePlainBytes) {
    std::vector<unsigned char> plain(1000);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<unsigned char>(i * 7);
    uint32_t check1, check2;
    const std::vector<unsigned char> first = Scramble(plain, &check1);
    const std::vector<unsigned char> second = Scramble(plain, &check2);
    ASSERT_EQ(first.size(), plain.size());
    EXPECT_EQ(first, second);
    EXPECT_EQ(check1, check2);

    // The block is stored last byte first, so a file that was merely reversed would pass the
    // comparison with the plain bytes. Counting matches against the reversed block as well catches
    // that.
    const std::vector<unsigned char> reversed(plain.rbegin(), plain.rend());
    int samePlain = 0, sameReversed = 0;
    for (size_t i = 0; i < plain.size(); ++i) {
        samePlain += first[i] == plain[i];
        sameReversed += first[i] == reversed[i];
    }
    EXPECT_LT(samePlain, 40);  // chance level is about 4 in 1000
    EXPECT_LT(sameReversed, 40);

    // One changed plain byte changes the check value.
    plain[500] ^= 0x80;
    uint32_t check3;
    Scramble(plain, &check3);
    EXPECT_NE(check3, check1);
}

TEST_F(CarEEScramblerFile, ReadingUndoesWritingAndKeepsTheCheckValue) {
    // The largest block that one call accepts, so the upper limit itself is shown to work.
    std::vector<unsigned char> plain(kEEMaxBlock);
    // Adding i >> 8 shifts the pattern by one for each 256 bytes: it starts with 0 at i = 0 and
    // with 1 at i = 256. Without it the bytes would repeat, and a misplaced stretch could go
    // unnoticed.
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<unsigned char>(i * 31 + (i >> 8));
    uint32_t written;
    Scramble(plain, &written);

    FIOHandle file = FIOOpen(temp.File("block.bin").c_str(), kFIOModeRead);
    ASSERT_NE(file, kFIOInvalidHandle);
    std::vector<unsigned char> back(plain.size());
    long length = static_cast<long>(back.size());
    // Reading has to begin from the same state as writing did, or neither the bytes nor the check
    // value would agree.
    ResetEEScrambler();
    EXPECT_EQ(ReadEEData(file, back.data(), &length), 0);
    EXPECT_EQ(GetEECheckValue(), written);
    EXPECT_EQ(back, plain);

    // At the end of the file: a short read reports what it got.
    length = 10;
    EXPECT_EQ(ReadEEData(file, back.data(), &length), kErrEOF);
    EXPECT_EQ(length, 0);
    FIOClose(file);
}

TEST_F(CarEEScramblerFile, BlockSizesOutsideTheLimitsTransferNothing) {
    const std::string path = temp.File("limits.bin");
    FIOHandle file = FIOOpen(path.c_str(), kFIOModeWrite | kFIOTruncate);
    ASSERT_NE(file, kFIOInvalidHandle);
    // One byte more than the limit, so that even the oversized request lies within the buffer.
    std::vector<unsigned char> block(kEEMaxBlock + 1, 0x42);
    // Too long is an error, while zero and negative lengths count as nothing to do and return 0.
    const long lengths[] = {kEEMaxBlock + 1, 0, -5};
    const short results[] = {kErrParam, 0, 0};
    for (int i = 0; i < 3; ++i) {
        long length = lengths[i];
        EXPECT_EQ(WriteEEData(file, block.data(), &length), results[i]) << lengths[i];
        // The length is set again because the write above may have changed it.
        length = lengths[i];
        EXPECT_EQ(ReadEEData(file, block.data(), &length), results[i]) << lengths[i];
    }
    FIOClose(file);
    EXPECT_TRUE(ReadWholeFile(path).empty());
}

TEST_F(CarEETest, TheScoreFilePathAndItsDate) {
    char path[kPrefsPathSize];
    ASSERT_EQ(GetEEScoreFilePath(path, sizeof path), 0);
    EXPECT_EQ(std::string(path), ScorePath());
    EXPECT_EQ(GetEEScoreFileModDate(), 0u);  // no file yet

    ClearEEPROM();
    const time_t before = time(nullptr);
    ASSERT_EQ(SaveEEPROM(), 0);
    const uint32_t date = GetEEScoreFileModDate();
    // The date counts seconds on the same scale as time(). Two seconds of slack on either side
    // allow for a file system that keeps its times more coarsely than the clock.
    EXPECT_GE(date + 2, static_cast<uint32_t>(before));
    EXPECT_LE(date, static_cast<uint32_t>(time(nullptr)) + 2);

    // The path plus its terminator must fit.
    const int exact = static_cast<int>(ScorePath().size()) + 1;
    EXPECT_EQ(GetEEScoreFilePath(path, exact), 0);
    // One byte less leaves no room for the terminator, and the call reports an error instead of
    // giving a shortened path.
    EXPECT_EQ(GetEEScoreFilePath(path, exact - 1), kErrNoMem);
    // A name that climbs out of the vendor folder is refused, although the buffer is large enough
    // for it.
    EXPECT_EQ(MakeEEFilePath("../escape", path, sizeof path), kErrPlatform);
}

}  // namespace

TEST(CarEEEncodeTest, TheFileMadeInMemoryIsTheFileTheGameSaves) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    EEDataRec record;
    EE_ClearRecord(&record);
    EXPECT_EQ(record.routes[7].shortestPlay, 0xFFFFFFFFu);
    EXPECT_EQ(EE_InsertRecordInto(&record, 5, 4000, 1000, 0x41424300u), 0);
    // Faster over the same distance, so it takes place 0 and the first run moves down to 1. The
    // next one ties with it, goes in at place 1, and moves the first run on to 2.
    EXPECT_EQ(EE_InsertRecordInto(&record, 5, 3900, 1000, 0x43444500u), 0);
    EXPECT_EQ(EE_InsertRecordInto(&record, 5, 3900, 1000, 0x46000000u), 1) << "ties go below";
    EXPECT_EQ(EE_InsertRecordInto(&record, 40, 1, 1, 0), -1);
    // A counter other than zero, so the comparison of the two files covers more than the table
    // entries.
    record.routes[5].starts = 3;

    const std::string path = temp.File("saved.ee");
    ASSERT_EQ(DO_SAVE_EEPROM_TO(&record, path.c_str()), 0);
    // One byte more than the file should have: fread would then return a larger count if the saved
    // file were too long. The spare byte is cut off again before the comparison.
    std::vector<unsigned char> saved(static_cast<size_t>(kEEFileSize) + 1);
    FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fread(saved.data(), 1, saved.size(), file), static_cast<size_t>(kEEFileSize));
    std::fclose(file);
    saved.resize(static_cast<size_t>(kEEFileSize));

    std::vector<unsigned char> encoded(static_cast<size_t>(kEEFileSize));
    EE_EncodeFile(&record, encoded.data());
    EXPECT_EQ(encoded, saved);
}
