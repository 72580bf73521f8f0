// The score server's HTTP side, on GNU libmicrohttpd: a small pool of
// threads that read requests within the limits of the settings and hand
// them to the service.
//
// The library takes requests as our clients send them: the companion tool's
// upload ends its lines with bare line feeds and sends two more after the
// body, and the game's download through a proxy names the absolute form
// "http://host/sw/vntr/score.dat" (the service drops the scheme and host).
//
// Limits enforced here: the request body (refused with 413 as soon as its
// announced or received size is over), the request line and header fields
// (431), the time from the first byte to the answer (408; also the idle
// timeout), and the connections open at once.
#ifndef VANTOR_SERVER_SCORED_HTTP_H
#define VANTOR_SERVER_SCORED_HTTP_H

#include <cstdint>
#include <string>

#include "server/scored_log.h"
#include "server/scored_service.h"
#include "server/scored_settings.h"

struct MHD_Daemon;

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

    // Stops listening and waits for the threads; requests in progress end.
    void Stop();

    // The library's callbacks; internal.
    struct Callbacks;

private:
    ScoredService& service_;
    ScoredSettings settings_;
    ScoredLog& log_;
    MHD_Daemon* daemon_;
};

#endif
