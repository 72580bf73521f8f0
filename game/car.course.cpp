// Routes: table, loader, random generator, generators and the route reader.
#include "game/car.course.h"

#include <cstdio>
#include <cstring>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "engine/ldaloader.h"

// The game's one route table. gCourse, gCourseLen and gRouteSeed are references into it and into
// gCourseContext, so code using those names and code passing a context share the same data.
CourseTableRec gCourseTable;
CourseContextRec gCourseContext = {&gCourseTable, 0};
AutoArray<unsigned long> (&gCourse)[kCourseCount] = gCourseTable.course;
int32_t (&gCourseLen)[kCourseCount] = gCourseTable.length;
uint32_t& gRouteSeed = gCourseContext.seed;

namespace {

const int kEntryNone = -1;

// Which fixed routes the archive holds.
const unsigned char kCourseAvailable[kCourseCount] = {
    1, 0, 1, 0, 1, 0, 1, 0, 1, 0,
};

bool IsValidIndex(int routeIndex) { return routeIndex >= 0 && routeIndex < kCourseCount; }

uint32_t MinU32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// T = (rand(2k + 1) - k) x 8: a slope of up to k steps either way.
int32_t SymmetricSlope(CourseContextRec* context, uint32_t k) {
    // For k = 4 the draw is 0 to 8, the steps are -4 to 4 and the slope is -32 to 32 in multiples
    // of 8. It takes one number from the generator.
    int32_t steps =
        static_cast<int32_t>(Course_RandRange(context, static_cast<int32_t>(2 * k + 1))) -
        static_cast<int32_t>(k);
    return steps * kCourseSlopeStep;
}

// Lets Course_GenerateC add up how many distance thresholds have been passed.
uint32_t Bracket(bool condition) { return condition ? 1u : 0u; }

// Both the sink and its callback are optional, so a reader can run without showing anything.
void PutSign(const CourseSink* sink, int kind) {
    if (sink != nullptr && sink->PutSign != nullptr) sink->PutSign(sink->user, kind);
}

// Expects a positive length; a negative one would turn into a huge column count in the cast.
uint32_t FinishColumns(int32_t lengthMetres) {
    return static_cast<uint32_t>(lengthMetres) * kCourseColumnsPerMetre + kCourseLeadInColumns;
}

bool PastGeneratedFinish(const CourseTableRec* table, int routeIndex, uint32_t distance) {
    const int32_t length = table->length[routeIndex];
    // A length of 0 or below has no finish. Testing it before FinishColumns keeps negative lengths
    // out of the unsigned conversion.
    return Course_IsGenerated(routeIndex) && length > 0 && distance > FinishColumns(length);
}

// Segments of a generated route. Indices 16..19 have no generator: target
// and columns left stay as they are, so the fetch is simply tried again.
void FetchGenerated(CourseContextRec* context, CourseReaderRec* reader, int routeIndex,
                    uint32_t distance) {
    CourseSegment segment;
    // Each generator serves two indices: one with a fixed length (1, 3, 5, 7, 9) and one that
    // Course_SetupLengths marks infinite (11 to 15).
    switch (routeIndex) {
    case 1:
    case 11:
        segment = Course_GenerateA(context, distance);
        break;
    case 3:
    case 12:
        segment = Course_GenerateB(context, distance, reader);
        break;
    case 5:
    case 13:
        segment = Course_GenerateC(context, distance);
        break;
    case 7:
    case 14:
        segment = Course_GenerateD(context, distance, reader);
        break;
    case 9:
    case 15:
        segment = Course_GenerateE(context, distance);
        break;
    default:
        return;
    }
    // Only the target changes here; currentSlope is left to SteerSlope, so the road bends
    // gradually into the new segment.
    reader->targetSlope = segment.targetSlope;
    reader->columnsLeft = segment.columns;
}

void LevelTail(CourseReaderRec* reader) {
    // Steps past the entry count to mark the tail as used. With 5 entries nextEntry goes from 5 to
    // 6, and the next fetch sees 6 > 5 and reports the finish.
    reader->nextEntry += 1;
    reader->targetSlope = 0;
    reader->columnsLeft = kCourseTailColumns;
}

// Takes the entries of a fixed route in order: signs go up at once, the first
// segment becomes the new target. Returns 1 when the route has ended (the
// finish is reported again every 10000 columns after that).
int FetchFixed(const CourseTableRec* table, CourseReaderRec* reader, int routeIndex,
               const CourseSink* sink) {
    const AutoArray<unsigned long>& course = table->course[routeIndex];
    const uint32_t count = course.count > 0 ? static_cast<uint32_t>(course.count) : 0;
    if (reader->nextEntry > count) {
        reader->targetSlope = 0;
        reader->columnsLeft = kCourseFinishHoldColumns;
        return 1;
    }
    while (reader->nextEntry < count) {
        const unsigned long entry = course.storage[reader->nextEntry];
        reader->nextEntry += 1;
        const int32_t value = Course_EntryValue(entry);
        const uint32_t length = Course_EntryLength(entry);
        // A zero length marks a sign, and the value is then its kind. Signs use up no columns, so
        // a run of them goes up within a single fetch.
        if (length == 0) {
            PutSign(sink, value);
            continue;
        }
        reader->columnsLeft = static_cast<int32_t>(length) * kCourseColumnsPerMetre;
        // The stored value has the opposite sign to the reader's slope: an entry value of 40
        // steers towards -40.
        reader->targetSlope = -value;
        return 0;
    }
    // The data has ended (possibly right after a run of signs): 10 m of level
    // road lead to the finish.
    LevelTail(reader);
    return 0;
}

// The slope turns by 8 per column towards the target. A target that is not a
// multiple of 8 away is never met exactly: the slope keeps stepping past it.
void SteerSlope(CourseReaderRec* reader) {
    // The current slope starts at 0 and moves in steps of 8, and generated targets are multiples
    // of 8, so only a fixed route's entry can be missed. A target of 20 gives 8, 16, 24, 16, 24.
    if (reader->currentSlope < reader->targetSlope) {
        reader->currentSlope += kCourseSlopeStep;
    } else if (reader->currentSlope > reader->targetSlope) {
        reader->currentSlope -= kCourseSlopeStep;
    }
}

}  // namespace

