// The score download. The request carries no Connection header, so the body
// ends where the response's Content-Length says, or when the peer closes.
// The body is written as it arrives and not checked here: the caller checks
// it as a record file before it replaces anything with it.
#include "net/eedownload.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/tcpsocket.h"

#ifndef VANTOR_SCORE_HOST
#error "VANTOR_SCORE_HOST must name the score server (a build setting)"
#endif

const char kEEDLBuiltInScoreHost[] = VANTOR_SCORE_HOST;

namespace {

char gStatusLine[kEEDLStatusLineSize];
int gDeadlineMs = kEEDLDeadlineMs;

// A failed receive: a time-out, or anything else (a reset).
long ReceiveFailure(long result) {
    return result == kNetTimedOut ? static_cast<long>(kEEDLTimedOut)
                                  : static_cast<long>(kEEDLRecvFailed);
}

// The exchange's deadline for as long as it runs.
class ExchangeDeadline {
public:
    ExchangeDeadline() { NetSys_SetDeadline(gDeadlineMs); }
    ~ExchangeDeadline() { NetSys_ClearDeadline(); }
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
};

constexpr char kContentLength[] = "Content-Length:";
constexpr char kHttpPrefix[] = "HTTP/";
constexpr long kLineSize = 1024;
constexpr long kBodyBlock = 1024;
constexpr long kStatusOK = 200;
// A header line this short ends the header: the blank line, with or
// without its carriage return.
constexpr long kShortestHeaderLine = 4;
constexpr int kLowestPort = 1;
constexpr int kHighestPort = 65535;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal integer at text after optional blanks and an optional sign, as
// far as its digits go; 0 without digits. Held within +-kEEDLMaxLength * 2
// so that no value can overflow.
long ReadDecimal(const char* text) {
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long value = 0;
    constexpr long kCeiling = kEEDLMaxLength * 2;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < kCeiling) value = value * 10 + (*text - '0');
    }
    if (value > kCeiling) value = kCeiling;
    return negative ? -value : value;
}

// The status code: the number after the first space, 0 when there is none.
long StatusCode(const char* line) {
    const char* space = std::strchr(line, ' ');
    return space != nullptr ? ReadDecimal(space + 1) : 0;
}

bool StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

long SendText(TCPSocket& socket, const std::string& text) {
    return socket.Send(text.data(), static_cast<long>(text.size()));
}

// The request, line by line; the results of the sends OR-ed together, so
// any failed send (-1) makes the whole value negative.
long SendRequest(TCPSocket& socket, const EEDLServer& server, const char* userAgent,
                 bool viaProxy) {
    const std::string host = server.hostField;
    std::string target = kEEDLScorePath;
    if (viaProxy) target = "http://" + host + target;
    long sent = SendText(socket, "GET " + target + " HTTP/1.1\r\n");
    sent |= SendText(socket, "Host: " + host + "\r\n");
    if (userAgent != nullptr)
        sent |= SendText(socket, std::string("User-Agent: ") + userAgent + "\r\n");
    sent |= SendText(socket, "\r\n");
    return sent;
}

// Reads header lines up to the one that ends the header. Returns 0 with the
// body's length in *expected when the response gives one (*lengthGiven set),
// or kEEDLNoData / kEEDLRecvFailed.
long ReadHeader(TCPSocket& socket, long* expected, bool* lengthGiven) {
    unsigned char line[kLineSize];
    for (;;) {
        const long n = socket.RecvTill('\n', line, kLineSize);
        if (n == 0) return kEEDLNoData;
        if (n < 0) return ReceiveFailure(n);
        const char* text = reinterpret_cast<const char*>(line);
        if (StartsWith(text, kContentLength)) {
            const long length = ReadDecimal(text + sizeof kContentLength - 1);
            *expected = length < kEEDLMaxLength ? length : kEEDLMaxLength;
            *lengthGiven = true;
        }
        if (n < kShortestHeaderLine) return 0;
    }
}

// Writes the body as it arrives until `expected` bytes have come (or
// `limit`, all that is kept), the peer closes, or a receive or a write
// fails. Without a length the close is the body's end; with one, a close
// before it means the body was cut short, and a body that could not be kept
// is no download either.
long ReadBody(TCPSocket& socket, FIOHandle file, long expected, bool lengthGiven, long limit) {
    unsigned char block[kBodyBlock];
    long kept = 0;
    while (expected >= 1 && kept < limit) {
        const long n = socket.Recv(block, kBodyBlock);
        if (n < 0) return ReceiveFailure(n);
        if (n == 0) return lengthGiven ? static_cast<long>(kEEDLCutShort) : 0L;
        const long take = n < limit - kept ? n : limit - kept;
        if (FIOWrite(file, take, block) != take) return kEEDLCannotWrite;
        kept += take;
        expected -= n;
    }
    return 0;
}

