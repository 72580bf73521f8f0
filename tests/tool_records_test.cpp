// Erasing the records and downloading the online tables from the tool: the
// two confirmations, which files go and which stay, the record files
// written empty, and the download's texts with and without a proxy against
// a scripted server on the loopback interface.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/car.ee.h"
#include "http_responder.h"
#include "net/eedownload.h"
#include "net/netsys.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool/tool_records.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

using R = HttpResponder;

// Runs the tool's erase and download against real files in a temporary data folder and checks
// which boxes the user sees, what is returned and which files changed. The fixture saves a store
// with one record and keeps the bytes of both record files, so a test can tell an untouched file
// from a rewritten one. Downloads are steered by the score server variable and by the proxy fields
// of gTool.settings, and both have to be set before Tool_Download is called. The answers given to
// ScriptedToolUi also limit how many questions may be asked.
constexpr char kDestroy[] = "Destroy Records";
constexpr char kAskFirst[] =
    "This operation will erase all replays and highscores.\nAre you sure you want to do this?";
constexpr char kAskSecond[] =
    "This operation CANNOT BE UNDONE.\nAre you really sure you want to continue?";
constexpr char kDestroyed[] = "Successfully destroyed the records.";
constexpr char kDestroyFailed[] =
    "Errors occurred while erasing records.\nSome records may be left untouched.";
constexpr char kAskDownload[] =
    "This will connect to the Internet and downloads the latest highscores.\n"
    "Current scores will be overwritten.\nDo you want to continue?";

// Uses lstat, so a link counts by itself, even when its target is gone. With stat, the link test
// below would be asking about the target instead.
bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class ToolRecordsTest : public ToolTest {
protected:
    void SetUp() override {
        // The base has to go first: it points XDG_DATA_HOME at the temporary folder and fills
        // vendor. SaveEEPROM and the two paths depend on that.
        ToolTest::SetUp();
        // A store with one record on route 800, in both files.
        ClearEEPROM();
        EE_InsertRecord(0, 4000, 2000, 0x41424300u);
        ASSERT_EQ(SaveEEPROM(), 0);
        storeBefore = ReadWholeFile(StorePath());
        scoresBefore = ReadWholeFile(ScorePath());
    }

    std::string StorePath() const { return vendor + kEEStoreFileName; }
    std::string ScorePath() const { return vendor + kEEScoreFileName; }

    // True when the file loads and holds the same bytes as a freshly cleared store. To get that
    // reference it clears gEE, so the records in memory are gone after a call. A file that does
    // not load counts as not empty, which makes a missing file fail the test.
    static bool IsEmptyStore(const std::string& path) {
        EEDataRec loaded;
        if (DO_LOAD_EEPROM_FROM(&loaded, path.c_str()) != 0) return false;
        ClearEEPROM();
        return std::memcmp(&loaded, &gEE, sizeof loaded) == 0;
    }

    std::vector<unsigned char> storeBefore;
    std::vector<unsigned char> scoresBefore;
};

// ---- Erase ----------------------------------------------------------------------------

TEST_F(ToolRecordsTest, CancelAtEitherQuestionChangesNothing) {
    KeepGolden(800);
    // Round one says no at once and expects one question; round two says yes, then no, and expects
    // both. The same files serve both rounds, since neither may change them.
    for (bool firstAnswer : {false, true}) {
        ScriptedToolUi ui(firstAnswer ? std::deque<bool>{true, false} : std::deque<bool>{false});
        Tool_DestroyRecords(ui);
        std::vector<ToolShown> expected = {Question(kDestroy, kAskFirst, ToolIcon::kExclamation)};
        if (firstAnswer) expected.push_back(Question(kDestroy, kAskSecond, ToolIcon::kExclamation));
        EXPECT_EQ(ui.shown, expected);
        EXPECT_EQ(ui.blockedRuns, 0);
        EXPECT_TRUE(Exists(ReplayPath(800)));
        EXPECT_EQ(ReadWholeFile(StorePath()), storeBefore);
        EXPECT_EQ(ReadWholeFile(ScorePath()), scoresBefore);
    }
}

