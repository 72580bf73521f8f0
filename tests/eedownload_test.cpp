// The score download against a scripted server on 127.0.0.1: what each kind
// of response writes and returns, the exact request sent directly and
// through a proxy, the failures before any byte is exchanged, the score
// server setting, and one download through a real web proxy (tinyproxy).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fioif.h"
#include "http_responder.h"
#include "net_time_limit.h"
#include "net/eedownload.h"
#include "net/netsys.h"
#include "net/tcpsocket.h"
#include "tests/temp_dir.h"

// Plays whole downloads over real loopback sockets and compares the return code, the saved file,
// the stored status line and the bytes the server received. A download test starts a responder
// with a script, puts its address into the score server environment variable and calls EEDownload
// with a path in a private folder. The responder comes first because its address is known only
// once it runs. The environment variable, the time limit, the last status line and the count of
// live sockets belong to the whole process, so the first two are set through scoped objects and
// the status line is read before the next download.
extern char** environ;

namespace {

using Step = HttpResponder::Step;

// Reads in binary so that carriage returns and zero bytes survive the comparison. A file that is
// missing and one that is empty both give an empty string, so a result of "" does not prove that
// the file exists.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces whatever the file held; the test of overwriting relies on this to start from exactly
// its old text.
void WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A score file's worth of bytes that no line search could mistake for text
// lines: every value 0 to 255, line feeds included.
std::string ScoreBody(size_t size = 10888) {
    // In the first 256 bytes i * 7 takes every byte value once, because 7 is odd; byte 38 is 266 &
    // 0xFF = 10, a line feed. Adding i / 256 shifts each later block by one: byte 0 is 0 but byte
    // 256 is (1792 + 1) & 0xFF = 1. A block that is lost, doubled or swapped with its neighbour
    // therefore changes the comparison.
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return body;
}

// Holds the status line only; a case must add its headers and the blank line that ends them.
const char kOK[] = "HTTP/1.1 200 OK\r\n";
// The number must stay equal to the default size of ScoreBody. A larger one would turn the
// complete downloads into ones cut short.
const char kLength10888[] = "Content-Length: 10888\r\n";

// ---- What each response does --------------------------------------------------

struct ResponseCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and made of
    // letters and digits.
    const char* name;
    // An empty list closes the connection as soon as the request has been read.
    std::vector<Step> reply;  // after the request has been read
    long result;
    // Here too "-" skips the check. The case with a reset inside the body needs that, since a
    // reset may discard bytes that had arrived but were not yet read.
    std::string written;     // the file's contents afterwards (it starts empty)
    std::string statusLine;  // the status line buffer afterwards; "-" to skip
};

// GoogleTest finds this by the argument's type and uses it to describe a parameter. Without it a
// failure would print the raw bytes of the structure.
void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }

