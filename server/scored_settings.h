// The score server's settings and command line.
//
//   vantor-scored [--data CAR.DAT] [--db FILE] [--listen HOST:PORT] [--viewer DIR] [--play DIR]
//                 [limits...]
//   vantor-scored remove ID [--db FILE]
//   vantor-scored export FILE [--db FILE]
//
// Every limit has a default that is safe to face the internet with; the
// defaults of the paths and the address suit a developer's machine.
#ifndef VANTOR_SERVER_SCORED_SETTINGS_H
#define VANTOR_SERVER_SCORED_SETTINGS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ScoredSettings {
    std::string command = "serve";  // serve, remove, export, help
    std::string argument;           // the id to remove, the file to export to
    std::string dataPath;           // empty: look for car.dat (see main)
    std::string dbPath = "scores.sqlite";
    std::string listen = "127.0.0.1:8080";
    std::string viewerPath;  // empty: look for the run viewer's files (see main)
    std::string playPath;    // empty: play/ beside the run viewer's folder
    // The operators' address for /metrics; empty: none. Never the public
    // one: what the counts tell is for the operators alone.
    std::string metricsListen;
    bool metricsOnly = false;  // this listener is the metrics one (set by main)

    // Limits.
    size_t maxBodyBytes = 4194304 + 65536;      // the Base64 limit plus the form around it
    size_t maxHeaderBytes = 16384;              // request line and header fields
    unsigned headerSeconds = 10;  // from a request's first byte (or the accept) to its header's end
    unsigned bodySeconds = 60;    // from the header's end to the body's end
    unsigned idleSeconds = 15;    // a kept-alive connection's wait for its next request
    unsigned requestSeconds = 30;               // writing one answer
    unsigned maxConnections = 256;              // open at once
    unsigned connectionsPerAddress = 16;        // open at once per client address; 0: no limit
    uint64_t maxHeldBytes = 64ull << 20;        // request bodies held by all connections together
    unsigned uploadsPerMinute = 30;             // per client address; 0: no limit
    uint64_t maxFrames = 10ull * 60 * 60 * 60;  // frames simulated per replay: 10 hours
    unsigned uploadExpiryHours = 24;            // an upload left unentered is deleted after
    unsigned waitingUploadsPerAddress = 20;     // unentered uploads per address; 0: no cap
    unsigned threads = 0;                       // 0: one per processor, at least 2
    unsigned ioThreads = 0;                     // the same, for the I/O threads
    // Not an option: the server sets it from its store. Workers per
    // processor when --threads is 0; more than one where a worker waits for
    // another process (the database's round trips and commits) and its
    // processor would otherwise idle meanwhile.
    unsigned workersPerProcessor = 1;

    // Behind a reverse proxy the client's address is the last one the proxy
    // added to X-Forwarded-For; without this setting that header is ignored,
    // since any client can send it. Every connection then comes from the
    // proxy, so connectionsPerAddress does not apply (the proxy's own limit
    // per address takes its place).
    bool behindProxy = false;
};

// Reads the command line (without the program name). Returns false with
// *error set for an unknown option, a missing or bad value.
bool ScoredSettings_Parse(const std::vector<std::string>& args, ScoredSettings* settings,
                          std::string* error);

// The usage text.
std::string ScoredSettings_Usage();

// Splits "HOST:PORT", "[V6ADDRESS]:PORT" or a bare port. The host must be a
// numeric address; the port 0 to 65535 (0: any free port).
bool ScoredSettings_SplitListen(const std::string& listen, std::string* host, uint16_t* port);

#endif
