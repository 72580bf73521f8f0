// The score server's HTTP side (see scored_http.h).
#include "server/scored_http.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "server/scored_text.h"

namespace {

// Runs the HTTP daemon, gathers each request into one object, passes it to the service and sends
// the service's answer back. The library calls Access repeatedly for a request: first with only
// the header parsed, where Begin fills a Pending and may refuse, then with pieces of the body, and
// finally with no data, when the service is called. The Pending travels between these calls in the
// library's state pointer until Completed frees it. The daemon's threads use the ScoredHttp object
// throughout, so it must outlive them; Stop waits for them.
typedef std::chrono::steady_clock Clock;

// Caps what an announced length can allocate up front: a length of 2000000 reserves 65536 bytes, a
// length of 300 reserves 300.
const uint64_t kBodyReserve = 65536;

// One request while it is read.
struct Pending {
    Clock::time_point start;
    ScoredRequest request;
    size_t headerBytes = 0;
    bool answered = false;  // a refusal went out before the body was read
};

// The buffer starts empty, so a null address, another address family or a failed conversion all
// end as "unknown". The port is left out.
std::string AddressText(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address == nullptr) return "unknown";
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                  sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                  sizeof text);
    }
    return text[0] != '\0' ? text : "unknown";
}

MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* query = static_cast<std::map<std::string, std::string>*>(cls);
    // emplace keeps the first value of a repeated key: "a=1&a=2" stores "1". A key without a value
    // is stored as an empty string.
    if (key != nullptr) query->emplace(key, value != nullptr ? value : "");
    return MHD_YES;
}

struct HeaderScan {
    size_t bytes = 0;
    std::string contentType;
    std::string forwardedFor;
    std::string contentLength;
    std::string acceptEncoding;
};

MHD_Result ScanHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* scan = static_cast<HeaderScan*>(cls);
    const std::string name = key != nullptr ? key : "";
    const std::string text = value != nullptr ? value : "";
    // Counts the field roughly as sent: "Host" with the value "abc" adds 4 + 3 + 4 = 11 bytes.
    scan->bytes += name.size() + text.size() + 4;  // ": " and the line end
    const std::string lower = Scored_AsciiLower(name);
    if (lower == "content-type") scan->contentType = text;
    if (lower == "content-length") scan->contentLength = text;
    if (lower == "accept-encoding") {
        scan->acceptEncoding += scan->acceptEncoding.empty() ? text : "," + text;
    }
    // A proxy appends the address it saw; several headers read as one list.
    if (lower == "x-forwarded-for") {
        scan->forwardedFor += scan->forwardedFor.empty() ? text : "," + text;
    }
    return MHD_YES;
}

// The address a reverse proxy saw: the last in its list.
std::string ForwardedClient(const std::string& list) {
    // With "a, b" the part after the last comma is " b", trimmed to "b". Earlier entries may be
    // whatever the client sent. A list ending in a comma gives an empty string, and Begin then
    // keeps the socket's address.
    const size_t comma = list.rfind(',');
    return Scored_TrimBlanks(comma == std::string::npos ? list : list.substr(comma + 1));
}

MHD_Result Answer(MHD_Connection* connection, const ScoredResponse& answer) {
    // The body must be copied: the library sends it after this call returns, when the caller's
    // ScoredResponse is already gone.
    MHD_Response* response = MHD_create_response_from_buffer(
        answer.body.size(), const_cast<char*>(answer.body.data()), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    if (!answer.contentType.empty()) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.c_str());
    }
    for (const auto& header : answer.headers) {
        MHD_add_response_header(response, header.first.c_str(), header.second.c_str());
    }
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(answer.status), response);
    // Drops only our reference; a queued response is kept by the library until it has been sent.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result Refuse(MHD_Connection* connection, Pending* pending, int status, const char* text) {
    // Set before queueing, so later Access calls for this request neither collect the body nor
    // reach the service.
    pending->answered = true;
    ScoredResponse answer;
    answer.status = status;
    answer.contentType = "text/plain; charset=utf-8";
    answer.body = std::string(text) + "\n";
    // The rest of the request is not read: the connection cannot carry on.
    answer.headers.emplace_back(MHD_HTTP_HEADER_CONNECTION, "close");
    return Answer(connection, answer);
}

