#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "heap.h"

namespace {

size_t mapped_bytes() {
    return mallinfo2().hblkhd;
}

// Left to glibc, freeing a large mapped block raises the mapping threshold to its size, and the
// blocks of a later join stay in the heap, resident after their free. Configured, every block from
// the threshold up keeps its own mapping however large a block was freed before.
TEST(Heap, BlocksFromTheThresholdUpAreMappedAfterALargerFree) {
    ASSERT_TRUE(heap_configure());
    void* large = malloc(16u << 20);
    ASSERT_NE(large, nullptr);
    memset(large, 1, 16u << 20);
    free(large);  // the free that moves glibc's own threshold

    struct Case {
        size_t bytes;
        bool mapped;
    };
    const Case cases[] = {
        {HEAP_MMAP_THRESHOLD / 2, false},
        {HEAP_MMAP_THRESHOLD, true},
        {1u << 20, true},
        {8u << 20, true},
    };
    for (const Case& c : cases) {
        size_t before = mapped_bytes();
        void* block = malloc(c.bytes);
        ASSERT_NE(block, nullptr);
        memset(block, 2, c.bytes);
        size_t during = mapped_bytes();
        free(block);
        EXPECT_EQ(during >= before + c.bytes, c.mapped) << c.bytes << " bytes";
        EXPECT_EQ(mapped_bytes(), before) << c.bytes << " bytes: a mapped block goes back when freed";
    }
}

}  // namespace
