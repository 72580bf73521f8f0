// The score server over real HTTP on the loopback: the exact bytes the
// companion tool and the game send, and the limits that hold off slow and
// greedy clients. Other clients come from 127.0.0.2 and up (Linux routes all
// of 127/8 to lo). Deadlines are a second or two; every wait is bounded and
// polls, so a loaded machine only makes the tests slower.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scored_test_support.h"
#include "server/scored_db.h"
#include "server/scored_http.h"
#include "server/scored_service.h"
#include "temp_dir.h"

namespace {

typedef std::chrono::steady_clock Clock;

const char kScoreRequest[] = "GET /sw/vntr/score.dat HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool HasField(const ScoredTestHttpAnswer& answer, const std::string& field) {
    return ("\r\n" + answer.head + "\r\n").find("\r\n" + field + "\r\n") != std::string::npos;
}

std::string PercentEncoded(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        char escape[4];
        std::snprintf(escape, sizeof escape, "%%%02X", c);
        encoded += escape;
    }
    return encoded;
}

// The tool's upload with the connection kept open.
std::string KeptAliveUpload(const std::string& body) {
    std::string request = ScoredTestUploadRequest(body);
    const std::string close = "Connection: close\n";
    request.erase(request.find(close), close.size());
    return request;
}

std::string UploadHeader(size_t length, const std::string& extra = std::string()) {
    return "POST /sw/vntr/hsentry/0/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " +
           std::string(kScoredTestContentType) + "\r\n" + extra +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
}

const char kChunkedHeader[] =
    "POST /sw/vntr/hsentry/0/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    "Content-Type: multipart/form-data; boundary=------AaXx00\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

std::string Chunk(const std::string& bytes) {
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
    return size + bytes + "\r\n";
}

// Chunks of 16 KiB of filler, bytes in all, not yet the last chunk.
std::string Chunks(size_t bytes) {
    std::string chunks;
    for (size_t n = 0; n < bytes; n += 16384) {
        chunks += Chunk(std::string(std::min<size_t>(bytes - n, 16384), 'A'));
    }
    return chunks;
}

class ScoredHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        std::string error;
        ASSERT_TRUE(db.Open(temp.File("scores.sqlite"), &error)) << error;
        logFile = std::fopen(temp.File("server.log").c_str(), "w");
        ASSERT_NE(logFile, nullptr);
        log.reset(new ScoredLog(logFile));
        settings.listen = "127.0.0.1:0";
        settings.uploadsPerMinute = 0;
        settings.maxBodyBytes = 200000;
        settings.maxHeaderBytes = 4096;
        settings.threads = 2;
    }

    void Start() {
        service.reset(new ScoredService(settings, ScoredTestRoutes(), db, *log));
        http.reset(new ScoredHttp(*service, settings, *log));
        std::string error;
        ASSERT_TRUE(http->Start(&error)) << error;
        port = http->Port();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        if (http) http->Stop();
        if (logFile != nullptr) std::fclose(logFile);
    }

    std::string Log() {
        std::ifstream in(temp.File("server.log"));
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A connection from the address, or a failed assertion.
    std::unique_ptr<ScoredTestClient> Open(const std::string& from) {
        std::unique_ptr<ScoredTestClient> client(new ScoredTestClient);
        EXPECT_TRUE(client->Connect(port, from)) << from;
        return client;
    }

    // Connections made one after another may be accepted in another order,
    // each listening socket having its queue: this waits until the server
    // has taken `count` of them.
    bool ServerHolds(int count) {
        const std::string line = "\nvantor_scored_connections_open " + std::to_string(count) + "\n";
        for (int tries = 0; tries < 1000; ++tries) {
            if (service->Metrics().Text().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    ScoredTestHttpAnswer ScoreFile(const std::string& from) {
        return ScoredTestHttp(port, kScoreRequest, 10000, from);
    }

    TestTempDir temp;
    ScoredDb db;
    std::FILE* logFile = nullptr;
    std::unique_ptr<ScoredLog> log;
    ScoredSettings settings;
    std::unique_ptr<ScoredService> service;
    std::unique_ptr<ScoredHttp> http;
    uint16_t port = 0;
};

TEST_F(ScoredHttpTest, TheToolsUploadWithBareLineFeedsIsAnsweredWithAnId) {
    Start();
    const std::string request =
        ScoredTestUploadRequest(ScoredTestUploadBody(ScoredTestGolden(809)));
    // Checks the helper rather than the server: a single carriage return in the request would make
    // this a test of ordinary line ends.
    ASSERT_EQ(request.find('\r'), std::string::npos);
    const ScoredTestHttpAnswer answer = ScoredTestHttp(port, request);
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 200) << answer.body;
    ASSERT_EQ(answer.body.compare(0, 5, "**ID:"), 0) << answer.body;
    // The answer is "**ID:" followed by the id and a line feed. With the feed at position 37, the
    // length is 37 - 5 = 32.
    const std::string id = answer.body.substr(5, answer.body.find('\n') - 5);
    EXPECT_TRUE(ScoredDb_IsId(id));
    EXPECT_EQ(db.CountRuns(), 1);
}

TEST_F(ScoredHttpTest, TheGamesDownloadInBothFormsCarriesItsLength) {
    Start();
    // A client that talks to a proxy puts the whole URL in the request line, a direct one just the
    // path. Both must reach the same file.
    for (const char* line : {"GET /sw/vntr/score.dat HTTP/1.1\r\n",
                             "GET http://127.0.0.1/sw/vntr/score.dat HTTP/1.1\r\n"}) {
        const ScoredTestHttpAnswer answer = ScoredTestHttp(
            port, std::string(line) + "Host: 127.0.0.1\r\nUser-Agent: Vantor/2b\r\n\r\n");
        ASSERT_TRUE(answer.ok) << line;
        EXPECT_EQ(answer.status, 200) << line;
        EXPECT_NE(answer.head.find("Content-Length: 10888"), std::string::npos) << answer.head;
        EXPECT_EQ(answer.body.size(), 10888u);
    }
}

TEST_F(ScoredHttpTest, TheEntryPageAnswersWithItsQuery) {
    Start();
    const ScoredTestHttpAnswer upload =
        ScoredTestHttp(port, ScoredTestUploadRequest(ScoredTestUploadBody(ScoredTestGolden(812))));
    ASSERT_EQ(upload.status, 200);
    const std::string id = upload.body.substr(5, 32);
    // The query's values come URL-decoded to the service.
    const ScoredTestHttpAnswer page =
        ScoredTestHttp(port, "GET /sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=" + PercentEncoded(id) +
                                 " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("value=\"" + id + "\""), std::string::npos);
    EXPECT_NE(page.head.find("Referrer-Policy: no-referrer"), std::string::npos);
}

// Refused from the header alone, each with this layer's own answer.
TEST_F(ScoredHttpTest, RequestsOverTheLimitsOrMalformedAreRefusedFromTheirHeader) {
    Start();
    struct Case {
        std::string request;
        int status;
    };
    const std::vector<Case> cases = {
        // A body announced larger than the limit; the body never comes.
        {UploadHeader(settings.maxBodyBytes + 1), 413},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(5000, 'x') + "\r\n\r\n", 431},
        // Over the limit and still no end of the header.
        {"GET / HTTP/1.1\r\nX-Filler: " + std::string(6000, 'x'), 431},
        {"GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
        {"GET\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nExpect: a-miracle\r\n\r\n", 417},
    };
    for (const Case& test : cases) {
        const ScoredTestHttpAnswer answer = ScoredTestHttp(port, test.request);
        ASSERT_TRUE(answer.ok) << test.request.substr(0, 60);
        EXPECT_EQ(answer.status, test.status) << test.request.substr(0, 60);
        EXPECT_TRUE(HasField(answer, "Connection: close")) << answer.head;
        EXPECT_TRUE(HasField(answer, "X-Content-Type-Options: nosniff")) << answer.head;
    }
    // A form without its boundary is the service's to refuse.
    const std::string body = ScoredTestUploadBody(ScoredTestGolden(800));
    const ScoredTestHttpAnswer noBoundary =
        ScoredTestHttp(port, ScoredTestUploadRequest(body, "multipart/form-data"));
    EXPECT_EQ(noBoundary.status, 400);
    EXPECT_EQ(db.CountRuns(), 0);
    EXPECT_NE(Log().find("refused 413 to 127.0.0.1: the request's announced length"),
              std::string::npos)
        << Log();
}

TEST_F(ScoredHttpTest, KeepAliveTakesTheToolsTrailingLineFeedsThenTheNextRequests) {
    Start();
    ScoredTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(KeptAliveUpload(ScoredTestUploadBody(ScoredTestGolden(809)))));
    const ScoredTestHttpAnswer upload = client.Read();
    ASSERT_TRUE(upload.ok);
    EXPECT_EQ(upload.status, 200) << upload.body;
    EXPECT_FALSE(HasField(upload, "Connection: close")) << upload.head;
    // HEAD: GET's header and length, no body (else the next answer would
    // start inside it). Then two requests sent at once.
    ASSERT_TRUE(client.Send("HEAD /sw/vntr/score.dat HTTP/1.1\r\nHost: x\r\n\r\n"));
    const ScoredTestHttpAnswer head = client.Read(10000, true);
    ASSERT_TRUE(head.ok);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: 10888"), std::string::npos) << head.head;
    EXPECT_TRUE(head.body.empty());
    ASSERT_TRUE(client.Send(std::string(kScoreRequest) +
                            "GET /style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    const ScoredTestHttpAnswer score = client.Read();
    ASSERT_TRUE(score.ok);
    EXPECT_EQ(score.status, 200);
    EXPECT_EQ(score.body.size(), 10888u);
    EXPECT_EQ(score.body, service->ScoreFile());
    const ScoredTestHttpAnswer style = client.Read();
    ASSERT_TRUE(style.ok);
    EXPECT_EQ(style.status, 200);
    EXPECT_TRUE(HasField(style, "Connection: close")) << style.head;
    EXPECT_TRUE(client.ClosedWithin(10000));
    EXPECT_FALSE(client.HasPending());
}

TEST_F(ScoredHttpTest, HttpOneZeroClosesAfterItsAnswer) {
    Start();
    ScoredTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("GET /sw/vntr/score.dat HTTP/1.0\r\n\r\n"));
    const ScoredTestHttpAnswer answer = client.Read();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(HasField(answer, "Connection: close")) << answer.head;
    EXPECT_TRUE(client.ClosedWithin(10000));
}

// The header is due within its deadline of its first byte, however slowly
// it trickles; and neither tricklers nor slow bodies from other addresses,
// which hold their connections, keep a normal client waiting.
TEST_F(ScoredHttpTest, SlowClientsAreCutOffAndDoNotHoldUpANormalOne) {
    settings.headerSeconds = 2;
    settings.bodySeconds = 2;
    settings.maxConnections = 12;
    settings.connectionsPerAddress = 4;
    Start();
    struct Slow {
        std::unique_ptr<ScoredTestClient> client;
        std::string bytes;  // trickled a byte at a time
        size_t sent = 0;
        Clock::time_point first;
        ScoredTestHttpAnswer answer;
    };
    std::vector<Slow> slow;
    const std::string header = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " +
                               std::string(200, 's') + "\r\n\r\n";
    const std::string body = UploadHeader(1000) + std::string(1000, 'A');
    // Two addresses over their limit (4 of 6 each are held), and slow bodies
    // from a third: more than the server's whole limit of connections.
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 6; ++i) slow.push_back(Slow{Open(from), header, 0, {}, {}});
    }
    for (int i = 0; i < 2; ++i) {
        Slow upload{Open("127.0.0.4"), body, 0, {}, {}};
        upload.sent = body.find("\r\n\r\n") + 4;  // the header at once
        ASSERT_TRUE(upload.client->Send(body.substr(0, upload.sent)));
        slow.push_back(std::move(upload));
    }
    for (Slow& s : slow) {
        s.first = Clock::now();
        s.client->Send(s.bytes.substr(s.sent++, 1));
    }

    const Clock::time_point asked = Clock::now();
    const ScoredTestHttpAnswer normal = ScoreFile("127.0.0.1");
    ASSERT_TRUE(normal.ok);
    EXPECT_EQ(normal.status, 200);
    EXPECT_LT(SecondsSince(asked), 5.0) << "a normal client waited behind slow ones";

    // Trickle on, a byte every 200 ms, until every slow client has its answer.
    const Clock::time_point start = Clock::now();
    size_t answered = 0;
    while (answered < slow.size() && SecondsSince(start) < 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        answered = 0;
        for (Slow& s : slow) {
            if (!s.answer.ok) s.answer = s.client->Read(0);
            if (s.answer.ok) {
                ++answered;
            } else if (s.sent < s.bytes.size()) {
                s.client->Send(s.bytes.substr(s.sent++, 1));
            }
        }
    }
    int held = 0, refused = 0;
    for (const Slow& s : slow) {
        ASSERT_TRUE(s.answer.ok) << "a slow client was never cut off";
        if (s.answer.status == 503) {
            ++refused;
            EXPECT_NE(s.answer.head.find("Retry-After: "), std::string::npos);
            continue;
        }
        ++held;
        EXPECT_EQ(s.answer.status, 408) << s.answer.head;
        EXPECT_LT(s.sent, s.bytes.size()) << "the request came whole before its deadline";
        EXPECT_TRUE(HasField(s.answer, "Connection: close")) << s.answer.head;
    }
    EXPECT_EQ(held, 10);
    EXPECT_EQ(refused, 4);
    const std::string log = Log();
    EXPECT_NE(log.find("refused 408 to 127.0.0.2: the request header took over 2 s"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("refused 408 to 127.0.0.4: the request body took over 2 s"),
              std::string::npos)
        << log;
}

