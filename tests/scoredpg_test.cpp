// The score server's PostgreSQL store where it differs from a file: what
// several servers on one database share (one run per key, one entry, the
// waiting cap, the tables within seconds), refusals at start, lost
// connections, URIs shown without passwords, and the tables read from an
// index at a million runs. The rules both databases keep are in
// scoreddb_test.cpp.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scored_store_test_support.h"
#include "scored_test_support.h"
#include "server/scored_log.h"
#include "server/scored_pages.h"
#include "server/scored_pg.h"
#include "server/scored_service.h"
#include "server/scored_store.h"
#include "temp_dir.h"

namespace {

ScoredRunRow MakeRun(uint32_t route, uint32_t time, uint32_t distance, const char* from) {
    ScoredRunRow run = ScoredRunRow();
    run.route = route;
    run.time = time;
    run.distance = distance;
    run.finished = true;
    run.frames = time;
    run.uploadedAt = 1000;
    run.uploadedBy = from;
    return run;
}

std::string Key(int n) { return "key " + std::to_string(n); }

// Waits, polling, until the condition holds or 20 s have passed.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A log kept in a file of the test's own, read back whole.
class TestLog {
public:
    TestLog() : file_(std::tmpfile()), log_(file_) {}
    ~TestLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    ScoredLog* get() { return &log_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) text.append(buffer, got);
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
    ScoredLog log_;
};

TEST(ScoredPgUriTest, APasswordIsNeverShown) {
    struct Case {
        const char* target;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://scores:s3cret@db.example:5432/vantor",
         "postgresql://scores:***@db.example:5432/vantor"},
        {"postgres://scores@db.example/vantor", "postgres://scores@db.example/vantor"},
        {"postgresql://scores:p%40ss@[::1]:5433/vantor?sslmode=require",
         "postgresql://scores:***@[::1]:5433/vantor?sslmode=require"},
        {"postgresql:///vantor?host=/run/postgresql&password=hunter2&user=scores",
         "postgresql:///vantor?host=/run/postgresql&password=***&user=scores"},
        {"postgresql://a:b@/vantor?password=c", "postgresql://a:***@/vantor?password=***"},
        {"scores.sqlite", "scores.sqlite"},
        {"/var/lib/x:y@z/scores.sqlite", "/var/lib/x:y@z/scores.sqlite"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScoredStore_ShownTarget(c.target), c.shown) << c.target;
    }
    EXPECT_TRUE(ScoredStore_IsPostgresUri("postgresql://h/d"));
    EXPECT_TRUE(ScoredStore_IsPostgresUri("postgres://h/d"));
    EXPECT_FALSE(ScoredStore_IsPostgresUri("postgresql.sqlite"));
    EXPECT_FALSE(ScoredStore_IsPostgresUri("./postgres://x"));
}

TEST(ScoredPgStartTest, AnUnreachableDatabaseIsRefusedWithPostgresReasonAndNoPassword) {
    TestTempDir nobody;  // a socket folder where no server listens
    ASSERT_TRUE(nobody.Ok());
    std::string error;
    const std::unique_ptr<ScoredStore> store = ScoredStore_Open(
        "postgresql://vantor:hunter2@/scores?host=" + nobody.path + "&connect_timeout=5",
        ScoredRekeyFunction(), nullptr, &error);
    EXPECT_FALSE(store);
    EXPECT_NE(error.find("database postgresql://vantor:***@/scores"), std::string::npos) << error;
    EXPECT_NE(error.find(".s.PGSQL"), std::string::npos) << "PostgreSQL's reason: " << error;
    EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
}

TEST(ScoredPgStartTest, ADatabaseThatCannotBeWrittenIsRefused) {
    TestPgServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    std::string error;
    ASSERT_TRUE(ScoredStore_Open(server.Uri(), ScoredRekeyFunction(), nullptr, &error)) << error;
    // A role that may read the runs but write nothing.
    ASSERT_TRUE(
        server.Exec("CREATE ROLE reader LOGIN; GRANT SELECT ON ALL TABLES IN SCHEMA "
                    "public TO reader;"));
    std::string reader = server.Uri();
    reader.replace(reader.find("vantor@"), 6, "reader");
    EXPECT_FALSE(ScoredStore_Open(reader, ScoredRekeyFunction(), nullptr, &error));
    EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
    // A database that takes no writes at all (a standby, or one set so).
    ASSERT_TRUE(server.Exec("ALTER DATABASE postgres SET default_transaction_read_only = on"));
    EXPECT_FALSE(ScoredStore_Open(server.Uri(), ScoredRekeyFunction(), nullptr, &error));
    EXPECT_NE(error.find("read-only"), std::string::npos) << error;
}

