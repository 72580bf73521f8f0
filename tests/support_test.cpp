// NewPtrClear: zeroed blocks and the null result on failure.
#include <gtest/gtest.h>

#include <cstring>

#include "common/newptr.h"

namespace {

TEST(NewPtrClearTest, BlocksAreZeroed) {
    // Dirty the heap first so that a block reusing this memory would show it.
    for (int round = 0; round < 4; ++round) {
        void* dirty = NewPtrClear(4096);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0xA5, 4096);
        DisposePtr(dirty);

        unsigned char* block = static_cast<unsigned char*>(NewPtrClear(4096));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
        DisposePtr(block);
    }
}

TEST(NewPtrClearTest, ZeroSizeIsABlockNegativeIsNot) {
    void* empty = NewPtrClear(0);
    EXPECT_NE(empty, nullptr);
    DisposePtr(empty);
    EXPECT_EQ(NewPtrClear(-1), nullptr);
    DisposePtr(nullptr);  // accepted, like free
}

}  // namespace
