// The route text compiler: the exact bytes of a hand-written route, every
// kind of error with its line, the limits, and the decompiler, which must
// give text that compiles back to the same bytes for any route data at all
// and for every route file the game ships.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/kterrors.h"
#include "tests/temp_dir.h"
#include "tools/databuild/routetext.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes RouteBytes(const std::vector<uint32_t>& entries) {
    Bytes bytes(4 + 4 * entries.size());
    WriteBE32(bytes.data(), static_cast<uint32_t>(entries.size()));
    for (size_t i = 0; i < entries.size(); i++) WriteBE32(bytes.data() + 4 + 4 * i, entries[i]);
    return bytes;
}

// Adds up the low 16 bits of each entry, which hold a road's length in metres. A sign has zero
// there, so it adds nothing and needs no special case. The callers pass only what the compiler
// accepted, so the sum stays within its limit of 1000000.
long SumOfLengths(const Bytes& binary) {
    long metres = 0;
    // Starts behind the 4-byte count; the bound stops at the last complete entry, and data shorter
    // than 8 bytes sums to 0.
    for (size_t at = 4; at + 4 <= binary.size(); at += 4)
        metres += ReadBE16(binary.data() + at + 2);
    return metres;
}

// A road becomes climb in the high half and length in the low half, both big-endian; a sign
// becomes its kind above a zero low half. The seven single statements give 7 entries, the outer
// repeat 2 x (1 + 2) = 6 and the last road 1, which makes the count 14 (0x0E).
TEST(RouteTextCompile, HandWrittenRouteGivesExactBigEndianEntries) {
    const std::string text =
        "# a comment line\n"
        "\n"
        "road climb=256 len=50      # one pixel per column for 50 m\n"
        "road len=10 climb=-64\r\n"  // fields in either order, a DOS line end
        "\tsign   kind=35\t\n"
        "road climb=-32768 len=65535\n"
        "road climb=+32767 len=1\n"
        "sign kind=0\n"
        "sign kind=-1\n"
        "repeat 2\n"
        "  road climb=8 len=3\n"
        "  repeat 2\n"
        "    sign kind=64\n"
        "  end\n"
        "end\n"
        "road climb=0 len=7";  // no newline at the end
    Bytes binary;
    // Filled beforehand so that the check below proves a successful compile empties the error
    // text.
    std::string error = "stale";
    ASSERT_EQ(RouteText_Compile(text, &binary, &error), 0) << error;
    EXPECT_EQ(error, "");
    const Bytes expected = {
        0x00, 0x00, 0x00, 0x0E,  // 14 entries
        0x01, 0x00, 0x00, 0x32,  // climb 256, 50 m
        0xFF, 0xC0, 0x00, 0x0A,  // climb -64, 10 m
        0x00, 0x23, 0x00, 0x00,  // sign 35
        0x80, 0x00, 0xFF, 0xFF,  // climb -32768, 65535 m
        0x7F, 0xFF, 0x00, 0x01,  // climb 32767, 1 m
        0x00, 0x00, 0x00, 0x00,  // sign 0
        0xFF, 0xFF, 0x00, 0x00,  // sign -1
        0x00, 0x08, 0x00, 0x03,  // repeat 2 { climb 8, 3 m; repeat 2 { sign 64 } }
        0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x08, 0x00, 0x03,
        0x00, 0x40, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07,  // level, 7 m
    };
    EXPECT_EQ(binary, expected);
}

// The old contents of the output must be replaced, not appended to: three junk bytes go in and
// only a zero count comes out. The null error pointer shows that a caller may do without the
// message.
TEST(RouteTextCompile, EmptyTextIsARouteWithoutEntries) {
    Bytes binary = {1, 2, 3};
    ASSERT_EQ(RouteText_Compile("# nothing yet\n\n", &binary, nullptr), 0);
    EXPECT_EQ(binary, (Bytes{0, 0, 0, 0}));
}

// One row is one test. Text that cannot be parsed expects kErrFormat; a well-formed number outside
// its range, or a route beyond the size limits, expects kErrParam.
struct BadText {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits only, as GoogleTest demands.
    const char* name;
    const char* text;
    short code;
    const char* message;  // the whole error text
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside BadText.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const BadText& bad, std::ostream* os) { *os << bad.name; }

class RouteTextErrors : public ::testing::TestWithParam<BadText> {};