// Two stores on one database, as two servers have them.
class ScoredPgSharedTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Ok()) << server.Error();
        std::string error;
        for (auto* store : {&a, &b}) {
            *store = ScoredStore_Open(server.Uri(), ScoredRekeyFunction(), log.get(), &error);
            ASSERT_TRUE(*store) << error;
        }
    }

    ScoredStore& Either(int n) { return n % 2 == 0 ? *a : *b; }

    // Runs `body(n)` on `count` threads at once, each started as soon as
    // all are ready.
    template <typename Body>
    static void AtOnce(int count, Body body) {
        std::atomic<int> ready(0);
        std::vector<std::thread> threads;
        for (int n = 0; n < count; ++n) {
            threads.emplace_back([&, n] {
                ++ready;
                while (ready.load() < count) std::this_thread::yield();
                body(n);
            });
        }
        for (std::thread& thread : threads) thread.join();
    }

    TestPgServer server;
    TestLog log;
    std::unique_ptr<ScoredStore> a, b;
};

TEST_F(ScoredPgSharedTest, TheSameRunUploadedToBothServersAtOnceIsOneRun) {
    const int kThreads = 8;
    for (int round = 0; round < 10; ++round) {
        std::vector<ScoredStore::AddResult> results(kThreads);
        std::vector<std::string> ids(kThreads);
        AtOnce(kThreads, [&](int n) {
            ScoredRunRow stored;
            results[n] = Either(n).AddRun(MakeRun(800, 1000 + round, 500, "192.0.2.1"), Key(round),
                                          "replay", 0, &stored);
            ids[n] = stored.id;
        });
        int added = 0;
        for (int n = 0; n < kThreads; ++n) {
            added += results[n] == ScoredStore::kAdded;
            EXPECT_TRUE(results[n] == ScoredStore::kAdded || results[n] == ScoredStore::kKnown)
                << results[n];
            EXPECT_EQ(ids[n], ids[0]) << "round " << round << ", thread " << n;
        }
        EXPECT_EQ(added, 1) << "round " << round;
    }
    EXPECT_EQ(a->CountRuns(), 10);
    EXPECT_EQ(log.Text().find("database"), std::string::npos) << log.Text();
}

TEST_F(ScoredPgSharedTest, ARunIsEnteredOnceAcrossServers) {
    const int kThreads = 8;
    for (int round = 0; round < 5; ++round) {
        ScoredRunRow stored;
        ASSERT_EQ(
            a->AddRun(MakeRun(801, 1000 + round, 500, "192.0.2.1"), Key(round), "r", 0, &stored),
            ScoredStore::kAdded);
        std::vector<ScoredStore::EnterResult> results(kThreads);
        std::vector<uint32_t> initials(kThreads);
        AtOnce(kThreads, [&](int n) {
            ScoredRunRow run;
            results[n] = Either(n).EnterRun(stored.id, 0x41000000u + static_cast<uint32_t>(n), 2000,
                                            0, &run);
            initials[n] = run.initials;
        });
        int entered = -1, count = 0;
        for (int n = 0; n < kThreads; ++n) {
            if (results[n] == ScoredStore::kEntered) {
                entered = n;
                ++count;
            } else {
                EXPECT_EQ(results[n], ScoredStore::kAlreadyEntered) << n;
            }
        }
        ASSERT_EQ(count, 1) << "round " << round;
        // Everyone is told the initials that stand.
        for (int n = 0; n < kThreads; ++n) EXPECT_EQ(initials[n], initials[entered]) << n;
    }
    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(b->TableRuns(&table));
    EXPECT_EQ(table.size(), 5u);
}

TEST_F(ScoredPgSharedTest, TheWaitingCapIsSharedByTheServers) {
    const unsigned kCap = 3;
    const int kThreads = 10;
    std::vector<ScoredStore::AddResult> results(kThreads);
    AtOnce(kThreads, [&](int n) {
        ScoredRunRow stored;
        results[n] =
            Either(n).AddRun(MakeRun(802, 1000 + static_cast<uint32_t>(n), 500, "198.51.100.9"),
                             Key(n), "r", kCap, &stored);
    });
    int added = 0, refused = 0;
    for (ScoredStore::AddResult result : results) {
        added += result == ScoredStore::kAdded;
        refused += result == ScoredStore::kTooManyWaiting;
    }
    EXPECT_EQ(added, static_cast<int>(kCap));
    EXPECT_EQ(refused, kThreads - static_cast<int>(kCap));
}

