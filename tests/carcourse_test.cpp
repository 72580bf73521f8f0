// Routes: the game's random generator, the five generators, the route reader
// over fixed and generated routes, the route loader and the boot's route table
// read from the real car.dat.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "engine/ldaloader.h"
#include "game/car.course.h"
#include "temp_dir.h"
#include "tools/databuild/routetext.h"
#include "tools/datawriters/ldawriter.h"

namespace {

// The build has to define both macros as string literals, since a char array can only be
// initialised from one. The first names the finished archive, the second the folder with the route
// texts, so the archive tests can compare what was packed with what the texts compile to.
const char kCarDat[] = VANTOR_CAR_DAT_PATH;
const char kDataDir[] = VANTOR_DATA_SOURCE_DIR;

// A fixed-kind index that the archive never fills: free for made-up routes.
const int kScratchRoute = 20;

// Everything the reader hands to the run, in order.
struct SinkLog {
    // signs and signDistances run in parallel: entry i of one belongs to entry i of the other. The
    // sign callback receives no distance, so whoever drives the reader must set distance before
    // each call that may put up a sign, or the recorded place is that of an earlier column.
    std::vector<int> signs;
    std::vector<uint32_t> signDistances;
    std::vector<uint32_t> covered;
    uint32_t distance = 0;
};

void LogSign(void* user, int kind) {
    SinkLog* log = static_cast<SinkLog*>(user);
    log->signs.push_back(kind);
    log->signDistances.push_back(log->distance);
}

void LogCovered(void* user, uint32_t block) {
    static_cast<SinkLog*>(user)->covered.push_back(block);
}

// The sink keeps a bare pointer to the log and hands it back as user on each callback. The log
// must therefore outlive the sink and stay at the same address.
CourseSink MakeSink(SinkLog* log) {
    CourseSink sink;
    sink.user = log;
    sink.PutSign = LogSign;
    sink.ShowCovered = LogCovered;
    return sink;
}

// Packs a route entry as the reader expects it: signed value in the upper 16 bits, metres in the
// lower 16. Entry(256, 50) gives 0x01000032 and Entry(-2, 0) gives 0xFFFE0000. Going through
// uint16_t first keeps the sign bits of a negative value out of the bits above 32 where unsigned
// long is 64 bits wide.
unsigned long Entry(int value, unsigned length) {
    return (static_cast<unsigned long>(static_cast<uint16_t>(value)) << 16) | (length & 0xFFFFu);
}

// Clearing first matters because assigning by index only overwrites: a shorter route would
// otherwise keep the tail of the longer one before it. The length is summed again afterwards so
// that gCourseLen stays in step with the entries.
void FillRoute(int index, const std::vector<unsigned long>& entries) {
    gCourse[index].Clear();
    for (size_t i = 0; i < entries.size(); ++i) gCourse[index][static_cast<int>(i)] = entries[i];
    gCourseLen[index] = Course_SumLengths(gCourse[index]);
}

// Drives the reader one column at a time, the way the run's column step does,
// and remembers each column's slope and where the finish was first reported.
struct ReaderRun {
    CourseReaderRec reader;
    SinkLog log;
    CourseSink sink;
    std::vector<int32_t> slopes;  // slope of the column read at distance i
    int64_t firstFinish = -1;     // distance counter before the first finishing column
    int finishReports = 0;

    // The sink points at this object's own log, so a ReaderRun must not be copied: the copy's sink
    // would still write into the first object's log. The reader is reset here, which makes each
    // ReaderRun a fresh start of a route.
    ReaderRun() : sink(MakeSink(&log)) { Course_ResetReader(&reader); }

    // The distance comes from the number of slopes stored so far, so a second call carries on
    // where the first stopped instead of starting the route again. With frameSigns set, the sign
    // step runs after the column and sees the distance already advanced by one, so 30000 columns
    // end with a call at distance 30000 and still reach the block that begins there.
    void Columns(int routeIndex, uint32_t count, bool frameSigns = false) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t distance = static_cast<uint32_t>(slopes.size());
            log.distance = distance;
            // -7 is a value the reader never reports. If a call left finish unwritten, the check
            // for 0 or 1 below would fail instead of passing on a leftover zero.
            int finish = -7;
            slopes.push_back(
                Course_ReadColumn(&gCourseContext, &reader, routeIndex, distance, &sink, &finish));
            EXPECT_TRUE(finish == 0 || finish == 1);
            if (finish) {
                if (firstFinish < 0) firstFinish = distance;
                ++finishReports;
            }
            if (frameSigns) {
                log.distance = distance + 1;
                Course_FrameSigns(&gCourseContext, &reader, routeIndex, distance + 1, &sink);
            }
        }
    }
};

class CourseTableTest : public ::testing::Test {
protected:
    // The routes and their lengths are globals shared by the whole test program, so the lengths
    // are put back to their starting values both before and after each test. TearDown itself
    // empties only the scratch route; a test that needs entries at another index has to load them
    // itself.
    void SetUp() override { Course_SetupLengths(); }
    void TearDown() override {
        gCourse[kScratchRoute].Clear();
        Course_SetupLengths();
    }
};

