// The replay upload: the Base64 text, the request byte for byte, the
// answer's rules for the entry identifier, the proxy checks, the size
// limit, the browser address and the launch errors, and the whole dialog
// sequence against a scripted server on the loopback interface.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fioif.h"
#include "common/qstring.h"
#include "http_responder.h"
#include "net/eedownload.h"
#include "net/netsys.h"
#include "net_time_limit.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool/tool_upload.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

using R = HttpResponder;

// Checks the upload in layers: the Base64 text, the request as a string, the exchange over a
// socket through Tool_PostReplay, and the dialogs around it through Tool_UploadRecord.
// Tool_PostReplay reads the kept file of a route and finds its server through the environment
// variable, so both have to be in place before the call. The dialog tests also need a list, which
// most of them build with Tool_RebuildReplayList from the files already there. What the scripted
// server received is cut apart, decoded by a separate decoder and compared with the replay file.
constexpr char kRequestEnd[] = "--------AaXx00--\n\n";
constexpr char kAskUpload[] =
    "This will connect to the Internet and will upload your replay record.\n"
    "Your replay record will be released public.";
constexpr char kUploadComplete[] =
    "Upload complete.\n"
    "Your web browser will be launched for further procedures. Press OK and wait several seconds.";
constexpr char kUploadFailed[] = "Error occurred while uploading.";

// A decoder written separately from the encoder: the round trip checks the
// encoder against the alphabet, not against itself.
std::vector<unsigned char> DecodeBase64(const std::string& text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    // Bits not yet given out sit at the low end of bits, and held counts them. held is 0, 2, 4 or
    // 6 before a character, so at most 12 after it, and one byte per character is enough. "Zg=="
    // has the values 25 and 32, together 1632; held goes from 12 to 4, and 1632 >> 4 is 102, the
    // letter f. The four bits left over are filler and are dropped.
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        // Line feeds and padding are skipped wherever they stand, so the decoder says nothing
        // about the line layout; the tests measure that apart. A carriage return is not skipped
        // and fails the test.
        if (c == '\n' || c == '=') continue;
        const size_t value = alphabet.find(c);
        if (value == std::string::npos) {
            ADD_FAILURE() << "not Base64: " << static_cast<int>(c);
            return out;
        }
        bits = (bits << 6) | static_cast<uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

// Encodes bytes through a file, as the upload does.
std::string Encode(const TestTempDir& temp, const std::vector<unsigned char>& bytes, int* length) {
    const std::string path = temp.File("encode.bin");
    WriteWholeFile(path, bytes);
    const FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
    EXPECT_NE(file, kFIOInvalidHandle);
    QString text;
    // Text already in the string has to be replaced, not added to.
    text = "left over";
    *length = Tool_Base64File(file, &text);
    FIOClose(file);
    return std::string(text);
}

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// The Base64 text inside an upload request.
std::string Base64OfRequest(const std::string& request) {
    // The start mark takes in the blank line after the part's header, and the end mark the line
    // feed before the closing boundary, so neither ends up in the result. If a mark is missing the
    // result is empty, which decodes to no bytes and so fails the comparison with a replay.
    const std::string start = "Content-Type: application/octet-stream; Encoding: base64\n\n";
    const size_t from = request.find(start);
    const size_t to = request.rfind("\n--------AaXx00--");
    if (from == std::string::npos || to == std::string::npos || to < from) return std::string();
    return request.substr(from + start.size(), to - from - start.size());
}

std::string Answer(const std::string& body, const char* status = "HTTP/1.1 200 OK") {
    return std::string(status) +
           "\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// ---- Base64 -------------------------------------------------------------------------

TEST(ToolBase64, EncodesInLinesOf64WithoutAFinalLineFeed) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    // The lengths 0 to 6 run through each remainder of three and both kinds of padding. The last
    // row gives the values 62, 63, 60 and 0: the two signs at the end of the alphabet, and a zero
    // byte that must not end the data.
    struct {
        std::string bytes;
        std::string text;
    } const vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& v : vectors) {
        int length = -2;
        EXPECT_EQ(Encode(temp, Bytes(v.bytes), &length), v.text);
        EXPECT_EQ(length, static_cast<int>(v.text.size()));
    }

    // 48 bytes: exactly one line of 64 characters.
    int length = 0;
    std::vector<unsigned char> bytes(48);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 1);
    std::string text = Encode(temp, bytes, &length);
    EXPECT_EQ(length, 64);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(DecodeBase64(text), bytes);

    // 49 bytes: a second line of 4.
    bytes.push_back(0xAB);
    text = Encode(temp, bytes, &length);
    // 64 characters, one line feed, then 4 characters for the single byte left over.
    EXPECT_EQ(length, 69);
    EXPECT_EQ(text.find('\n'), 64u);
    EXPECT_EQ(DecodeBase64(text), bytes);

    // Pieces of the file read in turn join without a seam.
    bytes.resize(1000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i ^ (i >> 3));
    text = Encode(temp, bytes, &length);
    EXPECT_EQ(DecodeBase64(text), bytes);
    // Steps from line to line, 64 characters and a line feed at a time. 1000 bytes make 1336
    // characters: 20 full lines and one of 56, so with 20 line feeds the text is 1356 long. The
    // last step starts at 1300, where 1300 + 65 is past the end, and the line has to be the 56
    // that remain.
    for (size_t at = 0; at < text.size(); at += 65) {
        const size_t end = text.find('\n', at);
        const size_t line = (end == std::string::npos ? text.size() : end) - at;
        EXPECT_EQ(line, at + 65 < text.size() ? 64u : text.size() - at);
    }
}

