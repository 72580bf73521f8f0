// The score server's HTTP side (see scored_http.h).
#include "server/scored_http.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>

#include "server/scored_text.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// One read from a socket.
const size_t kReadChunk = 16384;
// Bytes of a body waiting for the parser (a chunk's size line, its
// extensions): more than this and the body is malformed.
const size_t kMaxUnparsed = 65536;
// After the last answer on a connection, or a refusal: how long, and how
// much of what the client still sends, is read and dropped before the close,
// so the client reads the answer rather than a reset.
const std::chrono::seconds kDrainTime(2);
const size_t kDrainBytes = 1u << 20;
// What a refusal for load asks the client to wait.
const unsigned kBusyRetrySeconds = 5;
// Between failed accepts (out of descriptors): the connections that end in
// the meantime free what the next one needs.
const std::chrono::milliseconds kAcceptPause(100);

const char kText[] = "text/plain; charset=utf-8";

// The bytes of request bodies held by all connections together. A body
// counts the room it holds from its first byte until its answer is made.
class HeldBudget {
public:
    explicit HeldBudget(uint64_t limit) : limit_(limit) {}

    bool Take(uint64_t bytes) {
        uint64_t held = held_.load();
        do {
            if (bytes > limit_ - held) return false;
        } while (!held_.compare_exchange_weak(held, held + bytes));
        return true;
    }
    void Give(uint64_t bytes) { held_.fetch_sub(bytes); }
    uint64_t Left() const { return limit_ - held_.load(); }

private:
    const uint64_t limit_;
    std::atomic<uint64_t> held_{0};
};

// One body's part of the budget, given back when it is dropped.
class HeldShare {
public:
    HeldShare() = default;
    explicit HeldShare(HeldBudget* budget) : budget_(budget) {}
    HeldShare(HeldShare&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
        other.bytes_ = 0;
    }
    HeldShare& operator=(HeldShare&& other) noexcept {
        if (this != &other) {
            Release();
            budget_ = other.budget_;
            bytes_ = other.bytes_;
            other.bytes_ = 0;
        }
        return *this;
    }
    HeldShare(const HeldShare&) = delete;
    HeldShare& operator=(const HeldShare&) = delete;
    ~HeldShare() { Release(); }

    bool Grow(uint64_t bytes) {
        if (budget_ == nullptr || !budget_->Take(bytes)) return false;
        bytes_ += bytes;
        return true;
    }
    void Shrink(uint64_t bytes) {
        bytes = std::min(bytes, bytes_);
        bytes_ -= bytes;
        if (bytes != 0) budget_->Give(bytes);
    }
    uint64_t Bytes() const { return bytes_; }
    void Release() {
        if (bytes_ != 0) budget_->Give(bytes_);
        bytes_ = 0;
    }

private:
    HeldBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
};

// A request body as Beast's parser hands it over: its room grows as the
// bytes arrive (the announced length is only the client's word), each step
// counted against the budget before it is taken.
struct HeldBody {
    struct value_type {
        std::string text;
        HeldShare share;
        uint64_t limit = 0;  // the largest body: room is never grown past it
        bool overBudget = false;
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}

        void init(const boost::optional<uint64_t>& length, error_code& ec) {
            if (length) body_.limit = std::min(body_.limit, *length);
            ec = {};
        }

        template <class Buffers>
        size_t put(const Buffers& buffers, error_code& ec) {
            const size_t extra = asio::buffer_size(buffers);
            if (!MakeRoom(extra)) {
                body_.overBudget = true;
                ec = asio::error::no_buffer_space;
                return 0;
            }
            for (auto it = asio::buffer_sequence_begin(buffers);
                 it != asio::buffer_sequence_end(buffers); ++it) {
                const asio::const_buffer piece(*it);
                body_.text.append(static_cast<const char*>(piece.data()), piece.size());
            }
            ec = {};
            return extra;
        }

        void finish(error_code& ec) { ec = {}; }

    private:
        // Doubles the room (at least what is needed, at most the limit). The
        // text moves to a string of exactly that room (growing in place may
        // take more than was counted), and while it moves both the old room
        // and the new are held, so the budget bounds the memory at its peak.
        bool MakeRoom(size_t extra) {
            std::string& text = body_.text;
            const uint64_t needed = static_cast<uint64_t>(text.size()) + extra;
            const uint64_t room = body_.share.Bytes();
            if (needed <= room) return true;
            uint64_t grown = std::max<uint64_t>(room * 2, 4096);
            grown = std::max(needed, std::min(grown, body_.limit));
            if (!body_.share.Grow(grown)) return false;
            std::string larger;
            larger.reserve(static_cast<size_t>(grown));
            larger.append(text);
            text.swap(larger);
            std::string().swap(larger);
            body_.share.Shrink(room);
            return true;
        }

