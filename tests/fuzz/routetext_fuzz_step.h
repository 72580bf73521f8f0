// One fuzzing step for routes, shared by the libFuzzer target and the
// regression test that replays every input that ever failed.
//
// The input is taken twice:
//   - as route text for the data build's compiler: what compiles must be
//     well-formed route data that turns back into text and compiles to the
//     same bytes; what fails must say on which line;
//   - as binary route data: the decompiler's text must compile back to the
//     same bytes (when the route is within the compiler's limits), and the
//     game's route loader must take exactly the entries the data holds.
// Every route that loads is then read column by column as a run reads it,
// for a bounded stretch.
#ifndef VANTOR_TESTS_FUZZ_ROUTETEXT_FUZZ_STEP_H
#define VANTOR_TESTS_FUZZ_ROUTETEXT_FUZZ_STEP_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/fioif.h"
#include "common/kterrors.h"
#include "game/car.course.h"
#include "tests/fuzz/fuzz_files.h"
#include "tools/databuild/routetext.h"

// Columns read per route: 2.5 km of road.
const uint32_t kRouteFuzzMaxColumns = 50000;

struct RouteFuzzSigns {
    std::vector<int> kinds;
};

inline void RouteFuzzPutSign(void* user, int kind) {
    static_cast<RouteFuzzSigns*>(user)->kinds.push_back(kind);
}

// Reads the route in table slot 0 (a fixed route) as a run does: the slope
// turns by at most one step per column, and the signs go up in the order of
// the route's sign entries.
inline std::string RouteFuzzRead(const CourseTableRec& table,
                                 const std::vector<uint32_t>& entries) {
    std::vector<int> signs;
    for (uint32_t entry : entries) {
        if (Course_EntryLength(entry) == 0) signs.push_back(Course_EntryValue(entry));
    }
    CourseContextRec context = {&table, 1};
    CourseReaderRec reader;
    Course_ResetReader(&reader);
    RouteFuzzSigns seen;
    const CourseSink sink = {&seen, RouteFuzzPutSign, nullptr};
    int32_t slope = reader.currentSlope;
    for (uint32_t column = 0; column < kRouteFuzzMaxColumns; ++column) {
        int finish = 0;
        const int32_t next = Course_ReadColumn(&context, &reader, 0, column, &sink, &finish);
        const int64_t turn = static_cast<int64_t>(next) - slope;
        if (turn > kCourseSlopeStep || turn < -kCourseSlopeStep) return "the road turned too fast";
        slope = next;
        if (seen.kinds.size() > signs.size()) return "more signs went up than the route holds";
        if (finish) break;
    }
    for (size_t i = 0; i < seen.kinds.size(); ++i) {
        if (seen.kinds[i] != signs[i]) return "a sign went up out of order";
    }
    return std::string();
}

// The game's loader on route data of `size` bytes (the archive entry's
// length): it takes the entries the count asks for, as far as the data
// holds them.
inline std::string RouteFuzzLoad(const uint8_t* data, size_t size) {
    static FuzzMemoryFile file;
    static CourseTableRec table;
    if (!file.Fill(data, size)) return "cannot prepare the in-memory file";
    const FIOHandle handle = FIOOpen(file.Path(), kFIOModeRead);
    if (handle == kFIOInvalidHandle) return "cannot open the in-memory file";
    const short code = LoadCourse(handle, static_cast<long>(size), table.course[0]);
    FIOClose(handle);
    if (size < 4)
        return code == kErrEOF && table.course[0].count == 0 ? std::string()
                                                             : "a route without count";
    const uint32_t count = ReadBE32(data);
    const uint32_t held = static_cast<uint32_t>((size - 4) / 4);
    const uint32_t taken = count < held ? count : held;
    if (code != (taken < count ? kErrEOF : kNoErr)) return "the loader's result is wrong";
    if (static_cast<uint32_t>(table.course[0].count) != taken)
        return "the loader took another count";
    std::vector<uint32_t> entries;
    for (uint32_t i = 0; i < taken; ++i) {
        entries.push_back(ReadBE32(data + 4 + 4 * i));
        if (table.course[0].storage[i] != entries.back()) return "the loader changed an entry";
    }
    table.length[0] = Course_SumLengths(table.course[0]);
    return RouteFuzzRead(table, entries);
}

// Whether route data stays within what the compiler accepts.
inline bool RouteFuzzWithinLimits(const std::vector<unsigned char>& binary) {
    const uint32_t count = ReadBE32(binary.data());
    long long metres = 0;
    for (uint32_t i = 0; i < count; ++i) metres += ReadBE32(binary.data() + 4 + 4 * i) & 0xFFFF;
    return count <= static_cast<uint32_t>(kRouteTextMaxEntries) && metres <= kRouteTextMaxMetres;
}

inline std::string RouteFuzzCompile(const std::string& text) {
    std::vector<unsigned char> binary = {1, 2, 3};
    std::string error;
    const short code = RouteText_Compile(text, &binary, &error);
    if (code != kNoErr) {
        if (code != kErrFormat && code != kErrParam) return "compile returned an unknown code";
        if (!binary.empty()) return "a failed compile handed out data";
        if (error.compare(0, 5, "line ") != 0 || error.find(": ") == std::string::npos) {
            return "a failed compile does not name its line: " + error;
        }
        return std::string();
    }
    if (binary.size() < 4 || binary.size() != 4 + 4 * size_t(ReadBE32(binary.data()))) {
        return "compiled data is not a count and its entries";
    }
    if (!RouteFuzzWithinLimits(binary)) return "compiled a route beyond the limits";
    std::string again;
    if (RouteText_Decompile(binary, &again, &error) != kNoErr)
        return "compiled data does not decompile";
    std::vector<unsigned char> twice;
    if (RouteText_Compile(again, &twice, &error) != kNoErr || twice != binary) {
        return "decompiled text does not compile to the same data";
    }
    return RouteFuzzLoad(binary.data(), binary.size());
}

inline std::string RouteFuzzDecompile(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> binary(data, data + size);
    std::string text = "untouched";
    std::string error;
    const short code = RouteText_Decompile(binary, &text, &error);
    if (code != kNoErr) {
        if (code != kErrFormat || !text.empty() || error.empty())
            return "a refused route said so badly";
        return std::string();
    }
    std::vector<unsigned char> back;
    const short compiled = RouteText_Compile(text, &back, &error);
    if (RouteFuzzWithinLimits(binary)) {
        if (compiled != kNoErr || back != binary) return "decompiled text does not compile back";
    } else if (compiled != kErrParam) {
        return "a route beyond the limits was not refused for them";
    }
    return std::string();
}

// Returns an empty text when every promise held, else what went wrong.
inline std::string RouteFuzzStep(const uint8_t* data, size_t size) {
    std::string problem = RouteFuzzCompile(std::string(reinterpret_cast<const char*>(data), size));
    if (!problem.empty()) return "as text: " + problem;
    problem = RouteFuzzDecompile(data, size);
    if (problem.empty()) problem = RouteFuzzLoad(data, size);
    return problem.empty() ? problem : "as data: " + problem;
}

#endif
