// The network seam in a page: a browser has no sockets, so a stream here is
// one HTTP exchange that the page makes with fetch. The client above writes
// its request into the stream as it would into a socket; at its first
// receive the page sends that request to the page's own server and the
// answer comes back as the bytes of an HTTP response (status line, length,
// body), which the client then reads, checks and stores exactly as on the
// desktop. So the score download's request, its checks of the answer, its
// error codes and its texts stay the game's own.
//
// The page (play_online.js, Module.vantorOnline) holds the other end: it
// takes only the request's method, path, content type and body, and sends
// them to the origin the page came from, whatever host the request names
// (a page can reach no other, and the score server's host and any proxy in
// the settings mean that server here). The fetch is an asynchronous import:
// Asyncify unwinds the game to the browser while it runs, as the frame
// waits do (play.cpp), and the boot stands still meanwhile as it does on the
// desktop. Every exchange is bounded: the request's size, the answer's size,
// the wait for each part of it (the time limit) and the exchange's deadline.
//
// fetch tells no connect from a receive: a server that cannot be reached
// fails the first receive, which the client reports as a reset connection.
// Nor does it pass on a redirection (the client follows none either).
#include <emscripten/emscripten.h>
#include <strings.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "net/netsys.h"

const uint16_t kNetFamilyIPv4 = 2;

namespace {

constexpr int kNetTimeLimitMs = 10000;
// Streams open at once: the game makes one exchange at a time.
constexpr int kStreamCount = 4;
// A request larger than this is no request of ours.
constexpr size_t kRequestLimit = 65536;
// Body bytes the page takes from an answer: the score download's largest
// (1 MiB) and one more, so that an answer that is too long still reads as
// one to the client. The page cuts the rest.
constexpr int kAnswerBodyLimit = 1048576 + 1;
// First handle, so that a stale or made-up number is easy to tell.
constexpr NetSocketHandle kFirstHandle = 100;

using Clock = std::chrono::steady_clock;

int gTimeLimitMs = kNetTimeLimitMs;
bool gDeadlineSet = false;
Clock::time_point gDeadline;

struct WebStream {
    bool open = false;
    bool connected = false;
    bool exchanged = false;
    long failure = 0;  // what every receive returns once the exchange failed
    std::vector<unsigned char> request;
    std::vector<unsigned char> answer;
    size_t answerRead = 0;
};

WebStream gStreams[kStreamCount];

WebStream* StreamOf(NetSocketHandle sock) {
    const int index = sock - kFirstHandle;
    if (index < 0 || index >= kStreamCount || !gStreams[index].open) return nullptr;
    return &gStreams[index];
}

// Milliseconds left before the exchange's deadline: -1 without one, 0 once
// it has passed.
double DeadlineLeftMs() {
    if (!gDeadlineSet) return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(gDeadline - Clock::now()).count();
    return left > 0 ? static_cast<double>(left) : 0;
}

// Whether the page can make exchanges at all (its online script is there).
EM_JS(int, WebNet_Available, (), {
    return Module.vantorOnline && typeof Module.vantorOnline.exchange === "function" ? 1 : 0;
});

// Sends the request and waits for the whole answer, which the page keeps
// until WebNet_TakeAnswer copies it. Resolves to the answer's length, -1
// when the exchange failed, -2 when it ran out of time.
EM_ASYNC_JS(int, WebNet_Exchange,
            (const unsigned char* request, int length, int bodyLimit, double waitMs,
             double deadlineMs),
            {
                if (!Module.vantorOnline) return -1;
                return await Module.vantorOnline.exchange(HEAPU8.slice(request, request + length),
                                                          bodyLimit, waitMs, deadlineMs);
            });

EM_JS(void, WebNet_TakeAnswer, (unsigned char* into, int length), {
    Module.vantorOnline.takeAnswer(HEAPU8.subarray(into, into + length));
});

// The exchange of a stream, made at its first receive.
void Exchange(WebStream& stream) {
    stream.exchanged = true;
    const double deadline = DeadlineLeftMs();
    if (deadline == 0) {
        stream.failure = kNetTimedOut;
        return;
    }
    const int length =
        WebNet_Exchange(stream.request.data(), static_cast<int>(stream.request.size()),
                        kAnswerBodyLimit, static_cast<double>(gTimeLimitMs), deadline);
    if (length < 0) {
        stream.failure = length == kNetTimedOut ? kNetTimedOut : -1;
        return;
    }
    stream.answer.assign(static_cast<size_t>(length), 0);
    if (length > 0) WebNet_TakeAnswer(stream.answer.data(), length);
}

}  // namespace

