// The score server's database: schema versioning, one row per run, entering
// once, moderation, expiry, the cap on waiting uploads, and the tables'
// order, on both databases; the SQLite file's own migration and refusals.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scored_store_test_support.h"
#include "scored_test_support.h"
#include "server/scored_db.h"
#include "server/scored_log.h"
#include "server/scored_verify.h"
#include "temp_dir.h"

namespace {

// Gives a finished run that nobody has entered yet. The id is left for the store to hand out. Two
// fields are read back by number elsewhere: frames is time + 100, so time 1000 must come back as
// 1100 frames, and uploadedAt is 1000, which the expiry test compares its cut-offs with.
ScoredRunRow MakeRun(uint32_t route, uint32_t time, uint32_t distance) {
    ScoredRunRow run = ScoredRunRow();
    run.route = route;
    run.seed = 7;
    run.time = time;
    run.distance = distance;
    run.finished = true;
    run.frames = time + 100;
    run.uploadedAt = 1000;
    return run;
}

// A run key of 32 bytes whose last byte is n, so keys differ only while n stays within one byte: n
// and n + 256 would be the same run to the store. The tests here pick their numbers below 256 for
// that reason.
std::string Key(int n) { return std::string(31, 'k') + static_cast<char>(n); }

// Gives each test a fresh SQLite file with a store already open on it, for what concerns the file
// itself: its log, its journal mode, its query plans. The path is kept beside the store so that a
// test can open the same file on a second connection.
class ScoredDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        path = temp.File("scores.sqlite");
        std::string error;
        ASSERT_TRUE(db.Open(path, &error)) << error;
    }

    // Members are destroyed in reverse order, so the store goes before the folder that holds its
    // file. Keep the folder declared first.
    TestTempDir temp;
    std::string path;
    ScoredDb db;
};

// The rules every store keeps, whichever database holds it: run over a
// SQLite file and over a PostgreSQL server of the test's own.
class ScoredStoreTest : public ::testing::TestWithParam<TestStoreKind> {
protected:
    ScoredStoreTest() : database(GetParam()) {}

    // A fatal failure here keeps the test body from running, so a database that did not start
    // shows up as its own error and the body does not go on to use a null store. Reopen's
    // assertion returns only from Reopen, which is enough because it is the last step.
    void SetUp() override {
        ASSERT_TRUE(database.Ok()) << database.Error();
        Reopen();
    }

    // The old store is let go before the new one is opened. Assigning straight to db would open
    // the second while the first still lived, and a test of reopening would then run with two
    // stores on one database.
    void Reopen() {
        db.reset();
        std::string error;
        db = database.Open(&error);
        ASSERT_TRUE(db) << error;
    }

    // Adds and enters a run; returns its id.
    std::string Entered(const ScoredRunRow& run, int key, uint32_t initials) {
        // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The time
        // of entry is 2000 + key, so key 1 is entered at 2001, and successive calls give the entry
        // order that breaks ties on the tables. The 0 given to AddRun means no cap on waiting
        // uploads.
        ScoredRunRow stored;
        EXPECT_EQ(db->AddRun(run, Key(key), "replay" + std::to_string(key), 0, &stored),
                  ScoredStore::kAdded);
        ScoredRunRow entered;
        EXPECT_EQ(db->EnterRun(stored.id, initials, 2000 + key, 0, &entered),
                  ScoredStore::kEntered);
        return stored.id;
    }

    // SQL straight on the database, past the store.
    void RawExec(const std::string& sql) {
        // Only the PostgreSQL kind has a server object; for SQLite the target is the file's path,
        // opened here on a connection of its own. That lets a test change what the store would not
        // change itself, such as the schema version.
        if (database.Server() != nullptr) {
            ASSERT_TRUE(database.Server()->Exec(sql));
            return;
        }
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(database.Target().c_str(), &raw), SQLITE_OK);
        char* message = nullptr;
        const int done = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(done, SQLITE_OK) << sql << ": " << (message != nullptr ? message : "");
        // The message was allocated by SQLite and must be freed by it; freeing null does nothing,
        // so the successful case needs no branch.
        sqlite3_free(message);
        sqlite3_close(raw);
    }

    // Returns the first column of the first row as text, with SQL NULL read as an empty string. In
    // the SQLite branch a failed open, a failed prepare and a result without rows all end in the
    // same reported failure.
    std::string RawValue(const std::string& sql) {
        if (database.Server() != nullptr) {
            std::string value;
            EXPECT_TRUE(database.Server()->Exec(sql, &value));
            return value;
        }
        sqlite3* raw = nullptr;
        std::string value;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_open(database.Target().c_str(), &raw) == SQLITE_OK &&
            sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            // This pointer belongs to the statement and is good only until it is stepped or
            // finalized, so the text is copied into value before the cleanup below.
            const unsigned char* text = sqlite3_column_text(statement, 0);
            value = text != nullptr ? reinterpret_cast<const char*>(text) : "";
        } else {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(raw);
        }
        sqlite3_finalize(statement);
        sqlite3_close(raw);
        return value;
    }

    // The store's tables version once it differs from `before`, or `before`
    // after a deadline: another server's change arrives by notification.
    uint64_t VersionAfter(uint64_t before) {
        // Polls every 20 ms for at most 20 seconds. On a timeout the unchanged version is
        // returned, so the caller's comparison with `before` is what fails.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (db->TablesVersion() == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return db->TablesVersion();
    }

    // The version once it holds still for a moment (a store's own change
    // may come back to it as a notification).
    uint64_t SettledVersion() {
        // Two equal readings 300 ms apart count as settled. The loop is bounded at 60 rounds,
        // about 18 seconds, after which the last reading is returned even if it was still moving.
        uint64_t version = db->TablesVersion();
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            if (db->TablesVersion() == version) break;
            version = db->TablesVersion();
        }
        return version;
    }

    // Declared before the store so that it is destroyed after it: the store's connection must not
    // outlive the database it is connected to.
    TestStoreDatabase database;
    std::unique_ptr<ScoredStore> db;
};

// Runs each TEST_P of the fixture once per kind, so a rule added there has to hold on both
// databases. What only a SQLite file can show belongs in a TEST_F of ScoredDbTest.
INSTANTIATE_TEST_SUITE_P(BothDatabases, ScoredStoreTest,
                         ::testing::Values(TestStoreKind::kSqlite, TestStoreKind::kPostgres),
                         TestStoreKindName);