// ---- random generator ------------------------------------------------------

TEST(CourseRandTest, SequenceFromKnownSeeds) {
    struct Case {
        uint32_t seed;
        std::vector<uint32_t> states;
    };
    // Each state is the one before times 1237 plus 49251, modulo 2^32. From seed 1 that gives
    // 50488, then 50488 x 1237 + 49251 = 62502907. From 0xFFFFFFFF, which acts as -1, it gives
    // 49251 - 1237 = 48014.
    const Case cases[] = {
        {1, {50488u, 62502907u, 6733882u, 4034893989u, 411915692u}},
        {0xFFFFFFFFu, {48014u, 59442569u}},  // wraps modulo 2^32
        {0, {49251u}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mode_Game_SetSeed(c.seed), c.seed);
        for (uint32_t expected : c.states) {
            EXPECT_EQ(Mode_Game_Rand(), expected) << "seed " << c.seed;
            // The number returned is the whole new state, and gRouteSeed is where it is kept.
            // Later tests rely on this when they read gRouteSeed to find out whether, or how
            // often, something drew.
            EXPECT_EQ(gRouteSeed, expected);
        }
    }
}

TEST(CourseRandTest, RangeUsesTheShiftedStateAndSkipsEmptyRanges) {
    Mode_Game_SetSeed(2);
    // 2 x 1237 + 49251 = 51725; shifted: 25862.
    EXPECT_EQ(Mode_Game_RandRange(1000), 25862u % 1000u);
    const uint32_t before = gRouteSeed;
    EXPECT_EQ(Mode_Game_RandRange(0), 0u);
    EXPECT_EQ(Mode_Game_RandRange(-5), 0u);
    EXPECT_EQ(gRouteSeed, before) << "an empty range must not draw";
    // The top bit of the state never reaches the result.
    Mode_Game_SetSeed(0xFFFFFFFFu);
    // The state after this seed is 48014, halved to 24007. That is below the range limit, so the
    // remainder leaves it unchanged and the shift can be seen on its own.
    EXPECT_EQ(Mode_Game_RandRange(0x7FFFFFFF), 48014u >> 1);
}

// ---- generators: recorded sequences ----------------------------------------

// Seven fetches at rising distances from one seed, recorded from a separate
// model of the generators. Any change in the order of the draws (or in which
// draws are made) changes these numbers.
TEST(CourseGeneratorTest, RecordedSequencesFromOneSeed) {
    const uint32_t kSeed = 20261215u;
    // One distance for each fetch. They rise far enough to take the generators from their gentle
    // start to the capped ranges far out, and 2500 falls in a steep phase of generator B: 2500 /
    // 800 = 3.
    const uint32_t distances[] = {0, 1700, 2500, 5000, 9000, 30000, 70000};
    struct Case {
        char name;
        std::vector<CourseSegment> segments;
        uint32_t seedAfter;
    };
    const Case cases[] = {
        {'A',
         {{24, 152}, {-96, 129}, {48, 82}, {-144, 107}, {184, 184}, {112, 101}, {-152, 170}},
         1197619861u},
        {'B',
         {{8, 122}, {-80, 119}, {136, 30}, {-96, 77}, {176, 74}, {-24, 51}, {136, 80}},
         1197619861u},
        {'C',
         {{-160, 50}, {320, 112}, {128, 269}, {-192, 51}, {-160, 292}, {224, 104}, {256, 61}},
         290134482u},
        {'D',
         {{16, 192}, {-88, 109}, {8, 242}, {104, 207}, {16, 164}, {192, 81}, {-168, 150}},
         1197619861u},
        {'E',
         {{16, 122}, {-88, 89}, {8, 82}, {104, 147}, {16, 124}, {192, 51}, {-168, 90}},
         1197619861u},
    };
    for (const Case& c : cases) {
        Mode_Game_SetSeed(kSeed);
        // Generators B and D count their fetches in the reader, so each sequence needs a freshly
        // reset one. A, C and E take no reader and depend on the distance and the random state
        // alone.
        CourseReaderRec reader;
        Course_ResetReader(&reader);
        for (size_t i = 0; i < c.segments.size(); ++i) {
            CourseSegment s{};
            switch (c.name) {
            case 'A':
                s = Course_GenerateA(&gCourseContext, distances[i]);
                break;
            case 'B':
                s = Course_GenerateB(&gCourseContext, distances[i], &reader);
                break;
            case 'C':
                s = Course_GenerateC(&gCourseContext, distances[i]);
                break;
            case 'D':
                s = Course_GenerateD(&gCourseContext, distances[i], &reader);
                break;
            default:
                s = Course_GenerateE(&gCourseContext, distances[i]);
                break;
            }
            EXPECT_EQ(s.targetSlope, c.segments[i].targetSlope) << c.name << " fetch " << i;
            EXPECT_EQ(s.columns, c.segments[i].columns) << c.name << " fetch " << i;
        }
        // The state after n draws depends only on the seed and n, so the end state checks the
        // count of draws even where the segments happen to match. A, B, D and E end in the same
        // state from the same seed; C ends in another.
        EXPECT_EQ(gRouteSeed, c.seedAfter) << c.name << ": wrong number of draws";
    }
}

