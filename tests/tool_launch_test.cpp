// The browser start through GIO, and the tool end to end on the loopback
// interface: a kept replay is uploaded to a scripted score server, the
// entry page address reaches a browser registered for "http" in a private
// data folder (a script that writes the address to a file), and the online
// tables are downloaded into the score file.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/car.ee.h"
#include "http_responder.h"
#include "net/eedownload.h"
#include "temp_dir.h"
#include "tool/tool_launch.h"
#include "tool/tool_logic.h"
#include "tool/tool_records.h"
#include "tool/tool_upload.h"
#include "tool_desktop.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

using R = HttpResponder;

TEST(ToolLaunch, WithoutADefaultBrowserTheResultIs31) {
    TestTempDir temp;
    ASSERT_TRUE(temp.Ok());
    DesktopFolders desktop(temp);
    EXPECT_EQ(desktop.Launch("http://127.0.0.1/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=1"),
              kToolLaunchNoBrowser);
}

TEST(ToolLaunch, PlatformErrorsMapToTheLaunchResults) {
    struct {
        GQuark domain;
        int code;
        bool handlerKnown;
        int result;
    } const cases[] = {
        {G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, false, 31},
        {G_IO_ERROR, G_IO_ERROR_NOT_FOUND, false, 31},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, false, 31},  // no handler at all
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOENT, true, 2},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOTDIR, true, 3},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_ACCES, true, 5},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_PERM, true, 5},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOMEM, true, 8},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_TOO_BIG, true, 8},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_NOEXEC, true, 11},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_LIBBAD, true, 11},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_ISDIR, true, 11},
        {G_SPAWN_ERROR, G_SPAWN_ERROR_FAILED, true, 27},
        {G_IO_ERROR, G_IO_ERROR_FAILED, true, 27},
    };
    for (const auto& c : cases) {
        GError* error = g_error_new_literal(c.domain, c.code, "test");
        EXPECT_EQ(Tool_LaunchResult(error, c.handlerKnown), c.result)
            << g_quark_to_string(c.domain) << " " << c.code;
        // Each result has its own text.
        EXPECT_FALSE(Tool_BrowserErrorText(c.result).empty());
        g_error_free(error);
    }
    EXPECT_EQ(Tool_LaunchResult(nullptr, false), kToolLaunchStarted);
    EXPECT_TRUE(Tool_BrowserErrorText(kToolLaunchStarted).empty());
}

using ToolEndToEndTest = ToolTest;

TEST_F(ToolEndToEndTest, UploadOpensTheEntryPageThenTheTablesDownload) {
    // The player's own store, which the download must leave alone.
    ClearEEPROM();
    EE_InsertRecord(0, 4000, 2000, 0x41424300u);
    ASSERT_EQ(SaveEEPROM(), 0);
    const std::vector<unsigned char> store = ReadWholeFile(vendor + kEEStoreFileName);

    KeepGolden(803);
    Tool_RebuildReplayList();
    ASSERT_EQ(gTool.replayCount, 1);

    HttpResponder server({R::ReadRequestUntil("--------AaXx00--\n\n"),
                          R::Write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                                   "Accepted.\r\n**ID:9f3c01\r\n")});
    ASSERT_TRUE(server.Ok());
    ScopedEnv scoreServer(kEEDLScoreServerEnv, server.Address().c_str());

    DesktopFolders desktop(temp);
    const std::string capture = temp.File("browser-address.txt");
    desktop.AddCapturingBrowser(capture);
    ScriptedToolUi ui({true});
    ui.launcher = [&](const char* uri) { return desktop.Launch(uri); };
    Tool_UploadRecord(ui, 0);

    ASSERT_EQ(ui.shown.size(), 2u);  // the question and "Upload complete."; no launch error
    EXPECT_EQ(ui.shown[1].text.substr(0, 17), "Upload complete.\n");
    const std::string address =
        "http://" + server.Address() + "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=9f3c01";
    EXPECT_EQ(WaitForFile(capture), address);
    const std::string request = server.Request(0);
    EXPECT_NE(request.find("\nUser-Agent: VantorTool/050723;en\n"), std::string::npos);

    // The online tables: a score file served by the next server.
    EEDataRec online;
    std::memset(&online, 0, sizeof online);
    online.routes[3].entries[0] = EEEntryRec{7000, 4000, 0x4E455400u, 0};
    const std::string onlinePath = temp.File("online.ee");
    ASSERT_EQ(DO_SAVE_EEPROM_TO(&online, onlinePath.c_str()), 0);
    const std::string table = ReadTextFile(onlinePath);
    HttpResponder tables(
        {R::ReadRequest(), R::Write("HTTP/1.1 200 OK\r\nContent-Length: " +
                                    std::to_string(table.size()) + "\r\n\r\n" + table)});
    ASSERT_TRUE(tables.Ok());
    scoreServer.Set(tables.Address().c_str());
    ScriptedToolUi downloading({true});
    EXPECT_EQ(Tool_Download(downloading), 0);
    EXPECT_EQ(downloading.shown.back().text, "Successful!");
    EXPECT_EQ(ReadTextFile(vendor + kEEScoreFileName), table);
    EXPECT_EQ(ReadWholeFile(vendor + kEEStoreFileName), store);
    // The game merges the downloaded record at its next start.
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_EQ(gEE.routes[3].entries[0].dist, 4000u);
    EXPECT_EQ(gEE.routes[0].entries[0].dist, 2000u);
}

}  // namespace