TEST(ScoredDbIdTest, IdsAreFreshHexOf128Bits) {
    std::string a, b;
    ASSERT_TRUE(ScoredDb_NewId(&a));
    ASSERT_TRUE(ScoredDb_NewId(&b));
    EXPECT_TRUE(ScoredDb_IsId(a));
    EXPECT_NE(a, b);
    // One character short, 31 instead of 32; the next two have the right length and fail on their
    // characters instead.
    EXPECT_FALSE(ScoredDb_IsId(a.substr(1)));
    EXPECT_FALSE(ScoredDb_IsId(std::string(32, 'G')));
    EXPECT_FALSE(ScoredDb_IsId(std::string(32, 'A')));  // lower case only
    EXPECT_FALSE(ScoredDb_IsId("' OR 1=1 --                     "));
}

// The runs of the database file at `path`, on a connection of its own
// opened with `flags`; -1 when it cannot be read.
int64_t RunsIn(const std::string& path, int flags) {
    // The steps are chained so that the first failure leaves count at -1, which a caller can tell
    // from an empty table's 0. The cleanup runs on each path: SQLite can hand back a connection
    // even when opening fails, and finalizing or closing null does nothing.
    sqlite3* raw = nullptr;
    int64_t count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(raw, "SELECT COUNT(*) FROM runs", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return count;
}

// The runs the database file itself holds, without its write-ahead log:
// what a copy of the file alone opens to. -1 while the copy is not a whole
// database (a page being written as it was read).
// (Opened for writing: a file in WAL mode without its log needs one made.)
int64_t RunsInTheFileAlone(const std::string& path, const std::string& copy) {
    // The copy's path is used again on each round of polling. A log left beside it from the round
    // before could be taken for the new copy's own, and the count would no longer be that of the
    // file alone.
    std::remove(copy.c_str());
    std::remove((copy + "-wal").c_str());
    std::remove((copy + "-shm").c_str());
    {
        // The braces close both streams before SQLite opens the copy; without them the last
        // buffered bytes might not have been written yet.
        std::ifstream in(path, std::ios::binary);
        std::ofstream out(copy, std::ios::binary);
        out << in.rdbuf();
    }
    return RunsIn(copy, SQLITE_OPEN_READWRITE);
}

// A writer's own checkpoint waits for a large log; what is committed gets
// into the file itself soon anyway, by the store's checkpointer, while the
// store stays open.
TEST_F(ScoredDbTest, CommittedRunsReachTheFileItselfWhileItIsOpen) {
    // Polls for up to 30 seconds, since the checkpoint happens at a time of the store's choosing.
    // Each round takes a new copy, and a round that reads -1, or fewer than three runs, just means
    // not yet. The store is closed only after the count is checked, because closing the last
    // connection makes SQLite move the log into the file and would hide a checkpointer that did
    // nothing.
    const std::string copy = temp.File("copy.sqlite");
    ScoredRunRow stored;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(db.AddRun(MakeRun(801, 1000 + i, 500), Key(i), "replay", 0, &stored),
                  ScoredStore::kAdded);
    }
    int64_t runs = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((runs = RunsInTheFileAlone(path, copy)) != 3 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(runs, 3);
    // And a reopened store finds them all, the log included.
    db.Close();
    std::string error;
    ASSERT_TRUE(db.Open(path, &error)) << error;
    EXPECT_EQ(db.CountRuns(), 3);
}

// The runs in the file as another connection sees them: what is committed.
int64_t CommittedRuns(const std::string& path) { return RunsIn(path, SQLITE_OPEN_READONLY); }

// Uploads handed over without waiting are answered once committed, each
// exactly once, on the store's own thread; a run handed over twice is one
// row with one id.
TEST_F(ScoredDbTest, UploadsHandedOverAreAnsweredOnceCommitted) {
    const int kRuns = 40;
    struct Answer {
        int calls = 0;
        ScoredStore::AddResult result = ScoredStore::kAddFailed;
        std::string id;
        int64_t committed = -1;  // runs another connection saw at the answer
        std::thread::id thread;
    };
    // One slot for each upload handed over, sized before the first callback can run: slots 0 to 39
    // are distinct runs and slot 40 is the repeat of run 7.
    std::vector<Answer> answers(kRuns + 1);
    std::mutex mutex;
    for (int i = 0; i <= kRuns; ++i) {
        const int key = i < kRuns ? i : 7;  // the last is run 7 again
        // The callback takes i by value because the loop has moved on by the time it runs. The
        // rest it takes by reference, so the locals must outlive the last callback.
        db.AddRunThen(MakeRun(801, 1000 + key, 500), Key(key), "replay", 0,
                      [&, i](ScoredStore::AddResult result, const ScoredRunRow& stored) {
                          // Counted inside the callback, on another connection, so it is what was
                          // visible to others at the moment of the answer. It is read before the
                          // lock is taken so that the mutex covers only the writing of the slot.
                          const int64_t committed = CommittedRuns(path);
                          std::lock_guard<std::mutex> lock(mutex);
                          Answer& answer = answers[i];
                          ++answer.calls;
                          answer.result = result;
                          answer.id = stored.id;
                          answer.committed = committed;
                          answer.thread = std::this_thread::get_id();
                      });
    }
    // Waits until the answers have been given. Without it the checks below would look at slots not
    // yet filled, and a late callback could write into locals that are gone.
    db.FinishAdds();
    std::lock_guard<std::mutex> lock(mutex);
    for (int i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(answers[i].calls, 1);
        EXPECT_EQ(answers[i].result, ScoredStore::kAdded);
        EXPECT_TRUE(ScoredDb_IsId(answers[i].id));
        // Runs are handed over in order, so when run i is answered, it and the i runs before it
        // must be visible: run 0 has to see at least 1, run 5 at least 6. A count of i or less
        // means the answer came too early.
        EXPECT_GT(answers[i].committed, i) << "answered before its commit";
        EXPECT_NE(answers[i].thread, std::this_thread::get_id());
    }
    EXPECT_EQ(answers[kRuns].calls, 1);
    EXPECT_EQ(answers[kRuns].result, ScoredStore::kKnown);
    // The repeat adds no row and is told the id run 7 was given, even though both may have been
    // waiting at the same time.
    EXPECT_EQ(answers[kRuns].id, answers[7].id);
    EXPECT_EQ(db.CountRuns(), kRuns);
}

// Closing stores what was handed over first; a closed store refuses at
// once, before the call returns.
TEST_F(ScoredDbTest, ClosingStoresWhatWasHandedOverAndThenRefuses) {
    // FinishAdds is left out on purpose here, so that Close alone has to store what is still
    // waiting. Two counters are kept because a callback that came with a failure would raise calls
    // but not added.
    const int kRuns = 30;
    std::atomic<int> added(0), calls(0);
    for (int i = 0; i < kRuns; ++i) {
        db.AddRunThen(MakeRun(802, 1000 + i, 400), Key(i), "replay", 0,
                      [&](ScoredStore::AddResult result, const ScoredRunRow&) {
                          ++calls;
                          if (result == ScoredStore::kAdded) ++added;
                      });
    }
    db.Close();
    EXPECT_EQ(calls.load(), kRuns);
    EXPECT_EQ(added.load(), kRuns);
    // A plain bool is enough, as the refusal is expected on this thread before AddRunThen returns;
    // an answer that came later would leave it false at the check.
    bool refused = false;
    db.AddRunThen(MakeRun(802, 999, 400), Key(99), "replay", 0,
                  [&](ScoredStore::AddResult result, const ScoredRunRow&) {
                      refused = result == ScoredStore::kAddFailed;
                  });
    EXPECT_TRUE(refused);
    ScoredRunRow stored;
    EXPECT_EQ(db.AddRun(MakeRun(802, 999, 400), Key(99), "replay", 0, &stored),
              ScoredStore::kAddFailed);
    // Read from the file while the store is closed: the 30 runs are there and neither refused
    // attempt has left a row.
    EXPECT_EQ(CommittedRuns(path), kRuns);
    std::string error;
    ASSERT_TRUE(db.Open(path, &error)) << error;
    EXPECT_EQ(db.CountRuns(), kRuns);
    // The same key as the two refused attempts. kAdded, not kKnown, shows that a refusal leaves no
    // trace that would block a later upload.
    EXPECT_EQ(db.AddRun(MakeRun(802, 999, 400), Key(99), "replay", 0, &stored),
              ScoredStore::kAdded);
}

// WAL mode is recorded in the database file, so a second connection that sets nothing itself still
// reports what the store chose.
TEST_F(ScoredDbTest, TheFileIsInWalMode) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(raw);
}

