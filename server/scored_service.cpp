// What the score server answers (see scored_service.h).
#include "server/scored_service.h"

#include <chrono>
#include <ctime>

#include "common/bytes.h"

#include "server/scored_pages.h"
#include "server/scored_scorefile.h"
#include "server/scored_upload.h"
#include "server/scored_verify.h"

// Answers the score server's HTTP requests: it hands out the score table, pages and replays,
// re-runs uploaded replays and puts initials on accepted runs. A request is matched against
// kRoutes and passed to its handler; HandleFromMemory takes just the rows that need no database.
// An upload passes through VerifyUpload, the store and UploadStored, which returns the id that
// Enter later needs. RebuildTables makes the score file and leaderboard as one snapshot that
// readers load atomically, refreshed after an entry and by a watcher thread. Admit, where used,
// must come before the upload is handled, as it marks the request as counted.
const char kScoredScorePath[] = "/sw/vntr/score.dat";
const char kScoredUploadPath[] = "/sw/vntr/hsentry/0/";

namespace {

// Replay and WatchPage cut the run's id out of the path by the lengths of these strings, so the
// table and the handlers must go on sharing them.
const char kReplayPrefix[] = "/replay/";
const char kWatchPrefix[] = "/watch/";
const char kReplaySuffix[] = ".replay";
const char kHtml[] = "text/html; charset=utf-8";
const char kText[] = "text/plain; charset=utf-8";
const char kBinary[] = "application/octet-stream";
const size_t kEntryFormFields = 8;

// The pages load nothing but their own style sheet and post only to us; the
// entry page's address carries the run's id, which no other site may see.
void PageHeaders(ScoredResponse* response) {
    // WatchPage and PlayPage look this header up by its exact name and overwrite its value, so the
    // spelling here and there must stay the same.
    response->headers.emplace_back("Content-Security-Policy",
                                   "default-src 'none'; style-src 'self'; form-action 'self'; "
                                   "base-uri 'none'; frame-ancestors 'none'");
    response->headers.emplace_back("Referrer-Policy", "no-referrer");
}

// Sets everything an HTML answer needs, whatever its status. With cacheable set, a browser may
// keep the page but must ask again before showing it (no-cache); otherwise it may not keep it at
// all (no-store).
void Page(int status, const std::string& html, bool cacheable, ScoredResponse* response) {
    response->status = status;
    response->contentType = kHtml;
    response->body = html;
    PageHeaders(response);
    response->headers.emplace_back("Cache-Control", cacheable ? "no-cache" : "no-store");
}

bool StartsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix simply compares unequal, so no length check is needed here.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool EndsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    // The length is tested first because the unsigned subtraction would wrap for a text shorter
    // than the suffix, and compare would then throw.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

std::string QueryValue(const ScoredRequest& request, const char* name) {
    const auto found = request.query.find(name);
    return found != request.query.end() ? found->second : std::string();
}

// Wording for log lines: route 3, distance 5000 and time 3600 give "route 3, 5000 m in 3600
// frames".
std::string RunSummary(const ScoredRunRow& run) {
    return "route " + std::to_string(run.route) + ", " + std::to_string(run.distance) + " m in " +
           std::to_string(run.time) + " frames";
}

// Whole seconds since the epoch. This is the default for clock_, which SetClock can replace, so
// code that compares times must go through clock_ and not call this.
int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Where the initials lie in a replay file's header: Replay writes four bytes here, 20 to 23, after
// checking that the file holds a whole header.
const size_t kReplayNameOffset = 20;
// Expired uploads are looked for at most this often, and their ids are
// remembered (to tell "expired" from "unknown") this long.
const int64_t kExpirySweepSeconds = 60;
// 30 days, or 2592000 seconds. The factors are plain ints, and the product still fits in 32 bits.
const int64_t kExpiredIdsKeptSeconds = 30 * 24 * 3600;
// How often the tables look for changes made by other processes.
const int kTablesWatchMilliseconds = 1000;

}  // namespace

std::string ScoredService_OriginPath(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    size_t schemeEnd = std::string::npos;
    if (path.size() >= 7) {
        // Eight characters are enough for the longer scheme, and substr gives seven when the path
        // has no more. Only this copy is put in lower case; the path itself keeps its case for the
        // route match.
        std::string scheme = path.substr(0, 8);
        for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (StartsWith(scheme, "http://")) schemeEnd = 7;
        if (StartsWith(scheme, "https://")) schemeEnd = 8;
    }
    if (schemeEnd == std::string::npos) return path;
    // The search starts behind the scheme's own slashes, so the first one found ends the host
    // name.
    const size_t slash = path.find('/', schemeEnd);
    return slash == std::string::npos ? "/" : path.substr(slash);
}

