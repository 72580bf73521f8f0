// The score server's database (see scored_db.h).
#include "server/scored_db.h"

#include <sqlite3.h>
#include <sys/random.h>

#include <cerrno>
#include <cstdio>

namespace {

// Keeps verified runs in one SQLite file, reached through one connection and a set of statements
// that Open prepares for reuse. Open, Close and the operations on runs hold mutex_ while they
// work, since connection and bindings are shared; FindRunLocked and CloseLocked expect it to be
// held already. AddRun stores a run, EnterRun gives it initials and a rank for ties, and RemoveRun
// only marks it, so the same run uploaded again is still recognised. Each of these changes does
// its checks and its write in one transaction. While no database is open, lookups and changes
// report failure.
const char kRunColumns[] =
    "id, route, seed, time, distance, finished, frames, initials, uploaded_at, entered_at, "
    "entry_order IS NOT NULL, removed_at IS NOT NULL";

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
};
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

// Everything starts null so that Close, which Open and the destructor both call, works on an
// object that was never opened.
ScoredDb::ScoredDb()
    : db_(nullptr),
      insertRun_(nullptr),
      findById_(nullptr),
      findByKey_(nullptr),
      enterRun_(nullptr),
      removeRun_(nullptr),
      tableRuns_(nullptr),
      replayOf_(nullptr),
      dataVersion_(nullptr),
      countRuns_(nullptr),
      localChanges_(0) {}

ScoredDb::~ScoredDb() { Close(); }

void ScoredDb::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseLocked();
}

