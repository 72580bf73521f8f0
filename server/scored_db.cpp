// The score server's database (see scored_db.h).
#include "server/scored_db.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <tuple>

#include "server/scored_log.h"

namespace {

const char kRunColumns[] =
    "id, route, seed, time, distance, finished, frames, initials, uploaded_at, entered_at, "
    "entry_order IS NOT NULL, removed_at IS NOT NULL, COALESCE(uploaded_by, '')";
const int kReplayColumn = 13;  // after the run's columns, where a statement reads it

// Each step brings the schema from the version before it to its own number.
const char* const kMigrations[] = {
    // 1: the first schema.
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (0);"
    "CREATE TABLE runs ("
    "  id          TEXT PRIMARY KEY NOT NULL,"  // 128 random bits, hex
    "  route       INTEGER NOT NULL,"           // route number
    "  seed        INTEGER NOT NULL,"
    "  time        INTEGER NOT NULL,"  // frames
    "  distance    INTEGER NOT NULL,"  // metres
    "  finished    INTEGER NOT NULL,"
    "  frames      INTEGER NOT NULL,"            // frames simulated to verify it
    "  run_key     BLOB NOT NULL UNIQUE,"        // SHA-256 of course, seed, stream
    "  replay      BLOB NOT NULL,"               // the uploaded file
    "  initials    INTEGER NOT NULL DEFAULT 0,"  // packed like a record's name
    "  uploaded_at INTEGER NOT NULL,"
    "  entered_at  INTEGER,"
    "  entry_order INTEGER UNIQUE,"  // set when entered: ties go by it
    "  removed_at  INTEGER"
    ");"
    "CREATE INDEX runs_on_tables ON runs (route, distance DESC, time, entry_order)"
    "  WHERE entry_order IS NOT NULL AND removed_at IS NULL;",
    // 2: a run is identified by what it is, not by its bytes (the keys are
    // rebuilt after this step); uploads left unentered expire, and while
    // they wait their sender is known, for the cap per address.
    "ALTER TABLE runs ADD COLUMN uploaded_by TEXT;"
    "CREATE TABLE gone_runs ("  // ids of runs deleted, remembered for a while
    "  id          TEXT PRIMARY KEY NOT NULL,"
    "  gone_at     INTEGER NOT NULL,"
    "  outranked   INTEGER NOT NULL"  // 0: expired unentered, 1: fell off the kept places
    ");"
    "CREATE INDEX gone_runs_by_age ON gone_runs (gone_at);"
    "CREATE INDEX runs_waiting_by_sender ON runs (uploaded_by)"
    "  WHERE entry_order IS NULL AND removed_at IS NULL;"
    "CREATE INDEX runs_waiting_by_age ON runs (uploaded_at)"
    "  WHERE entry_order IS NULL AND removed_at IS NULL;",
};
// The schema whose run keys were hashes of the uploaded bytes.
const int kSchemaKeyedByBytes = 1;
const int kMigrationCount = sizeof kMigrations / sizeof kMigrations[0];
// Migrate uses the schema version as an index into kMigrations, so a shorter array would be read
// past its end.
static_assert(kMigrationCount == kScoredSchemaVersion, "one migration per schema version");

// SQLite keeps this text for the connection's most recent call, so it has to be fetched before a
// Rollback or other call replaces it.
std::string SqliteError(sqlite3* db, const char* what) {
    return std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "no database");
}

// SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's string may change
// or go away before the statement is stepped.
void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

// The explicit length keeps zero bytes inside the data. An empty string binds as an empty blob,
// not as NULL, because data() is not null.
void BindBlob(sqlite3_stmt* statement, int index, const std::string& bytes) {
    sqlite3_bind_blob(statement, index, bytes.data(), static_cast<int>(bytes.size()),
                      SQLITE_TRANSIENT);
}

// Resets and unbinds a statement when the scope ends, whatever the path.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
    // Methods create this object after taking the lock, so the statement is reset before mutex_ is
    // released to the next thread. The reset also ends a SELECT that was stepped only to its first
    // row, which would otherwise keep its read open.
    ~StatementUse() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* statement_;
};

const char kHex[] = "0123456789abcdef";

}  // namespace

