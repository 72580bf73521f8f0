// The tool tests' common ground: a private data folder for each test (the
// vendor folder and its replay folder under a temporary XDG_DATA_HOME), the
// tool's state back at the defaults, and kept replays to put in place.
#ifndef VANTOR_TESTS_TOOL_TEST_SUPPORT_H
#define VANTOR_TESTS_TOOL_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/preffiles.h"
#include "game/car.ini.h"
#include "game/car.replay.h"
#include "temp_dir.h"
#include "tool/tool_logic.h"
#include "tool/tool_upload.h"

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.Ok());
        dataHome.Set(temp.path.c_str());
        char folder[kPrefsPathSize];
        ASSERT_EQ(PreparePrefsFile(kVantorVendorFolder, "", folder, sizeof folder), 0);
        vendor = folder;
        ASSERT_EQ(Tool_ReplayFolder(folder, sizeof folder), 0);
        replays = folder;
        std::memset(&gTool, 0, sizeof gTool);
        DefaultIni(&gTool.settings);
        gTool.startSettings = gTool.settings;
    }

    void TearDown() override { Replay_Reset(); }

    std::string ReplayPath(int routeNumber) const {
        char name[32];
        std::snprintf(name, sizeof name, "r%03d.replay", routeNumber);
        return replays + "/" + name;
    }

    // One of the golden replays of the test data, the game's own recording
    // of a whole run.
    static std::vector<unsigned char> GoldenReplay(int routeNumber) {
        const std::string path = std::string(VANTOR_TEST_DATA_DIR) + "/data/replays/r" +
                                 std::to_string(routeNumber) + ".replay";
        std::vector<unsigned char> bytes = ReadWholeFile(path);
        EXPECT_FALSE(bytes.empty()) << path;
        return bytes;
    }

    // Keeps a golden replay as the route's replay.
    void KeepGolden(int routeNumber) {
        WriteWholeFile(ReplayPath(routeNumber), GoldenReplay(routeNumber));
    }

    // Keeps a replay with an empty stream and the given header fields, saved
    // by the game's recorder into the route's slot.
    static void KeepReplay(int routeNumber, uint32_t time, uint32_t dist) {
        Replay_StartRecord(12345);
        Replay_Stop();
        Replay_SetParams(time, dist, static_cast<uint32_t>(routeNumber));
        ASSERT_EQ(Replay_Save(static_cast<unsigned short>(routeNumber)), 0);
        Replay_Reset();
    }

    TestTempDir temp;
    ScopedEnv dataHome{"XDG_DATA_HOME", nullptr};
    std::string vendor;   // ends with '/'
    std::string replays;  // the replay folder, no '/' at the end
};

#endif
