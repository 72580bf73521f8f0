// vantor-replay: re-running replay files (golden runs of every kind of
// route), making replays from buttons text, the check value, damaged and
// hostile files, the report's JSON, and the built program itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "game/car.replay.h"
#include "temp_dir.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replaydriver.h"
#include "tools/replaytool/replaymake.h"

namespace {

// Re-runs saved replay files through the replay tool and compares the outcome with a table of
// pinned runs, both by calling the library and by starting the built program in a shell. Library
// tests go through one fixture, which loads the routes first and resets the recorder afterwards,
// because the recorder is global state that loading, recording and playback share. Tests of
// changed input copy a golden file into a temporary folder, alter some bytes and look at the check
// result and its JSON line. The program tests build on the same fixture and read exit status and
// output lines.
typedef std::vector<unsigned char> Bytes;

// The archive the library loads its routes from. The program tests pass the same path with --data,
// and ProgramPath takes the program's folder from it.
const char kCarDat[] = VANTOR_CAR_DAT_PATH;

// Replay and buttons text of one golden run differ only in extension: route 801 with ".buttons"
// gives a path ending in /data/replays/r801.buttons.
std::string GoldenPath(uint32_t route, const char* extension) {
    return std::string(VANTOR_TEST_DATA_DIR) + "/data/replays/r" + std::to_string(route) +
           extension;
}

// The value of a key in one of the report's JSON lines, as written (quotes
// included for strings); empty when the key is missing.
std::string JsonValue(const std::string& line, const std::string& key) {
    // The marker holds both quotes and the colon, so a key that is only the tail of a longer key
    // does not match. Quotes inside a string value are escaped, so text there cannot pass for a
    // key either.
    const std::string marker = "\"" + key + "\":";
    const size_t at = line.find(marker);
    if (at == std::string::npos) return "";
    size_t begin = at + marker.size();
    size_t end = begin;
    if (line[begin] == '"') {
        // A backslash skips two characters in the scan below, so an escaped quote does not end the
        // value.
        end = begin + 1;
        while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
        return line.substr(begin, end + 1 - begin);
    }
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
    return line.substr(begin, end - begin);
}

// Frames a replay in the recorder covers: playback until it goes idle.
uint64_t FramesCovered(std::vector<int>* buttons = nullptr) {
    // Plays whatever the recorder holds at the moment, so the caller must have loaded or recorded
    // a replay first.
    Replay_StartPlayback(nullptr);
    uint64_t frames = 0;
    for (;;) {
        int button0 = 0, button1 = 0;
        Replay_Process(&button0, &button1);
        // The mode is tested after the call, so the call that finds the stream used up is not
        // counted and its buttons are not kept.
        if (gReplayMode != kReplayPlaying) break;
        // Packed with button0 in bit 0 and button1 in bit 1, the layout of ReplayToolButtons
        // entries, so tests can compare the two directly.
        if (buttons != nullptr) buttons->push_back(button0 | (button1 << 1));
        ++frames;
    }
    return frames;
}

class ReplayToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checking and making a replay look up the route, so the archive has to be loaded before a
        // test body runs. A failed ASSERT here keeps the body from running.
        ASSERT_EQ(ReplayTool_LoadRoutes(kCarDat), kNoErr);
        ASSERT_TRUE(temp.Ok());
    }
    // gReplayData and gReplayMode outlive the fixture, and without the reset a test would start
    // with the replay left by the one before it.
    void TearDown() override { Replay_Reset(); }

    // The return value is dropped because callers read the failure from check.error, which lets a
    // test examine the error and the other fields together.
    ReplayToolCheck Check(const std::string& path,
                          uint64_t maxFrames = kReplayToolDefaultMaxFrames) {
        ReplayToolCheck check;
        ReplayTool_CheckFile(path.c_str(), maxFrames, &check);
        return check;
    }

    // A copy of a golden replay with one 32-bit header word replaced.
    std::string WithWord(uint32_t route, size_t offset, uint32_t value, const char* name) {
        // The file's check value is left as it was, so changing a word that it covers also makes
        // the check come out bad. EXPECT_GT does not stop the function, hence the second size test
        // before the write.
        Bytes bytes = ReadWholeFile(GoldenPath(route, ".replay"));
        EXPECT_GT(bytes.size(), offset + 4);
        if (bytes.size() > offset + 4) WriteBE32(bytes.data() + offset, value);
        const std::string path = temp.File(name);
        WriteWholeFile(path, bytes);
        return path;
    }

    TestTempDir temp;
};

// ---- golden runs ------------------------------------------------------------