// Version 99 stands for a schema from a later program. Opening must give no store and a reason
// that says so, and the last check makes sure the refused open did not write its own version over
// the stored one.
TEST_P(ScoredStoreTest, TheSchemaIsVersionedAndANewerOneIsRefused) {
    EXPECT_EQ(RawValue("SELECT version FROM schema_version"),
              std::to_string(kScoredSchemaVersion));
    // A database of a newer schema is not touched.
    db->Close();
    // The store is gone before the version is changed by hand, so the refusal below can come only
    // from opening, and the raw write does not meet a connection of the store.
    db.reset();
    RawExec("UPDATE schema_version SET version = 99");
    std::string error;
    EXPECT_FALSE(database.Open(&error));
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
    EXPECT_EQ(RawValue("SELECT version FROM schema_version"), "99");
}

TEST_P(ScoredStoreTest, ReopeningKeepsTheRuns) {
    const std::string id = Entered(MakeRun(800, 1500, 800), 1, 0x41424300u);
    db->Close();
    Reopen();
    ScoredRunRow run;
    ASSERT_TRUE(db->FindRun(id, &run));
    EXPECT_TRUE(run.entered);
    EXPECT_EQ(run.initials, 0x41424300u);
    EXPECT_EQ(run.time, 1500u);
    EXPECT_EQ(run.enteredAt, 2001);
    // And a run entered after reopening still ranks after it among equals.
    const std::string later = Entered(MakeRun(800, 1500, 800), 2, 0x42000000u);
    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(db->TableRuns(&table));
    ASSERT_EQ(table.size(), 2u);
    // Both runs have time 1500 and distance 800, so only the entry order separates them. It has to
    // carry on from what is stored; an order that started again at reopening could not put the
    // older run first.
    EXPECT_EQ(table[0].id, id);
    EXPECT_EQ(table[1].id, later);
}

// The two uploads carry different replay bytes, "a" and "b", under one key. The key alone decides
// that they are one run, and the second caller gets the id of the first.
TEST_P(ScoredStoreTest, TheSameRunIsOneRow) {
    ScoredRunRow first, second;
    ASSERT_EQ(db->AddRun(MakeRun(801, 1000, 500), Key(1), "a", 0, &first), ScoredStore::kAdded);
    ASSERT_EQ(db->AddRun(MakeRun(801, 1000, 500), Key(1), "b", 0, &second), ScoredStore::kKnown);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(db->CountRuns(), 1);
    ScoredRunRow found;
    EXPECT_TRUE(db->FindRunByKey(Key(1), &found));
    EXPECT_EQ(found.id, first.id);
    EXPECT_EQ(found.route, 801u);
    EXPECT_EQ(found.frames, 1100u);
    EXPECT_TRUE(found.finished);
    EXPECT_FALSE(db->FindRunByKey(Key(2), &found));
}