// A viewer or play set that is not available is stored as null, so the handlers need to test only
// for null. The sets are kept as pointers and the log is handed to the store by address, so these
// must outlive the service.
ScoredService::ScoredService(const ScoredSettings& settings, const CourseTableRec& routes,
                             ScoredStore& db, ScoredLog& log, const ScoredViewer* viewer,
                             const ScoredViewer* play)
    : settings_(settings),
      routes_(routes),
      db_(db),
      log_(log),
      viewer_(viewer != nullptr && viewer->Available() ? viewer : nullptr),
      play_(play != nullptr && play->Available() ? play : nullptr),
      uploads_(settings.uploadsPerMinute),
      clock_(Now),
      lastExpiry_(0),
      stopping_(false) {
    db_.SetLog(&log_);
    // Made before the watcher starts, so the first requests normally find tables. If the read
    // fails, tables_ stays empty, the table handlers answer 503, and the watcher tries again about
    // every second.
    RebuildTables();
    watcher_ = std::thread(&ScoredService::WatchTables, this);
}

// Stops the watcher and waits for it, including a rebuild it may be in the middle of, since that
// thread uses this object's members.
ScoredService::~ScoredService() {
    {
        // Setting the flag under the mutex keeps it from changing between the watcher's test and
        // its wait; the wake-up could otherwise be missed and the join would last until the wait
        // timed out.
        std::lock_guard<std::mutex> lock(watchMutex_);
        stopping_ = true;
    }
    watchWake_.notify_all();
    watcher_.join();
}

// Answers a request in full before returning, starting from a fresh response so that nothing the
// caller left in it gets out. An upload waits here for the store; HandleThen is the way that takes
// a callback instead.
void ScoredService::Handle(const ScoredRequest& request, ScoredResponse* response) {
    *response = ScoredResponse();
    Route(request, response);
    // No answer of ours is ever to be read as another type than it says.
    response->headers.emplace_back("X-Content-Type-Options", "nosniff");
}

namespace {

enum RouteMatch { kExact, kPrefix, kPrefixAndSuffix };
enum RouteMethod { kGetOrHead, kPost };

}  // namespace

// Every address the server answers, once: how its path is matched, the
// method it takes, and its handler.
struct ScoredService::RouteRec {
    RouteMatch match;
    const char* path;
    // Read only for kPrefixAndSuffix; the other rows leave it null.
    const char* suffix;
    RouteMethod method;
    // Set this only for a handler that stays away from the database and the re-run, because
    // HandleFromMemory calls it directly on the strength of this flag.
    bool fromMemory;  // answered from what the server holds: no database, no re-run
    // The string handed over is the path from ScoredService_OriginPath, without host or query;
    // handlers that need query values take them from the request.
    void (ScoredService::*handler)(const ScoredRequest&, const std::string&, ScoredResponse*);
};

// Searched from the top, and the first row that fits both path and method wins, so a row whose
// prefix covers another's path must come after it. An address that takes two kinds of method has
// two rows, as the entry path does.
const ScoredService::RouteRec ScoredService::kRoutes[] = {
    {kExact, kScoredScorePath, nullptr, kGetOrHead, true, &ScoredService::ScoreDat},
    {kExact, "/", nullptr, kGetOrHead, true, &ScoredService::Leaderboard},
    {kExact, kScoredStylePath, nullptr, kGetOrHead, true, &ScoredService::StyleSheet},
    {kPrefixAndSuffix, kReplayPrefix, kReplaySuffix, kGetOrHead, false, &ScoredService::Replay},
    {kPrefix, kWatchPrefix, nullptr, kGetOrHead, false, &ScoredService::WatchPage},
    {kPrefix, kScoredViewerPrefix, nullptr, kGetOrHead, true, &ScoredService::ViewerFile},
    {kExact, "/play", nullptr, kGetOrHead, true, &ScoredService::PlayPage},
    {kPrefix, kScoredPlayPrefix, nullptr, kGetOrHead, true, &ScoredService::PlayFile},
    {kExact, kScoredUploadPath, nullptr, kPost, false, &ScoredService::Upload},
    {kExact, kScoredEntryPath, nullptr, kGetOrHead, false, &ScoredService::EntryPage},
    {kExact, kScoredEntryPath, nullptr, kPost, false, &ScoredService::Enter},
};

namespace {

// A template so that this free function can take a ScoredService::RouteRec without naming that
// nested type.
template <typename Route>
bool PathMatches(const Route& route, const std::string& path) {
    switch (route.match) {
    case kExact:
        return path == route.path;
    case kPrefix:
        return StartsWith(path, route.path);
    case kPrefixAndSuffix:
        return StartsWith(path, route.path) && EndsWith(path, route.suffix);
    }
    return false;
}

bool MethodMatches(RouteMethod method, const std::string& requested) {
    // HEAD runs the same handler as GET, body included; nothing in the handlers leaves the body
    // out for it. Method names are compared exactly, in upper case.
    return method == kGetOrHead ? requested == "GET" || requested == "HEAD" : requested == "POST";
}

}  // namespace