        value_type& body_;
    };
};

typedef http::request_parser<HeldBody> RequestParser;

// The peer's address as limits count it: an IPv4 client of an IPv6 socket
// ("::ffff:a.b.c.d") is that IPv4 address.
std::string AddressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX decoded in the path and the query (with '+' a space in the query), as
// the server has always given them to the service: a '%' without two hex
// digits stays as it is, and a decoded NUL ends the text.
std::string PercentDecoded(const std::string& text, bool plusIsSpace) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+' && plusIsSpace) {
            c = ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            c = static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        }
        if (c == '\0') break;
        decoded.push_back(c);
    }
    return decoded;
}

// "a=1&b&c=%41": every name once (the first wins), a name without '=' has
// an empty value.
void ParseQuery(const std::string& query, std::map<std::string, std::string>* fields) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            const std::string name = PercentDecoded(pair.substr(0, equals), true);
            const std::string value = equals == std::string::npos
                                          ? std::string()
                                          : PercentDecoded(pair.substr(equals + 1), true);
            fields->emplace(name, value);
        }
        start = end + 1;
    }
}

// The address a reverse proxy saw: the last in its list.
std::string ForwardedClient(const std::string& list) {
    // With "a, b" the part after the last comma is " b", trimmed to "b". Earlier entries may be
    // whatever the client sent. A list ending in a comma gives an empty string, and Begin then
    // keeps the socket's address.
    const size_t comma = list.rfind(',');
    return Scored_TrimBlanks(comma == std::string::npos ? list : list.substr(comma + 1));
}

// The header as Beast's parser takes it: every line ending CRLF. The tool
// ends its lines with bare line feeds.
std::string WithCrLf(const std::string& head) {
    std::string lines;
    lines.reserve(head.size() + head.size() / 16 + 2);
    for (size_t i = 0; i < head.size(); ++i) {
        if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) lines.push_back('\r');
        lines.push_back(head[i]);
    }
    return lines;
}

// A header field's name or value as it may go out: no line breaks.
std::string FieldText(const std::string& text) {
    std::string clean = text;
    for (char& c : clean) {
        if (c == '\r' || c == '\n') c = ' ';
    }
    return clean;
}

bool HasHeader(const ScoredResponse& response, const char* name) {
    for (const auto& header : response.headers) {
        if (Scored_EqualsIgnoringCase(header.first, name)) return true;
    }
    return false;
}

// The status line and header fields of an answer.
std::string AnswerHead(const ScoredResponse& answer, bool close) {
    const boost::beast::string_view reason =
        http::obsolete_reason(static_cast<http::status>(answer.status));
    std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                       std::string(reason.data(), reason.size()) + "\r\n";
    if (!answer.contentType.empty())
        head += "Content-Type: " + FieldText(answer.contentType) + "\r\n";
    head += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    for (const auto& header : answer.headers) {
        // Framing is this layer's to say.
        if (Scored_EqualsIgnoringCase(header.first, "content-length") ||
            Scored_EqualsIgnoringCase(header.first, "connection") ||
            Scored_EqualsIgnoringCase(header.first, "transfer-encoding")) {
            continue;
        }
        head += FieldText(header.first) + ": " + FieldText(header.second) + "\r\n";
    }
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// An answer of this layer's own.
ScoredResponse PlainAnswer(int status, const std::string& text, unsigned retryAfter) {
    ScoredResponse answer;
    answer.status = status;
    answer.contentType = kText;
    answer.body = text + "\n";
    if (retryAfter != 0) answer.headers.emplace_back("Retry-After", std::to_string(retryAfter));
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return answer;
}

// The processors this process may run on (taskset and cgroups included).
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned WorkerCount(unsigned setting, unsigned perProcessor = 1) {
    const unsigned kMostThreads = 256;
    unsigned threads = setting != 0 ? setting : UsableProcessors() * std::max(perProcessor, 1u);
    return std::min(std::max(threads, 2u), kMostThreads);
}

class Connection;

}  // namespace

