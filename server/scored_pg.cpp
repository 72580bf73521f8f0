// The score server's runs in PostgreSQL (see scored_pg.h).
#include "server/scored_pg.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <tuple>

#include "server/scored_log.h"
#include "server/scored_store.h"

const char kScoredPgChannel[] = "vantor_scored_tables";

namespace {

// The first key of every advisory lock this store takes, so that its locks
// stay apart from any other program's on the same database; the second
// key says what is locked.
const int kLockSpaceSchema = 0x56540001;   // the migration, one server at a time
const int kLockSpaceAddress = 0x56540002;  // the uploads waiting from one address
const int kLockSpaceRoute = 0x56540003;    // the kept places of one route

// Bounds on every wait: reaching the server, one statement (lock waits
// included), a free connection of the pool, the LISTEN thread's look at
// its socket and its back-off after losing it.
const char kConnectSeconds[] = "10";
const char kStatementMilliseconds[] = "15000";
const int kPoolWaitSeconds = 20;
const int kListenPollMilliseconds = 250;
const int kListenRetryFirstMilliseconds = 100;
const int kListenRetryMostMilliseconds = 5000;

const char kRunColumns[] =
    "id, route, seed, time, distance, finished, frames, initials, uploaded_at, "
    "COALESCE(entered_at, 0), entry_order IS NOT NULL, removed_at IS NOT NULL, "
    "COALESCE(uploaded_by, '')";
const int kReplayColumn = 13;  // after the run's columns, where a statement reads it

// Each step brings the schema from the version before it to its own number:
// ScoredDb's steps in PostgreSQL's types, with entry_order drawn from a
// sequence, which several servers share without a race.
const char* const kMigrations[] = {
    // 1: the first schema.
    "CREATE TABLE schema_version (version INTEGER NOT NULL);"
    "INSERT INTO schema_version (version) VALUES (0);"
    "CREATE TABLE runs ("
    "  id          TEXT PRIMARY KEY NOT NULL,"  // 128 random bits, hex
    "  route       BIGINT NOT NULL,"            // route number
    "  seed        BIGINT NOT NULL,"
    "  time        BIGINT NOT NULL,"  // frames
    "  distance    BIGINT NOT NULL,"  // metres
    "  finished    INTEGER NOT NULL,"
    "  frames      BIGINT NOT NULL,"            // frames simulated to verify it
    "  run_key     BYTEA NOT NULL UNIQUE,"      // SHA-256 of course, seed, stream
    "  replay      BYTEA NOT NULL,"             // the uploaded file
    "  initials    BIGINT NOT NULL DEFAULT 0,"  // packed like a record's name
    "  uploaded_at BIGINT NOT NULL,"
    "  entered_at  BIGINT,"
    "  entry_order BIGINT UNIQUE,"  // set when entered: ties go by it
    "  removed_at  BIGINT"
    ");"
    "CREATE SEQUENCE runs_entry_order OWNED BY runs.entry_order;"
    "CREATE INDEX runs_on_tables ON runs (route, distance DESC, time, entry_order)"
    "  WHERE entry_order IS NOT NULL AND removed_at IS NULL;",
    // 2: a run is identified by what it is, not by its bytes (the keys are
    // rebuilt after this step); uploads left unentered expire, and while
    // they wait their sender is known, for the cap per address.
    "ALTER TABLE runs ADD COLUMN uploaded_by TEXT;"
    "CREATE TABLE gone_runs ("  // ids of runs deleted, remembered for a while
    "  id          TEXT PRIMARY KEY NOT NULL,"
    "  gone_at     BIGINT NOT NULL,"
    "  outranked   INTEGER NOT NULL"  // 0: expired unentered, 1: fell off the kept places
    ");"
    "CREATE INDEX gone_runs_by_age ON gone_runs (gone_at);"
    "CREATE INDEX runs_waiting_by_sender ON runs (uploaded_by)"
    "  WHERE entry_order IS NULL AND removed_at IS NULL;"
    "CREATE INDEX runs_waiting_by_age ON runs (uploaded_at)"
    "  WHERE entry_order IS NULL AND removed_at IS NULL;",
};
const int kSchemaKeyedByBytes = 1;
const int kMigrationCount = sizeof kMigrations / sizeof kMigrations[0];
static_assert(kMigrationCount == kScoredSchemaVersion, "one migration per schema version");

struct StatementRec {
    const char* name;
    std::string sql;
};

// The entered runs of route $1 below place $2 in the tables' order.
const std::string kOutranked =
    "SELECT id FROM (SELECT id, ROW_NUMBER() OVER (ORDER BY distance DESC, time ASC, "
    "entry_order ASC) AS place FROM runs WHERE route = $1::bigint AND entry_order IS NOT NULL "
    "AND removed_at IS NULL) AS ranked WHERE place > $2::bigint";

}  // namespace