TEST_F(ScoredPgSharedTest, KeptPlacesStayBoundedWhenBothServersEnterAtOnce) {
    // Entries on one route from both servers at once: each trims the route
    // after the other's entry is in, so no more than the kept places stay.
    const int kRuns = kScoredKeptPlaces + 12;
    std::vector<std::string> ids(kRuns);
    for (int n = 0; n < kRuns; ++n) {
        ScoredRunRow stored;
        ASSERT_EQ(a->AddRun(MakeRun(803, 1000, 100 + static_cast<uint32_t>(n), "192.0.2.1"), Key(n),
                            "r", 0, &stored),
                  ScoredStore::kAdded);
        ids[n] = stored.id;
    }
    AtOnce(kRuns, [&](int n) {
        ScoredRunRow run;
        EXPECT_EQ(Either(n).EnterRun(ids[n], 0x41000000u, 2000, 0, &run), ScoredStore::kEntered);
    });
    EXPECT_EQ(a->CountRuns(), kScoredKeptPlaces);
    ScoredRunRow run;
    for (int n = kRuns - kScoredKeptPlaces; n < kRuns; ++n) EXPECT_TRUE(a->FindRun(ids[n], &run));
    for (int n = 0; n < kRuns - kScoredKeptPlaces; ++n) {
        EXPECT_EQ(b->Gone(ids[n]), ScoredStore::kGoneOutranked) << n;
    }
}

TEST_F(ScoredPgSharedTest, AnEntryOnOneServerShowsOnTheOthersTablesWithinSeconds) {
    ScoredSettings settings;
    settings.uploadsPerMinute = 0;
    ScoredLog quiet(nullptr);
    ScoredService first(settings, ScoredTestRoutes(), *a, quiet);
    ScoredService second(settings, ScoredTestRoutes(), *b, quiet);
    auto send = [](ScoredService& service, const std::string& path, const std::string& body,
                   const std::string& type) {
        ScoredRequest request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        request.contentType = type;
        request.client = "127.0.0.1";
        ScoredResponse response;
        service.Handle(request, &response);
        return response;
    };
    const std::string replay = ScoredTestGolden(806);
    const ScoredResponse upload =
        send(first, kScoredUploadPath, ScoredTestUploadBody(replay), kScoredTestContentType);
    ASSERT_EQ(upload.status, 200) << upload.body;
    const std::string id = upload.body.substr(5, 32);
    const std::string before = first.ScoreFile();
    // The other server knows the upload at once, and takes its entry.
    EXPECT_EQ(
        send(second, kScoredUploadPath, ScoredTestUploadBody(replay), kScoredTestContentType).body,
        upload.body);
    ASSERT_EQ(send(second, kScoredEntryPath, "UNIQUE_ID=" + id + "&INITIALS=PGS",
                   "application/x-www-form-urlencoded")
                  .status,
              200);
    // The first server's own watcher makes its tables anew.
    const std::string entered = second.ScoreFile();
    EXPECT_NE(entered, before);
    EXPECT_TRUE(Eventually([&] { return first.ScoreFile() == entered; }))
        << "the entry made on the second server never reached the first's tables";
}

TEST_F(ScoredPgSharedTest, ALostListenConnectionIsMadeAgainAndTheTablesAreReadAgain) {
    const uint64_t before = a->TablesVersion();
    // Every connection that listens, cut by the server (which waits until
    // they are gone).
    std::string cut;
    ASSERT_TRUE(
        server.Exec("SELECT COUNT(pg_terminate_backend(pid, 10000)) FROM pg_stat_activity WHERE "
                    "query LIKE 'LISTEN%'",
                    &cut));
    EXPECT_EQ(cut, "2");
    EXPECT_TRUE(Eventually([&] { return a->TablesVersion() != before; }))
        << "the version moves once listening again";
    EXPECT_TRUE(Eventually([&] {
        return log.Text().find("database: listening for changes again") != std::string::npos;
    })) << log.Text();
    EXPECT_NE(log.Text().find("lost the connection that listens"), std::string::npos);
    // And the notifications come again: another server's removal is seen.
    ASSERT_TRUE(Eventually([&] {
        return server.Rows("SELECT 1 FROM pg_stat_activity WHERE query LIKE 'LISTEN%'").size() == 2;
    }));
    ScoredRunRow stored, run;
    ASSERT_EQ(b->AddRun(MakeRun(804, 1000, 500, "192.0.2.1"), Key(1), "r", 0, &stored),
              ScoredStore::kAdded);
    ASSERT_EQ(b->EnterRun(stored.id, 0x41000000u, 2000, 0, &run), ScoredStore::kEntered);
    const uint64_t entered = a->TablesVersion();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string error;
    ASSERT_TRUE(b->RemoveRun(stored.id, 3000, &error)) << error;
    EXPECT_TRUE(Eventually([&] { return a->TablesVersion() != entered; }));
}

