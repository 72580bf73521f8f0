// Uploads per client address per minute (see scored_limits.h).
#include "server/scored_limits.h"

namespace {

const std::chrono::seconds kWindow(60);

}  // namespace

bool ScoredRateLimiter::Allow(const std::string& address, Clock::time_point now,
                              unsigned* retryAfter) {
    *retryAfter = 0;
    if (perMinute_ == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Addresses whose uploads are all older than the window are forgotten
    // now and then, so the table stays as small as the last minute's
    // traffic.
    if (now - lastSweep_ >= kWindow) Forget(now);

    std::deque<Clock::time_point>& times = recent_[address];
    while (!times.empty() && now - times.front() >= kWindow) times.pop_front();
    if (times.size() >= perMinute_) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::seconds>(kWindow - (now - times.front()));
        *retryAfter = static_cast<unsigned>(wait.count()) + 1;
        return false;
    }
    times.push_back(now);
    return true;
}

void ScoredRateLimiter::Forget(Clock::time_point now) {
    for (auto it = recent_.begin(); it != recent_.end();) {
        if (it->second.empty() || now - it->second.back() >= kWindow) {
            it = recent_.erase(it);
        } else {
            ++it;
        }
    }
    lastSweep_ = now;
}