// The routes that have runs on the tables, one index probe each (a skip
// scan), then each route's best $1 places from the same index: a few
// hundred index entries read, however many runs are stored.
std::string ScoredPgStore_TableRunsSql() {
    return std::string(
               "WITH RECURSIVE routes (route) AS ("
               " (SELECT route FROM runs WHERE entry_order IS NOT NULL AND removed_at IS NULL "
               "ORDER BY route LIMIT 1)"
               " UNION ALL"
               " SELECT (SELECT r.route FROM runs r WHERE r.route > routes.route AND "
               "r.entry_order IS NOT NULL AND r.removed_at IS NULL ORDER BY r.route LIMIT 1)"
               " FROM routes WHERE routes.route IS NOT NULL) "
               "SELECT placed.* FROM routes CROSS JOIN LATERAL (SELECT ") +
           kRunColumns +
           ", entry_order AS tie FROM runs WHERE runs.route = routes.route AND entry_order IS "
           "NOT NULL AND removed_at IS NULL ORDER BY distance DESC, time ASC, entry_order ASC "
           "LIMIT $1::bigint) AS placed "
           "ORDER BY placed.route, placed.distance DESC, placed.time, placed.tie";
}

namespace {

// Every statement, prepared on each connection as it is made.
const std::vector<StatementRec>& Statements() {
    static const std::vector<StatementRec> statements = {
        {"find_by_id", std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1::text"},
        {"find_by_key",
         std::string("SELECT ") + kRunColumns + " FROM runs WHERE run_key = $1::bytea"},
        {"lock_by_id",
         std::string("SELECT ") + kRunColumns + " FROM runs WHERE id = $1::text FOR UPDATE"},
        {"lock_address", "SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpaceAddress) +
                             ", hashtext($1::text))"},
        {"lock_route",
         "SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpaceRoute) + ", $1::integer)"},
        {"count_waiting",
         "SELECT COUNT(*) FROM runs WHERE uploaded_by = $1::text AND entry_order IS NULL AND "
         "removed_at IS NULL"},
        // Any clash (the key, or a fresh id equal to a stored one) inserts
        // nothing; the caller reads which it was.
        {"insert_run",
         "INSERT INTO runs (id, route, seed, time, distance, finished, frames, run_key, replay, "
         "uploaded_at, uploaded_by) VALUES ($1::text, $2::bigint, $3::bigint, $4::bigint, "
         "$5::bigint, $6::integer, $7::bigint, $8::bytea, $9::bytea, $10::bigint, $11::text) "
         "ON CONFLICT DO NOTHING RETURNING id"},
        {"enter_run",
         "UPDATE runs SET initials = $2::bigint, entered_at = $3::bigint, uploaded_by = NULL, "
         "entry_order = nextval('runs_entry_order') "
         "WHERE id = $1::text AND entry_order IS NULL AND removed_at IS NULL"},
        // The conditions are repeated on the row itself: a run removed while
        // this waited for its lock is not deleted as outranked.
        {"drop_outranked",
         "WITH gone AS (DELETE FROM runs WHERE id IN (" + kOutranked +
             ") AND entry_order IS NOT NULL AND removed_at IS NULL RETURNING id) "
             "INSERT INTO gone_runs (id, gone_at, outranked) SELECT id, $3::bigint, 1 FROM gone "
             "ON CONFLICT (id) DO NOTHING"},
        {"remove_run",
         "UPDATE runs SET removed_at = $2::bigint WHERE id = $1::text AND removed_at IS NULL"},
        {"notify", "SELECT pg_notify($1::text, '')"},
        {"table_runs", ScoredPgStore_TableRunsSql()},
        {"replay_of", std::string("SELECT ") + kRunColumns +
                          ", replay FROM runs WHERE id = $1::text AND entry_order IS NOT NULL AND "
                          "removed_at IS NULL"},
        {"count_runs", "SELECT COUNT(*) FROM runs"},
        {"expire_uploads",
         "WITH gone AS (DELETE FROM runs WHERE entry_order IS NULL AND removed_at IS NULL AND "
         "uploaded_at <= $1::bigint RETURNING id), "
         "marked AS (INSERT INTO gone_runs (id, gone_at, outranked) SELECT id, $2::bigint, 0 "
         "FROM gone ON CONFLICT (id) DO NOTHING) "
         "SELECT COUNT(*) FROM gone"},
        {"forget_gone", "DELETE FROM gone_runs WHERE gone_at <= $1::bigint"},
        {"find_gone", "SELECT outranked FROM gone_runs WHERE id = $1::text"},
    };
    return statements;
}

// Frees a result when the scope ends, whatever the path.
class Result {
public:
    explicit Result(PGresult* result) : result_(result) {}
    ~Result() { PQclear(result_); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    PGresult* get() const { return result_; }
    bool Ok() const {
        const ExecStatusType status = PQresultStatus(result_);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    int Rows() const { return PQntuples(result_); }
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t Changed() const { return std::strtoll(PQcmdTuples(result_), nullptr, 10); }
    std::string Text(int row, int column) const {
        return std::string(PQgetvalue(result_, row, column),
                           static_cast<size_t>(PQgetlength(result_, row, column)));
    }
    int64_t Int(int row, int column) const {
        return std::strtoll(PQgetvalue(result_, row, column), nullptr, 10);
    }
    bool Bool(int row, int column) const { return PQgetvalue(result_, row, column)[0] == 't'; }

private:
    PGresult* result_;
};

// The values of one statement, bound as they are: text for numbers and
// words, binary for bytes.
class Params {
public:
    Params& Text(const std::string& text) {
        values_.push_back(text);
        formats_.push_back(0);
        return *this;
    }
    Params& Int(int64_t value) { return Text(std::to_string(value)); }
    Params& Bytes(const std::string& bytes) {
        values_.push_back(bytes);
        formats_.push_back(1);
        return *this;
    }

    PGresult* Run(PGconn* conn, const char* statement) const {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const std::string& value : values_) {
            values.push_back(value.data());
            lengths.push_back(static_cast<int>(value.size()));
        }
        return PQexecPrepared(conn, statement, static_cast<int>(values_.size()), values.data(),
                              lengths.data(), formats_.data(), 0);
    }
    // The same for a statement not prepared beforehand (migrations).
    PGresult* RunOnce(PGconn* conn, const char* sql) const {
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const std::string& value : values_) {
            values.push_back(value.data());
            lengths.push_back(static_cast<int>(value.size()));
        }
        return PQexecParams(conn, sql, static_cast<int>(values_.size()), nullptr, values.data(),
                            lengths.data(), formats_.data(), 0);
    }

private:
    std::vector<std::string> values_;
    std::vector<int> formats_;
};

// PostgreSQL's reason on one line.
std::string OneLine(const char* message) {
    std::string text;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        const bool space = *c == '\n' || *c == '\t' || *c == ' ';
        if (!space) {
            text += *c;
        } else if (!text.empty() && text.back() != ' ') {
            text += ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? "no reason given" : text;
}

std::string Reason(PGconn* conn, const Result* result = nullptr) {
    if (result != nullptr && result->get() != nullptr) {
        const char* message = PQresultErrorMessage(result->get());
        if (message != nullptr && message[0] != '\0') return OneLine(message);
    }
    return OneLine(conn != nullptr ? PQerrorMessage(conn) : "out of memory");
}

// Notices (a table already there, and the like) are the server talking to
// itself; they are not the log's business.
void IgnoreNotice(void*, const char*) {}

bool Simple(PGconn* conn, const char* sql, std::string* error) {
    Result result(PQexec(conn, sql));
    if (result.Ok()) return true;
    *error = Reason(conn, &result);
    return false;
}

bool Commit(PGconn* conn, std::string* error) {
    Result result(PQexec(conn, "COMMIT"));
    // COMMIT of a failed transaction answers ROLLBACK, and is no success.
    if (result.Ok() && std::string(PQcmdStatus(result.get())) == "COMMIT") return true;
    *error = result.Ok() ? "the transaction was rolled back" : Reason(conn, &result);
    return false;
}

void Rollback(PGconn* conn) { Result result(PQexec(conn, "ROLLBACK")); }

void ReadRow(const Result& result, int row, ScoredRunRow* run) {
    run->id = result.Text(row, 0);
    run->route = static_cast<uint32_t>(result.Int(row, 1));
    run->seed = static_cast<uint32_t>(result.Int(row, 2));
    run->time = static_cast<uint32_t>(result.Int(row, 3));
    run->distance = static_cast<uint32_t>(result.Int(row, 4));
    run->finished = result.Int(row, 5) != 0;
    run->frames = static_cast<uint64_t>(result.Int(row, 6));
    run->initials = static_cast<uint32_t>(result.Int(row, 7));
    run->uploadedAt = result.Int(row, 8);
    run->enteredAt = result.Int(row, 9);
    run->entered = result.Bool(row, 10);
    run->removed = result.Bool(row, 11);
    run->uploadedBy = result.Text(row, 12);
}

bool Unescaped(const char* text, std::string* bytes) {
    size_t size = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &size);
    if (raw == nullptr) return false;
    bytes->assign(reinterpret_cast<const char*>(raw), size);
    PQfreemem(raw);
    return true;
}

}  // namespace

// A connection of the pool for the length of one operation.
class ScoredPgStore::Lease {
public:
    explicit Lease(ScoredPgStore* store) : store_(store), conn_(store->Acquire()) {}
    ~Lease() {
        if (conn_ != nullptr) store_->Release(conn_);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    PGconn* get() const { return conn_; }

private:
    ScoredPgStore* store_;
    PGconn* conn_;
};

ScoredPgStore::ScoredPgStore()
    : log_(nullptr), version_(1), leased_(0), open_(0), closed_(true), stopping_(false) {}

ScoredPgStore::~ScoredPgStore() { Close(); }

void ScoredPgStore::SetLog(ScoredLog* log) { log_ = log; }

void ScoredPgStore::Report(PGconn* conn, const char* what) {
    ScoredLog* log = log_.load();
    if (log != nullptr) log->Line(std::string("database: ") + what + ": " + Reason(conn));
}

bool ScoredPgStore::Connect(PGconn** out, std::string* error) {
    // The URI's own settings override these defaults, as they come after.
    const char* keys[] = {"connect_timeout",  "keepalives",
                          "keepalives_idle",  "keepalives_interval",
                          "keepalives_count", "fallback_application_name",
                          "dbname",           nullptr};
    const char* values[] = {kConnectSeconds, "1",          "30",   "10", "3",
                            "vantor-scored", uri_.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 1);
    if (conn == nullptr || PQstatus(conn) != CONNECTION_OK) {
        *error = Reason(conn);
        PQfinish(conn);
        return false;
    }
    PQsetNoticeProcessor(conn, IgnoreNotice, nullptr);
    {
        Result timeout(Params()
                           .Text(kStatementMilliseconds)
                           .RunOnce(conn, "SELECT set_config('statement_timeout', $1, false)"));
        if (!timeout.Ok()) {
            *error = Reason(conn, &timeout);
            PQfinish(conn);
            return false;
        }
    }
    *out = conn;
    return true;
}

namespace {

bool PrepareAll(PGconn* conn, std::string* error) {
    for (const StatementRec& statement : Statements()) {
        Result prepared(PQprepare(conn, statement.name, statement.sql.c_str(), 0, nullptr));
        if (!prepared.Ok()) {
            *error = std::string("preparing ") + statement.name + ": " + Reason(conn, &prepared);
            return false;
        }
    }
    return true;
}

}  // namespace

bool ScoredPgStore::Open(const std::string& uri, std::string* error,
                         const ScoredRekeyFunction& rekey) {
    Close();
    uri_ = uri;
    shown_ = ScoredStore_ShownTarget(uri);
    PGconn* conn = nullptr;
    std::string reason;
    bool ready =
        Connect(&conn, &reason) && Migrate(conn, rekey, &reason) && PrepareAll(conn, &reason);
    PGconn* listening = nullptr;
    ready = ready && StartListening(&listening, &reason);
    if (!ready) {
        PQfinish(conn);
        *error = "database " + shown_ + ": " + reason;
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(poolMutex_);
        idle_.push_back(conn);
        open_ = 1;
        leased_ = 0;
        closed_ = false;
    }
    {
        std::lock_guard<std::mutex> lock(listenMutex_);
        stopping_ = false;
    }
    listener_ = std::thread(&ScoredPgStore::Listen, this, listening);
    return true;
}

void ScoredPgStore::Close() {
    {
        std::lock_guard<std::mutex> lock(listenMutex_);
        stopping_ = true;
    }
    listenWake_.notify_all();
    if (listener_.joinable()) listener_.join();
    std::unique_lock<std::mutex> lock(poolMutex_);
    closed_ = true;
    poolFree_.notify_all();
    // Operations in progress end within their statement's timeout.
    poolFree_.wait_for(lock, std::chrono::seconds(kPoolWaitSeconds),
                       [this] { return leased_ == 0; });
    for (PGconn* conn : idle_) PQfinish(conn);
    idle_.clear();
    open_ = leased_;
}

PGconn* ScoredPgStore::Acquire() {
    std::unique_lock<std::mutex> lock(poolMutex_);
    const bool free = poolFree_.wait_for(lock, std::chrono::seconds(kPoolWaitSeconds), [this] {
        return closed_ || !idle_.empty() || open_ < kPoolSize;
    });
    if (closed_) return nullptr;
    if (!free) {
        ScoredLog* log = log_.load();
        if (log != nullptr) log->Line("database: no connection came free in time");
        return nullptr;
    }
    PGconn* conn = nullptr;
    if (!idle_.empty()) {
        conn = idle_.back();
        idle_.pop_back();
        if (PQstatus(conn) == CONNECTION_OK) {
            ++leased_;
            return conn;
        }
        // Lost since its last use: a new one takes its place.
        PQfinish(conn);
        conn = nullptr;
    } else {
        ++open_;
    }
    ++leased_;
    lock.unlock();
    std::string reason;
    if (Connect(&conn, &reason) && PrepareAll(conn, &reason)) return conn;
    PQfinish(conn);
    ScoredLog* log = log_.load();
    if (log != nullptr) log->Line("database " + shown_ + ": cannot connect: " + reason);
    lock.lock();
    --open_;
    --leased_;
    poolFree_.notify_one();
    return nullptr;
}

void ScoredPgStore::Release(PGconn* conn) {
    // Every operation ends its transaction; one that did not (a lost
    // connection in the middle) must not hand it to the next.
    if (PQstatus(conn) == CONNECTION_OK && PQtransactionStatus(conn) != PQTRANS_IDLE) {
        Rollback(conn);
    }
    std::lock_guard<std::mutex> lock(poolMutex_);
    --leased_;
    if (closed_ || PQstatus(conn) != CONNECTION_OK) {
        PQfinish(conn);
        --open_;
    } else {
        idle_.push_back(conn);
    }
    poolFree_.notify_one();
}

bool ScoredPgStore::Migrate(PGconn* conn, const ScoredRekeyFunction& rekey, std::string* error) {
    if (!Simple(conn, "BEGIN", error)) return false;
    // Servers started at once take turns; the second finds the work done.
    const std::string lockSql =
        "SELECT pg_advisory_xact_lock(" + std::to_string(kLockSpaceSchema) + ", 0)";
    int version = 0;
    bool ok = Simple(conn, lockSql.c_str(), error);
    if (ok) {
        Result exists(PQexec(conn, "SELECT to_regclass('schema_version') IS NOT NULL"));
        ok = exists.Ok() && exists.Rows() == 1;
        if (!ok) *error = Reason(conn, &exists);
        if (ok && exists.Bool(0, 0)) {
            Result stored(PQexec(conn, "SELECT version FROM schema_version"));
            ok = stored.Ok();
            if (!ok) *error = Reason(conn, &stored);
            if (ok && stored.Rows() > 0) version = static_cast<int>(stored.Int(0, 0));
        }
    }
    if (ok && version > kScoredSchemaVersion) {
        *error = "schema version " + std::to_string(version) + " is newer than this program's (" +
                 std::to_string(kScoredSchemaVersion) + ")";
        ok = false;
    }
    for (int step = version; ok && step < kScoredSchemaVersion; ++step) {
        ok = Simple(conn, kMigrations[step], error);
        if (ok && step == kSchemaKeyedByBytes) ok = Rekey(conn, rekey, error);
    }
    // Written even when nothing moved: a database this server cannot
    // write is refused now rather than at the first upload.
    if (ok) {
        Result mark(Params()
                        .Int(kScoredSchemaVersion)
                        .RunOnce(conn, "UPDATE schema_version SET version = $1::integer"));
        ok = mark.Ok();
        if (!ok) *error = Reason(conn, &mark);
    }
    if (ok) ok = Commit(conn, error);
    if (!ok) Rollback(conn);
    return ok;
}

// Every stored run gets the key of the run it is and the replay in the
// form the server keeps; runs that turn out to be one keep the earliest
// entry, the other rows go. As ScoredDb does it.
bool ScoredPgStore::Rekey(PGconn* conn, const ScoredRekeyFunction& rekey, std::string* error) {
    Result rows(PQexec(conn,
                       "SELECT id, replay, entry_order IS NULL, COALESCE(entry_order, 0), "
                       "uploaded_at FROM runs"));
    if (!rows.Ok()) {
        *error = "reading the runs to migrate: " + Reason(conn, &rows);
        return false;
    }
    if (rows.Rows() > 0 && !rekey) {
        *error = "the runs of schema 1 need the game's routes to be moved to schema " +
                 std::to_string(kScoredSchemaVersion);
        return false;
    }
    ScoredRekeyMerge merge(rekey);
    for (int row = 0; row < rows.Rows(); ++row) {
        std::string replay;
        // A replay that cannot be read back counts as one that does not verify.
        if (!Unescaped(PQgetvalue(rows.get(), row, 1), &replay)) replay.clear();
        merge.Add(rows.Text(row, 0), replay, !rows.Bool(row, 2), rows.Int(row, 3),
                  rows.Int(row, 4));
    }
    for (const std::string& id : merge.Merged()) {
        Result drop(Params().Text(id).RunOnce(conn, "DELETE FROM runs WHERE id = $1::text"));
        if (!drop.Ok()) {
            *error = "migrating the runs: " + Reason(conn, &drop);
            return false;
        }
    }
    for (const auto& kept : merge.KeptByKey()) {
        Result update(Params()
                          .Text(kept.second.id)
                          .Bytes(kept.first)
                          .Bytes(kept.second.canonical)
                          .RunOnce(conn,
                                   "UPDATE runs SET run_key = $2::bytea, replay = $3::bytea "
                                   "WHERE id = $1::text"));
        if (!update.Ok()) {
            *error = "migrating the runs: " + Reason(conn, &update);
            return false;
        }
    }
    ScoredLog* log = log_.load();
    const std::string summary = merge.Summary();
    if (log != nullptr && !summary.empty()) log->Line(summary);
    return true;
}

bool ScoredPgStore::StartListening(PGconn** out, std::string* error) {
    PGconn* conn = nullptr;
    if (!Connect(&conn, error)) return false;
    // LISTEN takes a name, not a value; the channel is our own constant.
    Result listening(PQexec(conn, (std::string("LISTEN ") + kScoredPgChannel).c_str()));
    if (!listening.Ok()) {
        *error = "listening for changes: " + Reason(conn, &listening);
        PQfinish(conn);
        return false;
    }
    *out = conn;
    return true;
}

void ScoredPgStore::WaitToRetry(int milliseconds) {
    std::unique_lock<std::mutex> lock(listenMutex_);
    listenWake_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return stopping_; });
}

