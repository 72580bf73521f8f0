// Saves under faults: every save of the game and the tool run with the file
// layer's fault seam failing each change in turn (a full disk) and stopping
// after each chosen byte count (a kill); afterwards each file is the old
// one or the new one, whole, and a failure never reads as success. Then the
// sequences that used to lose the store (two crashes in a row, a crash and
// the score download), the answers a score server may give, the erase order,
// the leftover temporary files and the message of a failed save.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/savereport.h"
#include "game/car.ee.h"
#include "game/car.eefetch.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "http_responder.h"
#include "net_time_limit.h"
#include "net/eedownload.h"
#include "net/netsys.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool/tool_records.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

using R = HttpResponder;
using Bytes = std::vector<unsigned char>;

constexpr uint32_t kInitialsABC = 0x41424300u;
constexpr uint32_t kInitialsNET = 0x4E455400u;

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Clears the seam whatever way a test leaves.
class ScopedFault {
public:
    explicit ScopedFault(const FIOFaultRec& fault) { FIOFault_Arm(fault); }
    ~ScopedFault() { FIOFault_Clear(); }
    ScopedFault(const ScopedFault&) = delete;
    ScopedFault& operator=(const ScopedFault&) = delete;
};

FIOFaultRec FailChange(long number, bool everyLater = false) {
    FIOFaultRec fault;
    fault.failChangeNumber = number;
    fault.failEveryLater = everyLater;
    return fault;
}

FIOFaultRec StopAfter(long bytes) {
    FIOFaultRec fault;
    fault.stopAfterBytes = bytes;
    return fault;
}

// The wait's limit and the download's deadline, both put back afterwards.
class ScopedNetLimits {
public:
    ScopedNetLimits(int waitMs, int deadlineMs) : wait_(waitMs) {
        EEDL_SetDeadlineForTest(deadlineMs);
    }
    ~ScopedNetLimits() { EEDL_SetDeadlineForTest(0); }

private:
    ScopedTimeLimit wait_;
};

std::string Response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string EncodedRecordFile(const EEDataRec& record) {
    unsigned char bytes[kEEFileSize];
    EE_EncodeFile(&record, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The online table: one entry on route 801.
const EEDataRec& OnlineTable() {
    static EEDataRec online;
    EE_ClearRecord(&online);
    online.routes[1].entries[0] = EEEntryRec{5000, 3000, kInitialsNET, 0};
    return online;
}

bool HasEntry(const EEDataRec& record, int route, const EEEntryRec& entry) {
    for (const EEEntryRec& e : record.routes[route].entries) {
        if (std::memcmp(&e, &entry, sizeof e) == 0) return true;
    }
    return false;
}

class SaveFaultsTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        EE_ForgetLoadStatus();
        SaveReport_Shown();
        SaveReport_SetProgram("vantor");
        ClearEEPROM();
    }
    void TearDown() override {
        FIOFault_Clear();
        SaveReport_Shown();
        ToolTest::TearDown();
    }

    std::string Vendor(const std::string& name) const { return vendor + name; }
    std::string StorePath() const { return Vendor(kEEStoreFileName); }
    std::string ScorePath() const { return Vendor(kEEScoreFileName); }

    // A store with `count` entries on route 800 (and counters), saved.
    static void SaveStoreWith(int count, uint32_t firstTime) {
        ClearEEPROM();
        for (int i = 0; i < count; ++i)
            EE_InsertRecord(0, firstTime + static_cast<uint32_t>(i), 1500, kInitialsABC);
        gEE.routes[0].starts = static_cast<uint32_t>(count);
        ASSERT_EQ(SaveEEPROM(), 0);
    }
};

// ---- Every save, every fault ------------------------------------------------------------------

struct SaveCase {
    const char* name;
    std::vector<std::string> files;  // relative to the vendor folder
    std::function<void()> putOld;    // the state before the save, written without faults
    std::function<int()> save;       // the save itself: 0 on success
};