TEST_F(ScoredHttpTest, AConnectionThatSendsNothingIsClosedAtTheHeaderDeadline) {
    settings.headerSeconds = 1;
    settings.idleSeconds = 1;
    Start();
    ScoredTestClient silent;
    ASSERT_TRUE(silent.Connect(port));
    EXPECT_TRUE(silent.ClosedWithin(10000));
    EXPECT_FALSE(silent.HasPending()) << "no request, no answer";
    // A kept-alive connection is closed when its next request does not come.
    ScoredTestClient idle;
    ASSERT_TRUE(idle.Connect(port));
    ASSERT_TRUE(idle.Send(kScoreRequest));
    EXPECT_EQ(idle.Read().status, 200);
    EXPECT_TRUE(idle.ClosedWithin(10000));
    EXPECT_FALSE(idle.HasPending());
}

// Per address, and in all; behind a proxy every connection is the proxy's,
// so there only the limit in all holds.
TEST_F(ScoredHttpTest, ConnectionsOverTheLimitsGetA503AtOnce) {
    struct Case {
        bool behindProxy;
        unsigned maxConnections;
        const char* third;  // the third connection's address
        int status;
    };
    const Case cases[] = {
        {false, 10, "127.0.0.2", 503},
        {false, 10, "127.0.0.3", 200},
        {true, 10, "127.0.0.2", 200},
        {false, 2, "127.0.0.3", 503},
        {true, 2, "127.0.0.2", 503},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.third) + (test.behindProxy ? " behind a proxy" : "") +
                     ", at most " + std::to_string(test.maxConnections));
        settings.behindProxy = test.behindProxy;
        settings.maxConnections = test.maxConnections;
        settings.connectionsPerAddress = 2;
        Start();
        auto first = Open("127.0.0.2");
        auto second = Open("127.0.0.2");
        ASSERT_TRUE(ServerHolds(2));
        ASSERT_TRUE(first->Send("G"));  // held, the header not yet whole
        // The refusal comes without the client sending anything.
        ScoredTestClient third;
        ASSERT_TRUE(third.Connect(port, test.third));
        if (test.status == 503) {
            const ScoredTestHttpAnswer answer = third.Read();
            ASSERT_TRUE(answer.ok);
            EXPECT_EQ(answer.status, 503);
            EXPECT_NE(answer.head.find("Retry-After: 5"), std::string::npos) << answer.head;
            EXPECT_TRUE(HasField(answer, "X-Content-Type-Options: nosniff")) << answer.head;
            EXPECT_TRUE(third.ClosedWithin(10000));
        } else {
            ASSERT_TRUE(third.Send(kScoreRequest));
            EXPECT_EQ(third.Read().status, 200);
        }
        // A connection that ends frees its place.
        second.reset();
        int status = 0;
        for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
            third.Close();
            status = ScoreFile("127.0.0.2").status;
            if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(status, 200);
        http->Stop();
    }
}