std::vector<ResponseCase> ResponseCases() {
    const std::string body = ScoreBody();
    const std::string longLine = "HTTP/1.1 200 " + std::string(1500, 'x') + "\r\n";
    using R = HttpResponder;
    return {
        {"ContentLength",
         {R::Write(kOK + std::string(kLength10888) + "\r\n" + body)},
         0,
         body,
         "HTTP/1.1 200 OK\r\n"},
        // The connection stays open: the download ends after the last byte.
        {"ContentLengthPeerKeepsOpen",
         {R::Write(kOK + std::string(kLength10888) + "\r\n" + body.substr(0, 3000)), R::Pause(30),
          R::Write(body.substr(3000)), R::Hold()},
         0,
         body,
         "-"},
        {"NotFound",
         {R::Write("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nNot found")},
         kEEDLHTTPError,
         "",
         "HTTP/1.1 404 Not Found\r\n"},
        {"NoContentLengthReadsToClose",
         {R::Write(kOK + std::string("Server: t\r\n\r\n") + body)},
         0,
         body,
         "-"},
        {"BareLineFeedHeaders",
         {R::Write("HTTP/1.1 200 OK\nContent-Length: 10888\nServer: t\n\n" + body), R::Hold()},
         0,
         body,
         "HTTP/1.1 200 OK\n"},
        // Not recognised: the body runs to the close, past the 4 bytes.
        {"LowerCaseContentLengthIsNotRecognised",
         {R::Write(kOK + std::string("content-length: 4\r\n\r\nabcdefgh"))},
         0,
         "abcdefgh",
         "-"},
        // The last piece is written whole even where it reaches past the length.
        {"LastPieceWrittenWhole",
         {R::Write(kOK + std::string("Content-Length: 4\r\n\r\nabcdefgh"))},
         0,
         "abcdefgh",
         "-"},
        // Any line under 4 characters ends the header; the rest is body.
        {"ShortHeaderLineEndsTheHeader",
         {R::Write(kOK + std::string("X\r\nContent-Length: 3\r\n\r\nabc"))},
         0,
         "Content-Length: 3\r\n\r\nabc",
         "-"},
        {"StatusCodeAfterBlanks", {R::Write("HTTP/1.0   200 OK\r\n\r\nabc")}, 0, "abc", "-"},
        // Cut at 1,023 bytes; the rest of the line is the first header line.
        {"LongStatusLine",
         {R::Write(longLine + "Content-Length: 4\r\n\r\nbody")},
         0,
         "body",
         longLine.substr(0, 1023)},
        {"NoSpaceInStatusLine",
         {R::Write("HTTP/1.1\r\n\r\nabc")},
         kEEDLHTTPError,
         "",
         "HTTP/1.1\r\n"},
        {"NotHTTP",
         {R::Write("SSH-2.0-OpenSSH_9.2\r\n")},
         kEEDLBadResponse,
         "",
         "SSH-2.0-OpenSSH_9.2\r\n"},
        {"ClosedBeforeStatusLine", {}, kEEDLNoData, "", ""},
        {"StatusLineWithoutLineEnd",
         {R::Write("HTTP/1.1 200 OK")},
         kEEDLNoData,
         "",
         "HTTP/1.1 200 OK"},
        {"ClosedInsideHeader", {R::Write(kOK + std::string("Content-Len"))}, kEEDLNoData, "", "-"},
        // A body that stops short of its length is a failed download, and
        // the file is left as it was.
        {"ClosedInsideBody",
         {R::Write(kOK + std::string(kLength10888) + "\r\n" + body.substr(0, 5000))},
         kEEDLCutShort,
         "",
         "-"},
        {"ResetAfterRequest", {R::Reset()}, kEEDLRecvFailed, "", "-"},
        {"ResetInsideBody",
         {R::Write(kOK + std::string(kLength10888) + "\r\n" + body.substr(0, 2000)), R::Pause(50),
          R::Reset()},
         kEEDLRecvFailed,
         "-",
         "-"},
        // Accepts and never answers: ends by the time limit, and says so.
        {"NeverAnswers", {R::Hold()}, kEEDLTimedOut, "", "-"},
    };
}

// Carries the parameter only. The server, the setting and the folder are made in the test body, so
// no case can see what another one left.
class ResponseTest : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(ResponseTest, WritesAndReturnsAsExpected) {
    const ResponseCase& c = GetParam();
    // The request is read before any reply, so a close or reset in the script comes after the
    // request has arrived and not while it is being sent.
    std::vector<Step> script = {HttpResponder::ReadRequest()};
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    HttpResponder server(script);
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("vntrb.ee");
    // One second bounds the case that never answers, while the pauses of 30 and 50 ms in the other
    // scripts stay far below it.
    ScopedTimeLimit limit(1000);

