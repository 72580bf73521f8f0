// vantor-web-netcheck: the game page's network seam (netsys_web.cpp) under
// the game's own HTTP client and score download, in Node.js, with a
// scripted page on its other end (Module.vantorOnline, set up here): what
// the page is handed is the desktop's request, byte for byte, with the
// download's limits; what it answers reaches the client as a response on a
// socket would; and every way an exchange can fail gives the desktop's
// code. Prints one line per case; exit status 0 when all hold, 1 if not.
//
//   node vantor-web-netcheck.js
#include <emscripten/emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "net/eedownload.h"
#include "net/httpclient.h"
#include "net/tcpsocket.h"

namespace {

// The scripted page: the next exchange resolves to `code` (-1 failed, -2
// out of time) or, when code is 0, answers `answer`; each request it is
// handed and the limits it is given are kept for the checks.
EM_JS(void, NetCheck_Script, (const char* answer, int code, int present), {
    if (!present) {
        Module.vantorOnline = null;
        return;
    }
    const script = { answer: UTF8ToString(answer), code: code };
    Module.netCheckSeen = Module.netCheckSeen || [];
    Module.vantorOnline = {
        exchange: async function (request, bodyLimit, waitMs, deadlineMs) {
            Module.netCheckSeen.push({ request: request, bodyLimit: bodyLimit, waitMs: waitMs,
                                       deadlineMs: deadlineMs });
            await new Promise((resolve) => setTimeout(resolve, 1));
            if (script.code !== 0) return script.code;
            this.pending = new TextEncoder().encode(script.answer);
            return this.pending.length;
        },
        takeAnswer: function (into) {
            into.set(this.pending.subarray(0, into.length));
        },
    };
});

EM_JS(int, NetCheck_Exchanges, (), { return (Module.netCheckSeen || []).length; });

// The last request the page was handed, into `into` (at most size bytes).
EM_JS(int, NetCheck_LastRequest, (char* into, int size), {
    const seen = Module.netCheckSeen || [];
    if (seen.length === 0) return -1;
    const request = seen[seen.length - 1].request;
    const n = Math.min(request.length, size);
    HEAPU8.set(request.subarray(0, n), into);
    return n;
});

EM_JS(double, NetCheck_LastLimit, (int which), {
    const seen = Module.netCheckSeen || [];
    if (seen.length === 0) return -100;
    const last = seen[seen.length - 1];
    return which === 0 ? last.bodyLimit : which === 1 ? last.waitMs : last.deadlineMs;
});

int gFailures = 0;

void Check(bool holds, const std::string& what) {
    std::printf("%s: %s\n", holds ? "ok" : "FAILED", what.c_str());
    if (!holds) ++gFailures;
}

std::string LastRequest() {
    std::vector<char> bytes(70000);
    const int n = NetCheck_LastRequest(bytes.data(), static_cast<int>(bytes.size()));
    return n < 0 ? std::string("(none)") : std::string(bytes.data(), static_cast<size_t>(n));
}

std::string ReadBack(const char* path) {
    std::string bytes;
    if (std::FILE* file = std::fopen(path, "rb")) {
        char block[4096];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
        std::fclose(file);
    }
    return bytes;
}

// One download into a fresh file through the seam.
long Download(const char* answer, int code, const char* proxy, int proxyPort,
              std::string* body) {
    NetCheck_Script(answer, code, 1);
    const char* path = "/tmp/vantor-web-netcheck.body";
    std::remove(path);
    const FIOHandle file = FIOOpen(path, kFIOModeWrite);
    if (file == kFIOInvalidHandle) return 1;
    const long result = EEDownload(file, "Vantor/2b", proxy, proxyPort);
    FIOClose(file);
    *body = ReadBack(path);
    std::remove(path);
    return result;
}

struct DownloadCase {
    const char* name;
    const char* answer;
    int code;  // the page's result: 0 answers, -1 fails, -2 runs out of time
    long result;
    const char* body;
};

void CheckDownloads() {
    const DownloadCase cases[] = {
        {"an answer with its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0, 0,
         "hello"},
        // As on the desktop, the piece that reaches past the length is kept whole.
        {"the length is reached", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nhello", 0, 0,
         "hello"},
        {"an answer cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", 0,
         kEEDLCutShort, "hello"},
        {"no length: to the end", "HTTP/1.1 200 OK\r\n\r\nall of it", 0, 0, "all of it"},
        {"not found", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno", 0, kEEDLHTTPError,
         ""},
        {"not HTTP", "SSH-2.0\r\n\r\n", 0, kEEDLBadResponse, ""},
        {"nothing", "", 0, kEEDLNoData, ""},
        {"the fetch failed", "", -1, kEEDLRecvFailed, ""},
        {"the fetch ran out of time", "", -2, kEEDLTimedOut, ""},
    };
    for (const DownloadCase& c : cases) {
        std::string body;
        const long result = Download(c.answer, c.code, nullptr, 0, &body);
        Check(result == c.result && body == c.body,
              std::string(c.name) + " gives " + std::to_string(result) + " and \"" + body + "\"");
    }
    std::string body;
    Download("HTTP/1.1 404 Not Found\r\n\r\n", 0, nullptr, 0, &body);
    Check(std::strcmp(EEDL_HTTPResponceLine(), "HTTP/1.1 404 Not Found\r\n") == 0,
          "the status line is kept for the boot to print");
}

void CheckRequests() {
    std::string body;
    const std::string host = kEEDLBuiltInScoreHost;
    Download("HTTP/1.1 200 OK\r\n\r\n", 0, nullptr, 0, &body);
    Check(LastRequest() == "GET /sw/vntr/score.dat HTTP/1.1\r\nHost: " + host +
                               "\r\nUser-Agent: Vantor/2b\r\n\r\n",
          "the page is handed the desktop's request");
    Check(NetCheck_LastLimit(0) == 1048577, "it reads at most 1 MiB and a byte of the body");
    Check(NetCheck_LastLimit(1) == NetSys_TimeLimitMs(), "each wait has the network time limit");
    const double deadline = NetCheck_LastLimit(2);
    Check(deadline > 0 && deadline <= kEEDLDeadlineMs, "the whole has the download's deadline");

    Download("HTTP/1.1 200 OK\r\n\r\n", 0, "proxy.example", 3128, &body);
    const std::string absolute = "GET http://" + host + "/sw/vntr/score.dat HTTP/1.1\r\n";
    Check(LastRequest().compare(0, absolute.size(), absolute) == 0,
          "through a proxy the request names the whole address");
    const int before = NetCheck_Exchanges();
    Check(Download("", 0, "proxy.example", 0, &body) == kEEDLBadProxy &&
              NetCheck_Exchanges() == before,
          "a proxy port of 0 is refused before any exchange");

    NetCheck_Script("", 0, 0);
    const FIOHandle file = FIOOpen("/tmp/vantor-web-netcheck.none", kFIOModeWrite);
    Check(file != kFIOInvalidHandle &&
              EEDownload(file, "Vantor/2b", nullptr, 0) == kEEDLConnectFailed &&
              NetCheck_Exchanges() == before,
          "a page without its online script cannot connect");
    if (file != kFIOInvalidHandle) FIOClose(file);
    std::remove("/tmp/vantor-web-netcheck.none");
}

void CheckBounds() {
    NetCheck_Script("HTTP/1.1 200 OK\r\n\r\n", 0, 1);
    {
        TCPSocket socket;
        Check(socket.Lookup("scores.invalid", 80) != 0, "names under .invalid never resolve");
        Check(socket.Lookup("scores.example.org", 80) == 0 && socket.Connect() == 0,
              "any other name stands for the page's server");
        const std::string big(65536, 'x');
        Check(socket.Send(big.data(), static_cast<long>(big.size())) == 65536,
              "a request of 64 KiB is taken");
        Check(socket.Send("y", 1) == -1, "a byte more is not");
    }
    std::vector<TCPSocket*> open;
    for (int i = 0; i < 5; ++i) open.push_back(new TCPSocket());
    int made = 0;
    for (TCPSocket* socket : open) made += socket->sock != kNetInvalidSocket ? 1 : 0;
    Check(made == 4, "four streams at once, no more (" + std::to_string(made) + " made)");
    for (TCPSocket* socket : open) delete socket;
    TCPSocket again;
    Check(again.sock != kNetInvalidSocket, "a closed stream's place is free again");
    Check(NetSys_Send(12345, "x", 1) == -1 && NetSys_Recv(12345, nullptr, 0) == -1,
          "a made-up handle is no stream");
}

}  // namespace

int main() {
    CheckDownloads();
    CheckRequests();
    CheckBounds();
    std::printf("%s\n", gFailures == 0 ? "all hold" : "some failed");
    // main has been unwound and rewound by the page's waits: its return
    // value would not reach the exit status.
    std::exit(gFailures == 0 ? 0 : 1);
}
