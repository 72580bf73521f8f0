// The score server's runs in PostgreSQL, shared by several score servers:
// the schema, rules and migrations of ScoredDb (scored_db.h) in
// PostgreSQL's dialect, so that any number of vantor-scored processes on
// one database serve one set of tables.
//
// What several servers need of it, and how each is kept:
// - one run per run_key: INSERT ... ON CONFLICT DO NOTHING, then the row
//   is read, so an upload accepted by one server is known to all;
// - entered once: the entry locks the run's row and is conditioned on
//   entry_order IS NULL; entry_order comes from a sequence;
// - the cap on waiting uploads per address is counted under a
//   transaction-level advisory lock on the address, the kept places of a
//   route are trimmed under one on the route;
// - every change that moves the tables (an entry with the runs it
//   outranks, a removal) sends NOTIFY; the store LISTENs on a connection
//   and thread of its own, and TablesVersion() moves when a notification
//   arrives, when its own commits changed the tables, and once after a
//   lost LISTEN connection is back (what it missed is read again).
//
// Every statement is prepared with its values bound. Every wait is
// bounded: connect_timeout, statement_timeout, the pool's wait for a
// connection, the LISTEN thread's poll. Passwords come from libpq itself
// (the URI, PGPASSWORD, PGPASSFILE) and are never shown: messages name
// the database by ScoredStore_ShownTarget.
#ifndef VANTOR_SERVER_SCORED_PG_H
#define VANTOR_SERVER_SCORED_PG_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/scored_db.h"

struct pg_conn;

// The channel every change of the tables is announced on.
extern const char kScoredPgChannel[];

class ScoredPgStore : public ScoredStore {
public:
    ScoredPgStore();
    ~ScoredPgStore() override;
    ScoredPgStore(const ScoredPgStore&) = delete;
    ScoredPgStore& operator=(const ScoredPgStore&) = delete;

    void SetLog(ScoredLog* log) override;

    // Connects to the database at the URI (postgresql://... or
    // postgres://...), brings its schema to the current version (one
    // server at a time) and starts listening for changes. Refuses, with
    // PostgreSQL's reason, a database that cannot be reached, one of a
    // newer schema and one that cannot be written. Returns false with
    // *error set (naming the database without its password).
    bool Open(const std::string& uri, std::string* error,
              const ScoredRekeyFunction& rekey = ScoredRekeyFunction());
    void Close() override;

    // ScoredStore.
    AddResult AddRun(const ScoredRunRow& run, const std::string& runKey, const std::string& replay,
                     unsigned maxWaiting, ScoredRunRow* stored) override;
    int64_t ExpireUploads(int64_t cutoff, int64_t now, int64_t forgetBefore) override;
    GoneReason Gone(const std::string& id) override;
    bool FindRunByKey(const std::string& runKey, ScoredRunRow* run) override;
    bool FindRun(const std::string& id, ScoredRunRow* run) override;
    EnterResult EnterRun(const std::string& id, uint32_t initials, int64_t now, int64_t expiredAt,
                         ScoredRunRow* run) override;
    bool RemoveRun(const std::string& id, int64_t now, std::string* error) override;
    bool TableRuns(std::vector<ScoredRunRow>* runs) override;
    bool ReplayOf(const std::string& id, std::string* replay, ScoredRunRow* run) override;
    uint64_t TablesVersion() override;
    int64_t CountRuns() override;

    // A worker spends more time waiting for this database's answers and
    // commits than simulating a replay: four per processor keep the
    // processors busy.
    unsigned WorkersPerProcessor() const override { return 4; }

    // The connections this store may hold for its operations at once (the
    // LISTEN connection is one more): as many as four processors' workers
    // wait on at once, so their commits share the database's disk syncs.
    static const int kPoolSize = 16;

private:
    class Connection;
    class Lease;
    friend class Lease;

    bool Connect(pg_conn** conn, std::string* error);
    bool Migrate(pg_conn* conn, const ScoredRekeyFunction& rekey, std::string* error);
    bool Rekey(pg_conn* conn, const ScoredRekeyFunction& rekey, std::string* error);
    pg_conn* Acquire();
    void Release(pg_conn* conn);
    void Report(pg_conn* conn, const char* what);
    void Listen(pg_conn* conn);
    bool StartListening(pg_conn** conn, std::string* error);
    void WaitToRetry(int milliseconds);
    bool Stopping();

    std::string uri_;
    std::string shown_;
    std::atomic<ScoredLog*> log_;
    std::atomic<uint64_t> version_;

    std::mutex poolMutex_;
    std::condition_variable poolFree_;
    std::vector<pg_conn*> idle_;
    int leased_;
    int open_;  // connections made, idle or leased
    bool closed_;

    std::mutex listenMutex_;
    std::condition_variable listenWake_;
    bool stopping_;
    std::thread listener_;
};

// The statement TableRuns runs, with the places per route as $1 (for the
// tests and benchmarks that look at its plan).
std::string ScoredPgStore_TableRunsSql();

#endif
