// Helpers for the score server's tests: golden replays, uploads built the
// way the companion tool builds them (byte for byte), forged replays, a
// loaded route table, and a plain blocking HTTP client for loopback.
#ifndef VANTOR_TESTS_SCORED_TEST_SUPPORT_H
#define VANTOR_TESTS_SCORED_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "game/car.course.h"
#include "game/car.replay.h"
#include "tools/replaytool/replayrun.h"

// The route table of the real car.dat, loaded once.
inline const CourseTableRec& ScoredTestRoutes() {
    static CourseTableRec routes;
    static const bool loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH, &routes) == 0;
    (void)loaded;
    return routes;
}

inline std::string ScoredTestGolden(uint32_t routeNumber) {
    const std::string path = std::string(VANTOR_TEST_DATA_DIR) + "/data/replays/r" +
                             std::to_string(routeNumber) + ".replay";
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- the tool's upload, byte for byte --------------------------------------

// Standard Base64 in lines of 64 characters joined by single line feeds, no
// line feed at the end: the tool's encoding.
inline std::string ScoredTestBase64(const std::string& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    int line = 0;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        if (line >= 64) {
            text.push_back('\n');
            line = 0;
        }
        const size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k) {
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

const char kScoredTestContentType[] = "multipart/form-data; boundary=------AaXx00";

inline std::string ScoredTestUploadBodyOfText(const std::string& base64) {
    return std::string("--------AaXx00\n") +
           "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\n" + "\n" + "1048576\n" +
           "--------AaXx00\n" +
           "Content-Disposition: form-data; name=\"frep\"; filename=\"tmp.vnr\"\n" +
           "Content-Type: application/octet-stream; Encoding: base64\n" + "\n" + base64 + "\n" +
           "--------AaXx00--";
}

inline std::string ScoredTestUploadBody(const std::string& replay) {
    return ScoredTestUploadBodyOfText(ScoredTestBase64(replay));
}

// The whole request as the tool sends it: bare line feeds, and two line
// feeds after the body that Content-Length does not count.
inline std::string ScoredTestUploadRequest(
    const std::string& body, const std::string& contentType = kScoredTestContentType) {
    return "POST /sw/vntr/hsentry/0/ HTTP/1.1\nHost: 127.0.0.1\n"
           "User-Agent: VantorTool/050723;en\nConnection: close\nContent-Type: " +
           contentType + "\nContent-Length: " + std::to_string(body.size()) + "\n\n" + body +
           "\n\n";
}

// ---- forging ------------------------------------------------------------------

inline void ScoredTestPutWord(std::string* replay, size_t offset, uint32_t value) {
    unsigned char bytes[4];
    WriteBE32(bytes, value);
    replay->replace(offset, 4, reinterpret_cast<const char*>(bytes), 4);
}

inline uint32_t ScoredTestWord(const std::string& replay, size_t offset) {
    return ReadBE32(reinterpret_cast<const unsigned char*>(replay.data()) + offset);
}

// Recomputes the stored check value after the course, seed or stream was
// changed, as a forger who knows the game would.
inline void ScoredTestResign(std::string* replay) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(replay->data());
    const uint32_t check =
        Replay_CheckValue(ReadBE32(bytes + 52), ReadBE32(bytes + 12), bytes + kReplayHeaderSize,
                          replay->size() - kReplayHeaderSize);
    ScoredTestPutWord(replay, 56, check);
}

// ---- forms of one run ----------------------------------------------------------

struct ScoredTestForm {
    const char* what;
    std::string replay;
};

// The stream after the header, rewritten by `change`, with length and check
// value made right again.
template <typename Change>
std::string ScoredTestRewritten(const std::string& replay, Change change) {
    std::string stream = replay.substr(kReplayHeaderSize);
    change(&stream);
    std::string out = replay.substr(0, kReplayHeaderSize) + stream;
    ScoredTestPutWord(&out, 60, static_cast<uint32_t>(stream.size()));
    ScoredTestResign(&out);
    return out;
}

// The first repeat count of at least 1 in a stream, and the buttons it
// holds; npos when there is none.
inline size_t ScoredTestFirstCount(const std::string& stream, int* buttons) {
    *buttons = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        const unsigned char code = static_cast<unsigned char>(stream[i]);
        if (code & 0x80) {
            *buttons = code & 3;
        } else if (code >= 1) {
            return i;
        }
    }
    return std::string::npos;
}