TEST_P(RouteTextErrors, FailWithCodeAndLine) {
    const BadText& bad = GetParam();
    // Junk to start with, so that the last check shows a failed compile leaves no stale or
    // half-built route behind.
    Bytes binary = {9, 9};
    std::string error;
    EXPECT_EQ(RouteText_Compile(bad.text, &binary, &error), bad.code);
    EXPECT_EQ(error, bad.message);
    EXPECT_TRUE(binary.empty());
}

const BadText kBadTexts[] = {
    {"UnknownKeyword", "road climb=0 len=1\nsigns kind=3\n", kErrFormat,
     "line 2: unknown keyword 'signs'"},
    {"KeywordIsCaseSensitive", "Road climb=0 len=1", kErrFormat, "line 1: unknown keyword 'Road'"},
    {"UnknownField", "\n\nroad slope=4 len=2", kErrFormat, "line 3: road has no field 'slope'"},
    {"FieldOfTheOtherStatement", "sign len=2", kErrFormat, "line 1: sign has no field 'len'"},
    {"EmptyFieldName", "sign =2", kErrFormat, "line 1: sign has no field ''"},
    {"MissingLength", "road climb=5 # no length", kErrFormat, "line 1: road needs len="},
    {"MissingClimb", "road len=5", kErrFormat, "line 1: road needs climb="},
    {"MissingKind", "road climb=0 len=1\nsign\n", kErrFormat, "line 2: sign needs kind="},
    {"FieldTwice", "road climb=1 climb=2 len=3", kErrFormat, "line 1: field 'climb' given twice"},
    {"TrailingWord", "road climb=1 len=2 fast", kErrFormat, "line 1: unexpected 'fast' after road"},
    {"TrailingWordAfterSign", "sign kind=3 3", kErrFormat, "line 1: unexpected '3' after sign"},
    {"TrailingWordAfterEnd", "repeat 2\nsign kind=1\nend here", kErrFormat,
     "line 3: unexpected 'here' after end"},
    {"TrailingWordAfterRepeat", "repeat 2 3\nend", kErrFormat,
     "line 1: unexpected '3' after repeat 2"},
    {"SpaceAroundEquals", "road climb = 1 len=2", kErrFormat,
     "line 1: unexpected 'climb' after road"},
    {"EmptyValue", "road climb= len=2", kErrFormat, "line 1: 'climb=' is not a whole number"},
    {"HexValue", "sign kind=0x10", kErrFormat, "line 1: 'kind=0x10' is not a whole number"},
    {"ExponentValue", "road climb=0 len=1e3", kErrFormat,
     "line 1: 'len=1e3' is not a whole number"},
    {"DoubleSign", "road climb=--1 len=1", kErrFormat, "line 1: 'climb=--1' is not a whole number"},
    {"SignAlone", "road climb=+ len=1", kErrFormat, "line 1: 'climb=+' is not a whole number"},
    {"ClimbAboveRange", "road climb=32768 len=1", kErrParam,
     "line 1: climb=32768 is out of range (-32768..32767)"},
    {"ClimbBelowRange", "road climb=-32769 len=1", kErrParam,
     "line 1: climb=-32769 is out of range (-32768..32767)"},
    {"ZeroLength", "road climb=0 len=0", kErrParam, "line 1: len=0 is out of range (1..65535)"},
    {"LengthAboveRange", "road climb=0 len=65536", kErrParam,
     "line 1: len=65536 is out of range (1..65535)"},
    {"KindBelowRange", "sign kind=-32769", kErrParam,
     "line 1: kind=-32769 is out of range (-32768..32767)"},
    {"HugeNumberDoesNotWrap", "road climb=0 len=18446744073709551617", kErrParam,
     "line 1: len=18446744073709551617 is out of range (1..65535)"},
    {"RepeatWithoutCount", "repeat\nend", kErrFormat, "line 1: repeat needs a count"},
    {"RepeatCountNotANumber", "repeat twice\nend", kErrFormat,
     "line 1: repeat count 'twice' is not a whole number"},
    {"RepeatZeroTimes", "repeat 0\nend", kErrParam,
     "line 1: repeat count 0 is out of range (1..65535)"},
    {"RepeatTooOften", "repeat 65536\nend", kErrParam,
     "line 1: repeat count 65536 is out of range (1..65535)"},
    {"EndWithoutRepeat", "road climb=0 len=1\nend\n", kErrFormat, "line 2: end without repeat"},
    {"RepeatWithoutEnd", "repeat 2\nrepeat 3\nsign kind=1\nend\n", kErrFormat,
     "line 1: repeat without end"},
    {"InnerRepeatWithoutEnd", "repeat 2\nsign kind=1\nend\nrepeat 3\nrepeat 4\nend", kErrFormat,
     "line 4: repeat without end"},
    {"TooManyEntries", "repeat 2\nrepeat 40000\nsign kind=1\nend\nend", kErrParam,
     "line 5: route has more than 65536 entries"},
    {"TooManyEntriesOneByOne", "repeat 65535\nsign kind=1\nend\nsign kind=2\nsign kind=3",
     kErrParam, "line 5: route has more than 65536 entries"},
    {"TooLong", "repeat 20\nroad climb=0 len=65535\nend", kErrParam,
     "line 3: route is longer than 1000000 metres"},
    {"TooLongOneMetre", "repeat 16\nroad climb=0 len=62500\nend\nroad climb=0 len=1", kErrParam,
     "line 4: route is longer than 1000000 metres"},
    {"ErrorAfterCrLfLines", "road climb=0 len=1\r\n\r\nroad climb=0\r\n", kErrFormat,
     "line 3: road needs len="},
};

