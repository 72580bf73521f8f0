// What the score server answers, apart from HTTP itself: requests come in
// as plain records (the HTTP layer has read, bounded and decoded them), and
// answers go out the same way, so the whole behaviour can be tested without
// a socket.
//
//   GET  /sw/vntr/score.dat      the online score table (record file format)
//   POST /sw/vntr/hsentry/0/     a replay upload; "**ID:<id>" when verified
//   GET  /sw/vntr/hsentry/1/     the entry page of an upload (?UNIQUE_ID=<id>)
//   POST /sw/vntr/hsentry/1/     its form: the initials, entered once
//   GET  /                       the leaderboard
//   GET  /replay/<id>.replay     the uploaded replay of a run on the tables
//   GET  /style.css              the pages' style sheet
//   GET  /watch/<id>             the run viewer's page for a run on the tables
//   GET  /viewer/<digest>/<name> the run viewer's files (scored_viewer.h)
//   GET  /play                   the whole game in a page (the web build's)
//   GET  /play/<digest>/<name>   the game page's files (scored_viewer.h)
// Paths may come in absolute form ("http://host/sw/vntr/score.dat"), as a
// proxy passes them on. HEAD is answered like GET.
#ifndef VANTOR_SERVER_SCORED_SERVICE_H
#define VANTOR_SERVER_SCORED_SERVICE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "game/car.course.h"
#include "server/scored_db.h"
#include "server/scored_limits.h"
#include "server/scored_log.h"
#include "server/scored_metrics.h"
#include "server/scored_settings.h"
#include "server/scored_viewer.h"

extern const char kScoredScorePath[];   // "/sw/vntr/score.dat"
extern const char kScoredUploadPath[];  // "/sw/vntr/hsentry/0/"

struct ScoredRequest {
    std::string method;  // "GET", "HEAD", "POST", ...
    std::string path;    // as sent: origin or absolute form, without the query
    std::map<std::string, std::string> query;
    std::string contentType;
    std::string acceptEncoding;  // the Accept-Encoding header
    std::string body;
    std::string client;  // the address limits count against
    // Came in on the operators' address (--metrics-listen), which answers
    // /metrics and nothing else.
    bool metricsListener = false;
    // Set by Admit: the upload was counted against the address's rate when
    // its header arrived, so Handle does not count it again.
    bool admitted = false;
};

struct ScoredResponse {
    int status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The path of a request target: the absolute form loses its scheme and
// host ("http://h/x" is "/x"), the query is dropped.
std::string ScoredService_OriginPath(const std::string& target);

class ScoredService {
public:
    // routes, db, the viewer and the game page (null: none) must outlive
    // the service; routes, the viewer and the game page are only read.
    ScoredService(const ScoredSettings& settings, const CourseTableRec& routes, ScoredStore& db,
                  ScoredLog& log, const ScoredViewer* viewer = nullptr,
                  const ScoredViewer* play = nullptr);

    // Decides from the request line and header alone, before any of the
    // body is read, whether the request may go on: an upload over its
    // address's rate is refused here (429 with Retry-After), so a greedy
    // client never makes the server hold its body. Returns true and marks
    // the request admitted, or false with the refusal to send (the
    // connection then closes). The body must still be empty.
    bool Admit(ScoredRequest* request, ScoredResponse* refusal);

    ~ScoredService();
    ScoredService(const ScoredService&) = delete;
    ScoredService& operator=(const ScoredService&) = delete;

    // Answers the request at once when what it asks for is held in memory
    // (the score file, the leaderboard, the style sheet, the viewer's
    // files): no database, no re-run, no lock, so an I/O thread may answer
    // it itself. Returns false, touching nothing, for every other request,
    // which goes to Handle.
    bool HandleFromMemory(const ScoredRequest& request, ScoredResponse* response);

    // Answers one request; may be called from many threads at once. An
    // upload that did not pass Admit is admitted here first.
    void Handle(const ScoredRequest& request, ScoredResponse* response);