struct GoldenRun {
    uint32_t route;
    uint32_t seed;
    uint64_t frames;    // frames simulated until the run was over
    // Smaller than frames in each row of the table: by 251 for the finishing runs (1502 - 1251 on
    // route 800) and by 57 for the crashes (6981 - 6924 on route 811). The two numbers are not
    // interchangeable.
    uint32_t time;      // the run's timer
    uint32_t distance;  // metres
    // Compared with the text of ReplayTool_EndName. Only "finish" makes the tests expect the
    // finished flag.
    const char* end;
};

// One finishing run of each fixed route and of each random-route generator,
// and one run of each infinite-route generator that ends in a crash. Made
// with `vantor-replay golden` (see tests/data/replays/README.md).
const GoldenRun kGoldenRuns[] = {
    {800, 1234567u, 1502, 1251, 800, "finish"},   {802, 2469134u, 1809, 1558, 1000, "finish"},
    {804, 3703701u, 2048, 1797, 1200, "finish"},  {806, 4938268u, 2441, 2190, 1500, "finish"},
    {808, 6172835u, 3003, 2752, 2000, "finish"},  {801, 7407402u, 1277, 1026, 500, "finish"},
    {803, 1u, 4415, 4164, 1000, "finish"},        {805, 1u, 3664, 3413, 1000, "finish"},
    {807, 11111103u, 3433, 3182, 1500, "finish"}, {809, 12345670u, 7042, 6791, 2000, "finish"},
    {811, 13580237u, 6981, 6924, 2513, "crash"},  {812, 3u, 11176, 11119, 2520, "crash"},
    {813, 17u, 10668, 10611, 2523, "crash"},      {814, 17283938u, 7319, 7262, 3240, "crash"},
    {815, 18518505u, 9099, 9042, 2548, "crash"},
};

// Keeps this table in step with the list in the tool. The sizes are asserted first because the
// loop indexes both tables with one counter. The tool stores an index that starts at 0, so index
// 11 stands for route 811.
TEST_F(ReplayToolTest, GoldenTableMatchesTheGoldenSet) {
    ASSERT_EQ(sizeof kGoldenRuns / sizeof kGoldenRuns[0],
              static_cast<size_t>(kReplayToolGoldenCount));
    for (int i = 0; i < kReplayToolGoldenCount; ++i) {
        EXPECT_EQ(kGoldenRuns[i].route,
                  static_cast<uint32_t>(kReplayToolGoldens[i].routeIndex + 800));
        EXPECT_EQ(kGoldenRuns[i].seed, kReplayToolGoldens[i].seed);
    }
}

// Pins the simulation itself: a change in driving, timing or random routes that alters one of
// these runs shows up here as a different frame count, time, distance or end.
TEST_F(ReplayToolTest, GoldenReplaysReRunToTheirPinnedRuns) {
    for (const GoldenRun& golden : kGoldenRuns) {
        SCOPED_TRACE(golden.route);
        const ReplayToolCheck check = Check(GoldenPath(golden.route, ".replay"));
        ASSERT_EQ(check.error, 0);
        EXPECT_TRUE(check.checkOk);
        EXPECT_EQ(check.route, golden.route);
        EXPECT_EQ(check.seed, golden.seed);
        EXPECT_EQ(check.frames, golden.frames);
        EXPECT_EQ(check.time, golden.time);
        EXPECT_EQ(check.distance, golden.distance);
        EXPECT_STREQ(ReplayTool_EndName(check.end), golden.end);
        EXPECT_EQ(check.finished, std::string(golden.end) == "finish");
        // The header is what the game writes for the run.
        EXPECT_EQ(check.headerTime, golden.time);
        EXPECT_EQ(check.headerDistance, golden.distance);
    }
}

// The opposite direction of the test above: buttons, route and seed must give the golden file
// again byte for byte, header included. The buttons text has exactly one line per simulated frame.
TEST_F(ReplayToolTest, GoldenReplaysAreExactlyWhatTheirButtonsMake) {
    for (const GoldenRun& golden : kGoldenRuns) {
        SCOPED_TRACE(golden.route);
        ReplayToolButtons frames;
        std::string error;
        ASSERT_EQ(
            ReplayTool_ReadButtons(GoldenPath(golden.route, ".buttons").c_str(), &frames, &error),
            0)
            << error;
        EXPECT_EQ(frames.size(), golden.frames);
        const std::string out = temp.File("made.replay");
        const ReplayToolMakeParams params = {golden.route, golden.seed, 0,
                                             kReplayToolDefaultMaxFrames};
        // Starts at a value that cannot be right, so the 0 expected below proves that
        // ReplayTool_MakeFile really stored the count.
        size_t unused = 99;
        ASSERT_EQ(ReplayTool_MakeFile(params, frames, out.c_str(), &unused, &error), 0) << error;
        EXPECT_EQ(unused, 0u);
        EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(GoldenPath(golden.route, ".replay")));
    }
}

