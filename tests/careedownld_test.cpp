// The boot's score download: what it prints for each result, its waits, the
// once-a-day rule, the still boot screen while the server is asked, and what
// a download does to the records: a complete one is merged at the next load,
// a cut one is refused by the check value and costs the player nothing.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <time.h>
#include <utime.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/ktcore.h"
#include "game/car.ee.h"
#include "game/car.eedownld.h"
#include "game/car.ini.h"
#include "game/car.init.h"
#include "game/car.title.h"
#include "headless_session.h"
#include "http_responder.h"
#include "net/netsys.h"
#include "net/tcpsocket.h"
#include "net_time_limit.h"
#include "platform/i_headless.h"
#include "platform/i_input.h"
#include "platform/i_system.h"

namespace {

using Step = HttpResponder::Step;

// The settings the boot reads, put back to the defaults afterwards.
class ScopedSettings {
public:
    ScopedSettings(uint32_t flags, const char* proxyHost = "", uint32_t proxyPort = 0) {
        DefaultIni(&gIni);
        gIni.flags = flags;
        std::strncpy(gIni.proxyHost, proxyHost, sizeof gIni.proxyHost - 1);
        gIni.proxyPort = proxyPort;
    }
    ~ScopedSettings() { DefaultIni(&gIni); }
};

// The console's rows; control bytes the console keeps in its cells read as
// spaces, and trailing spaces are dropped. Only rows up to the last one with
// text are returned.
std::vector<std::string> ConsoleRows() {
    std::vector<std::string> rows;
    if (kt.console.text == nullptr) return rows;
    for (int32_t row = 0; row < kt.console.rows; ++row) {
        std::string line;
        for (int32_t column = 0; column < kt.console.columns; ++column) {
            const unsigned char c = kt.console.text[row * kt.console.columns + column];
            line += c < 0x20 ? ' ' : static_cast<char>(c);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        rows.push_back(line);
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
}

uint32_t Initials(char a, char b, char c) {
    return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) |
           (static_cast<uint32_t>(c) << 8);
}

// A score file as the score server hands it out: one record on route 800.
std::string OnlineScoreFile(const std::string& folder) {
    static EEDataRec online;
    std::memset(&online, 0, sizeof online);
    online.routes[0].entries[0] = EEEntryRec{4000, 2000, Initials('N', 'E', 'T'), 0};
    const std::string path = folder + "/online.ee";
    if (DO_SAVE_EEPROM_TO(&online, path.c_str()) != 0) return "";
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    int c;
    while (f != nullptr && (c = std::fgetc(f)) != EOF) bytes += static_cast<char>(c);
    if (f != nullptr) std::fclose(f);
    return bytes;
}

// A whole, valid score file (an empty table) as bytes, for answers whose
// body is not the point of the test.
std::string EmptyScoreFile() {
    static EEDataRec empty;
    EE_ClearRecord(&empty);
    unsigned char bytes[kEEFileSize];
    EE_EncodeFile(&empty, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

std::string Response(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// ---- Texts and the day rule ------------------------------------------------------------

TEST(CarEEDownload, EveryResultHasItsText) {
    struct {
        long result;
        const char* text;
    } const cases[] = {
        {-128, "Host not found.\n"},
        {-129, "Connect failed.\n"},
        {-130, "Host returned an invalid responce.\n"},
        {-131, "No data.\n"},
        {-133, "Cannot write to backup file.\n"},
        {-134, "Invalid proxy settings.\n"},
        {-135, "Cannot send HTTP requests.\n"},
        {-136, "Connection reset by peer.\n"},
        {-137, "Connection timed out.\n"},
        {-138, "Host returned an invalid score file.\n"},
        {-139, "Download cut short.\n"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(Mode_Init_DownloadErrorText(c.result), nullptr) << c.result;
        EXPECT_STREQ(Mode_Init_DownloadErrorText(c.result), c.text) << c.result;
    }
    // The status line stands for -132; success and strangers have no text.
    for (long other : {0L, -132L, -127L, -140L, -1L}) {
        EXPECT_EQ(Mode_Init_DownloadErrorText(other), nullptr) << other;
    }
}

TEST(CarEEDownload, SameDayMeansTheSameLocalCalendarDay) {
    ScopedEnv tz("TZ", "UTC");
    tzset();
    constexpr uint32_t kMidnight = 1700006400;  // 2023-11-15 00:00:00 UTC
    struct {
        uint32_t a, b;
        bool same;
    } const cases[] = {
        {kMidnight, kMidnight + 86399, true},
        {kMidnight - 1, kMidnight, false},            // just before and just after midnight
        {kMidnight, kMidnight - 86400, false},        // the day before
        {kMidnight, kMidnight - 365 * 86400, false},  // same day of the year, a year earlier
        {kMidnight, 0, false},                        // no score file
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Mode_Init_SameLocalDay(c.a, c.b), c.same) << c.a << " " << c.b;
    }
    // The same instant is another day in another zone.
    tz.Set("Asia/Tokyo");  // UTC+9: 2023-11-15 09:00 and 2023-11-14 23:59
    tzset();
    EXPECT_FALSE(Mode_Init_SameLocalDay(kMidnight, kMidnight - 32400 - 60));
    EXPECT_TRUE(Mode_Init_SameLocalDay(kMidnight - 1, kMidnight));
    tz.Set(nullptr);
    tzset();
}

// ---- The boot step on the console ---------------------------------------------------------

enum class ServerKind { kResponder, kUnresolvable, kRefused };

struct BootCase {
    const char* name;
    std::vector<Step> reply;  // the responder's, after reading the request
    ServerKind server;
    uint32_t extraFlags;
    uint32_t proxyPort;     // with kIniUseProxy: the proxy is 127.0.0.1
    bool brokenDataFolder;  // the score file's path cannot be built
    std::vector<std::string> rows;
};

void PrintTo(const BootCase& c, std::ostream* out) { *out << c.name; }

// Frames the waits present: 5 and 10 on success, 5, 5 and 10 on an error.
constexpr uint32_t kFramesAfterOK = 4 + 9;
constexpr uint32_t kFramesAfterError = 4 + 4 + 9;

std::vector<BootCase> BootCases() {
    using R = HttpResponder;
    const char* const heading = "Downloading Records... Error:";
    return {
        {"OK",
         {R::Write(Response(EmptyScoreFile()))},
         ServerKind::kResponder,
         0,
         0,
         false,
         {"Downloading Records... OK."}},
        {"HostNotFound",
         {},
         ServerKind::kUnresolvable,
         0,
         0,
         false,
         {heading, "  ** Host not found."}},
        {"ConnectFailed", {}, ServerKind::kRefused, 0, 0, false, {heading, "  ** Connect failed."}},
        {"InvalidResponse",
         {R::Write("SSH-2.0-OpenSSH_9.2\r\n")},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** Host returned an invalid responce."}},
        {"NoData", {}, ServerKind::kResponder, 0, 0, false, {heading, "  ** No data."}},
        // The status line as received, its line end included.
        {"NotFound",
         {R::Write("HTTP/1.1 404 Not Found\r\n\r\n")},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** HTTP/1.1 404 Not Found"}},
        {"CannotWrite",
         {},
         ServerKind::kResponder,
         0,
         0,
         true,
         {heading, "  ** Cannot write to backup file."}},
        {"InvalidProxy",
         {},
         ServerKind::kResponder,
         kIniUseProxy,
         0,
         false,
         {heading, "  ** Invalid proxy settings."}},
        {"ProxyPortBeyondRange",
         {},
         ServerKind::kResponder,
         kIniUseProxy,
         0x10050,
         false,
         {heading, "  ** Invalid proxy settings."}},
        {"Reset",
         {R::Reset()},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** Connection reset by peer."}},
        // A server that never answers: the time limit ends the wait.
        {"Silent",
         {R::Hold()},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** Connection timed out."}},
        {"NotAScoreFile",
         {R::Write(Response("0123456789"))},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** Host returned an invalid score file."}},
        {"CutShort",
         {R::Write(Response(EmptyScoreFile()).substr(0, 5000))},
         ServerKind::kResponder,
         0,
         0,
         false,
         {heading, "  ** Download cut short."}},
    };
}

class BootStepTest : public ::testing::TestWithParam<BootCase> {};

TEST_P(BootStepTest, PrintsTheResultAndWaits) {
    const BootCase& c = GetParam();
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    ASSERT_EQ(session.InitEngine(), 0);
    std::vector<Step> script = {HttpResponder::ReadRequest()};
    script.insert(script.end(), c.reply.begin(), c.reply.end());
    HttpResponder server(script);
    ASSERT_TRUE(server.Ok());

    std::string address = server.Address();
    if (c.server == ServerKind::kUnresolvable) address = "scores.vantor.invalid";
    if (c.server == ServerKind::kRefused)
        address = "127.0.0.1:" + std::to_string(LoopbackRefusedPort());
    ScopedEnv serverEnv(kEEDLScoreServerEnv, address.c_str());
    // A regular file where the data folder should be.
    const std::string notAFolder = session.dataHomePath + "/vantor/car.dat";
    ScopedEnv dataHome("XDG_DATA_HOME",
                       c.brokenDataFolder ? notAFolder.c_str() : session.dataHomePath.c_str());
    ScopedSettings settings(kIniAutoDownload | c.extraFlags, "127.0.0.1",
                            c.extraFlags & kIniUseProxy ? c.proxyPort : 0);
    ScopedTimeLimit limit(300);

    session.Run([] { Mode_Init_DownloadEE(); }, 1000);

    EXPECT_EQ(ConsoleRows(), c.rows);
    EXPECT_EQ(session.framesPresented, c.rows.size() == 1 ? kFramesAfterOK : kFramesAfterError);
    EXPECT_EQ(TCPSocket_LiveCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(CarEEDownload, BootStepTest, ::testing::ValuesIn(BootCases()),
                         [](const ::testing::TestParamInfo<BootCase>& info) {
                             return info.param.name;
                         });

class CarEEDownloadBoot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(session.Ok());
        ASSERT_EQ(session.InitEngine(), 0);
        ASSERT_TRUE(server.Ok());
    }

    std::string ScoreFilePath() const { return session.PrefsFile(kEEScoreFileName); }

    HeadlessSession session;
    HttpResponder server{{HttpResponder::ReadRequest(), HttpResponder::Pause(200),
                          HttpResponder::Write(Response(EmptyScoreFile()))}};
    ScopedEnv serverEnv{kEEDLScoreServerEnv, server.Address().c_str()};
};

TEST_F(CarEEDownloadBoot, DownloadsOnceADay) {
    {
        ScopedSettings off(0);
        session.Run([] { Mode_Init_DownloadEE(); }, 1000);
        EXPECT_EQ(server.Connections(), 0);
        EXPECT_TRUE(ConsoleRows().empty());
        EXPECT_EQ(session.framesPresented, 0u);
    }
    ScopedSettings on(kIniAutoDownload);
    session.Run([] { Mode_Init_DownloadEE(); }, 1000);
    ASSERT_EQ(server.Connections(), 1);
    const std::vector<std::string> once = {"Downloading Records... OK."};
    ASSERT_EQ(ConsoleRows(), once);

    // The second boot of the day prints nothing and asks no one.
    session.Run([] { Mode_Init_DownloadEE(); }, 1000);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(ConsoleRows(), once);
    EXPECT_EQ(session.framesPresented, 0u);

    // A score file from yesterday is fetched again.
    const time_t yesterday = time(nullptr) - 86400;
    const utimbuf times{yesterday, yesterday};
    ASSERT_EQ(utime(ScoreFilePath().c_str(), &times), 0);
    session.Run([] { Mode_Init_DownloadEE(); }, 1000);
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(CarEEDownloadBoot, TheScreenStandsStillWhileTheServerIsAsked) {
    ScopedSettings on(kIniAutoDownload);
    // The server holds its answer back for a while after the request.
    int framesWhileAsking = 0;
    session.KeepFrames([&](uint32_t) {
        if (server.Pausing()) ++framesWhileAsking;
        return false;
    });
    session.Run([] { Mode_Init_DownloadEE(); }, 1000);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(framesWhileAsking, 0);
    EXPECT_EQ(session.framesPresented, kFramesAfterOK);
}

TEST_F(CarEEDownloadBoot, HoldingButton0SkipsTheWaits) {
    ScopedSettings on(kIniAutoDownload);
    I_InputHeadlessSetKey(0x2C, 1);        // Z
    session.Run([] { kt.Render(); }, 10);  // the key is read at a frame
    session.Run([] { Mode_Init_DownloadEE(); }, 1000);
    I_InputHeadlessSetKey(0x2C, 0);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(ConsoleRows(), std::vector<std::string>{"Downloading Records... OK."});
    EXPECT_EQ(session.framesPresented, 0u);
}

// ---- What a download does to the records ------------------------------------------------------

TEST(CarEEDownloadRecords, ACutDownloadIsRefusedAndThePlayersRecordsStay) {
    HeadlessSession session;  // a private data folder
    ASSERT_TRUE(session.Ok());
    ClearEEPROM();
    ASSERT_GE(EE_InsertRecord(0, 6000, 1500, Initials('M', 'E', '!')), 0);
    ASSERT_EQ(SaveEEPROM(), 0);
    static EEDataRec players;
    players = gEE;

    const std::string online = OnlineScoreFile(session.dataHomePath);
    ASSERT_EQ(online.size(), static_cast<size_t>(kEEFileSize));
    // The server stops half-way through the score file.
    const std::string whole = Response(online);
    HttpResponder server(
        {HttpResponder::ReadRequest(), HttpResponder::Write(whole.substr(0, whole.size() - 5000))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv serverEnv(kEEDLScoreServerEnv, server.Address().c_str());
    ScopedTimeLimit limit(1000);

    EXPECT_EQ(EEDownload(kEEDLGameUserAgent, nullptr, 0), kEEDLCutShort);

    // The score file is the player's second copy still, byte for byte.
    static EEDataRec scores;
    EXPECT_EQ(DO_LOAD_EEPROM(&scores, kEEScoreFileName), 0);
    EXPECT_EQ(std::memcmp(&scores, &players, sizeof scores), 0);
    // The next boot's load keeps the player's store as it was.
    ClearEEPROM();
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_EQ(std::memcmp(&gEE, &players, sizeof gEE), 0);
}

TEST(CarEEDownloadRecords, ACompleteDownloadIsMergedAtTheNextLoad) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    ClearEEPROM();
    ASSERT_GE(EE_InsertRecord(0, 6000, 1500, Initials('M', 'E', '!')), 0);
    ASSERT_EQ(SaveEEPROM(), 0);

    HttpResponder server({HttpResponder::ReadRequest(),
                          HttpResponder::Write(Response(OnlineScoreFile(session.dataHomePath)))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv serverEnv(kEEDLScoreServerEnv, server.Address().c_str());
    ASSERT_EQ(EEDownload(kEEDLGameUserAgent, nullptr, 0), 0);

    ClearEEPROM();
    ASSERT_EQ(LoadEEPROM(), 0);
    EXPECT_EQ(gEE.routes[0].entries[0].dist, 2000u);
    EXPECT_EQ(gEE.routes[0].entries[0].name, Initials('N', 'E', 'T'));
    EXPECT_EQ(gEE.routes[0].entries[1].dist, 1500u);
    EXPECT_EQ(gEE.routes[0].entries[1].name, Initials('M', 'E', '!'));
}

// ---- In the whole boot -------------------------------------------------------------------------

TEST(CarEEDownloadRecords, TheBootDownloadsBeforeLoadingTheRecordsAndShowsTheOnlineOnes) {
    HeadlessSession session;
    ASSERT_TRUE(session.Ok());
    Mode_Title_ResetFirst();
    // The player's store alone: no score file yet, so the day rule lets the
    // download run.
    ClearEEPROM();
    ASSERT_GE(EE_InsertRecord(0, 6000, 1500, Initials('M', 'E', '!')), 0);
    ASSERT_EQ(DO_SAVE_EEPROM(&gEE, kEEStoreFileName), 0);
    CarIniRec ini;
    DefaultIni(&ini);
    ini.flags = kIniAutoDownload;
    ASSERT_EQ(SaveIni(session.PrefsFile(kIniFileName).c_str(), &ini), 0);

    HttpResponder server({HttpResponder::ReadRequest(),
                          HttpResponder::Write(Response(OnlineScoreFile(session.dataHomePath)))});
    ASSERT_TRUE(server.Ok());
    ScopedEnv serverEnv(kEEDLScoreServerEnv, server.Address().c_str());

    // Z held skips the waits; the log is read when the console goes away.
    ASSERT_TRUE(session.LoadScript("0 key 0x2C down\n"));
    std::vector<std::string> log;
    bool sawConsole = false;
    session.KeepFrames([&](uint32_t) {
        if (kt.consoleVisible) {
            sawConsole = true;
        } else if (sawConsole && log.empty()) {
            log = ConsoleRows();
            I_PostQuitMessage(0);
        }
        return false;
    });
    session.RunGameMain(3000);
    DefaultIni(&gIni);

    ASSERT_FALSE(log.empty()) << "the boot did not end";
    const std::vector<std::string> expected = {
        "Loading routes... OK.", "Downloading Records... OK.", "Loading backup data... OK."};
    const auto at = std::search(log.begin(), log.end(), expected.begin(), expected.end());
    EXPECT_NE(at, log.end()) << ::testing::PrintToString(log);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(gEE.routes[0].entries[0].name, Initials('N', 'E', 'T'));
    EXPECT_EQ(gEE.routes[0].entries[1].name, Initials('M', 'E', '!'));
}

}  // namespace
