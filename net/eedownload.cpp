// The score download. The request carries no Connection header, so the body
// ends where the response's Content-Length says, or when the peer closes.
// The body is written as it arrives and not checked here: the caller checks
// it as a record file before it replaces anything with it.
#include "net/eedownload.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/httpclient.h"
#include "net/tcpsocket.h"

#ifndef VANTOR_SCORE_HOST
#error "VANTOR_SCORE_HOST must name the score server (a build setting)"
#endif

const char kEEDLBuiltInScoreHost[] = VANTOR_SCORE_HOST;

// The client's steps report the download's own codes.
static_assert(kEEDLHostNotFound == kHTTPHostNotFound && kEEDLConnectFailed == kHTTPConnectFailed &&
                  kEEDLBadResponse == kHTTPBadResponse && kEEDLNoData == kHTTPNoData &&
                  kEEDLHTTPError == kHTTPNotOK && kEEDLBadProxy == kHTTPBadProxy &&
                  kEEDLCannotSend == kHTTPCannotSend && kEEDLRecvFailed == kHTTPRecvFailed &&
                  kEEDLTimedOut == kHTTPTimedOut,
              "the download's codes are the HTTP client's");

namespace {

char gStatusLine[kEEDLStatusLineSize];
int gDeadlineMs = kEEDLDeadlineMs;

// The exchange's deadline for as long as it runs.
class ExchangeDeadline {
public:
    ExchangeDeadline() { NetSys_SetDeadline(gDeadlineMs); }
    ~ExchangeDeadline() { NetSys_ClearDeadline(); }
    ExchangeDeadline(const ExchangeDeadline&) = delete;
    ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;
};

constexpr long kBodyBlock = 1024;

// The request, line by line, each line ending in a carriage return and a
// line feed; through a proxy the target is the score file's full address.
long SendRequest(TCPSocket& socket, const EEDLServer& server, const char* userAgent,
                 bool viaProxy) {
    const std::string host = server.hostField;
    std::string target = kEEDLScorePath;
    if (viaProxy) target = "http://" + host + target;
    const std::string requestLine = "GET " + target + " HTTP/1.1\r\n";
    const std::string hostLine = "Host: " + host + "\r\n";
    const std::string agentLine =
        userAgent != nullptr ? std::string("User-Agent: ") + userAgent + "\r\n" : std::string();
    const std::string end = "\r\n";
    return HTTPClient_SendPieces(socket,
                                 {{requestLine.data(), static_cast<long>(requestLine.size())},
                                  {hostLine.data(), static_cast<long>(hostLine.size())},
                                  {agentLine.data(), static_cast<long>(agentLine.size())},
                                  {end.data(), static_cast<long>(end.size())}});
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
        if (n < 0) return HTTPClient_ReceiveFailure(n);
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
    long result = HTTPClient_Connect(socket, serverKnown ? server.name : nullptr, server.port,
                                     proxyHost, proxyPort);
    if (result == 0) result = SendRequest(socket, server, userAgent, viaProxy);
    if (result == 0) {
        result =
            HTTPClient_ReadStatusLine(socket, gStatusLine, static_cast<long>(sizeof gStatusLine));
    }
    HTTPHeaderRec header;
    if (result == 0) result = HTTPClient_ReadHeader(socket, kEEDLMaxLength, &header);
    if (result != 0) return result;
    const long expected = header.lengthGiven ? header.contentLength : kEEDLMaxLength;
    return ReadBody(socket, file, expected, header.lengthGiven, bodyLimit);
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
        if (!HTTPClient_PortInRange(port)) return -1;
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
