// vantor-scored-load: posts genuine replays to a score server on the
// loopback, as fast as a few connections can (or at a steady rate), and
// reports verified uploads per second. Used by the bench/scored_*.sh
// scripts; bounded in count and time.
//
//   vantor-scored-load --port P --data CAR.DAT --buttons r808.buttons
//                      [--count N] [--connections C] [--seconds S] [--idle F]
//                      [--enter 1] [--per-second R]
//   vantor-scored-load --simulate THREADS --data CAR.DAT --buttons ... [--count N]
// With --enter 1 every accepted upload is also entered with initials, as an
// outsider filling the tables would. --per-second spreads the uploads evenly
// over time instead of sending them back to back. --simulate posts nothing:
// it re-runs the very same replays with the server's verification on THREADS
// threads and reports runs per second, the most any server could verify on
// the processors it is given.
//
// Every upload is a different run of the same driving on a fixed route:
// F frames standing at the start, with the brake tapped in a pattern of the
// run's own number (which a standing car does not feel, so each one finishes
// the same way), then the buttons file. None is a repeat of another: the
// server tells runs apart by their buttons. The first run is made with the
// game's recorder; as the taps change nothing but the buttons, the others
// are that file with their own buttons encoded the game's way and their own
// seed and check value, which is checked against the recorder's own file
// for a few of them before it is trusted.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/car.replay.h"
#include "server/scored_verify.h"
#include "tools/replaytool/replaymake.h"

namespace {

struct Options {
    uint16_t port = 0;
    std::string data;
    std::string buttons;
    unsigned count = 20000;
    unsigned connections = 4;
    unsigned seconds = 30;
    unsigned idle = 850;
    bool enter = false;
    unsigned perSecond = 0;  // 0: as fast as the connections go
    unsigned simulate = 0;   // threads re-running the replays here; 0: post them
};

// Turns each 3 bytes into 4 characters and pads a short last group with '='. The single byte 0x4D
// becomes the group 0x4D0000, indexes 19 and 16, and so "TQ==".
std::string Base64Lines(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    int line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // The break goes in before the next group, not after a full line, so the text never ends
        // in a newline: 48 bytes give one line of 64 characters, 49 bytes add a break and 4 more.
        if (line >= 64) {
            text.push_back('\n');
            line = 0;
        }
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
            // Without the unsigned char cast, a byte of 0x80 or above could be sign-extended and
            // overwrite the bits of the bytes before it.
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        }
        text.push_back(kAlphabet[(group >> 18) & 63]);
        text.push_back(kAlphabet[(group >> 12) & 63]);
        text.push_back(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        text.push_back(n > 2 ? kAlphabet[group & 63] : '=');
        line += 4;
    }
    return text;
}

// The companion tool's request, byte for byte.
std::string UploadRequest(const std::string& replay) {
    // Each delimiter is two dashes followed by the boundary named in the request header, and the
    // last one has two more dashes at its end. Changing the boundary means changing it in both
    // strings.
    const std::string body =
        "--------AaXx00\nContent-Disposition: form-data; name=\"MAX_FILE_SIZE\"\n\n1048576\n"
        "--------AaXx00\nContent-Disposition: form-data; name=\"frep\"; filename=\"tmp.vnr\"\n"
        "Content-Type: application/octet-stream; Encoding: base64\n\n" +
        Base64Lines(replay) + "\n--------AaXx00--";
    // Content-Length covers the body alone; the two newlines sent after it are not counted.
    return "POST /sw/vntr/hsentry/0/ HTTP/1.1\nHost: 127.0.0.1\nUser-Agent: VantorTool/050723;en\n"
           "Connection: close\nContent-Type: multipart/form-data; boundary=------AaXx00\n"
           "Content-Length: " +
           std::to_string(body.size()) + "\n\n" + body + "\n\n";
}

// Sends one request on its own connection; the whole answer, or empty.
std::string Exchange(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return std::string();
    timeval timeout = {10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(request.size());
    std::string answer;
    char buffer[4096];
    while (ok) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok ? answer : std::string();
}

// Uploads; with `enter`, enters the run too. True when all went through.
bool Post(uint16_t port, const std::string& request, bool enter) {
    const std::string answer = Exchange(port, request);
    const size_t id = answer.find("\n**ID:");
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 || id == std::string::npos) return false;
    if (!enter) return true;
    const std::string form = "UNIQUE_ID=" + answer.substr(id + 6, 32) + "&INITIALS=ZZZ";
    const std::string entry =
        "POST /sw/vntr/hsentry/1/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form;
    return Exchange(port, entry).compare(0, 12, "HTTP/1.1 200") == 0;
}