class ScoredHttp::Server {
public:
    Server(ScoredService& service, const ScoredSettings& settings, ScoredLog& log)
        : service(service),
          settings(settings),
          log(log),
          held(settings.maxHeldBytes) {}
    ~Server() { Stop(); }

    bool Start(std::string* error);
    void Stop();

    // Called by a connection as it ends.
    void Forget(Connection* connection);

    bool Stopping() const { return stopping_.load(); }

    ScoredService& service;
    const ScoredSettings settings;
    ScoredLog& log;
    HeldBudget held;
    std::unique_ptr<asio::thread_pool> workers;
    uint16_t port = 0;

private:
    struct IoContext;

    bool Listen(const tcp::endpoint& endpoint, std::string* error);
    void Accept(IoContext& context);
    void OnAccept(IoContext& context, const error_code& ec, tcp::socket socket);
    void Take(tcp::socket socket);
    std::string Admission(const std::string& address);

    // Declared before the I/O objects: handlers still pending when the
    // I/O context goes hold connections, whose ends come here.
    std::mutex mutex_;
    std::atomic<bool> stopping_{false};
    unsigned open_ = 0;       // counted against the limits
    unsigned lingering_ = 0;  // refused at the accept, their answer out
    std::map<std::string, unsigned> perAddress_;
    std::map<Connection*, std::weak_ptr<Connection>> connections_;

    // One context per I/O thread, each with a listening socket of its own
    // on the same port (SO_REUSEPORT): the kernel spreads new connections
    // over them, and a connection is accepted, read and answered by the
    // thread that runs its context. A context run by one thread takes no
    // lock of its own, where one shared by all made every request wait on
    // its queue and its timers; and no connection waits for a thread of
    // the accepts to hand it on, which cost two wake-ups a connection.
    struct IoContext {
        asio::io_context context{1};
        asio::executor_work_guard<asio::io_context::executor_type> work{
            asio::make_work_guard(context)};
        tcp::acceptor acceptor{context};
        asio::steady_timer acceptPause{context};
        bool acceptFailing = false;  // logged once until an accept works again
    };
    std::vector<std::unique_ptr<IoContext>> pool_;
    std::vector<std::thread> ioThreads_;
};

namespace {

enum class Phase {
    kIdle,      // kept alive, waiting for the next request's first byte
    kHeader,    // reading a header
    kBody,      // reading a body
    kHandling,  // a worker is on it
    kWriting,   // writing an answer
    kRefusing,  // writing a refusal; then the connection drains
    kDraining,  // sending side shut, reading what comes and dropping it
    kClosed
};

// One client connection. Every handler runs on the connection's strand.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    enum Kind { kUncounted, kCounted, kLingering };

    Connection(ScoredHttp::Server& server, tcp::socket socket, std::string address)
        : address(std::move(address)),
          server_(server),
          socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          client_(this->address) {}
    ~Connection() { server_.Forget(this); }

    asio::any_io_executor Executor() { return socket_.get_executor(); }

    // The first request: its header is due within the header deadline of
    // the accept.
    void Start() {
        phase_ = Phase::kHeader;
        Arm(std::chrono::seconds(server_.settings.headerSeconds));
        ContinueHeader();
    }

    // Refused at the accept: the short answer goes out at once, nothing of
    // the request is waited for; then a lingering connection drains, the
    // others (too many linger already) close.
    void SendAtOnce(const std::string& bytes) {
        error_code ec;
        socket_.non_blocking(true, ec);
        if (!ec) socket_.write_some(asio::buffer(bytes), ec);
        if (ec || kind != kLingering) {
            Close();
            return;
        }
        Drain();
    }

    void Abort() { Close(); }

    Kind kind = kUncounted;
    const std::string address;

private:
    const ScoredSettings& Settings() const { return server_.settings; }

    void Arm(std::chrono::steady_clock::duration after) {
        if (phase_ == Phase::kClosed) return;
        const unsigned generation = ++timerGeneration_;
        timer_.expires_after(after);
        auto self = shared_from_this();
        timer_.async_wait(
            [self, generation](const error_code& ec) { self->OnTimer(generation, ec); });
    }

    void Disarm() {
        ++timerGeneration_;
        timer_.cancel();
    }