// Each I/O thread listens on the port with a socket of its own; a second
// server started on a port already taken is refused all the same, and the
// first goes on answering on every one of its sockets.
TEST_F(ScoredHttpTest, ASecondServerOnATakenPortIsRefused) {
    settings.ioThreads = 4;
    Start();
    ScoredSettings again = settings;
    again.listen = "127.0.0.1:" + std::to_string(port);
    ScoredHttp second(*service, again, *log);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("cannot listen on " + again.listen + ": "), std::string::npos) << error;
    EXPECT_EQ(second.Port(), 0);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(ScoreFile("127.0.0.1").status, 200) << i;
}

TEST_F(ScoredHttpTest, IPv6ClientsAreCountedPerAddressToo) {
    settings.listen = "[::1]:0";
    settings.connectionsPerAddress = 1;
    service.reset(new ScoredService(settings, ScoredTestRoutes(), db, *log));
    http.reset(new ScoredHttp(*service, settings, *log));
    std::string error;
    if (!http->Start(&error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    port = http->Port();
    auto held = Open("::1");
    ASSERT_TRUE(ServerHolds(1));
    ScoredTestClient second;
    ASSERT_TRUE(second.Connect(port, "::1"));
    const ScoredTestHttpAnswer answer = second.Read();
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.status, 503);
    EXPECT_NE(Log().find("refused 503 to ::1: too many connections from this address"),
              std::string::npos)
        << Log();
}

// The upload rate is decided from the header: a greedy client is refused
// without the server reading, or the client sending, its body; "Expect:
// 100-continue" is met only for an upload that may go on.
TEST_F(ScoredHttpTest, AnUploadOverTheRateIsRefusedBeforeItsBody) {
    settings.uploadsPerMinute = 1;
    Start();
    const std::string body = ScoredTestUploadBody(ScoredTestGolden(809));
    ScoredTestClient first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.Send(UploadHeader(body.size(), "Expect: 100-continue\r\n")));
    const ScoredTestHttpAnswer go = first.Read();
    ASSERT_TRUE(go.ok);
    EXPECT_EQ(go.status, 100);
    ASSERT_TRUE(first.Send(body));
    EXPECT_EQ(first.Read().status, 200);

    for (const std::string expect : {"", "Expect: 100-continue\r\n"}) {
        ScoredTestClient greedy;
        ASSERT_TRUE(greedy.Connect(port));
        ASSERT_TRUE(greedy.Send(UploadHeader(150000, expect)));
        const ScoredTestHttpAnswer refused = greedy.Read();
        ASSERT_TRUE(refused.ok);
        EXPECT_EQ(refused.status, 429) << refused.head;
        EXPECT_NE(refused.head.find("Retry-After: "), std::string::npos) << refused.head;
        EXPECT_TRUE(HasField(refused, "Connection: close")) << refused.head;
        EXPECT_TRUE(greedy.ClosedWithin(10000));
    }
    EXPECT_EQ(db.CountRuns(), 1);
}

