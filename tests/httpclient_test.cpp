// The HTTP client's shared steps against a peer scripted behind the network
// seam: a request goes out whole even to a peer that takes a few bytes per
// send, a failed send stops it, and the header's Content-Length is held
// within the caller's bound. The exchanges that use these steps are tested
// over real sockets (eedownload_test, tool_upload_test).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "net/eedownload.h"
#include "net/httpclient.h"
#include "net/netsys.h"
#include "net/tcpsocket.h"
#include "tests/temp_dir.h"

namespace {

constexpr NetSocketHandle kPeerHandle = 5;

// What the peer does: takes at most `sendMost` bytes per send, fails every
// send once `sendBudget` bytes have been taken, and answers with `answer`.
struct Peer {
    long sendMost = 1 << 20;
    long sendBudget = 1 << 20;
    std::string received;
    std::string answer;
    size_t at = 0;
    long sends = 0;
};

Peer& ThePeer() {
    static Peer peer;
    return peer;
}

NetSocketHandle PeerOpen() { return kPeerHandle; }
void PeerClose(NetSocketHandle) {}
int PeerConnect(NetSocketHandle, const NetSockAddr&) { return 0; }

long PeerSend(NetSocketHandle, const void* data, long length) {
    Peer& peer = ThePeer();
    ++peer.sends;
    const long room = peer.sendBudget - static_cast<long>(peer.received.size());
    if (room <= 0) return -1;
    const long taken = std::min({length, peer.sendMost, room});
    peer.received.append(static_cast<const char*>(data), static_cast<size_t>(taken));
    return taken;
}

long PeerRecv(NetSocketHandle, void* data, long length) {
    Peer& peer = ThePeer();
    const long left = static_cast<long>(peer.answer.size() - peer.at);
    const long n = std::min(length, left);
    std::memcpy(data, peer.answer.data() + peer.at, static_cast<size_t>(n));
    peer.at += static_cast<size_t>(n);
    return n;
}

int ResolveToLoopback(const char*, uint32_t* address) {
    return NetSys_ParseDottedIPv4("127.0.0.1", address);
}

class HTTPClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThePeer() = Peer();
        static const NetSys_StreamFns fns = {PeerOpen, PeerClose, PeerConnect, PeerSend, PeerRecv};
        NetSys_SetStreamFnsForTest(&fns);
        NetSys_SetResolverForTest(ResolveToLoopback);
    }
    void TearDown() override {
        NetSys_SetStreamFnsForTest(nullptr);
        NetSys_SetResolverForTest(nullptr);
    }
};

TEST_F(HTTPClientTest, EveryPieceGoesOutWholeToAPeerThatTakesAFewBytesPerSend) {
    ThePeer().sendMost = 3;
    TCPSocket socket;
    const std::string line = "GET /a HTTP/1.1\r\n";
    const std::string empty;
    EXPECT_EQ(HTTPClient_SendPieces(
                  socket,
                  {{line.data(), static_cast<long>(line.size())}, {empty.data(), 0}, {"\r\n", 2}}),
              0);
    EXPECT_EQ(ThePeer().received, line + "\r\n");
}

TEST_F(HTTPClientTest, AFailedSendStopsTheRequest) {
    ThePeer().sendBudget = 4;
    TCPSocket socket;
    EXPECT_EQ(HTTPClient_SendPieces(socket, {{"abcdef", 6}, {"ghi", 3}}), kHTTPCannotSend);
    EXPECT_EQ(ThePeer().received, "abcd");
    // The send that failed is the last one tried: nothing of the next piece.
    EXPECT_EQ(ThePeer().sends, 2);

    // A request of no bytes at all is no request.
    EXPECT_EQ(HTTPClient_SendPieces(socket, {{"", 0}}), kHTTPCannotSend);
}

// The score download's request reaches such a peer byte for byte.
TEST_F(HTTPClientTest, TheDownloadsRequestReachesAStingyPeerWhole) {
    ThePeer().sendMost = 5;
    ThePeer().answer = "HTTP/1.1 404 Not Found\r\n\r\n";
    ScopedEnv env(kEEDLScoreServerEnv, "127.0.0.1:8080");
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    EXPECT_EQ(EEDownload(dir.File("a").c_str(), "Vantor/2b", nullptr, 0), kEEDLHTTPError);
    EXPECT_EQ(ThePeer().received,
              "GET /sw/vntr/score.dat HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
              "User-Agent: Vantor/2b\r\n\r\n");
}

struct HeaderCase {
    const char* header;  // after the status line
    long result;
    bool lengthGiven;
    long contentLength;
};

TEST_F(HTTPClientTest, TheHeadersContentLengthIsHeldWithinTheCallersBound) {
    constexpr long kLongest = 5000;
    const HeaderCase cases[] = {
        {"Content-Length: 10\r\n\r\n", 0, true, 10},
        {"Content-Length:\t 4999\r\n\r\n", 0, true, 4999},
        {"Content-Length: 5001\r\n\r\n", 0, true, kLongest},
        {"Content-Length: 99999999999999999999999999\r\n\r\n", 0, true, kLongest},
        {"Content-Length: -7\r\n\r\n", 0, true, -7},
        {"Content-Length: 3\r\nContent-Length: 9\r\n\r\n", 0, true, 9},  // the last counts
        {"content-length: 3\r\n\r\n", 0, false, 0},
        {"Server: t\n\n", 0, false, 0},
        {"Server: t\r\n", kHTTPNoData, false, 0},  // closed before the header's end
    };
    for (const HeaderCase& c : cases) {
        ThePeer().answer = std::string("HTTP/1.1 200 OK\r\n") + c.header;
        ThePeer().at = 0;
        TCPSocket socket;
        char status[kHTTPLineSize];
        ASSERT_EQ(HTTPClient_ReadStatusLine(socket, status, sizeof status), 0) << c.header;
        HTTPHeaderRec header;
        EXPECT_EQ(HTTPClient_ReadHeader(socket, kLongest, &header), c.result) << c.header;
        EXPECT_EQ(header.lengthGiven, c.lengthGiven) << c.header;
        if (c.lengthGiven) {
            EXPECT_EQ(header.contentLength, c.contentLength) << c.header;
        }
    }
}

}  // namespace
