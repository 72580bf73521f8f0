// The score download: one HTTP/1.1 GET of the online score table from the
// score server, directly or through a web proxy, written into a file as it
// arrives. The game runs it at boot and the tool on request; both keep the
// result in the record store's score file, whose check value rejects a
// download that was cut short or is not a score file at all.
//
// The score server is the build's VANTOR_SCORE_HOST on port 80, unless the
// environment variable VANTOR_SCORE_SERVER holds "host" or "host:port"
// (test servers, private servers, a local development server).
#ifndef VANTOR_NET_EEDOWNLOAD_H
#define VANTOR_NET_EEDOWNLOAD_H

#include <cstddef>

#include "common/fioif.h"

// Results of EEDownload besides 0.
enum : long {
    kEEDLHostNotFound = -128,   // the score server, or the proxy when one is given, does not
                                // resolve; or VANTOR_SCORE_SERVER is no usable "host[:port]"
    kEEDLConnectFailed = -129,  // refused, failed, or not made within the time limit
    kEEDLBadResponse = -130,    // the response does not begin with "HTTP/"
    kEEDLNoData = -131,         // the peer closed before the status line or the end of the header
    kEEDLHTTPError = -132,      // the status is not 200; EEDL_HTTPResponceLine() holds the line
    kEEDLCannotWrite = -133,    // the score file cannot be named, opened or written
    kEEDLBadProxy = -134,       // a proxy host with a port outside 1 to 65535
    kEEDLCannotSend = -135,     // the request could not be sent
    kEEDLRecvFailed = -136,     // a receive failed (the connection was reset)
    kEEDLTimedOut = -137,       // nothing arrived within the time limit of one wait, or the
                                // exchange ran past its deadline (kEEDLDeadlineMs)
    kEEDLBadScoreFile = -138,   // the body is not a whole record file whose check value holds
    kEEDLCutShort = -139,       // the peer closed before the Content-Length had arrived
};

// The deadline of one whole exchange, from the look-up to the last byte,
// besides the network time limit of each wait: a peer that drips its answer
// cannot hold a program longer than this.
constexpr int kEEDLDeadlineMs = 30000;
// Tests only: a shorter deadline; 0 or less restores kEEDLDeadlineMs.
void EEDL_SetDeadlineForTest(int milliseconds);

constexpr char kEEDLScorePath[] = "/sw/vntr/score.dat";
constexpr char kEEDLScoreServerEnv[] = "VANTOR_SCORE_SERVER";
constexpr int kEEDLDefaultPort = 80;
// Bytes read when the response names no length, and the most ever expected.
constexpr long kEEDLMaxLength = 1048576;
constexpr size_t kEEDLStatusLineSize = 1024;
constexpr size_t kEEDLHostSize = 256;

// The build's score server host name (VANTOR_SCORE_HOST).
extern const char kEEDLBuiltInScoreHost[];

// Where the score table is fetched from.
struct EEDLServer {
    char hostField[kEEDLHostSize];  // "host" or "host:port" as given: the Host line
    char name[kEEDLHostSize];       // the host name alone, to look up
    int port;                       // 80 unless given
};

// Reads "host" or "host:port" (port 1 to 65535). Returns 0, or -1 when the
// text is empty, too long, holds blanks or control bytes, or names no valid
// port after its last ':'.
int EEDL_ParseServer(const char* text, EEDLServer* server);

// The score server in force: VANTOR_SCORE_SERVER when it is set and not
// empty, else the built-in host on port 80. Returns 0, or -1 when the
// variable's value is not a usable "host[:port]".
int EEDL_ScoreServer(EEDLServer* server);

// The status line of the last download as received, line end included,
// zero-terminated (at most 1,023 bytes); empty when that download ended
// before one arrived.
const char* EEDL_HTTPResponceLine();

// Downloads into the file at path by way of a temporary file beside it
// (FIOReplaceBegin), which replaces the file only when the exchange
// succeeded; after a failure the file is as it was. The body is not looked
// at: the record store's own download (game/car.eefetch.h) checks it as a
// record file first. Returns 0 or a kEEDL... code.
long EEDownload(const char* path, const char* userAgent, const char* proxyHost, int proxyPort,
                long bodyLimit = kEEDLMaxLength);

// The exchange itself, writing the body into an open file that stays open.
// userAgent may be null (no User-Agent line); proxyHost null means a direct
// connection. The body is written as it arrives: up to the response's
// Content-Length ("Content-Length:", exactly so spelled), else until the
// peer closes, and never more than bodyLimit bytes (at most kEEDLMaxLength):
// once that many have come the body is complete, whether or not the peer
// holds the connection open. A peer that closes before the Content-Length
// is reached fails the download (-139), as does a write that fails (-133).
// The whole exchange ends by its deadline (-137). Returns 0 or a kEEDL...
// code; a failure can leave the file partly written, so callers write into
// a temporary file (FIOReplaceBegin) and keep it only after checking it.
long EEDownload(FIOHandle file, const char* userAgent, const char* proxyHost, int proxyPort,
                long bodyLimit = kEEDLMaxLength);

#endif