// ---- generators: ranges over many seeds ------------------------------------

struct SlopeRange {
    int32_t steps;  // |T| <= steps x 8 and T a multiple of 8
    int32_t columnsMin;
    int32_t columnsMax;
};

TEST(CourseGeneratorTest, SymmetricGeneratorsStayInTheirRanges) {
    struct Case {
        char name;
        uint32_t distance;
        SlopeRange range;
    };
    // The rows for A fit distance / 200 + 4 steps with a ceiling of 24: 199 still gives 4, 1000
    // gives 9, 4000 gives 24. Those for E fit distance / 200 + 3 with a ceiling of 32, reached at
    // 5800. The very large distances show that the ceiling holds.
    const Case cases[] = {
        {'A', 0, {4, 20, 199}},     {'A', 199, {4, 20, 199}},      {'A', 1000, {9, 20, 199}},
        {'A', 4000, {24, 20, 199}}, {'A', 4000000, {24, 20, 199}}, {'E', 0, {3, 30, 199}},
        {'E', 5800, {32, 30, 199}}, {'E', 900000, {32, 30, 199}},
    };
    for (const Case& c : cases) {
        std::set<int32_t> targets;
        for (uint32_t seed = 0; seed < 3000; ++seed) {
            // Multiplying by an odd constant modulo 2^32 never maps two counters to the same seed,
            // so these are 3000 different seeds spread over the whole 32-bit range rather than
            // 3000 neighbours.
            Mode_Game_SetSeed(seed * 2654435761u);
            CourseSegment s = c.name == 'A' ? Course_GenerateA(&gCourseContext, c.distance)
                                            : Course_GenerateE(&gCourseContext, c.distance);
            ASSERT_EQ(s.targetSlope % 8, 0);
            ASSERT_LE(s.targetSlope, c.range.steps * 8) << c.name << " at " << c.distance;
            ASSERT_GE(s.targetSlope, -c.range.steps * 8) << c.name << " at " << c.distance;
            ASSERT_GE(s.columns, c.range.columnsMin);
            ASSERT_LE(s.columns, c.range.columnsMax);
            targets.insert(s.targetSlope);
        }
        // Every step of the range turns up, both extremes included.
        EXPECT_EQ(targets.size(), static_cast<size_t>(2 * c.range.steps + 1))
            << c.name << " at " << c.distance;
    }
}

TEST(CourseGeneratorTest, GeneratorBAlternatesAndSwitchesPhase) {
    struct Case {
        uint32_t distance;
        int32_t vMin, vMax;
        std::set<int32_t> columns;  // empty: any value in 50..149
    };
    // The rows fit k = distance / 200 + 5. A gentle phase draws from 0..k, a steep one from k / 2
    // up to k / 2 + k - 1: k = 17 gives 8..24 and k = 21 gives 10..30. Phases 3 and 4 of each five
    // 800-column stretches are steep, so 4000 is gentle again although k has grown.
    const Case cases[] = {
        {0, 0, 5, {}},                             // gentle, k = 5
        {2400, 8, 24, {10, 20, 30, 40, 50, 60}},   // d/800 = 3: steep, k = 17
        {3200, 10, 30, {10, 20, 30, 40, 50, 60}},  // d/800 = 4: steep, k = 21
        {4000, 0, 25, {}},                         // d/800 = 5: gentle, k = 25
    };
    for (const Case& c : cases) {
        CourseReaderRec reader;
        Course_ResetReader(&reader);
        for (uint32_t i = 1; i <= 2000; ++i) {
            Mode_Game_SetSeed(i * 40503u);
            CourseSegment s = Course_GenerateB(&gCourseContext, c.distance, &reader);
            ASSERT_EQ(reader.alternation, i);
            // Odd fetches must give a target of zero or above, even ones zero or below. Turning
            // the even ones round makes v a plain magnitude, so a fetch with the wrong sign shows
            // up as a negative v and fails the lower bound, which is never below 0.
            const int32_t v = (i & 1) ? s.targetSlope / 8 : -s.targetSlope / 8;
            ASSERT_EQ(s.targetSlope % 8, 0);
            ASSERT_GE(v, c.vMin) << "distance " << c.distance;
            ASSERT_LE(v, c.vMax) << "distance " << c.distance;
            if (c.columns.empty()) {
                ASSERT_GE(s.columns, 50);
                ASSERT_LE(s.columns, 149);
            } else {
                ASSERT_EQ(c.columns.count(s.columns), 1u) << s.columns;
            }
        }
    }
    // Far out k stops at 36: the steep phase draws from 18..53.
    CourseReaderRec reader;
    Course_ResetReader(&reader);
    int32_t largest = 0;
    for (uint32_t i = 0; i < 4000; ++i) {
        Mode_Game_SetSeed(i * 7919u);
        // 1003 % 5 = 3: steep
        CourseSegment s = Course_GenerateB(&gCourseContext, 800u * 1003u, &reader);
        const int32_t v = s.targetSlope < 0 ? -s.targetSlope / 8 : s.targetSlope / 8;
        ASSERT_GE(v, 18);
        ASSERT_LE(v, 53);
        largest = std::max(largest, v);
    }
    // With k at 36 the highest draw is 18 + 35 = 53. The bounds alone would also pass with a
    // smaller k, so the top value has to turn up at least once.
    EXPECT_EQ(largest, 53);
}

