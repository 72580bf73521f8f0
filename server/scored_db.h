// The score server's database: one SQLite file in WAL mode holding every
// verified run with its replay, whether and with which initials it was
// entered into the online tables, and whether moderation took it off them.
//
// Schema (version 2):
//   schema_version(version)          one row: the schema this file follows
//   runs(id, route, seed, time, distance, finished, frames, run_key, replay,
//        initials, uploaded_at, entered_at, entry_order, removed_at,
//        uploaded_by)
//   gone_runs(id, gone_at, outranked) ids of runs deleted: uploads that
//                                    expired unentered, entered runs that
//                                    fell below the kept places
// A run is on the tables once entered (entry_order set) and not removed.
// run_key identifies the run itself (ScoredVerify_RunKey) and is unique: any
// form of a stored run is that row. Uploads never entered expire; while they
// wait, uploaded_by holds the address that sent them, for the cap on
// waiting uploads per address (cleared when the run is entered). Of the
// entered runs, a route keeps its best kScoredKeptPlaces (twice the places
// shown, so that moderation can take runs off and the next ones still have
// their replays); the rest are deleted as they fall below. So the file
// stays bounded whatever the uploads: the kept places of every route, the
// waiting uploads, the removed runs, and the ids remembered a while.
//
// Every change is one transaction; every statement is prepared, with the
// values bound, never pasted into SQL. One connection serves all threads,
// one statement at a time.
#ifndef VANTOR_SERVER_SCORED_DB_H
#define VANTOR_SERVER_SCORED_DB_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

enum : int {
    kScoredSchemaVersion = 2,
    kScoredTablePlaces = 16,  // runs per route in the score file and on the page
    kScoredKeptPlaces = 32,   // entered runs kept per route
};

// One run as stored.
struct ScoredRunRow {
    std::string id;  // 32 hex digits
    uint32_t route;  // route number (index + 800)
    uint32_t seed;
    uint32_t time;      // frames
    uint32_t distance;  // metres
    bool finished;
    uint64_t frames;  // frames simulated to verify it
    bool entered;
    uint32_t initials;   // packed like a record's name; 0 until entered
    int64_t uploadedAt;  // seconds since 1970
    int64_t enteredAt;   // 0 until entered
    bool removed;
    std::string uploadedBy;  // the sender's address while it waits for its entry
};

class ScoredLog;

// Brings a stored replay of the first schema to the current one: its run
// key and the replay as the server now keeps it. False when the replay does
// not verify any more (the row then keeps what it had).
typedef std::function<bool(const std::string& replay, std::string* runKey, std::string* canonical)>
    ScoredRekeyFunction;

// The migration's choice among the stored forms of one run, the same for
// every store: each stored row goes in with its replay and gets its key from
// rekey; of rows that turn out to be one run, the one entered first stays,
// else the one uploaded first. The store then deletes the merged rows and
// rewrites the kept ones (their key and replay).
class ScoredRekeyMerge {
public:
    struct Kept {
        std::string id;
        std::string canonical;  // the replay as the server now keeps it
    };

    explicit ScoredRekeyMerge(const ScoredRekeyFunction& rekey) : rekey_(rekey) {}

    // One stored row; a replay that no longer verifies stays as it was.
    void Add(const std::string& id, const std::string& replay, bool entered, int64_t entryOrder,
             int64_t uploadedAt);

    const std::map<std::string, Kept>& KeptByKey() const { return kept_; }
    const std::vector<std::string>& Merged() const { return merged_; }

    // The log's line about the move; empty when there was nothing to move.
    std::string Summary() const;

private:
    // Earlier is kept: entered before waiting, then by entry, then upload.
    typedef std::tuple<bool, int64_t, int64_t, std::string> Order;

    ScoredRekeyFunction rekey_;
    std::map<std::string, Kept> kept_;
    std::map<std::string, Order> order_;  // by key, the kept row's
    std::vector<std::string> merged_;
    int64_t unverified_ = 0;
};

// What the score server keeps of its runs, whatever holds them: one
// SQLite file (ScoredDb) or a PostgreSQL database shared by several score
// servers (ScoredPgStore, scored_pg.h); ScoredStore_Open (scored_store.h)
// picks one. Every operation is one transaction; all may be called from many
// threads at once.
class ScoredStore {
public:
    virtual ~ScoredStore() {}