bool ScoredDb_NewId(std::string* id) {
    unsigned char bits[16];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from what it has until all 16 are filled.
    while (got < sizeof bits) {
        const ssize_t n = getrandom(bits + got, sizeof bits - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    id->clear();
    for (unsigned char byte : bits) {
        // High half first: the byte 0xA7 becomes "a7", and 16 bytes give 32 digits.
        id->push_back(kHex[byte >> 4]);
        id->push_back(kHex[byte & 15]);
    }
    return true;
}

// Accepts exactly the form ScoredDb_NewId writes. Upper-case digits are refused, since ids are
// compared as text and "A7" would not match a stored "a7".
bool ScoredDb_IsId(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

ScoredDb::ScoredDb()
    : db_(nullptr),
      insertRun_(nullptr),
      findById_(nullptr),
      findByKey_(nullptr),
      enterRun_(nullptr),
      removeRun_(nullptr),
      tableRuns_(nullptr),
      nextTableRoute_(nullptr),
      replayOf_(nullptr),
      dataVersion_(nullptr),
      countRuns_(nullptr),
      countWaiting_(nullptr),
      expireUploads_(nullptr),
      forgetExpired_(nullptr),
      deleteExpired_(nullptr),
      findExpired_(nullptr),
      markOutranked_(nullptr),
      deleteOutranked_(nullptr),
      localChanges_(0),
      log_(nullptr),
      checkpointStop_(false),
      checkpointDue_(false),
      writerOpen_(false),
      writerStop_(false),
      addsTaken_(0),
      addsDone_(0) {}

ScoredDb::~ScoredDb() { Close(); }

void ScoredDb::SetLog(ScoredLog* log) {
    std::lock_guard<std::mutex> lock(mutex_);
    log_ = log;
}

void ScoredDb::Report(const char* what) {
    if (log_ != nullptr) log_->Line(SqliteError(db_, (std::string("database: ") + what).c_str()));
}

void ScoredDb::Close() {
    StopWriter();  // what it holds is stored first
    StopCheckpoints();
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

namespace {

// A commit is copied into the database file this long after it, together
// with what else was committed meanwhile: the fewer pages are left for a
// writer's own checkpoint, the shorter that writer holds everyone up.
const int kCheckpointMilliseconds = 20;
// The write-ahead log a writer lets grow before it checkpoints itself
// (4 KiB pages, 256 MiB). Only a writer that finds the log wholly copied
// starts it again from its beginning, which under a steady stream of
// uploads is this one; it also bounds the log when the checkpointer cannot
// keep up or cannot open the file. Under a light load the checkpointer
// copies everything and the log starts again at the next commit.
const int kWriterCheckpointPages = 65536;

}  // namespace

void ScoredDb::StartCheckpoints(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(checkpointMutex_);
        checkpointStop_ = false;
        checkpointDue_ = false;
    }
    checkpointer_ = std::thread(&ScoredDb::Checkpoints, this, path);
}

void ScoredDb::StopCheckpoints() {
    {
        std::lock_guard<std::mutex> lock(checkpointMutex_);
        checkpointStop_ = true;
    }
    checkpointWake_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
}

void ScoredDb::CheckpointSoon() {
    {
        std::lock_guard<std::mutex> lock(checkpointMutex_);
        if (checkpointDue_) return;
        checkpointDue_ = true;
    }
    checkpointWake_.notify_one();
}

void ScoredDb::Checkpoints(const std::string& path) {
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (log_ != nullptr) {
            log_->Line(SqliteError(conn, "database: the checkpointer cannot open the file; "
                                         "writers checkpoint themselves"));
        }
        sqlite3_close(conn);
        return;
    }
    // A connection finds the log at its first read; until then it has
    // nothing to checkpoint.
    sqlite3_exec(conn, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    std::unique_lock<std::mutex> lock(checkpointMutex_);
    for (;;) {
        // Idle while nothing is committed: no wake-ups of an idle server.
        checkpointWake_.wait(lock, [this] { return checkpointStop_ || checkpointDue_; });
        if (checkpointStop_) break;
        checkpointWake_.wait_for(lock, std::chrono::milliseconds(kCheckpointMilliseconds),
                                 [this] { return checkpointStop_; });
        if (checkpointStop_) break;
        checkpointDue_ = false;
        lock.unlock();
        // A passive checkpoint takes no lock a writer waits for: it copies
        // the pages committed so far, syncing as the database's settings
        // say. One that finds the file busy leaves the pages to the next.
        sqlite3_wal_checkpoint_v2(conn, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(conn);
}

void ScoredDb::CloseLocked() {
    sqlite3_stmt** statements[] = {
        &insertRun_,     &findById_,       &findByKey_,     &enterRun_,      &removeRun_,
        &tableRuns_,     &nextTableRoute_, &replayOf_,      &dataVersion_,   &countRuns_,
        &countWaiting_,  &expireUploads_,  &forgetExpired_, &deleteExpired_, &findExpired_,
        &markOutranked_, &deleteOutranked_};
    for (sqlite3_stmt** statement : statements) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

// Runs all the statements in sql, separated by semicolons, which lets one migration be a single
// string. A failure stops at the statement that caused it; undoing the earlier ones is left to the
// caller's transaction.
bool ScoredDb::Exec(const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    *error = std::string("database: ") + (message != nullptr ? message : "failed");
    sqlite3_free(message);
    return false;
}

// The persistent flag tells SQLite that the statement will be kept for a long time and reused.
bool ScoredDb::Prepare(sqlite3_stmt** statement, const char* sql, std::string* error) {
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) ==
        SQLITE_OK) {
        return true;
    }
    *error = SqliteError(db_, "database: preparing a statement");
    return false;
}

bool ScoredDb::Begin() {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
    Report("cannot start a change");
    return false;
}

bool ScoredDb::Commit() {
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
        CheckpointSoon();
        return true;
    }
    Report("cannot commit a change");
    return false;
}

// The result is ignored because SQLite may already have rolled back by itself after a failed
// commit, and then there is nothing left to undo.
void ScoredDb::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

bool ScoredDb::Migrate(const ScoredRekeyFunction& rekey, std::string* error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    int version = 0;
    sqlite3_stmt* query = nullptr;
    const bool haveTable = sqlite3_prepare_v2(db_, "SELECT version FROM schema_version", -1, &query,
                                              nullptr) == SQLITE_OK;
    if (haveTable) {
        if (sqlite3_step(query) == SQLITE_ROW) version = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
    if (version > kScoredSchemaVersion) {
        Rollback();
        *error = "database: schema version " + std::to_string(version) +
                 " is newer than this program's (" + std::to_string(kScoredSchemaVersion) + ")";
        return false;
    }
    for (int step = version; step < kScoredSchemaVersion; ++step) {
        if (!Exec(kMigrations[step], error)) {
            Rollback();
            return false;
        }
        if (step == kSchemaKeyedByBytes && !Rekey(rekey, error)) {
            Rollback();
            return false;
        }
    }
    // Written even when nothing moved: a file that cannot take this write
    // cannot take an upload either, and is refused now rather than later.
    const std::string mark =
        "UPDATE schema_version SET version = " + std::to_string(kScoredSchemaVersion) + ";";
    if (!Exec(mark.c_str(), error) || !Exec("COMMIT", error)) {
        Rollback();
        return false;
    }
    return true;
}

void ScoredRekeyMerge::Add(const std::string& id, const std::string& replay, bool entered,
                           int64_t entryOrder, int64_t uploadedAt) {
    std::string key, canonical;
    if (!rekey_ || !rekey_(replay, &key, &canonical)) {
        ++unverified_;
        return;
    }
    const Order order(!entered, entryOrder, uploadedAt, id);
    const auto found = order_.find(key);
    if (found == order_.end()) {
        order_.emplace(key, order);
        kept_.emplace(key, Kept{id, canonical});
    } else if (order < found->second) {
        merged_.push_back(kept_[key].id);
        found->second = order;
        kept_[key] = Kept{id, canonical};
    } else {
        merged_.push_back(id);
    }
}

std::string ScoredRekeyMerge::Summary() const {
    if (kept_.empty() && merged_.empty() && unverified_ == 0) return std::string();
    return "database: runs identified by what they are: " + std::to_string(kept_.size()) +
           " runs, " + std::to_string(merged_.size()) +
           " stored forms merged into the run entered or uploaded first" +
           (unverified_ > 0 ? ", " + std::to_string(unverified_) +
                                  " that no longer verify kept as they were"
                            : "");
}

// Every stored run gets the key of the run it is and the replay in the
// form the server keeps; runs that turn out to be one keep the earliest
// entry, the other rows go.
bool ScoredDb::Rekey(const ScoredRekeyFunction& rekey, std::string* error) {
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db_,
                           "SELECT id, replay, entry_order IS NULL, COALESCE(entry_order, 0), "
                           "uploaded_at FROM runs",
                           -1, &rows, nullptr) != SQLITE_OK) {
        *error = SqliteError(db_, "database: reading the runs to migrate");
        return false;
    }
    ScoredRekeyMerge merge(rekey);
    int step;
    while ((step = sqlite3_step(rows)) == SQLITE_ROW && rekey) {
        const unsigned char* idText = sqlite3_column_text(rows, 0);
        const std::string id = idText != nullptr ? reinterpret_cast<const char*>(idText) : "";
        const void* bytes = sqlite3_column_blob(rows, 1);
        const std::string replay(static_cast<const char*>(bytes),
                                 bytes != nullptr ? sqlite3_column_bytes(rows, 1) : 0);
        merge.Add(id, replay, sqlite3_column_int(rows, 2) == 0, sqlite3_column_int64(rows, 3),
                  sqlite3_column_int64(rows, 4));
    }
    const bool haveRows = step == SQLITE_ROW;
    sqlite3_finalize(rows);
    if (haveRows) {
        *error = "database: the runs of schema 1 need the game's routes to be moved to schema " +
                 std::to_string(kScoredSchemaVersion);
        return false;
    }
    if (step != SQLITE_DONE) {
        *error = SqliteError(db_, "database: reading the runs to migrate");
        return false;
    }
    sqlite3_stmt* drop = nullptr;
    sqlite3_stmt* update = nullptr;
    bool ok = sqlite3_prepare_v2(db_, "DELETE FROM runs WHERE id = ?1", -1, &drop, nullptr) ==
                  SQLITE_OK &&
              sqlite3_prepare_v2(db_, "UPDATE runs SET run_key = ?2, replay = ?3 WHERE id = ?1", -1,
                                 &update, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < merge.Merged().size(); ++i) {
        StatementUse use(drop);
        BindText(drop, 1, merge.Merged()[i]);
        ok = sqlite3_step(drop) == SQLITE_DONE;
    }
    for (auto it = merge.KeptByKey().begin(); ok && it != merge.KeptByKey().end(); ++it) {
        StatementUse use(update);
        BindText(update, 1, it->second.id);
        BindBlob(update, 2, it->first);
        BindBlob(update, 3, it->second.canonical);
        ok = sqlite3_step(update) == SQLITE_DONE;
    }
    if (!ok) *error = SqliteError(db_, "database: migrating the runs");
    sqlite3_finalize(drop);
    sqlite3_finalize(update);
    const std::string summary = merge.Summary();
    if (ok && log_ != nullptr && !summary.empty()) log_->Line(summary);
    return ok;
}

bool ScoredDb::CheckIntegrity(const std::string& path, std::string* error) {
    if (sqlite3_db_readonly(db_, "main") == 1) {
        *error = "database: " + path + " cannot be written (opened read-only)";
        return false;
    }
    sqlite3_stmt* check = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &check, nullptr) != SQLITE_OK) {
        *error = SqliteError(db_, ("database: cannot check " + path).c_str());
        return false;
    }
    std::string verdict;
    int step;
    int lines = 0;
    while ((step = sqlite3_step(check)) == SQLITE_ROW && lines < 3) {
        const unsigned char* text = sqlite3_column_text(check, 0);
        if (!verdict.empty()) verdict += "; ";
        verdict += text != nullptr ? reinterpret_cast<const char*>(text) : "?";
        ++lines;
    }
    const bool failed = step != SQLITE_ROW && step != SQLITE_DONE;
    if (failed) verdict = sqlite3_errmsg(db_);
    sqlite3_finalize(check);
    if (verdict != "ok") {
        *error = "database: " + path + " is damaged (SQLite's quick check: " + verdict + ")";
        return false;
    }
    return true;
}