// ---- make ---------------------------------------------------------------------

TEST_F(ReplayToolTest, MakeRecordsOneFrameBeyondTheEndAsTheGameDoes) {
    ReplayToolButtons frames;
    std::string error;
    ASSERT_EQ(ReplayTool_ReadButtons(GoldenPath(801, ".buttons").c_str(), &frames, &error), 0);
    const size_t runFrames = frames.size();
    // The frame call after the finish sees the brake; more lines follow.
    frames.push_back(kReplayToolBrake);
    // With the brake line there are 41 lines past the end. One goes into the recording as the
    // extra frame, so 40 must be reported as unused.
    for (int i = 0; i < 40; ++i) frames.push_back(kReplayToolAccelerate);

    const std::string out = temp.File("r801.replay");
    const ReplayToolMakeParams params = {801, 7407402u, 3, kReplayToolDefaultMaxFrames};
    size_t unused = 0;
    ASSERT_EQ(ReplayTool_MakeFile(params, frames, out.c_str(), &unused, &error), 0) << error;
    EXPECT_EQ(unused, 40u);

    const ReplayToolCheck check = Check(out);
    ASSERT_EQ(check.error, 0);
    EXPECT_TRUE(check.checkOk);
    EXPECT_EQ(check.color, 3u);
    EXPECT_EQ(check.name, 0u);
    // The re-run stops when the run is over and so does not count the extra recorded frame,
    // whereas the playback below covers runFrames + 1.
    EXPECT_EQ(check.frames, runFrames);
    EXPECT_EQ(check.headerTime, check.time);
    EXPECT_EQ(check.headerDistance, 500u);
    EXPECT_TRUE(check.finished);

    ASSERT_EQ(Replay_Load(out.c_str()), 0);
    std::vector<int> played;
    EXPECT_EQ(FramesCovered(&played), runFrames + 1);
    // Asserted, not just expected, because the lines below index the vector and take its last
    // element.
    ASSERT_EQ(played.size(), runFrames + 1);
    EXPECT_EQ(played.back(), kReplayToolBrake);
    for (size_t i = 0; i < runFrames; ++i) ASSERT_EQ(played[i], frames[i]) << i;
}

// The buttons text stops at the frame of the crash, so nothing is left for the extra frame. It is
// filled by repeating the last buttons, and playback is again one frame longer than the input.
TEST_F(ReplayToolTest, MakeWithoutALineAfterTheEndHoldsTheLastButtons) {
    ReplayToolButtons frames;
    std::string error;
    ASSERT_EQ(ReplayTool_ReadButtons(GoldenPath(811, ".buttons").c_str(), &frames, &error), 0);
    const std::string out = temp.File("r811.replay");
    const ReplayToolMakeParams params = {811, 13580237u, 0, kReplayToolDefaultMaxFrames};
    ASSERT_EQ(ReplayTool_MakeFile(params, frames, out.c_str(), nullptr, &error), 0) << error;
    ASSERT_EQ(Replay_Load(out.c_str()), 0);
    std::vector<int> played;
    EXPECT_EQ(FramesCovered(&played), frames.size() + 1);
    EXPECT_EQ(played.back(), frames.back());
}

struct MakeRefusal {
    uint32_t route;
    uint32_t color;
    const char* buttons;
    int code;
    // Looked up anywhere in the error text, so the wording around it may change.
    const char* message;
};

// The rows also fix the order of the checks. One line of buttons is far too short for a run, yet
// the unknown routes and colour 5 are reported by their own messages, so both are tested before
// the buttons run out. Only the last row, with a known route and colour, gets as far as that.
const MakeRefusal kMakeRefusals[] = {
    {799, 0, "01\n", kErrNotFound, "route 799 is not a known route"},
    {810, 0, "01\n", kErrNotFound, "route 810 is not a known route"},
    {816, 0, "01\n", kErrNotFound, "route 816 is not a known route"},
    {820, 0, "01\n", kErrNotFound, "route 820 is not a known route"},
    {840, 0, "01\n", kErrNotFound, "route 840 is not a known route"},
    {801, 5, "01\n", kErrParam, "colour 5"},
    {801, 0, "00\n01\n01\n01\n", kErrParam, "the buttons end after 4 frames"},
};

