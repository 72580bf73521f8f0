// Replays every server answer that ever troubled the network client fuzzer,
// plus the hand-made hostile ones, through the same step the fuzzer runs:
// the answer comes from a scripted peer behind the network seam.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/netclient_fuzz_step.h"
#include "fuzz/regression_files.h"

namespace {

const std::string kRegressionDir = RegressionDir("netclient");

NetFuzzOutcome RunInput(const char* file) {
    const std::vector<uint8_t> input = ReadRegressionInput(kRegressionDir, file);
    EXPECT_EQ(NetFuzzStep(input.data(), input.size()), "") << file;
    return NetFuzzLastOutcome();
}

// A length below zero asks for no body: nothing is written.
TEST(NetClientFuzzRegressionTest, ANegativeLengthWritesNothing) {
    const NetFuzzOutcome outcome = RunInput("hostile-length-negative.bin");
    EXPECT_EQ(outcome.code, 0);
    EXPECT_TRUE(outcome.file.empty());
}

// A status line longer than its buffer is kept cut to the buffer.
TEST(NetClientFuzzRegressionTest, ALongStatusLineIsCut) {
    RunInput("hostile-status-line-long.bin");
    EXPECT_EQ(std::string(EEDL_HTTPResponceLine()).size(), kEEDLStatusLineSize - 1);
}

// A peer that fails before the promised length fails the download; what
// was written is no more than the body that came.
TEST(NetClientFuzzRegressionTest, APeerFailingInTheBodyFailsTheDownload) {
    const NetFuzzOutcome outcome = RunInput("hostile-peer-fails.bin");
    EXPECT_EQ(outcome.code, kEEDLRecvFailed);
    const std::string written(outcome.file.begin(), outcome.file.end());
    EXPECT_EQ(std::string("part").compare(0, written.size(), written), 0) << written;
}

// The identifier loses its trailing control bytes and goes into the entry
// page's address as one encoded parameter.
TEST(NetClientFuzzRegressionTest, AnIdentifierWithControlBytesIsTrimmedAndEncoded) {
    const NetFuzzOutcome outcome = RunInput("hostile-id-control-bytes.bin");
    ASSERT_TRUE(outcome.hasId);
    EXPECT_EQ(outcome.id, "a b&c=");
    NetFuzzScope scope;  // the address names the same server
    const std::string address = Tool_BrowserAddress(outcome.id.c_str());
    const std::string parameter = "&UNIQUE_ID=a%20b%26c%3D";
    ASSERT_GE(address.size(), parameter.size());
    EXPECT_EQ(address.substr(address.size() - parameter.size()), parameter) << address;
}

}  // namespace