// Answers requests that came in on the metrics listener. Any other path or method gets a 404
// there, so the public addresses cannot be reached through it.
void ScoredService::MetricsAnswer(const ScoredRequest& request, ScoredResponse* response) {
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (ScoredService_OriginPath(request.path) != "/metrics" || !get) {
        response->status = 404;
        response->contentType = kText;
        response->body = "Only GET /metrics here.\n";
        return;
    }
    // The content type of the Prometheus text format. The status is not set here, so a good answer
    // relies on the default of a fresh response.
    response->contentType = "text/plain; version=0.0.4; charset=utf-8";
    response->body = metrics_.Text();
    response->headers.emplace_back("Cache-Control", "no-store");
}

// Answers at once if the request needs neither database nor re-run, and returns true. On false the
// response has not been touched and the request still has to go through Handle or HandleThen; that
// includes unknown addresses and wrong methods, whose error pages Route makes.
bool ScoredService::HandleFromMemory(const ScoredRequest& request, ScoredResponse* response) {
    if (request.metricsListener) {
        *response = ScoredResponse();
        MetricsAnswer(request, response);
        response->headers.emplace_back("X-Content-Type-Options", "nosniff");
        return true;
    }
    const std::string path = ScoredService_OriginPath(request.path);
    for (const RouteRec& route : kRoutes) {
        if (!PathMatches(route, path) || !MethodMatches(route.method, request.method)) continue;
        // The row is the right one but needs slower work, so the search ends here instead of
        // trying later rows.
        if (!route.fromMemory) return false;
        *response = ScoredResponse();
        (this->*route.handler)(request, path, response);
        response->headers.emplace_back("X-Content-Type-Options", "nosniff");
        return true;
    }
    return false;
}

// Finds the handler for a request, or tells apart an address that does not exist (404) from one
// that exists but does not take the method (405).
void ScoredService::Route(const ScoredRequest& request, ScoredResponse* response) {
    if (request.metricsListener) {
        MetricsAnswer(request, response);
        return;
    }
    const std::string path = ScoredService_OriginPath(request.path);
    // Gathers the methods of the rows whose path fits. A PUT to the entry path passes both of its
    // rows and gets "GET, HEAD, POST" in the Allow header, which HTTP requires with a 405.
    std::string allowed;
    for (const RouteRec& route : kRoutes) {
        if (!PathMatches(route, path)) continue;
        if (MethodMatches(route.method, request.method)) {
            (this->*route.handler)(request, path, response);
            return;
        }
        if (!allowed.empty()) allowed += ", ";
        allowed += route.method == kGetOrHead ? "GET, HEAD" : "POST";
    }
    if (!allowed.empty()) {
        Page(405, ScoredPages_Message("Not allowed", "This address does not take that method."),
             false, response);
        response->headers.emplace_back("Allow", allowed);
        return;
    }
    Page(404, ScoredPages_Message("Not found", "There is nothing at this address."), false,
         response);
}

void ScoredService::StyleSheet(const ScoredRequest&, const std::string&, ScoredResponse* response) {
    response->contentType = "text/css; charset=utf-8";
    response->body = kScoredStyleSheet;
    // Browsers may use their copy for an hour without asking, so a changed style sheet can show up
    // that much later.
    response->headers.emplace_back("Cache-Control", "max-age=3600");
}

// The returned pointer keeps its snapshot alive even if a rebuild replaces it meanwhile. A handler
// should call this once and work from that one pointer, so that its null test and its use concern
// the same tables. May be null if no read has succeeded yet.
std::shared_ptr<const ScoredService::Tables> ScoredService::CurrentTables() const {
    return std::atomic_load(&tables_);
}

// Reads the ranked runs and makes both the score file and the leaderboard page from them, so the
// two always agree. Returns false and leaves the earlier tables in place if the runs cannot be
// read.
bool ScoredService::RebuildTables() {
    // One rebuild at a time: the watcher and Enter can both get here, and without the lock a slow
    // rebuild with older runs could overwrite a newer one.
    std::lock_guard<std::mutex> one(rebuildMutex_);
    // The version is read before the runs, so a change that lands in
    // between makes the next check build the tables again.
    const uint64_t version = db_.TablesVersion();
    std::vector<ScoredRunRow> runs;
    const ScoredTimer reading;
    const bool read = db_.TableRuns(&runs);
    metrics_.Database(reading.Elapsed());
    if (!read) return false;
    auto fresh = std::make_shared<Tables>();
    fresh->version = version;
    fresh->scoreFile = ScoredScoreFile_Bytes(runs);
    fresh->leaderboard = ScoredPages_Leaderboard(runs, routes_, viewer_ != nullptr);
    // Published only when complete, and as const: readers hold it without a lock, so it must not
    // change after this. The store must stay atomic to pair with the load in CurrentTables.
    std::atomic_store(&tables_, std::shared_ptr<const Tables>(std::move(fresh)));
    return true;
}

