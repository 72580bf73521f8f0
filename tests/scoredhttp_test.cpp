// The score server over real HTTP on the loopback: the exact bytes the
// companion tool and the game send, and the limits that protect the server.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "scored_test_support.h"
#include "server/scored_db.h"
#include "server/scored_http.h"
#include "server/scored_service.h"
#include "temp_dir.h"

namespace {

// Runs a real server on the loopback over a database in a temporary directory. SetUp fills in the
// settings but starts nothing; a test may still change them and then calls Start itself. The
// service holds the handling and the HTTP layer is built on top of it, so the service is created
// first and, by member order, destroyed last.
class ScoredHttpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        std::string error;
        ASSERT_TRUE(db.Open(temp.File("scores.sqlite"), &error)) << error;
        // Port 0 lets the system pick a free port, so test runs side by side do not collide. Start
        // asks the server which one it got.
        settings.listen = "127.0.0.1:0";
        // Zero turns the upload limit off; otherwise the eight uploads from one address below
        // could be refused.
        settings.uploadsPerMinute = 0;
        settings.maxBodyBytes = 200000;
        settings.maxHeaderBytes = 4096;
        settings.threads = 2;
    }

    void Start() {
        service.reset(new ScoredService(settings, ScoredTestRoutes(), db, log));
        http.reset(new ScoredHttp(*service, settings, log));
        std::string error;
        ASSERT_TRUE(http->Start(&error)) << error;
        port = http->Port();
        ASSERT_NE(port, 0);
    }

    void TearDown() override {
        // TearDown also runs when SetUp failed or a test ended before Start, and http is still
        // null then.
        if (http) http->Stop();
    }

    TestTempDir temp;
    ScoredDb db;
    ScoredLog log{nullptr};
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
    const ScoredTestHttpAnswer page = ScoredTestHttp(
        port, "GET /sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=" + id + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("value=\"" + id + "\""), std::string::npos);
    // The page's address carries the run's id in its query. This header keeps the browser from
    // passing that address on to other sites.
    EXPECT_NE(page.head.find("Referrer-Policy: no-referrer"), std::string::npos);
}

TEST_F(ScoredHttpTest, RequestsOverTheLimitsAreRefused) {
    Start();
    // A body announced larger than the limit is refused before it is read.
    const std::string big = ScoredTestUploadRequest(std::string(settings.maxBodyBytes + 1, 'A'));
    const ScoredTestHttpAnswer tooLarge = ScoredTestHttp(port, big);
    // An answer has to arrive: a connection merely dropped would not tell the client why its
    // upload failed.
    ASSERT_TRUE(tooLarge.ok);
    EXPECT_EQ(tooLarge.status, 413);
    // Header fields over the limit.
    const ScoredTestHttpAnswer header = ScoredTestHttp(
        port, "GET / HTTP/1.1\r\nHost: x\r\nX-Filler: " + std::string(5000, 'x') + "\r\n\r\n");
    ASSERT_TRUE(header.ok);
    // The 5000 filler bytes exceed maxHeaderBytes, 4096. Which 4xx status the server picks is left
    // open.
    EXPECT_GE(header.status, 400);
    EXPECT_LT(header.status, 500);
    // A form without its boundary.
    const std::string body = ScoredTestUploadBody(ScoredTestGolden(800));
    const ScoredTestHttpAnswer noBoundary =
        ScoredTestHttp(port, ScoredTestUploadRequest(body, "multipart/form-data"));
    // The body is a genuine upload, so the status comes from the content type, which does not say
    // where the parts begin and end.
    EXPECT_EQ(noBoundary.status, 400);
    EXPECT_EQ(db.CountRuns(), 0);
}

TEST_F(ScoredHttpTest, ARequestThatStallsIsCutOff) {
    // Has to be set before Start, which builds the server from the settings.
    settings.requestSeconds = 1;
    Start();
    // Half a request, then nothing: the connection is closed by the server.
    const auto started = std::chrono::steady_clock::now();
    const ScoredTestHttpAnswer stalled = ScoredTestHttp(
        port, "POST /sw/vntr/hsentry/0/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc",
        8000);
    const auto waited = std::chrono::steady_clock::now() - started;
    // The request announces 100 bytes and sends 3, so the server would wait for the other 97. The
    // limit is 1 second and the bound 6, which leaves room for a slow machine.
    EXPECT_LT(waited, std::chrono::seconds(6)) << "the server closed the connection itself";
    EXPECT_NE(stalled.status, 200);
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

}  // namespace
