// Uploads per client address per minute. Every upload costs a simulation,
// so one address may not make the server re-run replays without pause.
#ifndef VANTOR_SERVER_SCORED_LIMITS_H
#define VANTOR_SERVER_SCORED_LIMITS_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

class ScoredRateLimiter {
public:
    typedef std::chrono::steady_clock Clock;

    // perMinute uploads per address in any 60 seconds; 0 lets all through.
    explicit ScoredRateLimiter(unsigned perMinute) : perMinute_(perMinute) {}

    // Counts an upload from the address at `now` when the address has room
    // for it. Returns false (and counts nothing) when it has not; then
    // *retryAfter is the seconds until it has.
    bool Allow(const std::string& address, Clock::time_point now, unsigned* retryAfter);

private:
    void Forget(Clock::time_point now);

    unsigned perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
    Clock::time_point lastSweep_;
};

#endif