int NetSys_TimeLimitMs() { return gTimeLimitMs; }

void NetSys_SetTimeLimitForTest(int milliseconds) {
    gTimeLimitMs = milliseconds > 0 ? milliseconds : kNetTimeLimitMs;
}

void NetSys_SetDeadline(int milliseconds) {
    gDeadlineSet = true;
    gDeadline = Clock::now() + std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0);
}

void NetSys_ClearDeadline() { gDeadlineSet = false; }

// WebAssembly is little-endian.
uint16_t NetSys_PortToNetwork(uint16_t port) {
    return static_cast<uint16_t>((port >> 8) | (port << 8));
}

uint16_t NetSys_PortFromNetwork(uint16_t port) { return NetSys_PortToNetwork(port); }

NetSocketHandle NetSys_OpenStream() {
    for (int i = 0; i < kStreamCount; ++i) {
        if (!gStreams[i].open) {
            gStreams[i] = WebStream();
            gStreams[i].open = true;
            return kFirstHandle + i;
        }
    }
    return kNetInvalidSocket;
}

void NetSys_Close(NetSocketHandle sock) {
    WebStream* stream = StreamOf(sock);
    if (stream != nullptr) *stream = WebStream();
}

// Every name stands for the page's own server; only the names that must
// never resolve fail, as they do on the desktop.
int NetSys_ResolveIPv4(const char* name, uint32_t* address) {
    if (name == nullptr || *name == '\0' || address == nullptr) return -1;
    size_t length = std::strlen(name);
    if (length > 0 && name[length - 1] == '.') --length;
    static const char kInvalid[] = "invalid";
    const size_t tld = sizeof kInvalid - 1;
    if (length >= tld && strncasecmp(name + length - tld, kInvalid, tld) == 0 &&
        (length == tld || name[length - tld - 1] == '.')) {
        return -1;
    }
    *address = 0;
    return 0;
}

int NetSys_ParseDottedIPv4(const char* text, uint32_t* address) {
    if (text == nullptr || address == nullptr) return -1;
    uint32_t parts[4] = {};
    int part = 0;
    bool digit = false;
    for (const char* p = text;; ++p) {
        if (*p >= '0' && *p <= '9') {
            parts[part] = parts[part] * 10 + static_cast<uint32_t>(*p - '0');
            if (parts[part] > 255) return -1;
            digit = true;
        } else if ((*p == '.' || *p == '\0') && digit) {
            if (*p == '\0') break;
            if (++part > 3) return -1;
            digit = false;
        } else {
            return -1;
        }
    }
    if (part != 3) return -1;
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(parts[0]), static_cast<unsigned char>(parts[1]),
        static_cast<unsigned char>(parts[2]), static_cast<unsigned char>(parts[3])};
    std::memcpy(address, bytes, sizeof bytes);
    return 0;
}

// Nothing is connected until the request goes out; a page without its
// online script cannot connect at all.
int NetSys_Connect(NetSocketHandle sock, const NetSockAddr&) {
    WebStream* stream = StreamOf(sock);
    if (stream == nullptr || stream->connected || WebNet_Available() == 0) return -1;
    stream->connected = true;
    return 0;
}

long NetSys_Send(NetSocketHandle sock, const void* data, long length) {
    WebStream* stream = StreamOf(sock);
    if (stream == nullptr || !stream->connected || stream->exchanged || length < 0) return -1;
    if (static_cast<size_t>(length) > kRequestLimit - stream->request.size()) return -1;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    stream->request.insert(stream->request.end(), bytes, bytes + length);
    return length;
}

long NetSys_Recv(NetSocketHandle sock, void* data, long length) {
    WebStream* stream = StreamOf(sock);
    if (stream == nullptr || !stream->connected || length < 0) return -1;
    if (!stream->exchanged) Exchange(*stream);
    if (stream->failure != 0) return stream->failure;
    const size_t left = stream->answer.size() - stream->answerRead;
    const size_t n = static_cast<size_t>(length) < left ? static_cast<size_t>(length) : left;
    if (n > 0) std::memcpy(data, stream->answer.data() + stream->answerRead, n);
    stream->answerRead += n;
    return static_cast<long>(n);
}