void ScoredService::CheckForChanges() {
    const std::shared_ptr<const Tables> tables = CurrentTables();
    // Any difference counts, not just a higher version. Missing tables also lead here to a new
    // try, which is how the service recovers from a failed first read.
    if (!tables || db_.TablesVersion() != tables->version) RebuildTables();
}

// Body of the watcher thread. It holds watchMutex_ except while waiting and while checking for
// changes, and it is what brings in changes that did not come through Enter.
void ScoredService::WatchTables() {
    std::unique_lock<std::mutex> lock(watchMutex_);
    while (!stopping_) {
        // This may return early without a notice; that only makes one check come sooner.
        watchWake_.wait_for(lock, std::chrono::milliseconds(kTablesWatchMilliseconds));
        // Tested again after the wait, so that a shutdown does not first go through another check
        // and rebuild.
        if (stopping_) break;
        // Released during the check because that can read the whole table; the destructor could
        // not set stopping_ until it was done.
        lock.unlock();
        CheckForChanges();
        lock.lock();
    }
}

// Returns a copy of the current score file, or an empty string while no tables have been made.
std::string ScoredService::ScoreFile() {
    const std::shared_ptr<const Tables> tables = CurrentTables();
    return tables ? tables->scoreFile : std::string();
}

void ScoredService::ScoreDat(const ScoredRequest&, const std::string&, ScoredResponse* response) {
    const std::shared_ptr<const Tables> tables = CurrentTables();
    if (!tables) {
        response->status = 503;
        response->contentType = kText;
        response->body = "The score table cannot be read just now.\n";
        return;
    }
    response->contentType = kBinary;
    response->body = tables->scoreFile;
    // A cache may keep the file but must ask before using it again, so a new entry is not hidden
    // behind an old copy.
    response->headers.emplace_back("Cache-Control", "no-cache");
}

void ScoredService::Leaderboard(const ScoredRequest&, const std::string&,
                                ScoredResponse* response) {
    const std::shared_ptr<const Tables> tables = CurrentTables();
    if (!tables) {
        Page(503, ScoredPages_Message("Try again", "The tables cannot be read just now."), false,
             response);
        return;
    }
    Page(200, tables->leaderboard, true, response);
}

// Gives the same reason to the log and to the client. It sets status, type and body but leaves the
// headers alone, so callers add Retry-After themselves.
void ScoredService::Refuse(int status, const std::string& client, const std::string& why,
                           ScoredResponse* response) {
    log_.Line("upload from " + client + " refused (" + std::to_string(status) + "): " + why);
    response->status = status;
    response->contentType = kText;
    response->body = "Refused: " + why + "\n";
}

// Decides whether a request may go on, looking at its method, path and client but not at its body.
// Only uploads are counted against the rate limit. The mark it leaves makes VerifyUpload skip the
// limiter, so an upload is counted once and not twice.
bool ScoredService::Admit(ScoredRequest* request, ScoredResponse* refusal) {
    *refusal = ScoredResponse();
    const bool upload = !request->metricsListener && request->method == "POST" &&
                        ScoredService_OriginPath(request->path) == kScoredUploadPath;
    if (upload && !AllowUpload(request->client, refusal)) return false;
    request->admitted = true;
    return true;
}

bool ScoredService::AllowUpload(const std::string& client, ScoredResponse* refusal) {
    unsigned retryAfter = 0;
    // On a refusal the limiter fills retryAfter, which goes out below as the seconds to wait.
    if (uploads_.Allow(client, ScoredRateLimiter::Clock::now(), &retryAfter)) return true;
    metrics_.Upload(kScoredUploadRateLimited);
    Refuse(429, client, "too many uploads from this address", refusal);
    refusal->headers.emplace_back("Retry-After", std::to_string(retryAfter));
    refusal->headers.emplace_back("X-Content-Type-Options", "nosniff");
    return false;
}

// An upload that passed its checks and its re-run, as it is to be stored.
struct ScoredService::VerifiedUpload {
    ScoredRunRow row;
    std::string runKey;
    std::string canonical;  // the file served for it
};

