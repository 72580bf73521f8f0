// Routes: the route table filled at boot from the data archive, the game's
// own random generator (the route seed), the five generators of the random
// and infinite routes, and the route reader that turns a route into one slope
// per road column as the run scrolls.
//
// Everything here is integer arithmetic on the route seed and the run's
// distance counter, so a run repeated with the same seed and the same buttons
// builds the same road: that is what makes replays work. Nothing here draws;
// signs, the finish and the covered-distance messages are handed to the run
// through a CourseSink.
//
// Units: one road column is one pixel of horizontal travel, 20 columns make
// one metre; slopes are 1/256 pixel per column, positive going down to the
// right on screen.
#ifndef VANTOR_GAME_CAR_COURSE_H
#define VANTOR_GAME_CAR_COURSE_H

#include <cstddef>
#include <cstdint>

#include "common/autoarray.h"
#include "common/fioif.h"

class LDALoader;

enum : int {
    kCourseCount = 40,        // route indices 0..39
    kCourseNumberBase = 800,  // route number = index + 800
    kCourseColumnsPerMetre = 20,
    kCourseLeadInMetres = 16,  // level road before the first entry
    kCourseLeadInColumns = kCourseLeadInMetres * kCourseColumnsPerMetre,
    kCourseFirstFetchColumns = 120,
    kCourseTailColumns = 200,  // level road after a fixed route's last entry
    kCourseFinishHoldColumns = 10000,
    kCourseGeneratedFinishHoldColumns = 1000,
    kCourseSlopeStep = 8,            // how far the slope turns per column
    kCourseSignBlockColumns = 2000,  // 100 m
    kCourseCoveredEveryBlocks = 10,  // message every 1000 m
    kCourseCoveredFrames = 180,
    kCourseInfinite = -1,  // gCourseLen of a route without end
};

// The route table: the segment lists of the fixed routes (entries: value in
// bits 31..16, signed; length in metres in bits 15..0, 0 meaning a road sign
// of kind value) and the length of every route in metres: 0 no route, -1
// infinite. Filled once, then only read.
struct CourseTableRec {
    AutoArray<unsigned long> course[kCourseCount];
    int32_t length[kCourseCount];
};

// Everything a run reads besides its own state: a route table, and the
// random generator it draws from (the route seed). A run touches nothing
// else, so runs with contexts of their own can go on at the same time on
// different threads, sharing one table as long as nobody writes to it.
struct CourseContextRec {
    const CourseTableRec* table;
    uint32_t seed;
};

// The game's route table and context, filled at boot.
extern CourseTableRec gCourseTable;
extern CourseContextRec gCourseContext;

// The game's names for its route table.
extern AutoArray<unsigned long> (&gCourse)[kCourseCount];
extern int32_t (&gCourseLen)[kCourseCount];

// The game's route seed (the seed of gCourseContext). It runs on from run to
// run; a replay stores it at the start of recording and writes it back here
// at the start of playback.
extern uint32_t& gRouteSeed;

// ---- route indices ---------------------------------------------------------

// Generated routes: odd indices up to 10 and 11..19. Every other index is of
// the fixed kind (only 0, 2, 4, 6 and 8 have data).
bool Course_IsGenerated(int routeIndex);

// The built-in table of fixed routes the boot loads from the archive.
bool Course_IsAvailable(int routeIndex);

// The route index of a route number (800 + index) a replay names, or -1 when
// the table has no road for it: a number outside 800..839, or a route with
// no length (a fixed route without data, an index with no generator). A run
// on such a route would never finish, so the game, the replay checker and
// the score server all refuse its replays by this one rule.
int Course_RunnableIndex(const CourseTableRec& table, uint32_t routeNumber);

// Writes the archive entry name "r%3d.dat" of the route (r800.dat for index
// 0). Returns 0, or kErrParam for an index out of range or a short buffer.
short Course_EntryName(int routeIndex, char* name, size_t size);

// Entry fields.
inline int32_t Course_EntryValue(unsigned long entry) {
    return static_cast<int16_t>(static_cast<uint16_t>((entry >> 16) & 0xFFFFu));
}
inline uint32_t Course_EntryLength(unsigned long entry) {
    return static_cast<uint32_t>(entry & 0xFFFFu);
}

// Sum of the entry lengths of a route (metres, entries of length 0 are signs).
int32_t Course_SumLengths(const AutoArray<unsigned long>& course);

// ---- route data and the boot ----------------------------------------------