    void OnTimer(unsigned generation, const error_code& ec) {
        if (ec || generation != timerGeneration_ || phase_ == Phase::kClosed) return;
        const std::string seconds = " s";
        switch (phase_) {
        case Phase::kIdle:
        case Phase::kDraining:
            Close();
            return;
        case Phase::kHeader:
            if (started_) {
                Refuse(408, "the request header took over " +
                                std::to_string(Settings().headerSeconds) + seconds);
            } else {
                server_.log.Line("closed the connection of " + address + ": no request within " +
                                 std::to_string(Settings().headerSeconds) + seconds);
                Close();
            }
            return;
        case Phase::kBody:
            Refuse(408, "the request body took over " + std::to_string(Settings().bodySeconds) +
                            seconds);
            return;
        case Phase::kWriting:
        case Phase::kRefusing:
            server_.log.Line("closed the connection of " + client_ +
                             ": the answer was not taken within " +
                             std::to_string(Settings().requestSeconds) + seconds);
            Close();
            return;
        default:
            return;
        }
    }

    void Read() {
        if (reading_ || phase_ == Phase::kClosed) return;
        reading_ = true;
        const unsigned generation = readGeneration_;
        auto self = shared_from_this();
        socket_.async_read_some(asio::buffer(chunk_),
                                [self, generation](const error_code& ec, size_t bytes) {
                                    self->OnRead(generation, ec, bytes);
                                });
    }

    // A read still pending is abandoned: its completion is ignored.
    void DropRead() {
        if (!reading_) return;
        reading_ = false;
        ++readGeneration_;
        error_code ignored;
        socket_.cancel(ignored);
    }

    void OnRead(unsigned generation, const error_code& ec, size_t bytes) {
        if (generation != readGeneration_ || phase_ == Phase::kClosed) return;
        reading_ = false;
        if (phase_ == Phase::kDraining) {
            drained_ += bytes;
            if (ec || drained_ >= kDrainBytes) {
                Close();
            } else {
                Read();
            }
            return;
        }
        if (ec) {  // the client went, or the connection broke
            Close();
            return;
        }
        in_.append(chunk_.data(), bytes);
        if (phase_ == Phase::kIdle || phase_ == Phase::kHeader) {
            ContinueHeader();
        } else if (phase_ == Phase::kBody) {
            ContinueBody();
        }
    }

    // Empty lines before a request line are skipped (RFC 7230, 3.5): the
    // tool sends two line feeds after its body. They do not start the
    // request's clock. Returns whether the request line has begun.
    bool SkipEmptyLines() {
        size_t skip = 0;
        while (skip < in_.size()) {
            if (in_[skip] == '\n') {
                skip += 1;
            } else if (in_[skip] == '\r' && skip + 1 < in_.size() && in_[skip + 1] == '\n') {
                skip += 2;
            } else if (in_[skip] == '\r' && skip + 1 == in_.size()) {
                break;  // perhaps the start of "\r\n"
            } else {
                started_ = true;
                break;
            }
        }
        in_.erase(0, skip);
        return started_;
    }

    void ContinueHeader() {
        if (!started_) {
            if (!SkipEmptyLines()) {
                Read();
                return;
            }
            if (phase_ == Phase::kIdle) {
                phase_ = Phase::kHeader;
                Arm(std::chrono::seconds(Settings().headerSeconds));
            }
        }
        // The header ends at its first empty line, "\n" or "\r\n".
        for (;;) {
            const size_t lf = in_.find('\n', searched_);
            if (lf == std::string::npos) {
                searched_ = in_.size();
                break;
            }
            const bool cr = lf > lineStart_ && in_[lf - 1] == '\r';
            if (lf - lineStart_ == (cr ? 1u : 0u)) {
                OnHeader(lf + 1);
                return;
            }
            lineStart_ = searched_ = lf + 1;
        }
        if (in_.size() > Settings().maxHeaderBytes) {
            Refuse(431, "the request header is over " + std::to_string(Settings().maxHeaderBytes) +
                            " bytes");
            return;
        }
        Read();
    }