bool ScoredDb::Open(const std::string& path, std::string* error, const ScoredRekeyFunction& rekey) {
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    // One connection used by every thread in turn, under our own lock; the
    // library's own locking stays on as a second line of defence.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = SqliteError(db_, ("database: cannot open " + path).c_str());
        sqlite3_close(db_);
        db_ = nullptr;
        return false;
    }
    // Moderation from the command line may hold the file for a moment.
    sqlite3_busy_timeout(db_, 5000);
    // WAL: readers never wait for the writer. NORMAL synchronisation in WAL
    // mode keeps the file consistent through crashes; a power loss may take
    // the last commits.
    const bool ready = Exec("PRAGMA journal_mode = WAL;", error) &&
                       Exec("PRAGMA synchronous = NORMAL;", error) &&
                       Exec("PRAGMA foreign_keys = ON;", error) && CheckIntegrity(path, error) &&
                       Migrate(rekey, error) && PrepareStatements(error);
    if (ready) {
        sqlite3_wal_autocheckpoint(db_, kWriterCheckpointPages);
        StartCheckpoints(path);
        StartWriter();
    }
    if (!ready) {
        CloseLocked();
        // Every refusal names the file, as the operator must find it.
        const std::string prefix = "database: ";
        if (error->find(path) == std::string::npos &&
            error->compare(0, prefix.size(), prefix) == 0) {
            *error = "database " + path + ": " + error->substr(prefix.size());
        }
    }
    return ready;
}