// Takes an upload from form to storable row, cheapest checks first: rate limit, form, then the
// re-run. On false the response already holds the refusal and the upload must not be used; on true
// the response is untouched and nothing has been stored yet.
bool ScoredService::VerifyUpload(const ScoredRequest& request, VerifiedUpload* upload,
                                 ScoredResponse* response) {
    if (!request.admitted && !AllowUpload(request.client, response)) return false;
    std::string replay;
    const ScoredUploadError formError = ScoredUpload_ParseForm(
        request.contentType, request.body.data(), request.body.size(), kScoredBase64Limit, &replay);
    if (formError != kScoredUploadOk) {
        // An oversized replay gets 413 and its own metric; the other form errors share 400.
        const bool tooLarge = formError == kScoredUploadBase64TooLong;
        metrics_.Upload(tooLarge ? kScoredUploadTooLarge : kScoredUploadBadForm);
        Refuse(tooLarge ? 413 : 400, request.client, ScoredUpload_ErrorText(formError), response);
        return false;
    }
    // Every form of a run is re-run: what identifies it is the run the
    // server saw, which only the simulation tells.
    ScoredRunRec run;
    const ScoredTimer verifying;
    // The frame limit from the settings is passed along to bound the re-run. Its result lands in
    // run, and the row below is filled from that and not from the uploaded form.
    const ScoredVerdict verdict =
        ScoredVerify_Replay(routes_, reinterpret_cast<const unsigned char*>(replay.data()),
                            replay.size(), settings_.maxFrames, &run);
    // Counted before the verdict is looked at, so the time of refused runs is measured too.
    metrics_.Verified(verifying.Elapsed());
    if (verdict != kScoredAccepted) {
        metrics_.Upload(kScoredUploadNotWhatItSays);
        metrics_.Refused(verdict);
        Refuse(422, request.client, ScoredVerify_VerdictText(verdict), response);
        return false;
    }
    // Reached only by accepted uploads, so a refused one causes no database sweep.
    ExpireUploadsNow();

    ScoredRunRow& fresh = upload->row;
    // Cleared first, so that fields not set below, such as the initials and the entered mark, hold
    // their defaults.
    fresh = ScoredRunRow();
    fresh.route = run.header.course;
    fresh.seed = run.header.seed;
    fresh.time = run.time;
    fresh.distance = run.distance;
    fresh.finished = run.finished;
    fresh.frames = run.frames;
    // Taken from clock_, the same clock that ExpiredAt uses, since the two are compared to tell
    // whether the upload has expired.
    fresh.uploadedAt = clock_();
    fresh.uploadedBy = request.client;
    upload->runKey = ScoredVerify_RunKey(run);
    upload->canonical = ScoredVerify_CanonicalFile(run);
    return true;
}

// The upload path of Handle, which waits for the store's result. HandleThen does the same steps
// with a callback, so a change to one usually belongs in the other.
void ScoredService::Upload(const ScoredRequest& request, const std::string&,
                           ScoredResponse* response) {
    VerifiedUpload upload;
    if (!VerifyUpload(request, &upload, response)) return;
    ScoredRunRow stored;
    const ScoredTimer storing;
    const ScoredStore::AddResult added = db_.AddRun(
        upload.row, upload.runKey, upload.canonical, settings_.waitingUploadsPerAddress, &stored);
    metrics_.Database(storing.Elapsed());
    UploadStored(request.client, added, stored, response);
}

// Turns the store's result into the answer, the log line and the metric, for both Upload and
// HandleThen. New and known runs leave the switch and get the id; the other results return with an
// answer of their own.
void ScoredService::UploadStored(const std::string& client, ScoredStore::AddResult added,
                                 const ScoredRunRow& stored, ScoredResponse* response) {
    switch (added) {
    case ScoredStore::kAdded:
        metrics_.Upload(kScoredUploadVerified);
        log_.Line("upload from " + client + " verified: " + RunSummary(stored));
        break;
    case ScoredStore::kKnown:
        metrics_.Upload(kScoredUploadKnownRun);
        log_.Line("upload from " + client + " is a known run: " + RunSummary(stored));
        break;
    case ScoredStore::kKnownRemoved:
        metrics_.Upload(kScoredUploadRemovedRun);
        Refuse(403, client, "this run was taken off the tables", response);
        return;
    case ScoredStore::kTooManyWaiting:
        metrics_.Upload(kScoredUploadTooManyWaiting);
        Refuse(429, client, "too many uploads from this address are waiting for their initials",
               response);
        // One hour in seconds, a fixed hint and not a computed time like the rate limiter's.
        response->headers.emplace_back("Retry-After", "3600");
        return;
    case ScoredStore::kAddFailed:
        metrics_.Upload(kScoredUploadStoreFailed);
        log_.Line("upload from " + client + ": the database refused to store it");
        response->status = 500;
        response->contentType = kText;
        response->body = "The run could not be stored.\n";
        return;
    }
    response->contentType = kText;
    // A run the store already knew is answered just like a new one, with the id from the stored
    // row, so sending a replay again does no harm to the player.
    response->body = "**ID:" + stored.id + "\n";
}

// Like Handle, but gives the answer to done. For anything but a verified upload, done runs before
// this returns; for a verified upload it runs from the store's callback. Callers must be ready for
// both.
void ScoredService::HandleThen(const ScoredRequest& request,
                               std::function<void(ScoredResponse)> done) {
    const bool upload = !request.metricsListener && request.method == "POST" &&
                        ScoredService_OriginPath(request.path) == kScoredUploadPath;
    ScoredResponse response;
    VerifiedUpload verified;
    if (!upload) {
        Handle(request, &response);
        done(std::move(response));
        return;
    }
    if (!VerifyUpload(request, &verified, &response)) {
        // This answer does not pass through Handle, which adds the header for the others, so it is
        // added here and again in the callback below.
        response.headers.emplace_back("X-Content-Type-Options", "nosniff");
        done(std::move(response));
        return;
    }
    const ScoredTimer storing;
    // The callback copies the client and the timer because the request is only borrowed and may be
    // gone when it runs. It also uses this, so the service must live until the callback has run.
    db_.AddRunThen(verified.row, verified.runKey, verified.canonical,
                   settings_.waitingUploadsPerAddress,
                   [this, client = request.client, storing, done = std::move(done)](
                       ScoredStore::AddResult added, const ScoredRunRow& stored) {
                       metrics_.Database(storing.Elapsed());
                       ScoredResponse answer;
                       UploadStored(client, added, stored, &answer);
                       answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
                       done(std::move(answer));
                   });
}

