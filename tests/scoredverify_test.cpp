// Verifying uploaded replays by re-running them: every golden run is
// accepted with the run the replay tool pins for it, a corpus of forgeries is
// refused for the right reason, and many verifications at once on several
// threads see exactly what one at a time sees.
// Test label: threads (the thread sanitizer build runs this file).
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "game/car.replay.h"
#include "scored_test_support.h"
#include "server/scored_verify.h"
#include "temp_dir.h"
#include "tools/replaytool/replaycheck.h"
#include "tools/replaytool/replaymake.h"

namespace {

const uint32_t kGoldenRoutes[] = {800, 802, 804, 806, 808, 801, 803, 805,
                                  807, 809, 811, 812, 813, 814, 815};

ScoredVerdict Verify(const std::string& replay, ScoredRunRec* run,
                     uint64_t maxFrames = kReplayToolDefaultMaxFrames) {
    return ScoredVerify_Replay(ScoredTestRoutes(),
                               reinterpret_cast<const unsigned char*>(replay.data()), replay.size(),
                               maxFrames, run);
}

// What the game's own replay checker sees in the same file.
ReplayToolCheck CheckWithTheTool(const std::string& replay) {
    TestTempDir temp;
    const std::string path = temp.File("r.replay");
    std::ofstream(path, std::ios::binary) << replay;
    // The tool works on the game's own route table.
    static const bool loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH) == 0;
    EXPECT_TRUE(loaded);
    ReplayToolCheck check;
    ReplayTool_CheckFile(path.c_str(), kReplayToolDefaultMaxFrames, &check);
    return check;
}