// Also cleans up after an Open that failed halfway, and may run twice: finalizing a null statement
// does nothing, and each pointer is cleared.
void ScoredDb::CloseLocked() {
    sqlite3_stmt** statements[] = {&insertRun_, &findById_, &findByKey_,   &enterRun_, &removeRun_,
                                   &tableRuns_, &replayOf_, &dataVersion_, &countRuns_};
    // Statements go before the connection, because sqlite3_close refuses to close one that still
    // has unfinalized statements.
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

// IMMEDIATE takes the write lock at the start, so no other process can change what the transaction
// reads before it writes. If another process holds the lock, this waits up to the busy timeout set
// in Open, then fails.
bool ScoredDb::Begin() {
    return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool ScoredDb::Commit() {
    return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The result is ignored because SQLite may already have rolled back by itself after a failed
// commit, and then there is nothing left to undo.
void ScoredDb::Rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

// All steps share one transaction, so the file ends up at the new version or stays as it was. A
// second process opening the same file waits for the lock and then reads the version already
// raised.
bool ScoredDb::Migrate(std::string* error) {
    if (!Exec("BEGIN IMMEDIATE", error)) return false;
    int version = 0;
    sqlite3_stmt* query = nullptr;
    // In a new file the table does not exist, so preparing fails and version stays 0. The loop
    // below then runs kMigrations[0] and marks the schema as version 1.
    const bool haveTable = sqlite3_prepare_v2(db_, "SELECT version FROM schema_version", -1, &query,
                                              nullptr) == SQLITE_OK;
    if (haveTable) {
        if (sqlite3_step(query) == SQLITE_ROW) version = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
    // A newer schema is refused before anything is written, as this program's statements may not
    // fit it.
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
        const std::string mark =
            "UPDATE schema_version SET version = " + std::to_string(step + 1) + ";";
        if (!Exec(mark.c_str(), error)) {
            Rollback();
            return false;
        }
    }
    // A failed COMMIT needs no rollback here: Open then closes the connection, which drops the
    // open transaction.
    return Exec("COMMIT", error);
}

bool ScoredDb::Open(const std::string& path, std::string* error) {
    // Close takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so this
    // has to come before the lock below.
    Close();
    std::lock_guard<std::mutex> lock(mutex_);
    // One connection used by every thread in turn, under our own lock; the
    // library's own locking stays on as a second line of defence.
    if (sqlite3_open_v2(path.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = SqliteError(db_, ("database: cannot open " + path).c_str());
        // A failed open normally still leaves a handle, which holds the error text and must be
        // closed once that text has been read.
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
                       Exec("PRAGMA foreign_keys = ON;", error) && Migrate(error);
    std::string columns = kRunColumns;
    // The chain stops at the first failure, so error keeps the message of the step that failed.
    // Migration has to come first, because preparing a statement that names runs fails until the
    // table exists.
    const bool prepared =
        ready &&
        Prepare(&insertRun_,
                "INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, "
                "replay, uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                error) &&
        Prepare(&findById_, ("SELECT " + columns + " FROM runs WHERE id = ?1").c_str(), error) &&
        Prepare(&findByKey_, ("SELECT " + columns + " FROM runs WHERE run_key = ?1").c_str(),
                error) &&
        Prepare(&enterRun_,
                "UPDATE runs SET initials = ?2, entered_at = ?3, entry_order = "
                "(SELECT COALESCE(MAX(entry_order), 0) + 1 FROM runs) "
                "WHERE id = ?1 AND entry_order IS NULL AND removed_at IS NULL",
                error) &&
        Prepare(&removeRun_, "UPDATE runs SET removed_at = ?2 WHERE id = ?1 AND removed_at IS NULL",
                error) &&
        Prepare(&tableRuns_,
                ("SELECT " + columns +
                 " FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY route "
                 "ORDER BY distance DESC, time ASC, entry_order ASC) AS place FROM runs "
                 "WHERE entry_order IS NOT NULL AND removed_at IS NULL) "
                 "WHERE place <= ?1 ORDER BY route, place")
                    .c_str(),
                error) &&
        Prepare(&replayOf_,
                ("SELECT " + columns +
                 ", replay FROM runs WHERE id = ?1 AND entry_order IS NOT NULL AND "
                 "removed_at IS NULL")
                    .c_str(),
                error) &&
        Prepare(&dataVersion_, "PRAGMA data_version", error) &&
        Prepare(&countRuns_, "SELECT COUNT(*) FROM runs", error);
    if (!prepared) CloseLocked();
    return prepared;
}

// Reads by position, so the indexes must follow the order of kRunColumns; ReplayOf relies on the
// same count for its extra column. A NULL entered_at reads as 0, so use entered, not enteredAt, to
// tell whether a run was entered.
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
}

bool ScoredDb::FindRunLocked(sqlite3_stmt* statement, const std::string& key, ScoredRunRow* run) {
    if (db_ == nullptr) return false;
    StatementUse use(statement);
    // SQLite never treats a text value as equal to a blob. A run_key bound as text would therefore
    // match no row, even with identical bytes.
    if (statement == findByKey_) {
        BindBlob(statement, 1, key);
    } else {
        BindText(statement, 1, key);
    }
    // False covers a failed step as well as a missing row.
    if (sqlite3_step(statement) != SQLITE_ROW) return false;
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

ScoredDb::AddResult ScoredDb::AddRun(const ScoredRunRow& run, const std::string& runKey,
                                     const std::string& replay, ScoredRunRow* stored) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr || !Begin()) return kAddFailed;
    // The lookup runs inside the write transaction, so no other process can store the same key
    // between this check and the insert. For a known run, stored receives the existing row,
    // including its id.
    if (FindRunLocked(findByKey_, runKey, stored)) {
        Rollback();
        return stored->removed ? kKnownRemoved : kKnown;
    }
    // A fresh id colliding with a stored one is as likely as guessing one;
    // a second draw settles it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string id;
        if (!ScoredDb_NewId(&id)) break;
        // Reset at the end of each pass, which lets a second attempt bind and step the same
        // statement again.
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
        const int step = sqlite3_step(insertRun_);
        if (step == SQLITE_DONE) {
            if (!Commit()) break;
            *stored = run;
            // The copy of run may carry any state the caller left in it, so these fields are set
            // to what the new row holds.
            stored->id = id;
            stored->entered = false;
            stored->initials = 0;
            stored->enteredAt = 0;
            stored->removed = false;
            return kAdded;
        }
        // The key was checked above, so a constraint failure points to the id. It undoes just the
        // insert and leaves the transaction open, so the loop can draw again; other errors give
        // up.
        if (step != SQLITE_CONSTRAINT) break;
    }
    // A break leaves the loop's scope first, so the insert statement is already reset when the
    // transaction is rolled back.
    Rollback();
    return kAddFailed;
}

// A run can be entered once. Its entry_order is one more than the highest in the table, counting
// removed runs: after 7 comes 8, and the first entry gets 1. Numbers of removed runs are thus not
// handed out again, and later entries lose ties.
ScoredDb::EnterResult ScoredDb::EnterRun(const std::string& id, uint32_t initials, int64_t now,
                                         ScoredRunRow* run) {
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
    bool done;
    {
        StatementUse use(enterRun_);
        BindText(enterRun_, 1, id);
        sqlite3_bind_int64(enterRun_, 2, initials);
        sqlite3_bind_int64(enterRun_, 3, now);
        // An UPDATE that matches no row also ends with SQLITE_DONE, so the change count is what
        // proves the run was entered.
        done = sqlite3_step(enterRun_) == SQLITE_DONE && sqlite3_changes(db_) == 1;
    }
    if (!done || !Commit()) {
        Rollback();
        return kEnterFailed;
    }
    // Counted only after the commit, so a rolled-back change does not move TablesVersion. AddRun
    // leaves the counter alone, because a run not yet entered is on no table.
    ++localChanges_;
    run->entered = true;
    run->initials = initials;
    run->enteredAt = now;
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

// Returns the best kScoredTablePlaces runs of each route, routes in ascending order and best run
// first. Greater distance wins, then less time, then earlier entry: at equal distance, a run of
// 900 frames stands before one of 950.
bool ScoredDb::TableRuns(std::vector<ScoredRunRow>* runs) {
    std::lock_guard<std::mutex> lock(mutex_);
    runs->clear();
    if (db_ == nullptr) return false;
    StatementUse use(tableRuns_);
    sqlite3_bind_int(tableRuns_, 1, kScoredTablePlaces);
    int step;
    while ((step = sqlite3_step(tableRuns_)) == SQLITE_ROW) {
        ScoredRunRow run;
        ReadRow(tableRuns_, &run);
        runs->push_back(run);
    }
    // Any other result means that reading broke off, and runs may then hold only part of the
    // tables.
    return step == SQLITE_DONE;
}

// Gives out replays only of runs that are entered and not removed; for others it returns false and
// leaves replay and run untouched.
bool ScoredDb::ReplayOf(const std::string& id, std::string* replay, ScoredRunRow* run) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (db_ == nullptr) return false;
    StatementUse use(replayOf_);
    BindText(replayOf_, 1, id);
    if (sqlite3_step(replayOf_) != SQLITE_ROW) return false;
    ReadRow(replayOf_, run);
    // Column 12 is the replay, after the twelve of kRunColumns at 0 to 11. The memory belongs to
    // SQLite and is valid only until the statement is reset, so it is copied before returning. An
    // empty blob comes back as null, hence the size of 0 below.
    const void* bytes = sqlite3_column_blob(replayOf_, 12);
    const int size = sqlite3_column_bytes(replayOf_, 12);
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