bool ScoredPgStore::Stopping() {
    std::lock_guard<std::mutex> lock(listenMutex_);
    return stopping_;
}

void ScoredPgStore::Listen(PGconn* conn) {
    int retry = kListenRetryFirstMilliseconds;
    while (!Stopping()) {
        if (conn == nullptr) {
            WaitToRetry(retry);
            if (Stopping()) break;
            std::string reason;
            if (!StartListening(&conn, &reason)) {
                retry = std::min(retry * 2, kListenRetryMostMilliseconds);
                continue;
            }
            retry = kListenRetryFirstMilliseconds;
            ScoredLog* log = log_.load();
            if (log != nullptr) log->Line("database: listening for changes again");
            // What changed while nobody listened is read again.
            ++version_;
        }
        pollfd watched = {PQsocket(conn), POLLIN, 0};
        const int ready = poll(&watched, 1, kListenPollMilliseconds);
        bool lost = ready < 0 && errno != EINTR;
        if (ready > 0) lost = PQconsumeInput(conn) == 0;
        bool notified = false;
        while (PGnotify* notice = PQnotifies(conn)) {
            notified = true;
            PQfreemem(notice);
        }
        if (notified) ++version_;
        if (lost || PQstatus(conn) != CONNECTION_OK) {
            Report(conn, "lost the connection that listens for changes");
            PQfinish(conn);
            conn = nullptr;
        }
    }
    PQfinish(conn);
}