bool ScoredDb::PrepareStatements(std::string* error) {
    const std::string columns = kRunColumns;
    // The entered runs of route ?1 below place ?2 in the tables' order.
    const std::string outranked =
        "FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY distance DESC, time ASC, entry_order ASC) "
        "AS place FROM runs WHERE route = ?1 AND entry_order IS NOT NULL AND removed_at IS NULL) "
        "WHERE place > ?2";
    return Prepare(&insertRun_,
                   "INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, "
                   "replay, uploaded_at, uploaded_by) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                   error) &&
           Prepare(&findById_, ("SELECT " + columns + " FROM runs WHERE id = ?1").c_str(), error) &&
           Prepare(&findByKey_, ("SELECT " + columns + " FROM runs WHERE run_key = ?1").c_str(),
                   error) &&
           Prepare(&enterRun_,
                   "UPDATE runs SET initials = ?2, entered_at = ?3, uploaded_by = NULL, "
                   "entry_order = (SELECT COALESCE(MAX(entry_order), 0) + 1 FROM runs) "
                   "WHERE id = ?1 AND entry_order IS NULL AND removed_at IS NULL",
                   error) &&
           Prepare(&removeRun_,
                   "UPDATE runs SET removed_at = ?2 WHERE id = ?1 AND removed_at IS NULL", error) &&
           // The tables route by route, each from the index of the entered
           // runs (runs_on_tables): the next route that has some, then its
           // best places; never a read of every run.
           Prepare(&nextTableRoute_,
                   "SELECT MIN(route) FROM runs WHERE route > ?1 AND entry_order IS NOT NULL "
                   "AND removed_at IS NULL",
                   error) &&
           Prepare(&tableRuns_,
                   ("SELECT " + columns +
                    " FROM runs WHERE route = ?1 AND entry_order IS NOT NULL AND removed_at IS NULL"
                    " ORDER BY distance DESC, time ASC, entry_order ASC LIMIT ?2")
                       .c_str(),
                   error) &&
           Prepare(&replayOf_,
                   ("SELECT " + columns +
                    ", replay FROM runs WHERE id = ?1 AND entry_order IS NOT NULL AND "
                    "removed_at IS NULL")
                       .c_str(),
                   error) &&
           Prepare(&dataVersion_, "PRAGMA data_version", error) &&
           Prepare(&countRuns_, "SELECT COUNT(*) FROM runs", error) &&
           Prepare(&countWaiting_,
                   "SELECT COUNT(*) FROM runs WHERE uploaded_by = ?1 AND entry_order IS NULL "
                   "AND removed_at IS NULL",
                   error) &&
           Prepare(&expireUploads_,
                   "INSERT OR IGNORE INTO gone_runs (id, gone_at, outranked) SELECT id, ?2, 0 FROM "
                   "runs "
                   "WHERE entry_order IS NULL AND removed_at IS NULL AND uploaded_at <= ?1",
                   error) &&
           Prepare(&deleteExpired_,
                   "DELETE FROM runs WHERE entry_order IS NULL AND removed_at IS NULL AND "
                   "uploaded_at <= ?1",
                   error) &&
           Prepare(&forgetExpired_, "DELETE FROM gone_runs WHERE gone_at <= ?1", error) &&
           Prepare(&findExpired_, "SELECT outranked FROM gone_runs WHERE id = ?1", error) &&
           Prepare(&markOutranked_,
                   ("INSERT OR IGNORE INTO gone_runs (id, gone_at, outranked) SELECT id, ?3, 1 " +
                    outranked)
                       .c_str(),
                   error) &&
           Prepare(&deleteOutranked_,
                   ("DELETE FROM runs WHERE id IN (SELECT id " + outranked + ")").c_str(), error);
}

void ScoredDb::ReadRow(sqlite3_stmt* statement, ScoredRunRow* run) {
    const unsigned char* id = sqlite3_column_text(statement, 0);
    run->id = id != nullptr ? reinterpret_cast<const char*>(id) : "";
    run->route = static_cast<uint32_t>(sqlite3_column_int64(statement, 1));
    run->seed = static_cast<uint32_t>(sqlite3_column_int64(statement, 2));
    run->time = static_cast<uint32_t>(sqlite3_column_int64(statement, 3));
    run->distance = static_cast<uint32_t>(sqlite3_column_int64(statement, 4));
    run->finished = sqlite3_column_int(statement, 5) != 0;
    run->frames = static_cast<uint64_t>(sqlite3_column_int64(statement, 6));
    run->initials = static_cast<uint32_t>(sqlite3_column_int64(statement, 7));
    run->uploadedAt = sqlite3_column_int64(statement, 8);
    run->enteredAt = sqlite3_column_int64(statement, 9);
    run->entered = sqlite3_column_int(statement, 10) != 0;
    run->removed = sqlite3_column_int(statement, 11) != 0;
    const unsigned char* sender = sqlite3_column_text(statement, 12);
    run->uploadedBy = sender != nullptr ? reinterpret_cast<const char*>(sender) : "";
}

bool ScoredDb::FindRunLocked(sqlite3_stmt* statement, const std::string& key, ScoredRunRow* run) {
    if (db_ == nullptr) return false;
    StatementUse use(statement);
    if (statement == findByKey_) {
        BindBlob(statement, 1, key);
    } else {
        BindText(statement, 1, key);
    }
    const int step = sqlite3_step(statement);
    if (step != SQLITE_ROW) {
        if (step != SQLITE_DONE) Report("looking up a run");
        return false;
    }
    ReadRow(statement, run);
    return true;
}

// Finds runs not yet entered and removed ones too; the caller has to look at the flags in run.
bool ScoredDb::FindRun(const std::string& id, ScoredRunRow* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindRunLocked(findById_, id, run);
}

bool ScoredDb::FindRunByKey(const std::string& runKey, ScoredRunRow* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindRunLocked(findByKey_, runKey, run);
}

int64_t ScoredDb::CountWaitingLocked(const std::string& address) {
    StatementUse use(countWaiting_);
    BindText(countWaiting_, 1, address);
    if (sqlite3_step(countWaiting_) != SQLITE_ROW) {
        Report("counting the uploads waiting");
        return -1;
    }
    return sqlite3_column_int64(countWaiting_, 0);
}

// Uploads are stored by a writer thread of their own, many to a
// transaction: one commit writes the pages they share (the table's last
// leaf, the indexes' last leaves and inner pages) once, and takes the
// database lock once for all of them. The writer commits at most once a
// kCommitSpacing: on a busy server the uploads that come meanwhile wait
// for the next commit together; on a quiet one an upload is stored at
// once. The threads that hand uploads over never wait for a commit (their
// `done` is called after it), only for room when kMostQueuedAdds wait.
// (At 7,000 uploads a second, 2 ms gathers 14 to a commit: about 3.5 pages
// written each, where one to a commit writes 7.5.)
namespace {

const std::chrono::microseconds kCommitSpacing(2000);
const size_t kMostQueuedAdds = 1024;

}  // namespace

struct ScoredDb::QueuedAdd {
    ScoredRunRow run;
    std::string runKey;
    std::string replay;
    unsigned maxWaiting;
    AddDone done;
    AddResult result;
    ScoredRunRow stored;
};

void ScoredDb::StartWriter() {
    {
        std::lock_guard<std::mutex> lock(addMutex_);
        writerOpen_ = true;
        writerStop_ = false;
    }
    writer_ = std::thread(&ScoredDb::Writes, this);
}

void ScoredDb::StopWriter() {
    {
        std::lock_guard<std::mutex> lock(addMutex_);
        writerOpen_ = false;  // later adds fail at once
        writerStop_ = true;
    }
    addWake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void ScoredDb::AddRunThen(const ScoredRunRow& run, const std::string& runKey,
                          const std::string& replay, unsigned maxWaiting, AddDone done) {
    std::unique_ptr<QueuedAdd> add(
        new QueuedAdd{run, runKey, replay, maxWaiting, std::move(done), kAddFailed, ScoredRunRow()});
    std::unique_lock<std::mutex> lock(addMutex_);
    addRoom_.wait(lock, [this] { return !writerOpen_ || adds_.size() < kMostQueuedAdds; });
    if (!writerOpen_) {  // closed, or never opened
        lock.unlock();
        add->done(kAddFailed, add->stored);
        return;
    }
    ++addsTaken_;
    adds_.push_back(std::move(add));
    if (adds_.size() == 1) addWake_.notify_one();
}

ScoredDb::AddResult ScoredDb::AddRun(const ScoredRunRow& run, const std::string& runKey,
                                     const std::string& replay, unsigned maxWaiting,
                                     ScoredRunRow* stored) {
    std::mutex mutex;
    std::condition_variable finished;
    bool over = false;
    AddResult result = kAddFailed;
    AddRunThen(run, runKey, replay, maxWaiting,
               [&](AddResult added, const ScoredRunRow& row) {
                   std::lock_guard<std::mutex> lock(mutex);
                   result = added;
                   *stored = row;
                   over = true;
                   finished.notify_one();
               });
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [&] { return over; });
    return result;
}

void ScoredDb::FinishAdds() {
    std::unique_lock<std::mutex> lock(addMutex_);
    const uint64_t taken = addsTaken_;
    addRoom_.wait(lock, [&] { return addsDone_ >= taken; });
}

void ScoredDb::Writes() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastCommit = Clock::now() - kCommitSpacing;
    std::unique_lock<std::mutex> lock(addMutex_);
    for (;;) {
        addWake_.wait(lock, [this] { return writerStop_ || !adds_.empty(); });
        if (adds_.empty()) break;  // stopping, and all is stored
        addWake_.wait_until(lock, lastCommit + kCommitSpacing, [this] { return writerStop_; });
        std::vector<std::unique_ptr<QueuedAdd>> batch;
        batch.swap(adds_);
        lock.unlock();
        addRoom_.notify_all();
        lastCommit = Clock::now();
        try {
            AddBatch(batch);
        } catch (const std::exception&) {  // out of memory: nothing of it is kept
            std::lock_guard<std::mutex> dbLock(mutex_);
            if (db_ != nullptr && sqlite3_get_autocommit(db_) == 0) Rollback();
            for (const auto& add : batch) add->result = kAddFailed;
        }
        for (const auto& add : batch) {
            try {
                add->done(add->result, add->stored);
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> logLock(mutex_);
                if (log_ != nullptr) log_->Line(std::string("database: after a commit: ") + e.what());
            }
        }
        lock.lock();
        addsDone_ += batch.size();
        addRoom_.notify_all();
    }
}

