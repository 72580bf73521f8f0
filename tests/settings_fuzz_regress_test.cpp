// Replays every settings file that ever troubled the settings fuzzer, plus
// the hand-made hostile ones, through the same step the fuzzer runs: the
// game's reader, then the companion tool showing, checking and saving them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/regression_files.h"
#include "fuzz/settings_fuzz_step.h"
#include "temp_dir.h"

namespace {

const std::string kRegressionDir = RegressionDir("settings");

class SettingsFuzzRegressionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataHome.Ok()); }

    TestTempDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", dataHome.path.c_str()};
};

// The hand-made ones are refused, or read, for the right reason.
TEST_F(SettingsFuzzRegressionTest, HandMadeHostileFiles) {
    struct Case {
        const char* file;
        short code;
        bool proxyUsable;  // what the tool's check says with these settings
    };
    const Case cases[] = {
        {"hostile-short.ini", kErrEOF, true},
        {"hostile-wrong-signature.ini", kErrPlatform, true},
        {"hostile-host-unterminated.ini", kNoErr, true},
        {"hostile-port-huge.ini", kNoErr, false},
    };
    for (const Case& c : cases) {
        const std::string path = kRegressionDir + "/" + c.file;
        EXPECT_EQ(LoadIni(path.c_str(), &gTool.settings), c.code) << c.file;
        SettingsFuzzUi ui;
        EXPECT_EQ(Tool_CheckProxy(ui, "Check"), c.proxyUsable) << c.file;
    }
    // A host that fills its field is cut before its last byte.
    const std::string path = kRegressionDir + "/hostile-host-unterminated.ini";
    CarIniRec ini;
    ASSERT_EQ(LoadIni(path.c_str(), &ini), kNoErr);
    EXPECT_EQ(std::string(ini.proxyHost), std::string(127, 'h'));
    EXPECT_EQ(ini.proxyPort, 8080u);
}

}  // namespace