TEST_F(ReplayToolTest, MakeRefusesWhatTheGameCouldNotHaveWritten) {
    for (const MakeRefusal& refusal : kMakeRefusals) {
        SCOPED_TRACE(refusal.message);
        ReplayToolButtons frames;
        std::string error;
        // The text itself must parse, so that the refusal can only come from ReplayTool_MakeFile.
        ASSERT_EQ(ReplayTool_ParseButtons(refusal.buttons, "b", &frames, &error), 0);
        const std::string out = temp.File("refused.replay");
        const ReplayToolMakeParams params = {refusal.route, 1u, refusal.color,
                                             kReplayToolDefaultMaxFrames};
        EXPECT_EQ(ReplayTool_MakeFile(params, frames, out.c_str(), nullptr, &error), refusal.code);
        EXPECT_NE(error.find(refusal.message), std::string::npos) << error;
        // A refused make must leave nothing at the output path. All the rows use the same path, so
        // a file written for an earlier row would be noticed too.
        EXPECT_TRUE(ReadWholeFile(out).empty());
    }
}

TEST_F(ReplayToolTest, MakeStopsARunThatNeverEndsAtTheFrameLimit) {
    // There are 5000 frames of input against a limit of 1000, so the limit is what stops the run
    // and not the end of the buttons.
    const ReplayToolButtons frames(5000, 0);  // standing still on an infinite route
    std::string error;
    const ReplayToolMakeParams params = {811, 1u, 0, 1000};
    EXPECT_EQ(ReplayTool_MakeFile(params, frames, temp.File("x").c_str(), nullptr, &error),
              kErrParam);
    EXPECT_NE(error.find("frame limit of 1000"), std::string::npos) << error;
}

struct ButtonsCase {
    const char* text;
    const char* error;  // null: accepted
    // Read only for accepted text; rows with an error carry 0 here.
    size_t frames;
};

// Each line is exactly two characters, 0 or 1, and only a newline may end it, so a carriage return
// is refused. Line numbers count from 1 and an empty line counts as a line: "00\n\n01\n" fails at
// src:2.
const ButtonsCase kButtonsCases[] = {
    {"00\n01\n10\n11\n", nullptr, 4}, {"00\n01", nullptr, 2},  // last line without its newline
    {"", "src: no frames", 0},        {"00\n0\n", "src:2:", 0},
    {"00\n012\n", "src:2:", 0},       {"02\n", "src:1:", 0},
    {"1 1\n", "src:1:", 0},           {"00\n\n01\n", "src:2:", 0},
    {"00\r\n", "src:1:", 0},          {"00\n01\n11\nx1\n", "src:4:", 0},
};

TEST(ReplayToolButtons, TextIsStrict) {
    for (const ButtonsCase& c : kButtonsCases) {
        SCOPED_TRACE(c.text);
        ReplayToolButtons frames;
        std::string error;
        const int result = ReplayTool_ParseButtons(c.text, "src", &frames, &error);
        if (c.error == nullptr) {
            ASSERT_EQ(result, 0) << error;
            EXPECT_EQ(frames.size(), c.frames);
        } else {
            EXPECT_EQ(result, kErrFormat);
            // Compares only the start of the message, the source name and line number, and leaves
            // the explanation after it free.
            EXPECT_EQ(error.compare(0, std::strlen(c.error), c.error), 0) << error;
        }
    }
}

TEST(ReplayToolButtons, FormatAndParseRoundTrip) {
    // The left digit is the brake and the right one the accelerator, so 3, both held, is written
    // as "11".
    const ReplayToolButtons frames = {0, kReplayToolAccelerate, kReplayToolBrake, 3, 0};
    EXPECT_EQ(ReplayTool_FormatButtons(frames), "00\n01\n10\n11\n00\n");
    ReplayToolButtons parsed;
    std::string error;
    ASSERT_EQ(ReplayTool_ParseButtons(ReplayTool_FormatButtons(frames), "f", &parsed, &error), 0);
    EXPECT_EQ(parsed, frames);
}

// ---- check ---------------------------------------------------------------------

struct Mutation {
    const char* name;
    size_t offset;  // byte changed (XOR 1); offsets past 63 count into the stream
    bool checkOk;
    int headerMatches;  // -1: depends on the run the changed input makes
};

// The header takes up the first 64 bytes. Its numbers are big-endian, so offsets 7, 11, 15, 19 and
// 55 hit a low byte and change the value by one. A time of 1251 becomes 1250 while the re-run
// still takes 1251, so the header no longer matches, although the check value, which does not
// cover the time, stays good.
const Mutation kMutations[] = {
    {"stream byte", 64 + 5, false, -1},
    {"seed", 55, false, -1},
    {"course", 15, false, -1},  // 800 -> 801, a known route
    {"time", 7, true, 0},
    {"distance", 11, true, 0},
    {"colour", 19, true, 1},
    {"name", 20, true, 1},
    {"reserved word", 30, true, 1},
};