void ScoredDb::AddBatch(const std::vector<std::unique_ptr<QueuedAdd>>& batch) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& add : batch) add->result = kAddFailed;
    if (db_ == nullptr || !Begin()) return;
    for (const auto& add : batch) {
        add->result = AddOneLocked(add->run, add->runKey, add->replay, add->maxWaiting, &add->stored);
        // An error that ended the transaction (a full disk) took the
        // batch's earlier runs with it.
        if (sqlite3_get_autocommit(db_) != 0) {
            for (const auto& each : batch) each->result = kAddFailed;
            return;
        }
    }
    if (!Commit()) {
        Rollback();
        // Nothing of the batch is stored; a run found known was perhaps one
        // of its own.
        for (const auto& add : batch) add->result = kAddFailed;
    }
}

ScoredDb::AddResult ScoredDb::AddOneLocked(const ScoredRunRow& run, const std::string& runKey,
                                           const std::string& replay, unsigned maxWaiting,
                                           ScoredRunRow* stored) {
    // Uncounted, a known run is found by its insert's clash (below): most
    // uploads are new runs, stored without a lookup first.
    const bool counted = maxWaiting > 0;
    if (counted && FindRunLocked(findByKey_, runKey, stored)) {
        return stored->removed ? kKnownRemoved : kKnown;
    }
    if (counted) {
        const int64_t waiting = CountWaitingLocked(run.uploadedBy);
        if (waiting < 0 || waiting >= static_cast<int64_t>(maxWaiting)) {
            return waiting < 0 ? kAddFailed : kTooManyWaiting;
        }
    }
    // A fresh id colliding with a stored one is as likely as guessing one;
    // a second draw settles it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string id;
        if (!ScoredDb_NewId(&id)) break;
        StatementUse use(insertRun_);
        BindText(insertRun_, 1, id);
        sqlite3_bind_int64(insertRun_, 2, run.route);
        sqlite3_bind_int64(insertRun_, 3, run.seed);
        sqlite3_bind_int64(insertRun_, 4, run.time);
        sqlite3_bind_int64(insertRun_, 5, run.distance);
        sqlite3_bind_int(insertRun_, 6, run.finished ? 1 : 0);
        sqlite3_bind_int64(insertRun_, 7, static_cast<sqlite3_int64>(run.frames));
        BindBlob(insertRun_, 8, runKey);
        BindBlob(insertRun_, 9, replay);
        sqlite3_bind_int64(insertRun_, 10, run.uploadedAt);
        BindText(insertRun_, 11, run.uploadedBy);
        const int step = sqlite3_step(insertRun_);
        if (step == SQLITE_DONE) {
            *stored = run;
            stored->id = id;
            stored->entered = false;
            stored->initials = 0;
            stored->enteredAt = 0;
            stored->removed = false;
            return kAdded;
        }
        if (step != SQLITE_CONSTRAINT) {
            Report("storing a run");
            break;
        }
        if (FindRunLocked(findByKey_, runKey, stored)) {
            return stored->removed ? kKnownRemoved : kKnown;
        }
    }
    return kAddFailed;
}