    // A null proxy host means a direct connection, and the port beside it is then not checked: 0
    // is accepted here but is an error once a proxy is named.
    EXPECT_EQ(EEDownload(path.c_str(), "Vantor/2b", nullptr, 0), c.result);
    if (c.written != "-") {
        EXPECT_EQ(ReadWholeFile(path), c.written);
    }
    if (c.statusLine != "-") {
        // The buffer is shared by all downloads and keeps the line end as received. Making a
        // string of it compares the text and not the pointers.
        EXPECT_EQ(std::string(EEDL_HTTPResponceLine()), c.statusLine);
    }
    // Exactly one connection in every case, the failed ones included: a download does not try
    // again by itself.
    EXPECT_EQ(server.Connections(), 1);
    // Checked after each kind of ending, so an early return that forgets to close its socket shows
    // up here.
    EXPECT_EQ(TCPSocket_LiveCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(EEDownload, ResponseTest, ::testing::ValuesIn(ResponseCases()),
                         [](const ::testing::TestParamInfo<ResponseCase>& info) {
                             return info.param.name;
                         });

// A download that gets no status line of its own reports none, whatever the
// download before it received.
TEST(EEDownload, TheStatusLineIsTheLastDownloadsOnly) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("vntrb.ee");
    ScopedTimeLimit limit(1000);
    // Used for the first download of both rows, because it is sure to leave a status line that a
    // later download could wrongly report.
    const std::vector<Step> notFound = {HttpResponder::ReadRequest(),
                                        HttpResponder::Write("HTTP/1.1 404 Not Found\r\n\r\n")};
    const std::vector<Step> reset = {HttpResponder::ReadRequest(), HttpResponder::Reset()};
    struct Case {
        const char* what;
        std::vector<Step> second;  // the server's answer to the second download
        const char* proxyHost;     // of the second download
        int proxyPort;
        long result;
    };
    // The rows end at different stages: the first connects and sends its request but gets no
    // answer, the second is turned away before it connects. The old line must be gone in both, so
    // it has to be cleared before the proxy port is checked.
    const Case cases[] = {
        {"reset before the answer", reset, nullptr, 0, kEEDLRecvFailed},
        {"proxy port out of range", notFound, "127.0.0.1", 0, kEEDLBadProxy},
    };
    for (const Case& c : cases) {
        {
            // The inner block ends the first server and its setting before the second pair is
            // made. The two assertions on this download make sure there is an old line to lose;
            // without them an empty line later would prove nothing.
            HttpResponder server(notFound);
            ASSERT_TRUE(server.Ok());
            ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
            ASSERT_EQ(EEDownload(path.c_str(), "Vantor/2b", nullptr, 0), kEEDLHTTPError);
            ASSERT_EQ(std::string(EEDL_HTTPResponceLine()), "HTTP/1.1 404 Not Found\r\n");
        }
        HttpResponder server(c.second);
        ASSERT_TRUE(server.Ok());
        ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
        EXPECT_EQ(EEDownload(path.c_str(), "Vantor/2b", c.proxyHost, c.proxyPort), c.result)
            << c.what;
        EXPECT_EQ(std::string(EEDL_HTTPResponceLine()), "") << c.what;
    }
}

// ---- The request as sent ---------------------------------------------------------

TEST(EEDownload, SendsTheRequestDirectlyByteForByte) {
    // The script starts again for each connection, so this one server answers both downloads below
    // and keeps their requests under 0 and 1. A 404 is enough, since only the request matters
    // here.
    HttpResponder server(
        {HttpResponder::ReadRequest(), HttpResponder::Write("HTTP/1.1 404 Not Found\r\n\r\n")});
    ASSERT_TRUE(server.Ok());
    const std::string host = server.Address();
    ScopedEnv env(kEEDLScoreServerEnv, host.c_str());
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());