// Callbacks that HandleThen gave the store use this service, so this belongs before its
// destruction.
void ScoredService::FinishAnswers() { db_.FinishAdds(); }

int64_t ScoredService::ExpiredAt() const {
    // Uploads from this second or earlier have expired. With 24 hours and a clock at 1000000, the
    // limit is 1000000 - 86400 = 913600: an upload from 913600 is expired, one from 913601 is not.
    // The hours are widened before multiplying, so the product cannot overflow an int.
    return clock_() - static_cast<int64_t>(settings_.uploadExpiryHours) * 3600;
}

// Has the store delete uploads that waited too long, at most once per interval however many
// uploads come in.
void ScoredService::ExpireUploadsNow() {
    const int64_t now = clock_();
    int64_t last = lastExpiry_.load();
    // After a sweep at 1000, a call at 1059 returns and one at 1060 goes on. A clock that was set
    // back, say to 900, also goes on; without the second test, sweeps would stop until the clock
    // had caught up.
    if (now - last < kExpirySweepSeconds && now >= last) return;
    // Of several threads that get this far together, only the one that changes the value sweeps.
    // The time is taken before the work, so a failed sweep is next tried after a full interval.
    if (!lastExpiry_.compare_exchange_strong(last, now)) return;
    const int64_t expired = db_.ExpireUploads(ExpiredAt(), now, now - kExpiredIdsKeptSeconds);
    if (expired > 0) log_.Line(std::to_string(expired) + " uploads expired without an entry");
}

// Needed besides the sweep, which runs only now and then: a row past its time may still be in the
// store and must already be treated as gone. Entered and removed runs do not expire.
bool ScoredService::Expired(const ScoredRunRow& run) const {
    return !run.entered && !run.removed && run.uploadedAt <= ExpiredAt();
}

void ScoredService::SetClock(const std::function<int64_t()>& clock) {
    clock_ = clock;
    // The last sweep was timed by the old clock and means nothing to the new one. The clock itself
    // is replaced without a lock, so this must be called before requests are being handled.
    lastExpiry_ = 0;
}

// Looks up a run for the entry pages. On false the page saying why is already in the response. On
// true the run may still be entered or removed, which the caller has to deal with.
bool ScoredService::FindUpload(const std::string& id, ScoredRunRow* run, ScoredResponse* response) {
    // The form of the id is checked first, so malformed text never reaches the database.
    const bool found = ScoredDb_IsId(id) && db_.FindRun(id, run);
    // GonePage writes nothing and returns false for an id the store has no memory of, and the
    // plain 404 below then answers.
    if (!found && ScoredDb_IsId(id) && GonePage(db_.Gone(id), response)) return false;
    if (found && Expired(*run)) {
        GonePage(ScoredStore::kGoneExpired, response);
        return false;
    }
    if (!found) {
        Page(404, ScoredPages_Message("Unknown run", "There is no uploaded run with this id."),
             false, response);
        return false;
    }
    return true;
}

void ScoredService::EntryPage(const ScoredRequest& request, const std::string&,
                              ScoredResponse* response) {
    const std::string id = QueryValue(request, "UNIQUE_ID");
    ScoredRunRow run;
    if (!FindUpload(id, &run, response)) return;
    if (run.removed) {
        Page(410, ScoredPages_Message("Run removed", "This run was taken off the tables."), false,
             response);
        return;
    }
    // The flag given to ScoredPages_Entered tells a run that was entered earlier (true) from one
    // entered by this very request (false, in Enter).
    Page(200, run.entered ? ScoredPages_Entered(run, true) : ScoredPages_Entry(run, ""), false,
         response);
}

