// One fuzzing step for the network clients' readers of server answers,
// shared by the libFuzzer target and the regression test that replays every
// input that ever failed. No socket is used: the network seam's stream calls
// go to a scripted peer that hands out the input's bytes.
//
// The first byte chooses the client and the peer's manners:
//   bits 0-1  0: RecvTill alone, 1: the score download, 2: the same through
//             a proxy, 3: the companion tool's replay upload
//   bit 2     after its bytes the peer fails the receive instead of closing
//   bit 3     the peer refuses what is sent to it
// The second byte shapes how many bytes each receive hands out, the third
// (RecvTill alone) the ring's size and the sizes asked for. The rest is
// what the peer sends.
#ifndef VANTOR_TESTS_FUZZ_NETCLIENT_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_NETCLIENT_FUZZ_STEP_H

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "net/eedownload.h"
#include "net/netsys.h"
#include "net/tcpsocket.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_peer.h"
#include "tool/tool_upload.h"

enum : uint8_t {
    kNetFuzzClientBits = 3,
    kNetFuzzRecvTill = 0,
    kNetFuzzDownload = 1,
    kNetFuzzDownloadViaProxy = 2,
    kNetFuzzUpload = 3,
    kNetFuzzPeerFails = 4,
    kNetFuzzSendRefused = 8,
};

// What the last step's client ended with, for the regression tests.
struct NetFuzzOutcome {
    long code = 0;              // the download's result
    bool hasId = false;         // the upload answered an identifier (or an empty one)
    std::string id;             // that identifier
    std::vector<uint8_t> file;  // what the download wrote
};

inline NetFuzzOutcome& NetFuzzLastOutcome() {
    static NetFuzzOutcome outcome;
    return outcome;
}

// ---- RecvTill alone ---------------------------------------------------------

inline std::string NetFuzzRecvTill(uint8_t sizes) {
    static const long kRings[] = {0, 1, 2, 3, 8, 64, 1500, kTCPSocketRingSize};
    const long ring = kRings[sizes & 7];
    const NetFuzzPeer& peer = NetFuzzThePeer();
    TCPSocket socket(ring);
    std::string got;
    bool closed = false;
    // Every call hands out a byte or ends; a size-1 call may hand out none.
    const size_t calls = 2 * peer.bytes.size() + 8;
    for (size_t i = 0; i < calls && !closed; ++i) {
        const long size = 1 + static_cast<long>((sizes >> 3) * (i + 1) * 37 % 1100);
        std::vector<unsigned char> dest(static_cast<size_t>(size), 0xEE);
        const long n = socket.RecvTill('\n', dest.data(), size);
        if (n < 0) {
            if (!peer.fails || peer.at < peer.bytes.size()) return "a receive failed by itself";
            closed = true;
            break;
        }
        if (n > size - 1 || dest[static_cast<size_t>(n)] != 0) return "a piece is not terminated";
        const std::string piece(reinterpret_cast<const char*>(dest.data()), static_cast<size_t>(n));
        // A ring that can hold the whole piece never hands out more than
        // one line. (A smaller one may take a last receive past the line
        // end, as Recv does; the clients always use a larger ring.)
        const size_t newline = piece.find('\n');
        if (ring >= size && newline != std::string::npos && newline + 1 != piece.size()) {
            return "a piece goes on past its line end";
        }
        got += piece;
        if (n == 0 && size >= 2) closed = true;
    }
    if (peer.bytes.compare(0, got.size(), got) != 0) return "the pieces are not the bytes sent";
    if (closed && !peer.fails && got != peer.bytes) return "the close came before the last byte";
    return std::string();
}

// ---- The score download -------------------------------------------------------

// The exchange's results: the network codes, a time-out and a cut body
// (the check of the body as a score file is the record store's, not its).
inline bool NetFuzzIsDownloadCode(long code) {
    return code == 0 || (code <= kEEDLHostNotFound && code >= kEEDLRecvFailed) ||
           code == kEEDLTimedOut || code == kEEDLCutShort;
}

inline std::string NetFuzzDownloadRequest(bool viaProxy) {
    const std::string target =
        std::string(viaProxy ? "http://" : "") + (viaProxy ? kNetFuzzServer : "") + kEEDLScorePath;
    return "GET " + target + " HTTP/1.1\r\nHost: " + kNetFuzzServer +
           "\r\nUser-Agent: " + kNetFuzzUserAgent + "\r\n\r\n";
}

inline std::string NetFuzzDownload(bool viaProxy) {
    static FuzzMemoryFile file;
    if (!file.Fill(nullptr, 0)) return "cannot prepare the in-memory file";
    const FIOHandle handle = FIOOpen(file.Path(), kFIOModeWrite);
    if (handle == kFIOInvalidHandle) return "cannot open the in-memory file";
    const long code = EEDownload(handle, kNetFuzzUserAgent, viaProxy ? kNetFuzzProxy : nullptr,
                                 viaProxy ? kNetFuzzProxyPort : 0);
    FIOClose(handle);
    const NetFuzzPeer& peer = NetFuzzThePeer();
    if (!NetFuzzIsDownloadCode(code)) return "unknown result " + std::to_string(code);
    if (peer.refusesSend) return code == kEEDLCannotSend ? std::string() : "a refused send went on";
    if (peer.received != NetFuzzDownloadRequest(viaProxy)) return "the request is wrong";

    const std::string status = EEDL_HTTPResponceLine();
    if (!status.empty() && peer.bytes.compare(0, status.size(), status) != 0) {
        return "the status line is not the answer's first line";
    }
    if (code == kEEDLHTTPError && status.compare(0, 5, "HTTP/") != 0)
        return "an HTTP error without HTTP";
    const std::vector<uint8_t> body = FuzzReadFile(file.Path());
    NetFuzzLastOutcome().code = code;
    NetFuzzLastOutcome().file = body;
    if (body.size() > static_cast<size_t>(kEEDLMaxLength) + 1024) return "wrote past the limit";
    if (!body.empty() &&
        peer.bytes.find(std::string(body.begin(), body.end())) == std::string::npos) {
        return "wrote bytes the answer does not hold";
    }
    if (code == 0 && status.compare(0, 5, "HTTP/") != 0) return "downloaded without a status line";
    return std::string();
}