INSTANTIATE_TEST_SUITE_P(Table, RouteTextErrors, ::testing::ValuesIn(kBadTexts),
                         [](const ::testing::TestParamInfo<BadText>& info) {
                             return std::string(info.param.name);
                         });

// The counterpart of the limit rows in the error table: the limits themselves are allowed. 2 x
// 32768 signs make exactly 65536 entries, and 16 x 62500 m make exactly 1000000 m; one more of
// either is refused.
TEST(RouteTextCompile, RoutesExactlyAtTheLimitsCompile) {
    Bytes binary;
    std::string error;
    ASSERT_EQ(RouteText_Compile("repeat 2\nrepeat 32768\nsign kind=0\nend\nend", &binary, &error),
              0)
        << error;
    EXPECT_EQ(binary.size(), 4u + 4u * 65536u);
    EXPECT_EQ(ReadBE32(binary.data()), 65536u);

    ASSERT_EQ(RouteText_Compile("repeat 16\nroad climb=0 len=62500\nend", &binary, &error), 0)
        << error;
    EXPECT_EQ(SumOfLengths(binary), 1000000);
}

TEST(RouteTextCompile, NullOutputIsABadParameter) {
    std::string error;
    EXPECT_EQ(RouteText_Compile("sign kind=1", nullptr, &error), kErrParam);
    EXPECT_FALSE(error.empty());
}

// The header sums the road lengths only, 50 + 10 = 60 m, and puts the finish 16 m further on. The
// low half picks the statement: 0x00230000 has none, so it is sign 35, while 0xFFC0000A is a road
// with climb -64 and length 10.
TEST(RouteTextDecompile, WritesOneStatementPerEntry) {
    std::string text;
    std::string error;
    ASSERT_EQ(
        RouteText_Decompile(RouteBytes({0x01000032u, 0x00230000u, 0xFFC0000Au}), &text, &error), 0)
        << error;
    EXPECT_EQ(text,
              "# 3 entries, 60 m of road; the finish lies at 76 m\n"
              "road climb=256 len=50\n"
              "sign kind=35\n"
              "road climb=-64 len=10\n");
}

// Any 32-bit entry must have a spelling that compiles back to it: the text
// form loses nothing of what the game can read. (The lengths are kept short
// so that the whole route stays within the compiler's length limit.)
TEST(RouteTextDecompile, AnyEntriesSurviveTextAndBack) {
    // The corners of both halves: extreme climbs and kinds, the longest and shortest roads, and
    // the all-zero word, which is sign 0. Together they use 3 x 65535 + 1 = 196606 m of the length
    // limit.
    std::vector<uint32_t> entries = {0x00000000u, 0xFFFFFFFFu, 0x80000000u, 0x7FFF0000u,
                                     0x0000FFFFu, 0x8000FFFFu, 0xFFFF0001u, 0x00010000u};
    // A fixed seed and wrapping 32-bit arithmetic give the same entries on every run, so a failure
    // can be repeated.
    uint32_t state = 12345;
    for (int i = 0; i < 1500; i++) {
        state = state * 1103515245u + 12345u;
        uint32_t entry = (state ^ (state >> 13)) * 2654435761u;
        // Every fourth entry loses its low half and so is a sign. The other 1125 keep nine bits of
        // length, at most 511 m each or 574875 m in all, which with the corner entries stays below
        // 1000000 m.
        entry &= i % 4 == 0 ? 0xFFFF0000u : 0xFFFF01FFu;  // signs, and short segments
        entries.push_back(entry);
    }
    const Bytes binary = RouteBytes(entries);
    std::string text;
    std::string error;
    ASSERT_EQ(RouteText_Decompile(binary, &text, &error), 0) << error;
    Bytes again;
    ASSERT_EQ(RouteText_Compile(text, &again, &error), 0) << error;
    EXPECT_EQ(again, binary);
}

