// The score server's HTTP side, on Boost.Beast and Boost.Asio: Beast parses
// the requests, Asio does the I/O, and the connection loop is our own, so the
// deadlines for a whole header and a whole body, the limits per address and
// the refusals in the middle of a body are ours to give (a library that owns
// the loop decides those for us, and the one we had did not hold off a
// client that trickles its header or holds many large uploads open).
//
// Requests are taken as our clients send them: the companion tool's upload
// ends its header lines with bare line feeds and sends two more after the
// body, so the header is read here up to its blank line, its bare line feeds
// made CRLF, and only then handed to Beast's strict parser; empty lines
// before a request line are skipped. The game's download through a proxy
// names the absolute form "http://host/sw/vntr/score.dat" (the service drops
// the scheme and host).
//
// Limits enforced here, each a setting: the header within --header-seconds
// of its first byte (of the accept, for a connection's first request), the
// body within --body-seconds, the next request of a kept-alive connection
// within --idle-seconds, an answer written within --request-seconds; the
// header's size (431), the body's (413, announced or chunked), the bytes of
// bodies held by all connections together (503), the connections open at
// once and per address (503 at once, at the accept). The service's Admit
// sees every request's header before any of its body is read. A refusal is
// sent with "Connection: close", then the sending side is shut and what the
// client still sends is read and dropped for a short while, so the client
// reads the answer instead of a reset.
//
// Threads: one or two for the I/O (each connection's handlers in order on
// its own strand), and a pool of --threads workers for the service's
// Handle, which re-runs replays and must not hold up the I/O.
#ifndef VANTOR_SERVER_SCORED_HTTP_H
#define VANTOR_SERVER_SCORED_HTTP_H

#include <cstdint>
#include <memory>
#include <string>

#include "server/scored_log.h"
#include "server/scored_service.h"
#include "server/scored_settings.h"

class ScoredHttp {
public:
    ScoredHttp(ScoredService& service, const ScoredSettings& settings, ScoredLog& log);
    ~ScoredHttp();
    ScoredHttp(const ScoredHttp&) = delete;
    ScoredHttp& operator=(const ScoredHttp&) = delete;

    // Listens on the settings' address and starts the threads. Returns false
    // with *error set when the address cannot be used.
    bool Start(std::string* error);

    // The port listened on (useful with port 0); 0 when not started.
    uint16_t Port() const;

    // Stops listening, closes every connection, lets the requests the
    // workers are on finish (their answers are not sent) and joins all the
    // threads.
    void Stop();

    // The listener, the connections and the threads; internal.
    class Server;

private:
    ScoredService& service_;
    ScoredSettings settings_;
    ScoredLog& log_;
    std::unique_ptr<Server> server_;
};

#endif
