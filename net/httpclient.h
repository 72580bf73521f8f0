// The HTTP/1.1 client steps that the score download (GET) and the tool's
// replay upload (POST) share: connect to the proxy or to the host, send the
// request's pieces, read and check the status line into the caller's
// buffer, and read the header fields up to the line that ends the header.
// Each caller forms its own request and reads its own body; the steps only
// take what the socket gives, within TCPSocket's bounded waits (and the
// caller's exchange deadline, net/netsys.h).
//
//     TCPSocket socket;
//     long r = HTTPClient_Connect(socket, "scores.example.org", 80, nullptr, 0);
//     if (r == 0) r = HTTPClient_SendPieces(socket, {{request, length}});
//     char status[kHTTPLineSize];
//     if (r == 0) r = HTTPClient_ReadStatusLine(socket, status, sizeof status);
//     HTTPHeaderRec header;
//     if (r == 0) r = HTTPClient_ReadHeader(socket, kMostExpected, &header);
#ifndef VANTOR_NET_HTTPCLIENT_H
#define VANTOR_NET_HTTPCLIENT_H

#include <initializer_list>

#include "net/tcpsocket.h"

// Results of the steps besides 0. The score download reports these very
// values (net/eedownload.h); the network code's codes run from -128 on.
constexpr long kHTTPHostNotFound = -128;   // the host, or the proxy when one is given, does not
                                           // resolve
constexpr long kHTTPConnectFailed = -129;  // refused, failed, or not made within the time limit
constexpr long kHTTPBadResponse = -130;    // the answer does not begin with "HTTP/"
constexpr long kHTTPNoData = -131;         // the peer closed before the status line or the end
                                           // of the header
constexpr long kHTTPNotOK = -132;          // the status is not 200
constexpr long kHTTPBadProxy = -134;       // a proxy host with a port outside 1 to 65535
constexpr long kHTTPCannotSend = -135;     // the request could not be sent whole
constexpr long kHTTPRecvFailed = -136;     // a receive failed (the connection was reset)
constexpr long kHTTPTimedOut = -137;       // nothing arrived within the time limit, or the
                                           // deadline has passed

enum : long {
    kHTTPLineSize = 1024,  // a header line's buffer: longer lines are read in pieces
    kHTTPStatusOK = 200,
};

// The ports a host or a proxy may be reached on.
constexpr int kHTTPLowestPort = 1;
constexpr int kHTTPHighestPort = 65535;
bool HTTPClient_PortInRange(long port);

// The failure of a receive as a result: kHTTPTimedOut for a wait that ran
// out (kNetTimedOut), kHTTPRecvFailed for anything else.
long HTTPClient_ReceiveFailure(long received);

// Looks up and connects to the proxy when proxyHost is given, else to the
// host. A proxy's port is checked before anything is looked up
// (kHTTPBadProxy). hostName null means the host is not known (a setting
// that names none): that is kHTTPHostNotFound even through a proxy, which
// would be asked for it. Returns 0, kHTTPBadProxy, kHTTPHostNotFound or
// kHTTPConnectFailed.
long HTTPClient_Connect(TCPSocket& socket, const char* hostName, int hostPort,
                        const char* proxyHost, int proxyPort);

// One piece of a request, sent as given: the request's bytes are the
// caller's (line ends and all).
struct HTTPPiece {
    const char* data;
    long length;
};

// Sends every piece whole, in order, each by as many sends as it takes
// (a blocking send may take only part when its wait runs out), and stops
// at the first that fails. Returns 0, or kHTTPCannotSend when a send failed
// or nothing at all was sent.
long HTTPClient_SendPieces(TCPSocket& socket, std::initializer_list<HTTPPiece> pieces);

// Reads the status line into line (size bytes, at least 2): as received,
// line end included, zero-terminated, cut at size - 1 bytes (the rest is
// then read as the first header line). The line must begin with "HTTP/" and
// its status code, the decimal number after the first space (0 when there
// is no space), must be 200. Returns 0, kHTTPNoData, kHTTPTimedOut,
// kHTTPRecvFailed, kHTTPBadResponse or kHTTPNotOK; the line is kept in every
// case for the caller to show.
long HTTPClient_ReadStatusLine(TCPSocket& socket, char* line, long size);

// What the header said that the callers use.
struct HTTPHeaderRec {
    bool lengthGiven = false;  // a Content-Length field came
    long contentLength = 0;    // its value (the last one), at most the caller's longest
};

// Reads header lines of up to kHTTPLineSize - 1 bytes up to the one that
// ends the header: any line shorter than 4 bytes (the blank line, with or
// without its carriage return; so a line of 1 to 3 bytes ends it too). A
// line that begins with "Content-Length:" (exactly so spelled) gives the
// decimal number after it, blanks skipped, held at most at `longest`.
// Returns 0, kHTTPNoData (closed before the header's end), kHTTPTimedOut or
// kHTTPRecvFailed.
long HTTPClient_ReadHeader(TCPSocket& socket, long longest, HTTPHeaderRec* header);

// Whether text begins with prefix.
bool HTTPClient_StartsWith(const char* text, const char* prefix);

#endif