TEST_F(ScoredPgSharedTest, ALostConnectionIsToldWithPostgresReasonAndReplaced) {
    ScoredRunRow stored, run;
    ASSERT_EQ(a->AddRun(MakeRun(805, 1000, 500, "192.0.2.1"), Key(1), "r", 0, &stored),
              ScoredStore::kAdded);
    // Every connection of the stores but the ones that listen.
    ASSERT_TRUE(
        server.Exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE "
                    "application_name = 'vantor-scored' AND query NOT LIKE 'LISTEN%'"));
    // The first use of a cut connection fails, and says why; the next gets
    // a new one.
    EXPECT_FALSE(a->FindRun(stored.id, &run));
    EXPECT_NE(log.Text().find("database: looking up a run: "), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("terminat"), std::string::npos) << log.Text();
    EXPECT_TRUE(a->FindRun(stored.id, &run));
    EXPECT_EQ(run.id, stored.id);
}

// A million entered runs written straight into the database, over twelve
// routes, with ties in distance and time, runs not entered and runs
// removed among them.
TEST(ScoredPgTablesTest, AMillionRunsGiveEachRoutesBestSixteenFromTheIndex) {
    const int kRuns = 1000000;
    TestPgServer server;
    ASSERT_TRUE(server.Ok()) << server.Error();
    std::string error;
    std::unique_ptr<ScoredStore> store =
        ScoredStore_Open(server.Uri(), ScoredRekeyFunction(), nullptr, &error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(server.Exec(
        "INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, replay, "
        "initials, uploaded_at, entered_at, entry_order, removed_at) "
        "SELECT lpad(to_hex(i), 32, '0'), 800 + i % 12, 0, 1000 + (i * 7) % 50, (i * 37) % 1000, "
        "1, 1, int8send(i), '\\x00'::bytea, i % 65536, 1, 2, "
        "CASE WHEN i % 89 = 0 THEN NULL ELSE i END, CASE WHEN i % 97 = 0 THEN 3 END "
        "FROM generate_series(1, " +
        std::to_string(kRuns) +
        ") AS i;"
        "SELECT setval('runs_entry_order', " +
        std::to_string(kRuns + 1) + "); ANALYZE runs;"));

    std::vector<ScoredRunRow> table;
    ASSERT_TRUE(store->TableRuns(&table));
    const std::vector<std::string> expected = server.Rows(
        "SELECT id, route, distance, time FROM (SELECT id, route, distance, time, ROW_NUMBER() "
        "OVER (PARTITION BY route ORDER BY distance DESC, time, entry_order) AS place FROM runs "
        "WHERE entry_order IS NOT NULL AND removed_at IS NULL) AS ranked WHERE place <= 16 "
        "ORDER BY route, place");
    ASSERT_EQ(expected.size(), 12u * kScoredTablePlaces);
    ASSERT_EQ(table.size(), expected.size());
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].id + "|" + std::to_string(table[i].route) + "|" +
                      std::to_string(table[i].distance) + "|" + std::to_string(table[i].time),
                  expected[i])
            << i;
        EXPECT_TRUE(table[i].entered && !table[i].removed) << i;
    }

    // The plan reads the index, never the whole table.
    const std::vector<std::string> plan =
        server.Rows("PREPARE tables (bigint) AS " + ScoredPgStore_TableRunsSql() +
                    "; EXPLAIN EXECUTE tables (16)");
    std::string text;
    for (const std::string& line : plan) text += line + "\n";
    EXPECT_NE(text.find("Index"), std::string::npos) << text;
    EXPECT_NE(text.find("runs_on_tables"), std::string::npos) << text;
    EXPECT_EQ(text.find("Seq Scan"), std::string::npos) << text;
}

}  // namespace
