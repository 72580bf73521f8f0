// The network seam: the few socket calls TCPSocket needs, over POSIX
// sockets, each wait bounded by one time limit so that a server or proxy
// that never answers cannot hold a program for ever. Nothing outside this
// seam talks to the socket API.
//
// Addresses are IPv4, kept in the 16-byte record the socket API uses for
// them, with the port and the address in network byte order.
#ifndef VANTOR_NET_NETSYS_H
#define VANTOR_NET_NETSYS_H

#include <cstdint>

struct NetSockAddr {
    uint16_t family;        // kNetFamilyIPv4
    uint16_t port;          // network byte order
    uint32_t address;       // network byte order
    unsigned char zero[8];  // padding, all 0
};
static_assert(sizeof(NetSockAddr) == 16, "the internet address record is 16 bytes");

// The family value of an internet (IPv4) address record.
extern const uint16_t kNetFamilyIPv4;

typedef int NetSocketHandle;
const NetSocketHandle kNetInvalidSocket = -1;

// The one time limit, in milliseconds, of a name look-up, of a connect and
// of each wait for data to arrive or to leave: 10 seconds.
int NetSys_TimeLimitMs();
// Tests only: a shorter limit, so a test of a silent peer does not wait the
// full limit. A value of 0 or less restores the normal limit.
void NetSys_SetTimeLimitForTest(int milliseconds);

// One deadline for a whole exchange, besides the limit of each wait: from
// now on every wait of the calling thread (look-up, connect, send, receive)
// ends by the deadline, milliseconds from now, and once it has passed no
// call waits at all. NetSys_ClearDeadline ends it; each thread has its own.
void NetSys_SetDeadline(int milliseconds);
void NetSys_ClearDeadline();

// What NetSys_Recv returns when nothing arrived within the time limit or by
// the deadline (other failures are -1).
constexpr long kNetTimedOut = -2;

// Host and network byte order of a port.
uint16_t NetSys_PortToNetwork(uint16_t port);
uint16_t NetSys_PortFromNetwork(uint16_t port);

// A TCP stream socket of the internet family, or kNetInvalidSocket.
NetSocketHandle NetSys_OpenStream();
void NetSys_Close(NetSocketHandle sock);

// Resolves a host name with the system resolver and stores its first IPv4
// address (network order) in *address. Returns 0, or -1 when the name does
// not resolve or the resolver has not answered within the time limit. Names
// in the reserved top-level domain "invalid" fail at once without asking
// anyone, as name resolution libraries are meant to treat them.
int NetSys_ResolveIPv4(const char* name, uint32_t* address);

// Tests only: the resolver that NetSys_ResolveIPv4 asks, called on a helper
// thread (0 and the address on success, -1 on failure); null restores the
// system resolver.
typedef int (*NetSys_ResolverFn)(const char* name, uint32_t* address);
void NetSys_SetResolverForTest(NetSys_ResolverFn resolver);

// Tests only: stand-ins for the stream calls, so that a client can be driven
// by scripted bytes without any socket. While set, NetSys_OpenStream,
// NetSys_Close, NetSys_Connect, NetSys_Send and NetSys_Recv call these
// instead of the socket API (they keep the contracts above; the time limit
// is theirs to honour); null restores the sockets. Set it only while no
// stream is open.
struct NetSys_StreamFns {
    NetSocketHandle (*openStream)();
    void (*close)(NetSocketHandle sock);
    int (*connect)(NetSocketHandle sock, const NetSockAddr& addr);
    long (*send)(NetSocketHandle sock, const void* data, long length);
    long (*recv)(NetSocketHandle sock, void* data, long length);
};
void NetSys_SetStreamFnsForTest(const NetSys_StreamFns* fns);

// Reads a dotted internet address ("127.0.0.1") into *address (network
// order). Returns 0, or -1 when the text is not one.
int NetSys_ParseDottedIPv4(const char* text, uint32_t* address);

// Connects sock to addr. Returns 0, or -1 when the connection is refused,
// fails, or is not made within the time limit.
int NetSys_Connect(NetSocketHandle sock, const NetSockAddr& addr);

// Sends length bytes in one call. Returns the count sent, or -1 (a closed
// peer never raises a signal; a peer that takes nothing within the time
// limit fails the call).
long NetSys_Send(NetSocketHandle sock, const void* data, long length);

// Receives once, up to length bytes: waits until at least one byte has
// arrived or the peer has closed. Returns the count (0 for a closed peer),
// kNetTimedOut when nothing arrives within the time limit or by the
// deadline, or -1 when the receive fails.
long NetSys_Recv(NetSocketHandle sock, void* data, long length);

#endif