void ScoredService::Enter(const ScoredRequest& request, const std::string&,
                          ScoredResponse* response) {
    std::map<std::string, std::string> fields;
    // A form with more fields than kEntryFormFields, or one that cannot be decoded, should end
    // here; the limit is handed to the parser.
    if (!ScoredUpload_ParseUrlEncoded(request.body, kEntryFormFields, &fields)) {
        Page(400, ScoredPages_Message("Bad form", "The form could not be read."), false, response);
        return;
    }
    const std::string id = fields.count("UNIQUE_ID") ? fields["UNIQUE_ID"] : "";
    ScoredRunRow run;
    if (!FindUpload(id, &run, response)) return;
    uint32_t initials = 0;
    // Checked before the store is asked to enter anything, so a typing mistake leaves an open run
    // open and brings its form back with a hint.
    if (!ScoredUpload_ParseInitials(fields.count("INITIALS") ? fields["INITIALS"] : "",
                                    &initials)) {
        const bool open = !run.entered && !run.removed;
        Page(400,
             open ? ScoredPages_Entry(run, "Please type one to three letters, digits or & - . /")
                  : ScoredPages_Entered(run, true),
             false, response);
        return;
    }
    const ScoredTimer entering;
    // The store decides again whether the run is still open, with the expiry limit passed along,
    // because another request or a sweep may have changed it since FindUpload. The results below
    // therefore repeat cases that were already tested above.
    const ScoredStore::EnterResult entered = db_.EnterRun(id, initials, clock_(), ExpiredAt(), &run);
    metrics_.Database(entering.Elapsed());
    switch (entered) {
    case ScoredStore::kEntered:
        log_.Line("run " + id + " entered as " + ScoredUpload_InitialsText(initials) + ": " +
                  RunSummary(run));
        // The one who entered it sees it at once; everyone else keeps the
        // tables they had until these are made.
        RebuildTables();
        // Sent whether or not the rebuild could read the runs, since the entry itself is already
        // stored.
        Page(200, ScoredPages_Entered(run, false), false, response);
        return;
    // For instance when the same form is sent twice at nearly the same time: the later one gets
    // 409 and sees the run as it was entered.
    case ScoredStore::kAlreadyEntered:
        Page(409, ScoredPages_Entered(run, true), false, response);
        return;
    case ScoredStore::kEnterRemoved:
        Page(410, ScoredPages_Message("Run removed", "This run was taken off the tables."), false,
             response);
        return;
    case ScoredStore::kEnterExpired:
        GonePage(ScoredStore::kGoneExpired, response);
        return;
    case ScoredStore::kEnterNotFound:
        Page(404, ScoredPages_Message("Unknown run", "There is no uploaded run with this id."),
             false, response);
        return;
    case ScoredStore::kEnterFailed:
        // Leaves the switch for the log line and the 500 below; the other results have returned by
        // then.
        break;
    }
    log_.Line("run " + id + ": the database refused the entry");
    Page(500, ScoredPages_Message("Try again", "The entry could not be stored just now."), false,
         response);
}

// Writes the 410 page for an id that once existed and returns whether the run is gone. A new
// reason needs its own branch here, or the caller would be told of a page that was never written.
bool ScoredService::GonePage(ScoredStore::GoneReason reason, ScoredResponse* response) {
    if (reason == ScoredStore::kGoneExpired) {
        Page(410,
             ScoredPages_Message("Upload expired",
                                 "This upload waited too long for its initials and was deleted. "
                                 "Upload the replay again to enter it."),
             false, response);
    } else if (reason == ScoredStore::kGoneOutranked) {
        Page(410,
             ScoredPages_Message("Run outranked",
                                 "This run was entered, but so many better runs of its route "
                                 "are on the tables now that it is no longer kept."),
             false, response);
    }
    return reason != ScoredStore::kNotGone;
}

void ScoredService::Replay(const ScoredRequest&, const std::string& path,
                           ScoredResponse* response) {
    const size_t prefix = std::char_traits<char>::length(kReplayPrefix);
    const size_t suffix = std::char_traits<char>::length(kReplaySuffix);
    // The prefix is 8 characters and the suffix 7, so "/replay/ab.replay", 17 long, gives the 2
    // characters from position 8. The test keeps the unsigned subtraction from wrapping.
    const std::string id = path.size() > prefix + suffix
                               ? path.substr(prefix, path.size() - prefix - suffix)
                               : std::string();
    std::string replay;
    ScoredRunRow run;
    if (!ScoredDb_IsId(id) || !db_.ReplayOf(id, &replay, &run)) {
        Page(404, ScoredPages_Message("Not found", "No run on the tables has this replay."), false,
             response);
        return;
    }
    // The stored file carries no initials; the one handed out carries those
    // the run was entered with (the name is not covered by the check value).
    if (replay.size() >= static_cast<size_t>(kReplayHeaderSize)) {
        // Written big-endian into this request's copy, so the stored file stays without initials.
        // The size test above guarantees that the four bytes exist.
        WriteBE32(reinterpret_cast<unsigned char*>(&replay[kReplayNameOffset]), run.initials);
    }
    response->contentType = kBinary;
    response->body = replay;
    // Route 3 and an id starting with 0123abcd give r3-0123abcd.replay. Nothing but a number and
    // part of a checked id goes between the quotes.
    response->headers.emplace_back("Content-Disposition", "attachment; filename=\"r" +
                                                              std::to_string(run.route) + "-" +
                                                              id.substr(0, 8) + ".replay\"");
}

