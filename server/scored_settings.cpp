// The score server's settings and command line (see scored_settings.h).
#include "server/scored_settings.h"

#include <arpa/inet.h>

#include <cstdlib>

namespace {

// Decimal, the whole text, within min..max.
bool ParseNumber(const std::string& text, uint64_t min, uint64_t max, uint64_t* value) {
    // Nineteen digits are the most that can never overflow: 9999999999999999999 is below 2^64
    // (18446744073709551616), so the loop needs no check of its own. Longer text is refused even
    // when it is padded with zeros. Empty text is refused because the loop would read it as 0.
    if (text.empty() || text.size() > 19) return false;
    uint64_t result = 0;
    for (char c : text) {
        // A sign, a space or a unit as in "10k" ends the reading, so "-1" is refused instead of
        // wrapping round to a huge number.
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    // Both bounds are themselves allowed. *value is written only after this check, so a refused
    // text leaves the caller's number as it was.
    if (result < min || result > max) return false;
    *value = result;
    return true;
}

// An option that takes a number: its name as typed, dashes included, and the smallest and largest
// value it accepts.
struct NumberOption {
    const char* name;
    uint64_t min;
    uint64_t max;
};

// This table makes an option known and bounds it, while StoreNumber picks its field by name: a new
// option needs a line in both, or its value is checked and then dropped. The minimum is 0 only
// where 0 has a meaning of its own (no limit, or one thread per processor). Options kept in an
// unsigned field stop at 1000000 or lower, so the casts lose nothing; the two that reach 2^40 have
// uint64_t fields.
const NumberOption kNumberOptions[] = {
    {"--max-body-bytes", 1024, 1ull << 30},
    {"--max-header-bytes", 1024, 1 << 20},
    {"--header-seconds", 1, 3600},
    {"--body-seconds", 1, 3600},
    {"--idle-seconds", 1, 3600},
    {"--request-seconds", 1, 3600},
    {"--max-connections", 1, 65536},
    {"--connections-per-address", 0, 65536},
    {"--max-held-bytes", 1024, 1ull << 40},
    {"--uploads-per-minute", 0, 1000000},
    {"--max-frames", 1, 1ull << 40},
    {"--upload-expiry-hours", 1, 24 * 365},
    {"--waiting-uploads-per-address", 0, 1000000},
    {"--threads", 0, 256},
    {"--io-threads", 0, 256},
};

// Relies on ParseNumber having held the value to its option's range. The names all differ, so at
// most one test matches; a name without a test here changes nothing and raises no error.
void StoreNumber(const std::string& name, uint64_t value, ScoredSettings* settings) {
    if (name == "--max-body-bytes") settings->maxBodyBytes = static_cast<size_t>(value);
    if (name == "--max-header-bytes") settings->maxHeaderBytes = static_cast<size_t>(value);
    if (name == "--header-seconds") settings->headerSeconds = static_cast<unsigned>(value);
    if (name == "--body-seconds") settings->bodySeconds = static_cast<unsigned>(value);
    if (name == "--idle-seconds") settings->idleSeconds = static_cast<unsigned>(value);
    if (name == "--request-seconds") settings->requestSeconds = static_cast<unsigned>(value);
    if (name == "--max-connections") settings->maxConnections = static_cast<unsigned>(value);
    if (name == "--connections-per-address") {
        settings->connectionsPerAddress = static_cast<unsigned>(value);
    }
    if (name == "--max-held-bytes") settings->maxHeldBytes = value;
    if (name == "--uploads-per-minute") settings->uploadsPerMinute = static_cast<unsigned>(value);
    if (name == "--max-frames") settings->maxFrames = value;
    if (name == "--upload-expiry-hours") settings->uploadExpiryHours = static_cast<unsigned>(value);
    if (name == "--waiting-uploads-per-address") {
        settings->waitingUploadsPerAddress = static_cast<unsigned>(value);
    }
    if (name == "--threads") settings->threads = static_cast<unsigned>(value);
    if (name == "--io-threads") settings->ioThreads = static_cast<unsigned>(value);
}

}  // namespace

// The defaults are written out by hand here and have to change together with the initial values in
// ScoredSettings: 4259840 is 4194304 + 65536, 67108864 is 64 << 20, and 2160000 is 10 * 60 * 60 *
// 60.
std::string ScoredSettings_Usage() {
    return "usage: vantor-scored [--data CAR.DAT] [--db FILE] [--listen HOST:PORT] [--viewer DIR]\n"
           "                     [--play DIR] [limits]\n"
           "       vantor-scored remove ID [--db FILE]\n"
           "       vantor-scored export FILE [--db FILE]\n"
           "\n"
           "  --data CAR.DAT          the game's data archive (default: car.dat next to\n"
           "                          this program, then the installed one)\n"
           "  --db FILE|URI           SQLite file or postgresql:// URI (default: scores.sqlite)\n"
           "  --listen HOST:PORT      numeric address to listen on (default 127.0.0.1:8080)\n"
           "  --viewer DIR            the web build's run viewer (default: viewer/ next to\n"
           "                          this program, then the installed one)\n"
           "  --play DIR              the web build's game page, served at /play (default:\n"
           "                          play/ beside the run viewer's folder)\n"
           "  --metrics-listen HOST:PORT\n"
           "                          the operators' address for GET /metrics (Prometheus\n"
           "                          text format); default: none\n"
           "  --behind-proxy          take the client's address from X-Forwarded-For (the\n"
           "                          limit of connections per address is then off)\n"
           "limits:\n"
           "  --max-body-bytes N      largest request body (default 4259840)\n"
           "  --max-header-bytes N    largest request header (default 16384)\n"
           "  --header-seconds N      longest time from a request's first byte to the end\n"
           "                          of its header (default 10)\n"
           "  --body-seconds N        longest time for a request body (default 60)\n"
           "  --idle-seconds N        longest wait for a kept-alive connection's next\n"
           "                          request (default 15)\n"
           "  --request-seconds N     longest time for writing an answer (default 30)\n"
           "  --max-connections N     connections open at once (default 256)\n"
           "  --connections-per-address N\n"
           "                          connections open at once per client address, 0 for\n"
           "                          no limit (default 16)\n"
           "  --max-held-bytes N      request bodies held by all connections together\n"
           "                          (default 67108864)\n"
           "  --uploads-per-minute N  uploads per client address, 0 for no limit (default 30)\n"
           "  --max-frames N          frames simulated per replay (default 2160000, 10 hours)\n"
           "  --upload-expiry-hours N hours an upload waits for its initials (default 24)\n"
           "  --waiting-uploads-per-address N\n"
           "                          uploads waiting for initials per address, 0 for no cap\n"
           "                          (default 20)\n"
           "  --threads N             threads that answer requests, 0 for one per processor\n"
           "                          (four with PostgreSQL), at least 2 (default 0)\n"
           "  --io-threads N          threads that read requests and answer what is held in\n"
           "                          memory, 0 for one per processor, at least 2 (default 0)\n";
}

// *host and *port may already be written when the result is false, so a caller can use them only
// after true.
bool ScoredSettings_SplitListen(const std::string& listen, std::string* host, uint16_t* port) {
    std::string portText;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. In
    // "[::1]:8080" the bracket closes at 4, so the host is the 3 characters from 1 ("::1") and the
    // port starts at 6. A missing "]" or no colon right after it is refused.
    if (!listen.empty() && listen[0] == '[') {
        const size_t close = listen.find(']');
        if (close == std::string::npos || close + 1 >= listen.size() || listen[close + 1] != ':') {
            return false;
        }
        *host = listen.substr(1, close - 1);
        portText = listen.substr(close + 2);
    } else {
        const size_t colon = listen.rfind(':');
        if (colon == std::string::npos) {
            *host = "127.0.0.1";
            portText = listen;
        } else {
            *host = listen.substr(0, colon);
            portText = listen.substr(colon + 1);
        }
    }
    uint64_t value = 0;
    if (!ParseNumber(portText, 0, 65535, &value)) return false;
    *port = static_cast<uint16_t>(value);
    // Sixteen bytes hold an IPv6 address, the larger of the two forms; the bytes themselves are
    // not used. inet_pton looks no names up, so "localhost" is refused, as is the empty host of
    // ":8080".
    unsigned char address[16];
    return inet_pton(AF_INET, host->c_str(), address) == 1 ||
           inet_pton(AF_INET6, host->c_str(), address) == 1;
}

// Options are written into *settings as they are read, over the defaults already there. A repeated
// option keeps its last value, and a false return can leave earlier options applied.
bool ScoredSettings_Parse(const std::vector<std::string>& args, ScoredSettings* settings,
                          std::string* error) {
    // The command and its argument are collected first and judged after the loop, so options may
    // stand before, between or after them.
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the reading at once: later arguments are not looked at, though a mistake
        // before it has already been reported.
        if (arg == "--help" || arg == "-h") {
            settings->command = "help";
            return true;
        }
        if (arg == "--behind-proxy") {
            settings->behindProxy = true;
            continue;
        }
        // Text with a single dash, such as "-x", also lands here and is refused at the end as an
        // unexpected argument.
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            positional.push_back(arg);
            continue;
        }
        // Settled before a value is looked for, so a misspelt option in last place is called
        // unknown and not short of a value.
        bool takesValue =
            arg == "--data" || arg == "--db" || arg == "--listen" || arg == "--viewer" ||
            arg == "--play" || arg == "--metrics-listen";
        for (const NumberOption& option : kNumberOptions) takesValue |= arg == option.name;
        if (!takesValue) {
            *error = "unknown option " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = arg + " needs a value";
            return false;
        }
        // Stepping i here keeps the value from being read again as an option or a command.
        const std::string& value = args[++i];
        if (arg == "--data") {
            settings->dataPath = value;
        } else if (arg == "--viewer") {
            settings->viewerPath = value;
        } else if (arg == "--play") {
            settings->playPath = value;
        } else if (arg == "--db") {
            settings->dbPath = value;
        } else if (arg == "--listen" || arg == "--metrics-listen") {
            // The split serves only to reject a bad address early; the settings keep the text, and
            // host and port are dropped.
            std::string host;
            uint16_t port;
            if (!ScoredSettings_SplitListen(value, &host, &port)) {
                *error = arg + " wants a numeric address and a port, like 127.0.0.1:8080";
                return false;
            }
            (arg == "--listen" ? settings->listen : settings->metricsListen) = value;
        } else {
            bool known = false;
            for (const NumberOption& option : kNumberOptions) {
                if (arg != option.name) continue;
                known = true;
                uint64_t number = 0;
                if (!ParseNumber(value, option.min, option.max, &number)) {
                    *error = arg + " wants a number from " + std::to_string(option.min) + " to " +
                             std::to_string(option.max);
                    return false;
                }
                StoreNumber(arg, number, settings);
            }
            if (!known) {
                *error = "unknown option " + arg;
                return false;
            }
        }
    }
    // Without a command, settings->command keeps its initial "serve".
    if (positional.empty()) return true;
    const std::string& command = positional[0];
    // Each of these needs exactly one argument; "remove" alone falls through to the error below.
    // The argument's own form is not checked here.
    if ((command == "remove" || command == "export") && positional.size() == 2) {
        settings->command = command;
        settings->argument = positional[1];
        return true;
    }
    if (command == "serve" && positional.size() == 1) return true;
    *error = "unexpected arguments starting with " + command;
    return false;
}