// ---- route indices ---------------------------------------------------------

int Course_RunnableIndex(const CourseTableRec& table, uint32_t routeNumber) {
    // Must come before the subtraction, which is unsigned and would wrap for smaller numbers.
    if (routeNumber < static_cast<uint32_t>(kCourseNumberBase)) return -1;
    const uint32_t index = routeNumber - kCourseNumberBase;
    if (index >= static_cast<uint32_t>(kCourseCount)) return -1;
    // 0 marks "no route"; a fixed route without data has no road to run on.
    const int32_t length = table.length[index];
    if (length == 0) return -1;
    // A negative length means endless on a generated route, but on a fixed route it can only come
    // from a wrapped sum.
    if (!Course_IsGenerated(static_cast<int>(index)) && length < 1) return -1;
    return static_cast<int>(index);
}

// Up to index 10 the odd routes are generated and the even ones fixed; 11 to 19 are all generated.
// The range is not checked here, and -1 would count as generated, so callers check the index
// first.
bool Course_IsGenerated(int routeIndex) {
    if (routeIndex >= 11 && routeIndex <= 19) return true;
    return routeIndex <= 10 && (routeIndex & 1) != 0;
}

bool Course_IsAvailable(int routeIndex) {
    // The flag table lists ten values and the language zeroes the rest, so indices from 10 upwards
    // are not available.
    return IsValidIndex(routeIndex) && kCourseAvailable[routeIndex] != 0;
}

short Course_EntryName(int routeIndex, char* name, size_t size) {
    if (!IsValidIndex(routeIndex) || name == nullptr) return kErrParam;
    // Numbers below 100 are padded with spaces, not zeros, and the archive's names must match this
    // character for character. A result that does not fit is refused instead of being looked up in
    // cut form.
    int written = std::snprintf(name, size, "r%3d.dat", routeIndex + kCourseNumberBase);
    if (written < 0 || static_cast<size_t>(written) >= size) return kErrParam;
    return kNoErr;
}

// A damaged route of more than 32,768 long entries runs the sum past 32
// bits: it wraps there (as the altitude does) instead of overflowing, which
// C++ leaves undefined. No route the data build makes comes near.
int32_t Course_SumLengths(const AutoArray<unsigned long>& course) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < course.count; ++i) {
        // Signs have length 0, so they add nothing to the route's length.
        sum += Course_EntryLength(course.storage[i]);
    }
    return static_cast<int32_t>(sum);
}

// ---- route data and the boot ----------------------------------------------

namespace {

// Reads one big-endian word; a short read gives the file layer's error, or
// kErrEOF when the file simply ended.
short ReadWord(FIOHandle file, uint32_t* word) {
    unsigned char bytes[4];
    if (FIORead(file, 4, bytes) != 4) {
        return FIOErrorOr(kErrEOF);
    }
    *word = ReadBE32(bytes);
    return kNoErr;
}

}  // namespace