// Uploads stored at the same moment from many threads (which a store may
// commit together): every run is one row, every thread that sent it is told
// the same id, and exactly one of them that it was added.
TEST_P(ScoredStoreTest, RunsStoredFromManyThreadsAtOnceAreEachOneRow) {
    // Thread t sends keys t * 20 to t * 20 + 39, so thread 0 sends 0 to 39 and thread 1 sends 20
    // to 59. Each shared key is sent by two threads that run at the same time, which is the race
    // under test.
    const int kThreads = 8, kRunsEach = 40, kStep = 20;  // neighbours share 20 runs
    struct Outcome {
        int key;
        ScoredStore::AddResult result;
        std::string id;
    };
    // The outer vector has its final size before the threads start and each thread appends only to
    // its own inner one, so no lock is needed. The results are read after the joins.
    std::vector<std::vector<Outcome>> outcomes(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int j = 0; j < kRunsEach; ++j) {
                const int key = t * kStep + j;
                ScoredRunRow stored;
                const ScoredStore::AddResult result =
                    db->AddRun(MakeRun(801, 1000 + key, 500), Key(key), "r", 0, &stored);
                outcomes[t].push_back({key, result, stored.id});
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    std::map<int, std::string> ids;
    std::map<int, int> added;
    for (const auto& some : outcomes) {
        for (const Outcome& outcome : some) {
            ASSERT_TRUE(outcome.result == ScoredStore::kAdded ||
                        outcome.result == ScoredStore::kKnown)
                << "run " << outcome.key << ": " << outcome.result;
            if (outcome.result == ScoredStore::kAdded) ++added[outcome.key];
            // emplace leaves an existing entry alone and returns it, so the first id seen for a
            // key is the one the later outcomes are compared with.
            const auto known = ids.emplace(outcome.key, outcome.id);
            EXPECT_EQ(known.first->second, outcome.id) << "run " << outcome.key;
        }
    }
    // 7 * 20 + 40 = 180 different runs out of 320 uploads, so 140 of them must be told kKnown. A
    // key reaches the `added` map only once some thread was told kAdded; the map's size therefore
    // shows that no run went without one, and the counts of 1 that none had two.
    const int distinct = (kThreads - 1) * kStep + kRunsEach;
    EXPECT_EQ(ids.size(), static_cast<size_t>(distinct));
    for (const auto& each : added) EXPECT_EQ(each.second, 1) << "run " << each.first;
    EXPECT_EQ(added.size(), static_cast<size_t>(distinct));
    EXPECT_EQ(db->CountRuns(), distinct);
}

// The cap on waiting uploads holds for uploads from one address stored at
// the same moment, each counting those stored just before it.
TEST_P(ScoredStoreTest, TheWaitingCapHoldsForUploadsStoredAtOnce) {
    // 40 uploads against a cap of 12: exactly 12 are stored and 28 refused, whichever threads win.
    // If uploads stored together did not count one another, more than 12 would get in.
    const int kThreads = 8, kRunsEach = 5;
    const unsigned kCap = 12;
    std::atomic<int> added(0), refused(0), other(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int j = 0; j < kRunsEach; ++j) {
                // Each upload has its own distance and its own key, so none is a repeat. kKnown
                // would therefore be an error here and is counted under `other`.
                ScoredRunRow run = MakeRun(802, 1000, 400 + t * kRunsEach + j);
                run.uploadedBy = "198.51.100.7";
                ScoredRunRow stored;
                switch (db->AddRun(run, Key(t * kRunsEach + j), "r", kCap, &stored)) {
                case ScoredStore::kAdded:
                    ++added;
                    break;
                case ScoredStore::kTooManyWaiting:
                    ++refused;
                    break;
                default:
                    ++other;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(added.load(), static_cast<int>(kCap));
    EXPECT_EQ(refused.load(), kThreads * kRunsEach - static_cast<int>(kCap));
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(db->CountRuns(), static_cast<int64_t>(kCap));
}

TEST_P(ScoredStoreTest, ARunIsEnteredOnceAndOnlyEnteredRunsAreOnTheTables) {
    ScoredRunRow stored;
    // Bytes of every value, zeros included, come back as they went in.
    const std::string bytes = std::string("re\0play\xff", 8) + std::string(70000, '\x01');
    // The stored replay is 8 + 70000 bytes. Its first part is built with an explicit length
    // because it holds a zero byte that would otherwise end the string at "re".
    ASSERT_EQ(db->AddRun(MakeRun(805, 4000, 1000), Key(1), bytes, 0, &stored),
              ScoredStore::kAdded);
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db->TableRuns(&runs));
    EXPECT_TRUE(runs.empty());
    std::string replay;
    ScoredRunRow row;
    EXPECT_FALSE(db->ReplayOf(stored.id, &replay, &row)) << "not on the tables yet";

    ScoredRunRow run;
    EXPECT_EQ(db->EnterRun(stored.id, 0x41414100u, 5, 0, &run), ScoredStore::kEntered);
    // The refused second entry still fills in `run`, with the row as it stands, so the caller can
    // see the initials entered first.
    EXPECT_EQ(db->EnterRun(stored.id, 0x42424200u, 6, 0, &run), ScoredStore::kAlreadyEntered);
    EXPECT_EQ(run.initials, 0x41414100u) << "the first entry stands";
    // A well-formed id that no row has, as distinct from a run that is known but entered already.
    EXPECT_EQ(db->EnterRun(std::string(32, '0'), 0x41414100u, 6, 0, &run),
              ScoredStore::kEnterNotFound);
    ASSERT_TRUE(db->TableRuns(&runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, stored.id);
    EXPECT_EQ(runs[0].initials, 0x41414100u);
    EXPECT_EQ(runs[0].enteredAt, 5);
    EXPECT_TRUE(runs[0].uploadedBy.empty());
    ASSERT_TRUE(db->ReplayOf(stored.id, &replay, &row));
    EXPECT_EQ(replay, bytes);
}

TEST_P(ScoredStoreTest, TablesKeepTheRecordStoresOrderAndSixteenPlaces) {
    // Route 811: farther first; among equal distances the faster; among
    // equal runs the one entered first.
    const std::string far = Entered(MakeRun(811, 9000, 3000), 1, 0x46000000u);
    const std::string tieOld = Entered(MakeRun(811, 5000, 2000), 2, 0x4F000000u);
    const std::string tieFast = Entered(MakeRun(811, 4000, 2000), 3, 0x53000000u);
    const std::string tieNew = Entered(MakeRun(811, 5000, 2000), 4, 0x4E000000u);
    // Seventeen runs on route 800: the slowest drops out.
    std::vector<std::string> route800;
    // Equal distances and times from 1500 to 1516, so the places follow the order of entry here
    // and the last run, i = 16, is the seventeenth and gets none.
    for (int i = 0; i < 17; ++i)
        route800.push_back(Entered(MakeRun(800, 1500 + i, 800), 10 + i, 0));

    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db->TableRuns(&runs));
    // Routes come in ascending order, so the sixteen rows of route 800 fill indices 0 to 15 and
    // route 811 starts at index 16.
    ASSERT_EQ(runs.size(), 16u + 4u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(runs[i].route, 800u);
        EXPECT_EQ(runs[i].id, route800[i]);
    }
    // The run at 3000 leads although it is the slowest. Of the three at 2000, the time of 4000
    // comes first, and the two at 5000 follow in the order they were entered.
    const std::vector<std::string> order = {far, tieFast, tieOld, tieNew};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(runs[16 + i].id, order[i]) << i;
}

// Removal marks the row and keeps it. Because the key is still there, uploading the run again
// finds it under its old id and is told it was removed, and that id cannot be entered again; a
// deleted row would let the run come back as new.
TEST_P(ScoredStoreTest, RemovalTakesARunOffButKeepsItKnown) {
    const std::string id = Entered(MakeRun(803, 4000, 1000), 1, 0x41000000u);
    const uint64_t before = db->TablesVersion();
    std::string error;
    ASSERT_TRUE(db->RemoveRun(id, 50, &error)) << error;
    EXPECT_NE(db->TablesVersion(), before);
    EXPECT_FALSE(db->RemoveRun(id, 51, &error)) << "removed already";
    EXPECT_FALSE(db->RemoveRun(std::string(32, 'f'), 51, &error));
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db->TableRuns(&runs));
    EXPECT_TRUE(runs.empty());
    ScoredRunRow stored;
    EXPECT_EQ(db->AddRun(MakeRun(803, 4000, 1000), Key(1), "again", 0, &stored),
              ScoredStore::kKnownRemoved);
    EXPECT_EQ(stored.id, id);
    ScoredRunRow run;
    EXPECT_EQ(db->EnterRun(id, 0x42000000u, 60, 0, &run), ScoredStore::kEnterRemoved);
}

TEST_P(ScoredStoreTest, EnteredRunsBelowTheKeptPlacesAreDeletedSoTheFileStaysBounded) {
    // One removed run first: moderation's decisions stay whatever follows.
    const std::string removed = Entered(MakeRun(800, 900, 10), 200, 0x52000000u);
    std::string error;
    ASSERT_TRUE(db->RemoveRun(removed, 3000, &error)) << error;
    std::vector<std::string> ids;
    for (int i = 0; i < kScoredKeptPlaces + 8; ++i) {
        // The distance rises by one each time, so each new run takes first place and the worst
        // kept run is pushed out: of the kept places + 8 runs, ids 0 to 7 go. The keys run from 0
        // up and must stay clear of 200 and 250, used for the other two runs, or an upload would
        // be answered as known.
        ids.push_back(Entered(MakeRun(800, 1000, 100 + static_cast<uint32_t>(i)), i, 0x41000000u));
    }
    const std::string otherRoute = Entered(MakeRun(801, 1000, 1), 250, 0x42000000u);
    // The kept places of route 800, plus the removed run and the one run on route 801: the
    // trimming goes by route and does not count removed runs.
    EXPECT_EQ(db->CountRuns(), kScoredKeptPlaces + 2);
    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(db->TableRuns(&table));
    ASSERT_EQ(table.size(), static_cast<size_t>(kScoredTablePlaces + 1));
    EXPECT_EQ(table[0].id, ids.back());
    ScoredRunRow run;
    for (int i = 0; i < 8; ++i) {
        EXPECT_FALSE(db->FindRun(ids[i], &run)) << i;
        EXPECT_EQ(db->Gone(ids[i]), ScoredStore::kGoneOutranked) << i;
    }
    // The boundary: the ninth run entered is the last one still kept, so an error of one in the
    // trimming shows either here or in the loop above.
    EXPECT_TRUE(db->FindRun(ids[8], &run));
    EXPECT_TRUE(db->FindRun(removed, &run));
    EXPECT_TRUE(db->FindRun(otherRoute, &run));
    EXPECT_EQ(db->Gone(ids[8]), ScoredStore::kNotGone);
}

TEST_P(ScoredStoreTest, UnenteredUploadsExpireAndTheirIdsAreRememberedAWhile) {
    // The two waiting uploads lie on either side of the cut-off of 150 used below, at 100 and 200;
    // the entered run, uploaded at 1000, falls only under the later cut-off of 1000000.
    ScoredRunRow old = MakeRun(802, 1000, 500), fresh = MakeRun(802, 1100, 500);
    old.uploadedAt = 100;
    fresh.uploadedAt = 200;
    ScoredRunRow oldStored, freshStored, run;
    ASSERT_EQ(db->AddRun(old, Key(1), "a", 0, &oldStored), ScoredStore::kAdded);
    ASSERT_EQ(db->AddRun(fresh, Key(2), "b", 0, &freshStored), ScoredStore::kAdded);
    const std::string entered = Entered(MakeRun(802, 900, 500), 3, 0x41000000u);  // at 1000
    // The upload's row still exists at this point. Entering checks the age itself and does not
    // depend on ExpireUploads having been run first.
    EXPECT_EQ(db->EnterRun(oldStored.id, 0x41000000u, 300, 100, &run), ScoredStore::kEnterExpired);

    // The arguments are the cut-off for uploads, the time now, and the cut-off for remembered ids.
    // This call deletes the upload from time 100 and notes its id as gone at 5000; the upload from
    // 200 stays.
    EXPECT_EQ(db->ExpireUploads(150, 5000, 0), 1);
    EXPECT_FALSE(db->FindRun(oldStored.id, &run));
    EXPECT_EQ(db->Gone(oldStored.id), ScoredStore::kGoneExpired);
    EXPECT_TRUE(db->FindRun(freshStored.id, &run));
    EXPECT_EQ(db->ExpireUploads(150, 5001, 0), 0) << "nothing more is that old";
    // Entered runs never expire, however old.
    EXPECT_EQ(db->ExpireUploads(1000000, 6000, 0), 1);
    EXPECT_TRUE(db->FindRun(entered, &run));
    // The same run uploaded again is a new upload with a new id.
    ScoredRunRow again;
    // Expiry deleted the row with its key, so the same key is new again. That differs from a
    // removed run, whose key stays known.
    ASSERT_EQ(db->AddRun(old, Key(1), "a", 0, &again), ScoredStore::kAdded);
    EXPECT_NE(again.id, oldStored.id);
    // Ids are forgotten once gone long enough.
    EXPECT_EQ(db->ExpireUploads(0, 7000, 5500), 0);
    // The ids went at 5000 and 6000, and the last call forgets what went before 5500: the first is
    // now unknown, while the second is still reported as expired.
    EXPECT_EQ(db->Gone(oldStored.id), ScoredStore::kNotGone);
    EXPECT_EQ(db->Gone(freshStored.id), ScoredStore::kGoneExpired);
}

TEST_P(ScoredStoreTest, UploadsWaitingForTheirEntryAreCappedPerAddress) {
    // The time is varied only to make the runs differ; what the cap counts is the address and
    // whether the run is still waiting.
    auto from = [](const char* address, uint32_t time) {
        ScoredRunRow run = MakeRun(804, time, 500);
        run.uploadedBy = address;
        return run;
    };
    ScoredRunRow first, stored;
    ASSERT_EQ(db->AddRun(from("198.51.100.1", 1), Key(1), "r", 2, &first), ScoredStore::kAdded);
    EXPECT_EQ(first.uploadedBy, "198.51.100.1");
    ASSERT_EQ(db->AddRun(from("198.51.100.1", 2), Key(2), "r", 2, &stored), ScoredStore::kAdded);
    EXPECT_EQ(db->AddRun(from("198.51.100.1", 3), Key(3), "r", 2, &stored),
              ScoredStore::kTooManyWaiting);
    // Asked with the cap already full: a known run is recognised before the cap is applied, so
    // sending an upload again is not refused.
    EXPECT_EQ(db->AddRun(from("198.51.100.1", 2), Key(2), "r", 2, &stored), ScoredStore::kKnown)
        << "a known run costs nothing";
    // Key 3 was refused a moment ago for the first address. kAdded here shows both that the count
    // is kept per address and that the refusal stored nothing.
    EXPECT_EQ(db->AddRun(from("198.51.100.2", 3), Key(3), "r", 2, &stored), ScoredStore::kAdded);
    EXPECT_EQ(db->AddRun(from("198.51.100.1", 4), Key(4), "r", 0, &stored), ScoredStore::kAdded)
        << "no cap";
    ScoredRunRow run;
    // Three uploads of the first address wait by now, 1, 2 and 4, as the last was stored without a
    // cap. Entering the first one takes it out of the count.
    ASSERT_EQ(db->EnterRun(first.id, 0x41000000u, 5, 0, &run), ScoredStore::kEntered);
    ASSERT_TRUE(db->FindRun(first.id, &run));
    EXPECT_TRUE(run.uploadedBy.empty()) << "an entered run has no sender any more";
    // Two wait now (2 and 4): a cap of two is still full, one of three not.
    EXPECT_EQ(db->AddRun(from("198.51.100.1", 5), Key(5), "r", 2, &stored),
              ScoredStore::kTooManyWaiting);
    EXPECT_EQ(db->AddRun(from("198.51.100.1", 5), Key(5), "r", 3, &stored), ScoredStore::kAdded);
    // Keys 1 to 5, one row each; the refused attempts and the repeat added none.
    EXPECT_EQ(db->CountRuns(), 5);
}

TEST_P(ScoredStoreTest, AnotherConnectionsChangeMovesTheTablesVersion) {
    Entered(MakeRun(803, 4000, 1000), 1, 0x41000000u);
    // The fixture's own entry may still be coming back as a notification. A version read too early
    // could then move by itself, and the last check would pass without the other store's change
    // having been noticed.
    const uint64_t before = SettledVersion();
    EXPECT_EQ(db->TablesVersion(), before) << "steady while nothing changes";
    std::string error;
    // A second store on the same database plays the part of another server. The change is made
    // through it, so db can learn of it only from the database.
    const std::unique_ptr<ScoredStore> other = database.Open(&error);
    ASSERT_TRUE(other) << error;
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db->TableRuns(&runs));
    ASSERT_TRUE(other->RemoveRun(runs[0].id, 9, &error)) << error;
    EXPECT_NE(VersionAfter(before), before);
}

