// Vantor Tool against the real score server, on the loopback interface only.
// The vantor-scored program of this build runs with a fresh database; the
// tool uploads a kept replay (a golden replay, the game's own recording of a
// whole run) through its dialog sequence, the entry page address reaches a
// "browser" registered for "http" in the tool's private data folder, the
// entry is completed the way the browser's form sends it, and the tool's
// download then brings the run, with its initials, into the score file the
// game merges at its next start.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "game/car.ee.h"
#include "net/eedownload.h"
#include "scored_test_support.h"
#include "server/scored_verify.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool/tool_records.h"
#include "tool/tool_upload.h"
#include "tool_desktop.h"
#include "tool_test_support.h"
#include "tool_test_ui.h"

namespace {

constexpr auto kServerStartLimit = std::chrono::seconds(60);
constexpr auto kServerStopLimit = std::chrono::seconds(30);

// The real vantor-scored in a child process: listening on a free port of
// 127.0.0.1, its log in a file. The destructor stops it (SIGTERM, then
// SIGKILL when it does not stop in time), so a failing test never leaves it
// running; it also dies with the test process.
class ScoredProcess {
public:
    explicit ScoredProcess(const TestTempDir& temp) : logPath_(temp.File("scored.log")) {
        const std::string db = temp.File("scores.sqlite");
        const std::vector<std::string> args = {
            VANTOR_SCORED_PROGRAM, "--data", VANTOR_CAR_DAT_PATH, "--db", db, "--listen",
            "127.0.0.1:0"};
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        const int log = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (log < 0) return;
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(log, STDOUT_FILENO);
            dup2(log, STDERR_FILENO);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(log);
        if (pid_ > 0) port_ = WaitForPort();
    }

    ~ScoredProcess() { Stop(); }

    ScoredProcess(const ScoredProcess&) = delete;
    ScoredProcess& operator=(const ScoredProcess&) = delete;

    // The port it listens on, 0 when it did not start.
    uint16_t Port() const { return port_; }