// A replay the game would write for this run of frames on the route.
std::string Recorded(uint32_t routeNumber, uint32_t seed, const ReplayToolButtons& frames,
                     ReplayToolRun* run) {
    static const bool loaded = ReplayTool_LoadRoutes(VANTOR_CAR_DAT_PATH) == 0;
    EXPECT_TRUE(loaded);
    const ReplayToolMakeParams params = {routeNumber, seed, 0, kReplayToolDefaultMaxFrames};
    std::string error;
    EXPECT_EQ(ReplayTool_Record(params, frames, run, nullptr, &error), 0) << error;
    TestTempDir temp;
    const std::string path = temp.File("made.replay");
    EXPECT_EQ(Replay_Save(path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ScoredVerifyTest, EveryGoldenRunIsAcceptedAsTheToolSeesIt) {
    for (uint32_t route : kGoldenRoutes) {
        SCOPED_TRACE(route);
        const std::string replay = ScoredTestGolden(route);
        ASSERT_GE(replay.size(), 64u);
        ScoredRunRec run;
        const ScoredVerdict verdict = Verify(replay, &run);
        ASSERT_EQ(verdict, kScoredAccepted) << ScoredVerify_VerdictText(verdict);
        const ReplayToolCheck check = CheckWithTheTool(replay);
        EXPECT_EQ(run.frames, check.frames);
        EXPECT_EQ(run.time, check.time);
        EXPECT_EQ(run.distance, check.distance);
        EXPECT_EQ(run.end, check.end);
        EXPECT_EQ(run.routeIndex, static_cast<int>(route - 800));
        EXPECT_EQ(run.finished, route < 810);
    }
}

struct Forgery {
    const char* name;
    std::string replay;
    ScoredVerdict verdict;  // kScoredAccepted: any refusal will do
};

std::vector<Forgery> ForgedReplays() {
    const std::string r800 = ScoredTestGolden(800);
    const std::string r811 = ScoredTestGolden(811);
    std::vector<Forgery> forged;

    std::string time = r800;
    ScoredTestPutWord(&time, 4, ScoredTestWord(r800, 4) - 1);
    forged.push_back({"header time one frame faster", time, kScoredWrongTime});

    std::string distance = r811;
    ScoredTestPutWord(&distance, 8, ScoredTestWord(r811, 8) + 100);
    forged.push_back({"header distance farther", distance, kScoredWrongDistance});

    // Stream bytes that change the run, check value recomputed: the brake
    // instead of the accelerator, a button change one frame later, the
    // other button.
    const struct {
        const std::string* replay;
        size_t offset;
        unsigned char value;
    } edits[] = {{&r800, 65, 0x81}, {&r811, 70, 51}, {&r811, 71, 0x82}};
    for (const auto& edit : edits) {
        std::string stream = *edit.replay;
        if (edit.offset >= stream.size()) continue;
        stream[edit.offset] = static_cast<char>(edit.value);
        ScoredTestResign(&stream);
        forged.push_back(
            {"one stream byte changed, check value recomputed", stream, kScoredAccepted});
    }
    std::string unsigned0 = r800;
    unsigned0[70] = static_cast<char>(unsigned0[70] ^ 0x04);
    forged.push_back({"one stream byte changed, old check value", unsigned0, kScoredBadCheckValue});

    std::string seed = r811;
    ScoredTestPutWord(&seed, 52, ScoredTestWord(r811, 52) + 1);
    forged.push_back({"seed changed, old check value", seed, kScoredBadCheckValue});

    for (uint32_t course : {810u, 816u, 839u, 840u, 799u, 0u, 0xFFFFFFFFu}) {
        std::string unknown = r800;
        ScoredTestPutWord(&unknown, 12, course);
        ScoredTestResign(&unknown);
        forged.push_back({"unknown route", unknown, kScoredUnknownRoute});
    }

    forged.push_back(
        {"truncated by one byte", r800.substr(0, r800.size() - 1), kScoredWrongLength});
    forged.push_back({"truncated inside the header", r800.substr(0, 40), kScoredTooShort});
    forged.push_back({"empty", std::string(), kScoredTooShort});
    forged.push_back({"padded after the stream", r800 + "x", kScoredWrongLength});
    std::string huge = r800;
    ScoredTestPutWord(&huge, 60, 0x7FFFFFFFu);
    forged.push_back({"stream claiming a huge length", huge, kScoredWrongLength});
    std::string signature = r800;
    signature[0] = 'X';
    forged.push_back({"no signature", signature, kScoredNoSignature});

    // The stream cut short (re-signed): the run is still going when the
    // buttons end.
    std::string shortened = r811.substr(0, 64 + (r811.size() - 64) / 2);
    ScoredTestPutWord(&shortened, 60, static_cast<uint32_t>(shortened.size() - 64));
    ScoredTestResign(&shortened);
    forged.push_back({"stream cut short", shortened, kScoredOutOfInput});
    return forged;
}

TEST(ScoredVerifyTest, ForgedReplaysAreRefused) {
    for (const Forgery& forgery : ForgedReplays()) {
        ScoredRunRec run;
        const ScoredVerdict verdict = Verify(forgery.replay, &run);
        if (forgery.verdict == kScoredAccepted) {
            EXPECT_NE(verdict, kScoredAccepted) << forgery.name;
        } else {
            EXPECT_EQ(verdict, forgery.verdict)
                << forgery.name << ": " << ScoredVerify_VerdictText(verdict);
        }
    }
}

TEST(ScoredVerifyTest, ACrashClaimingTheFinishIsRefused) {
    // Flat out from the second frame (a button held from the start counts
    // only once released): route 802 breaks the car long before the end.
    ReplayToolButtons frames(4000, kReplayToolAccelerate);
    frames[0] = 0;
    ReplayToolRun run;
    std::string replay = Recorded(802, 4711u, frames, &run);
    ASSERT_EQ(run.end, kReplayToolEndCrash);
    ScoredRunRec seen;
    EXPECT_EQ(Verify(replay, &seen), kScoredNotFinished);
    // Claiming the finish in the header (not covered by the check value)
    // changes nothing.
    ScoredTestPutWord(&replay, 8, static_cast<uint32_t>(ScoredTestRoutes().length[2] + 16));
    EXPECT_EQ(Verify(replay, &seen), kScoredNotFinished);
    EXPECT_FALSE(seen.finished);
}

// A replay file of our own making: header words, then the stream.
std::string MadeReplay(uint32_t course, uint32_t seed, uint32_t time, uint32_t distance,
                       const std::string& stream) {
    std::string replay(64, '\0');
    replay.replace(0, 4, "VNTR");
    ScoredTestPutWord(&replay, 4, time);
    ScoredTestPutWord(&replay, 8, distance);
    ScoredTestPutWord(&replay, 12, course);
    ScoredTestPutWord(&replay, 52, seed);
    ScoredTestPutWord(&replay, 60, static_cast<uint32_t>(stream.size()));
    replay += stream;
    ScoredTestResign(&replay);
    return replay;
}

TEST(ScoredVerifyTest, AReplayThatEndsBeforeItsRunIsRefused) {
    // 128 frames standing still: a run without end has not ended.
    ScoredRunRec seen;
    EXPECT_EQ(Verify(MadeReplay(811, 5u, 0, 0, std::string(1, '\x7F')), &seen), kScoredOutOfInput);
    EXPECT_EQ(seen.frames, 128u);
    EXPECT_EQ(Verify(MadeReplay(801, 5u, 0, 0, std::string()), &seen), kScoredOutOfInput);
}

TEST(ScoredVerifyTest, AStreamChangeThatLeavesTheRunAloneIsStillThatRun) {
    // One more frame standing at the start: the clock has not started, so
    // time and distance are those of the genuine run. The server ranks what
    // it saw happen, and this is the same run.
    std::string replay = ScoredTestGolden(800);
    ASSERT_EQ(replay[64], 0);
    replay[64] = 1;
    ScoredTestResign(&replay);
    ScoredRunRec seen;
    EXPECT_EQ(Verify(replay, &seen), kScoredAccepted);
    EXPECT_EQ(seen.time, ScoredTestWord(replay, 4));
}

TEST(ScoredVerifyTest, TheFrameLimitStopsALongRun) {
    const std::string replay = ScoredTestGolden(809);
    ScoredRunRec run;
    EXPECT_EQ(Verify(replay, &run, 1000), kScoredFrameLimit);
    EXPECT_EQ(run.frames, 1000u);
}

std::string KeyOf(const std::string& replay) {
    ScoredRunRec run;
    EXPECT_EQ(Verify(replay, &run), kScoredAccepted);
    return ScoredVerify_RunKey(run);
}

TEST(ScoredVerifyTest, EveryFormOfARunHasTheKeyOfThatRun) {
    for (uint32_t route : {800u, 805u, 812u}) {
        const std::string golden = ScoredTestGolden(route);
        const std::string key = KeyOf(golden);
        EXPECT_EQ(key.size(), 32u);
        for (const ScoredTestForm& form : ScoredTestFormsOfOneRun(golden, route == 800)) {
            SCOPED_TRACE(std::to_string(route) + ": " + form.what);
            EXPECT_EQ(KeyOf(form.replay), key);
        }
    }
}

TEST(ScoredVerifyTest, RunKeysTellOtherRunsApart) {
    const std::string r800 = ScoredTestGolden(800);
    // One more frame standing at the start is another run, as is the same
    // stream on a route generated from another seed.
    std::string longer = r800;
    ASSERT_EQ(longer[64], 0);
    longer[64] = 1;
    ScoredTestResign(&longer);
    EXPECT_NE(KeyOf(longer), KeyOf(r800));
    EXPECT_NE(KeyOf(ScoredTestGolden(802)), KeyOf(r800));

    const std::string r805 = ScoredTestGolden(805);
    std::string reseeded = r805;
    ScoredTestPutWord(&reseeded, 52, ScoredTestWord(r805, 52) + 1);
    ScoredTestResign(&reseeded);
    // Another route altogether, so the run need not even finish: its key is
    // made all the same, and it is not the first one's.
    ScoredRunRec run;
    Verify(reseeded, &run);
    ASSERT_TRUE(run.simulated);
    EXPECT_NE(ScoredVerify_RunKey(run), KeyOf(r805));
}

TEST(ScoredVerifyTest, TheKeptFileIsTheRunCutAtItsEndAndVerifiesAsIt) {
    for (uint32_t route : kGoldenRoutes) {
        SCOPED_TRACE(route);
        const std::string golden = ScoredTestGolden(route);
        const std::string padded = ScoredTestRewritten(
            golden, [](std::string* s) { *s += std::string(300, '\x7F'); });
        ScoredRunRec run;
        ASSERT_EQ(Verify(padded, &run), kScoredAccepted);
        const std::string kept = ScoredVerify_CanonicalFile(run);
        ASSERT_EQ(kept.size(), 64u + run.stream.size());
        EXPECT_LE(kept.size(), golden.size());
        EXPECT_EQ(ScoredTestWord(kept, 20), 0u) << "no initials until entered";

        ScoredRunRec again;
        ASSERT_EQ(Verify(kept, &again), kScoredAccepted);
        EXPECT_EQ(again.time, run.time);
        EXPECT_EQ(again.distance, run.distance);
        EXPECT_EQ(again.frames, run.frames);
        EXPECT_EQ(ScoredVerify_CanonicalFile(again), kept) << "the kept form is its own";
        // The game's own checker plays it to the same end.
        const ReplayToolCheck check = CheckWithTheTool(kept);
        EXPECT_EQ(check.error, 0);
        EXPECT_TRUE(check.checkOk);
        EXPECT_EQ(check.time, run.time);
        EXPECT_EQ(check.distance, run.distance);
        EXPECT_EQ(check.end, run.end);
    }
}

// The game's own context must not move while the server verifies: its route
// seed runs on from run to run.
TEST(ScoredVerifyTest, VerifyingTouchesNoneOfTheGamesState) {
    Mode_Game_SetSeed(123456u);
    ScoredRunRec run;
    ASSERT_EQ(Verify(ScoredTestGolden(813), &run), kScoredAccepted);
    EXPECT_EQ(gRouteSeed, 123456u);
}

TEST(ScoredVerifyTest, ManyThreadsAtOnceSeeWhatOneSees) {
    std::vector<std::string> replays;
    std::vector<ScoredRunRec> alone;
    for (uint32_t route : kGoldenRoutes) {
        replays.push_back(ScoredTestGolden(route));
        ScoredRunRec run;
        ASSERT_EQ(Verify(replays.back(), &run), kScoredAccepted);
        alone.push_back(run);
    }
    // Forgeries too, so refusals race with acceptances.
    std::vector<std::pair<std::string, ScoredVerdict>> forged;
    for (const Forgery& forgery : ForgedReplays()) {
        ScoredRunRec run;
        forged.emplace_back(forgery.replay, Verify(forgery.replay, &run));
    }

    const int kThreads = 4;
    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                for (size_t k = 0; k < replays.size(); ++k) {
                    // Each thread walks the set from another place.
                    const size_t i = (k + static_cast<size_t>(t) * 4) % replays.size();
                    ScoredRunRec run;
                    const ScoredVerdict verdict = Verify(replays[i], &run);
                    if (verdict != kScoredAccepted || run.frames != alone[i].frames ||
                        run.time != alone[i].time || run.distance != alone[i].distance ||
                        run.end != alone[i].end) {
                        problems[t] += "route " + std::to_string(kGoldenRoutes[i]) + " differs; ";
                    }
                    const auto& f = forged[(k + static_cast<size_t>(t)) % forged.size()];
                    ScoredRunRec refused;
                    if (Verify(f.first, &refused) != f.second) problems[t] += "forgery differs; ";
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
}

}  // namespace