    void FillRequest(const http::request<HeldBody>& message) {
        request_ = ScoredRequest();
        request_.method = std::string(message.method_string());
        const boost::beast::string_view targetView = message.target();
        const std::string target(targetView.data(), targetView.size());
        const size_t question = target.find('?');
        request_.path = PercentDecoded(target.substr(0, question), false);
        if (question != std::string::npos) ParseQuery(target.substr(question + 1), &request_.query);
        std::string forwardedFor;
        for (const auto& field : message) {
            const boost::beast::string_view nameView = field.name_string();
            const boost::beast::string_view valueView = field.value();
            const std::string name =
                Scored_AsciiLower(std::string(nameView.data(), nameView.size()));
            const std::string value(valueView.data(), valueView.size());
            if (name == "content-type") request_.contentType = value;
            if (name == "accept-encoding") {
                request_.acceptEncoding += request_.acceptEncoding.empty() ? value : "," + value;
            }
            // A proxy appends the address it saw; several fields read as one list.
            if (name == "x-forwarded-for") {
                forwardedFor += forwardedFor.empty() ? value : "," + value;
            }
        }
        request_.client = address;
        request_.metricsListener = Settings().metricsOnly;
        if (Settings().behindProxy && !forwardedFor.empty()) {
            const std::string forwarded = ForwardedClient(forwardedFor);
            if (!forwarded.empty()) request_.client = forwarded;
        }
        client_ = request_.client;
    }

    void OnHeader(size_t end) {
        if (end > Settings().maxHeaderBytes) {
            Refuse(431, "the request header is over " + std::to_string(Settings().maxHeaderBytes) +
                            " bytes");
            return;
        }
        const std::string head = WithCrLf(in_.substr(0, end));
        in_.erase(0, end);
        lineStart_ = searched_ = 0;
        parser_.reset(new RequestParser);
        // Our own limit was checked on the bytes as sent; room here for
        // the line ends made CRLF and for a chunked body's trailer.
        parser_->header_limit(static_cast<uint32_t>(head.size() + 8192));
        parser_->body_limit(static_cast<uint64_t>(Settings().maxBodyBytes));
        parser_->eager(true);
        HeldBody::value_type& body = parser_->get().body();
        body.share = HeldShare(&server_.held);
        body.limit = Settings().maxBodyBytes;
        error_code ec;
        parser_->put(asio::buffer(head), ec);
        if (ec == http::error::body_limit) {
            Refuse(413, "the request's announced length is over " +
                            std::to_string(Settings().maxBodyBytes) + " bytes");
            return;
        }
        if (ec == http::error::header_limit) {
            Refuse(431, "the request header is too large");
            return;
        }
        if (ec || !parser_->is_header_done()) {
            Refuse(400, "a malformed request header (" + (ec ? ec.message() : "incomplete") + ")");
            return;
        }
        const http::request<HeldBody>& message = parser_->get();
        FillRequest(message);
        keepAlive_ = message.version() == 11 && message.keep_alive();
        head_ = message.method() == http::verb::head;

        // "Expect: 100-continue" is met once the request is admitted, so a
        // client that waits for it sends no body the server would refuse.
        bool sendContinue = false;
        const auto expect = message.find(http::field::expect);
        if (expect != message.end()) {
            const boost::beast::string_view value = expect->value();
            if (!Scored_EqualsIgnoringCase(
                    Scored_TrimBlanks(std::string(value.data(), value.size())), "100-continue")) {
                Refuse(417, "an expectation the server does not meet");
                return;
            }
            sendContinue = message.version() == 11 && !parser_->is_done();
        }
        const boost::optional<uint64_t> announced = parser_->content_length();
        if (announced && *announced > server_.held.Left()) {
            Refuse(503, "the request bodies held are at their limit", kBusyRetrySeconds);
            return;
        }
        ScoredResponse refusal;
        if (!server_.service.Admit(&request_, &refusal)) {  // the service logs its refusals
            RefuseWith(std::move(refusal));
            return;
        }
        if (parser_->is_done()) {
            OnRequest();
            return;
        }
        phase_ = Phase::kBody;
        Arm(std::chrono::seconds(Settings().bodySeconds));
        if (!sendContinue) {
            ContinueBody();
            return;
        }
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        writing_ = true;
        auto self = shared_from_this();
        asio::async_write(socket_, asio::buffer(kContinue, sizeof kContinue - 1),
                          [self](const error_code& ec, size_t) {
                              self->writing_ = false;
                              if (self->phase_ != Phase::kBody) return;
                              if (ec) {
                                  self->Close();
                              } else {
                                  self->ContinueBody();
                              }
                          });
    }

    void ContinueBody() {
        while (!in_.empty() && !parser_->is_done()) {
            error_code ec;
            const size_t used = parser_->put(asio::buffer(in_), ec);
            in_.erase(0, used);
            if (ec == http::error::need_more) break;
            if (ec) {
                RefuseBody(ec);
                return;
            }
            if (used == 0) break;
        }
        if (parser_->is_done()) {
            OnRequest();
            return;
        }
        if (in_.size() > kMaxUnparsed) {
            Refuse(400, "a malformed request body (a chunk size line too long)");
            return;
        }
        Read();
    }

