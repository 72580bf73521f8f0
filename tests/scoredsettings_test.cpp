// The score server's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/scored_settings.h"

namespace {

// Runs ScoredSettings_Parse on lists of arguments and checks the settings it fills in or the
// reason it gives for refusing. A line may begin with a command and its argument; with none the
// command is serve. Options not given keep their defaults, so an empty line is enough to start a
// server on the loopback address. ScoredSettings_SplitListen is tested by itself for the forms a
// listen address may take.
TEST(ScoredSettingsTest, DefaultsNeedNoFlag) {
    ScoredSettings settings;
    std::string error;
    ASSERT_TRUE(ScoredSettings_Parse({}, &settings, &error)) << error;
    EXPECT_EQ(settings.command, "serve");
    EXPECT_EQ(settings.listen, "127.0.0.1:8080");
    EXPECT_EQ(settings.dbPath, "scores.sqlite");
    EXPECT_EQ(settings.maxFrames, 10ull * 60 * 60 * 60);
    // A lower bound only: the service reads Base64 text up to 4194304 characters, so a smaller
    // body limit would cut off uploads it accepts.
    EXPECT_GE(settings.maxBodyBytes, 4194304u);
    EXPECT_FALSE(settings.behindProxy);
    EXPECT_EQ(settings.viewerPath, "");
    EXPECT_EQ(settings.headerSeconds, 10u);
    EXPECT_EQ(settings.bodySeconds, 60u);
    EXPECT_EQ(settings.idleSeconds, 15u);
    EXPECT_EQ(settings.requestSeconds, 30u);
    EXPECT_EQ(settings.connectionsPerAddress, 16u);
    EXPECT_EQ(settings.maxHeldBytes, 64ull << 20);
}

TEST(ScoredSettingsTest, OptionsAndCommands) {
    ScoredSettings settings;
    std::string error;
    // --behind-proxy stands alone, while the options around it take the next argument as their
    // value. Zero is a valid number of uploads per minute, though not of frames.
    ASSERT_TRUE(
        ScoredSettings_Parse({"--listen", "[::1]:9000", "--uploads-per-minute", "0", "--max-frames",
                              "36000", "--behind-proxy", "--db", "x.db", "--viewer", "web/viewer"},
                             &settings, &error))
        << error;
    EXPECT_EQ(settings.listen, "[::1]:9000");
    EXPECT_EQ(settings.uploadsPerMinute, 0u);
    EXPECT_EQ(settings.maxFrames, 36000u);
    EXPECT_TRUE(settings.behindProxy);
    EXPECT_EQ(settings.dbPath, "x.db");
    EXPECT_EQ(settings.viewerPath, "web/viewer");

    ScoredSettings limits;
    ASSERT_TRUE(ScoredSettings_Parse({"--header-seconds", "3", "--body-seconds", "40",
                                      "--idle-seconds", "5", "--request-seconds", "20",
                                      "--connections-per-address", "0", "--max-held-bytes",
                                      "1048576"},
                                     &limits, &error))
        << error;
    EXPECT_EQ(limits.headerSeconds, 3u);
    EXPECT_EQ(limits.bodySeconds, 40u);
    EXPECT_EQ(limits.idleSeconds, 5u);
    EXPECT_EQ(limits.requestSeconds, 20u);
    // Zero is accepted here too, unlike the timeouts, where zero seconds is refused.
    EXPECT_EQ(limits.connectionsPerAddress, 0u);
    EXPECT_EQ(limits.maxHeldBytes, 1048576u);

    ScoredSettings remove;
    // Options may follow the command and its argument.
    ASSERT_TRUE(ScoredSettings_Parse({"remove", "abc", "--db", "y.db"}, &remove, &error));
    EXPECT_EQ(remove.command, "remove");
    EXPECT_EQ(remove.argument, "abc");
    ScoredSettings exported;
    ASSERT_TRUE(ScoredSettings_Parse({"export", "out.dat"}, &exported, &error));
    EXPECT_EQ(exported.command, "export");
}

TEST(ScoredSettingsTest, BadCommandLinesAreRefusedWithAReason) {
    // Among these are options without their value, a port above 65535, a minus sign, trailing
    // letters after a number, and values outside their range: 3601 seconds is too long and 100
    // held bytes too few. Of the commands, remove lacks its argument, export has one too many and
    // launch does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--listen"},
        {"--viewer"},
        {"--listen", "localhost:80"},  // numeric addresses only
        {"--listen", "127.0.0.1:70000"},
        {"--max-frames", "0"},
        {"--threads", "-1"},
        {"--max-body-bytes", "12abc"},
        {"--header-seconds", "0"},
        {"--body-seconds", "3601"},
        {"--idle-seconds"},
        {"--connections-per-address", "-1"},
        {"--max-held-bytes", "100"},
        {"remove"},
        {"export", "a", "b"},
        {"launch"},
    };
    for (const auto& args : cases) {
        // New objects for each case, so a reason left by an earlier line cannot pass for this
        // one's.
        ScoredSettings settings;
        std::string error;
        EXPECT_FALSE(ScoredSettings_Parse(args, &settings, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
    std::string host;
    // Starts at 1 so that the port 0 expected below must have been written by the call. A bare
    // port means the loopback address, and the brackets of an IPv6 address are not part of the
    // host.
    uint16_t port = 1;
    EXPECT_TRUE(ScoredSettings_SplitListen("8080", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(ScoredSettings_SplitListen("[::1]:0", &host, &port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 0);
}

}  // namespace