// Behind a proxy the rate counts the address the proxy saw; without the
// setting the header is anyone's word and is ignored.
TEST_F(ScoredHttpTest, BehindAProxyTheForwardedAddressIsTheClient) {
    settings.uploadsPerMinute = 1;
    for (const bool behindProxy : {true, false}) {
        SCOPED_TRACE(behindProxy ? "behind a proxy" : "facing clients");
        settings.behindProxy = behindProxy;
        Start();
        std::vector<int> statuses;
        for (const char* forwarded : {"127.0.0.5", "127.0.0.9, 127.0.0.5", "127.0.0.6"}) {
            const ScoredTestHttpAnswer answer = ScoredTestHttp(
                port, UploadHeader(0, "X-Forwarded-For: " + std::string(forwarded) + "\r\n"));
            statuses.push_back(answer.status);
        }
        // The empty form is refused by the service once admitted.
        if (behindProxy) {
            EXPECT_EQ(statuses, (std::vector<int>{400, 429, 400}));
        } else {
            EXPECT_EQ(statuses, (std::vector<int>{400, 429, 429}));
        }
        http->Stop();
    }
}

TEST_F(ScoredHttpTest, ABodyPastItsDeadlineGetsA408InItsMiddle) {
    settings.bodySeconds = 1;
    Start();
    ScoredTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(UploadHeader(100) + "abc"));
    const ScoredTestHttpAnswer answer = client.Read(10000);
    ASSERT_TRUE(answer.ok) << "the client read no answer";
    EXPECT_EQ(answer.status, 408);
    EXPECT_TRUE(HasField(answer, "Connection: close")) << answer.head;
    EXPECT_TRUE(client.ClosedWithin(10000));
    EXPECT_NE(Log().find("refused 408 to 127.0.0.1: the request body took over 1 s"),
              std::string::npos)
        << Log();
}