void RecordReplay(uint32_t seed, int frames, uint32_t time, uint32_t dist) {
    Replay_StartRecord(seed);
    for (int f = 0; f < frames; ++f) {
        int b0 = (f / 7) % 2, b1 = (f / 3) % 2;
        Replay_Process(&b0, &b1);
    }
    Replay_Stop();
    Replay_SetParams(time, dist, 805);
}

std::vector<SaveCase> SaveCases() {
    return {
        {"RecordStore",
         {kEEStoreFileName, kEEScoreFileName},
         [] {
             ClearEEPROM();
             EE_InsertRecord(0, 4000, 1500, kInitialsABC);
             ASSERT_EQ(SaveEEPROM(), 0);
         },
         [] {
             ClearEEPROM();
             EE_InsertRecord(0, 4000, 1500, kInitialsABC);
             EE_InsertRecord(0, 3900, 1500, kInitialsNET);
             return static_cast<int>(SaveEEPROM());
         }},
        {"KeptReplay",
         {"vntr_rep/r805.replay"},
         [] {
             RecordReplay(111, 300, 2000, 1500);
             ASSERT_EQ(Replay_Save(805), 0);
         },
         [] {
             RecordReplay(222, 900, 1900, 1500);
             return Replay_Save(805);
         }},
        {"KeptReplayWithItsName",
         {"vntr_rep/r805.replay"},
         [] {
             RecordReplay(111, 300, 2000, 1500);
             ASSERT_EQ(Replay_Save(805), 0);
         },
         [] {
             RecordReplay(111, 300, 2000, 1500);
             return Replay_NameKept(kInitialsABC, 805);
         }},
        {"KeepingABetterRun",
         {"vntr_rep/r805.replay", "vntr_rep/r000.replay"},
         [] {
             RecordReplay(111, 300, 2000, 1500);
             ASSERT_EQ(Replay_Save(805), 0);
             ASSERT_EQ(Replay_Save(0), 0);
         },
         [] {
             RecordReplay(333, 600, 1800, 1500);
             const int kept = Replay_KeepCandidate(805, false);
             return kept == 1 ? 0 : (kept == 0 ? -999 : kept);
         }},
        {"Settings",
         {kIniFileName},
         [] {
             CarIniRec ini;
             DefaultIni(&ini);
             ini.flags = kIniWindowed | kIniSwapButtons;
             std::strcpy(ini.proxyHost, "old.proxy");
             char path[kPrefsPathSize];
             ASSERT_EQ(PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path), 0);
             ASSERT_EQ(SaveIni(path, &ini), 0);
         },
         [] {
             CarIniRec ini;
             DefaultIni(&ini);
             ini.flags = kIniAutoDownload;
             ini.proxyPort = 8080;
             char path[kPrefsPathSize];
             if (PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path) != 0)
                 return -1;
             return static_cast<int>(SaveIni(path, &ini));
         }},
        {"ToolSettingsOnOK",
         {kIniFileName},
         [] {
             CarIniRec ini;
             DefaultIni(&ini);
             ini.flags = kIniWindowed;
             char path[kPrefsPathSize];
             ASSERT_EQ(PreparePrefsFile(kVantorVendorFolder, kIniFileName, path, sizeof path), 0);
             ASSERT_EQ(SaveIni(path, &ini), 0);
         },
         [] {
             ScriptedToolUi ui(std::deque<bool>{});
             return Tool_Main(ui, [] {
                 gTool.settings.flags = kIniWindowed | kIniDoubleSize | kIniAlwaysSaveReplay;
                 return static_cast<int>(kToolCtlOK);
             });
         }},
        {"ScoreDownload",
         {kEEStoreFileName, kEEScoreFileName},
         [] {
             ClearEEPROM();
             EE_InsertRecord(0, 4000, 1500, kInitialsABC);
             ASSERT_EQ(SaveEEPROM(), 0);
         },
         [] {
             // A server of its own for each try: a responder serves a
             // bounded number of connections.
             HttpResponder server(
                 {R::ReadRequest(), R::Write(Response(EncodedRecordFile(OnlineTable())))});
             if (!server.Ok()) return -1;
             ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
             return static_cast<int>(EEDownload("Vantor/2b", nullptr, 0));
         }},
    };
}

