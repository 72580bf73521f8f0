// A blocking TCP client for one exchange: look the host up, connect, send,
// and receive either a given count or one delimited piece (a text line)
// through a ring of read-ahead bytes. Every wait is bounded by the network
// time limit (net/netsys.h); a wait that runs out fails like the call would.
//
//     TCPSocket s;
//     if (s.Lookup("scores.example.org", 80) == 0 && s.Connect() == 0) {
//         s.Send(request, length);
//         char line[1024];
//         long n = s.RecvTill('\n', reinterpret_cast<unsigned char*>(line), sizeof line);
//     }
#ifndef VANTOR_NET_TCPSOCKET_H
#define VANTOR_NET_TCPSOCKET_H

#include <cstdint>

#include "net/netsys.h"
#include "net/ringbuf.h"

enum : long {
    kTCPSocketRingSize = 4096,     // read-ahead bytes, one place always free
    kTCPSocketScratchSize = 1024,  // most bytes one receive takes while looking for a delimiter
};

// What Lookup found: the host's first internet address.
struct TCPHostRec {
    int found;         // 1 once a look-up succeeded
    uint32_t address;  // network byte order
};

class TCPSocket {
public:
    // Makes the stream socket and allocates the ring (kTCPSocketRingSize
    // bytes; tests may choose another size). A ring that cannot be allocated
    // has capacity 0, and RecvTill then hands out whatever one receive
    // brings without looking for the delimiter.
    explicit TCPSocket(long ringSize = kTCPSocketRingSize);
    ~TCPSocket();

    TCPSocket(const TCPSocket&) = delete;
    TCPSocket& operator=(const TCPSocket&) = delete;

    // Resolves name as a host name, else reads it as a dotted address, and
    // prepares the address to connect to with port. Returns 0, or -1 when
    // neither works (or the resolver gives no answer in time).
    int Lookup(const char* name, int port);

    // Connects to the looked-up address: 0, or -1 (refused, failed, timed
    // out, or no socket).
    int Connect();

    // Sends length bytes in one call: the count sent, or -1.
    long Send(const void* data, long length);

    // Hands out up to length bytes: first the held ones, then, when more are
    // wanted, what one receive from the socket brings. Returns the count
    // (fewer than length when the peer sent less or closed), or a negative
    // value when the receive fails.
    long Recv(void* dest, long length);

    // Hands out one piece that ends with delimiter (included), at most
    // size - 1 bytes, zero-terminated: receives until the delimiter is held,
    // the peer closes or the ring is full; a piece longer than size - 1 is
    // cut and its rest stays held. Returns the count without the terminator
    // (0 once the peer has closed and nothing is held, when size >= 2), or a
    // negative value when a receive fails; -1 without a destination or with
    // a size below 1.
    long RecvTill(unsigned char delimiter, unsigned char* dest, long size);

    NetSocketHandle sock;        // made at construction; kNetInvalidSocket if that failed
    TCPHostRec host;             // what Lookup found
    NetSockAddr addr;            // family, port, host's first address, zero padding
    int port;                    // the port given to Lookup
    RingBuf<unsigned char> buf;  // received, not yet handed out
};

// TCPSocket objects alive in this process. The socket API needs no starting
// or stopping here, so the count is all that is left of that duty; it
// returns to 0 when every exchange is over.
int TCPSocket_LiveCount();

#endif