    void RefuseBody(const error_code& ec) {
        if (parser_->get().body().overBudget) {
            Refuse(503, "the request bodies held are at their limit", kBusyRetrySeconds);
        } else if (ec == http::error::body_limit) {
            Refuse(413, "the request body is over " + std::to_string(Settings().maxBodyBytes) +
                            " bytes");
        } else {
            Refuse(400, "a malformed request body (" + ec.message() + ")");
        }
    }

    // The whole request is in: answered from memory, or by a worker.
    void OnRequest() {
        phase_ = Phase::kHandling;
        Disarm();
        HeldBody::value_type& body = parser_->get().body();
        request_.body = std::move(body.text);
        HeldShare share = std::move(body.share);
        parser_.reset();
        ScoredRequest request = std::move(request_);
        request_ = ScoredRequest();
        // What the server holds in memory is answered here and now; only
        // what needs the database or a re-run waits for a worker.
        ScoredResponse quick;
        if (server_.service.HandleFromMemory(request, &quick)) {
            share.Release();
            Answer(std::move(quick));
            return;
        }
        auto self = shared_from_this();
        asio::post(*server_.workers, [self, request = std::move(request),
                                      share = std::move(share)]() mutable {
            // An upload's answer comes once its run is committed, from the
            // store's thread; the worker goes on to the next request.
            auto answer = [self](ScoredResponse response) {
                asio::post(self->Executor(), [self, response = std::move(response)]() mutable {
                    self->Answer(std::move(response));
                });
            };
            try {
                self->server_.service.HandleThen(request, answer);
            } catch (const std::exception& e) {  // before the answer was given
                self->server_.log.Line(std::string("http: answering failed: ") + e.what());
                answer(PlainAnswer(500, "The server failed.", 0));
            }
            // The request is read: its body is no longer held.
            request = ScoredRequest();
            share.Release();
        });
    }

    void Answer(ScoredResponse response) {
        if (phase_ == Phase::kClosed) return;
        if (server_.Stopping()) {
            Close();
            return;
        }
        Send(std::move(response), Phase::kWriting);
    }

    // Sends an answer; a refusal closes the connection after it.
    void Send(ScoredResponse answer, Phase phase) {
        server_.service.Metrics().Answered(answer.status);
        const bool close = phase == Phase::kRefusing || !keepAlive_;
        phase_ = phase;
        answer_ = std::move(answer);
        head_out_ = AnswerHead(answer_, close);
        if (head_) answer_.body.clear();
        Arm(std::chrono::seconds(Settings().requestSeconds));
        writing_ = true;
        const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_out_),
                                                           asio::buffer(answer_.body)};
        auto self = shared_from_this();
        asio::async_write(socket_, buffers, [self, close](const error_code& ec, size_t) {
            self->OnWritten(ec, close);
        });
    }

    void OnWritten(const error_code& ec, bool close) {
        writing_ = false;
        if (phase_ == Phase::kClosed) return;
        answer_ = ScoredResponse();
        std::string().swap(head_out_);
        if (ec) {
            Close();
            return;
        }
        if (close) {
            Drain();
            return;
        }
        phase_ = Phase::kIdle;
        started_ = false;
        keepAlive_ = false;
        head_ = false;
        Arm(std::chrono::seconds(Settings().idleSeconds));
        ContinueHeader();  // the next request may be in already
    }

    void Refuse(int status, const std::string& why, unsigned retryAfter = 0) {
        server_.log.Line("refused " + std::to_string(status) + " to " + client_ + ": " + why);
        RefuseWith(PlainAnswer(status, "Refused: " + why + ".", retryAfter));
    }

    void RefuseWith(ScoredResponse answer) {
        if (writing_) {  // an answer is half out: nothing can follow it
            Close();
            return;
        }
        DropRead();
        parser_.reset();  // and with it the body held so far
        if (!HasHeader(answer, "X-Content-Type-Options")) {
            answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
        }
        Send(std::move(answer), Phase::kRefusing);
    }

    // The sending side is shut; what the client still sends is read and
    // dropped for a while, then the connection closes.
    void Drain() {
        error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) {
            Close();
            return;
        }
        phase_ = Phase::kDraining;
        parser_.reset();
        std::string().swap(in_);
        drained_ = 0;
        Arm(kDrainTime);
        Read();
    }

    void Close() {
        if (phase_ == Phase::kClosed) return;
        phase_ = Phase::kClosed;
        Disarm();
        error_code ignored;
        socket_.close(ignored);
        parser_.reset();
        std::string().swap(in_);
    }

    ScoredHttp::Server& server_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::string client_;  // as logged: the request's client once known
    Phase phase_ = Phase::kHeader;
    unsigned timerGeneration_ = 0;
    unsigned readGeneration_ = 0;
    bool reading_ = false;
    bool writing_ = false;
    bool started_ = false;  // a byte of the request came (empty lines before it aside)
    bool keepAlive_ = false;
    bool head_ = false;     // a HEAD request: the answer's header without its body
    size_t lineStart_ = 0;  // the header's line being read
    size_t searched_ = 0;   // no line end before this
    size_t drained_ = 0;
    std::array<char, kReadChunk> chunk_;
    std::string in_;  // received, not yet taken
    std::unique_ptr<RequestParser> parser_;
    ScoredRequest request_;
    ScoredResponse answer_;  // while it is written
    std::string head_out_;
};

}  // namespace

