// The record line's distance and time formats: every range and its
// boundaries, the largest values the unsigned fields can hold, and buffers
// that are too small.
#include "game/car.format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/kterrors.h"

namespace {

struct FormatCase {
    uint32_t value;
    const char* text;
};

const FormatCase kDistanceCases[] = {
    {0, "0m"},
    {7, "7m"},
    {999, "999m"},
    {1000, "1,000m"},
    {1005, "1,005m"},
    {20050, "20,050m"},
    {999999, "999,999m"},
    {1000000, "1,000km"},
    {1000999, "1,000km"},  // the metres below a km are dropped
    {1234567, "1,234km"},
    {999999999, "999,999km"},
    {1000000000, "1,000,000km"},
    {1002003004, "1,002,003km"},
    {4294967295u, "4,294,967km"},  // the largest distance a record holds
};

const FormatCase kTimeCases[] = {
    {0, "0'00.00"},
    {1, "0'00.01"},  // 1/60 s is 1.67 hundredths, truncated
    {59, "0'00.98"},
    {60, "0'01.00"},
    {3599, "0'59.98"},
    {3600, "1'00.00"},
    {3750, "1'02.50"},
    {215999, "59'59.98"},
    {216000, "1:00'00.00"},
    {223410, "1:02'03.50"},
    {5183999, "23:59'59.98"},
    {5184000, "1 days 0:00"},
    {3 * 5184000 + 4 * 216000 + 5 * 3600 + 59 * 60 + 59, "3 days 4:05"},  // seconds dropped
    {4294967295u, "828 days 12:06"},  // the largest time a record holds
};

TEST(CarFormat, DistanceTable) {
    for (const FormatCase& c : kDistanceCases) {
        char text[kFormatTextSize];
        EXPECT_EQ(Format_Distance(c.value, text, sizeof text),
                  static_cast<int>(std::strlen(c.text)))
            << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

TEST(CarFormat, TimeTable) {
    for (const FormatCase& c : kTimeCases) {
        char text[kFormatTextSize];
        EXPECT_EQ(Format_Time(c.value, text, sizeof text), static_cast<int>(std::strlen(c.text)))
            << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
}

// A text that does not fit is refused whole: a record missing its last
// digits would read as a different record.
TEST(CarFormat, TooSmallBufferIsRefusedNotCut) {
    char text[16];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Format_Distance(1000, text, 6), kErrParam);  // "1,000m" needs 7 bytes
    EXPECT_STREQ(text, "");
    EXPECT_EQ(text[1], 'x');  // nothing written past the terminator
    EXPECT_EQ(Format_Distance(1000, text, 7), 6);
    EXPECT_STREQ(text, "1,000m");

    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(Format_Time(3750, text, 7), kErrParam);  // "1'02.50" needs 8 bytes
    EXPECT_STREQ(text, "");
    EXPECT_EQ(Format_Time(3750, text, 8), 7);
    EXPECT_STREQ(text, "1'02.50");

    EXPECT_EQ(Format_Distance(5, nullptr, 8), kErrParam);
    EXPECT_EQ(Format_Time(5, text, 0), kErrParam);
    EXPECT_EQ(text[0], '1');  // a zero size writes nothing at all
}

}  // namespace