bool ParseOptions(int argc, char** argv, Options* options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--port")
            options->port = static_cast<uint16_t>(std::atoi(value));
        else if (name == "--data")
            options->data = value;
        else if (name == "--buttons")
            options->buttons = value;
        else if (name == "--count")
            options->count = static_cast<unsigned>(std::atoi(value));
        else if (name == "--connections")
            options->connections = static_cast<unsigned>(std::atoi(value));
        else if (name == "--seconds")
            options->seconds = static_cast<unsigned>(std::atoi(value));
        else if (name == "--idle")
            options->idle = static_cast<unsigned>(std::atoi(value));
        else if (name == "--enter")
            options->enter = std::atoi(value) != 0;
        else if (name == "--per-second")
            options->perSecond = static_cast<unsigned>(std::atoi(value));
        else if (name == "--simulate")
            options->simulate = static_cast<unsigned>(std::atoi(value));
        else
            return false;
    }
    return (options->port != 0 || options->simulate > 0) && !options->data.empty() &&
           !options->buttons.empty() && options->connections > 0 && options->count > 0;
}

// The recorder's replay file of run `number`, or empty (with *error).
std::string RecordedReplay(uint32_t routeNumber, uint32_t seed, const ReplayToolButtons& frames,
                           ReplayToolRun* run, std::string* error) {
    char path[] = "/tmp/vantor-scored-load-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *error = "cannot make a temporary file";
        return std::string();
    }
    close(fd);
    const ReplayToolMakeParams params = {routeNumber, seed, 0, 1ull << 30};
    std::string replay;
    if (ReplayTool_Record(params, frames, run, nullptr, error) == 0 &&
        Replay_Save(static_cast<const char*>(path)) == 0) {
        std::FILE* file = std::fopen(path, "rb");
        char buffer[4096];
        size_t n;
        while (file != nullptr && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            replay.append(buffer, n);
        }
        if (file != nullptr) std::fclose(file);
    }
    std::remove(path);
    return replay;
}

// The recorder's file `model` with other buttons and seed: the frames it
// recorded (the run's, then the one after its end) encoded again.
std::string RewrittenReplay(const std::string& model, uint64_t runFrames, uint32_t seed,
                            const ReplayToolButtons& frames) {
    ReplayHeaderRec header;
    if (model.size() < kReplayHeaderSize ||
        Replay_DecodeHeader(reinterpret_cast<const unsigned char*>(model.data()), &header) != 0) {
        return std::string();
    }
    std::vector<unsigned char> stream;
    ReplayEncoderRec encoder;
    Replay_EncoderStart(&encoder, &stream);
    for (uint64_t f = 0; f <= runFrames && !frames.empty(); ++f) {
        const uint8_t buttons = frames[std::min<uint64_t>(f, frames.size() - 1)];
        Replay_EncoderFrame(&encoder, buttons & kReplayToolBrake, buttons & kReplayToolAccelerate);
    }
    Replay_EncoderFinish(&encoder);
    header.seed = seed;
    header.streamLength = static_cast<uint32_t>(stream.size());
    header.check = Replay_CheckValue(seed, header.course, stream.data(), stream.size());
    std::string file(kReplayHeaderSize, '\0');
    Replay_EncodeHeader(header, reinterpret_cast<unsigned char*>(&file[0]));
    file.append(stream.begin(), stream.end());
    return file;
}

const unsigned kPatternStart = 8;

// Run `number`'s buttons: the standing frames with its taps, then the run.
ReplayToolButtons TappedFrames(const ReplayToolButtons& frames, unsigned number) {
    ReplayToolButtons tapped = frames;
    for (unsigned bit = 0; bit < 32; ++bit) {
        if ((number >> bit) & 1u) tapped[kPatternStart + 2 * bit] = kReplayToolBrake;
    }
    return tapped;
}

// The replay files of all the runs; false with *error when one cannot be
// made.
bool MakeReplays(const Options& options, const ReplayToolButtons& frames, uint32_t routeNumber,
                 std::vector<std::string>* replays, uint64_t* framesEach, std::string* error) {
    ReplayToolRun first;
    const std::string model = RecordedReplay(routeNumber, 1000u, frames, &first, error);
    if (model.empty() || first.end != kReplayToolEndFinish) {
        if (error->empty()) *error = "the run does not finish";
        return false;
    }
    *framesEach = first.frames;
    // A few runs made both ways must agree byte for byte, else every run is
    // recorded.
    bool rewrite = true;
    for (unsigned number : {1u, 2u, 3u, options.count - 1}) {
        if (number >= options.count) continue;
        ReplayToolRun run;
        const ReplayToolButtons tapped = TappedFrames(frames, number);
        const std::string recorded = RecordedReplay(routeNumber, 1000u + number, tapped, &run, error);
        if (recorded.empty()) return false;
        if (run.frames != first.frames ||
            RewrittenReplay(model, first.frames, 1000u + number, tapped) != recorded) {
            rewrite = false;
        }
    }
    if (!rewrite) std::fprintf(stderr, "vantor-scored-load: recording every run (slow)\n");
    replays->clear();
    replays->push_back(model);
    for (unsigned number = 1; number < options.count; ++number) {
        const ReplayToolButtons tapped = TappedFrames(frames, number);
        if (rewrite) {
            replays->push_back(RewrittenReplay(model, first.frames, 1000u + number, tapped));
            continue;
        }
        ReplayToolRun run;
        replays->push_back(RecordedReplay(routeNumber, 1000u + number, tapped, &run, error));
        if (replays->back().empty() || run.end != kReplayToolEndFinish) {
            *error = "cannot make run " + std::to_string(number) + ": " + *error;
            return false;
        }
    }
    return true;
}