// ---- The tool's upload -------------------------------------------------------

// The kept replay that goes up: any bytes do; these are a short header.
inline const std::vector<uint8_t>& NetFuzzReplay() {
    static const std::vector<uint8_t> replay = [] {
        std::vector<uint8_t> bytes(70, 0);
        std::memcpy(bytes.data(), "VNTR", 4);
        bytes[15] = 0x20;  // course 800 (0x320)
        bytes[14] = 0x03;
        bytes[63] = 6;
        return bytes;
    }();
    return replay;
}

inline std::string NetFuzzCheckId(const char* id) {
    const std::string text = id;
    const std::string& bytes = NetFuzzThePeer().bytes;
    if (!text.empty() && bytes.find(std::string(kToolIdPrefix) + text) == std::string::npos) {
        return "the identifier is not in the answer";
    }
    if (!text.empty() && (static_cast<unsigned char>(text.back()) < 32 ||
                          static_cast<unsigned char>(text.back()) >= 128)) {
        return "the identifier ends in a control byte";
    }
    const std::string address = Tool_BrowserAddress(id);
    const std::string key = "&UNIQUE_ID=";
    const size_t at = address.find(key);
    if (at == std::string::npos) return "the entry page's address lost its identifier";
    const std::string value = address.substr(at + key.size());
    std::string decoded;
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '%' && i + 2 < value.size() &&
            std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            decoded.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c)) ||
                   std::strchr("-._~", c) != nullptr) {
            decoded.push_back(c);
        } else {
            return "the address carries a character it must encode";
        }
    }
    return decoded == text ? std::string() : "the address does not carry the identifier";
}

inline std::string NetFuzzUpload() {
    static FuzzMemoryFile file;
    const std::vector<uint8_t>& replay = NetFuzzReplay();
    if (!file.Fill(replay.data(), replay.size())) return "cannot prepare the in-memory file";
    const FIOHandle handle = FIOOpen(file.Path(), kFIOModeRead);
    if (handle == kFIOInvalidHandle) return "cannot open the in-memory file";
    const char* id = Tool_PostReplayFile(handle, kNetFuzzUserAgent, nullptr, 0);
    FIOHandle again = FIOOpen(file.Path(), kFIOModeRead);
    QString base64;
    const int length = again != kFIOInvalidHandle ? Tool_Base64File(again, &base64) : -1;
    if (again != kFIOInvalidHandle) FIOClose(again);
    FIOClose(handle);
    const NetFuzzPeer& peer = NetFuzzThePeer();
    if (id == kToolUploadTooBig) return "a small replay was too big";
    NetFuzzLastOutcome().hasId = id != nullptr;
    if (id != nullptr) NetFuzzLastOutcome().id = id;
    if (peer.refusesSend) return id == nullptr ? std::string() : "a refused send went on";
    EEDLServer server;
    if (length < 1 || EEDL_ParseServer(kNetFuzzServer, &server) != 0)
        return "cannot redo the request";
    if (peer.received != Tool_UploadRequest(server, kNetFuzzUserAgent, false, base64)) {
        return "the request is wrong";
    }
    const std::string status = Tool_UploadStatusLine();
    if (!status.empty() && peer.bytes.compare(0, status.size(), status) != 0) {
        return "the status line is not the answer's first line";
    }
    if (id == nullptr) return std::string();
    if (status.compare(0, 5, "HTTP/") != 0) return "an identifier without a status line";
    return NetFuzzCheckId(id);
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string NetFuzzStep(const uint8_t* data, size_t size) {
    if (size < 3) return std::string();
    NetFuzzScope scope;
    NetFuzzPeer& peer = NetFuzzThePeer();
    peer = NetFuzzPeer();
    NetFuzzLastOutcome() = NetFuzzOutcome();
    peer.bytes.assign(reinterpret_cast<const char*>(data) + 3, size - 3);
    peer.shape = data[1];
    peer.fails = (data[0] & kNetFuzzPeerFails) != 0;
    peer.refusesSend = (data[0] & kNetFuzzSendRefused) != 0;

    std::string problem;
    switch (data[0] & kNetFuzzClientBits) {
    case kNetFuzzRecvTill:
        problem = NetFuzzRecvTill(data[2]);
        break;
    case kNetFuzzDownload:
        problem = NetFuzzDownload(false);
        break;
    case kNetFuzzDownloadViaProxy:
        problem = NetFuzzDownload(true);
        break;
    default:
        problem = NetFuzzUpload();
        break;
    }
    if (problem.empty() && (peer.misused || peer.open != 0 || TCPSocket_LiveCount() != 0)) {
        problem = "a stream was misused or left open";
    }
    return problem;
}

#endif
