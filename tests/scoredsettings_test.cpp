// The score server's command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/scored_settings.h"

namespace {

// An empty command line must give a working server: it serves, listens on the loopback alone and
// does not take itself to be behind a proxy.
TEST(ScoredSettingsTest, DefaultsNeedNoFlag) {
    ScoredSettings settings;
    std::string error;
    ASSERT_TRUE(ScoredSettings_Parse({}, &settings, &error)) << error;
    EXPECT_EQ(settings.command, "serve");
    EXPECT_EQ(settings.listen, "127.0.0.1:8080");
    EXPECT_EQ(settings.dbPath, "scores.sqlite");
    // 2,160,000 frames, which is ten hours at 60 frames a second.
    EXPECT_EQ(settings.maxFrames, 10ull * 60 * 60 * 60);
    // The body must have room for a replay at the Base64 limit of 4194304 characters; a smaller
    // limit would refuse uploads the service accepts.
    EXPECT_GE(settings.maxBodyBytes, 4194304u);
    EXPECT_FALSE(settings.behindProxy);
    EXPECT_EQ(settings.viewerPath, "");
}

// Flags may come in mixed order, and --behind-proxy takes no value, so the --db after it must be
// read as the next flag.
TEST(ScoredSettingsTest, OptionsAndCommands) {
    ScoredSettings settings;
    std::string error;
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

    ScoredSettings remove;
    // The word after the command is its argument, and flags may still follow it.
    ASSERT_TRUE(ScoredSettings_Parse({"remove", "abc", "--db", "y.db"}, &remove, &error));
    EXPECT_EQ(remove.command, "remove");
    EXPECT_EQ(remove.argument, "abc");
    ScoredSettings exported;
    ASSERT_TRUE(ScoredSettings_Parse({"export", "out.dat"}, &exported, &error));
    EXPECT_EQ(exported.command, "export");
}

TEST(ScoredSettingsTest, BadCommandLinesAreRefusedWithAReason) {
    // Covers unknown names, missing values, a port above 65535, numbers that are zero, negative or
    // have trailing letters, and commands with too few or too many arguments.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--listen"},
        {"--viewer"},
        {"--listen", "localhost:80"},  // numeric addresses only
        {"--listen", "127.0.0.1:70000"},
        {"--max-frames", "0"},
        {"--threads", "-1"},
        {"--max-body-bytes", "12abc"},
        {"remove"},
        {"export", "a", "b"},
        {"launch"},
    };
    for (const auto& args : cases) {
        ScoredSettings settings;
        // Fresh for each case, so a reason left by an earlier one cannot satisfy the check.
        std::string error;
        EXPECT_FALSE(ScoredSettings_Parse(args, &settings, &error)) << args[0];
        EXPECT_FALSE(error.empty()) << args[0];
    }
    std::string host;
    uint16_t port = 1;
    // A port alone means the loopback. In the bracketed form the brackets are removed and the
    // colons inside belong to the address. Port 0 is valid and leaves the choice to the system.
    EXPECT_TRUE(ScoredSettings_SplitListen("8080", &host, &port));
    EXPECT_EQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8080);
    EXPECT_TRUE(ScoredSettings_SplitListen("[::1]:0", &host, &port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 0);
}

}  // namespace
