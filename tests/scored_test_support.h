// Helpers for the score server's tests: golden replays, uploads built the
// way the companion tool builds them (byte for byte), forged replays, a
// loaded route table, and a plain blocking HTTP client for loopback.
#ifndef VANTOR_TESTS_SCORED_TEST_SUPPORT_H
#define VANTOR_TESTS_SCORED_TEST_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

// Sends the bytes to 127.0.0.1:port and reads until the peer closes or the
// Content-Length has arrived; gives up after timeoutMs.
inline ScoredTestHttpAnswer ScoredTestHttp(uint16_t port, const std::string& request,
                                           int timeoutMs = 10000) {
    ScoredTestHttpAnswer answer;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return answer;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before it read everything
        sent += static_cast<size_t>(n);
    }
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t wanted = std::string::npos;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        const size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos && wanted == std::string::npos) {
            const std::string head = data.substr(0, end);
            const size_t length = head.find("Content-Length: ");
            if (length != std::string::npos) {
                wanted = end + 4 + std::stoul(head.substr(length + 16));
            }
        }
        if (wanted != std::string::npos && data.size() >= wanted) break;
    }
    close(fd);
    const size_t end = data.find("\r\n\r\n");
    if (end == std::string::npos || data.compare(0, 5, "HTTP/") != 0) return answer;
    answer.ok = true;
    answer.head = data.substr(0, end);
    answer.body = data.substr(end + 4);
    answer.status = std::stoi(data.substr(data.find(' ') + 1, 3));
    return answer;
}

#endif