    ASSERT_EQ(EEDownload(dir.File("a").c_str(), "Vantor/2b", nullptr, 0), kEEDLHTTPError);
    // Compares the whole request, so an additional header, a changed order or a missing blank line
    // fails as well.
    EXPECT_EQ(server.Request(0), "GET /sw/vntr/score.dat HTTP/1.1\r\nHost: " + host +
                                     "\r\nUser-Agent: Vantor/2b\r\n\r\n");
    // Without a user agent there is no User-Agent line.
    ASSERT_EQ(EEDownload(dir.File("b").c_str(), nullptr, nullptr, 0), kEEDLHTTPError);
    EXPECT_EQ(server.Request(1), "GET /sw/vntr/score.dat HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
}

TEST(EEDownload, SendsTheAbsoluteFormToAProxy) {
    // The responder plays the proxy; the score server's name is never
    // looked up, so a name that cannot resolve proves it.
    HttpResponder proxy(
        {HttpResponder::ReadRequest(), HttpResponder::Write("HTTP/1.1 404 Not Found\r\n\r\n")});
    ASSERT_TRUE(proxy.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, "scores.vantor.invalid:8080");
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());

    ASSERT_EQ(EEDownload(dir.File("a").c_str(), "VantorTool/050723;en", "127.0.0.1", proxy.Port()),
              kEEDLHTTPError);
    // A proxy learns the destination from the request line, which is why the scheme, host and port
    // stand there in full. The Host line still names the score server and not the proxy.
    EXPECT_EQ(proxy.Request(0),
              "GET http://scores.vantor.invalid:8080/sw/vntr/score.dat HTTP/1.1\r\n"
              "Host: scores.vantor.invalid:8080\r\n"
              "User-Agent: VantorTool/050723;en\r\n"
              "\r\n");
}

// ---- Failures before the exchange ---------------------------------------------------

TEST(EEDownload, AProxyPortOutOfRangeOpensNoConnection) {
    // This one server stands at both addresses, score server and proxy host, so a direct
    // connection made in place of the proxy would be counted too.
    HttpResponder server(
        {HttpResponder::ReadRequest(), HttpResponder::Write("HTTP/1.1 200 OK\r\n\r\n")});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    // The values lie just outside 1 to 65535. Cut to 16 bits, -1 would become the valid port 65535
    // and 65536 would become 0, so the check has to come before any narrowing.
    for (int port : {0, -1, 65536}) {
        EXPECT_EQ(EEDownload(dir.File("a").c_str(), "Vantor/2b", "127.0.0.1", port), kEEDLBadProxy)
            << port;
    }
    // Even a proxy host that cannot resolve is not looked up first.
    EXPECT_EQ(EEDownload(dir.File("a").c_str(), "Vantor/2b", "proxy.invalid", 0), kEEDLBadProxy);
    // The responder works beside the test, so a wrongly opened connection gets a moment to be
    // counted before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(TCPSocket_LiveCount(), 0);
}

// The expected code shows which host was tried. With an unreachable proxy name and a refusing
// server the lookup fails, so the proxy is what gets looked up; with an unknown server name and a
// refusing proxy the connection fails, so the server's name was not looked up. The last row gives
// a proxy as well, yet the malformed setting decides the result.
TEST(EEDownload, HostsThatCannotBeReachedFail) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("vntrb.ee");
    // Must outlive the loop, because the table keeps pointers into this string.
    const std::string refused = "127.0.0.1:" + std::to_string(LoopbackRefusedPort());
    struct {
        const char* server;  // VANTOR_SCORE_SERVER
        const char* proxyHost;
        int proxyPort;
        long result;
    } const cases[] = {
        {"scores.vantor.invalid", nullptr, 0, kEEDLHostNotFound},
        {refused.c_str(), nullptr, 0, kEEDLConnectFailed},
        {refused.c_str(), "proxy.vantor.invalid", 3128, kEEDLHostNotFound},
        {"scores.vantor.invalid", "127.0.0.1", LoopbackRefusedPort(), kEEDLConnectFailed},
        // A setting that is no host[:port] is a host that cannot be found.
        {"127.0.0.1:http", nullptr, 0, kEEDLHostNotFound},
        {"127.0.0.1:99999", "127.0.0.1", 3128, kEEDLHostNotFound},
    };
    for (const auto& c : cases) {
        ScopedEnv env(kEEDLScoreServerEnv, c.server);
        EXPECT_EQ(EEDownload(path.c_str(), "Vantor/2b", c.proxyHost, c.proxyPort), c.result)
            << c.server << " via " << (c.proxyHost ? c.proxyHost : "-");
    }
    EXPECT_EQ(TCPSocket_LiveCount(), 0);
}

