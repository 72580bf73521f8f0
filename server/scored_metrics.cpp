// The operators' counts (see scored_metrics.h).
#include "server/scored_metrics.h"

#include <cstdio>

namespace {

// Counts what happens in the running server in fixed arrays of atomics and writes the totals out
// as Prometheus text on request. The recording methods add to their counters with relaxed ordering
// and take no mutex; Text loads the counters one by one, so one exposition can mix values from
// slightly different moments. An outcome or verdict is its own array index, and the names here
// turn that index into a label, so kOutcomeNames must keep the order of ScoredUploadOutcome.
const char* const kOutcomeNames[kScoredUploadOutcomes] = {
    "verified",    "known_run",    "bad_form",         "too_large",    "not_what_it_claims",
    "removed_run", "rate_limited", "too_many_waiting", "store_failed",
};

// Label values of the verdicts: short, stable, no text a client chose.
const char* VerdictName(int verdict) {
    // There is no default case, so a compiler that checks enum switches can point out a verdict
    // without a name. Until it gets one it shows as "other", and two such verdicts would share one
    // label.
    switch (static_cast<ScoredVerdict>(verdict)) {
    case kScoredAccepted:
        return "accepted";
    case kScoredTooShort:
        return "too_short";
    case kScoredNoSignature:
        return "no_signature";
    case kScoredWrongLength:
        return "wrong_length";
    case kScoredBadCheckValue:
        return "bad_check_value";
    case kScoredUnknownRoute:
        return "unknown_route";
    case kScoredOutOfInput:
        return "out_of_input";
    case kScoredFrameLimit:
        return "frame_limit";
    case kScoredNotFinished:
        return "not_finished";
    case kScoredWrongTime:
        return "wrong_time";
    case kScoredWrongDistance:
        return "wrong_distance";
    case kScoredNoDistance:
        return "no_distance";
    }
    return "other";
}

// Must come once per metric, before its samples. The help text is written unescaped, so it may
// hold no line break or backslash.
void Header(std::string* out, const char* name, const char* type, const char* help) {
    *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The labels come without braces and already quoted: status="200" with the value 3 ends in
// {status="200"} 3, while empty labels leave the bare name. Nothing is escaped here.
void Sample(std::string* out, const std::string& name, const std::string& labels, double value) {
    char number[32];
    // Nine significant digits, with an exponent for large values: 0.25 stays 0.25 and 1500000000
    // becomes 1.5e+09, which the text format accepts.
    std::snprintf(number, sizeof number, "%.9g", value);
    *out += name + (labels.empty() ? "" : "{" + labels + "}") + " " + number + "\n";
}

}  // namespace

void ScoredMetrics::Timing::Add(Clock::duration spent) {
    count.fetch_add(1, std::memory_order_relaxed);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    // A negative duration adds nothing; cast to unsigned, it would wrap to an enormous time and
    // spoil the sum for good.
    nanoseconds.fetch_add(ns > 0 ? static_cast<uint64_t>(ns) : 0, std::memory_order_relaxed);
}

void ScoredMetrics::Answered(int status) {
    // The status is the index itself, so 599 is the last one counted and anything outside 100 to
    // 599 is dropped.
    if (status >= 100 && status < kStatuses)
        answers_[status].fetch_add(1, std::memory_order_relaxed);
}

void ScoredMetrics::Upload(ScoredUploadOutcome outcome) {
    // kScoredUploadOutcomes is the size of the table and not an outcome, hence the strict upper
    // bound.
    if (outcome >= 0 && outcome < kScoredUploadOutcomes) {
        uploads_[outcome].fetch_add(1, std::memory_order_relaxed);
    }
}

void ScoredMetrics::Refused(ScoredVerdict verdict) {
    const int index = static_cast<int>(verdict);
    // The table ends at kScoredNoDistance, so a verdict added after it is dropped until kVerdicts
    // grows.
    if (index >= 0 && index < kVerdicts) verdicts_[index].fetch_add(1, std::memory_order_relaxed);
}

void ScoredMetrics::Verified(Clock::duration spent) { verification_.Add(spent); }

void ScoredMetrics::Database(Clock::duration spent) { database_.Add(spent); }

void ScoredMetrics::ConnectionOpened() {
    // The total only grows, while the open count needs exactly one ConnectionClosed for each call
    // here.
    connectionsAccepted_.fetch_add(1, std::memory_order_relaxed);
    connectionsOpen_.fetch_add(1, std::memory_order_relaxed);
}

void ScoredMetrics::ConnectionClosed() { connectionsOpen_.fetch_sub(1, std::memory_order_relaxed); }

std::string ScoredMetrics::Text() const {
    std::string out;
    Header(&out, "vantor_scored_requests_total", "counter", "Requests answered, by status.");
    for (int status = 100; status < kStatuses; ++status) {
        const uint64_t n = answers_[status].load(std::memory_order_relaxed);
        // Statuses not yet answered are left out, which keeps 500 possible codes from becoming 500
        // series.
        if (n != 0) {
            Sample(&out, "vantor_scored_requests_total",
                   "status=\"" + std::to_string(status) + "\"", static_cast<double>(n));
        }
    }
    Header(&out, "vantor_scored_uploads_total", "counter", "Uploads, by what became of them.");
    for (int outcome = 0; outcome < kScoredUploadOutcomes; ++outcome) {
        Sample(&out, "vantor_scored_uploads_total",
               std::string("outcome=\"") + kOutcomeNames[outcome] + "\"",
               static_cast<double>(uploads_[outcome].load(std::memory_order_relaxed)));
    }
    Header(&out, "vantor_scored_uploads_refused_total", "counter",
           "Replays that were not what they claimed, by the reason found.");
    // Starts at 1: a count at index 0 would be kept but not shown.
    for (int verdict = 1; verdict < kVerdicts; ++verdict) {
        Sample(&out, "vantor_scored_uploads_refused_total",
               std::string("reason=\"") + VerdictName(verdict) + "\"",
               static_cast<double>(verdicts_[verdict].load(std::memory_order_relaxed)));
    }
    // The timings are held by reference because atomics cannot be copied.
    const struct {
        const char* name;
        const char* help;
        const Timing& timing;
    } timings[] = {
        {"vantor_scored_verification_seconds", "Time spent re-running uploaded replays.",
         verification_},
        {"vantor_scored_database_seconds", "Time spent in the database's operations.", database_},
    };
    for (const auto& t : timings) {
        Header(&out, t.name, "summary", t.help);
        // Nanoseconds become seconds here: 2500000000 is written as 2.5. Sum divided by count
        // gives the mean time.
        Sample(&out, std::string(t.name) + "_sum", "",
               static_cast<double>(t.timing.nanoseconds.load(std::memory_order_relaxed)) / 1e9);
        Sample(&out, std::string(t.name) + "_count", "",
               static_cast<double>(t.timing.count.load(std::memory_order_relaxed)));
    }
    Header(&out, "vantor_scored_connections_accepted_total", "counter", "Connections accepted.");
    Sample(&out, "vantor_scored_connections_accepted_total", "",
           static_cast<double>(connectionsAccepted_.load(std::memory_order_relaxed)));
    Header(&out, "vantor_scored_connections_open", "gauge", "Connections open now.");
    Sample(&out, "vantor_scored_connections_open", "",
           static_cast<double>(connectionsOpen_.load(std::memory_order_relaxed)));
    return out;
}