TEST(CourseGeneratorTest, GeneratorCMagnitudes) {
    struct Case {
        uint32_t distance;
        int32_t vMin, vMax;
    };
    // The limits count steps of 32, so 4..5 means slopes of 128 or 160 either way. The range
    // doesn't simply widen with distance: 1600 already reaches 10 steps, while 4001 stops at 6 and
    // 20000 at 8.
    const Case cases[] = {
        {0, 4, 5},     {4001, 4, 6},   {20000, 4, 8},  {64001, 4, 10},
        {1600, 6, 10}, {25600, 6, 11}, {49600, 6, 12},
    };
    for (const Case& c : cases) {
        std::set<int32_t> magnitudes;
        bool sawRise = false, sawFall = false;
        for (uint32_t seed = 0; seed < 3000; ++seed) {
            Mode_Game_SetSeed(seed * 2246822519u);
            CourseSegment s = Course_GenerateC(&gCourseContext, c.distance);
            const int32_t m = s.targetSlope < 0 ? -s.targetSlope : s.targetSlope;
            ASSERT_EQ(m % 32, 0);
            ASSERT_GE(m / 32, c.vMin) << c.distance;
            ASSERT_LE(m / 32, c.vMax) << c.distance;
            // 192 is 6 steps of 32. From there on a stretch is kept to 119 columns, while gentler
            // ones may run to 299. The rows that start at 6 therefore see short stretches only,
            // and those that start at 4 and go past 5 see both kinds.
            if (m >= 192) {
                ASSERT_GE(s.columns, 50);
                ASSERT_LE(s.columns, 119);
            } else {
                ASSERT_GE(s.columns, 50);
                ASSERT_LE(s.columns, 299);
            }
            magnitudes.insert(m);
            (s.targetSlope > 0 ? sawRise : sawFall) = true;
        }
        EXPECT_EQ(magnitudes.size(), static_cast<size_t>(c.vMax - c.vMin + 1)) << c.distance;
        EXPECT_TRUE(sawRise && sawFall);
    }
}

TEST(CourseGeneratorTest, GeneratorDLevelsEverySixteenthSegment) {
    for (uint32_t seed : {1u, 777u, 123456789u}) {
        Mode_Game_SetSeed(seed);
        CourseReaderRec reader;
        Course_ResetReader(&reader);
        for (uint32_t i = 1; i <= 64; ++i) {
            const uint32_t distance = i * 150;
            CourseSegment s = Course_GenerateD(&gCourseContext, distance, &reader);
            // The limit grows by one step per 200 columns and stops at 32. With fetches 150
            // columns apart it starts at 3 and reaches the ceiling at fetch 39, distance 5850, so
            // both the rising part and the capped part are covered.
            const int32_t k = static_cast<int32_t>(std::min<uint32_t>(distance / 200 + 3, 32));
            // The count starts at the reader reset, so fetches 16, 32, 48 and 64 are level. Such a
            // stretch is at least 400 columns long, longer than the 299 an ordinary one can reach.
            if (i % 16 == 0) {
                EXPECT_EQ(s.targetSlope, 0);
                EXPECT_GE(s.columns, 400);
                EXPECT_LE(s.columns, 1999);
            } else {
                EXPECT_EQ(s.targetSlope % 8, 0);
                EXPECT_LE(std::abs(s.targetSlope), k * 8);
                EXPECT_GE(s.columns, 60);
                EXPECT_LE(s.columns, 299);
            }
        }
    }
}

// ---- the reader over made-up fixed routes ----------------------------------

TEST_F(CourseTableTest, FixedRouteLevelClimbLevelThenFinish) {
    // The reader turns an entry's value round: 256 becomes a target slope of -256, so a positive
    // value in a route is a climb and shows as a negative slope.
    FillRoute(kScratchRoute, {Entry(0, 100), Entry(256, 50)});
    EXPECT_EQ(gCourseLen[kScratchRoute], 150);

    ReaderRun run;
    run.Columns(kScratchRoute, 3320 + 500);
    // 120 columns until the first fetch, 100 m level, 50 m towards -256,
    // 10 m back to level: the finish is reported with the column that the
    // car meets at 166 m.
    EXPECT_EQ(run.firstFinish, 3319);
    EXPECT_EQ((run.firstFinish + 1) / 20, 166);
    // The 16 m beyond the route's own length are the 6 m (120 columns) before the first fetch and
    // the 10 m of level road added at the end.
    EXPECT_EQ(gCourseLen[kScratchRoute] + 16, 166);
    for (int d = 0; d < 2119; ++d) ASSERT_EQ(run.slopes[d], 0) << d;
    // Climbing: the slope turns by 8 per column and holds at -256.
    EXPECT_EQ(run.slopes[2119], -8);
    EXPECT_EQ(run.slopes[2119 + 30], -248);
    EXPECT_EQ(run.slopes[2119 + 32], -256);
    EXPECT_EQ(run.slopes[3118], -256);
    // Back to level in the last 10 metres.
    EXPECT_EQ(run.slopes[3119], -248);
    EXPECT_EQ(run.slopes[3119 + 31], 0);
    for (int d = 3119 + 31; d < static_cast<int>(run.slopes.size()); ++d)
        ASSERT_EQ(run.slopes[d], 0);
    // After the finish the reader holds level road and reports again only
    // every 10000 columns.
    EXPECT_EQ(run.finishReports, 1);
    EXPECT_TRUE(run.log.signs.empty());
}

