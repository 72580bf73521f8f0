// POSIX sockets behind the network seam. Every wait is bounded by the time
// limit: the resolver runs on a helper thread that the caller waits for with
// a time-out (getaddrinfo itself has no limit), a connect is made
// non-blocking and watched with poll, and sends and receives wait at most
// the limit for the socket to become ready.
#include "net/netsys.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

const uint16_t kNetFamilyIPv4 = AF_INET;

namespace {

constexpr int kNetTimeLimitMs = 10000;

std::atomic<int> gTimeLimitMs{kNetTimeLimitMs};

using Clock = std::chrono::steady_clock;

// The deadline of the exchange the calling thread is in, if it set one.
thread_local bool tDeadlineSet = false;
thread_local Clock::time_point tDeadline;

// The wait allowed now: the time limit, or less when the exchange's deadline
// comes first (0 once it has passed).
int WaitLimitMs() {
    const int limit = NetSys_TimeLimitMs();
    if (!tDeadlineSet) return limit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(tDeadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left < limit ? static_cast<int>(left) : limit;
}

bool DeadlinePassed() { return tDeadlineSet && Clock::now() >= tDeadline; }

static_assert(sizeof(NetSockAddr) == sizeof(sockaddr_in), "our address record is sockaddr_in");

int SystemResolveIPv4(const char* name, uint32_t* address) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    int result = -1;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
            entry->ai_addrlen >= sizeof(sockaddr_in)) {
            sockaddr_in in;
            std::memcpy(&in, entry->ai_addr, sizeof in);
            *address = in.sin_addr.s_addr;
            result = 0;
            break;
        }
    }
    freeaddrinfo(found);
    return result;
}

std::atomic<NetSys_ResolverFn> gResolver{SystemResolveIPv4};

// Null: the socket API.
std::atomic<const NetSys_StreamFns*> gStreamFns{nullptr};

// One look-up shared by the caller and its helper thread; whichever of the
// two lets go last frees it, so a caller that gave up waiting leaves the
// helper nothing dangling.
struct ResolveJob {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int result = -1;
    uint32_t address = 0;
    std::string name;
};

bool EqualsIgnoringCase(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char ca = a[i], cb = b[i];
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<char>(cb - 'A' + 'a');
        if (ca != cb) return false;
    }
    return true;
}

// "invalid" and every name under it, with or without the closing dot.
bool IsReservedInvalidName(const char* name) {
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '.') --length;
    static const char kTld[] = "invalid";
    const size_t tldLength = sizeof kTld - 1;
    if (length < tldLength) return false;
    if (!EqualsIgnoringCase(name + length - tldLength, kTld, tldLength)) return false;
    return length == tldLength || name[length - tldLength - 1] == '.';
}

// Waits until sock is ready for events or the time limit has passed; a
// signal does not restart the whole limit. Returns 1 when ready (an error or
// hang-up counts: the call that follows reports it), 0 on time-out, -1 when
// poll fails.
int WaitReady(NetSocketHandle sock, short events) {
    // Past the exchange's deadline nothing is waited for, not even data that
    // is already there: a peer that drips bytes must not stretch it.
    if (DeadlinePassed()) return 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WaitLimitMs());
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd watch;
        watch.fd = sock;
        watch.events = events;
        watch.revents = 0;
        const int ready = poll(&watch, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready > 0) return 1;
        if (ready == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

}  // namespace

int NetSys_TimeLimitMs() { return gTimeLimitMs.load(); }

void NetSys_SetTimeLimitForTest(int milliseconds) {
    gTimeLimitMs.store(milliseconds > 0 ? milliseconds : kNetTimeLimitMs);
}