void ScoredService::WatchPage(const ScoredRequest&, const std::string& path,
                              ScoredResponse* response) {
    const std::string id = path.substr(std::char_traits<char>::length(kWatchPrefix));
    ScoredRunRow run;
    std::string replay;
    // The page does not use the replay itself, but fetching it here makes sure there is one for
    // the viewer to load.
    if (!ScoredDb_IsId(id) || !db_.ReplayOf(id, &replay, &run)) {
        Page(404, ScoredPages_Message("Not found", "No run on the tables has this id."), false,
             response);
        return;
    }
    // Tested after the id, so an unknown run is a 404 even on a server without a viewer.
    if (viewer_ == nullptr) {
        Page(503,
             ScoredPages_Message("No viewer here",
                                 "This server has no run viewer installed. Download the replay "
                                 "and drop it on the game window to watch it."),
             false, response);
        return;
    }
    Page(200, ScoredPages_Watch(run, viewer_->Base()), true, response);
    // The viewer runs the game's engine as WebAssembly and fetches its files,
    // the archive and the replay from here alone.
    for (auto& header : response->headers) {
        // Replaced in place and not added: browsers enforce every policy they are sent, so the
        // stricter one from PageHeaders would still block the scripts. The new value allows
        // WebAssembly to be compiled without allowing eval.
        if (header.first == "Content-Security-Policy") {
            header.second =
                "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; "
                "style-src 'self'; form-action 'none'; base-uri 'none'; frame-ancestors 'none'";
        }
    }
}

namespace {

// One file of a set served from memory, compressed when the client takes
// gzip, cached for good: its address names these exact contents.
void ServeFile(const ScoredViewer* files, const ScoredRequest& request, const std::string& path,
               ScoredResponse* response) {
    // A set that is not installed is handled like an address that is not in it.
    const ScoredViewerFile* file = files != nullptr ? files->Find(path) : nullptr;
    if (file == nullptr) {
        Page(404, ScoredPages_Message("Not found", "There is nothing at this address."), false,
             response);
        return;
    }
    response->contentType = file->contentType;
    const bool gzip = ScoredViewer_AcceptsGzip(request.acceptEncoding);
    response->body = gzip ? file->gzipped : file->bytes;
    if (gzip) response->headers.emplace_back("Content-Encoding", "gzip");
    // Sent with the plain form as well, so that a shared cache does not give a compressed copy to
    // a client that cannot read it.
    response->headers.emplace_back("Vary", "Accept-Encoding");
    // Browsers may keep the file for a year without asking again, so changed contents must get a
    // new address.
    response->headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
}

// Finds a file by its name within the set, whereas Find takes the request path. The pointer leads
// into the set's own list and is good only as long as that list is; null if there is no such file.
const ScoredViewerFile* FileNamed(const ScoredViewer& files, const char* name) {
    for (const ScoredViewerFile& file : files.Files()) {
        if (file.name == name) return &file;
    }
    return nullptr;
}

}  // namespace

void ScoredService::ViewerFile(const ScoredRequest& request, const std::string& path,
                               ScoredResponse* response) {
    ServeFile(viewer_, request, path, response);
}

// The page's own play.html, with a base address in front of everything it
// names: its style sheet, its scripts, the WebAssembly and car.dat then come
// from /play/<digest>/, which browsers keep for good, while the page itself
// stays at /play. The folder needs no change to be served elsewhere.
void ScoredService::PlayPage(const ScoredRequest&, const std::string&, ScoredResponse* response) {
    const ScoredViewerFile* html = play_ != nullptr ? FileNamed(*play_, "play.html") : nullptr;
    // Matches this exact spelling only: a head tag in upper case or with attributes is not found,
    // and the page is then answered as not installed.
    const size_t head = html != nullptr ? html->bytes.find("<head>") : std::string::npos;
    if (head == std::string::npos) {
        Page(503,
             ScoredPages_Message("No game here",
                                 "This server has no game page installed. The game runs on the "
                                 "desktop; its runs can be sent here from the companion tool."),
             false, response);
        return;
    }
    // The base tag goes directly behind the head tag because it must come before the elements
    // whose addresses it is to change.
    const size_t after = head + std::char_traits<char>::length("<head>");
    std::string page = html->bytes.substr(0, after);
    page += "\n<base href=\"" + play_->Base() + "\">";
    page += html->bytes.substr(after);
    Page(200, page, true, response);
    // The game runs the engine as WebAssembly and fetches its files and
    // car.dat from here alone; the base address is ours.
    for (auto& header : response->headers) {
        // As on the watch page, the policy is replaced and not added. It differs in base-uri
        // 'self': with the 'none' set by PageHeaders, the browser would ignore the base tag
        // inserted above and look for the files in the wrong place.
        if (header.first == "Content-Security-Policy") {
            header.second =
                "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self'; "
                "style-src 'self'; form-action 'none'; base-uri 'self'; frame-ancestors 'none'";
        }
    }
}

void ScoredService::PlayFile(const ScoredRequest& request, const std::string& path,
                             ScoredResponse* response) {
    ServeFile(play_, request, path, response);
}