TEST_F(ToolRecordsTest, ErasesEveryReplayAndEmptiesTheStore) {
    KeepGolden(800);
    KeepGolden(804);
    WriteWholeFile(ReplayPath(3), GoldenReplay(801));  // a temporary replay left behind
    // Not replay files: a folder and other names stay.
    ASSERT_EQ(mkdir((replays + "/folder.replay").c_str(), 0755), 0);
    WriteTextFile(replays + "/notes.txt", "keep");
    // Here .replay is in the name but not at its end, so a search for it anywhere in the name
    // would delete too much.
    WriteTextFile(replays + "/r800.replay.bak", "keep");
    Tool_RebuildReplayList();
    // The list has 800 and 804 but not slot 3, which is expected to be deleted all the same. So
    // the erase cannot go by this list; it has to look at the files in the folder.
    ASSERT_EQ(gTool.replayCount, 2);

    ScriptedToolUi ui({true, true});
    Tool_DestroyRecords(ui);
    const std::vector<ToolShown> expected = {
        Question(kDestroy, kAskFirst, ToolIcon::kExclamation),
        Question(kDestroy, kAskSecond, ToolIcon::kExclamation),
        Message(kDestroy, kDestroyed, ToolIcon::kInformation),
    };
    EXPECT_EQ(ui.shown, expected);
    EXPECT_EQ(ui.blockedRuns, 1);
    for (int slot : {800, 804, 3}) EXPECT_FALSE(Exists(ReplayPath(slot))) << slot;
    EXPECT_TRUE(Exists(replays + "/folder.replay"));
    EXPECT_TRUE(Exists(replays + "/notes.txt"));
    EXPECT_TRUE(Exists(replays + "/r800.replay.bak"));
    // An empty store is still a file of full size: erasing writes cleared records and does not
    // truncate or remove the file.
    EXPECT_EQ(ReadWholeFile(StorePath()).size(), 10888u);
    EXPECT_EQ(ReadWholeFile(ScorePath()).size(), 10888u);
    EXPECT_TRUE(IsEmptyStore(StorePath()));
    EXPECT_TRUE(IsEmptyStore(ScorePath()));
    Tool_RebuildReplayList();
    EXPECT_EQ(gTool.replayCount, 0);
}

TEST_F(ToolRecordsTest, ErasingWithoutReplaysStillEmptiesTheStore) {
    // Records from a download, say, and no replay kept: erasing must not
    // stop at the empty replay folder.
    ScriptedToolUi ui({true, true});
    Tool_DestroyRecords(ui);
    ASSERT_EQ(ui.shown.size(), 3u);
    EXPECT_EQ(ui.shown[2], Message(kDestroy, kDestroyed, ToolIcon::kInformation));
    EXPECT_TRUE(IsEmptyStore(StorePath()));
    EXPECT_TRUE(IsEmptyStore(ScorePath()));

    // And so a second erase at once succeeds again, with the same empty files.
    const std::vector<unsigned char> emptied = ReadWholeFile(StorePath());
    ScriptedToolUi again({true, true});
    Tool_DestroyRecords(again);
    EXPECT_EQ(again.shown.back(), Message(kDestroy, kDestroyed, ToolIcon::kInformation));
    EXPECT_EQ(ReadWholeFile(StorePath()), emptied);
}

TEST_F(ToolRecordsTest, AStoreThatCannotBeWrittenIsReported) {
    KeepGolden(800);
    // A folder where the store's file should be: it cannot be written.
    ASSERT_EQ(std::remove(StorePath().c_str()), 0);
    ASSERT_EQ(mkdir(StorePath().c_str(), 0755), 0);
    ScriptedToolUi ui({true, true});
    Tool_DestroyRecords(ui);
    EXPECT_EQ(ui.shown.back(), Message(kDestroy, kDestroyFailed, ToolIcon::kInformation));
    // The records go first; they could not, so the replays are still there.
    EXPECT_TRUE(Exists(ReplayPath(800)));
}

TEST(ToolDeleteReplays, AFolderThatCannotBeReadIsAnError) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    // -1 is for a folder that cannot be read and for null, while an existing folder without
    // replays gives 0. The test above that erases without any replay expects success for just that
    // case.
    EXPECT_EQ(Tool_DeleteReplays(temp.File("missing").c_str()), -1);
    EXPECT_EQ(Tool_DeleteReplays(nullptr), -1);
    EXPECT_EQ(Tool_DeleteReplays(temp.path.c_str()), 0);
}

TEST(ToolDeleteReplays, ALinkIsRemovedNotWhatItPointsTo) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    const std::string kept = temp.File("kept.replay");
    WriteTextFile(kept, "target");
    ASSERT_EQ(mkdir(temp.File("rep").c_str(), 0755), 0);
    ASSERT_EQ(symlink(kept.c_str(), temp.File("rep/link.replay").c_str()), 0);
    // A link to a folder is removed too, unlike the real folder named folder.replay in the erase
    // test above. It points at the temporary folder itself, where kept.replay lies, so following
    // it could lose that file.
    ASSERT_EQ(symlink(temp.path.c_str(), temp.File("rep/dirlink.replay").c_str()), 0);
    EXPECT_EQ(Tool_DeleteReplays(temp.File("rep").c_str()), 0);
    EXPECT_FALSE(Exists(temp.File("rep/link.replay")));
    EXPECT_FALSE(Exists(temp.File("rep/dirlink.replay")));
    EXPECT_EQ(ReadTextFile(kept), "target");
}