TEST_F(ReplayToolTest, CheckValueCoversStreamSeedAndCourse) {
    const Bytes original = ReadWholeFile(GoldenPath(800, ".replay"));
    // The highest offset in the table is 69, so each change below lands inside the file.
    ASSERT_GT(original.size(), 70u);
    for (const Mutation& m : kMutations) {
        SCOPED_TRACE(m.name);
        Bytes bytes = original;
        bytes[m.offset] ^= 1;
        const std::string path = temp.File("mutated.replay");
        WriteWholeFile(path, bytes);
        const ReplayToolCheck check = Check(path);
        // A wrong check value is a result and not an error: the replay is still simulated and the
        // JSON reports "bad".
        ASSERT_EQ(check.error, 0);
        EXPECT_TRUE(check.simulated);
        EXPECT_EQ(check.checkOk, m.checkOk);
        const std::string json = ReplayTool_CheckJson(check);
        EXPECT_EQ(JsonValue(json, "check"), m.checkOk ? "\"ok\"" : "\"bad\"");
        if (m.headerMatches >= 0) {
            EXPECT_EQ(JsonValue(json, "header_matches"), m.headerMatches ? "true" : "false")
                << json;
        }
    }
}

TEST_F(ReplayToolTest, ACourseThatIsNoRouteGivesAnErrorLine) {
    // Values on both sides of the known ranges, the gap at 810, and the two extremes of the 32-bit
    // field.
    const uint32_t courses[] = {0, 5, 799, 810, 816, 819, 820, 839, 840, 0xFFFFFFFFu};
    for (uint32_t course : courses) {
        SCOPED_TRACE(course);
        const std::string path = WithWord(800, 12, course, "course.replay");
        const ReplayToolCheck check = Check(path);
        EXPECT_EQ(check.error, kErrNotFound);
        EXPECT_FALSE(check.simulated);
        const std::string json = ReplayTool_CheckJson(check);
        EXPECT_EQ(JsonValue(json, "error"),
                  "\"course " + std::to_string(course) + " is not a known route\"");
        EXPECT_EQ(JsonValue(json, "route"), std::to_string(course));
        EXPECT_EQ(JsonValue(json, "check"), "\"bad\"");  // the course is covered too
        // JsonValue gives an empty string for a missing key: nothing was simulated, so the line
        // must have no frame count at all.
        EXPECT_EQ(JsonValue(json, "frames"), "");
    }
}

struct DamageCase {
    const char* name;
    size_t keepBytes;  // the file is cut to this many bytes (0: keep all)
    bool badSignature;
    int error;
};

// The header is 64 bytes long. At 30 bytes it is incomplete; at 64 it is complete and the failure
// moves on to the stream, as it does at 70, where part of the stream is there.
const DamageCase kDamageCases[] = {
    {"empty", 1, false, kReplayErrShortHeader},  // 1 byte kept, then cut below to 0
    {"inside the header", 30, false, kReplayErrShortHeader},
    {"header only", 64, false, kReplayErrStream},
    {"stream cut short", 70, false, kReplayErrStream},
    {"signature", 0, true, kReplayErrSignature},
};

TEST_F(ReplayToolTest, DamagedFilesGiveErrorLines) {
    const Bytes original = ReadWholeFile(GoldenPath(802, ".replay"));
    ASSERT_GT(original.size(), 80u);
    for (const DamageCase& c : kDamageCases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = original;
        // Since 0 in keepBytes means the whole file, the empty file cannot be given by its size
        // and is recognised by its name.
        if (c.keepBytes > 0) bytes.resize(std::strcmp(c.name, "empty") == 0 ? 0 : c.keepBytes);
        if (c.badSignature) bytes[3] = 'X';
        const std::string path = temp.File("damaged.replay");
        WriteWholeFile(path, bytes);
        const ReplayToolCheck check = Check(path);
        EXPECT_EQ(check.error, c.error);
        EXPECT_FALSE(check.simulated);
        const std::string json = ReplayTool_CheckJson(check);
        EXPECT_EQ(JsonValue(json, "error"), ReplayTool_JsonString(ReplayTool_ErrorText(c.error)));
        // A file that does not load has no check result, unlike an unknown course, which loads and
        // is reported as "bad".
        EXPECT_EQ(JsonValue(json, "check"), "");
        EXPECT_EQ(JsonValue(json, "file"), ReplayTool_JsonString(path));
    }
    const ReplayToolCheck folder = Check(temp.path);
    EXPECT_EQ(folder.error, kErrParam);
    EXPECT_EQ(JsonValue(ReplayTool_CheckJson(folder), "error"), "\"a folder, not a replay file\"");
    const ReplayToolCheck missing = Check(temp.File("no-such.replay"));
    // Only the message is pinned for a missing file; the code just has to be nonzero.
    EXPECT_NE(missing.error, 0);
    EXPECT_NE(ReplayTool_CheckJson(missing).find("cannot open the file"), std::string::npos);
}