namespace {

// One row by a statement and its values; false when there is none or the
// statement failed (*failed then says so).
bool OneRun(PGconn* conn, const char* statement, const Params& params, ScoredRunRow* run,
            bool* failed) {
    Result found(params.Run(conn, statement));
    *failed = !found.Ok();
    if (*failed || found.Rows() != 1) return false;
    ReadRow(found, 0, run);
    return true;
}

}  // namespace

bool ScoredPgStore::FindRun(const std::string& id, ScoredRunRow* run) {
    Lease lease(this);
    if (lease.get() == nullptr) return false;
    bool failed = false;
    const bool found = OneRun(lease.get(), "find_by_id", Params().Text(id), run, &failed);
    if (failed) Report(lease.get(), "looking up a run");
    return found;
}

bool ScoredPgStore::FindRunByKey(const std::string& runKey, ScoredRunRow* run) {
    Lease lease(this);
    if (lease.get() == nullptr) return false;
    bool failed = false;
    const bool found = OneRun(lease.get(), "find_by_key", Params().Bytes(runKey), run, &failed);
    if (failed) Report(lease.get(), "looking up a run");
    return found;
}

ScoredStore::AddResult ScoredPgStore::AddRun(const ScoredRunRow& run, const std::string& runKey,
                                             const std::string& replay, unsigned maxWaiting,
                                             ScoredRunRow* stored) {
    Lease lease(this);
    PGconn* conn = lease.get();
    std::string reason;
    if (conn == nullptr) return kAddFailed;
    // Without a cap on waiting uploads nothing is counted, and the insert
    // alone is the change: it commits by itself, which saves the database
    // two round trips an upload. With the cap, the count and the insert are
    // one transaction.
    const bool counted = maxWaiting > 0;
    if (counted && !Simple(conn, "BEGIN", &reason)) {
        Report(conn, "cannot start a change");
        return kAddFailed;
    }
    auto endChange = [&] {
        if (counted) Rollback(conn);
    };
    bool failed = false;
    // Uncounted, a known run is found by its insert doing nothing (read
    // below): most uploads are new runs, and they are stored in one round
    // trip.
    if (counted && OneRun(conn, "find_by_key", Params().Bytes(runKey), stored, &failed)) {
        endChange();
        return stored->removed ? kKnownRemoved : kKnown;
    }
    if (!failed && counted) {
        // Counted with the address locked until this transaction ends, so
        // uploads from one address to several servers at once are counted
        // one after the other.
        Result locked(Params().Text(run.uploadedBy).Run(conn, "lock_address"));
        Result waiting(Params().Text(run.uploadedBy).Run(conn, "count_waiting"));
        failed = !locked.Ok() || !waiting.Ok() || waiting.Rows() != 1;
        if (!failed && waiting.Int(0, 0) >= static_cast<int64_t>(maxWaiting)) {
            Rollback(conn);
            return kTooManyWaiting;
        }
    }
    // A fresh id colliding with a stored one is as likely as guessing one;
    // a second draw settles it. The same run stored by another server in
    // the meantime makes the insert do nothing, and is then read.
    for (int attempt = 0; !failed && attempt < 2; ++attempt) {
        std::string id;
        if (!ScoredDb_NewId(&id)) break;
        Result inserted(Params()
                            .Text(id)
                            .Int(run.route)
                            .Int(run.seed)
                            .Int(run.time)
                            .Int(run.distance)
                            .Int(run.finished ? 1 : 0)
                            .Int(static_cast<int64_t>(run.frames))
                            .Bytes(runKey)
                            .Bytes(replay)
                            .Int(run.uploadedAt)
                            .Text(run.uploadedBy)
                            .Run(conn, "insert_run"));
        if (!inserted.Ok()) {
            failed = true;
            break;
        }
        if (inserted.Rows() == 1) {
            if (counted && !Commit(conn, &reason)) {
                Report(conn, "storing a run");
                Rollback(conn);
                return kAddFailed;
            }
            *stored = run;
            stored->id = id;
            stored->entered = false;
            stored->initials = 0;
            stored->enteredAt = 0;
            stored->removed = false;
            return kAdded;
        }
        if (OneRun(conn, "find_by_key", Params().Bytes(runKey), stored, &failed)) {
            endChange();
            return stored->removed ? kKnownRemoved : kKnown;
        }
    }
    if (failed) Report(conn, "storing a run");
    endChange();
    return kAddFailed;
}