// ---- Download -------------------------------------------------------------------------

TEST(ToolDownloadTexts, DirectAndThroughAProxy) {
    // Only -128 and -129 differ through a proxy, because there the proxy is the host that is
    // looked up and connected to. -132 puts the status line, with its own line end, after the
    // heading. The last four rows lie outside -139 to -128 and give an empty text: 0 is success,
    // and -127 and -140 are the neighbours on either side.
    struct {
        long result;
        const char* direct;
        const char* proxied;
    } const cases[] = {
        {-128, "Host not found.", "Proxy host not found."},
        {-129, "Cannot connect to the host.", "Cannot connect to the proxy."},
        {-130, "Invalid responce returned.", "Invalid responce returned."},
        {-131, "Nothing downloaded.", "Nothing downloaded."},
        {-132, "HTTP Error:\nHTTP/1.1 503 Service Unavailable\r\n",
         "HTTP Error:\nHTTP/1.1 503 Service Unavailable\r\n"},
        {-133, "Failed to save the highscore file.", "Failed to save the highscore file."},
        {-134, "Invalid proxy parameters.", "Invalid proxy parameters."},
        {-135, "Cannot send HTTP request.", "Cannot send HTTP request."},
        {-136, "Connection closed by peer.", "Connection closed by peer."},
        {-137, "Connection timed out.", "Connection timed out."},
        {-138, "Invalid highscore file returned.", "Invalid highscore file returned."},
        {-139, "Download cut short.", "Download cut short."},
        {0, "", ""},
        {-127, "", ""},
        {-140, "", ""},
        {-1, "", ""},
    };
    const char* status = "HTTP/1.1 503 Service Unavailable\r\n";
    for (const auto& c : cases) {
        EXPECT_EQ(Tool_DownloadErrorText(c.result, false, status), c.direct) << c.result;
        EXPECT_EQ(Tool_DownloadErrorText(c.result, true, status), c.proxied) << c.result;
    }
}

std::string ScoreFileBytes(const TestTempDir& temp) {
    EEDataRec online;
    // The whole record is written out, so the bytes that no field sets need a known value first.
    std::memset(&online, 0, sizeof online);
    online.routes[1].entries[0] = EEEntryRec{5000, 3000, 0x4E455400u, 0};
    const std::string path = temp.File("online.ee");
    EXPECT_EQ(DO_SAVE_EEPROM_TO(&online, path.c_str()), 0);
    return ReadTextFile(path);
}

