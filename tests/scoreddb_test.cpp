// The score server's database: schema versioning, one row per run, entering
// once, moderation, and the tables' order.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "server/scored_db.h"
#include "temp_dir.h"

namespace {

// Builds a finished run from the three fields the tests rank by. The rest is fixed, with frames
// 100 above time, so two calls with equal arguments give equal runs. The id and the entry fields
// keep their initial values, since AddRun and EnterRun hand back rows that have them.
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

// A 32-character key whose last character has the value n itself, not its digits, so Key(1) and
// Key(10) have the same length and still differ.
std::string Key(int n) { return std::string(31, 'k') + static_cast<char>(n); }

// Gives a test an open database on a fresh file. The path is kept so that a test can reopen the
// file or open a second connection to it. Members are destroyed in reverse order, so db goes
// before temp, which holds its file.
class ScoredDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        path = temp.File("scores.sqlite");
        std::string error;
        ASSERT_TRUE(db.Open(path, &error)) << error;
    }

    // Adds and enters a run; returns its id.
    std::string Entered(const ScoredRunRow& run, int key, uint32_t initials) {
        // EXPECT is used here because the ASSERT macros need a function that returns void. The key
        // also sets the entry's time stamp, 2000 + key, so a run with a higher key counts as
        // entered later.
        ScoredRunRow stored;
        EXPECT_EQ(db.AddRun(run, Key(key), "replay" + std::to_string(key), &stored),
                  ScoredDb::kAdded);
        ScoredRunRow entered;
        EXPECT_EQ(db.EnterRun(stored.id, initials, 2000 + key, &entered), ScoredDb::kEntered);
        return stored.id;
    }

    TestTempDir temp;
    std::string path;
    ScoredDb db;
};

// Two ids drawn in a row must differ. An id is 32 lower-case hex digits, 4 bits a digit, so 31
// digits, a letter past f, upper case and SQL text are turned down.
TEST(ScoredDbIdTest, IdsAreFreshHexOf128Bits) {
    std::string a, b;
    ASSERT_TRUE(ScoredDb_NewId(&a));
    ASSERT_TRUE(ScoredDb_NewId(&b));
    EXPECT_TRUE(ScoredDb_IsId(a));
    EXPECT_NE(a, b);
    EXPECT_FALSE(ScoredDb_IsId(a.substr(1)));
    EXPECT_FALSE(ScoredDb_IsId(std::string(32, 'G')));
    EXPECT_FALSE(ScoredDb_IsId(std::string(32, 'A')));  // lower case only
    EXPECT_FALSE(ScoredDb_IsId("' OR 1=1 --                     "));
}

TEST_F(ScoredDbTest, TheSchemaIsVersionedAndTheFileIsInWalMode) {
    // A plain SQLite connection beside the fixture's own reads what was really written to the
    // file, independent of ScoredDb.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(raw, "SELECT version FROM schema_version", -1, &statement, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(statement, 0), kScoredSchemaVersion);
    // The statement has to be finalized before its variable is used again, and an unfinalized one
    // would make sqlite3_close fail with SQLITE_BUSY.
    sqlite3_finalize(statement);
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // SQLite owns this text and frees it with the statement, so the comparison comes before the
    // finalize. WAL mode is stored in the file, which is why a second connection sees it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);

    // A file of a newer schema is not touched.
    db.Close();
    ASSERT_EQ(
        sqlite3_exec(raw, "UPDATE schema_version SET version = 99", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
    ScoredDb newer;
    std::string error;
    EXPECT_FALSE(newer.Open(path, &error));
    // The reason must name the newer schema, so that a failure to open for some other cause does
    // not pass.
    EXPECT_NE(error.find("newer"), std::string::npos) << error;
}

TEST_F(ScoredDbTest, ReopeningKeepsTheRuns) {
    // The initials are packed one ASCII character to a byte from the top, with the low byte zero:
    // 0x41424300 is ABC.
    const std::string id = Entered(MakeRun(800, 1500, 800), 1, 0x41424300u);
    db.Close();
    std::string error;
    ASSERT_TRUE(db.Open(path, &error)) << error;
    ScoredRunRow run;
    ASSERT_TRUE(db.FindRun(id, &run));
    EXPECT_TRUE(run.entered);
    EXPECT_EQ(run.initials, 0x41424300u);
    EXPECT_EQ(run.time, 1500u);
}

TEST_F(ScoredDbTest, TheSameRunIsOneRow) {
    ScoredRunRow first, second;
    ASSERT_EQ(db.AddRun(MakeRun(801, 1000, 500), Key(1), "a", &first), ScoredDb::kAdded);
    // Key and run are the same and the replay text differs, yet the answer is kKnown with the
    // first row's id. Sending a run again therefore gives its sender the id it already has.
    ASSERT_EQ(db.AddRun(MakeRun(801, 1000, 500), Key(1), "b", &second), ScoredDb::kKnown);
    EXPECT_EQ(second.id, first.id);
    EXPECT_EQ(db.CountRuns(), 1);
    ScoredRunRow found;
    EXPECT_TRUE(db.FindRunByKey(Key(1), &found));
    EXPECT_EQ(found.id, first.id);
    EXPECT_FALSE(db.FindRunByKey(Key(2), &found));
}

TEST_F(ScoredDbTest, ARunIsEnteredOnceAndOnlyEnteredRunsAreOnTheTables) {
    ScoredRunRow stored;
    ASSERT_EQ(db.AddRun(MakeRun(805, 4000, 1000), Key(1), "replay", &stored), ScoredDb::kAdded);
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db.TableRuns(&runs));
    EXPECT_TRUE(runs.empty());
    std::string replay;
    ScoredRunRow row;
    // ReplayOf follows the same rule as TableRuns: a run that was added but not entered is not
    // public.
    EXPECT_FALSE(db.ReplayOf(stored.id, &replay, &row)) << "not on the tables yet";

    ScoredRunRow run;
    EXPECT_EQ(db.EnterRun(stored.id, 0x41414100u, 5, &run), ScoredDb::kEntered);
    EXPECT_EQ(db.EnterRun(stored.id, 0x42424200u, 6, &run), ScoredDb::kAlreadyEntered);
    EXPECT_EQ(run.initials, 0x41414100u) << "the first entry stands";
    EXPECT_EQ(db.EnterRun(std::string(32, '0'), 0x41414100u, 6, &run), ScoredDb::kEnterNotFound);
    ASSERT_TRUE(db.TableRuns(&runs));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].id, stored.id);
    ASSERT_TRUE(db.ReplayOf(stored.id, &replay, &row));
    EXPECT_EQ(replay, "replay");
}