bool ScoredHttp::Server::Start(std::string* error) {
    std::string host;
    uint16_t wanted = 0;
    if (!ScoredSettings_SplitListen(settings.listen, &host, &wanted)) {
        *error = "cannot listen on " + settings.listen + ": not a numeric address and port";
        return false;
    }
    error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) {
        *error = "cannot listen on " + settings.listen + ": not a numeric address";
        return false;
    }
    workers.reset(
        new asio::thread_pool(WorkerCount(settings.threads, settings.workersPerProcessor)));
    const unsigned ioThreads = WorkerCount(settings.ioThreads);
    for (unsigned i = 0; i < ioThreads; ++i) pool_.emplace_back(new IoContext);
    if (!Listen(tcp::endpoint(address, wanted), error)) return false;
    for (auto& context : pool_) Accept(*context);
    // The answers held in memory are made on the I/O threads, so there are
    // as many as processors to make them on.
    auto run = [this](asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                return;
            } catch (const std::exception& e) {
                log.Line(std::string("http: ") + e.what());
            }
        }
    };
    for (auto& context : pool_) {
        asio::io_context* one = &context->context;
        ioThreads_.emplace_back([run, one] { run(*one); });
    }
    return true;
}

namespace {

// Whether a socket without SO_REUSEPORT can be bound to `endpoint`: false
// (with ec) while another listens there, another server of ours included,
// which would otherwise share the port with this one unnoticed.
bool PortFree(const tcp::endpoint& endpoint, error_code& ec) {
    asio::io_context probeContext(1);
    tcp::acceptor probe(probeContext);
    probe.open(endpoint.protocol(), ec);
    if (!ec) probe.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(endpoint, ec);
    error_code ignored;
    probe.close(ignored);
    return !ec;
}

}  // namespace

bool ScoredHttp::Server::Listen(const tcp::endpoint& wanted, std::string* error) {
    error_code ec;
    tcp::endpoint endpoint = wanted;
    if (endpoint.port() != 0) PortFree(endpoint, ec);
    for (auto& context : pool_) {
        if (ec) break;
        tcp::acceptor& acceptor = context->acceptor;
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) {
            const int on = 1;
            if (setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0) {
                ec.assign(errno, boost::system::system_category());
            }
        }
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        // The first socket picks the port when any would do; the others
        // take the same one.
        if (!ec && endpoint.port() == 0) endpoint.port(acceptor.local_endpoint(ec).port());
    }
    if (ec) {
        *error = "cannot listen on " + settings.listen + ": " + ec.message();
        for (auto& context : pool_) {
            error_code ignored;
            context->acceptor.close(ignored);
        }
        return false;
    }
    port = endpoint.port();
    return true;
}

void ScoredHttp::Server::Accept(IoContext& context) {
    context.acceptor.async_accept(asio::make_strand(context.context),
                                  [this, &context](const error_code& ec, tcp::socket socket) {
                                      OnAccept(context, ec, std::move(socket));
                                  });
}

// Empty when the connection may stay; else why not. Counts it when it may.
std::string ScoredHttp::Server::Admission(const std::string& address) {
    if (open_ >= settings.maxConnections) {
        return "too many connections (" + std::to_string(settings.maxConnections) + ")";
    }
    const auto count = perAddress_.find(address);
    if (!settings.behindProxy && settings.connectionsPerAddress != 0 &&
        count != perAddress_.end() && count->second >= settings.connectionsPerAddress) {
        return "too many connections from this address (" +
               std::to_string(settings.connectionsPerAddress) + ")";
    }
    ++open_;
    ++perAddress_[address];
    return std::string();
}