TEST_F(ScoredHttpTest, AChunkedBodyOverTheLimitGetsA413InItsMiddle) {
    Start();
    ScoredTestClient client;
    ASSERT_TRUE(client.Connect(port));
    // All of it goes (the server drops what follows its refusal), and the
    // answer is read after.
    client.Send(kChunkedHeader + Chunks(settings.maxBodyBytes + 50000));
    const ScoredTestHttpAnswer answer = client.Read();
    ASSERT_TRUE(answer.ok) << "the client read no answer";
    EXPECT_EQ(answer.status, 413);
    EXPECT_TRUE(HasField(answer, "Connection: close")) << answer.head;
    EXPECT_TRUE(client.ClosedWithin(10000));

    // Within the limit a chunked body is decoded for the service.
    ScoredTestClient upload;
    ASSERT_TRUE(upload.Connect(port));
    const std::string body = ScoredTestUploadBody(ScoredTestGolden(809));
    ASSERT_TRUE(upload.Send(kChunkedHeader + Chunk(body.substr(0, 16)) + Chunk(body.substr(16)) +
                            "0\r\n\r\n"));
    const ScoredTestHttpAnswer verified = upload.Read();
    EXPECT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(db.CountRuns(), 1);
}

// The bodies held by all connections together have a budget: a body that
// does not fit what is left is refused, announced or as it grows, and a
// body's bytes count until its answer is made. (Room grows by doubling,
// and while a body moves to a larger room both rooms count.)
TEST_F(ScoredHttpTest, BodiesOverTheHeldBudgetGetA503) {
    settings.maxHeldBytes = 380000;
    settings.bodySeconds = 30;
    Start();
    // Holds 200000 bytes, all but the last of its body.
    ScoredTestClient holder;
    ASSERT_TRUE(holder.Connect(port));
    ASSERT_TRUE(holder.Send(UploadHeader(200000) + std::string(199999, 'A')));
    // Once the server has read it, 200000 more do not fit: refused from the
    // announced length alone.
    ScoredTestHttpAnswer announced;
    for (int attempt = 0; attempt < 100 && !announced.ok; ++attempt) {
        ScoredTestClient probe;
        ASSERT_TRUE(probe.Connect(port, "127.0.0.2"));
        ASSERT_TRUE(probe.Send(UploadHeader(200000)));
        announced = probe.Read(200);
    }
    ASSERT_TRUE(announced.ok);
    EXPECT_EQ(announced.status, 503);
    EXPECT_NE(announced.head.find("Retry-After: "), std::string::npos);
    // A chunked body runs out of room in its middle.
    ScoredTestClient chunked;
    ASSERT_TRUE(chunked.Connect(port, "127.0.0.3"));
    chunked.Send(kChunkedHeader + Chunks(190000));
    const ScoredTestHttpAnswer middle = chunked.Read();
    ASSERT_TRUE(middle.ok);
    EXPECT_EQ(middle.status, 503);
    EXPECT_TRUE(HasField(middle, "Connection: close")) << middle.head;
    EXPECT_TRUE(chunked.ClosedWithin(10000));
    // The holder's last byte: it is answered (the service refuses the
    // filler), and what it held is free again.
    ASSERT_TRUE(holder.Send("A"));
    EXPECT_EQ(holder.Read().status, 400);
    ScoredTestClient after;
    ASSERT_TRUE(after.Connect(port, "127.0.0.2"));
    ASSERT_TRUE(after.Send(UploadHeader(200000) + std::string(200000, 'A')));
    EXPECT_EQ(after.Read().status, 400);
    EXPECT_NE(Log().find("refused 503 to 127.0.0.3: the request bodies held are at their limit"),
              std::string::npos)
        << Log();
}

