// The TCP client. The ring holds bytes received while looking for a
// delimiter; Recv hands those out first and goes to the socket only for the
// rest, so reading a header line by line and then the body in blocks sees
// every byte once and in order.
#include "net/tcpsocket.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<int> gLiveSockets{0};

}  // namespace

int TCPSocket_LiveCount() { return gLiveSockets.load(); }

TCPSocket::TCPSocket(long ringSize)
    : sock(kNetInvalidSocket), host{0, 0}, addr{}, port(0), buf(ringSize) {
    gLiveSockets.fetch_add(1);
    sock = NetSys_OpenStream();
}

TCPSocket::~TCPSocket() {
    NetSys_Close(sock);
    gLiveSockets.fetch_sub(1);
}

int TCPSocket::Lookup(const char* name, int portNumber) {
    uint32_t address = 0;
    if (NetSys_ResolveIPv4(name, &address) != 0 && NetSys_ParseDottedIPv4(name, &address) != 0) {
        return -1;
    }
    host.found = 1;
    host.address = address;
    port = portNumber;
    std::memset(&addr, 0, sizeof addr);
    addr.family = kNetFamilyIPv4;
    addr.port = NetSys_PortToNetwork(static_cast<uint16_t>(portNumber));
    addr.address = address;
    return 0;
}

int TCPSocket::Connect() { return NetSys_Connect(sock, addr); }

long TCPSocket::Send(const void* data, long length) { return NetSys_Send(sock, data, length); }

long TCPSocket::Recv(void* dest, long length) {
    unsigned char* out = static_cast<unsigned char*>(dest);
    const long k = buf.Take(out, length);
    if (length - k <= 0) return k;
    const long r = NetSys_Recv(sock, out + k, length - k);
    if (r < 0) return r;
    return k + r;
}

long TCPSocket::RecvTill(unsigned char delimiter, unsigned char* dest, long size) {
    if (dest == nullptr || size < 1) return -1;  // no room even for the terminator
    long at = -1;
    for (;;) {
        at = buf.Find(delimiter);
        if (at >= 0) break;
        const long room = buf.Free();
        if (room < 1) break;  // the ring is full (or has no storage)
        unsigned char scratch[kTCPSocketScratchSize];
        const long want = room < kTCPSocketScratchSize ? room : kTCPSocketScratchSize;
        const long got = NetSys_Recv(sock, scratch, want);
        if (got < 0) return got;
        if (got == 0) break;  // the peer closed
        buf.Put(scratch, got);
    }

    long n = size - 1;
    if (at >= 0 && at + 1 <= size - 1) n = at + 1;
    const long r = Recv(dest, n);
    if (r >= 0) dest[r] = 0;
    return r;
}