// Content-Length has to match the body, 1 for "x" for instance; a client that compares the two
// would otherwise take the download as cut short or wait for more.
std::string Response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ToolRecordsTest, ASuccessfulDownloadReplacesOnlyTheScoreFile) {
    const std::string online = ScoreFileBytes(temp);
    HttpResponder server({R::ReadRequest(), R::Write(Response(online))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({true});
    EXPECT_EQ(Tool_Download(ui), 0);
    const std::vector<ToolShown> expected = {
        Question("Download", kAskDownload, ToolIcon::kExclamation),
        Message("Download", "Successful!", ToolIcon::kInformation),
    };
    EXPECT_EQ(ui.shown, expected);
    EXPECT_EQ(ui.blockedRuns, 1);
    EXPECT_EQ(ReadTextFile(ScorePath()), online);
    EXPECT_EQ(ReadWholeFile(StorePath()), storeBefore);
    EXPECT_NE(server.Request(0).find("\r\nUser-Agent: VantorTool/050723;en\r\n"),
              std::string::npos);
}

TEST_F(ToolRecordsTest, CancelDownloadsNothing) {
    HttpResponder server({R::ReadRequest(), R::Write(Response("x"))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({false});
    EXPECT_EQ(Tool_Download(ui), 0);
    EXPECT_EQ(ui.shown.size(), 1u);
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_EQ(ReadWholeFile(ScorePath()), scoresBefore);
}

TEST_F(ToolRecordsTest, AServerErrorShowsItsStatusLine) {
    HttpResponder server({R::ReadRequest(), R::Write("HTTP/1.1 503 Service Unavailable\r\n\r\n")});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());
    ScriptedToolUi ui({true});
    EXPECT_EQ(Tool_Download(ui), -1);
    ASSERT_EQ(ui.shown.size(), 2u);
    EXPECT_EQ(ui.shown[1], Message("Download", "HTTP Error:\nHTTP/1.1 503 Service Unavailable\r\n",
                                   ToolIcon::kError));
    EXPECT_EQ(ReadWholeFile(StorePath()), storeBefore);
}

TEST_F(ToolRecordsTest, AnUnknownHostIsTheServerOrTheProxy) {
    // Names under .invalid are reserved and do not resolve, so the lookup fails without depending
    // on a real host.
    ScopedEnv scoreServer(kEEDLScoreServerEnv, "scores.vantor.invalid");
    ScriptedToolUi direct({true});
    EXPECT_EQ(Tool_Download(direct), -1);
    EXPECT_EQ(direct.shown.back(), Message("Download", "Host not found.", ToolIcon::kError));

    // The score server stays as unknown as before, but with the flag set it is the proxy's name
    // that is looked up and fails, and the text has to say so.
    gTool.settings.flags = kIniUseProxy;
    Tool_SetProxyHost(&gTool.settings, "proxy.vantor.invalid");
    gTool.settings.proxyPort = 3128;
    ScriptedToolUi proxied({true});
    EXPECT_EQ(Tool_Download(proxied), -1);
    EXPECT_EQ(proxied.shown.back(), Message("Download", "Proxy host not found.", ToolIcon::kError));
}

TEST_F(ToolRecordsTest, ARefusedConnectionIsTheServerOrTheProxy) {
    const std::string refused = std::to_string(LoopbackRefusedPort());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, ("127.0.0.1:" + refused).c_str());
    ScriptedToolUi direct({true});
    EXPECT_EQ(Tool_Download(direct), -1);
    EXPECT_EQ(direct.shown.back(),
              Message("Download", "Cannot connect to the host.", ToolIcon::kError));

    gTool.settings.flags = kIniUseProxy;
    Tool_SetProxyHost(&gTool.settings, "127.0.0.1");
    gTool.settings.proxyPort = static_cast<uint32_t>(std::stoi(refused));
    ScriptedToolUi proxied({true});
    EXPECT_EQ(Tool_Download(proxied), -1);
    EXPECT_EQ(proxied.shown.back(),
              Message("Download", "Cannot connect to the proxy.", ToolIcon::kError));
}

TEST_F(ToolRecordsTest, ThroughTheProxyTheRequestNamesTheServer) {
    const std::string online = ScoreFileBytes(temp);
    HttpResponder proxy({R::ReadRequest(), R::Write(Response(online))});
    ASSERT_TRUE(proxy.Ok());
    // This name cannot be resolved, so the download can succeed only if the tool leaves the lookup
    // to the proxy.
    ScopedEnv scoreServer(kEEDLScoreServerEnv, "scores.vantor.invalid");
    gTool.settings.flags = kIniUseProxy;
    Tool_SetProxyHost(&gTool.settings, "127.0.0.1");
    gTool.settings.proxyPort = static_cast<uint32_t>(proxy.Port());
    ScriptedToolUi ui({true});
    EXPECT_EQ(Tool_Download(ui), 0);
    // rfind with position 0 tries the start of the text and nothing later, so 0 means the request
    // begins with this line. A proxy needs the whole address there, because the path alone would
    // not tell it where to go.
    EXPECT_EQ(proxy.Request(0).rfind(
                  "GET http://scores.vantor.invalid/sw/vntr/score.dat HTTP/1.1\r\n", 0),
              0u);
    EXPECT_EQ(ReadTextFile(ScorePath()), online);
}

// The check itself is ToolProxyCheck's; here, that the download stops at it.
TEST_F(ToolRecordsTest, UnusableProxySettingsAskNothing) {
    gTool.settings.flags = kIniUseProxy;
    Tool_SetProxyHost(&gTool.settings, "");
    gTool.settings.proxyPort = 3128;
    // No answers in the script: the settings are checked before the question, and any question
    // would fail the test. The upload does it the other way round and asks first.
    ScriptedToolUi ui;
    EXPECT_EQ(Tool_Download(ui), -1);
    const std::vector<ToolShown> expected = {Message(
        "Download", "You've specified to use a proxy but you haven't enter the host name.",
        ToolIcon::kError)};
    EXPECT_EQ(ui.shown, expected);
    EXPECT_EQ(ui.blockedRuns, 0);
}

}  // namespace
