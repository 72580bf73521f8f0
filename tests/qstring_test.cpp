// QString: block sizes, copying and appending, aliasing sources, and what a
// failed growth leaves behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "common/kterrors.h"
#include "common/qstring.h"

namespace {

// Exercises QString's copy and append calls and watches its public text and capacity fields to see
// when a block is allocated, grown, shrunk or left alone. The tests start from blank strings, go
// on to sources that lie inside the string's own block, and end with growth that has to be
// refused. Letters supplies text of a chosen length in which each position can be recognised
// within a span of 26, so misplaced bytes show up.
std::string Letters(int length) {
    std::string text(static_cast<size_t>(length), ' ');
    for (int i = 0; i < length; ++i) text[static_cast<size_t>(i)] = static_cast<char>('a' + i % 26);
    return text;
}

TEST(QStringTest, ANewStringReadsAsEmptyTextNotNull) {
    QString s;
    const char* text = s;
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(s.capacity, 0);
    EXPECT_EQ(s.text, nullptr);
}

// The extra 256 leaves room for the terminator: 255 characters and the terminator fill 256 bytes
// exactly, while 256 characters already need 512.
struct CopyCase {
    int length;
    int capacity;
};

class QStringCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(QStringCopyTest, BlockIsTheLengthRoundedDownPlus256) {
    const CopyCase& c = GetParam();
    std::string source = Letters(c.length);
    QString s;
    ASSERT_EQ(s.Copy(source.c_str(), c.length), kNoErr);
    EXPECT_EQ(s.capacity, c.capacity);
    EXPECT_EQ(std::string(s), source);