using ToolUploadTest = ToolTest;

TEST_F(ToolUploadTest, AKeptReplayWithAnEmptyStreamIsTwoLines) {
    KeepReplay(800, 2250, 1500);
    const std::vector<unsigned char> file = ReadWholeFile(ReplayPath(800));
    ASSERT_EQ(file.size(), 64u);
    int length = 0;
    const std::string text = Encode(temp, file, &length);
    EXPECT_EQ(length, 89);  // 88 characters and the line feed between the lines
    EXPECT_EQ(text.find('\n'), 64u);
    EXPECT_EQ(text.size() - 65, 24u);
    EXPECT_EQ(DecodeBase64(text), file);
}

// ---- The request ----------------------------------------------------------------------

TEST(ToolUploadRequest, IsExactlyTheMultipartFormWithBareLineFeeds) {
    EEDLServer server;
    ASSERT_EQ(EEDL_ParseServer("scores.example.org", &server), 0);
    // The header names the boundary with six hyphens; each line that uses it puts two more in
    // front, and the closing one also two behind. That makes the eight seen here.
    const std::string body =
        "--------AaXx00\n"
        "Content-Disposition: form-data; name=\"MAX_FILE_SIZE\"\n"
        "\n"
        "1048576\n"
        "--------AaXx00\n"
        "Content-Disposition: form-data; name=\"frep\"; filename=\"tmp.vnr\"\n"
        "Content-Type: application/octet-stream; Encoding: base64\n"
        "\n"
        "Zm9vYmFy\n"
        "--------AaXx00--";
    // Content-Length counts body alone, so the two line feeds sent after the closing boundary are
    // not in the 239.
    const std::string direct =
        "POST /sw/vntr/hsentry/0/ HTTP/1.1\n"
        "Host: scores.example.org\n"
        "User-Agent: VantorTool/050723;en\n"
        "Connection: close\n"
        "Content-Type: multipart/form-data; boundary=------AaXx00\n"
        "Content-Length: 239\n"
        "\n" +
        body + "\n\n";
    ASSERT_EQ(body.size(), 239u);  // from the first hyphen to the final "--"
    EXPECT_EQ(Tool_UploadRequest(server, kToolUserAgent, false, "Zm9vYmFy"), direct);
    EXPECT_EQ(direct.find('\r'), std::string::npos);

    // Through a proxy the request line names the whole address; without a
    // user agent there is no User-Agent line.
    ASSERT_EQ(EEDL_ParseServer("scores.example.org:8000", &server), 0);
    const std::string proxied = Tool_UploadRequest(server, nullptr, true, "Zm9vYmFy");
    EXPECT_EQ(proxied.substr(0, proxied.find('\n', proxied.find('\n') + 1) + 1),
              "POST http://scores.example.org:8000/sw/vntr/hsentry/0/ HTTP/1.1\n"
              "Host: scores.example.org:8000\n");
    EXPECT_EQ(proxied.find("User-Agent"), std::string::npos);
    EXPECT_EQ(proxied.substr(proxied.size() - body.size() - 2), body + "\n\n");
}