// Files that carry the very run of `replay` (a finished golden run) in
// other bytes: what the game would show from each is that run.
inline std::vector<ScoredTestForm> ScoredTestFormsOfOneRun(const std::string& replay,
                                                           bool fixedRoute) {
    std::vector<ScoredTestForm> forms;
    forms.push_back({"as recorded", replay});
    forms.push_back({"bytes after the end", ScoredTestRewritten(replay, [](std::string* s) {
                         *s += std::string("\x83\x10\x81\x7f", 4);
                     })});
    forms.push_back({"a count split in two", ScoredTestRewritten(replay, [](std::string* s) {
                         int buttons;
                         const size_t at = ScoredTestFirstCount(*s, &buttons);
                         const char rest = static_cast<char>((*s)[at] - 1);
                         s->replace(at, 1, std::string{'\0', rest});
                     })});
    forms.push_back({"a change to the same buttons", ScoredTestRewritten(replay, [](std::string* s) {
                         int buttons;
                         const size_t at = ScoredTestFirstCount(*s, &buttons);
                         const char rest = static_cast<char>((*s)[at] - 1);
                         s->replace(at, 1, std::string{static_cast<char>(0x80 | buttons), rest});
                     })});
    forms.push_back({"change bytes with unused bits", ScoredTestRewritten(replay, [](std::string* s) {
                         for (char& c : *s) {
                             if (static_cast<unsigned char>(c) & 0x80) c = static_cast<char>(c | 0x7C);
                         }
                     })});
    std::string dressed = replay;
    ScoredTestPutWord(&dressed, 16, 3);            // colour
    ScoredTestPutWord(&dressed, 20, 0x5A5A5A00u);  // initials
    ScoredTestPutWord(&dressed, 28, 0xDEADBEEFu);  // a reserved word
    forms.push_back({"other colour, initials and reserved words", dressed});
    if (fixedRoute) {
        std::string seeded = replay;
        ScoredTestPutWord(&seeded, 52, ScoredTestWord(replay, 52) ^ 0x13572468u);
        ScoredTestResign(&seeded);
        forms.push_back({"another seed on a fixed route", seeded});
    }
    return forms;
}

// ---- a plain HTTP client for loopback -------------------------------------------

struct ScoredTestHttpAnswer {
    bool ok = false;  // connected, sent, and read an answer
    int status = 0;
    std::string head;  // status line and header fields
    std::string body;
};

// One blocking connection to 127.0.0.1:port (or [::1]), from a chosen
// loopback address: Linux routes all of 127/8 to lo, so 127.0.0.2 and up
// are other clients as far as the server can tell. Reads answers one at a
// time, keeping what comes after one for the next. Every wait is bounded.
class ScoredTestClient {
public:
    ScoredTestClient() = default;
    ~ScoredTestClient() { Close(); }
    ScoredTestClient(const ScoredTestClient&) = delete;
    ScoredTestClient& operator=(const ScoredTestClient&) = delete;
    ScoredTestClient(ScoredTestClient&& other) noexcept
        : fd_(other.fd_), closed_(other.closed_), pending_(std::move(other.pending_)) {
        other.fd_ = -1;
    }