// Re-runs every replay with the server's verification on `threads`
// threads; the runs verified per second, or a negative number when one was
// refused.
double SimulateHere(const CourseTableRec& routes, const std::vector<std::string>& replays,
                    unsigned threads) {
    std::atomic<size_t> next(0);
    std::atomic<unsigned> refused(0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (size_t i = next.fetch_add(1); i < replays.size(); i = next.fetch_add(1)) {
                ScoredRunRec run;
                const std::string& replay = replays[i];
                if (ScoredVerify_Replay(routes, reinterpret_cast<const unsigned char*>(replay.data()),
                                        replay.size(), kReplayToolDefaultMaxFrames,
                                        &run) != kScoredAccepted) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return refused.load() > 0 ? -1.0 : static_cast<double>(replays.size()) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: vantor-scored-load --port P --data CAR.DAT --buttons FILE "
                     "[--count N] [--connections C] [--seconds S] [--idle F] [--enter 1] "
                     "[--per-second R]\n"
                     "       vantor-scored-load --simulate THREADS --data CAR.DAT --buttons FILE "
                     "[--count N] [--idle F]\n");
        return 2;
    }
    CourseTableRec routes;
    if (ReplayTool_LoadRoutes(options.data.c_str()) != 0 ||
        ReplayTool_LoadRoutes(options.data.c_str(), &routes) != 0) {
        std::fprintf(stderr, "vantor-scored-load: cannot read %s\n", options.data.c_str());
        return 2;
    }
    ReplayToolButtons golden;
    std::string error;
    if (ReplayTool_ReadButtons(options.buttons.c_str(), &golden, &error) != 0) {
        std::fprintf(stderr, "vantor-scored-load: %s\n", error.c_str());
        return 2;
    }
    if (options.idle < kPatternStart + 2 * 32) {
        std::fprintf(stderr, "vantor-scored-load: --idle must be at least %u\n",
                     kPatternStart + 2 * 32);
        return 2;
    }
    ReplayToolButtons frames(options.idle, 0);
    frames.insert(frames.end(), golden.begin(), golden.end());
    const std::string routeText = options.buttons.substr(options.buttons.rfind('/') + 2, 3);
    const uint32_t routeNumber = static_cast<uint32_t>(std::atoi(routeText.c_str()));

    std::vector<std::string> replays;
    uint64_t framesEach = 0;
    if (!MakeReplays(options, frames, routeNumber, &replays, &framesEach, &error)) {
        std::fprintf(stderr, "vantor-scored-load: %s\n", error.c_str());
        return 1;
    }
    std::printf("%zu distinct runs of route %u, %llu frames (%.1f s of play) each\n",
                replays.size(), routeNumber, static_cast<unsigned long long>(framesEach),
                static_cast<double>(framesEach) / 60.0);
    if (options.simulate > 0) {
        const double rate = SimulateHere(routes, replays, options.simulate);
        if (rate < 0) {
            std::fprintf(stderr, "vantor-scored-load: a run was refused\n");
            return 1;
        }
        std::printf("simulation alone: %.0f runs verified per second (%u threads)\n", rate,
                    options.simulate);
        return 0;
    }
    std::vector<std::string> requests;
    requests.reserve(replays.size());
    for (const std::string& replay : replays) requests.push_back(UploadRequest(replay));
    replays.clear();

    std::atomic<unsigned> next(0), done(0), failed(0);
    std::vector<std::vector<double>> latencies(options.connections);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::seconds(options.seconds);
    // With a rate, upload i leaves at start + i / rate, whichever connection
    // takes it.
    auto due = [&](unsigned i) {
        return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(i) /
                                                         options.perSecond));
    };
    std::vector<std::thread> clients;
    for (unsigned c = 0; c < options.connections; ++c) {
        clients.emplace_back([&, c] {
            for (;;) {
                const unsigned i = next.fetch_add(1);
                if (i >= requests.size() || std::chrono::steady_clock::now() > deadline) return;
                if (options.perSecond > 0) {
                    if (due(i) > deadline) return;
                    std::this_thread::sleep_until(due(i));
                }
                const auto sent = std::chrono::steady_clock::now();
                if (Post(options.port, requests[i], options.enter)) {
                    done.fetch_add(1);
                } else {
                    failed.fetch_add(1);
                }
                latencies[c].push_back(std::chrono::duration<double, std::milli>(
                                           std::chrono::steady_clock::now() - sent)
                                           .count());
            }
        });
    }
    for (std::thread& client : clients) client.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> all;
    for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
    std::sort(all.begin(), all.end());
    const double p50 = all.empty() ? 0 : all[all.size() / 2];
    const double p99 = all.empty() ? 0 : all[std::min(all.size() - 1, all.size() * 99 / 100)];
    std::printf(
        "verified uploads: %u in %.2f s = %.0f per second; errors %u; latency p50 %.2f ms, "
        "p99 %.2f ms (%u connections)\n",
        done.load(), seconds, done.load() / seconds, failed.load(), p50, p99, options.connections);
    return failed.load() == 0 ? 0 : 1;
}
