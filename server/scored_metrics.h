// What an operator watches of a running score server, in the Prometheus
// text format on an address of its own (--metrics-listen): requests by the
// status answered, uploads verified and refused by reason, the time spent
// verifying and in the database, and the connections. Every count is a
// fixed table of atomics, so counting costs no lock and no client can make
// the set of series grow.
#ifndef VANTOR_SERVER_SCORED_METRICS_H
#define VANTOR_SERVER_SCORED_METRICS_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "server/scored_verify.h"

// What became of an upload.
enum ScoredUploadOutcome : int {
    kScoredUploadVerified = 0,    // a new run, stored
    kScoredUploadKnownRun,        // a run the server had
    kScoredUploadBadForm,         // 400
    kScoredUploadTooLarge,        // 413
    kScoredUploadNotWhatItSays,   // 422, counted by verdict too
    kScoredUploadRemovedRun,      // 403
    kScoredUploadRateLimited,     // 429, the rate per address
    kScoredUploadTooManyWaiting,  // 429, the cap on waiting uploads
    kScoredUploadStoreFailed,     // 500
    kScoredUploadOutcomes
};

class ScoredMetrics {
public:
    typedef std::chrono::steady_clock Clock;

    void Answered(int status);
    void Upload(ScoredUploadOutcome outcome);
    void Refused(ScoredVerdict verdict);  // why a replay was not what it claims
    void Verified(Clock::duration spent);
    void Database(Clock::duration spent);
    void ConnectionOpened();
    void ConnectionClosed();

    // The exposition, "text/plain; version=0.0.4".
    std::string Text() const;

private:
    struct Timing {
        std::atomic<uint64_t> count{0};
        std::atomic<uint64_t> nanoseconds{0};
        void Add(Clock::duration spent);
    };
    enum : int { kStatuses = 600, kVerdicts = kScoredNoDistance + 1 };

    std::atomic<uint64_t> answers_[kStatuses] = {};
    std::atomic<uint64_t> uploads_[kScoredUploadOutcomes] = {};
    std::atomic<uint64_t> verdicts_[kVerdicts] = {};
    Timing verification_;
    Timing database_;
    std::atomic<uint64_t> connectionsAccepted_{0};
    std::atomic<int64_t> connectionsOpen_{0};
};

// Times a stretch of work into one of the metrics' timings.
class ScoredTimer {
public:
    ScoredTimer() : start_(ScoredMetrics::Clock::now()) {}
    ScoredMetrics::Clock::duration Elapsed() const { return ScoredMetrics::Clock::now() - start_; }

private:
    ScoredMetrics::Clock::time_point start_;
};

#endif