TEST_F(CourseTableTest, SignsComeWithTheFetch) {
    struct Case {
        std::vector<unsigned long> entries;
        std::vector<int> signs;
        std::vector<uint32_t> signDistances;
        int64_t finish;
    };
    const Case cases[] = {
        // A leading sign goes up with the first segment, after 120 columns.
        {{Entry(64, 0), Entry(0, 5)}, {64}, {119}, 119 + 100 + 200},
        // Signs at the end: up at once, then 10 m level and the finish.
        {{Entry(0, 5), Entry(3, 0), Entry(-2, 0)}, {3, -2}, {219, 219}, 119 + 100 + 200},
        // Only signs: the data ends while the signs are taken.
        {{Entry(35, 0)}, {35}, {119}, 119 + 200},
        // No entries at all.
        {{}, {}, {}, 119 + 200},
    };
    for (const Case& c : cases) {
        FillRoute(kScratchRoute, c.entries);
        ReaderRun run;
        run.Columns(kScratchRoute, 1000);
        EXPECT_EQ(run.log.signs, c.signs);
        EXPECT_EQ(run.log.signDistances, c.signDistances);
        EXPECT_EQ(run.firstFinish, c.finish);
        // nextEntry also counts the closing level stretch, so it ends one past the number of
        // entries: 3 for two entries, 1 for none. The 1000 columns run well past the finish, so
        // this also shows that the index doesn't creep on afterwards.
        EXPECT_EQ(run.reader.nextEntry, c.entries.size() + 1);
    }
}

TEST_F(CourseTableTest, OddTargetKeepsSteppingAcrossIt) {
    // value -4: target +4, never met by steps of 8.
    FillRoute(kScratchRoute, {Entry(-4, 10)});
    ReaderRun run;
    run.Columns(kScratchRoute, 124);
    // From 0 the slope is below 4 and goes up to 8; from 8 it is above 4 and comes back to 0. The
    // reader never clamps to the target, so the road flutters between the two until the next
    // fetch.
    EXPECT_EQ(run.slopes[119], 8);
    EXPECT_EQ(run.slopes[120], 0);
    EXPECT_EQ(run.slopes[121], 8);
    EXPECT_EQ(run.slopes[122], 0);
}

TEST_F(CourseTableTest, FinishRepeatsEveryTenThousandColumnsOnFixedRoutes) {
    FillRoute(kScratchRoute, {Entry(0, 1)});
    ReaderRun run;
    run.Columns(kScratchRoute, 25000);
    EXPECT_EQ(run.firstFinish, 119 + 20 + 200);
    // The reports come at 339, 10339 and 20339; the next would be at 30339, beyond the 25000
    // columns read.
    EXPECT_EQ(run.finishReports, 3);
}

// ---- generated routes ------------------------------------------------------

TEST_F(CourseTableTest, RandomRouteOneFinishesAtFiveHundredMetres) {
    Mode_Game_SetSeed(4242);
    ReaderRun run;
    // Read in two parts so that the absence of a finish can be checked first. The length of 484
    // plus 16 m makes 500 m, or 10000 columns, and a generated route reports only once the
    // distance is greater than that, first at 10001.
    run.Columns(1, 10000);
    EXPECT_EQ(run.firstFinish, -1);
    run.Columns(1, 2500);
    EXPECT_EQ(run.firstFinish, 10001);
    EXPECT_EQ((run.firstFinish + 1) / 20, 500);
    // Every column past the point reports it.
    EXPECT_EQ(run.finishReports, 12500 - 10001);
    // A fresh seed after the finish acts as a marker: a single draw during the next 1500 columns
    // would change it.
    Mode_Game_SetSeed(99);
    run.Columns(1, 1500);
    EXPECT_EQ(gRouteSeed, 99u) << "past the finish the road is level without draws";
    EXPECT_EQ(run.slopes.back(), 0);
}

TEST_F(CourseTableTest, SameSeedSameRoad) {
    // The five generated routes with a finish and the five without. At 30000 columns, or 1500 m,
    // the shorter ones are past their finish, so the level road behind it is compared too.
    for (int route : {1, 3, 5, 7, 9, 11, 12, 13, 14, 15}) {
        std::vector<int32_t> roads[2];
        std::vector<int> signs[2];
        for (int pass = 0; pass < 2; ++pass) {
            // Both the seed and the reader have to start over for each pass. The generators carry
            // state in both, so resetting just one could give a different road.
            Mode_Game_SetSeed(31337);
            ReaderRun run;
            run.Columns(route, 30000, true);
            roads[pass] = run.slopes;
            signs[pass] = run.log.signs;
        }
        EXPECT_EQ(roads[0], roads[1]) << "route " << route;
        EXPECT_EQ(signs[0], signs[1]) << "route " << route;
        // The road is not flat: the generator really ran.
        EXPECT_NE(*std::max_element(roads[0].begin(), roads[0].end()),
                  *std::min_element(roads[0].begin(), roads[0].end()));
    }
}