long Exchange(TCPSocket& socket, FIOHandle file, const char* userAgent, const char* proxyHost,
              int proxyPort, long bodyLimit) {
    EEDLServer server;
    const bool serverKnown = EEDL_ScoreServer(&server) == 0;
    const bool viaProxy = proxyHost != nullptr;
    if (viaProxy) {
        if (proxyPort < kLowestPort || proxyPort > kHighestPort) return kEEDLBadProxy;
        // The server's address goes into the request, so it must be usable.
        if (!serverKnown || socket.Lookup(proxyHost, proxyPort) != 0) return kEEDLHostNotFound;
    } else if (!serverKnown || socket.Lookup(server.name, server.port) != 0) {
        return kEEDLHostNotFound;
    }
    if (socket.Connect() != 0) return kEEDLConnectFailed;
    if (SendRequest(socket, server, userAgent, viaProxy) < 1) return kEEDLCannotSend;

    const long n = socket.RecvTill('\n', reinterpret_cast<unsigned char*>(gStatusLine),
                                   static_cast<long>(sizeof gStatusLine));
    if (n == 0) return kEEDLNoData;
    if (n < 0) return ReceiveFailure(n);
    if (!StartsWith(gStatusLine, kHttpPrefix)) return kEEDLBadResponse;
    if (StatusCode(gStatusLine) != kStatusOK) return kEEDLHTTPError;

    long expected = kEEDLMaxLength;
    bool lengthGiven = false;
    const long header = ReadHeader(socket, &expected, &lengthGiven);
    if (header != 0) return header;
    return ReadBody(socket, file, expected, lengthGiven, bodyLimit);
}

}  // namespace

int EEDL_ParseServer(const char* text, EEDLServer* server) {
    if (text == nullptr || server == nullptr) return -1;
    const size_t length = std::strlen(text);
    if (length == 0 || length >= kEEDLHostSize) return -1;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Blanks and control bytes would break the request's lines.
        if (c <= ' ' || c == 0x7F) return -1;
    }
    const char* colon = std::strrchr(text, ':');
    const size_t nameLength = colon != nullptr ? static_cast<size_t>(colon - text) : length;
    if (nameLength == 0) return -1;
    int port = kEEDLDefaultPort;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        if (*digits == '\0' || std::strlen(digits) > 5) return -1;
        port = 0;
        for (const char* p = digits; *p != '\0'; ++p) {
            if (*p < '0' || *p > '9') return -1;
            port = port * 10 + (*p - '0');
        }
        if (port < kLowestPort || port > kHighestPort) return -1;
    }
    std::memcpy(server->hostField, text, length + 1);
    std::memcpy(server->name, text, nameLength);
    server->name[nameLength] = '\0';
    server->port = port;
    return 0;
}

int EEDL_ScoreServer(EEDLServer* server) {
    const char* configured = std::getenv(kEEDLScoreServerEnv);
    if (configured == nullptr || *configured == '\0') configured = kEEDLBuiltInScoreHost;
    return EEDL_ParseServer(configured, server);
}

const char* EEDL_HTTPResponceLine() { return gStatusLine; }

void EEDL_SetDeadlineForTest(int milliseconds) {
    gDeadlineMs = milliseconds > 0 ? milliseconds : kEEDLDeadlineMs;
}

long EEDownload(FIOHandle file, const char* userAgent, const char* proxyHost, int proxyPort,
                long bodyLimit) {
    // A download that fails before its status line has none; the previous
    // download's line must not pass for it.
    gStatusLine[0] = '\0';
    if (bodyLimit < 1 || bodyLimit > kEEDLMaxLength) bodyLimit = kEEDLMaxLength;
    const ExchangeDeadline deadline;
    TCPSocket socket;
    return Exchange(socket, file, userAgent, proxyHost, proxyPort, bodyLimit);
}

long EEDownload(const char* path, const char* userAgent, const char* proxyHost, int proxyPort,
                long bodyLimit) {
    gStatusLine[0] = '\0';
    if (path == nullptr) return kEEDLCannotWrite;
    FIOReplaceRec replace;
    if (FIOReplaceBegin(path, &replace) == kFIOInvalidHandle) return kEEDLCannotWrite;
    const long result = EEDownload(replace.file, userAgent, proxyHost, proxyPort, bodyLimit);
    if (result != 0) {
        FIOReplaceAbandon(&replace);
        return result;
    }
    return FIOReplaceCommit(&replace) == 0 ? 0L : static_cast<long>(kEEDLCannotWrite);
}