TEST(EEDownload, AFileThatCannotBeOpenedOrWrittenFailsWithoutAnExchangeOrData) {
    const std::string body = ScoreBody(100);
    HttpResponder server(
        {HttpResponder::ReadRequest(),
         HttpResponder::Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + body)});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());

    // The folder does not exist, so the file cannot be created. That no connection is counted
    // below shows that the file is opened before the network is touched.
    EXPECT_EQ(EEDownload(dir.File("missing/vntrb.ee").c_str(), "Vantor/2b", nullptr, 0),
              kEEDLCannotWrite);
    // The cast chooses the overload that takes a path over the one that takes an open file.
    EXPECT_EQ(EEDownload(static_cast<const char*>(nullptr), "Vantor/2b", nullptr, 0),
              kEEDLCannotWrite);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.Connections(), 0);

    // A file that takes no bytes: the body cannot be kept, and that is a
    // failure, not a success.
    const std::string path = dir.File("readonly");
    WriteWholeFile(path, "");
    // A handle opened for reading refuses writes whoever runs the test, whereas file permissions
    // would not stop the superuser.
    const FIOHandle readOnly = FIOOpen(path.c_str(), kFIOModeRead);
    ASSERT_NE(readOnly, kFIOInvalidHandle);
    EXPECT_EQ(EEDownload(readOnly, "Vantor/2b", nullptr, 0), kEEDLCannotWrite);
    // The overload that takes a handle leaves it open, so closing it stays with the caller, after
    // a failure too.
    FIOClose(readOnly);
    EXPECT_EQ(TCPSocket_LiveCount(), 0);
}

// The file is replaced whole by a download that succeeded, and not touched
// by one that failed: no old tail stays behind a shorter answer, and no cut
// answer lands in it.
TEST(EEDownload, ReplacesTheFileWholeOnlyAfterASuccess) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("vntrb.ee");
    WriteWholeFile(path, "old contents");
    {
        HttpResponder cut({HttpResponder::ReadRequest(),
                           HttpResponder::Write("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nnew")});
        ASSERT_TRUE(cut.Ok());
        ScopedEnv env(kEEDLScoreServerEnv, cut.Address().c_str());
        ASSERT_EQ(EEDownload(path.c_str(), "Vantor/2b", nullptr, 0), kEEDLCutShort);
        EXPECT_EQ(ReadWholeFile(path), "old contents");
    }
    HttpResponder server({HttpResponder::ReadRequest(),
                          HttpResponder::Write("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew")});
    ASSERT_TRUE(server.Ok());
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    ASSERT_EQ(EEDownload(path.c_str(), "Vantor/2b", nullptr, 0), 0);
    EXPECT_EQ(ReadWholeFile(path), "new");
    // Nothing is left beside it.
    EXPECT_NE(access((path + kFIOTempSuffix).c_str(), F_OK), 0);
}

// ---- The score server setting ----------------------------------------------------------