    // from: an IPv4 loopback address, or "::1" to connect to [::1]:port.
    bool Connect(uint16_t port, const std::string& from = "127.0.0.1") {
        Close();
        const bool v6 = from.find(':') != std::string::npos;
        fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) return false;
        // A server that stops reading cannot hold a send for long.
        timeval limit = {10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_storage local = {}, remote = {};
        socklen_t length = 0;
        if (v6) {
            auto* here = reinterpret_cast<sockaddr_in6*>(&local);
            auto* there = reinterpret_cast<sockaddr_in6*>(&remote);
            here->sin6_family = there->sin6_family = AF_INET6;
            if (inet_pton(AF_INET6, from.c_str(), &here->sin6_addr) != 1) return false;
            there->sin6_addr = in6addr_loopback;
            there->sin6_port = htons(port);
            length = sizeof(sockaddr_in6);
        } else {
            auto* here = reinterpret_cast<sockaddr_in*>(&local);
            auto* there = reinterpret_cast<sockaddr_in*>(&remote);
            here->sin_family = there->sin_family = AF_INET;
            if (inet_pton(AF_INET, from.c_str(), &here->sin_addr) != 1) return false;
            there->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            there->sin_port = htons(port);
            length = sizeof(sockaddr_in);
        }
        if (bind(fd_, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
            connect(fd_, reinterpret_cast<sockaddr*>(&remote), length) != 0) {
            Close();
            return false;
        }
        return true;
    }

    // All the bytes, or false when the peer stopped taking them.
    bool Send(const std::string& bytes) {
        size_t sent = 0;
        while (fd_ >= 0 && sent < bytes.size()) {
            const ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return fd_ >= 0;
    }

    // One answer (its header and its Content-Length of body; only the
    // header for the answer to a HEAD), or !ok when none is complete within
    // timeoutMs; what came so far is kept.
    ScoredTestHttpAnswer Read(int timeoutMs = 10000, bool toHead = false) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            ScoredTestHttpAnswer answer;
            if (TakeAnswer(toHead, &answer)) return answer;
            if (closed_ || fd_ < 0) return answer;
            const long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now())
                                       .count();
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::max(0LL, std::min(left, 100LL)))) <= 0) {
                if (left <= 0) return answer;
                continue;
            }
            char buffer[65536];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;  // an answer without a length ends here
                continue;
            }
            pending_.append(buffer, static_cast<size_t>(n));
        }
    }

    // Whether the peer closed the connection within timeoutMs (what it
    // still sends is dropped).
    bool ClosedWithin(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!closed_ && fd_ >= 0 && std::chrono::steady_clock::now() < deadline) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[65536];
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) closed_ = true;
        }
        return closed_;
    }

    // Whether anything came that is not yet an answer taken.
    bool HasPending() const { return !pending_.empty(); }

    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        closed_ = false;
        pending_.clear();
    }

private:
    bool TakeAnswer(bool toHead, ScoredTestHttpAnswer* answer) {
        const size_t end = pending_.find("\r\n\r\n");
        if (end == std::string::npos || pending_.compare(0, 5, "HTTP/") != 0) return false;
        const std::string head = pending_.substr(0, end);
        size_t wanted = std::string::npos;
        const size_t length = head.find("Content-Length: ");
        // Interim answers (100 Continue) have no body.
        const bool interim = head.compare(9, 1, "1") == 0;
        if (interim || toHead) {
            wanted = end + 4;
        } else if (length != std::string::npos) {
            wanted = end + 4 + std::stoul(head.substr(length + 16));
        } else if (!closed_) {
            return false;  // the body ends with the connection
        }
        if (wanted == std::string::npos) wanted = pending_.size();
        if (pending_.size() < wanted && !closed_) return false;
        wanted = std::min(wanted, pending_.size());
        answer->ok = true;
        answer->head = head;
        answer->body = pending_.substr(end + 4, wanted - end - 4);
        answer->status = std::stoi(pending_.substr(pending_.find(' ') + 1, 3));
        pending_.erase(0, wanted);
        return true;
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;  // received, not yet taken as an answer
};

// Sends the bytes to 127.0.0.1:port (from the address given) and reads one
// answer; gives up after timeoutMs. The server may answer and close before
// it has read everything.
inline ScoredTestHttpAnswer ScoredTestHttp(uint16_t port, const std::string& request,
                                           int timeoutMs = 10000,
                                           const std::string& from = "127.0.0.1") {
    ScoredTestClient client;
    if (!client.Connect(port, from)) return ScoredTestHttpAnswer();
    client.Send(request);
    return client.Read(timeoutMs);
}

#endif