// Reads one route's binary data (a big-endian entry count, then that many
// big-endian 32-bit entries) from `file`, positioned at an archive entry of
// `entryLength` bytes, into `course` (emptied first). Never reads past the
// entry: a count that the entry cannot hold keeps the entries the entry does
// hold and returns kErrEOF, like data that ends early. Returns 0, kErrEOF, or
// the file layer's error code; the entries read stay in the array either way.
// An entry that cannot be appended for lack of memory is dropped.
short LoadCourse(FIOHandle file, long entryLength, AutoArray<unsigned long>& course);

// Sets the table's lengths to those of the generated routes (0 elsewhere);
// without a table, the game's.
void Course_SetupLengths(CourseTableRec* table);
void Course_SetupLengths();

// The boot's route step: Course_SetupLengths, then every available fixed
// route is looked up in the archive as "r%3d.dat", loaded with LoadCourse
// (its result does not matter: whatever was read forms the route) and its
// length set to the sum of its entries. Fills the given table, or the
// game's. Returns 0, or the lookup's error (kErrNotFound for a missing
// entry, kErrFormat for a damaged one).
short Course_SetupTable(LDALoader& archive, CourseTableRec* table);
short Course_SetupTable(LDALoader& archive);

// ---- the game's random generator ------------------------------------------

// One draw from the context's seed: state = state x 1237 + 49251 (mod 2^32).
// Returns the new state; callers use it shifted right by one bit.
uint32_t Course_Rand(CourseContextRec* context);

// rand(n) of the run and the generators: the 31-bit draw modulo n. For n of 0
// or less the result is 0 and no draw is made.
uint32_t Course_RandRange(CourseContextRec* context, int32_t n);

// The same on the game's context.
uint32_t Mode_Game_Rand();
uint32_t Mode_Game_RandRange(int32_t n);

// Sets the game's route seed and returns it.
uint32_t Mode_Game_SetSeed(uint32_t seed);

// ---- the route reader ------------------------------------------------------

// Per-run state of the route reader; the run owns one and resets it with
// Course_ResetReader when it starts.
struct CourseReaderRec {
    uint32_t nextEntry;    // next entry of a fixed route
    int32_t columnsLeft;   // columns until the next segment is fetched
    int32_t targetSlope;   // slope the road steers towards
    int32_t currentSlope;  // slope given to the newest column
    uint32_t alternation;  // sign alternation of generator B
    uint32_t flatCount;    // segments of generator D
    uint32_t signBlock;    // last 100 m block that got a random-route sign
};

void Course_ResetReader(CourseReaderRec* reader);

// What the reader hands to the run. Either callback may be null (ignored).
struct CourseSink {
    void* user;
    // Put up a road sign of this kind at the right edge of the screen.
    void (*PutSign)(void* user, int kind);
    // Show the covered-distance message for this 100 m block
    // (Course_FormatCovered), for kCourseCoveredFrames with its beep.
    void (*ShowCovered)(void* user, uint32_t block);
};

// One column entering the screen at the right edge, on the context's routes
// and drawing from its seed. `distance` is the run's distance counter in
// columns before this column is counted. Returns the new column's slope and
// sets *finishReached to 1 when the route reports its finish with this
// column (0 otherwise). An index outside 0..39 yields the current slope
// unchanged.
int32_t Course_ReadColumn(CourseContextRec* context, CourseReaderRec* reader, int routeIndex,
                          uint32_t distance, const CourseSink* sink, int* finishReached);

// Once per frame after the frame's columns: the random-route signs every
// 100 m and the covered-distance message every 1000 m (generated routes only).
void Course_FrameSigns(CourseContextRec* context, CourseReaderRec* reader, int routeIndex,
                       uint32_t distance, const CourseSink* sink);

// Writes "%d00m Covered" for the block. Returns the length written, or -1
// when the buffer is too small.
int Course_FormatCovered(uint32_t block, char* text, size_t size);

// One segment of a generator: target slope and columns until the next fetch.
struct CourseSegment {
    int32_t targetSlope;
    int32_t columns;
};

// The five generators (A: routes 1 and 11, B: 3 and 12, C: 5 and 13, D: 7 and
// 14, E: 9 and 15), drawing from the context's seed. `distance` is the run's
// distance counter at the fetch. B and D keep a counter in the reader.
CourseSegment Course_GenerateA(CourseContextRec* context, uint32_t distance);
CourseSegment Course_GenerateB(CourseContextRec* context, uint32_t distance,
                               CourseReaderRec* reader);
CourseSegment Course_GenerateC(CourseContextRec* context, uint32_t distance);
CourseSegment Course_GenerateD(CourseContextRec* context, uint32_t distance,
                               CourseReaderRec* reader);
CourseSegment Course_GenerateE(CourseContextRec* context, uint32_t distance);

#endif