TEST(EEDownload, ReadsTheScoreServerSetting) {
    // The ports test both edges: 1 and 65535 are taken, 0 and 65536 are not, and a missing port
    // means 80. Blanks and line ends must be refused because the text is copied into the Host
    // line, where a line end would begin a header of its own. In the refused rows the name and
    // port are fillers.
    struct {
        const char* text;
        int result;
        const char* name;
        int port;
    } const cases[] = {
        {"scores.example.org", 0, "scores.example.org", 80},
        {"scores.example.org:8080", 0, "scores.example.org", 8080},
        {"127.0.0.1:1", 0, "127.0.0.1", 1},
        {"h:65535", 0, "h", 65535},
        {"h:0", -1, "", 0},
        {"h:65536", -1, "", 0},
        {"h:", -1, "", 0},
        {"h:123456", -1, "", 0},
        {"h:8o", -1, "", 0},
        {":80", -1, "", 0},
        {"", -1, "", 0},
        {"two words", -1, "", 0},
        {"evil\r\nX-Injected: 1", -1, "", 0},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that no row can pass on values left by the row before.
        EEDLServer server;
        ASSERT_EQ(EEDL_ParseServer(c.text, &server), c.result) << c.text;
        if (c.result != 0) continue;
        // The text is kept whole, port included, for the Host line, while the name alone is what
        // gets looked up: "scores.example.org:8080" gives the name "scores.example.org" and port
        // 8080.
        EXPECT_STREQ(server.hostField, c.text);
        EXPECT_STREQ(server.name, c.name);
        EXPECT_EQ(server.port, c.port);
    }
    EEDLServer server;
    // A name that is too long is an error; cutting it would send the download to a different host.
    EXPECT_EQ(EEDL_ParseServer(std::string(kEEDLHostSize, 'a').c_str(), &server), -1);
}

TEST(EEDownload, TheEnvironmentOverridesTheBuiltInServer) {
    // Starts with the variable unset, whatever the environment of the test run holds; the later
    // steps change it through the same object.
    ScopedEnv env(kEEDLScoreServerEnv, nullptr);
    EEDLServer server;
    ASSERT_EQ(EEDL_ScoreServer(&server), 0);
    EXPECT_STREQ(server.hostField, kEEDLBuiltInScoreHost);
    EXPECT_STREQ(server.name, kEEDLBuiltInScoreHost);
    // The built-in host carries no port, so the default applies and its Host text equals its name.
    EXPECT_EQ(server.port, 80);
    EXPECT_NE(std::strstr(kEEDLBuiltInScoreHost, "."), nullptr);

    env.Set("");  // empty counts as unset
    ASSERT_EQ(EEDL_ScoreServer(&server), 0);
    EXPECT_STREQ(server.hostField, kEEDLBuiltInScoreHost);

    env.Set("localhost:8000");
    ASSERT_EQ(EEDL_ScoreServer(&server), 0);
    EXPECT_STREQ(server.hostField, "localhost:8000");
    EXPECT_STREQ(server.name, "localhost");
    EXPECT_EQ(server.port, 8000);

    env.Set("localhost:none");
    // A malformed setting is an error and does not fall back to the built-in server, so a typing
    // mistake cannot send the request to the public one unnoticed.
    EXPECT_EQ(EEDL_ScoreServer(&server), -1);
}

// ---- Through a real web proxy -------------------------------------------------------------