int64_t ScoredPgStore::ExpireUploads(int64_t cutoff, int64_t now, int64_t forgetBefore) {
    Lease lease(this);
    PGconn* conn = lease.get();
    std::string reason;
    if (conn == nullptr) return -1;
    if (!Simple(conn, "BEGIN", &reason)) {
        Report(conn, "cannot start a change");
        return -1;
    }
    Result expired(Params().Int(cutoff).Int(now).Run(conn, "expire_uploads"));
    bool ok = expired.Ok() && expired.Rows() == 1;
    if (ok) {
        Result forgotten(Params().Int(forgetBefore).Run(conn, "forget_gone"));
        ok = forgotten.Ok();
    }
    if (ok) ok = Commit(conn, &reason);
    if (!ok) {
        Report(conn, "expiring uploads");
        Rollback(conn);
        return -1;
    }
    return expired.Int(0, 0);
}

ScoredStore::GoneReason ScoredPgStore::Gone(const std::string& id) {
    Lease lease(this);
    if (lease.get() == nullptr) return kNotGone;
    Result found(Params().Text(id).Run(lease.get(), "find_gone"));
    if (!found.Ok()) Report(lease.get(), "looking up a deleted run");
    if (!found.Ok() || found.Rows() != 1) return kNotGone;
    return found.Int(0, 0) != 0 ? kGoneOutranked : kGoneExpired;
}

