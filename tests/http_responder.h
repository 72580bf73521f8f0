// A scripted peer on the loopback interface for network tests: a thread
// that listens on 127.0.0.1 (a free port), accepts connections one after
// another and plays the same script on each: read the request, write given
// bytes, pause, reset the connection, or hold it open until the other side
// closes. After the script the connection is closed. Every wait is bounded,
// and the destructor stops the thread and joins it.
//
//     HttpResponder server({HttpResponder::ReadRequest(),
//                           HttpResponder::Write("HTTP/1.1 404 Not Found\r\n\r\n")});
//     ScopedEnv env("VANTOR_SCORE_SERVER", server.Address().c_str());
//     ...
//     EXPECT_EQ(server.Request(0), "GET /sw/vntr/score.dat HTTP/1.1\r\n...");
//
// Also: LoopbackRefusedPort(), a port on 127.0.0.1 where nobody listens.
#ifndef VANTOR_TESTS_HTTP_RESPONDER_H
#define VANTOR_TESTS_HTTP_RESPONDER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class HttpResponder {
public:
    struct Step {
        enum Kind { kReadRequest, kWrite, kPause, kReset, kHold } kind;
        std::string bytes;
        int milliseconds;
    };

    // Reads until the blank line that ends a request header (or the peer
    // closes); the bytes are kept for Request().
    static Step ReadRequest() { return {Step::kReadRequest, "", 0}; }
    // The same up to the first occurrence of `end`, for requests that do not
    // end in a blank line with carriage returns (a body, bare line feeds).
    static Step ReadRequestUntil(std::string end) {
        return {Step::kReadRequest, std::move(end), 0};
    }
    static Step Write(std::string bytes) { return {Step::kWrite, std::move(bytes), 0}; }
    static Step Pause(int milliseconds) { return {Step::kPause, "", milliseconds}; }
    // Ends the connection with a reset instead of an orderly close.
    static Step Reset() { return {Step::kReset, "", 0}; }
    // Keeps the connection open, reading and dropping whatever comes, until
    // the other side closes it or the responder stops.
    static Step Hold() { return {Step::kHold, "", 0}; }

    explicit HttpResponder(std::vector<Step> script) : script_(std::move(script)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return;
        const int yes = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = LoopbackAddress(0);
        socklen_t size = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~HttpResponder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
    }

    HttpResponder(const HttpResponder&) = delete;
    HttpResponder& operator=(const HttpResponder&) = delete;

    bool Ok() const { return listener_ >= 0; }
    int Port() const { return port_; }
    // "127.0.0.1:port", the form VANTOR_SCORE_SERVER takes.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Connections accepted so far.
    int Connections() const { return connections_.load(); }
    // True during a pause step: the other side is kept waiting for the
    // script's next bytes.
    bool Pausing() const { return pausing_.load(); }

    // The request read on connection i (0 first); empty when there is none.
    std::string Request(int i) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return i >= 0 && i < static_cast<int>(requests_.size()) ? requests_[i] : std::string();
    }

    static sockaddr_in LoopbackAddress(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    static constexpr int kTickMs = 20;
    static constexpr int kMaxConnections = 16;
    static constexpr int kLongestServeMs = 30000;

    using Clock = std::chrono::steady_clock;

    // Waits for fd to be readable, a tick at a time, until the responder
    // stops or the deadline passes.
    bool WaitReadable(int fd, Clock::time_point deadline) const {
        while (!stop_ && Clock::now() < deadline) {
            pollfd watch{fd, POLLIN, 0};
            if (poll(&watch, 1, kTickMs) > 0) return true;
        }
        return false;
    }

    void Serve() {
        while (!stop_ && connections_ < kMaxConnections) {
            if (!WaitReadable(listener_, Clock::now() + std::chrono::hours(1))) break;
            const int peer = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            ++connections_;
            const bool reset = Play(peer);
            if (reset) {
                const linger abortive{1, 0};
                setsockopt(peer, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            }
            close(peer);
        }
    }

    // Plays the script on one connection; true when it ends with a reset.
    bool Play(int peer) {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::milliseconds(kLongestServeMs);
        std::string request;
        for (const Step& step : script_) {
            switch (step.kind) {
            case Step::kReadRequest: {
                const std::string end = step.bytes.empty() ? std::string("\r\n\r\n") : step.bytes;
                // Only the new bytes (and the end's length before them) are
                // searched, so a large request is read in linear time.
                size_t searched = 0;
                while (request.find(end, searched) == std::string::npos &&
                       WaitReadable(peer, deadline)) {
                    searched = request.size() >= end.size() ? request.size() - end.size() + 1 : 0;
                    char chunk[4096];
                    const ssize_t n = recv(peer, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    request.append(chunk, static_cast<size_t>(n));
                }
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                break;
            }
            case Step::kWrite:
                for (size_t sent = 0; sent < step.bytes.size();) {
                    const ssize_t n = send(peer, step.bytes.data() + sent, step.bytes.size() - sent,
                                           MSG_NOSIGNAL);
                    if (n <= 0) return false;
                    sent += static_cast<size_t>(n);
                }
                break;
            case Step::kPause:
                pausing_ = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(step.milliseconds));
                pausing_ = false;
                break;
            case Step::kReset:
                return true;
            case Step::kHold:
                while (WaitReadable(peer, deadline)) {
                    char chunk[512];
                    if (recv(peer, chunk, sizeof chunk, 0) <= 0) break;
                }
                break;
            }
        }
        return false;
    }

    std::vector<Step> script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> pausing_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A port on 127.0.0.1 that nobody listens on: bound for a moment to learn a
// free one, then released, so a connection to it is refused.
inline int LoopbackRefusedPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return -1;
    sockaddr_in address = HttpResponder::LoopbackAddress(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(probe);
    return port;
}

#endif