short LoadCourse(FIOHandle file, long entryLength, AutoArray<unsigned long>& course) {
    // Clearing comes first, so a failed load cannot leave an earlier route's entries behind. The
    // file must already stand at the entry's first byte.
    course.Clear();
    uint32_t count = 0;
    if (entryLength < 4) return kErrEOF;
    short err = ReadWord(file, &count);
    if (err != kNoErr) return err;

    // A count the entry cannot hold would read the next archive entry's bytes
    // as road; only the entries inside this one are taken.
    const uint32_t fitting = static_cast<uint32_t>((entryLength - 4) / 4);
    // An entry of 20 bytes holds the count and 4 words. If the count says 6, those 4 are loaded
    // and kErrEOF is returned with them in place.
    const uint32_t toRead = MinU32(count, fitting);
    for (uint32_t i = 0; i < toRead; ++i) {
        uint32_t entry = 0;
        err = ReadWord(file, &entry);
        if (err != kNoErr) return err;
        // Writing to the slot at the current count appends to the array.
        const int32_t slot = course.count;
        course[slot] = entry;
        // A failed growth hands out a scratch element: the entry is dropped.
    }
    return toRead < count ? kErrEOF : kNoErr;
}

void Course_SetupLengths(CourseTableRec* table) {
    int32_t* length = table->length;
    // Zero means "no route", so a fixed route stays unrunnable until its data has been loaded and
    // summed.
    for (int i = 0; i < kCourseCount; ++i) length[i] = 0;
    length[1] = 484;
    length[3] = 984;
    length[5] = 984;
    length[7] = 1484;
    length[9] = 1984;
    // Indices 16 to 19 keep length 0. FetchGenerated has no generator for them, and
    // Course_RunnableIndex refuses them because of the zero.
    for (int i = 11; i <= 15; ++i) length[i] = kCourseInfinite;
}

void Course_SetupLengths() { Course_SetupLengths(&gCourseTable); }

namespace {

// Returns the index because the caller needs it for lengths as well as for SeekData. The first of
// several equal names wins, as in the archive's own lookup by name.
int FindArchiveEntry(const LDALoader& archive, const char* name) {
    if (archive.names == nullptr) return kEntryNone;
    for (int32_t i = 0; i < archive.count; ++i) {
        if (archive.names[i] != nullptr && std::strcmp(archive.names[i], name) == 0) return i;
    }
    return kEntryNone;
}

}  // namespace

short Course_SetupTable(LDALoader& archive, CourseTableRec* table) {
    // Resets all lengths first. An early error return therefore keeps the routes loaded so far and
    // leaves the remaining fixed ones at 0.
    Course_SetupLengths(table);
    for (int i = 0; i < kCourseCount; ++i) {
        if (Course_IsGenerated(i) || !Course_IsAvailable(i)) continue;
        char name[16];
        short err = Course_EntryName(i, name, sizeof name);
        if (err != kNoErr) return err;
        const int entry = FindArchiveEntry(archive, name);
        if (entry == kEntryNone) return kErrNotFound;
        FIOHandle file = kFIOInvalidHandle;
        // This checks the entry's checksum and positions the archive's own handle, so the data
        // must be read before the next lookup, and the handle must not be closed here.
        err = archive.SeekData(entry, &file);
        if (err != kNoErr) return err;
        // A route cut short still runs on the entries it has.
        (void)LoadCourse(file, archive.lengths[entry], table->course[i]);
        // Summed from the entries actually loaded, so the length of a cut route agrees with the
        // road it has.
        table->length[i] = Course_SumLengths(table->course[i]);
    }
    return kNoErr;
}

short Course_SetupTable(LDALoader& archive) { return Course_SetupTable(archive, &gCourseTable); }

// ---- the game's random generator ------------------------------------------

uint32_t Course_Rand(CourseContextRec* context) {
    // Wraps modulo 2^32: seed 0 gives 49251, then 60972738. Segments and signs draw from this one
    // sequence, so adding, dropping or reordering a draw changes the road that follows for a given
    // seed.
    context->seed = context->seed * 1237u + 49251u;
    return context->seed;
}

uint32_t Course_RandRange(CourseContextRec* context, int32_t n) {
    if (n <= 0) return 0;
    // Multiplier and increment are both odd, so the lowest bit merely alternates; the shift drops
    // it. After seed 0 with n = 180 the result is 24625 % 180 = 145. For n of 0 or below the seed
    // does not advance.
    return (Course_Rand(context) >> 1) % static_cast<uint32_t>(n);
}