    // Stops it with SIGTERM: its exit status, or -1 when it had to be
    // killed or was not running.
    int Stop() {
        if (pid_ <= 0) return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        const bool ended = WaitForExit(kServerStopLimit, &status);
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Log() const { return ReadTextFile(logPath_); }

private:
    // The port of the log's first line, "listening on http://127.0.0.1:PORT/".
    uint16_t WaitForPort() {
        static const std::regex kListening("listening on http://127\\.0\\.0\\.1:([0-9]+)/");
        const auto deadline = std::chrono::steady_clock::now() + kServerStartLimit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::smatch match;
            const std::string log = Log();
            if (std::regex_search(log, match, kListening))
                return static_cast<uint16_t>(std::stoul(match[1].str()));
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }

    bool WaitForExit(std::chrono::seconds limit, int* status) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, status, WNOHANG) == pid_) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string logPath_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A request to the server as a browser makes it, with the answer's status
// and body.
ScoredTestHttpAnswer Get(uint16_t port, const std::string& target) {
    return ScoredTestHttp(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                    std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

ScoredTestHttpAnswer PostForm(uint16_t port, const std::string& target, const std::string& form) {
    const std::string head = "POST " + target +
                             " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(form.size()) + "\r\nConnection: close\r\n\r\n";
    return ScoredTestHttp(port, head + form);
}

// Initials packed as the record store keeps a name: first in the top byte.
uint32_t PackedName(const char* initials) {
    uint32_t name = 0;
    for (int i = 0; i < 3 && initials[i] != '\0'; ++i)
        name |= static_cast<uint32_t>(static_cast<unsigned char>(initials[i])) << (24 - 8 * i);
    return name;
}

// The downloaded score file as the game reads it.
EEDataRec DownloadedTables(const std::string& vendor) {
    EEDataRec tables;
    std::memset(&tables, 0xA5, sizeof tables);
    EXPECT_EQ(DO_LOAD_EEPROM_FROM(&tables, (vendor + kEEScoreFileName).c_str()), 0);
    return tables;
}

// The tool's "Download from the Internet..." with OK answered.
void DownloadWithTheTool() {
    ScriptedToolUi ui({true});
    EXPECT_EQ(Tool_Download(ui), 0);
    ASSERT_FALSE(ui.shown.empty());
    EXPECT_EQ(ui.shown.back(), Message("Download", "Successful!", ToolIcon::kInformation));
}

using ToolWithScoreServerTest = ToolTest;

TEST_F(ToolWithScoreServerTest, AnUploadEnteredOnTheEntryPageIsDownloadedWithItsInitials) {
    constexpr int kRoute = 805;
    constexpr int kRouteIndex = kRoute - kToolFirstRouteNumber;
    constexpr char kTyped[] = "e2e";
    constexpr char kInitials[] = "E2E";

    // The player's own store, which the download must leave alone and the
    // game merges the online tables into.
    ClearEEPROM();
    EE_InsertRecord(1, 5000, 1500, PackedName("ME"));
    ASSERT_EQ(SaveEEPROM(), 0);
    const std::vector<unsigned char> store = ReadWholeFile(vendor + kEEStoreFileName);

    KeepGolden(kRoute);
    const std::vector<unsigned char> kept = ReadWholeFile(ReplayPath(kRoute));
    Tool_RebuildReplayList();
    ASSERT_EQ(gTool.replayCount, 1);
    ASSERT_EQ(gTool.replayRoute[0], kRouteIndex);
    const uint32_t time = gTool.replayTime[0];
    const uint32_t dist = gTool.replayDist[0];
    ASSERT_GT(dist, 0u);

    ScoredProcess server(temp);
    const uint16_t port = server.Port();
    ASSERT_NE(port, 0) << "vantor-scored did not start:\n" << server.Log();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ScopedEnv scoreServer(kEEDLScoreServerEnv, host.c_str());

    // The browser the desktop starts for "http", registered in the tool's
    // own data folder.
    DesktopFolders desktop(temp, temp.path);
    const std::string capture = temp.File("browser-address.txt");
    desktop.AddCapturingBrowser(capture);

    // "Upload the record above": the question answered OK, the upload, the
    // message, then the browser on the entry page.
    ScriptedToolUi ui({true});
    ui.launcher = [&](const char* uri) { return desktop.Launch(uri); };
    Tool_UploadRecord(ui, 0);
    const std::vector<ToolShown> expected = {
        Question("Upload",
                 "This will connect to the Internet and will upload your replay record.\n"
                 "Your replay record will be released public.",
                 ToolIcon::kInformation),
        Message("Upload",
                "Upload complete.\nYour web browser will be launched for further procedures. "
                "Press OK and wait several seconds.",
                ToolIcon::kInformation)};
    ASSERT_EQ(ui.shown, expected) << server.Log();
    ASSERT_EQ(ui.launched.size(), 1u);

    const std::string address = WaitForFile(capture);
    EXPECT_EQ(address, ui.launched[0]) << "the browser got another address than the tool gave";
    const std::string entryStart = "http://" + host + "/sw/vntr/hsentry/1/?LANG=en&UNIQUE_ID=";
    ASSERT_EQ(address.compare(0, entryStart.size(), entryStart), 0) << address;
    const std::string id = address.substr(entryStart.size());
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}"))) << address;

    // Uploaded but not entered yet: not on the tables.
    DownloadWithTheTool();
    EXPECT_EQ(DownloadedTables(vendor).routes[kRouteIndex].entries[0].dist, 0u);

    // The entry page the browser opened, and its form sent as the browser
    // sends it.
    const std::string target = address.substr(std::strlen("http://") + host.size());
    const ScoredTestHttpAnswer page = Get(port, target);
    ASSERT_EQ(page.status, 200) << page.body;
    EXPECT_NE(page.body.find("Route " + std::to_string(kRoute)), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("name=\"INITIALS\""), std::string::npos) << page.body;
    const ScoredTestHttpAnswer entered =
        PostForm(port, "/sw/vntr/hsentry/1/", "UNIQUE_ID=" + id + "&INITIALS=" + kTyped);
    ASSERT_EQ(entered.status, 200) << entered.body;
    EXPECT_NE(entered.body.find(std::string("on the online tables as ") + kInitials),
              std::string::npos)
        << entered.body;

    // Ranked first on the leaderboard, with the uploaded file as its replay.
    const ScoredTestHttpAnswer board = Get(port, "/");
    ASSERT_EQ(board.status, 200);
    const size_t row = board.body.find("<tr id=\"run-" + id + "\"><td>1</td>");
    ASSERT_NE(row, std::string::npos) << board.body;
    const std::string rowText = board.body.substr(row, board.body.find("</tr>", row) - row);
    EXPECT_NE(rowText.find(std::string(">") + kInitials + "<"), std::string::npos) << rowText;
    const ScoredTestHttpAnswer replay = Get(port, "/replay/" + id + ".replay");
    ASSERT_EQ(replay.status, 200);
    // The run as the server keeps it, with the initials it was entered with.
    ScoredRunRec served, uploaded;
    ASSERT_EQ(ScoredVerify_Replay(ScoredTestRoutes(),
                                  reinterpret_cast<const unsigned char*>(replay.body.data()),
                                  replay.body.size(), kReplayToolDefaultMaxFrames, &served),
              kScoredAccepted);
    ASSERT_EQ(ScoredVerify_Replay(ScoredTestRoutes(), kept.data(), kept.size(),
                                  kReplayToolDefaultMaxFrames, &uploaded),
              kScoredAccepted);
    EXPECT_EQ(ScoredVerify_RunKey(served), ScoredVerify_RunKey(uploaded))
        << "the server serves another run than the tool uploaded";
    EXPECT_EQ(served.header.name, ScoredTestWord(replay.body, 20));
    EXPECT_EQ(replay.body.substr(20, 3), kInitials);

    // The tool's download brings the run into the score file.
    DownloadWithTheTool();
    const EEDataRec tables = DownloadedTables(vendor);
    const EEEntryRec& best = tables.routes[kRouteIndex].entries[0];
    EXPECT_EQ(best.time, time);
    EXPECT_EQ(best.dist, dist);
    EXPECT_EQ(best.name, PackedName(kInitials));
    EXPECT_EQ(best.reserved, 0u);
    EXPECT_EQ(tables.routes[kRouteIndex].entries[1].dist, 0u) << "one run, one entry";
    EXPECT_EQ(ReadWholeFile(vendor + kEEStoreFileName), store);

    // The game's next start merges it beside the player's own runs.
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_EQ(gEE.routes[kRouteIndex].entries[0].name, PackedName(kInitials));
    EXPECT_EQ(gEE.routes[kRouteIndex].entries[0].dist, dist);
    EXPECT_EQ(gEE.routes[1].entries[0].name, PackedName("ME"));

    // The server saw one verified upload and one entry, refused nothing,
    // and stops cleanly.
    EXPECT_EQ(server.Stop(), 0) << server.Log();
    const std::string log = server.Log();
    EXPECT_NE(log.find(" verified: "), std::string::npos) << log;
    EXPECT_NE(log.find("run " + id + " entered as " + kInitials), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
}

}  // namespace