int64_t ScoredDb::ExpireUploads(int64_t cutoff, int64_t now, int64_t forgetBefore) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || !Begin()) return -1;
    bool ok;
    int64_t expired = 0;
    {
        StatementUse mark(expireUploads_);
        sqlite3_bind_int64(expireUploads_, 1, cutoff);
        sqlite3_bind_int64(expireUploads_, 2, now);
        ok = sqlite3_step(expireUploads_) == SQLITE_DONE;
    }
    if (ok) {
        StatementUse drop(deleteExpired_);
        sqlite3_bind_int64(deleteExpired_, 1, cutoff);
        ok = sqlite3_step(deleteExpired_) == SQLITE_DONE;
        expired = sqlite3_changes(db_);
    }
    if (ok) {
        StatementUse forget(forgetExpired_);
        sqlite3_bind_int64(forgetExpired_, 1, forgetBefore);
        ok = sqlite3_step(forgetExpired_) == SQLITE_DONE;
    }
    if (!ok) {
        Report("expiring uploads");
        Rollback();
        return -1;
    }
    return Commit() ? expired : -1;
}

ScoredDb::GoneReason ScoredDb::Gone(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return kNotGone;
    StatementUse use(findExpired_);
    BindText(findExpired_, 1, id);
    const int step = sqlite3_step(findExpired_);
    if (step != SQLITE_ROW && step != SQLITE_DONE) Report("looking up a deleted run");
    if (step != SQLITE_ROW) return kNotGone;
    return sqlite3_column_int(findExpired_, 0) != 0 ? kGoneOutranked : kGoneExpired;
}