// The file's bytes, or a marker for a missing file.
Bytes Snapshot(const std::string& path) {
    if (!Exists(path)) return Bytes{'<', 'n', 'o', 'n', 'e', '>'};
    return ReadWholeFile(path);
}

class SaveFaultTable : public SaveFaultsTest {
protected:
    std::vector<Bytes> SnapshotAll(const SaveCase& c) const {
        std::vector<Bytes> all;
        for (const std::string& file : c.files) all.push_back(Snapshot(Vendor(file)));
        return all;
    }

    void Restore(const SaveCase& c, const std::vector<Bytes>& old) const {
        for (size_t i = 0; i < c.files.size(); ++i) WriteWholeFile(Vendor(c.files[i]), old[i]);
    }

    // After the fault, as the next start finds things: the leftovers are
    // cleared, and each file is the old one or the new one.
    void ExpectOldOrNew(const SaveCase& c, const std::vector<Bytes>& old,
                        const std::vector<Bytes>& fresh, const std::string& what) const {
        EE_RemoveLeftoverTemps();
        Replay_RemoveLeftoverTemps();
        for (size_t i = 0; i < c.files.size(); ++i) {
            const Bytes now = Snapshot(Vendor(c.files[i]));
            EXPECT_TRUE(now == old[i] || now == fresh[i])
                << c.name << " " << what << ": " << c.files[i] << " is neither old nor new ("
                << now.size() << " bytes)";
        }
        for (const std::string& folder : {vendor, replays + "/"}) {
            for (const std::string& file : c.files) {
                EXPECT_FALSE(Exists(folder + file.substr(file.rfind('/') + 1) + kFIOTempSuffix))
                    << c.name << " " << what << ": a temporary file was left";
            }
        }
    }
};

TEST_F(SaveFaultTable, EverySaveLeavesTheOldFileOrTheNewOneAndTellsItsFailure) {
    ::testing::internal::CaptureStderr();
    for (const SaveCase& c : SaveCases()) {
        c.putOld();
        const std::vector<Bytes> old = SnapshotAll(c);
        // One clean run: the new files, and how much a save writes.
        long total = 0;
        {
            ScopedFault count{FIOFaultRec{}};
            ASSERT_EQ(c.save(), 0) << c.name;
            total = FIOFault_BytesWritten();
        }
        const std::vector<Bytes> fresh = SnapshotAll(c);
        ASSERT_NE(old, fresh) << c.name << ": the save must change something";
        ASSERT_GT(total, 0) << c.name;

        // A full disk at each change in turn, until the save gets through.
        long number = 1;
        for (; number < 500; ++number) {
            Restore(c, old);
            c.putOld();
            int result;
            bool fired;
            {
                ScopedFault fault(FailChange(number));
                result = c.save();
                fired = FIOFault_Fired();
            }
            if (!fired) {
                EXPECT_EQ(result, 0) << c.name;
                break;
            }
            EXPECT_NE(result, 0) << c.name << ": change " << number << " failed, save said fine";
            ExpectOldOrNew(c, old, fresh, "change " + std::to_string(number));
        }
        EXPECT_GT(number, 2) << c.name << ": the seam saw no change";

        // A kill after each chosen byte count.
        std::set<long> stops = {0, 1, 2, 3, 4, 60, 64, 65, total - 1, total};
        for (long k = 0; k < total; k += std::max(1L, total / 41)) stops.insert(k);
        for (long file = kEEFileSize; file < total; file += kEEFileSize) {
            stops.insert(file - 1);
            stops.insert(file);
            stops.insert(file + 1);
        }
        for (long stop : stops) {
            if (stop < 0 || stop > total) continue;
            Restore(c, old);
            c.putOld();
            {
                ScopedFault fault(StopAfter(stop));
                c.save();
            }
            ExpectOldOrNew(c, old, fresh, "stop after " + std::to_string(stop) + " bytes");
        }
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find(": cannot save "), std::string::npos);
    EXPECT_NE(told.find("No space left on device"), std::string::npos);
}