    // Where later database errors are told, with the database's reason
    // (null: nowhere).
    virtual void SetLog(ScoredLog* log) = 0;

    // Lets the database go; every later operation fails.
    virtual void Close() = 0;

    // The server's workers per processor for this store (settings'
    // workersPerProcessor).
    virtual unsigned WorkersPerProcessor() const { return 1; }

    enum AddResult { kAdded, kKnown, kKnownRemoved, kTooManyWaiting, kAddFailed };
    // Stores a verified run (its id, entry and removal fields are ignored;
    // uploadedAt and uploadedBy are the upload's) under a fresh id, unless a
    // run with the same key is stored already: then nothing changes (kKnown,
    // or kKnownRemoved when moderation took it off the tables). A new run is
    // refused (kTooManyWaiting) when its sender has maxWaiting uploads
    // waiting for their entry already (0: no cap). *stored is the run as
    // stored, new or known.
    virtual AddResult AddRun(const ScoredRunRow& run, const std::string& runKey,
                             const std::string& replay, unsigned maxWaiting,
                             ScoredRunRow* stored) = 0;

    // AddRun for a caller that must not wait for the commit: `done` gets
    // what AddRun would return, and the run as stored, once the run's
    // transaction is over, perhaps later and on another thread, perhaps
    // before this returns; it is called exactly once. Here, AddRun itself.
    using AddDone = std::function<void(AddResult result, const ScoredRunRow& stored)>;
    virtual void AddRunThen(const ScoredRunRow& run, const std::string& runKey,
                            const std::string& replay, unsigned maxWaiting, AddDone done) {
        ScoredRunRow stored;
        const AddResult result = AddRun(run, runKey, replay, maxWaiting, &stored);
        done(result, stored);
    }

    // Returns once every `done` handed to AddRunThen before has returned.
    virtual void FinishAdds() {}

    // Deletes the uploads never entered (nor removed) that were uploaded at
    // or before `cutoff`, keeping their ids as expired. Ids of runs deleted
    // at or before `forgetBefore` are forgotten. Returns the
    // number of uploads that expired, or -1 on a database error.
    virtual int64_t ExpireUploads(int64_t cutoff, int64_t now, int64_t forgetBefore) = 0;

    // Whether the id is that of a run deleted, and why.
    enum GoneReason { kNotGone, kGoneExpired, kGoneOutranked };
    virtual GoneReason Gone(const std::string& id) = 0;

    // The run with that key, if any.
    virtual bool FindRunByKey(const std::string& runKey, ScoredRunRow* run) = 0;

    // The run with that id, entered or not.
    virtual bool FindRun(const std::string& id, ScoredRunRow* run) = 0;

    enum EnterResult {
        kEntered,
        kAlreadyEntered,
        kEnterNotFound,
        kEnterRemoved,
        kEnterExpired,
        kEnterFailed
    };
    // Enters an uploaded run into the tables with its initials, once; an
    // upload made at or before expiredAt can no longer be entered.
    virtual EnterResult EnterRun(const std::string& id, uint32_t initials, int64_t now,
                                 int64_t expiredAt, ScoredRunRow* run) = 0;

    // Takes a run off the tables (it stays known, so uploading it again
    // does not bring it back). Returns false when there is no such run.
    virtual bool RemoveRun(const std::string& id, int64_t now, std::string* error) = 0;

    // The best kScoredTablePlaces entered runs of every route, by route, then
    // in the tables' order: distance descending, time ascending, and among
    // equal runs the one entered first.
    virtual bool TableRuns(std::vector<ScoredRunRow>* runs) = 0;

    // The uploaded bytes of a run on the tables.
    virtual bool ReplayOf(const std::string& id, std::string* replay, ScoredRunRow* run) = 0;

    // Changes whenever the tables may have changed, by this program or any
    // other that opened the same file (moderation from the command line).
    virtual uint64_t TablesVersion() = 0;

    // Runs stored in all (for tests and the log).
    virtual int64_t CountRuns() = 0;
};

class ScoredDb : public ScoredStore {
public:
    ScoredDb();
    ~ScoredDb() override;
    ScoredDb(const ScoredDb&) = delete;
    ScoredDb& operator=(const ScoredDb&) = delete;

    // Where later database errors are told, with SQLite's reason (null:
    // nowhere). Set before Open to have the migration's report too.
    void SetLog(ScoredLog* log) override;