TEST_F(CourseTableTest, RouteSignsAndCoveredMessages) {
    struct Case {
        int route;
        uint32_t columns;
        std::vector<uint32_t> covered;
    };
    const Case cases[] = {
        {11, 62000, {10, 20, 30}},  // infinite: every 1000 m without end
        {15, 41000, {10, 20}},
        {9, 45000, {10}},  // 1984 m: 2000 m lies past the finish
        {3, 30000, {}},    // 984 m: 1000 m lies past the finish
        {1, 30000, {}},
    };
    for (const Case& c : cases) {
        Mode_Game_SetSeed(5);
        ReaderRun run;
        run.Columns(c.route, c.columns, true);
        // Signs and messages end differently. A sign goes up for each 100 m block even past the
        // finish: route 1 finishes at 500 m yet gets 15 signs in 30000 columns. The covered
        // messages stop at the finish.
        EXPECT_EQ(run.log.covered, c.covered) << "route " << c.route;
        // One sign per 100 m block after block 0, of kinds 1 or 32..35.
        EXPECT_EQ(run.log.signs.size(), c.columns / 2000) << "route " << c.route;
        std::set<int> kinds(run.log.signs.begin(), run.log.signs.end());
        for (int kind : kinds) EXPECT_TRUE(kind == 1 || (kind >= 32 && kind <= 35)) << kind;
        // At least three kinds have to turn up, in as few as 15 signs. That holds for the seed set
        // above; another seed, or a change in the order of draws, could need a new one.
        EXPECT_GT(kinds.size(), 2u);
    }
    // Fixed routes get no random signs.
    FillRoute(kScratchRoute, {Entry(0, 5000)});
    ReaderRun fixed;
    fixed.Columns(kScratchRoute, 30000, true);
    EXPECT_TRUE(fixed.log.signs.empty());
    EXPECT_TRUE(fixed.log.covered.empty());
}

TEST(CourseTextTest, CoveredMessageText) {
    char text[32];
    EXPECT_EQ(Course_FormatCovered(10, text, sizeof text), 13);
    EXPECT_STREQ(text, "1000m Covered");
    EXPECT_EQ(Course_FormatCovered(20, text, sizeof text), 13);
    EXPECT_STREQ(text, "2000m Covered");
    // The text has 13 characters and needs a fourteenth byte for its terminator. With 13 the call
    // reports -1 rather than a shortened text. The entry name below follows the same rule: eight
    // characters do not fit in 8 bytes.
    EXPECT_EQ(Course_FormatCovered(10, text, 13), -1);
    char name[16];
    EXPECT_EQ(Course_EntryName(0, name, sizeof name), kNoErr);
    EXPECT_STREQ(name, "r800.dat");
    EXPECT_EQ(Course_EntryName(8, name, sizeof name), kNoErr);
    EXPECT_STREQ(name, "r808.dat");
    EXPECT_EQ(Course_EntryName(40, name, sizeof name), kErrParam);
    EXPECT_EQ(Course_EntryName(0, name, 8), kErrParam);
}