bool ParseLength(const std::string& text, uint64_t* value) {
    // Nineteen digits always fit in 64 bits, so the loop cannot overflow. Signs, blanks and empty
    // text fail too, and *value is written only on success.
    if (text.empty() || text.size() > 19) return false;
    uint64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        result = result * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = result;
    return true;
}

}  // namespace

// Nested in ScoredHttp so that these static functions can reach its private service, settings and
// log through the cls pointer.
struct ScoredHttp::Callbacks {
    static MHD_Result Begin(ScoredHttp* http, MHD_Connection* connection, const char* url,
                            const char* method, Pending* pending) {
        const ScoredSettings& settings = http->settings_;
        ScoredRequest& request = pending->request;
        request.method = method != nullptr ? method : "";
        request.path = url != nullptr ? url : "";
        MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectQuery, &request.query);

        HeaderScan scan;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, ScanHeader, &scan);
        request.contentType = scan.contentType;
        request.acceptEncoding = scan.acceptEncoding;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        request.client = AddressText(info != nullptr ? info->client_addr : nullptr);
        // Without a proxy in front, the header is only the client's own claim, so the socket's
        // address stands.
        if (settings.behindProxy && !scan.forwardedFor.empty()) {
            const std::string forwarded = ForwardedClient(scan.forwardedFor);
            if (!forwarded.empty()) request.client = forwarded;
        }

        const size_t requestLine = request.method.size() + request.path.size() + 16;
        if (requestLine + scan.bytes > settings.maxHeaderBytes) {
            return Refuse(connection, pending, 431, "The request header is too large.");
        }
        uint64_t length = 0;
        // A missing or unreadable length leaves length at 0 and passes here; Access still checks
        // the size of the bytes as they arrive.
        if (ParseLength(scan.contentLength, &length) && length > settings.maxBodyBytes) {
            return Refuse(connection, pending, 413, "The request is too large.");
        }
        // Room for a usual upload up front; the announced length is the
        // client's word, so it only grows the buffer as the bytes arrive.
        request.body.reserve(static_cast<size_t>(std::min<uint64_t>(length, kBodyReserve)));
        return MHD_YES;
    }

    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* uploadData,
                             size_t* uploadSize, void** state) {
        ScoredHttp* http = static_cast<ScoredHttp*>(cls);
        const ScoredSettings& settings = http->settings_;
        Pending* pending = static_cast<Pending*>(*state);
        if (pending == nullptr) {
            // Owned by the library's state pointer from here on. It is stored before Begin runs,
            // so Completed frees it even when Begin refuses.
            pending = new Pending;
            *state = pending;
            pending->start = Clock::now();
            return Begin(http, connection, url, method, pending);
        }
        // An answer is already queued and a second must not be. Setting the size to 0 tells the
        // library the bytes were consumed, which discards them.
        if (pending->answered) {
            *uploadSize = 0;
            return MHD_YES;
        }
        // Measured over the whole request, because a client sending a byte now and then would
        // never hit the idle timeout. With a limit of 30 seconds, exactly 30 is still in time.
        const bool late =
            Clock::now() - pending->start > std::chrono::seconds(settings.requestSeconds);
        if (*uploadSize != 0) {
            if (late) return Refuse(connection, pending, 408, "The request took too long.");
            // Checked before appending, so the stored body never grows past maxBodyBytes.
            if (pending->request.body.size() + *uploadSize > settings.maxBodyBytes) {
                return Refuse(connection, pending, 413, "The request is too large.");
            }
            pending->request.body.append(uploadData, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        // Size 0 after the first call means the body is complete.
        if (late) return Refuse(connection, pending, 408, "The request took too long.");
        ScoredResponse answer;
        // Runs on a daemon thread, and the pool has at least two, so Handle may be entered by
        // several threads at once.
        http->service_.Handle(pending->request, &answer);
        pending->answered = true;
        return Answer(connection, answer);
    }

    static void Completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
        // The state is still null if the request ended before Access ran; deleting null does
        // nothing.
        delete static_cast<Pending*>(*state);
        *state = nullptr;
    }

    static void Log(void* cls, const char* format, va_list args) {
        char text[512];
        // Longer messages are cut to 511 characters, always terminated.
        std::vsnprintf(text, sizeof text, format, args);
        size_t length = std::strlen(text);
        // Line ends are stripped because the text becomes one log line: "abc\r\n" is logged as
        // "abc".
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
            text[--length] = '\0';
        }
        static_cast<ScoredHttp*>(cls)->log_.Line(std::string("http: ") + text);
    }
};