// A database as the first schema wrote it, with its runs keyed by the
// uploaded bytes.
void WriteFirstSchema(const std::string& path,
                      const std::vector<std::pair<std::string, int>>& replays) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // Written out in full and not taken from the store, so that it stays as it was when the
    // current schema changes. The version row of 1 is what tells Open that the file needs moving.
    const char* schema =
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        "INSERT INTO schema_version (version) VALUES (1);"
        "CREATE TABLE runs (id TEXT PRIMARY KEY NOT NULL, route INTEGER NOT NULL,"
        " seed INTEGER NOT NULL, time INTEGER NOT NULL, distance INTEGER NOT NULL,"
        " finished INTEGER NOT NULL, frames INTEGER NOT NULL, run_key BLOB NOT NULL UNIQUE,"
        " replay BLOB NOT NULL, initials INTEGER NOT NULL DEFAULT 0,"
        " uploaded_at INTEGER NOT NULL, entered_at INTEGER, entry_order INTEGER UNIQUE,"
        " removed_at INTEGER);";
    ASSERT_EQ(sqlite3_exec(raw, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* insert = nullptr;
    // ?8 is used twice, for uploaded_at and entered_at, so each row gets a time of entry. Whether
    // a row counts as entered is decided by entry_order, which is bound apart as ?9.
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "INSERT INTO runs VALUES (?1, ?2, 0, ?3, ?4, 1, 1, ?5, ?6, "
                                 "?7, ?8, ?8, ?9, NULL)",
                                 -1, &insert, nullptr),
              SQLITE_OK);
    int n = 0;
    for (const auto& replay : replays) {
        ++n;
        // 31 zeros and one digit, so row 2 has the id ending in "2". The digit is made from a
        // character, which holds for up to nine rows.
        const std::string id = std::string(31, '0') + static_cast<char>('0' + n);
        const std::string key = "bytes key " + std::to_string(n);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        // Route, time and distance are taken from the replay's own header, at offsets 12, 4 and 8,
        // so the row agrees with the file it stores.
        sqlite3_bind_int64(insert, 2, ScoredTestWord(replay.first, 12));
        sqlite3_bind_int64(insert, 3, ScoredTestWord(replay.first, 4));
        sqlite3_bind_int64(insert, 4, ScoredTestWord(replay.first, 8));
        sqlite3_bind_blob(insert, 5, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(insert, 6, replay.first.data(), static_cast<int>(replay.first.size()),
                          SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 7, 0x41000000u + static_cast<uint32_t>(n << 16));
        // The row number goes into the second byte: row 2 gets 0x41020000, which is how the
        // migration test can tell whose initials were kept.
        sqlite3_bind_int64(insert, 8, 100 + n);
        // An entry order of 0 stands for a run not entered and is stored as NULL. The column is
        // UNIQUE, and SQLite allows many NULLs there but only one 0.
        if (replay.second > 0) {
            sqlite3_bind_int(insert, 9, replay.second);
        } else {
            sqlite3_bind_null(insert, 9);
        }
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(raw);
}

// Adds 40 bytes after the run's end and has the length and check value made right again. The
// result is a valid replay of the same run, but with other bytes, so a key made from the bytes
// would take it for another run.
std::string Padded(const std::string& replay) {
    return ScoredTestRewritten(replay, [](std::string* s) { *s += std::string(40, '\x7F'); });
}

TEST(ScoredDbMigrationTest, FormsOfOneRunBecomeOneKeepingTheEarliestEntry) {
    TestTempDir temp;
    const std::string path = temp.File("old.sqlite");
    const std::string r800 = ScoredTestGolden(800);
    // Rows 1 and 2 are one run; row 2 was entered first. Row 3 is another run.
    WriteFirstSchema(path, {{r800, 2}, {Padded(r800), 1}, {ScoredTestGolden(805), 0}});

    // Tried first and without the routes: the open has to fail and leave the old rows as they
    // were, since the second open below still finds all three to move.
    ScoredDb refused;
    std::string error;
    EXPECT_FALSE(refused.Open(path, &error)) << "the runs need the routes to move";
    EXPECT_NE(error.find("routes"), std::string::npos) << error;

    const std::string logPath = temp.File("log.txt");
    std::FILE* logFile = std::fopen(logPath.c_str(), "w");
    ASSERT_NE(logFile, nullptr);
    ScoredLog log(logFile);
    ScoredDb db;
    db.SetLog(&log);
    // The last argument works out a new key for each stored replay from the run it shows. It needs
    // the routes for that, which is why Open cannot do the move without it. The limit of 1000000
    // is the same one given to ScoredVerify_Replay below.
    ASSERT_TRUE(db.Open(path, &error, ScoredVerify_Rekey(ScoredTestRoutes(), 1000000))) << error;
    // Closing writes out what the stream still buffers; the log is read back from the path further
    // down.
    std::fclose(logFile);
    EXPECT_EQ(db.CountRuns(), 2);
    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(db.TableRuns(&table));
    ASSERT_EQ(table.size(), 1u);
    // Row 2 is kept although row 1 was stored before it: their entry orders are 1 and 2, and the
    // lower one wins. Its initials come with it. Row 3 was not entered, so it counts among the two
    // runs but is not on the table.
    EXPECT_EQ(table[0].id, std::string(31, '0') + "2");
    EXPECT_EQ(table[0].initials, 0x41020000u);

    // The kept row holds the run cut at its end, under its new identity.
    std::string replay;
    ScoredRunRow run;
    ASSERT_TRUE(db.ReplayOf(table[0].id, &replay, &run));
    // Row 2 was stored in the padded form, 40 bytes longer than the golden file. A length no
    // greater than the golden one shows that the bytes after the run's end were cut off and not
    // carried over.
    EXPECT_LE(replay.size(), r800.size());
    EXPECT_LT(replay.size(), Padded(r800).size());
    ScoredRunRec verified;
    ASSERT_EQ(ScoredVerify_Replay(ScoredTestRoutes(),
                                  reinterpret_cast<const unsigned char*>(replay.data()),
                                  replay.size(), 1000000, &verified),
              kScoredAccepted);
    ScoredRunRow known;
    // The key is worked out afresh from the stored replay. Finding the row by it shows that the
    // migration and a new upload arrive at the same key, so the run would be recognised if it were
    // sent again.
    EXPECT_TRUE(db.FindRunByKey(ScoredVerify_RunKey(verified), &known));
    EXPECT_EQ(known.id, table[0].id);

    std::ifstream in(logPath);
    const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(logged.find("1 stored forms merged"), std::string::npos) << logged;

    // Moved once: the next open needs no routes.
    db.Close();
    ScoredDb again;
    EXPECT_TRUE(again.Open(path, &error)) << error;
}

// Opens the database as a user who may not write it: root may write any
// file, so a test run as root drops to nobody in a child first.
bool OpensWithoutWriting(const std::string& folder, const std::string& path, std::string* error) {
    if (geteuid() != 0) {
        ScoredDb db;
        return db.Open(path, error);
    }
    // The child has its own memory, so its error text has to come back through a pipe; whether the
    // open worked comes back as the exit status.
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return true;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeEnds[0]);
        std::string text = "dropped no rights";
        // Starts as true so that a child that could not give up its rights reports an opened
        // database, and the test fails with this text instead of passing for the wrong reason.
        bool opened = true;
        // The group goes first: once the user id has been given up, the process no longer has the
        // right to change its group.
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            ScoredDb db;
            opened = db.Open(path, &text);
        }
        if (write(pipeEnds[1], text.data(), text.size()) < 0) opened = true;
        // _exit leaves at once, without the exit handlers and the flushing of buffers that the
        // child has inherited from the test program; a normal exit would run them a second time.
        _exit(opened ? 0 : 1);
    }
    // The parent's copy of the write end must be closed before reading. Otherwise a child that
    // died without writing would leave the read waiting for an end that does not come.
    close(pipeEnds[1]);
    char buffer[512];
    const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *error = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "";
    (void)folder;
    // Only a normal exit with status 1 counts as refused. A child that crashed or was killed is
    // reported as opened, which fails the test.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST(ScoredDbStartTest, ADatabaseThatCannotBeWrittenIsRefused) {
    TestTempDir temp;
    const std::string path = temp.File("scores.sqlite");
    {
        ScoredDb db;
        std::string error;
        ASSERT_TRUE(db.Open(path, &error)) << error;
    }
    // The folder loses its write permission as well, since SQLite makes its log and shared-memory
    // files beside the database. It stays readable and searchable, so the other user can still
    // reach the file.
    ASSERT_EQ(chmod(temp.path.c_str(), 0555), 0);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    std::string error;
    EXPECT_FALSE(OpensWithoutWriting(temp.path, path, &error));
    // Which step refuses depends on how far SQLite gets before it needs to write, so any one of
    // the three messages will do.
    EXPECT_TRUE(error.find("cannot be written") != std::string::npos ||
                error.find("readonly") != std::string::npos ||
                error.find("unable to open") != std::string::npos)
        << error;
    // Removing files needs write permission on their folder, so it is given back before the
    // temporary folder goes out of scope.
    chmod(temp.path.c_str(), 0700);
}

