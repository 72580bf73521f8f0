// The score server's log: one line per event on standard error (the
// service manager's journal keeps it), with the time in UTC. Thread-safe.
#ifndef VANTOR_SERVER_SCORED_LOG_H
#define VANTOR_SERVER_SCORED_LOG_H

#include <cstdio>
#include <mutex>
#include <string>

class ScoredLog {
public:
    // Writes to out; null writes nothing (tests, benchmarks).
    explicit ScoredLog(std::FILE* out) : out_(out) {}

    // One line; control characters in the text are shown as '?', so what a
    // client sent can never forge lines.
    void Line(const std::string& text);

private:
    std::mutex mutex_;
    std::FILE* out_;
};

#endif