uint32_t Mode_Game_Rand() { return Course_Rand(&gCourseContext); }

uint32_t Mode_Game_RandRange(int32_t n) { return Course_RandRange(&gCourseContext, n); }

uint32_t Mode_Game_SetSeed(uint32_t seed) {
    gRouteSeed = seed;
    return gRouteSeed;
}

// ---- generators ------------------------------------------------------------

CourseSegment Course_GenerateA(CourseContextRec* context, uint32_t distance) {
    // k grows from 4 to its limit of 24 at distance 4000, so slopes reach at most 192 either way.
    // Segments last 20 to 199 columns.
    const uint32_t k = MinU32(distance / 200 + 4, 24);
    CourseSegment segment;
    segment.targetSlope = SymmetricSlope(context, k);
    segment.columns = static_cast<int32_t>(Course_RandRange(context, 180)) + 20;
    return segment;
}

CourseSegment Course_GenerateB(CourseContextRec* context, uint32_t distance,
                               CourseReaderRec* reader) {
    const uint32_t k = MinU32(distance / 200 + 5, 36);
    // Three blocks of 800 columns are gentle, then two are steep: 0 to 2399 gentle, 2400 to 3999
    // steep, and round again from 4000.
    const bool gentle = (distance / 800) % 5 < 3;
    uint32_t v;
    if (gentle) {
        v = Course_RandRange(context, static_cast<int32_t>(k + 1));
    } else {
        // At distance 2400 k is 17, so lo is 8, hi is 25 and v is 8 to 24: slopes of 64 to 192. As
        // k is at least 5, hi - lo stays positive.
        const uint32_t lo = k / 2;
        const uint32_t hi = (3 * k) / 2;
        v = lo + Course_RandRange(context, static_cast<int32_t>(hi - lo));
    }
    // Counted before use, so the first segment after a reset gets a positive slope and the sign
    // flips with each one after it.
    reader->alternation += 1;
    const int32_t magnitude = static_cast<int32_t>(v) * kCourseSlopeStep;
    CourseSegment segment;
    segment.targetSlope = (reader->alternation & 1) ? magnitude : -magnitude;
    // Gentle segments last 50 to 149 columns, steep ones 10 to 60 in tens.
    segment.columns = gentle ? static_cast<int32_t>(Course_RandRange(context, 100)) + 50
                             : (static_cast<int32_t>(Course_RandRange(context, 6)) + 1) * 10;
    return segment;
}

CourseSegment Course_GenerateC(CourseContextRec* context, uint32_t distance) {
    uint32_t v;
    // The third of every five 800-column blocks is the hard one, first at 1600 to 2399. There v is
    // 6 to 10, rising to 6 to 12; elsewhere it starts at 4 to 5 and widens to 4 to 10 beyond
    // 64000.
    if ((distance / 800) % 5 == 2) {
        v = 6 + Course_RandRange(context, static_cast<int32_t>(5 + Bracket(distance > 24000) +
                                                               Bracket(distance > 48000)));
    } else {
        v = 4 + Course_RandRange(
                    context,
                    static_cast<int32_t>(2 + Bracket(distance > 4000) + Bracket(distance > 8000) +
                                         Bracket(distance > 16000) + Bracket(distance > 32000) +
                                         Bracket(distance > 64000)));
    }
    const int32_t m = static_cast<int32_t>(v) * 32;
    CourseSegment segment;
    // The direction takes a draw of its own, between the one for v and the one for the columns.
    segment.targetSlope = ((Course_Rand(context) >> 1) % 2 == 1) ? m : -m;
    // From v = 6 the slope is 192 or more and the segment is kept to 50 to 119 columns; milder
    // ones last 50 to 299.
    segment.columns = m >= 192 ? static_cast<int32_t>(Course_RandRange(context, 70)) + 50
                               : static_cast<int32_t>(Course_RandRange(context, 250)) + 50;
    return segment;
}

CourseSegment Course_GenerateD(CourseContextRec* context, uint32_t distance,
                               CourseReaderRec* reader) {
    const uint32_t k = MinU32(distance / 200 + 3, 32);
    // Counts all segments, not just the flat ones. The 16th, 32nd and so on are level for 400 to
    // 1999 columns; the others slope for 60 to 299.
    reader->flatCount += 1;
    CourseSegment segment;
    if (reader->flatCount % 16 == 0) {
        segment.targetSlope = 0;
        segment.columns = static_cast<int32_t>(Course_RandRange(context, 1600)) + 400;
    } else {
        segment.targetSlope = SymmetricSlope(context, k);
        segment.columns = static_cast<int32_t>(Course_RandRange(context, 240)) + 60;
    }
    return segment;
}