void NetSys_SetDeadline(int milliseconds) {
    tDeadlineSet = true;
    tDeadline = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

void NetSys_ClearDeadline() { tDeadlineSet = false; }

void NetSys_SetResolverForTest(NetSys_ResolverFn resolver) {
    gResolver.store(resolver != nullptr ? resolver : SystemResolveIPv4);
}

void NetSys_SetStreamFnsForTest(const NetSys_StreamFns* fns) { gStreamFns.store(fns); }

uint16_t NetSys_PortToNetwork(uint16_t port) { return htons(port); }

uint16_t NetSys_PortFromNetwork(uint16_t port) { return ntohs(port); }

NetSocketHandle NetSys_OpenStream() {
    if (const NetSys_StreamFns* fns = gStreamFns.load()) return fns->openStream();
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    return sock >= 0 ? sock : kNetInvalidSocket;
}

void NetSys_Close(NetSocketHandle sock) {
    if (const NetSys_StreamFns* fns = gStreamFns.load()) {
        fns->close(sock);
        return;
    }
    if (sock != kNetInvalidSocket) close(sock);
}

int NetSys_ResolveIPv4(const char* name, uint32_t* address) {
    if (name == nullptr || *name == '\0' || address == nullptr) return -1;
    if (IsReservedInvalidName(name)) return -1;

    auto job = std::make_shared<ResolveJob>();
    job->name = name;
    const NetSys_ResolverFn resolver = gResolver.load();
    try {
        std::thread([job, resolver] {
            uint32_t found = 0;
            const int result = resolver(job->name.c_str(), &found);
            std::lock_guard<std::mutex> lock(job->mutex);
            job->result = result;
            job->address = found;
            job->done = true;
            job->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return -1;  // no thread to run the look-up on
    }

    std::unique_lock<std::mutex> lock(job->mutex);
    if (!job->finished.wait_for(lock, std::chrono::milliseconds(WaitLimitMs()),
                                [&job] { return job->done; })) {
        return -1;  // the helper finishes on its own and frees the job
    }
    if (job->result != 0) return -1;
    *address = job->address;
    return 0;
}

int NetSys_ParseDottedIPv4(const char* text, uint32_t* address) {
    if (text == nullptr || address == nullptr) return -1;
    in_addr parsed;
    if (inet_pton(AF_INET, text, &parsed) != 1) return -1;
    *address = parsed.s_addr;
    return 0;
}

int NetSys_Connect(NetSocketHandle sock, const NetSockAddr& addr) {
    if (const NetSys_StreamFns* fns = gStreamFns.load()) return fns->connect(sock, addr);
    if (sock == kNetInvalidSocket) return -1;
    sockaddr_in target;
    std::memcpy(&target, &addr, sizeof target);

    // Non-blocking for the connect only, so that the wait can be bounded.
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0 || fcntl(sock, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
    int result = -1;
    if (connect(sock, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
        result = 0;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        int error = 0;
        socklen_t size = sizeof error;
        if (WaitReady(sock, POLLOUT) == 1 &&
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            result = 0;
        }
    }
    if (fcntl(sock, F_SETFL, flags) != 0) result = -1;
    return result;
}

long NetSys_Send(NetSocketHandle sock, const void* data, long length) {
    if (const NetSys_StreamFns* fns = gStreamFns.load()) return fns->send(sock, data, length);
    if (sock == kNetInvalidSocket || length < 0) return -1;
    // A blocking send waits for room in the socket's buffer; bound that wait.
    if (DeadlinePassed()) return -1;
    // A zero time-out would mean no limit at all.
    const int limit = WaitLimitMs() > 0 ? WaitLimitMs() : 1;
    timeval timeout;
    timeout.tv_sec = limit / 1000;
    timeout.tv_usec = (limit % 1000) * 1000;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) return -1;
    for (;;) {
        const ssize_t sent = send(sock, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<long>(sent);
        if (errno != EINTR) return -1;
    }
}

long NetSys_Recv(NetSocketHandle sock, void* data, long length) {
    if (const NetSys_StreamFns* fns = gStreamFns.load()) return fns->recv(sock, data, length);
    if (sock == kNetInvalidSocket || length < 0) return -1;
    for (;;) {
        const int ready = WaitReady(sock, POLLIN);
        if (ready == 0) return kNetTimedOut;
        if (ready != 1) return -1;
        const ssize_t got = recv(sock, data, static_cast<size_t>(length), 0);
        if (got >= 0) return static_cast<long>(got);
        // Readiness without data (a signal, a spurious wake): wait again.
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}