TEST(ScoredDbStartTest, ADamagedFileIsRefusedWithSqlitesReason) {
    TestTempDir temp;
    const std::string path = temp.File("scores.sqlite");
    {
        ScoredDb db;
        std::string error;
        ASSERT_TRUE(db.Open(path, &error)) << error;
        // 200 runs of 300 bytes each make the file long enough to have pages in the middle to
        // damage. The block then ends, so the store is gone before its file is written over.
        for (int i = 0; i < 200; ++i) {
            ScoredRunRow run = MakeRun(800 + i % 10, 1000 + i, 500);
            ScoredRunRow stored;
            ASSERT_EQ(db.AddRun(run, Key(i), std::string(300, 'r'), 0, &stored), ScoredDb::kAdded);
        }
    }
    // Garbage over the middle of the file, where the runs' pages are.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    // Makes sure the loop below has something to hit; on a shorter file it might change little or
    // nothing, and the open would succeed for no fault of the check.
    ASSERT_GT(size, 8 * 4096);
    // Leaves the first three blocks of 4096 bytes and the last one alone, and overwrites the first
    // 64 bytes of each block between. With a file of 40960 bytes that is six blocks, at offsets
    // 12288 to 32768. The start of the file stays intact, so it still looks like a database and
    // has to be found out by its contents.
    for (std::streamoff at = 4096 * 3; at < size - 4096; at += 4096) {
        file.seekp(at);
        const std::string garbage(64, '\xA5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    file.close();
    ScoredDb damaged;
    std::string error;
    EXPECT_FALSE(damaged.Open(path, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos) << error;
}

}  // namespace

namespace {

// The query plan of a statement, its lines joined.
std::string QueryPlan(sqlite3* raw, const std::string& sql) {
    // A statement that cannot be prepared gives its error as the plan. That text does not name the
    // index, so the caller's check fails and prints the reason.
    sqlite3_stmt* plan = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(raw, ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) !=
        SQLITE_OK) {
        return "cannot explain: " + std::string(sqlite3_errmsg(raw));
    }
    while (sqlite3_step(plan) == SQLITE_ROW) {
        // Column 3 holds the readable description of a step. Each one is ended by a line feed,
        // which the search for "SCAN runs\n" relies on: it matches a scan of the bare table but
        // not one that goes on to name an index.
        text += reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
        text += "\n";
    }
    sqlite3_finalize(plan);
    return text;
}

TEST_F(ScoredDbTest, TheTablesOfManyEnteredRunsComeFromTheIndex) {
    // The store is closed while the rows are put in by hand and reopened afterwards, so it meets
    // them as stored data. The raw connection stays open to the end for the comparison and the
    // query plans.
    db.Close();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    // 100,000 entered runs over twelve routes, made in the database itself.
    ASSERT_EQ(sqlite3_exec(raw,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                           "WHERE i < 100000) "
                           "INSERT INTO runs (id, route, seed, time, distance, finished, frames, "
                           "run_key, replay, initials, uploaded_at, entered_at, entry_order) "
                           "SELECT printf('%032x', i), 800 + i % 12, 0, 1000 + (i * 7919) % 5000, "
                           "(i * 104729) % 3000, 1, 1, randomblob(32), x'', 0, 1, 2, i FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(raw);
    std::string error;
    ASSERT_TRUE(db.Open(path, &error)) << error;
    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(db.TableRuns(&table));

    // What a plain read of every run says the tables are.
    sqlite3_stmt* all = nullptr;
    // The expected answer comes from a different method: number each route's entered runs in table
    // order and keep 16. Ties matter here. Runs i and i + 15000 share route, distance and time, so
    // 6 or 7 runs are equal each time, and only entry_order puts them in one fixed order.
    ASSERT_EQ(sqlite3_prepare_v2(raw,
                                 "SELECT id FROM (SELECT id, route, ROW_NUMBER() OVER (PARTITION "
                                 "BY route ORDER BY distance DESC, time, entry_order) AS place "
                                 "FROM runs WHERE entry_order IS NOT NULL AND removed_at IS NULL) "
                                 "WHERE place <= 16 ORDER BY route, place",
                                 -1, &all, nullptr),
              SQLITE_OK);
    std::vector<std::string> expected;
    while (sqlite3_step(all) == SQLITE_ROW) {
        expected.push_back(reinterpret_cast<const char*>(sqlite3_column_text(all, 0)));
    }
    sqlite3_finalize(all);
    // Twelve routes with the full number of places each, about 8,333 runs to a route. This also
    // fails if kScoredTablePlaces no longer matches the 16 written in the query above.
    ASSERT_EQ(expected.size(), 12u * kScoredTablePlaces);
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].id, expected[i]) << i;

    // Two steps are explained: finding the next route after a given one, and taking the first 16
    // runs of one route. Together they build the tables by going from route to route without
    // reading the rest. The statements are spelled out here, so the check covers this wording.
    for (const char* sql :
         {"SELECT MIN(route) FROM runs WHERE route > 800 AND entry_order IS NOT NULL AND "
          "removed_at IS NULL",
          "SELECT id FROM runs WHERE route = 800 AND entry_order IS NOT NULL AND removed_at IS "
          "NULL ORDER BY distance DESC, time ASC, entry_order ASC LIMIT 16"}) {
        const std::string plan = QueryPlan(raw, sql);
        EXPECT_NE(plan.find("runs_on_tables"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("SCAN runs\n"), std::string::npos) << sql << "\n" << plan;
        // SQLite names a temporary B-tree when it has to sort rows itself. Its absence shows that
        // the index delivers the runs in table order, so the LIMIT can stop after 16 rows.
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
    }
    sqlite3_close(raw);
}

}  // namespace
