// A scripted peer behind the network seam, for the fuzzing steps that drive
// the network clients: the stream calls hand out the given bytes in pieces
// of chosen sizes and record what is sent, and the score server and the
// resolver point at nothing real. No socket is ever made.
#ifndef VANTOR_TESTS_FUZZ_FUZZ_PEER_H
#define VANTOR_TESTS_FUZZ_FUZZ_PEER_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/eedownload.h"
#include "net/netsys.h"

const char kNetFuzzServer[] = "127.0.0.1:8080";  // never connected to: the peer is scripted
const char kNetFuzzProxy[] = "127.0.0.2";
const int kNetFuzzProxyPort = 3128;
const char kNetFuzzUserAgent[] = "VantorFuzz/1";
const NetSocketHandle kNetFuzzHandle = 7;

// The scripted peer behind the stream calls.
struct NetFuzzPeer {
    std::string bytes;  // what it sends
    size_t at = 0;      // next byte to hand out
    uint8_t shape = 0;  // how many bytes a receive gets
    unsigned receives = 0;
    bool fails = false;        // after the bytes: a failed receive rather than a close
    bool refusesSend = false;  // every send fails
    std::string received;      // what the client sent
    int open = 0;              // streams opened and not closed
    bool misused = false;      // a call on a stream that is not open

    // Receive k gets at most this many bytes (always at least one).
    long Piece(long wanted) {
        ++receives;
        if (shape & 0x80) return wanted;
        const long most = 1 + static_cast<long>((shape * receives) % 61);
        return wanted < most ? wanted : most;
    }
};

inline NetFuzzPeer& NetFuzzThePeer() {
    static NetFuzzPeer peer;
    return peer;
}

inline NetSocketHandle NetFuzzOpen() {
    ++NetFuzzThePeer().open;
    return kNetFuzzHandle;
}

inline void NetFuzzClose(NetSocketHandle sock) {
    NetFuzzPeer& peer = NetFuzzThePeer();
    if (sock != kNetFuzzHandle || peer.open < 1) peer.misused = true;
    --peer.open;
}

inline int NetFuzzConnect(NetSocketHandle sock, const NetSockAddr&) {
    if (sock != kNetFuzzHandle) NetFuzzThePeer().misused = true;
    return 0;
}

inline long NetFuzzSend(NetSocketHandle sock, const void* data, long length) {
    NetFuzzPeer& peer = NetFuzzThePeer();
    if (sock != kNetFuzzHandle || length < 0) peer.misused = true;
    if (peer.refusesSend) return -1;
    peer.received.append(static_cast<const char*>(data), static_cast<size_t>(length));
    return length;
}

inline long NetFuzzRecv(NetSocketHandle sock, void* data, long length) {
    NetFuzzPeer& peer = NetFuzzThePeer();
    if (sock != kNetFuzzHandle || length < 0) peer.misused = true;
    if (length <= 0) return 0;
    if (peer.at >= peer.bytes.size()) return peer.fails ? -1 : 0;
    const long left = static_cast<long>(peer.bytes.size() - peer.at);
    const long n = peer.Piece(length < left ? length : left);
    std::memcpy(data, peer.bytes.data() + peer.at, static_cast<size_t>(n));
    peer.at += static_cast<size_t>(n);
    return n;
}

inline int NetFuzzResolve(const char*, uint32_t* address) {
    return NetSys_ParseDottedIPv4("127.0.0.1", address);
}

// Puts the scripted peer behind the network seam for one step.
class NetFuzzScope {
public:
    NetFuzzScope() {
        static const NetSys_StreamFns fns = {NetFuzzOpen, NetFuzzClose, NetFuzzConnect, NetFuzzSend,
                                             NetFuzzRecv};
        NetSys_SetStreamFnsForTest(&fns);
        NetSys_SetResolverForTest(NetFuzzResolve);
        const char* before = std::getenv(kEEDLScoreServerEnv);
        hadServer_ = before != nullptr;
        if (hadServer_) server_ = before;
        setenv(kEEDLScoreServerEnv, kNetFuzzServer, 1);
    }
    ~NetFuzzScope() {
        NetSys_SetStreamFnsForTest(nullptr);
        NetSys_SetResolverForTest(nullptr);
        if (hadServer_) {
            setenv(kEEDLScoreServerEnv, server_.c_str(), 1);
        } else {
            unsetenv(kEEDLScoreServerEnv);
        }
    }
    NetFuzzScope(const NetFuzzScope&) = delete;
    NetFuzzScope& operator=(const NetFuzzScope&) = delete;

private:
    bool hadServer_ = false;
    std::string server_;
};

#endif