    // Handle for a worker that is not to wait for the database: `done` gets
    // the answer, once; an upload's after its commit, perhaps later and on
    // another thread (the store's), everything else's before this returns.
    void HandleThen(const ScoredRequest& request, std::function<void(ScoredResponse)> done);

    // Returns once every answer HandleThen owes is given.
    void FinishAnswers();

    // The current score file's bytes.
    std::string ScoreFile();

    // Builds the tables again when the database changed since they were
    // made, by this server or any other process (moderation from the
    // command line). A thread of the service's own calls it every second;
    // tests call it when they need it now.
    void CheckForChanges();

    // The operators' counts; the HTTP side adds its own to them.
    ScoredMetrics& Metrics() { return metrics_; }

    // The clock uploads are dated and expired by, in seconds since 1970
    // (tests set their own).
    void SetClock(const std::function<int64_t()>& clock);

private:
    void Route(const ScoredRequest& request, ScoredResponse* response);
    // Counts an upload against its address's rate; false with the 429 made.
    bool AllowUpload(const std::string& client, ScoredResponse* refusal);
    void MetricsAnswer(const ScoredRequest& request, ScoredResponse* response);
    // The handlers, one signature for the table of routes.
    void ScoreDat(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void Leaderboard(const ScoredRequest& request, const std::string& path,
                     ScoredResponse* response);
    void StyleSheet(const ScoredRequest& request, const std::string& path,
                    ScoredResponse* response);
    void Upload(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    struct VerifiedUpload;
    // An upload's admission, form and re-run: false with the refusal made.
    bool VerifyUpload(const ScoredRequest& request, VerifiedUpload* upload,
                      ScoredResponse* response);
    // The answer to an upload once the store has it.
    void UploadStored(const std::string& client, ScoredStore::AddResult added,
                      const ScoredRunRow& stored, ScoredResponse* response);
    void EntryPage(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void Enter(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void Replay(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void WatchPage(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void ViewerFile(const ScoredRequest& request, const std::string& path,
                    ScoredResponse* response);
    void PlayPage(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    void PlayFile(const ScoredRequest& request, const std::string& path, ScoredResponse* response);
    struct RouteRec;
    static const RouteRec kRoutes[];
    void Refuse(int status, const std::string& client, const std::string& why,
                ScoredResponse* response);
    // The upload with that id, still open to its entry page; else false with
    // the answer made (unknown, expired, gone).
    bool FindUpload(const std::string& id, ScoredRunRow* run, ScoredResponse* response);
    // The page of a run deleted for that reason; false when it is not gone.
    bool GonePage(ScoredStore::GoneReason reason, ScoredResponse* response);
    // Uploads made at or before this time and never entered have expired.
    int64_t ExpiredAt() const;
    bool Expired(const ScoredRunRow& run) const;
    // Deletes expired uploads, at most once a minute.
    void ExpireUploadsNow();

    // The score file and the leaderboard as made from the database at one
    // version. Requests read the current ones without a lock or a database
    // round trip; a rebuild replaces them whole.
    struct Tables {
        uint64_t version = 0;
        std::string scoreFile;
        std::string leaderboard;
    };
    std::shared_ptr<const Tables> CurrentTables() const;  // null until made
    bool RebuildTables();
    void WatchTables();

    ScoredSettings settings_;
    const CourseTableRec& routes_;
    ScoredStore& db_;
    ScoredLog& log_;
    const ScoredViewer* viewer_;
    const ScoredViewer* play_;
    ScoredRateLimiter uploads_;
    ScoredMetrics metrics_;
    std::function<int64_t()> clock_;
    std::atomic<int64_t> lastExpiry_;
    std::shared_ptr<const Tables> tables_;  // read and replaced atomically
    std::mutex rebuildMutex_;               // one rebuild at a time
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool stopping_;
    std::thread watcher_;
};

#endif