TEST(CourseKindTest, KindsAndLengths) {
    Course_SetupLengths();
    for (int i = 0; i < kCourseCount; ++i) {
        // Index 10 belongs to neither group: it is even, so not generated, and lies beyond 8, so
        // it has no entry in the archive either.
        const bool generated = (i <= 10 && i % 2 == 1) || (i >= 11 && i <= 19);
        EXPECT_EQ(Course_IsGenerated(i), generated) << i;
        EXPECT_EQ(Course_IsAvailable(i), i <= 8 && i % 2 == 0) << i;
    }
    // The finite lengths are round distances less the 16 m the reader adds around a route: 484 for
    // 500 m, 984 for 1000 m, 1984 for 2000 m. -1 marks a route without a finish, 0 one that has no
    // length yet.
    const int32_t expected[16] = {0, 484, 0, 984, 0, 984, 0, 1484, 0, 1984, 0, -1, -1, -1, -1, -1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(gCourseLen[i], expected[i]) << i;
    for (int i = 16; i < kCourseCount; ++i) EXPECT_EQ(gCourseLen[i], 0) << i;
}

// ---- LoadCourse ------------------------------------------------------------

std::vector<unsigned char> RouteBytes(uint32_t count, const std::vector<unsigned long>& entries) {
    std::vector<unsigned char> bytes(4 + 4 * entries.size());
    WriteBE32(bytes.data(), count);
    for (size_t i = 0; i < entries.size(); ++i) {
        WriteBE32(bytes.data() + 4 + 4 * i, static_cast<uint32_t>(entries[i]));
    }
    return bytes;
}

TEST(CourseLoadTest, CountsAgainstTheEntry) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        const char* what;
        std::vector<unsigned char> file;
        long entryLength;  // -1: the whole file
        short result;
        std::vector<unsigned long> entries;
    };
    const std::vector<unsigned char> three = RouteBytes(3, {0x00400010u, 0xFF000000u, 7u});
    const std::vector<unsigned char> countFive = RouteBytes(5, {1u, 2u});
    const std::vector<unsigned char> huge = RouteBytes(0xFFFFFFFFu, {9u, 8u, 7u});
    // The usable entries are whole words that fit both the entry and the file. A length of 12
    // leaves 8 bytes after the count, so 2 entries; 15 leaves 11, still 2 with 3 bytes over. What
    // was read is kept even when the result is kErrEOF.
    const Case cases[] = {
        {"whole", three, -1, kNoErr, {0x00400010u, 0xFF000000u, 7u}},
        {"count zero", RouteBytes(0, {}), -1, kNoErr, {}},
        {"count beyond the file", countFive, -1, kErrEOF, {1u, 2u}},
        // The entry ends before the file does: the bytes after it belong to
        // another archive entry and are never taken as road.
        {"file ends inside the entry", countFive, 100, kErrEOF, {1u, 2u}},
        {"count beyond the entry", huge, 12, kErrEOF, {9u, 8u}},
        {"entry with odd tail", three, 15, kErrEOF, {0x00400010u, 0xFF000000u}},
        {"empty file", {}, -1, kErrEOF, {}},
        {"empty entry", three, 0, kErrEOF, {}},
        {"count cut short", {0, 0, 1}, -1, kErrEOF, {}},
    };
    for (const Case& c : cases) {
        const std::string path = dir.File("route.dat");
        WriteWholeFile(path, c.file);
        FIOHandle file = FIOOpen(path.c_str(), kFIOModeRead);
        ASSERT_NE(file, kFIOInvalidHandle);
        AutoArray<unsigned long> course;
        course[300] = 5;  // stale contents and a larger block must go
        const long length = c.entryLength < 0 ? static_cast<long>(c.file.size()) : c.entryLength;
        EXPECT_EQ(LoadCourse(file, length, course), c.result) << c.what;
        FIOClose(file);
        ASSERT_EQ(course.count, static_cast<int32_t>(c.entries.size())) << c.what;
        // The block has the same size in each case, even with a count of 0xFFFFFFFF. The claimed
        // count must not decide how much memory is taken.
        EXPECT_EQ(course.capacity, 256) << c.what;
        for (size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(course.storage[i], c.entries[i]);
    }
}

// A damaged route too long for 32 bits wraps (the sanitizer build would stop
// on an overflow); an ordinary one is the plain sum.
TEST(CourseLoadTest, LengthSums) {
    AutoArray<unsigned long> course;
    course[0] = 0x00010064u;  // 100 m
    course[1] = 0xFFFF0032u;  // 50 m
    course[2] = 0x00400000u;  // a sign, no length
    EXPECT_EQ(Course_SumLengths(course), 150);
    course.Clear();
    const int32_t kEntries = 40000;
    for (int32_t i = 0; i < kEntries; ++i) course[i] = 0x0000FFFFu;
    ASSERT_EQ(course.count, kEntries);
    // 40000 x 65535 = 2621400000, more than a signed 32-bit number holds. Taken modulo 2^32 it
    // reads as -1673567296, so the sum has to be formed in unsigned arithmetic.
    EXPECT_EQ(Course_SumLengths(course),
              static_cast<int32_t>(static_cast<uint32_t>(kEntries) * 65535u));
}

TEST(CourseLoadTest, EntryFields) {
    EXPECT_EQ(Course_EntryValue(0xFF000000u), -256);
    EXPECT_EQ(Course_EntryLength(0xFF000000u), 0u);
    EXPECT_EQ(Course_EntryValue(0x7FFFFFFFu), 32767);
    EXPECT_EQ(Course_EntryLength(0x7FFFFFFFu), 65535u);
    EXPECT_EQ(Course_EntryValue(0x80000001u), -32768);
}

// ---- the real archive ------------------------------------------------------

std::vector<unsigned long> CompiledRoute(int number) {
    const std::string path = std::string(kDataDir) + "/routes/r" + std::to_string(number) + ".txt";
    const std::string text = ReadTextFile(path);
    std::vector<unsigned char> binary;
    std::string error;
    EXPECT_EQ(RouteText_Compile(text, &binary, &error), 0) << path << ": " << error;
    std::vector<unsigned long> entries;
    for (size_t at = 4; at + 4 <= binary.size(); at += 4) entries.push_back(ReadBE32(&binary[at]));
    return entries;
}

