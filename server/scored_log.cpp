// The score server's log (see scored_log.h).
#include "server/scored_log.h"

#include <ctime>

// Replaces control characters in a private copy before taking the lock, then writes and flushes
// one UTC-stamped line under it, so lines from different threads cannot mix within this log.
void ScoredLog::Line(const std::string& text) {
    if (out_ == nullptr) return;
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::fprintf(out_, "%s vantor-scored: %s\n", stamp, line.c_str());
    std::fflush(out_);
}
