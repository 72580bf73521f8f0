// The byte ring and the TCP client against a scripted peer on 127.0.0.1:
// pieces handed out by RecvTill (cut, full ring, no ring), Recv taking held
// bytes first, the look-up rules and the bounded waits of look-up, connect
// and receive.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "http_responder.h"
#include "net/netsys.h"
#include "net/ringbuf.h"
#include "net/tcpsocket.h"
#include "net_time_limit.h"

namespace {

using Step = HttpResponder::Step;

// ---- RingBuf ------------------------------------------------------------------

TEST(RingBuf, HoldsAtMostCapacityMinusOneAndWrapsInOrder) {
    RingBuf<unsigned char> ring(5);
    ASSERT_EQ(ring.capacity, 5);
    EXPECT_EQ(ring.end, ring.base + 5);
    EXPECT_EQ(ring.Held(), 0);
    EXPECT_EQ(ring.Free(), 4);

    const unsigned char abcdef[] = {'a', 'b', 'c', 'd', 'e', 'f'};
    EXPECT_EQ(ring.Put(abcdef, 6), 4);  // one place stays free
    EXPECT_EQ(ring.Held(), 4);
    EXPECT_EQ(ring.Free(), 0);
    EXPECT_EQ(ring.Find('d'), 3);
    EXPECT_EQ(ring.Find('e'), -1);

    unsigned char out[8] = {};
    EXPECT_EQ(ring.Take(out, 3), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "abc");
    // Now the write pointer wraps past the end.
    const unsigned char xyz[] = {'x', 'y', 'z'};
    EXPECT_EQ(ring.Put(xyz, 3), 3);
    EXPECT_LT(ring.writePtr, ring.readPtr);
    EXPECT_EQ(ring.Held(), 4);
    EXPECT_EQ(ring.Find('z'), 3);
    EXPECT_EQ(ring.Take(out, 8), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "dxyz");
    EXPECT_EQ(ring.Held(), 0);
    EXPECT_EQ(ring.readPtr, ring.writePtr);
}

TEST(RingBuf, WithoutStorageHoldsNothing) {
    RingBuf<unsigned char> ring(0);
    EXPECT_EQ(ring.base, nullptr);
    EXPECT_EQ(ring.capacity, 0);
    EXPECT_EQ(ring.Held(), 0);
    const unsigned char a = 'a';
    EXPECT_EQ(ring.Put(&a, 1), 0);
    EXPECT_EQ(ring.Find('a'), -1);
    unsigned char out = 0;
    EXPECT_EQ(ring.Take(&out, 1), 0);
}

// ---- RecvTill and Recv ----------------------------------------------------------

struct PieceCall {
    long size;
    long result;
    const char* text;  // what dest holds, up to its terminator
};

struct RecvTillCase {
    const char* name;
    long ringSize;
    std::string peerBytes;
    bool peerCloses;  // after its bytes; otherwise it keeps the connection open
    std::vector<PieceCall> calls;
};

void PrintTo(const RecvTillCase& c, std::ostream* out) { *out << c.name; }

class RecvTillTest : public ::testing::TestWithParam<RecvTillCase> {};

TEST_P(RecvTillTest, HandsOutTheExpectedPieces) {
    const RecvTillCase& c = GetParam();
    std::vector<Step> script = {HttpResponder::Write(c.peerBytes)};
    if (!c.peerCloses) script.push_back(HttpResponder::Hold());
    HttpResponder peer(script);
    ASSERT_TRUE(peer.Ok());
    ScopedTimeLimit limit(2000);

    TCPSocket s(c.ringSize);
    ASSERT_EQ(s.Lookup("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(s.Connect(), 0);
    for (size_t i = 0; i < c.calls.size(); ++i) {
        const PieceCall& call = c.calls[i];
        std::vector<unsigned char> dest(static_cast<size_t>(call.size) + 1, 0xEE);
        const long result = s.RecvTill('\n', dest.data(), call.size);
        EXPECT_EQ(result, call.result) << "call " << i;
        if (result >= 0) {
            EXPECT_EQ(dest[static_cast<size_t>(result)], 0) << "call " << i << ": terminator";
            EXPECT_EQ(std::string(reinterpret_cast<char*>(dest.data())), call.text) << "call " << i;
            // Nothing is written past the piece and its terminator.
            EXPECT_EQ(dest[static_cast<size_t>(call.size)], 0xEE) << "call " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    TCPSocket, RecvTillTest,
    ::testing::Values(
        RecvTillCase{"Lines",
                     kTCPSocketRingSize,
                     "one\ntwo\r\nlast",
                     true,
                     {{1024, 4, "one\n"}, {1024, 5, "two\r\n"}, {1024, 4, "last"}, {1024, 0, ""}}},
        // With room for no byte, a delimiter that is the next held byte is
        // handed out as nothing and stays held for the next call.
        RecvTillCase{"SizeOneLeavesTheDelimiterHeld",
                     kTCPSocketRingSize,
                     "\nX\n",
                     false,
                     {{1, 0, ""}, {1, 0, ""}, {1024, 1, "\n"}, {1024, 2, "X\n"}}},
        // A piece longer than size - 1 is cut; its rest comes next.
        RecvTillCase{"SizeTwoCutsEveryPieceToOneByte",
                     kTCPSocketRingSize,
                     "ab\n",
                     true,
                     {{2, 1, "a"}, {2, 1, "b"}, {2, 1, "\n"}, {2, 0, ""}}},
        // An 8-byte ring fills with 7 bytes and no delimiter: the piece is
        // taken from what is held, the delimiter found later.
        RecvTillCase{"FullRingHandsOutWithoutTheDelimiter",
                     8,
                     "0123456789\n",
                     false,
                     {{5, 4, "0123"}, {5, 4, "4567"}, {5, 3, "89\n"}}},
        // Without a ring: whatever one receive brings, delimiter or not.
        RecvTillCase{
            "NoRingTakesOneReceive", 0, "a\nbcd", true, {{1024, 5, "a\nbcd"}, {1024, 0, ""}}},
        RecvTillCase{
            "NoRingStillCutsToSize", 0, "a\nbcd", true, {{3, 2, "a\n"}, {1024, 3, "bcd"}}}),
    [](const ::testing::TestParamInfo<RecvTillCase>& info) { return info.param.name; });

TEST(TCPSocket, RecvHandsOutHeldBytesFirstThenOneReceive) {
    // The peer's second write waits for our request, so what is held and
    // what is still to come are known at every step.
    HttpResponder peer({HttpResponder::Write("head\nbody"), HttpResponder::ReadRequest(),
                        HttpResponder::Write("MORE")});
    ASSERT_TRUE(peer.Ok());
    ScopedTimeLimit limit(2000);
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(s.Connect(), 0);
    unsigned char line[64];
    ASSERT_EQ(s.RecvTill('\n', line, sizeof line), 5);
    ASSERT_EQ(s.buf.Held(), 4);  // "body" was read ahead

    char out[64] = {};
    EXPECT_EQ(s.Recv(out, 2), 2);  // held bytes only, no wait
    EXPECT_EQ(std::string(out, 2), "bo");
    ASSERT_EQ(s.Send("go\r\n\r\n", 6), 6);
    // The two held bytes, then one receive that waits for the peer's next
    // write.
    EXPECT_EQ(s.Recv(out, sizeof out), 6);
    EXPECT_EQ(std::string(out, 6), "dyMORE");
    EXPECT_EQ(s.Recv(out, sizeof out), 0);  // closed
    EXPECT_EQ(s.Recv(out, 0), 0);
}

// The peer resets only after our request, which goes out once Connect has
// returned.
TEST(TCPSocket, AResetPeerFailsTheReceive) {
    HttpResponder peer({HttpResponder::ReadRequest(), HttpResponder::Write("partial"),
                        HttpResponder::Pause(50), HttpResponder::Reset()});
    ASSERT_TRUE(peer.Ok());
    ScopedTimeLimit limit(2000);
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(s.Connect(), 0);
    ASSERT_EQ(s.Send("go\r\n\r\n", 6), 6);
    unsigned char line[64];
    EXPECT_LT(s.RecvTill('\n', line, sizeof line), 0);
}

// ---- Look-up ----------------------------------------------------------------------

TEST(TCPSocket, LookupFillsTheAddressRecord) {
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", 8080), 0);
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.addr.family, kNetFamilyIPv4);
    EXPECT_EQ(NetSys_PortFromNetwork(s.addr.port), 8080);
    const unsigned char* address = reinterpret_cast<const unsigned char*>(&s.addr.address);
    EXPECT_EQ(address[0], 127);
    EXPECT_EQ(address[1], 0);
    EXPECT_EQ(address[2], 0);
    EXPECT_EQ(address[3], 1);
    for (unsigned char z : s.addr.zero) EXPECT_EQ(z, 0);
    EXPECT_EQ(s.host.found, 1);
    EXPECT_EQ(s.host.address, s.addr.address);

    // localhost comes from the hosts file.
    TCPSocket byName;
    ASSERT_EQ(byName.Lookup("localhost", 80), 0);
    EXPECT_EQ(byName.addr.address, s.addr.address);
}

TEST(TCPSocket, NamesThatCannotResolveFailWithoutAskingTheNetwork) {
    // Names in the reserved "invalid" domain are refused before any resolver
    // is asked, so these stay on this machine.
    for (const char* name : {"nothing.invalid", "NOTHING.INVALID.", "invalid", "a.b.invalid", ""}) {
        TCPSocket s;
        EXPECT_EQ(s.Lookup(name, 80), -1) << name;
        EXPECT_EQ(s.host.found, 0) << name;
    }
}

// A resolver that does not answer until the test lets it go.
std::atomic<bool> gResolverReleased{false};
std::atomic<int> gResolverFinished{0};

int SilentResolver(const char*, uint32_t* address) {
    for (int i = 0; i < 500 && !gResolverReleased; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    *address = 0x0100007Fu;
    ++gResolverFinished;
    return 0;
}

TEST(TCPSocket, ALookupThatGetsNoAnswerEndsAtTheTimeLimit) {
    gResolverReleased = false;
    gResolverFinished = 0;
    NetSys_SetResolverForTest(SilentResolver);
    {
        ScopedTimeLimit limit(150);
        TCPSocket s;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Lookup("slow.example", 80), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(gResolverFinished, 0);
    }
    // The late answer lands in the abandoned look-up without harm.
    gResolverReleased = true;
    for (int i = 0; i < 300 && gResolverFinished == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(gResolverFinished, 1);
    NetSys_SetResolverForTest(nullptr);
}

// ---- Connect and the live count -----------------------------------------------------

TEST(TCPSocket, ARefusedConnectionFails) {
    const int port = LoopbackRefusedPort();
    ASSERT_GT(port, 0);
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", port), 0);
    EXPECT_EQ(s.Connect(), -1);
}

TEST(TCPSocket, AConnectThatGetsNoAnswerEndsAtTheTimeLimit) {
    // A listener whose one-place queue is taken by a connection nobody
    // accepts: the kernel drops further connection requests, so a connect
    // gets no answer at all.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address = HttpResponder::LoopbackAddress(0);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(filler, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    {
        ScopedTimeLimit limit(300);
        TCPSocket s;
        ASSERT_EQ(s.Lookup("127.0.0.1", port), 0);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(s.Connect(), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    for (int filler : fillers) close(filler);
    close(listener);
}

TEST(TCPSocket, ASilentPeerEndsTheReceiveAtTheTimeLimit) {
    HttpResponder peer({HttpResponder::Hold()});
    ASSERT_TRUE(peer.Ok());
    ScopedTimeLimit limit(150);
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(s.Connect(), 0);
    unsigned char line[16];
    EXPECT_EQ(s.RecvTill('\n', line, sizeof line), kNetTimedOut);
    char out[16];
    EXPECT_EQ(s.Recv(out, sizeof out), kNetTimedOut);
}

TEST(TCPSocket, SendingToAClosedPeerFailsWithoutEndingTheProgram) {
    HttpResponder peer({HttpResponder::ReadRequest(), HttpResponder::Reset()});
    ASSERT_TRUE(peer.Ok());
    ScopedTimeLimit limit(2000);
    TCPSocket s;
    ASSERT_EQ(s.Lookup("127.0.0.1", peer.Port()), 0);
    ASSERT_EQ(s.Connect(), 0);
    ASSERT_EQ(s.Send("go\r\n\r\n", 6), 6);
    // Once the reset has come back, a send fails; a signal would end the
    // whole test program instead.
    long result = 0;
    for (int i = 0; i < 100 && result >= 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        result = s.Send("more", 4);
    }
    EXPECT_EQ(result, -1);
}

TEST(TCPSocket, TheLiveCountFollowsEverySocket) {
    const int before = TCPSocket_LiveCount();
    {
        TCPSocket a;
        EXPECT_EQ(TCPSocket_LiveCount(), before + 1);
        {
            TCPSocket b;
            EXPECT_EQ(TCPSocket_LiveCount(), before + 2);
            EXPECT_NE(b.sock, a.sock);
            EXPECT_NE(b.sock, kNetInvalidSocket);
        }
        EXPECT_EQ(TCPSocket_LiveCount(), before + 1);
    }
    EXPECT_EQ(TCPSocket_LiveCount(), before);
}

}  // namespace