// Route data the game would sum into a wrong length (its 32-bit length
// counter overflows) can be read for review but is not built again.
TEST(RouteTextDecompile, OverlongDataDecompilesButDoesNotCompileBack) {
    const Bytes binary = RouteBytes(std::vector<uint32_t>(40000, 0x0000FFFFu));
    std::string text;
    std::string error;
    ASSERT_EQ(RouteText_Decompile(binary, &text, &error), 0) << error;
    EXPECT_NE(text.find("2621400000 m of road"), std::string::npos);
    Bytes again;
    EXPECT_EQ(RouteText_Compile(text, &again, &error), kErrParam);
    EXPECT_EQ(error, "line 17: route is longer than 1000000 metres");
}

// The data must be exactly 4 + 4 x count bytes long; neither a missing nor an extra byte is
// tolerated, and a refusal also empties the old text.
TEST(RouteTextDecompile, RejectsDataThatIsNotExactlyItsCount) {
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes oneEntry = RouteBytes({0x00010001u});
    Bytes trailing = oneEntry;
    trailing.push_back(0);
    Bytes shortEntry(oneEntry.begin(), oneEntry.end() - 1);
    const Case cases[] = {
        {"empty", {}},
        {"short count", {0, 0, 0}},
        {"count beyond data", {0, 0, 0, 2, 0, 1, 0, 1}},
        {"huge count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 1}},
        {"half an entry", shortEntry},
        {"trailing byte", trailing},
    };
    for (const Case& c : cases) {
        std::string text = "stale";
        std::string error;
        EXPECT_EQ(RouteText_Decompile(c.data, &text, &error), kErrFormat) << c.name;
        EXPECT_TRUE(text.empty()) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The data is valid here, so the null text pointer alone causes the refusal, and the null
    // error pointer has to be tolerated along the way.
    EXPECT_EQ(RouteText_Decompile(oneEntry, nullptr, nullptr), kErrParam);
}

// The shipped routes: each compiles, says its own length truthfully in its
// header, and decompiles to text that compiles to the same bytes.
std::vector<std::filesystem::path> RouteFiles() {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir =
        std::filesystem::path(VANTOR_TEST_DATA_DIR) / ".." / "data" / "routes";
    // With an error code, a directory that cannot be opened gives an empty list instead of an
    // exception. TheFiveFixedRoutesAreThere then reports it, since the loop over the files would
    // have nothing to check.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(dir, ec)) {
        if (item.path().extension() == ".txt") files.push_back(item.path());
    }
    // Directory order is unspecified; sorting keeps the order of the failures the same everywhere.
    std::sort(files.begin(), files.end());
    return files;
}

// Further routes may be added freely; only the loss or renaming of one of these five fails.
TEST(RouteFiles, TheFiveFixedRoutesAreThere) {
    std::vector<std::string> names;
    for (const auto& path : RouteFiles()) names.push_back(path.filename().string());
    for (const char* wanted : {"r800.txt", "r802.txt", "r804.txt", "r806.txt", "r808.txt"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), wanted), names.end()) << wanted;
    }
}

TEST(RouteFiles, CompileAndSurviveDecompiling) {
    for (const auto& path : RouteFiles()) {
        SCOPED_TRACE(path.filename().string());
        const std::string text = ReadTextFile(path.string());
        Bytes binary;
        std::string error;
        ASSERT_EQ(RouteText_Compile(text, &binary, &error), 0) << error;

        // The header's "Length: N m" is what the route selection will show
        // (plus 16); keep it honest when a route is edited.
        const long metres = SumOfLengths(binary);
        EXPECT_GT(metres, 0);
        // The words on both sides of the number are part of the search, so 500 is not found inside
        // a stated 1500 or 5000.
        const std::string stated = "# Length: " + std::to_string(metres) + " m of entries";
        EXPECT_NE(text.find(stated), std::string::npos) << "header does not say " << metres << " m";

        std::string decompiled;
        ASSERT_EQ(RouteText_Decompile(binary, &decompiled, &error), 0) << error;
        Bytes again;
        ASSERT_EQ(RouteText_Compile(decompiled, &again, &error), 0) << error;
        EXPECT_EQ(again, binary);
    }
}

}  // namespace