// ---- The sequences that used to lose the store --------------------------------------------------

// A crash while "vntrc.ee" is written, and in the next session another while
// "vntrb.ee" is written: nothing of the first session is lost.
TEST_F(SaveFaultsTest, TwoCrashesInARowLoseNothing) {
    SaveStoreWith(12, 4000);
    static EEDataRec first;
    first = gEE;
    // Session 1: one more record, and a kill half-way through "vntrc.ee"
    // ("vntrb.ee" comes first and is written whole).
    EE_InsertRecord(0, 3000, 1500, kInitialsNET);
    {
        ScopedFault crash(StopAfter(kEEFileSize + kEEFileSize / 2));
        SaveEEPROM();
        ASSERT_TRUE(FIOFault_Fired());
    }
    // Session 2 starts, loads, adds a record and is killed inside "vntrb.ee".
    EE_RemoveLeftoverTemps();
    EE_ForgetLoadStatus();
    ClearEEPROM();
    ASSERT_EQ(LoadEEPROM(), 0);
    EE_InsertRecord(0, 2000, 1500, kInitialsNET);
    {
        ScopedFault crash(StopAfter(kEEFileSize / 3));
        SaveEEPROM();
        ASSERT_TRUE(FIOFault_Fired());
    }
    // Session 3: everything the first session had saved is there.
    EE_RemoveLeftoverTemps();
    EE_ForgetLoadStatus();
    ClearEEPROM();
    ASSERT_EQ(LoadEEPROM(), 0);
    for (const EEEntryRec& entry : first.routes[0].entries) {
        if (entry.dist != 0) {
            EXPECT_TRUE(HasEntry(gEE, 0, entry)) << entry.time;
        }
    }
    EXPECT_EQ(gEE.routes[0].starts, first.routes[0].starts);
}