TEST_F(ScoredDbTest, TablesKeepTheRecordStoresOrderAndSixteenPlaces) {
    // Route 811: farther first; among equal distances the faster; among
    // equal runs the one entered first.
    const std::string far = Entered(MakeRun(811, 9000, 3000), 1, 0x46000000u);
    // The three ties are added as old, fast, new, which is not the expected order, so a table in
    // plain insertion order fails. The two runs of time 5000 differ by entry alone, with keys 2
    // and 4 giving the stamps 2002 and 2004.
    const std::string tieOld = Entered(MakeRun(811, 5000, 2000), 2, 0x4F000000u);
    const std::string tieFast = Entered(MakeRun(811, 4000, 2000), 3, 0x53000000u);
    const std::string tieNew = Entered(MakeRun(811, 5000, 2000), 4, 0x4E000000u);
    // Seventeen runs on route 800: the slowest drops out.
    std::vector<std::string> route800;
    // Times run from 1500 to 1516 at one distance, so index i is also the rank and the run of 1516
    // is left out. Keys 10 to 26 stay clear of 1 to 4 above, since a repeated key would be a known
    // run.
    for (int i = 0; i < 17; ++i)
        route800.push_back(Entered(MakeRun(800, 1500 + i, 800), 10 + i, 0));

    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db.TableRuns(&runs));
    // TableRuns returns the routes one after the other in rising order: places 0 to 15 are route
    // 800 and 16 to 19 are route 811.
    ASSERT_EQ(runs.size(), 16u + 4u);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(runs[i].route, 800u);
        EXPECT_EQ(runs[i].id, route800[i]);
    }
    const std::vector<std::string> order = {far, tieFast, tieOld, tieNew};
    for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(runs[16 + i].id, order[i]) << i;
}

TEST_F(ScoredDbTest, RemovalTakesARunOffButKeepsItKnown) {
    const std::string id = Entered(MakeRun(803, 4000, 1000), 1, 0x41000000u);
    const uint64_t before = db.TablesVersion();
    std::string error;
    ASSERT_TRUE(db.RemoveRun(id, 50, &error)) << error;
    // Whoever keeps something built from the tables can tell by the changed version that it is out
    // of date.
    EXPECT_NE(db.TablesVersion(), before);
    EXPECT_FALSE(db.RemoveRun(id, 51, &error)) << "removed already";
    EXPECT_FALSE(db.RemoveRun(std::string(32, 'f'), 51, &error));
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db.TableRuns(&runs));
    EXPECT_TRUE(runs.empty());
    ScoredRunRow stored;
    // The row outlives its removal, so the same key is recognised and gets its old id back. Were
    // the row deleted, a removed run could return by a second upload.
    EXPECT_EQ(db.AddRun(MakeRun(803, 4000, 1000), Key(1), "again", &stored),
              ScoredDb::kKnownRemoved);
    EXPECT_EQ(stored.id, id);
}

TEST_F(ScoredDbTest, AnotherConnectionsChangeMovesTheTablesVersion) {
    Entered(MakeRun(803, 4000, 1000), 1, 0x41000000u);
    // Read after the entry, so the difference checked at the end comes from the removal and not
    // from the run's own entry.
    const uint64_t before = db.TablesVersion();
    EXPECT_EQ(db.TablesVersion(), before) << "steady while nothing changes";
    ScoredDb other;
    std::string error;
    ASSERT_TRUE(other.Open(path, &error)) << error;
    std::vector<ScoredRunRow> runs;
    ASSERT_TRUE(db.TableRuns(&runs));
    // The removal goes through the second connection while the version is read through the first,
    // so a counter kept inside one ScoredDb object would not notice it.
    ASSERT_TRUE(other.RemoveRun(runs[0].id, 9, &error)) << error;
    EXPECT_NE(db.TablesVersion(), before);
}

}  // namespace