// ---- The exchange ------------------------------------------------------------------------

struct AnswerCase {
    // Also the last part of the test's name, so it may contain letters, digits and underscores but
    // no blanks or other signs.
    const char* name;
    std::vector<R::Step> reply;
    // Whether Tool_PostReplay returns an identifier text at all. An answer without an identifier
    // is still ok, with an empty id.
    bool ok;
    const char* id;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ToolAnswerTest : public ToolTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ToolAnswerTest, TheIdentifierLineDecides) {
    const AnswerCase& c = GetParam();
    KeepGolden(800);
    // The upload separates its header from the body with bare line feeds, so the script waits for
    // the closing boundary instead. Answering sooner could leave the recorded request incomplete
    // for the checks at the end.
    std::vector<R::Step> script = {R::ReadRequestUntil(kRequestEnd)};
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    HttpResponder server(script);
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());

    const char* id = Tool_PostReplay(800, kToolUserAgent, nullptr, 0);
    if (!c.ok) {
        EXPECT_EQ(id, nullptr);
        return;
    }
    ASSERT_NE(id, nullptr);
    // The third possible result besides null and an identifier. The macro compares the pointers,
    // not the characters, so this constant is told apart by its address.
    ASSERT_NE(id, kToolUploadTooBig);
    EXPECT_EQ(std::string(id), c.id);
    // What arrived is the request for the kept file, and it is complete.
    const std::string request = server.Request(0);
    EXPECT_EQ(DecodeBase64(Base64OfRequest(request)), GoldenReplay(800));
    EXPECT_EQ(request.substr(0, 35), "POST /sw/vntr/hsentry/0/ HTTP/1.1\nH");
    EXPECT_NE(request.find("\nHost: " + server.Address() + "\n"), std::string::npos);
}