    // Going back to a short text shrinks the block again.
    ASSERT_EQ(s.Copy("xy", 2), kNoErr);
    EXPECT_EQ(s.capacity, 256);
    EXPECT_STREQ(s, "xy");
}

INSTANTIATE_TEST_SUITE_P(Lengths, QStringCopyTest,
                         ::testing::Values(CopyCase{0, 256}, CopyCase{1, 256}, CopyCase{255, 256},
                                           CopyCase{256, 512}, CopyCase{511, 512},
                                           CopyCase{512, 768}));

TEST(QStringTest, CopyTreatsNullAndNegativeAsEmpty) {
    QString s;
    s = "before";
    ASSERT_EQ(s.Copy(nullptr, 5), kNoErr);
    EXPECT_STREQ(s, "");
    EXPECT_EQ(s.capacity, 256);
    s = "before";
    ASSERT_EQ(s.Copy("abc", -3), kNoErr);
    EXPECT_STREQ(s, "");
    // The cast makes this an assignment from a null text pointer.
    s = static_cast<const char*>(nullptr);
    EXPECT_STREQ(s, "");
}

TEST(QStringTest, CopyTakesExactlyLengthBytes) {
    QString s;
    ASSERT_EQ(s.Copy("abcdef", 3), kNoErr);
    EXPECT_STREQ(s, "abc");
}

TEST(QStringTest, CatOfNothingChangesNothing) {
    QString blank;
    EXPECT_EQ(blank.Cat("", 0), kNoErr);
    EXPECT_EQ(blank.Cat("abc", -1), kNoErr);
    EXPECT_EQ(blank.Cat(nullptr, 4), kNoErr);
    // Appending nothing must not allocate, so the string still has no block afterwards.
    blank += "";
    EXPECT_EQ(blank.text, nullptr);
    EXPECT_EQ(blank.capacity, 0);

    QString s;
    s = "keep";
    s += "";
    EXPECT_EQ(s.Cat("zz", 0), kNoErr);
    EXPECT_STREQ(s, "keep");
}

TEST(QStringTest, CatOntoAStringWithoutBlockActsLikeCopy) {
    QString s;
    ASSERT_EQ(s.Cat("Route ", 6), kNoErr);
    EXPECT_STREQ(s, "Route ");
    EXPECT_EQ(s.capacity, 256);
}

TEST(QStringTest, CatGrowsTheBlockAcrossSteps) {
    std::string head = Letters(250);
    QString s;
    s = head.c_str();
    // 250 + 10 = 260 characters push the block from 256 to 512. The next call adds two of its
    // three bytes and still fits.
    ASSERT_EQ(s.Cat("0123456789", 10), kNoErr);
    EXPECT_EQ(s.capacity, 512);
    EXPECT_EQ(std::string(s), head + "0123456789");
    ASSERT_EQ(s.Cat("XYZ", 2), kNoErr);
    EXPECT_EQ(std::string(s), head + "0123456789XY");
}

TEST(QStringTest, OperatorsTakeTextAndStrings) {
    QString name;
    name = "Route ";
    QString number;
    number = "803";
    name += number;
    name += " - ";
    name += "AAA";
    EXPECT_STREQ(name, "Route 803 - AAA");

    QString copy;
    copy = name;
    EXPECT_STREQ(copy, "Route 803 - AAA");
    // Assignment copies the text into a block of its own, so changing or destroying one string
    // leaves the other alone.
    EXPECT_NE(copy.text, name.text);

    QString constructed(name);
    name = "changed";
    EXPECT_STREQ(constructed, "Route 803 - AAA");
}

TEST(QStringTest, AssigningAStringToItselfKeepsIt) {
    QString s;
    s = "same";
    QString& alias = s;
    s = alias;
    EXPECT_STREQ(s, "same");

    // This goes through the text pointer, so a check that compares only string objects would not
    // notice the self-assignment.
    s = static_cast<const char*>(s);  // the source is the string's own block
    EXPECT_STREQ(s, "same");
}

// The appended bytes come from the block being replaced: they must be taken
// before the old block goes.
TEST(QStringTest, AppendingAStringToItself) {
    QString small;
    small = "ab";
    // Four characters fit the existing block. The first byte written lands on the old terminator,
    // so the length to append must be known before copying starts.
    small += small;
    EXPECT_STREQ(small, "abab");

    std::string text = Letters(200);
    QString large;
    large = text.c_str();
    // 400 characters need 512 bytes, so this time the block really is replaced.
    large += large;
    EXPECT_EQ(large.capacity, 512);
    EXPECT_EQ(std::string(large), text + text);

    QString viaCat;
    viaCat = text.c_str();
    ASSERT_EQ(viaCat.Cat(viaCat, 150), kNoErr);
    EXPECT_EQ(std::string(viaCat), text + text.substr(0, 150));
}

TEST(QStringTest, CopyFromInsideItsOwnText) {
    std::string text = Letters(300);
    QString s;
    s = text.c_str();
    ASSERT_EQ(s.Copy(s.text + 10, 20), kNoErr);  // smaller block: reallocated
    EXPECT_EQ(s.capacity, 256);
    EXPECT_EQ(std::string(s), text.substr(10, 20));

    // Five bytes move from offset 2 to offset 0 of the same block. The ranges overlap, which
    // memcpy does not allow. The expected start is 10 + 2 = 12 in the original text.
    ASSERT_EQ(s.Copy(s.text + 2, 5), kNoErr);  // same block: overlapping move
    EXPECT_EQ(std::string(s), text.substr(12, 5));
}

TEST(QStringTest, FailedGrowthKeepsTheOldText) {
    QString s;
    s = "keep me";
    char* block = s.text;
    // A length this large cannot fit an int-sized block: refused before any
    // byte of the source is read.
    EXPECT_EQ(s.Cat("x", INT_MAX), kErrNoMem);
    EXPECT_TRUE(s.Failed());
    EXPECT_EQ(s.text, block);
    EXPECT_EQ(s.capacity, 256);
    EXPECT_STREQ(s, "keep me");

    // This length fits an int but its block does not: 2147483637 rounds down to 2147483392, and
    // adding 256 gives 2147483648, one more than INT_MAX.
    EXPECT_EQ(s.Copy("x", INT_MAX - 10), kErrNoMem);
    EXPECT_STREQ(s, "keep me");
    // A later append that succeeds keeps the flag raised, so one check after a series of appends
    // still finds the failure.
    s += "!";
    EXPECT_STREQ(s, "keep me!");
    EXPECT_TRUE(s.Failed()) << "the flag stays up until the text is replaced";

    s = "fresh";
    EXPECT_FALSE(s.Failed());
}

}  // namespace