// The settings are copied, so later changes to the caller's do not reach the server; the service
// and log are references and must outlive this object.
ScoredHttp::ScoredHttp(ScoredService& service, const ScoredSettings& settings, ScoredLog& log)
    : service_(service), settings_(settings), log_(log), daemon_(nullptr) {}

ScoredHttp::~ScoredHttp() { Stop(); }

bool ScoredHttp::Start(std::string* error) {
    // A second Start while running changes nothing and succeeds.
    if (daemon_ != nullptr) return true;
    std::string host;
    uint16_t port = 0;
    if (!ScoredSettings_SplitListen(settings_.listen, &host, &port)) {
        *error = "cannot listen on " + settings_.listen + ": not a numeric address and port";
        return false;
    }
    sockaddr_storage address;
    std::memset(&address, 0, sizeof address);
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    // inet_pton takes numeric addresses only, so no name lookup happens. It writes straight into
    // the zeroed storage, leaving only family and port to set.
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        // The daemon's address family must match the socket address it is given.
        flags |= MHD_USE_IPv6;
    } else {
        *error = "cannot listen on " + settings_.listen + ": not a numeric address";
        return false;
    }
    unsigned threads = settings_.threads;
    // hardware_concurrency may return 0 when the count is unknown; the minimum below turns that,
    // or 1, into 2.
    if (threads == 0) threads = std::thread::hardware_concurrency();
    if (threads < 2) threads = 2;
    // The library keeps each connection's request line and header fields in
    // a pool of this size; our own limit is checked on what it parsed, the
    // pool only needs room for it and the read buffer.
    const size_t pool = settings_.maxHeaderBytes * 2 + 32768;
    // The options are variadic, so each value must have the exact type the library reads, such as
    // unsigned for threads and size_t for pool. MHD_OPTION_SOCK_ADDR overrides the port argument.
    daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, &Callbacks::Access, this,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&address),
                               MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_LIMIT,
                               settings_.maxConnections, MHD_OPTION_CONNECTION_TIMEOUT,
                               settings_.requestSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT, pool,
                               MHD_OPTION_NOTIFY_COMPLETED, &Callbacks::Completed, this,
                               MHD_OPTION_EXTERNAL_LOGGER, &Callbacks::Log, this, MHD_OPTION_END);
    if (daemon_ == nullptr) {
        *error = "cannot listen on " + settings_.listen + " (in use, or not an address here?)";
        return false;
    }
    return true;
}

uint16_t ScoredHttp::Port() const {
    if (daemon_ == nullptr) return 0;
    // Asks the daemon rather than the settings, since with port 0 the system picks the port.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    return info != nullptr ? info->port : 0;
}

// Safe to repeat, as the destructor does after an explicit Stop. daemon_ has no lock, so Start,
// Stop and Port must not overlap across threads.
void ScoredHttp::Stop() {
    if (daemon_ == nullptr) return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
}