TEST_F(ReplayToolTest, AStreamThatEndsBeforeTheRunIsOutOfInput) {
    ASSERT_EQ(Replay_Load(GoldenPath(804, ".replay").c_str()), 0);
    // Halves the stream but leaves the header alone, so the header still has the distance of the
    // full run, which the shortened run cannot reach.
    ASSERT_EQ(gReplayData.SetCount(gReplayData.count / 2), 0);
    // Counted before the save, while the recorder still holds the halved stream. The check of the
    // saved file must simulate exactly this many frames.
    const uint64_t covered = FramesCovered();
    const std::string path = temp.File("half.replay");
    ASSERT_EQ(Replay_Save(path.c_str()), 0);  // a fresh check value: only the run is short

    const ReplayToolCheck check = Check(path);
    ASSERT_EQ(check.error, 0);
    EXPECT_TRUE(check.checkOk);
    EXPECT_EQ(check.end, kReplayToolEndOutOfInput);
    EXPECT_FALSE(check.finished);
    EXPECT_EQ(check.frames, covered);
    EXPECT_LT(check.distance, check.headerDistance);
    EXPECT_EQ(JsonValue(ReplayTool_CheckJson(check), "end"), "\"out of input\"");
}

// An infinite route held at a standstill: 127 repeats of "buttons up" per
// byte, so the stream is far longer than the frame limit.
std::string WriteStandstill(const TestTempDir& temp, int bytes) {
    // Starting and stopping a recording gives the recorder its seed, 77. The stream that this
    // leaves is then thrown away and written by hand.
    Replay_StartRecord(77u);
    Replay_Stop();
    gReplayData.Clear();
    // One such byte covers 128 frames, the first and its 127 repeats, with no button held. The 100
    // bytes used by the tests therefore make 12800 frames.
    for (int i = 0; i < bytes; ++i) gReplayData[i] = 127;
    Replay_SetParams(0, 0, 811);
    const std::string path = temp.File("standstill.replay");
    EXPECT_EQ(Replay_Save(path.c_str()), 0);
    return path;
}

TEST_F(ReplayToolTest, ARunThatNeverEndsStopsAtTheFrameLimit) {
    const std::string path = WriteStandstill(temp, 100);  // 12,800 frames
    ReplayToolCheck check = Check(path, 1000);
    ASSERT_EQ(check.error, 0);
    EXPECT_EQ(check.end, kReplayToolEndFrameLimit);
    EXPECT_EQ(check.frames, 1000u);
    // The car has not moved, so the timer is still at 0 after 1000 simulated frames.
    EXPECT_EQ(check.time, 0u);
    EXPECT_EQ(check.distance, 0u);
    EXPECT_EQ(JsonValue(ReplayTool_CheckJson(check), "end"), "\"frame limit\"");

    // The same file under the default limit, which is high enough for the stream to run out first.
    // The end therefore changes from "frame limit" to "out of input".
    check = Check(path);
    EXPECT_EQ(check.end, kReplayToolEndOutOfInput);
    EXPECT_EQ(check.frames, 12800u);
}

// ---- JSON ----------------------------------------------------------------------

struct JsonCase {
    const char* text;
    const char* json;
};