void ScoredHttp::Server::OnAccept(IoContext& context, const error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !context.acceptor.is_open()) return;
    if (ec) {
        if (!context.acceptFailing) log.Line("http: cannot accept a connection: " + ec.message());
        context.acceptFailing = true;
        context.acceptPause.expires_after(kAcceptPause);
        context.acceptPause.async_wait([this, &context](const error_code& waited) {
            if (!waited && context.acceptor.is_open()) Accept(context);
        });
        return;
    }
    context.acceptFailing = false;
    // Whatever becomes of this connection, the next one is accepted.
    try {
        Take(std::move(socket));
    } catch (const std::exception& e) {
        log.Line(std::string("http: cannot take a connection: ") + e.what());
    }
    Accept(context);
}

void ScoredHttp::Server::Take(tcp::socket socket) {
    error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (peerError) return;  // gone already
    auto connection =
        std::make_shared<Connection>(*this, std::move(socket), AddressText(peer.address()));
    std::string refusal;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) return;
        refusal = Admission(connection->address);
        if (refusal.empty()) {
            connection->kind = Connection::kCounted;
            service.Metrics().ConnectionOpened();
        } else if (lingering_ < settings.maxConnections) {
            connection->kind = Connection::kLingering;
            ++lingering_;
        }
        connections_.emplace(connection.get(), connection);
    }
    if (refusal.empty()) {
        asio::post(connection->Executor(), [connection] { connection->Start(); });
        return;
    }
    // Answered at once, without reading what the client sends: a short
    // answer fits a new connection's send buffer, so it goes out without
    // waiting.
    log.Line("refused 503 to " + connection->address + ": " + refusal);
    service.Metrics().Answered(503);
    const ScoredResponse answer = PlainAnswer(503, "Refused: " + refusal + ".", kBusyRetrySeconds);
    const std::string bytes = AnswerHead(answer, true) + answer.body;
    asio::post(connection->Executor(), [connection, bytes] { connection->SendAtOnce(bytes); });
}

void ScoredHttp::Server::Forget(Connection* connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(connection);
    if (connection->kind == Connection::kCounted) {
        service.Metrics().ConnectionClosed();
        --open_;
        const auto count = perAddress_.find(connection->address);
        if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    } else if (connection->kind == Connection::kLingering) {
        --lingering_;
    }
}

void ScoredHttp::Server::Stop() {
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_.load()) return;
        stopping_.store(true);
        for (const auto& entry : connections_) {
            if (auto connection = entry.second.lock()) open.push_back(connection);
        }
    }
    for (auto& context : pool_) {
        IoContext* one = context.get();
        asio::post(one->context, [one] {
            error_code ignored;
            one->acceptor.close(ignored);
            one->acceptPause.cancel();
        });
    }
    for (const auto& connection : open) {
        asio::post(connection->Executor(), [connection] { connection->Abort(); });
    }
    open.clear();
    // The requests the workers are on finish, and the uploads they handed
    // to the store are stored; their answers find their connections closed.
    if (workers) workers->join();
    service.FinishAnswers();
    for (auto& context : pool_) context->work.reset();
    for (std::thread& thread : ioThreads_) {
        if (thread.joinable()) thread.join();
    }
    ioThreads_.clear();
}

ScoredHttp::ScoredHttp(ScoredService& service, const ScoredSettings& settings, ScoredLog& log)
    : service_(service), settings_(settings), log_(log) {}

ScoredHttp::~ScoredHttp() { Stop(); }

bool ScoredHttp::Start(std::string* error) {
    if (server_) return true;
    try {
        server_.reset(new Server(service_, settings_, log_));
        if (server_->Start(error)) return true;
    } catch (const std::exception& e) {
        *error = "cannot start the HTTP side: " + std::string(e.what());
    }
    Stop();
    return false;
}

uint16_t ScoredHttp::Port() const { return server_ ? server_->port : 0; }

void ScoredHttp::Stop() {
    if (!server_) return;
    try {
        server_->Stop();
    } catch (const std::exception& e) {
        log_.Line(std::string("http: stopping: ") + e.what());
    }
    server_.reset();
}