bool ScoredDb::DropOutrankedLocked(uint32_t route, int64_t now) {
    for (sqlite3_stmt* statement : {markOutranked_, deleteOutranked_}) {
        StatementUse use(statement);
        sqlite3_bind_int64(statement, 1, route);
        sqlite3_bind_int(statement, 2, kScoredKeptPlaces);
        if (statement == markOutranked_) sqlite3_bind_int64(statement, 3, now);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            Report("dropping outranked runs");
            return false;
        }
    }
    return true;
}

ScoredDb::EnterResult ScoredDb::EnterRun(const std::string& id, uint32_t initials, int64_t now,
                                         int64_t expiredAt, ScoredRunRow* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || !Begin()) return kEnterFailed;
    if (!FindRunLocked(findById_, id, run)) {
        Rollback();
        return kEnterNotFound;
    }
    if (run->removed || run->entered) {
        Rollback();
        return run->removed ? kEnterRemoved : kAlreadyEntered;
    }
    if (run->uploadedAt <= expiredAt) {
        Rollback();
        return kEnterExpired;
    }
    bool done;
    {
        StatementUse use(enterRun_);
        BindText(enterRun_, 1, id);
        sqlite3_bind_int64(enterRun_, 2, initials);
        sqlite3_bind_int64(enterRun_, 3, now);
        done = sqlite3_step(enterRun_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    }
    if (!done) Report("entering a run");
    done = done && DropOutrankedLocked(run->route, now);
    if (!done || !Commit()) {
        Rollback();
        return kEnterFailed;
    }
    ++localChanges_;
    run->entered = true;
    run->initials = initials;
    run->enteredAt = now;
    run->uploadedBy.clear();
    return kEntered;
}