// "vntrc.ee" damaged (as a crash of an in-place writer left it), then the
// automatic download: it must not land over the only good copy.
TEST_F(SaveFaultsTest, ADownloadAfterADamagedStoreKeepsThePlayersRecords) {
    SaveStoreWith(5, 4000);
    static EEDataRec players;
    players = gEE;
    Bytes store = ReadWholeFile(StorePath());
    store.resize(5000);
    WriteWholeFile(StorePath(), store);

    HttpResponder server({R::ReadRequest(), R::Write(Response(EncodedRecordFile(OnlineTable())))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    ASSERT_EQ(EEDownload("Vantor/2b", nullptr, 0), 0);

    ClearEEPROM();
    ASSERT_EQ(LoadEEPROM(), 0);
    for (const EEEntryRec& entry : players.routes[0].entries) {
        if (entry.dist != 0) {
            EXPECT_TRUE(HasEntry(gEE, 0, entry)) << entry.time;
        }
    }
    EXPECT_TRUE(HasEntry(gEE, 1, OnlineTable().routes[1].entries[0]));
    EXPECT_EQ(gEE.routes[0].starts, players.routes[0].starts);
}

// With the player's store good, the download replaces "vntrb.ee" (the
// online table), and the next load merges it.
TEST_F(SaveFaultsTest, ADownloadBesideAGoodStoreReplacesTheScoreFile) {
    SaveStoreWith(2, 4000);
    HttpResponder server({R::ReadRequest(), R::Write(Response(EncodedRecordFile(OnlineTable())))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    ASSERT_EQ(EEDownload("Vantor/2b", nullptr, 0), 0);
    EXPECT_EQ(ReadWholeFile(ScorePath()), [] {
        const std::string bytes = EncodedRecordFile(OnlineTable());
        return Bytes(bytes.begin(), bytes.end());
    }());
}

// ---- What a score server may answer -------------------------------------------------------------

struct AnswerCase {
    const char* name;
    std::vector<HttpResponder::Step> reply;
    long result;
    bool replaced;  // "vntrb.ee" holds the online table afterwards
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

std::vector<AnswerCase> AnswerCases() {
    const std::string table = EncodedRecordFile(OnlineTable());
    std::string garbage(kEEFileSize, '\0');
    for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 131 + 7);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Length: 10888\r\n\r\n";
    std::vector<HttpResponder::Step> drip = {R::Write(header)};
    for (int i = 0; i < 40; ++i) {
        drip.push_back(R::Write(table.substr(static_cast<size_t>(i), 1)));
        drip.push_back(R::Pause(100));
    }
    return {
        {"Whole", {R::Write(Response(table))}, 0, true},
        {"Cut", {R::Write(Response(table).substr(0, 6000))}, kEEDLCutShort, false},
        {"Garbage", {R::Write(Response(garbage))}, kEEDLBadScoreFile, false},
        {"Short", {R::Write(Response(table.substr(0, 10000)))}, kEEDLBadScoreFile, false},
        // A megabyte: the record file is its first 10,888 bytes, and only
        // those are kept.
        {"OversizedValid", {R::Write(Response(table + std::string(1048576 - kEEFileSize, 'x')))}, 0,
         true},
        {"OversizedGarbage", {R::Write(Response(std::string(1048576, 'x')))}, kEEDLBadScoreFile,
         false},
        // One byte every 100 ms: the exchange's deadline ends it.
        {"Dripping", drip, kEEDLTimedOut, false},
        // No length, and the connection held open after the whole table.
        {"HeldOpenButComplete",
         {R::Write("HTTP/1.1 200 OK\r\nServer: t\r\n\r\n" + table), R::Hold()},
         0,
         true},
        {"NeverAnswers", {R::Hold()}, kEEDLTimedOut, false},
        {"Reset", {R::Reset()}, kEEDLRecvFailed, false},
    };
}

class ScoreAnswer : public SaveFaultsTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ScoreAnswer, LeavesTheScoreFileAsItWasOrWholeAndValid) {
    const AnswerCase& c = GetParam();
    SaveStoreWith(3, 4000);
    const Bytes before = ReadWholeFile(ScorePath());
    std::vector<HttpResponder::Step> script = {R::ReadRequest()};
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    HttpResponder server(script);
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    // The per-wait limit stays well above the drip's pauses: only the
    // deadline can end the dripping answer.
    ScopedNetLimits limits(c.result == kEEDLTimedOut ? 1500 : 5000, 1200);

    EXPECT_EQ(EEDownload("Vantor/2b", nullptr, 0), c.result);
    const Bytes after = ReadWholeFile(ScorePath());
    if (c.replaced) {
        const std::string table = EncodedRecordFile(OnlineTable());
        EXPECT_EQ(after, Bytes(table.begin(), table.end()));
    } else {
        EXPECT_EQ(after, before);
    }
    EXPECT_FALSE(Exists(ScorePath() + kFIOTempSuffix));
}

INSTANTIATE_TEST_SUITE_P(SaveFaults, ScoreAnswer, ::testing::ValuesIn(AnswerCases()),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) {
                             return info.param.name;
                         });

// ---- Files that exist but cannot be read --------------------------------------------------------

TEST_F(SaveFaultsTest, AnUnreadableStoreIsLeftAloneBySaves) {
    SaveStoreWith(4, 4000);
    static EEDataRec saved;
    saved = gEE;
    // The store's name taken by a folder: it exists and cannot be read.
    ASSERT_EQ(std::remove(StorePath().c_str()), 0);
    ASSERT_EQ(mkdir(StorePath().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((StorePath() + "/inside").c_str(), 0755), 0);

    ClearEEPROM();
    EXPECT_EQ(LoadEEPROM(), 0);  // the second copy
    EXPECT_EQ(EE_LoadStatus().store, kEEFileUnreadable);
    EXPECT_EQ(std::memcmp(&gEE, &saved, sizeof gEE), 0);
    EE_InsertRecord(0, 100, 1500, kInitialsNET);
    EXPECT_EQ(SaveEEPROM(), 0);
    EXPECT_TRUE(Exists(StorePath() + "/inside"));
}

TEST_F(SaveFaultsTest, BothFilesUnreadableMeansNoSaveWritesEither) {
    for (const std::string& path : {StorePath(), ScorePath()}) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((path + "/inside").c_str(), 0755), 0);
    }
    EXPECT_NE(LoadEEPROM(), 0);
    EXPECT_EQ(EE_LoadStatus().store, kEEFileUnreadable);
    EXPECT_EQ(EE_LoadStatus().score, kEEFileUnreadable);
    ClearEEPROM();
    EXPECT_EQ(SaveEEPROM(), 0);
    EXPECT_TRUE(Exists(StorePath() + "/inside"));
    EXPECT_TRUE(Exists(ScorePath() + "/inside"));
    // Nor does a download land over an unreadable second copy.
    HttpResponder server({R::ReadRequest(), R::Write(Response(EncodedRecordFile(OnlineTable())))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    EXPECT_EQ(EEDownload("Vantor/2b", nullptr, 0), kEEDLCannotWrite);
    EXPECT_TRUE(Exists(ScorePath() + "/inside"));
}

TEST_F(SaveFaultsTest, DamagedAndMissingFilesAreNotUnreadable) {
    EXPECT_EQ(EE_FileStateOf(0), kEEFileGood);
    EXPECT_EQ(EE_FileStateOf(ENOENT), kEEFileMissing);
    EXPECT_EQ(EE_FileStateOf(-39), kEEFileDamaged);
    EXPECT_EQ(EE_FileStateOf(-50), kEEFileDamaged);
    EXPECT_EQ(EE_FileStateOf(EACCES), kEEFileUnreadable);
    EXPECT_EQ(EE_FileStateOf(EIO), kEEFileUnreadable);
    EXPECT_EQ(EE_FileStateOf(kFIOErrNotRegularFile), kEEFileUnreadable);
}

// ---- The erase ----------------------------------------------------------------------------------

// An erase cut short at any change or any byte: the records are either all
// there or all gone, and never gone back to after the replays were deleted.
TEST_F(SaveFaultsTest, AnEraseCutShortNeverBringsErasedRecordsBack) {
    auto putOld = [this] {
        SaveStoreWith(6, 4000);
        // An older second copy with a record of its own, as a download leaves.
        EEDataRec older;
        EE_ClearRecord(&older);
        older.routes[2].entries[0] = EEEntryRec{7000, 900, kInitialsNET, 0};
        ASSERT_EQ(DO_SAVE_EEPROM(&older, kEEScoreFileName), 0);
        KeepReplay(800, 4000, 1500);
    };
    auto erase = [] {
        ScriptedToolUi ui({true, true});
        Tool_DestroyRecords(ui);
        return ui.shown.back().text == "Successfully destroyed the records." ? 0 : -1;
    };
    auto check = [this](const std::string& what) {
        EE_RemoveLeftoverTemps();
        EE_ForgetLoadStatus();
        ClearEEPROM();
        const bool loaded = LoadEEPROM() == 0;
        int entries = 0;
        for (const EERouteRec& route : gEE.routes)
            for (const EEEntryRec& e : route.entries) entries += e.dist != 0;
        const bool allThere = loaded && entries >= 6;
        const bool allGone = entries == 0;
        EXPECT_TRUE(allThere || allGone) << what << ": " << entries << " entries";
        if (!Exists(ReplayPath(800))) {
            EXPECT_TRUE(allGone) << what << ": replays gone, records back";
        }
    };
    for (long number = 1; number < 100; ++number) {
        putOld();
        bool fired;
        int result;
        {
            ScopedFault fault(FailChange(number));
            result = erase();
            fired = FIOFault_Fired();
        }
        check("change " + std::to_string(number));
        if (!fired) {
            EXPECT_EQ(result, 0);
            EXPECT_FALSE(Exists(ReplayPath(800)));
            break;
        }
        EXPECT_NE(result, 0) << "change " << number;
    }
    for (long stop = 0; stop <= 2 * kEEFileSize + 1; stop += 997) {
        putOld();
        {
            ScopedFault fault(StopAfter(stop));
            erase();
        }
        check("stop after " + std::to_string(stop));
    }
}

// ---- Leftovers and the told failure -------------------------------------------------------------

TEST_F(SaveFaultsTest, TemporaryFilesLeftByACrashAreRemovedAtTheNextStart) {
    SaveStoreWith(1, 4000);
    RecordReplay(5, 100, 2000, 1500);
    {
        ScopedFault crash(StopAfter(kEEFileSize / 2));
        SaveEEPROM();
    }
    {
        ScopedFault crash(StopAfter(20));
        Replay_Save(805);
    }
    ASSERT_TRUE(Exists(ScorePath() + kFIOTempSuffix));
    ASSERT_TRUE(Exists(ReplayPath(805) + kFIOTempSuffix));
    // Not ours: kept.
    ASSERT_EQ(mkdir(Vendor("folder.tmp").c_str(), 0755), 0);
    WriteWholeFile(Vendor("notes.txt"), Bytes{'x'});

    ScriptedToolUi ui(std::deque<bool>{});
    EXPECT_EQ(Tool_Main(ui, [] { return static_cast<int>(kToolCtlCancel); }), 0);
    EXPECT_FALSE(Exists(ScorePath() + kFIOTempSuffix));
    EXPECT_FALSE(Exists(ReplayPath(805) + kFIOTempSuffix));
    EXPECT_TRUE(Exists(Vendor("folder.tmp")));
    EXPECT_TRUE(Exists(Vendor("notes.txt")));
}

TEST_F(SaveFaultsTest, AFailedSaveIsToldOnceWithTheFileAndTheReason) {
    SaveStoreWith(1, 4000);
    ScopedFault full(FailChange(1, true));
    ::testing::internal::CaptureStderr();
    EXPECT_NE(SaveEEPROM(), 0);
    EXPECT_NE(SaveEEPROM(), 0);  // the same failure again: not told twice
    const std::string told = ::testing::internal::GetCapturedStderr();
    const std::string line = "vantor: cannot save " + ScorePath() + ": No space left on device\n";
    EXPECT_EQ(told, line);
    ASSERT_EQ(SaveReport_Pending().size(), 1u);
    EXPECT_EQ(SaveReport_Pending()[0].path, ScorePath());
    EXPECT_EQ(SaveReport_Pending()[0].error, ENOSPC);
    // Once shown, a new failure is told again.
    SaveReport_Shown();
    ::testing::internal::CaptureStderr();
    EXPECT_NE(SaveEEPROM(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), line);
}

TEST_F(SaveFaultsTest, TheToolTellsAFailedSettingsSaveInItsBoxAndOnStandardError) {
    ScopedFault full(FailChange(1, true));
    ScriptedToolUi ui(std::deque<bool>{});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Tool_Main(ui,
                        [] {
                            gTool.settings.flags = kIniWindowed;
                            return static_cast<int>(kToolCtlOK);
                        }),
              -1);
    const std::string told = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ui.shown.empty());
    EXPECT_EQ(ui.shown.back().text, "Failed to save preferences file.\nPreferences are reset.");
    EXPECT_EQ(told, "vantor-tool: cannot save " + Vendor(kIniFileName) +
                        ": No space left on device\n");
    EXPECT_FALSE(Exists(Vendor(kIniFileName)));
}

}  // namespace