// The identifier starts right after **ID:, a leading blank included. Status302 carries one and
// fails all the same, so an identifier does not make up for the status. It also matters how the
// connection ends: NoId gets its whole answer and is complete with an empty text, while a reset in
// the body is a failure even though the status was 200.
INSTANTIATE_TEST_SUITE_P(
    Answers, ToolAnswerTest,
    ::testing::Values(
        AnswerCase{"Id", {R::Write(Answer("**ID:4711\r\n"))}, true, "4711"},
        AnswerCase{"BlankAfterColon", {R::Write(Answer("**ID: 4711\r\n"))}, true, " 4711"},
        AnswerCase{"IdAfterOtherLines",
                   {R::Write(Answer("<html>\r\nthanks\r\n**ID:abc-9\r\n</html>\r\n"))},
                   true,
                   "abc-9"},
        AnswerCase{"IdWithoutLineEnd", {R::Write(Answer("**ID:77"))}, true, "77"},
        // Control bytes and bytes from 128 up at the end are not the identifier's.
        AnswerCase{"TrailingBytes", {R::Write(Answer("**ID:88\t\xC3\xA9\r\n"))}, true, "88"},
        // Closed without an identifier: complete, with an empty one.
        AnswerCase{"NoId", {R::Write(Answer("thanks\r\n"))}, true, ""},
        AnswerCase{
            "Status302", {R::Write(Answer("**ID:1\r\n", "HTTP/1.1 302 Found"))}, false, nullptr},
        AnswerCase{"NotHttp", {R::Write("SSH-2.0-OpenSSH_9.2\r\n\r\n**ID:1\r\n")}, false, nullptr},
        AnswerCase{"ClosedInTheHeader",
                   {R::Write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n")},
                   false,
                   nullptr},
        AnswerCase{"ClosedAtOnce", {}, false, nullptr},
        AnswerCase{"Reset", {R::Write("HTTP/1.1 200 OK\r\n\r\nsome"), R::Reset()}, false, nullptr}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(ToolUploadTest, ThroughAProxyTheRequestNamesTheServer) {
    KeepGolden(801);
    HttpResponder proxy({R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:5\n"))});
    ASSERT_TRUE(proxy.Ok());
    // The server's name is never looked up: the proxy does that.
    ScopedEnv scoreServer(kEEDLScoreServerEnv, "scores.vantor.invalid");
    const char* id = Tool_PostReplay(801, kToolUserAgent, "127.0.0.1", proxy.Port());
    ASSERT_NE(id, nullptr);
    EXPECT_STREQ(id, "5");
    const std::string request = proxy.Request(0);
    EXPECT_EQ(request.substr(0, request.find('\n') + 1),
              "POST http://scores.vantor.invalid/sw/vntr/hsentry/0/ HTTP/1.1\n");
    EXPECT_NE(request.find("\nHost: scores.vantor.invalid\n"), std::string::npos);
    EXPECT_EQ(DecodeBase64(Base64OfRequest(request)), GoldenReplay(801));
}

TEST_F(ToolUploadTest, ASilentServerEndsWithinTheNetworkTimeLimit) {
    KeepGolden(800);
    // The request is read in full and then nothing is sent, so what runs out is the wait for the
    // answer. The connection has to stay open, since a close would end the wait by itself.
    HttpResponder server({R::ReadRequestUntil(kRequestEnd), R::Hold()});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScopedTimeLimit limit(300);
    EXPECT_EQ(Tool_PostReplay(800, kToolUserAgent, nullptr, 0), nullptr);
}

// A missing file, a refused connection, an unknown host and an empty file all give the same null,
// so the caller cannot tell them apart by the result.
TEST_F(ToolUploadTest, FailsWithoutAFileOrAServer) {
    ScopedEnv scoreServer(kEEDLScoreServerEnv,
                          ("127.0.0.1:" + std::to_string(LoopbackRefusedPort())).c_str());
    EXPECT_EQ(Tool_PostReplay(800, kToolUserAgent, nullptr, 0), nullptr);  // no kept replay
    KeepGolden(800);
    EXPECT_EQ(Tool_PostReplay(800, kToolUserAgent, nullptr, 0), nullptr);  // refused
    scoreServer.Set("scores.vantor.invalid");
    EXPECT_EQ(Tool_PostReplay(800, kToolUserAgent, nullptr, 0), nullptr);  // not found
    // An empty file has nothing to upload.
    WriteWholeFile(ReplayPath(802), {});
    EXPECT_EQ(Tool_PostReplay(802, kToolUserAgent, nullptr, 0), nullptr);
}

// ---- The dialog sequence ---------------------------------------------------------------------

TEST_F(ToolUploadTest, UploadingTheSecondLineSendsRoute804AndOpensTheEntryPage) {
    KeepGolden(800);
    KeepGolden(804);
    Tool_RebuildReplayList();
    ASSERT_EQ(gTool.replayCount, 2);
    HttpResponder server({R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:4711\r\n"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());

    ScriptedToolUi ui({true});
    Tool_UploadRecord(ui, 1);
    const std::vector<ToolShown> expected = {
        Question("Upload", kAskUpload, ToolIcon::kInformation),
        Message("Upload", kUploadComplete, ToolIcon::kInformation),
    };
    EXPECT_EQ(ui.shown, expected);
    EXPECT_EQ(ui.blockedRuns, 1);
    EXPECT_EQ(DecodeBase64(Base64OfRequest(server.Request(0))), GoldenReplay(804));
    ASSERT_EQ(ui.launched.size(), 1u);
    EXPECT_EQ(ui.launched[0],
              "http://" + server.Address() + "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=4711");
}

TEST_F(ToolUploadTest, CancelUploadsNothing) {
    KeepGolden(800);
    Tool_RebuildReplayList();
    HttpResponder server({R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:1\r\n"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({false});
    Tool_UploadRecord(ui, 0);
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(ui.blockedRuns, 0);
    EXPECT_TRUE(ui.launched.empty());
    EXPECT_EQ(server.Connections(), 0);
}

// With no lines, index 0 is already past the end. It and a negative index are turned away before
// any question.
TEST_F(ToolUploadTest, NothingHappensWithAnEmptyList) {
    Tool_RebuildReplayList();
    ScriptedToolUi ui;
    Tool_UploadRecord(ui, 0);
    Tool_UploadRecord(ui, -1);
    EXPECT_TRUE(ui.shown.empty());
}

TEST_F(ToolUploadTest, AServerErrorShowsTheUploadError) {
    KeepGolden(800);
    Tool_RebuildReplayList();
    HttpResponder server(
        {R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:1\r\n", "HTTP/1.1 302 Found"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({true});
    Tool_UploadRecord(ui, 0);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1], Message("Upload", kUploadFailed, ToolIcon::kError));
    EXPECT_TRUE(ui.launched.empty());
}

// The check itself is ToolProxyCheck's; here, that the upload stops at it.
TEST_F(ToolUploadTest, UnusableProxySettingsShowTwoMessages) {
    KeepGolden(800);
    Tool_RebuildReplayList();
    gTool.settings.flags = kIniUseProxy;
    Tool_SetProxyHost(&gTool.settings, "proxy");
    // The host name is filled in, so the port alone is refused. The question has been asked by
    // then, so the user sees the reason, then the general upload error, and no blocked run starts.
    gTool.settings.proxyPort = 0;
    ScriptedToolUi ui({true});
    Tool_UploadRecord(ui, 0);
    const std::vector<ToolShown> expected = {
        Question("Upload", kAskUpload, ToolIcon::kInformation),
        Message("Upload",
                "Invalid proxy port number.\nYou must specify a port number between 1 and 65535.",
                ToolIcon::kError),
        Message("Upload", kUploadFailed, ToolIcon::kError),
    };
    EXPECT_EQ(ui.shown, expected);
    EXPECT_EQ(ui.blockedRuns, 0);
}

TEST_F(ToolUploadTest, AReplayTooBigIsRefusedBeforeConnecting) {
    // 3,100,000 bytes would make 4,197,919 characters of Base64.
    std::vector<unsigned char> big(3100000, 0x5A);
    // 1,033,334 groups of three make 4,133,336 characters, and the 64,584 lines need 64,583 line
    // feeds between them.
    WriteWholeFile(ReplayPath(800), big);
    HttpResponder server({R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:1\r\n"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    // The size is checked before any connection is made, and the constant itself comes back, not a
    // copy: the comparison is by address.
    EXPECT_EQ(Tool_PostReplay(800, kToolUserAgent, nullptr, 0), kToolUploadTooBig);

    // Through the dialog (the list is made up here: such a file is no replay).
    gTool.replayCount = 1;
    // 0 leads to route 800, whose slot holds the big file.
    gTool.replayRoute[0] = 0;
    ScriptedToolUi ui({true});
    Tool_UploadRecord(ui, 0);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1], Message("Upload", "Replay record is too big to be uploaded. Sorry...",
                                   ToolIcon::kError));
    EXPECT_EQ(server.Connections(), 0);

    // 3,000,000 bytes (4,062,499 characters) are not too big.
    big.resize(3000000);
    WriteWholeFile(ReplayPath(800), big);
    // The server's script is still unused, so it serves this call. The limit lies between the two
    // sizes: 4,000,000 characters and 62,499 line feeds still pass.
    const char* id = Tool_PostReplay(800, kToolUserAgent, nullptr, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_NE(id, kToolUploadTooBig);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ToolUploadTest, TheLaunchErrorFollowsTheUploadMessage) {
    KeepGolden(800);
    Tool_RebuildReplayList();
    HttpResponder server({R::ReadRequestUntil(kRequestEnd), R::Write(Answer("**ID:9\r\n"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({true});
    // Takes the place of the browser start and fails it. The upload itself has succeeded by then,
    // so its message still comes first and the launch error follows as a third box.
    ui.launcher = [](const char*) { return kToolLaunchNoBrowser; };
    Tool_UploadRecord(ui, 0);
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.shown[2], Message("Upload",
                                   "Error occurred when launching your web browser.\n"
                                   "-- There is no default web browser specified.",
                                   ToolIcon::kError));
}

// ---- Browser address and launch errors ---------------------------------------------------------

TEST(ToolBrowser, TheAddressCarriesTheIdentifierAsOneParameter) {
    ScopedEnv scoreServer(kEEDLScoreServerEnv, "scores.example.org:8000");
    const std::string page = "http://scores.example.org:8000/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=";
    EXPECT_EQ(Tool_BrowserAddress("4711"), page + "4711");
    EXPECT_EQ(Tool_BrowserAddress(""), page);
    EXPECT_EQ(Tool_BrowserAddress("a-b_c.d~e"), page + "a-b_c.d~e");
    // The server's text cannot add parameters or leave the page.
    EXPECT_EQ(Tool_BrowserAddress(" 4711"), page + "%204711");
    // &, = and # would end the value or begin a new part of the address; as %26, %3D and %23 they
    // stay inside UNIQUE_ID.
    EXPECT_EQ(Tool_BrowserAddress("1&LANG=de#x"), page + "1%26LANG%3Dde%23x");
    // Goes byte by byte with two digits each, so 1 becomes %01, and a byte from 128 up has to be
    // taken as unsigned.
    EXPECT_EQ(Tool_BrowserAddress("\x01\xC3\xA9"), page + "%01%C3%A9");
    // Null takes the variable away, and the built-in host is used instead.
    scoreServer.Set(nullptr);
    EXPECT_EQ(Tool_BrowserAddress("1"), std::string("http://") + kEEDLBuiltInScoreHost +
                                            "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=1");
}

TEST(ToolBrowser, EveryLaunchResultHasItsText) {
    // 0 and 8 share a text, and the numbers below 33 without a text of their own give "Error" and
    // the number, negative ones included. From 33 on the text is empty: 32 is still an error, 33
    // is not.
    struct {
        int result;
        const char* text;
    } const cases[] = {
        {0, "Out of memory."},
        {8, "Out of memory."},
        {2, "File not found."},
        {3, "Path not found."},
        {5, "File access denied."},
        {11, "Inconsistent executable file."},
        {26, "Mutex error."},
        {27, "There is no default web browser specified or default association is incomplete."},
        {28, "DDE transaction timed out."},
        {29, "DDE transaction failed."},
        {30, "DDE transaction busy."},
        {31, "There is no default web browser specified."},
        {32, "Required DLL file(s) not found."},
        {1, "Error 1"},
        {4, "Error 4"},
        {25, "Error 25"},
        {-1, "Error -1"},
        {33, ""},
        {42, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tool_BrowserErrorText(c.result), c.text) << c.result;
        ScriptedToolUi ui;
        Tool_BrowserError(ui, c.result);
        // An empty text means there is nothing to report, so no box may appear, not even one with
        // the heading alone.
        if (c.text[0] == '\0') {
            EXPECT_TRUE(ui.shown.empty()) << c.result;
        } else {
            const std::string text =
                std::string("Error occurred when launching your web browser.\n-- ") + c.text;
            ASSERT_EQ(ui.shown.size(), 1u) << c.result;
            EXPECT_EQ(ui.shown[0], Message("Upload", text.c_str(), ToolIcon::kError));
        }
    }
}

}  // namespace