ScoredStore::EnterResult ScoredPgStore::EnterRun(const std::string& id, uint32_t initials,
                                                 int64_t now, int64_t expiredAt,
                                                 ScoredRunRow* run) {
    Lease lease(this);
    PGconn* conn = lease.get();
    std::string reason;
    if (conn == nullptr) return kEnterFailed;
    if (!Simple(conn, "BEGIN", &reason)) {
        Report(conn, "cannot start a change");
        return kEnterFailed;
    }
    // The run's row stays locked until the end: an entry of the same run
    // on another server waits, then finds it entered.
    bool failed = false;
    if (!OneRun(conn, "lock_by_id", Params().Text(id), run, &failed)) {
        if (failed) Report(conn, "entering a run");
        Rollback(conn);
        return failed ? kEnterFailed : kEnterNotFound;
    }
    if (run->removed || run->entered) {
        Rollback(conn);
        return run->removed ? kEnterRemoved : kAlreadyEntered;
    }
    if (run->uploadedAt <= expiredAt) {
        Rollback(conn);
        return kEnterExpired;
    }
    Result entered(Params().Text(id).Int(initials).Int(now).Run(conn, "enter_run"));
    bool done = entered.Ok() && entered.Changed() == 1;
    // The route's kept places are trimmed one entry at a time, so two
    // entries at once on two servers still leave kScoredKeptPlaces.
    if (done) {
        Result locked(Params().Int(run->route).Run(conn, "lock_route"));
        Result dropped(
            Params().Int(run->route).Int(kScoredKeptPlaces).Int(now).Run(conn, "drop_outranked"));
        Result told(Params().Text(kScoredPgChannel).Run(conn, "notify"));
        done = locked.Ok() && dropped.Ok() && told.Ok();
    }
    if (done) done = Commit(conn, &reason);
    if (!done) {
        Report(conn, "entering a run");
        Rollback(conn);
        return kEnterFailed;
    }
    ++version_;
    run->entered = true;
    run->initials = initials;
    run->enteredAt = now;
    run->uploadedBy.clear();
    return kEntered;
}