TEST_F(CourseTableTest, BootTableFromTheRealArchive) {
    LDALoader archive;
    ASSERT_EQ(archive.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    // A number no route has. Any length the setup forgot to write, for generated and unused
    // indices as well, would still read 12345.
    for (int i = 0; i < kCourseCount; ++i) gCourseLen[i] = 12345;
    ASSERT_EQ(Course_SetupTable(archive), kNoErr);

    for (int index = 0; index <= 8; index += 2) {
        const std::vector<unsigned long> expected = CompiledRoute(800 + index);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(gCourse[index].count, static_cast<int32_t>(expected.size())) << index;
        int32_t metres = 0;
        for (size_t e = 0; e < expected.size(); ++e) {
            EXPECT_EQ(gCourse[index].storage[e], expected[e]);
            metres += static_cast<int32_t>(expected[e] & 0xFFFF);
        }
        EXPECT_EQ(gCourseLen[index], metres) << index;
    }
    EXPECT_EQ(gCourseLen[0], 784);  // Route 800 is 800 m long with its lead-in
    EXPECT_EQ(gCourseLen[1], 484);
    EXPECT_EQ(gCourseLen[11], -1);
    EXPECT_EQ(gCourseLen[10], 0);
    EXPECT_EQ(gCourseLen[39], 0);
}

TEST_F(CourseTableTest, RealRouteSignsAndLevelTail) {
    LDALoader archive;
    ASSERT_EQ(archive.Open(kCarDat, 0, 0, 0, 0, 0), kNoErr);
    ASSERT_EQ(Course_SetupTable(archive), kNoErr);
    for (int index = 0; index <= 8; index += 2) {
        const std::vector<unsigned long> entries = CompiledRoute(800 + index);
        std::vector<int> expectedSigns;
        for (unsigned long e : entries) {
            if (Course_EntryLength(e) == 0) expectedSigns.push_back(Course_EntryValue(e));
        }
        ASSERT_FALSE(expectedSigns.empty());

        ReaderRun run;
        // The same sum as for the made-up routes: length plus 16 m, times 20. For route 800 that
        // is (784 + 16) x 20 = 16000 columns, with the finish reported by column 15999.
        const uint32_t finishColumns = static_cast<uint32_t>(gCourseLen[index] + 16) * 20;
        run.Columns(index, finishColumns + 400);
        EXPECT_EQ(run.log.signs, expectedSigns) << "route " << 800 + index;
        EXPECT_EQ(run.firstFinish, static_cast<int64_t>(finishColumns) - 1);
        // The 10 m before the finish steer to level road and, every target
        // being a multiple of 8, reach it.
        EXPECT_EQ(run.slopes[finishColumns - 1], 0) << "route " << 800 + index;
        EXPECT_EQ(run.reader.targetSlope, 0);
    }
    // Route 800 ends with a finish post sign put up as its last road ends.
    EXPECT_EQ(
        gCourse[0].count > 0 ? Course_EntryValue(gCourse[0].storage[gCourse[0].count - 1]) : 0, 2);
}

// A made-up archive: r802.dat claims far more entries than it holds and is
// followed by r804.dat, whose bytes must not leak into route 802.
TEST_F(CourseTableTest, BootTableKeepsRoutesInsideTheirEntries) {
    TestTempDir dir;
    ASSERT_TRUE(dir.Ok());
    struct Case {
        bool withLastRoute;
        short result;
    };
    const Case cases[] = {{true, kNoErr}, {false, kErrNotFound}};
    for (const Case& c : cases) {
        LDAWriter writer;
        const std::vector<unsigned char> good = RouteBytes(2, {Entry(0, 30), Entry(5, 0)});
        const std::vector<unsigned char> overlong = RouteBytes(1000, {Entry(16, 7), Entry(0, 8)});
        const std::vector<unsigned char> next = RouteBytes(1, {Entry(-64, 400)});
        ASSERT_EQ(writer.AddEntry("r800.dat", good.data(), static_cast<long>(good.size())), kNoErr);
        ASSERT_EQ(writer.AddEntry("r802.dat", overlong.data(), static_cast<long>(overlong.size())),
                  kNoErr);
        ASSERT_EQ(writer.AddEntry("r804.dat", next.data(), static_cast<long>(next.size())), kNoErr);
        ASSERT_EQ(writer.AddEntry("r806.dat", good.data(), static_cast<long>(good.size())), kNoErr);
        if (c.withLastRoute) {
            ASSERT_EQ(writer.AddEntry("r808.dat", next.data(), static_cast<long>(next.size())),
                      kNoErr);
        }
        const std::string path = dir.File("car.dat");
        ASSERT_EQ(writer.WriteToFile(path.c_str(), nullptr, nullptr), kNoErr);

        LDALoader archive;
        ASSERT_EQ(archive.Open(path.c_str(), 0, 0, 0, 0, 0), kNoErr);
        // A route whose count runs past its entry doesn't fail the boot: the two entries that are
        // there, 7 m and 8 m, are kept and the setup goes on. A missing entry does fail it, with
        // kErrNotFound.
        EXPECT_EQ(Course_SetupTable(archive), c.result);
        if (c.result != kNoErr) continue;
        EXPECT_EQ(gCourseLen[0], 30);
        EXPECT_EQ(gCourse[2].count, 2);
        EXPECT_EQ(gCourseLen[2], 15);
        EXPECT_EQ(gCourseLen[4], 400);
        EXPECT_EQ(gCourseLen[8], 400);
        EXPECT_EQ(gCourseLen[3], 984);
    }
}

}  // namespace