CourseSegment Course_GenerateE(CourseContextRec* context, uint32_t distance) {
    // Slopes are chosen as in Course_GenerateD, with k rising from 3 to 32 at distance 5800, but
    // there are no level stretches, and segments last 30 to 199 columns.
    const uint32_t k = MinU32(distance / 200 + 3, 32);
    CourseSegment segment;
    segment.targetSlope = SymmetricSlope(context, k);
    segment.columns = static_cast<int32_t>(Course_RandRange(context, 170)) + 30;
    return segment;
}

// ---- the route reader ------------------------------------------------------

void Course_ResetReader(CourseReaderRec* reader) {
    reader->nextEntry = 0;
    // The road stays level until this count runs out, because the target is 0 as well.
    reader->columnsLeft = kCourseFirstFetchColumns;
    reader->targetSlope = 0;
    reader->currentSlope = 0;
    reader->alternation = 0;
    reader->flatCount = 0;
    // Starting at block 0 means that no sign goes up within the first block.
    reader->signBlock = 0;
}

// Must be called once per column, since each call uses up one column and turns the slope by one
// step. An invalid index leaves the reader alone and returns the slope it already has.
int32_t Course_ReadColumn(CourseContextRec* context, CourseReaderRec* reader, int routeIndex,
                          uint32_t distance, const CourseSink* sink, int* finishReached) {
    int finish = 0;
    if (IsValidIndex(routeIndex)) {
        const CourseTableRec* table = context->table;
        const bool generated = Course_IsGenerated(routeIndex);
        const bool pastFinish = PastGeneratedFinish(table, routeIndex, distance);
        if (pastFinish) finish = 1;

        // Counting down before the test makes a segment of 3 columns cover the call that fetched
        // it and the next two; the call after that fetches again.
        reader->columnsLeft -= 1;
        if (reader->columnsLeft < 1) {
            // Past a generated finish the road levels out and no random numbers are drawn for it.
            if (pastFinish) {
                reader->targetSlope = 0;
                reader->columnsLeft = kCourseGeneratedFinishHoldColumns;
            } else if (generated) {
                FetchGenerated(context, reader, routeIndex, distance);
            } else if (FetchFixed(table, reader, routeIndex, sink)) {
                finish = 1;
            }
        }
        // Steering comes after the fetch, so a new target already acts in the column that fetched
        // it.
        SteerSlope(reader);
    }
    if (finishReached != nullptr) *finishReached = finish;
    return reader->currentSlope;
}

void Course_FrameSigns(CourseContextRec* context, CourseReaderRec* reader, int routeIndex,
                       uint32_t distance, const CourseSink* sink) {
    if (!IsValidIndex(routeIndex) || !Course_IsGenerated(routeIndex)) return;
    const uint32_t block = distance / kCourseSignBlockColumns;
    // Acts only when the block changes, so repeated calls within one block draw nothing. Crossing
    // several blocks between two calls still puts up just one sign.
    if (block == reader->signBlock) return;

    const uint32_t r = Course_RandRange(context, 7);
    // Draws 0 to 2 give kind 1, and 3 to 6 give kinds 32 to 35. The draw advances the generator
    // the road uses, so the distances at which this is called affect later segments.
    PutSign(sink, r < 3 ? 1 : static_cast<int>(r) + 29);
    reader->signBlock = block;

    const int32_t length = context->table->length[routeIndex];
    // A negative length has no finish to pass, and testing it first keeps it out of the unsigned
    // comparison.
    const bool beforeFinish = length < 0 || (length > 0 && distance / kCourseColumnsPerMetre <
                                                               static_cast<uint32_t>(length));
    if (block % kCourseCoveredEveryBlocks == 0 && beforeFinish && sink != nullptr &&
        sink->ShowCovered != nullptr) {
        sink->ShowCovered(sink->user, block);
    }
}

int Course_FormatCovered(uint32_t block, char* text, size_t size) {
    if (text == nullptr) return -1;
    // Block 5 gives "500m Covered" and the result 12. A buffer too small for the text and its
    // terminator gives -1.
    int written = std::snprintf(text, size, "%u00m Covered", block);
    if (written < 0 || static_cast<size_t>(written) >= size) return -1;
    return written;
}
