// The shared steps of the two HTTP exchanges. Nothing here keeps state: the
// buffers are the callers', so the download and the upload each keep the
// status line they answer for.
#include "net/httpclient.h"

#include <climits>
#include <cstring>

namespace {

constexpr char kHttpPrefix[] = "HTTP/";
constexpr char kContentLength[] = "Content-Length:";
// A header line this short ends the header: the blank line, with or
// without its carriage return.
constexpr long kShortestHeaderLine = 4;
// Far above every status code: only 200 is ever looked for.
constexpr long kStatusCeiling = 100000;
// Keeps value * 10 + 9 within a long.
constexpr long kDecimalCeiling = (LONG_MAX - 9) / 10;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The decimal integer at text after optional blanks and an optional sign, as
// far as its digits go; 0 without digits. Held within +-ceiling, so that no
// value the peer sends can overflow.
long ReadDecimal(const char* text, long ceiling) {
    if (ceiling < 0) ceiling = 0;
    if (ceiling > kDecimalCeiling) ceiling = kDecimalCeiling;
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        if (value < ceiling) value = value * 10 + (*text - '0');
    }
    if (value > ceiling) value = ceiling;
    return negative ? -value : value;
}

// The status code: the number after the first space, 0 when there is none.
long StatusCode(const char* line) {
    const char* space = std::strchr(line, ' ');
    return space != nullptr ? ReadDecimal(space + 1, kStatusCeiling) : 0;
}

// Sends every byte of one piece: 0, or -1.
long SendWhole(TCPSocket& socket, const char* data, long length) {
    long done = 0;
    while (done < length) {
        const long sent = socket.Send(data + done, length - done);
        if (sent < 1) return -1;
        done += sent;
    }
    return 0;
}

}  // namespace

bool HTTPClient_PortInRange(long port) {
    return port >= kHTTPLowestPort && port <= kHTTPHighestPort;
}

long HTTPClient_ReceiveFailure(long received) {
    return received == kNetTimedOut ? kHTTPTimedOut : kHTTPRecvFailed;
}

bool HTTPClient_StartsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

long HTTPClient_Connect(TCPSocket& socket, const char* hostName, int hostPort,
                        const char* proxyHost, int proxyPort) {
    if (proxyHost != nullptr) {
        if (!HTTPClient_PortInRange(proxyPort)) return kHTTPBadProxy;
        // The host's name goes into the request, so it must be known.
        if (hostName == nullptr || socket.Lookup(proxyHost, proxyPort) != 0)
            return kHTTPHostNotFound;
    } else if (hostName == nullptr || socket.Lookup(hostName, hostPort) != 0) {
        return kHTTPHostNotFound;
    }
    return socket.Connect() == 0 ? 0L : kHTTPConnectFailed;
}

long HTTPClient_SendPieces(TCPSocket& socket, std::initializer_list<HTTPPiece> pieces) {
    long total = 0;
    for (const HTTPPiece& piece : pieces) {
        if (piece.length < 0 || SendWhole(socket, piece.data, piece.length) != 0)
            return kHTTPCannotSend;
        total += piece.length;
    }
    return total > 0 ? 0L : kHTTPCannotSend;
}

long HTTPClient_ReadStatusLine(TCPSocket& socket, char* line, long size) {
    const long n = socket.RecvTill('\n', reinterpret_cast<unsigned char*>(line), size);
    if (n == 0) return kHTTPNoData;
    if (n < 0) return HTTPClient_ReceiveFailure(n);
    if (!HTTPClient_StartsWith(line, kHttpPrefix)) return kHTTPBadResponse;
    return StatusCode(line) == kHTTPStatusOK ? 0L : kHTTPNotOK;
}

long HTTPClient_ReadHeader(TCPSocket& socket, long longest, HTTPHeaderRec* header) {
    unsigned char line[kHTTPLineSize];
    for (;;) {
        const long n = socket.RecvTill('\n', line, kHTTPLineSize);
        if (n == 0) return kHTTPNoData;
        if (n < 0) return HTTPClient_ReceiveFailure(n);
        const char* text = reinterpret_cast<const char*>(line);
        if (HTTPClient_StartsWith(text, kContentLength)) {
            header->contentLength = ReadDecimal(text + sizeof kContentLength - 1, longest);
            header->lengthGiven = true;
        }
        if (n < kShortestHeaderLine) return 0;
    }
}