std::string FindProgram(const char* name) {
    std::string places = getenv("PATH") != nullptr ? getenv("PATH") : "";
    places += ":/usr/sbin:/usr/bin";
    std::stringstream list(places);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        // An empty PATH item traditionally means the current folder; skipping it keeps the result
        // independent of where the test is started.
        if (folder.empty()) continue;
        const std::string path = folder + "/" + name;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

// tinyproxy in the foreground on 127.0.0.1 with a configuration of its own,
// its pid and log files in a private folder; stopped and waited for at the
// end.
class Tinyproxy {
public:
    // Writes the configuration, starts the program and waits until it accepts connections. Each
    // step that fails leaves Ready() false, so the caller must check that before using the port.
    explicit Tinyproxy(const std::string& program) {
        if (!dir_.Ok()) return;
        // Nothing listens on a port that refuses connections, so the proxy can take it.
        port = LoopbackRefusedPort();
        const std::string config = dir_.File("tinyproxy.conf");
        WriteWholeFile(config, "Port " + std::to_string(port) +
                                   "\n"
                                   "Listen 127.0.0.1\n"
                                   "Timeout 10\n"
                                   "MaxClients 4\n"
                                   "Allow 127.0.0.1\n"
                                   "PidFile \"" +
                                   dir_.File("tinyproxy.pid") +
                                   "\"\n"
                                   "LogFile \"" +
                                   dir_.File("tinyproxy.log") +
                                   "\"\n"
                                   "LogLevel Info\n");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string output = dir_.File("tinyproxy.out");
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The actions run in the order they were added: output goes to the file first, then errors
        // are joined to it. The other way round, errors would go to the test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // With -d the program does not move to the background, so the process started here is the
        // one to signal and wait for.
        std::vector<std::string> args = {program, "-d", "-c", config};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must not change or go away until the
        // spawn call returns.
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // posix_spawn returns an error number and may leave the process id undefined on failure,
        // hence the explicit -1.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ > 0) ready_ = WaitUntilListening();
    }

    // Asks the process to stop and gives it about 250 * 20 ms = 5 seconds before killing it. The
    // folder is a member and goes only after this body, so the process has ended before its files
    // do.
    ~Tinyproxy() {
        // This guard matters: kill with -1 would signal every process the user is allowed to
        // signal.
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 250; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        // Waits without a limit, which ends soon after SIGKILL, and collects the process so that
        // no zombie remains.
        waitpid(pid_, &status, 0);
    }

    bool Ready() const { return ready_; }
    // Joins the captured output to the log, because a configuration error may be reported before
    // the log file is open. A file that was never made adds nothing.
    std::string Log() const {
        return ReadWholeFile(dir_.File("tinyproxy.out")) +
               ReadWholeFile(dir_.File("tinyproxy.log"));
    }

    int port = -1;

private:
    // Tries about every 20 ms for roughly 5 seconds and gives up at once when the process has
    // ended.
    bool WaitUntilListening() {
        for (int i = 0; i < 250; ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // waitpid has collected the process, so its id may be given to another one.
                // Forgetting it keeps the destructor from signalling a stranger.
                pid_ = -1;
                return false;
            }
            // Each try needs a new socket, since the state of one whose connect failed is
            // unspecified.
            const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = HttpResponder::LoopbackAddress(port);
            const bool up =
                connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(probe);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    TestTempDir dir_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

TEST(EEDownload, DownloadsThroughARealWebProxy) {
    const std::string program = FindProgram("tinyproxy");
    if (program.empty())
        GTEST_SKIP() << "tinyproxy is not installed (tools/install-deps.sh installs it)";

    const std::string body = ScoreBody();
    HttpResponder server({HttpResponder::ReadRequest(),
                          HttpResponder::Write(kOK + std::string(kLength10888) + "\r\n" + body)});
    ASSERT_TRUE(server.Ok());
    // Declared after the server, so it is stopped first. Its readiness probes reach the proxy
    // alone, which leaves request 0 of the score server to the download.
    Tinyproxy proxy(program);
    ASSERT_TRUE(proxy.Ready()) << proxy.Log();
    ScopedEnv env(kEEDLScoreServerEnv, server.Address().c_str());
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    const std::string path = dir.File("vntrb.ee");
    // More generous than the one second above, because a separate program now passes on both the
    // request and the answer.
    ScopedTimeLimit limit(5000);

    ASSERT_EQ(EEDownload(path.c_str(), "Vantor/2b", "127.0.0.1", proxy.port), 0) << proxy.Log();
    EXPECT_EQ(ReadWholeFile(path), body);
    // The proxy passed the request on to the score server in origin form.
    const std::string request = server.Request(0);
    // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
    // minor version is left open because the proxy writes its own request line.
    EXPECT_EQ(request.rfind("GET /sw/vntr/score.dat HTTP/1.", 0), 0u) << request;
    EXPECT_NE(request.find("Host: " + server.Address() + "\r\n"), std::string::npos) << request;
    EXPECT_NE(request.find("User-Agent: Vantor/2b\r\n"), std::string::npos) << request;
}

}  // namespace
