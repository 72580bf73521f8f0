// AutoArray<T>: growth by indexing, exact sizing, emptying, and what a
// failed growth leaves behind.
#include <gtest/gtest.h>

#include <climits>

#include "common/autoarray.h"
#include "common/kterrors.h"

namespace {

// Far beyond what an int-sized block can hold for 8-byte elements, so the
// growth fails without touching real memory limits.
const int kUnreachableIndex = 300000000;

void Fill(AutoArray<unsigned long>& array, int n, unsigned long first) {
    for (int i = 0; i < n; ++i) array[i] = first + static_cast<unsigned long>(i);
}

TEST(AutoArrayTest, StartsEmptyWithOneBlock) {
    AutoArray<unsigned long> array;
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.capacity, 256);
    EXPECT_NE(array.storage, nullptr);
    EXPECT_FALSE(array.Failed());
}

TEST(AutoArrayTest, IndexingGrowsOnlyWhenTheBlockIsFull) {
    AutoArray<unsigned long> array;
    array[255] = 7;
    EXPECT_EQ(array.count, 256);
    EXPECT_EQ(array.capacity, 256);

    array[256] = 8;
    EXPECT_EQ(array.count, 257);
    EXPECT_EQ(array.capacity, 512);
    EXPECT_EQ(array[255], 7u);
    EXPECT_EQ(array[256], 8u);

    array[1023] = 9;  // (1024 / 256 + 1) * 256
    EXPECT_EQ(array.capacity, 1280);
    EXPECT_EQ(array.count, 1024);
    EXPECT_EQ(array[255], 7u);
}

TEST(AutoArrayTest, WritingAheadZeroesTheGap) {
    AutoArray<unsigned long> array;
    array[10] = 99;
    EXPECT_EQ(array.count, 11);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(array[i], 0u) << i;
    EXPECT_EQ(array[10], 99u);
}

TEST(AutoArrayTest, AppendingIsIndexingAtTheCount) {
    AutoArray<unsigned char> array;
    for (int i = 0; i < 600; ++i) array[array.count] = static_cast<unsigned char>(i);
    ASSERT_EQ(array.count, 600);
    EXPECT_EQ(array.capacity, 768);
    for (int i = 0; i < 600; ++i) ASSERT_EQ(array.storage[i], static_cast<unsigned char>(i));
}

// Cutting the count inside the same block leaves old values behind it; they
// must not come back when the array grows again.
TEST(AutoArrayTest, RegrowingAfterACutDoesNotResurrectOldValues) {
    AutoArray<unsigned long> array;
    Fill(array, 200, 1000);
    ASSERT_EQ(array.SetCount(10), kNoErr);
    EXPECT_EQ(array.capacity, 256);
    array[100] = 5;
    EXPECT_EQ(array[9], 1009u);
    for (int i = 10; i < 100; ++i) ASSERT_EQ(array[i], 0u) << i;

    ASSERT_EQ(array.SetCount(5), kNoErr);
    ASSERT_EQ(array.SetCount(50), kNoErr);
    for (int i = 5; i < 50; ++i) ASSERT_EQ(array[i], 0u) << i;
}

struct SizingCase {
    int before;
    int after;
    int capacity;
};

class AutoArraySizingTest : public ::testing::TestWithParam<SizingCase> {};

TEST_P(AutoArraySizingTest, SetsTheCountKeepsTheHeadAndZeroesTheRest) {
    const SizingCase& c = GetParam();
    AutoArray<unsigned long> array;
    Fill(array, c.before, 1);
    ASSERT_EQ(array.SetCount(c.after), kNoErr);
    EXPECT_EQ(array.count, c.after);
    EXPECT_EQ(array.capacity, c.capacity);
    EXPECT_FALSE(array.Failed());
    for (int i = 0; i < c.after; ++i) {
        unsigned long expected = i < c.before ? static_cast<unsigned long>(i) + 1 : 0;
        ASSERT_EQ(array.storage[i], expected) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, AutoArraySizingTest,
                         ::testing::Values(SizingCase{0, 0, 256}, SizingCase{0, 255, 256},
                                           SizingCase{0, 256, 512}, SizingCase{10, 600, 768},
                                           SizingCase{700, 300, 512}, SizingCase{700, 10, 256},
                                           SizingCase{300, 300, 512}));

TEST(AutoArrayTest, ClearReturnsToOneBlock) {
    AutoArray<unsigned long> array;
    Fill(array, 1000, 1);
    array.Clear();
    EXPECT_EQ(array.count, 0);
    EXPECT_EQ(array.capacity, 256);
    array[3] = 4;
    EXPECT_EQ(array.count, 4);
    EXPECT_EQ(array[0], 0u);
    EXPECT_EQ(array[3], 4u);
}

TEST(AutoArrayTest, FailedGrowthKeepsTheContentsAndHandsOutScratch) {
    AutoArray<unsigned long> array;
    Fill(array, 20, 100);
    unsigned long* block = array.storage;

    unsigned long& lost = array[kUnreachableIndex];
    lost = 12345;  // a careless caller writes anyway: must harm nothing
    EXPECT_TRUE(array.Failed());
    EXPECT_EQ(array.storage, block);
    EXPECT_EQ(array.count, 20);
    EXPECT_EQ(array.capacity, 256);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(array[i], 100u + static_cast<unsigned long>(i));

    // The scratch element reads as zero again on the next failure.
    EXPECT_EQ(array[kUnreachableIndex], 0u);
    // The array stays usable, and the flag stays up until it is cleared.
    array[20] = 1;
    EXPECT_EQ(array.count, 21);
    EXPECT_TRUE(array.Failed());
    array.Clear();
    EXPECT_FALSE(array.Failed());
}

TEST(AutoArrayTest, FailedSizingReportsOutOfMemoryAndChangesNothing) {
    AutoArray<unsigned long> array;
    Fill(array, 300, 1);
    EXPECT_EQ(array.SetCount(kUnreachableIndex), kErrNoMem);
    EXPECT_TRUE(array.Failed());
    EXPECT_EQ(array.count, 300);
    EXPECT_EQ(array.capacity, 512);
    EXPECT_EQ(array[299], 300u);

    // Sizes near the top of int must not overflow into a small block.
    AutoArray<unsigned char> bytes;
    EXPECT_EQ(bytes.SetCount(INT_MAX), kErrNoMem);
    EXPECT_EQ(bytes.capacity, 256);
    bytes[INT_MAX] = 1;
    EXPECT_EQ(bytes.count, 0);
    EXPECT_EQ(bytes.capacity, 256);
}

TEST(AutoArrayTest, NegativeIndexAndCountAreRefused) {
    AutoArray<unsigned long> array;
    Fill(array, 5, 1);
    array[-1] = 77;
    EXPECT_TRUE(array.Failed());
    EXPECT_EQ(array.count, 5);
    EXPECT_EQ(array[0], 1u);
    EXPECT_EQ(array.SetCount(-1), kErrParam);
    EXPECT_EQ(array.count, 5);
}

}  // namespace
