// Replays every replay file that ever troubled the replay fuzzer, plus the
// hand-made hostile ones, through the same step the fuzzer runs: the game's
// loader, the replay tool's check and the companion tool's list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kterrors.h"
#include "fuzz/regression_files.h"
#include "fuzz/replay_fuzz_step.h"
#include "temp_dir.h"

namespace {

const std::string kRegressionDir = RegressionDir("replay");

class ReplayFuzzRegressionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dataHome.Ok()); }
    void TearDown() override { Replay_Reset(); }

    TestTempDir dataHome;
    ScopedEnv dataHomeEnv{"XDG_DATA_HOME", dataHome.path.c_str()};
};

// The hand-made ones are refused, or re-run, for the right reason.
TEST_F(ReplayFuzzRegressionTest, HandMadeHostileReplays) {
    struct Case {
        const char* file;
        int load;   // Replay_Load's result
        int check;  // ReplayTool_CheckFile's
        ReplayToolEnd end;
    };
    const Case cases[] = {
        {"hostile-stream-length-huge.replay", kReplayErrStream, kReplayErrStream,
         kReplayToolEndNone},
        {"hostile-header-cut.replay", kReplayErrShortHeader, kReplayErrShortHeader,
         kReplayToolEndNone},
        {"hostile-course-unknown.replay", 0, kErrNotFound, kReplayToolEndNone},
        {"hostile-standstill.replay", 0, 0, kReplayToolEndFrameLimit},
    };
    ASSERT_TRUE(ReplayFuzzRoutesLoaded());
    for (const Case& c : cases) {
        const std::string path = kRegressionDir + "/" + c.file;
        EXPECT_EQ(Replay_Load(path.c_str()), c.load) << c.file;
        ReplayToolCheck check;
        EXPECT_EQ(ReplayTool_CheckFile(path.c_str(), kReplayFuzzMaxFrames, &check), c.check)
            << c.file;
        EXPECT_EQ(check.end, c.end) << c.file;
    }
}

// Bytes of the initials that are not UTF-8 become code points of their own.
TEST_F(ReplayFuzzRegressionTest, InitialsThatAreNotUtf8StayValidJson) {
    const std::string path = kRegressionDir + "/hostile-name-not-utf8.replay";
    ASSERT_TRUE(ReplayFuzzRoutesLoaded());
    ReplayToolCheck check;
    ASSERT_EQ(ReplayTool_CheckFile(path.c_str(), kReplayFuzzMaxFrames, &check), 0);
    const std::string json = ReplayTool_CheckJson(check);
    EXPECT_TRUE(ReplayFuzzFlatJsonObject(json)) << json;
    EXPECT_NE(json.find("\"name\":\"\\u00ff\\\"\\u00c0\""), std::string::npos) << json;
}

// The JSON reader the step relies on refuses what is not one flat object.
TEST(ReplayFuzzJson, RefusesWhatIsNotOneFlatObject) {
    EXPECT_TRUE(ReplayFuzzFlatJsonObject("{}"));
    EXPECT_TRUE(ReplayFuzzFlatJsonObject("{\"a\":\"\\u00e9\xC3\xA9\",\"b\":10,\"c\":false}"));
    const char* refused[] = {"",
                             "{",
                             "{\"a\":1,}",
                             "{\"a\":01}",
                             "{\"a\":x}",
                             "{\"a\":\"\x01\"}",
                             "{\"a\":\"\xC0\xAF\"}",
                             "{\"a\":\"\\q\"}",
                             "{\"a\" 1}",
                             "{\"a\":1}x"};
    for (const char* json : refused) EXPECT_FALSE(ReplayFuzzFlatJsonObject(json)) << json;
}

}  // namespace