// Well-formed UTF-8 passes through unchanged. A byte that is not part of a well-formed sequence is
// escaped on its own as the code point of the same number, so the three bytes of the surrogate
// become three escapes. Control characters without a short escape, and 0x7f, are escaped by number
// as well.
const JsonCase kJsonCases[] = {
    {"plain.replay", "\"plain.replay\""},
    {"a\"b\\c", "\"a\\\"b\\\\c\""},
    {"tab\tnew\nret\r", "\"tab\\tnew\\nret\\r\""},
    {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\""},
    {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x9a\x97\""},
    {"\xff", "\"\\u00ff\""},
    {"\xc3", "\"\\u00c3\""},                                   // cut short
    {"\xc0\x80", "\"\\u00c0\\u0080\""},                        // overlong
    {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
    {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // beyond U+10FFFF
};

TEST(ReplayToolJson, StringsAreAlwaysValidJson) {
    for (const JsonCase& c : kJsonCases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ReplayTool_JsonString(c.text), c.json);
    }
    // Outside the table because its text fields are C strings, which would end at the zero byte.
    // The length 3 keeps all of it.
    EXPECT_EQ(ReplayTool_JsonString(std::string("a\0b", 3)), "\"a\\u0000b\"");
}

TEST(ReplayToolJson, NameFieldIsTheInitials) {
    // The letters are read from the highest byte down and a zero byte ends them: 0x41, 0x42, 0x43
    // is "ABC", while 0x41420000 stops after "AB".
    EXPECT_EQ(ReplayTool_NameText(0x41424300u), "ABC");
    EXPECT_EQ(ReplayTool_NameText(0x41420000u), "AB");
    EXPECT_EQ(ReplayTool_NameText(0u), "");
    // The bytes 0x22, 0xFF and 0x0A are a quote, a byte that is not UTF-8 and a newline, so one
    // name goes through three kinds of escaping.
    EXPECT_EQ(ReplayTool_JsonString(ReplayTool_NameText(0x22FF0A00u)), "\"\\\"\\u00ff\\n\"");
}

// ---- the program -----------------------------------------------------------------

std::string ShellQuote(const std::string& text) {
    // Between single quotes the shell takes every character literally, so spaces and dollar signs
    // in a path need no further care.
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A single quote cannot appear inside single quotes, so the string is closed, an
            // escaped quote added and the string opened again: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "'";
}

struct CommandResult {
    // The exit status, or -1 when the command could not be started or did not exit normally.
    int status;
    std::vector<std::string> lines;
};

CommandResult RunCommand(const std::string& command) {
    CommandResult result = {-1, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    std::string line;
    // An int, so that EOF stays distinct from a byte of value 0xFF.
    int c;
    while ((c = std::fgetc(pipe)) != EOF) {
        if (c == '\n') {
            result.lines.push_back(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // Keeps a last line that has no newline; output ending in a newline adds no empty line.
    if (!line.empty()) result.lines.push_back(line);
    // pclose waits for the command and returns its wait status, from which the exit status still
    // has to be extracted.
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The program is built into the same folder as car.dat.
std::string ProgramPath() {
    const std::string dat = kCarDat;
    return dat.substr(0, dat.rfind('/')) + "/vantor-replay";
}

class ReplayToolProgramTest : public ReplayToolTest {
protected:
    void SetUp() override {
        ReplayToolTest::SetUp();
        // The program may be missing from a build; its tests are then skipped instead of failing.
        if (ReadWholeFile(ProgramPath()).empty()) GTEST_SKIP() << "vantor-replay is not built";
    }

    // Error output is dropped by default, so that tests can count the report lines exactly. With
    // withErrors it is mixed into the lines for tests that look at messages.
    CommandResult Run(const std::string& arguments, bool withErrors = false) {
        return RunCommand(ShellQuote(ProgramPath()) + " " + arguments +
                          (withErrors ? " 2>&1" : " 2>/dev/null"));
    }
};

// One call with all the golden files must print one line per file, in the order of the arguments.
// Each line has to equal the library's JSON for the same path, which also ties the program's
// default frame limit to a result the library reaches.
TEST_F(ReplayToolProgramTest, ChecksEveryGoldenLikeTheLibrary) {
    std::string arguments = "check --data " + ShellQuote(kCarDat);
    for (const GoldenRun& golden : kGoldenRuns) {
        arguments += " " + ShellQuote(GoldenPath(golden.route, ".replay"));
    }
    const CommandResult result = Run(arguments);
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), sizeof kGoldenRuns / sizeof kGoldenRuns[0]);
    for (size_t i = 0; i < result.lines.size(); ++i) {
        const GoldenRun& golden = kGoldenRuns[i];
        SCOPED_TRACE(golden.route);
        const std::string& line = result.lines[i];
        EXPECT_EQ(line, ReplayTool_CheckJson(Check(GoldenPath(golden.route, ".replay"))));
        EXPECT_EQ(JsonValue(line, "route"), std::to_string(golden.route));
        EXPECT_EQ(JsonValue(line, "time"), std::to_string(golden.time));
        EXPECT_EQ(JsonValue(line, "distance"), std::to_string(golden.distance));
        EXPECT_EQ(JsonValue(line, "end"), "\"" + std::string(golden.end) + "\"");
        EXPECT_EQ(JsonValue(line, "check"), "\"ok\"");
    }
}

// Status 0 means that no file had an error or a bad check value, 1 that a file could not be read
// as a replay, 3 that a check value was bad, and 2 that the command line was wrong. A good file
// comes first in both mixed calls, to show that it still gets its own line.
TEST_F(ReplayToolProgramTest, ExitStatusTellsErrorsFromBadCheckValues) {
    Bytes bytes = ReadWholeFile(GoldenPath(800, ".replay"));
    const std::string truncated = temp.File("truncated.replay");
    WriteWholeFile(truncated, Bytes(bytes.begin(), bytes.end() - 3));
    bytes[55] ^= 1;  // the seed
    const std::string bad = temp.File("bad.replay");
    WriteWholeFile(bad, bytes);
    const std::string good = ShellQuote(GoldenPath(800, ".replay"));
    const std::string data = "check --data " + ShellQuote(kCarDat) + " ";

    CommandResult result = Run(data + good + " " + ShellQuote(truncated));
    EXPECT_EQ(result.status, 1);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(JsonValue(result.lines[0], "check"), "\"ok\"");
    EXPECT_EQ(JsonValue(result.lines[1], "error"),
              ReplayTool_JsonString(ReplayTool_ErrorText(kReplayErrStream)));

    result = Run(data + good + " " + ShellQuote(bad));
    EXPECT_EQ(result.status, 3);
    ASSERT_EQ(result.lines.size(), 2u);
    EXPECT_EQ(JsonValue(result.lines[1], "check"), "\"bad\"");

    result = Run(data + "--max-frames 500 " + ShellQuote(WriteStandstill(temp, 100)));
    // Stopping at the frame limit is a normal outcome: the check value is good, so the status
    // stays 0.
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(JsonValue(result.lines[0], "end"), "\"frame limit\"");
    EXPECT_EQ(JsonValue(result.lines[0], "frames"), "500");

    EXPECT_EQ(Run(data).status, 2);  // no files
    EXPECT_EQ(Run("check --max-frames -5 " + good).status, 2);
    EXPECT_EQ(Run("frobnicate " + good).status, 2);
}

TEST_F(ReplayToolProgramTest, MakeWritesTheGoldenAgainAndRefusesBadButtons) {
    const std::string out = temp.File("r801.replay");
    CommandResult result =
        Run("make --data " + ShellQuote(kCarDat) + " --route 801 --seed 7407402 --buttons " +
            ShellQuote(GoldenPath(801, ".buttons")) + " -o " + ShellQuote(out));
    EXPECT_EQ(result.status, 0);
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(JsonValue(result.lines[0], "end"), "\"finish\"");
    EXPECT_EQ(ReadWholeFile(out), ReadWholeFile(GoldenPath(801, ".replay")));

    const std::string buttons = temp.File("bad.buttons");
    // The third line is the bad one, so the message must start its position with the file's path
    // and ":3:". The message goes to the error output, which is why this call asks for it.
    WriteTextFile(buttons, "00\n01\n0x\n");
    result = Run("make --data " + ShellQuote(kCarDat) + " --route 801 --seed 1 --buttons " +
                     ShellQuote(buttons) + " -o " + ShellQuote(temp.File("never.replay")),
                 true);
    EXPECT_EQ(result.status, 1);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_NE(result.lines[0].find(buttons + ":3:"), std::string::npos) << result.lines[0];
    EXPECT_TRUE(ReadWholeFile(temp.File("never.replay")).empty());
}

TEST_F(ReplayToolProgramTest, FindsTheArchiveLikeTheGameOrSaysItIsMissing) {
    // A copy of the program in a folder without car.dat, with empty data
    // folders around it.
    const std::string program = temp.File("vantor-replay");
    WriteWholeFile(program, ReadWholeFile(ProgramPath()));
    // The copy was written as plain bytes, so it is made executable here before the shell can
    // start it.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string dataHome = temp.File("data");
    ASSERT_EQ(mkdir(dataHome.c_str(), 0755), 0);
    // Points each folder setting at the temporary folder, so that a car.dat installed on the
    // machine is not found. The command also changes directory, so the paths given to it must be
    // absolute.
    const std::string environment =
        "cd " + ShellQuote(temp.path) + " && HOME=" + ShellQuote(temp.path) +
        " XDG_DATA_HOME=" + ShellQuote(dataHome) + " XDG_DATA_DIRS=" + ShellQuote(dataHome) + " ";
    const std::string check =
        ShellQuote(program) + " check " + ShellQuote(GoldenPath(800, ".replay")) + " 2>&1";

    CommandResult result = RunCommand(environment + check);
    EXPECT_EQ(result.status, 2);
    ASSERT_FALSE(result.lines.empty());
    EXPECT_NE(result.lines[0].find("car.dat not found"), std::string::npos) << result.lines[0];

    // The game's own search: the user's data folder.
    const std::string vantorData = dataHome + "/vantor";
    ASSERT_EQ(mkdir(vantorData.c_str(), 0755), 0);
    WriteWholeFile(vantorData + "/car.dat", ReadWholeFile(kCarDat));
    result = RunCommand(environment + check);
    EXPECT_EQ(result.status, 0);
    // Error output is included in these lines, so exactly one line also means that the program
    // printed no message besides its report.
    ASSERT_EQ(result.lines.size(), 1u);
    EXPECT_EQ(JsonValue(result.lines[0], "check"), "\"ok\"");
}

}  // namespace