TEST_F(ScoredHttpTest, SeveralUploadsAtOnceAreAllVerified) {
    Start();
    const uint32_t routes[] = {800, 801, 803, 805, 811, 813, 814, 815};
    std::vector<std::thread> clients;
    // Sized before the threads start and not resized after, so each thread can write its own
    // element without a lock.
    std::vector<int> statuses(sizeof routes / sizeof routes[0]);
    for (size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run. Eight clients meet a server set to two threads, so some must wait their turn.
        clients.emplace_back([&, i] {
            const std::string body = ScoredTestUploadBody(ScoredTestGolden(routes[i]));
            statuses[i] = ScoredTestHttp(port, ScoredTestUploadRequest(body)).status;
        });
    }
    // The statuses may be read only after the joins, which make the threads' writes visible here.
    for (std::thread& client : clients) client.join();
    for (size_t i = 0; i < statuses.size(); ++i) EXPECT_EQ(statuses[i], 200) << routes[i];
    // Eight different routes are eight different runs, so a lost or merged row shows in the count.
    EXPECT_EQ(db.CountRuns(), static_cast<int64_t>(statuses.size()));
}

// Stop closes the connections in progress and returns; the server can be
// started again on the same settings.
TEST_F(ScoredHttpTest, StopClosesConnectionsInProgress) {
    settings.headerSeconds = 600;
    settings.bodySeconds = 600;
    Start();
    ScoredTestClient header, body;
    ASSERT_TRUE(header.Connect(port));
    ASSERT_TRUE(header.Send("GET / HTTP/1.1\r\n"));
    ASSERT_TRUE(body.Connect(port, "127.0.0.2"));
    ASSERT_TRUE(body.Send(UploadHeader(1000) + "abc"));
    EXPECT_EQ(ScoreFile("127.0.0.3").status, 200);  // both are in by now
    http->Stop();
    EXPECT_EQ(http->Port(), 0);
    EXPECT_TRUE(header.ClosedWithin(10000));
    EXPECT_TRUE(body.ClosedWithin(10000));
    Start();
    EXPECT_EQ(ScoreFile("127.0.0.1").status, 200);
}

}  // namespace

namespace {

TEST_F(ScoredHttpTest, TheOperatorsAddressAnswersMetricsAndNothingElse) {
    Start();
    ScoredSettings metricsSettings = settings;
    metricsSettings.metricsOnly = true;
    metricsSettings.threads = 1;
    ScoredHttp metrics(*service, metricsSettings, *log);
    std::string error;
    ASSERT_TRUE(metrics.Start(&error)) << error;

    const ScoredTestHttpAnswer uploaded =
        ScoredTestHttp(port, ScoredTestUploadRequest(ScoredTestUploadBody(ScoredTestGolden(809))));
    ASSERT_EQ(uploaded.status, 200) << uploaded.body;
    std::string forged = ScoredTestGolden(805);
    ScoredTestPutWord(&forged, 4, ScoredTestWord(forged, 4) - 1);  // a time it did not take
    EXPECT_EQ(ScoredTestHttp(port, ScoredTestUploadRequest(ScoredTestUploadBody(forged))).status,
              422);
    EXPECT_EQ(ScoredTestHttp(port, "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n").status, 404)
        << "the public address has no metrics";

    const ScoredTestHttpAnswer answer =
        ScoredTestHttp(metrics.Port(), "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(HasField(answer, "Content-Type: text/plain; version=0.0.4; charset=utf-8"))
        << answer.head;
    for (const char* line : {
             "vantor_scored_uploads_total{outcome=\"verified\"} 1\n",
             "vantor_scored_uploads_total{outcome=\"not_what_it_claims\"} 1\n",
             "vantor_scored_uploads_refused_total{reason=\"wrong_time\"} 1\n",
             "vantor_scored_requests_total{status=\"200\"} 1\n",
             "vantor_scored_requests_total{status=\"404\"} 1\n",
             "vantor_scored_verification_seconds_count 2\n",
             "# TYPE vantor_scored_connections_open gauge\n",
         }) {
        EXPECT_NE(answer.body.find(line), std::string::npos) << line << answer.body;
    }
    EXPECT_EQ(ScoredTestHttp(metrics.Port(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n").status, 404);
    EXPECT_EQ(ScoredTestHttp(metrics.Port(),
                             ScoredTestUploadRequest(ScoredTestUploadBody(ScoredTestGolden(808))))
                  .status,
              404)
        << "no upload through the operators' address";
    EXPECT_EQ(db.CountRuns(), 1);
    metrics.Stop();
}

}  // namespace