bool ScoredPgStore::RemoveRun(const std::string& id, int64_t now, std::string* error) {
    Lease lease(this);
    PGconn* conn = lease.get();
    if (conn == nullptr) {
        *error = "database " + shown_ + ": no connection";
        return false;
    }
    std::string reason;
    if (!Simple(conn, "BEGIN", &reason)) {
        *error = "database: cannot start a change: " + reason;
        return false;
    }
    Result removed(Params().Text(id).Int(now).Run(conn, "remove_run"));
    if (!removed.Ok()) {
        *error = "database: removing the run: " + Reason(conn, &removed);
        Rollback(conn);
        return false;
    }
    if (removed.Changed() != 1) {
        Rollback(conn);
        *error = "no run " + id + " on the tables";
        return false;
    }
    Result told(Params().Text(kScoredPgChannel).Run(conn, "notify"));
    if (!told.Ok() || !Commit(conn, &reason)) {
        *error = "database: committing the removal: " + (told.Ok() ? reason : Reason(conn, &told));
        Rollback(conn);
        return false;
    }
    ++version_;
    return true;
}

bool ScoredPgStore::TableRuns(std::vector<ScoredRunRow>* runs) {
    runs->clear();
    Lease lease(this);
    if (lease.get() == nullptr) return false;
    Result table(Params().Int(kScoredTablePlaces).Run(lease.get(), "table_runs"));
    if (!table.Ok()) {
        Report(lease.get(), "reading the tables");
        return false;
    }
    runs->resize(static_cast<size_t>(table.Rows()));
    for (int row = 0; row < table.Rows(); ++row) ReadRow(table, row, &(*runs)[row]);
    return true;
}

bool ScoredPgStore::ReplayOf(const std::string& id, std::string* replay, ScoredRunRow* run) {
    Lease lease(this);
    if (lease.get() == nullptr) return false;
    Result found(Params().Text(id).Run(lease.get(), "replay_of"));
    if (!found.Ok()) {
        Report(lease.get(), "reading a replay");
        return false;
    }
    if (found.Rows() != 1) return false;
    ReadRow(found, 0, run);
    if (!Unescaped(PQgetvalue(found.get(), 0, kReplayColumn), replay)) {
        Report(lease.get(), "reading a replay");
        return false;
    }
    return true;
}

uint64_t ScoredPgStore::TablesVersion() { return version_.load(); }

int64_t ScoredPgStore::CountRuns() {
    Lease lease(this);
    if (lease.get() == nullptr) return 0;
    Result counted(Params().Run(lease.get(), "count_runs"));
    if (!counted.Ok() || counted.Rows() != 1) {
        Report(lease.get(), "counting the runs");
        return 0;
    }
    return counted.Int(0, 0);
}