// Works on any run not yet removed, entered or not. The row and its replay stay in the file, and
// only removed_at is set.
bool ScoredDb::RemoveRun(const std::string& id, int64_t now, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || !Begin()) {
        *error = SqliteError(db_, "database: cannot start a change");
        return false;
    }
    int changed = 0;
    {
        StatementUse use(removeRun_);
        BindText(removeRun_, 1, id);
        sqlite3_bind_int64(removeRun_, 2, now);
        if (sqlite3_step(removeRun_) != SQLITE_DONE) {
            *error = SqliteError(db_, "database: removing the run");
            Rollback();
            return false;
        }
        changed = sqlite3_changes(db_);
    }
    // Zero means that the id is unknown or the run was removed before; both give the same error,
    // and the first removal time is kept.
    if (changed != 1) {
        Rollback();
        *error = "no run " + id + " on the tables";
        return false;
    }
    if (!Commit()) {
        *error = SqliteError(db_, "database: committing the removal");
        Rollback();
        return false;
    }
    ++localChanges_;
    return true;
}

bool ScoredDb::TableRuns(std::vector<ScoredRunRow>* runs) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs->clear();
    if (db_ == nullptr) return false;
    // One read transaction, so every route's places come from one state.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        Report("reading the tables");
        return false;
    }
    bool ok = true;
    int64_t after = -1;
    while (ok) {
        int64_t route = -1;
        {
            StatementUse next(nextTableRoute_);
            sqlite3_bind_int64(nextTableRoute_, 1, after);
            ok = sqlite3_step(nextTableRoute_) == SQLITE_ROW;
            if (ok && sqlite3_column_type(nextTableRoute_, 0) != SQLITE_NULL) {
                route = sqlite3_column_int64(nextTableRoute_, 0);
            }
        }
        if (!ok || route < 0) break;
        StatementUse use(tableRuns_);
        sqlite3_bind_int64(tableRuns_, 1, route);
        sqlite3_bind_int(tableRuns_, 2, kScoredTablePlaces);
        int step;
        while ((step = sqlite3_step(tableRuns_)) == SQLITE_ROW) {
            ScoredRunRow run;
            ReadRow(tableRuns_, &run);
            runs->push_back(run);
        }
        ok = step == SQLITE_DONE;
        after = route;
    }
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (!ok) {
        Report("reading the tables");
        runs->clear();
    }
    return ok;
}

bool ScoredDb::ReplayOf(const std::string& id, std::string* replay, ScoredRunRow* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return false;
    StatementUse use(replayOf_);
    BindText(replayOf_, 1, id);
    const int step = sqlite3_step(replayOf_);
    if (step != SQLITE_ROW) {
        if (step != SQLITE_DONE) Report("reading a replay");
        return false;
    }
    ReadRow(replayOf_, run);
    const void* bytes = sqlite3_column_blob(replayOf_, kReplayColumn);
    const int size = sqlite3_column_bytes(replayOf_, kReplayColumn);
    replay->assign(static_cast<const char*>(bytes),
                   bytes != nullptr ? static_cast<size_t>(size) : 0);
    return true;
}

// A value to compare for equality with an earlier one from the same connection. The upper half
// moves when another connection commits, such as a removal from the command line, and the lower
// half counts changes made here: data_version 3 with 2 local changes gives 12884901890.
uint64_t ScoredDb::TablesVersion() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return 0;
    StatementUse use(dataVersion_);
    const uint64_t others = sqlite3_step(dataVersion_) == SQLITE_ROW
                                ? static_cast<uint64_t>(sqlite3_column_int64(dataVersion_, 0))
                                : 0;
    // Our own commits do not move data_version; count them beside it.
    return (others << 32) + localChanges_;
}

// Counts every stored run, including those not entered or removed, so it can exceed what the
// tables show. A failed query also gives 0.
int64_t ScoredDb::CountRuns() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return 0;
    StatementUse use(countRuns_);
    return sqlite3_step(countRuns_) == SQLITE_ROW ? sqlite3_column_int64(countRuns_, 0) : 0;
}