    // Opens (creating when missing) the database file and brings its schema
    // to the current version; rekey brings the runs of the first schema to
    // the current identity (needed only when there are such runs). Refuses,
    // with SQLite's reason, a file of a newer schema, one that cannot be
    // written, and one that fails SQLite's quick check. Returns false with
    // *error set.
    bool Open(const std::string& path, std::string* error,
              const ScoredRekeyFunction& rekey = ScoredRekeyFunction());
    void Close() override;

    // ScoredStore.
    AddResult AddRun(const ScoredRunRow& run, const std::string& runKey, const std::string& replay,
                     unsigned maxWaiting, ScoredRunRow* stored) override;
    void AddRunThen(const ScoredRunRow& run, const std::string& runKey, const std::string& replay,
                    unsigned maxWaiting, AddDone done) override;
    void FinishAdds() override;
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

private:
    void CloseLocked();
    // The write-ahead log is copied into the database file by a thread of
    // its own on a connection of its own, so no writer holds the lock all
    // others wait for while pages are copied and the disk syncs.
    void StartCheckpoints(const std::string& path);
    void StopCheckpoints();
    void Checkpoints(const std::string& path);
    void CheckpointSoon();  // after a commit
    // Uploads are stored by a thread of their own, many to a transaction.
    struct QueuedAdd;
    void StartWriter();
    void StopWriter();
    void Writes();
    void AddBatch(const std::vector<std::unique_ptr<QueuedAdd>>& batch);
    AddResult AddOneLocked(const ScoredRunRow& run, const std::string& runKey,
                           const std::string& replay, unsigned maxWaiting, ScoredRunRow* stored);
    bool Exec(const char* sql, std::string* error);
    bool Migrate(const ScoredRekeyFunction& rekey, std::string* error);
    bool Rekey(const ScoredRekeyFunction& rekey, std::string* error);
    bool CheckIntegrity(const std::string& path, std::string* error);
    bool PrepareStatements(std::string* error);
    void Report(const char* what);
    int64_t CountWaitingLocked(const std::string& address);
    bool DropOutrankedLocked(uint32_t route, int64_t now);
    bool Prepare(sqlite3_stmt** statement, const char* sql, std::string* error);
    bool Begin();
    bool Commit();
    void Rollback();
    static void ReadRow(sqlite3_stmt* statement, ScoredRunRow* run);
    bool FindRunLocked(sqlite3_stmt* statement, const std::string& key, ScoredRunRow* run);

    std::mutex mutex_;
    sqlite3* db_;
    sqlite3_stmt* insertRun_;
    sqlite3_stmt* findById_;
    sqlite3_stmt* findByKey_;
    sqlite3_stmt* enterRun_;
    sqlite3_stmt* removeRun_;
    sqlite3_stmt* tableRuns_;
    sqlite3_stmt* nextTableRoute_;
    sqlite3_stmt* replayOf_;
    sqlite3_stmt* dataVersion_;
    sqlite3_stmt* countRuns_;
    sqlite3_stmt* countWaiting_;
    sqlite3_stmt* expireUploads_;
    sqlite3_stmt* forgetExpired_;
    sqlite3_stmt* deleteExpired_;
    sqlite3_stmt* findExpired_;
    sqlite3_stmt* markOutranked_;
    sqlite3_stmt* deleteOutranked_;
    uint64_t localChanges_;
    ScoredLog* log_;
    std::thread checkpointer_;
    std::mutex checkpointMutex_;
    std::condition_variable checkpointWake_;
    bool checkpointStop_;
    bool checkpointDue_;
    std::thread writer_;
    std::mutex addMutex_;                // never held with mutex_
    std::condition_variable addWake_;    // the writer's: adds came, or stop
    std::condition_variable addRoom_;    // room in the queue; a batch done
    std::vector<std::unique_ptr<QueuedAdd>> adds_;  // waiting to be stored
    bool writerOpen_;                    // adds are taken
    bool writerStop_;
    uint64_t addsTaken_;                 // handed to AddRunThen, in all
    uint64_t addsDone_;                  // their `done` returned
};

// 128 random bits from the kernel as 32 lower-case hex digits. Returns
// false when the kernel has no randomness to give.
bool ScoredDb_NewId(std::string* id);

// True for 32 lower-case hex digits.
bool ScoredDb_IsId(const std::string& text);

#endif
