#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "heap.h"

namespace {

// The address and thread sanitizers bring allocators of their own: glibc's settings and its
// trimming, which these tests are about, do not apply there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool HEAP_IS_GLIBCS = false;
#else
constexpr bool HEAP_IS_GLIBCS = true;
#endif

size_t mapped_bytes() {
    return mallinfo2().hblkhd;
}

long resident_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return atol(line.c_str() + 6);
    return 0;
}

// Left to glibc, freeing a large mapped block raises the mapping threshold to its size, and the
// blocks of a later join stay in the heap, resident after their free. Configured, every block from
// the threshold up keeps its own mapping however large a block was freed before.
TEST(Heap, BlocksFromTheThresholdUpAreMappedAfterALargerFree) {
    if (!HEAP_IS_GLIBCS)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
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

// A worker's small results, freed on the main thread as a rebuild's are: their pages stay with the
// worker's arena, behind a block still in use, until the release hands them back.
TEST(Heap, ReleaseHandsBackWhatAWorkersArenaHoldsFree) {
    if (!HEAP_IS_GLIBCS)
        GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's";
    ASSERT_TRUE(heap_configure());
    constexpr size_t BLOCK = 32 * 1024, COUNT = 512;  // 16 MiB below the mapping threshold
    std::vector<void*> blocks;
    std::thread worker([&] {
        for (size_t i = 0; i < COUNT; i++) {
            void* block = malloc(BLOCK);
            ASSERT_NE(block, nullptr);
            memset(block, 3, BLOCK);
            blocks.push_back(block);
        }
    });
    worker.join();
    ASSERT_EQ(blocks.size(), COUNT);
    for (size_t i = 0; i + 1 < COUNT; i++)  // the last stays: the free ones are not the arena's top
        free(blocks[i]);
    long before = resident_kib();
    EXPECT_TRUE(heap_release_free());
    long after = resident_kib();
    EXPECT_GE(before - after, static_cast<long>(COUNT * BLOCK / 1024 / 2))
        << "resident " << before << " KiB before the release, " << after << " KiB after";
    free(blocks.back());
}

}  // namespace
