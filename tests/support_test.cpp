// The shared containers, the logger and the file helpers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "hashtable.h"
#include "list.h"
#include "log.h"
#include "queue.h"
#include "test_dir.h"

namespace {

// Exercises the shared list, heap, hash table and queue, then the logger and the file helpers,
// through their plain functions and through fields such as capacity. The container tests push a
// structure past a growth, shrink or wrap boundary and compare the whole content afterwards, since
// that is where records could be lost or reordered. The queue is tested first from one thread and
// then from several. Fixtures clean up what a test leaves behind: the hash table is destroyed, the
// logger's global settings are put back, and file tests use relative names inside a TestDir.
struct Pair {
    int a;
    int b;
};

TEST(List, AddCopiesOrZeroFills) {
    List list;
    list_init(&list, sizeof(Pair));
    EXPECT_TRUE(list_is_ready(&list));
    Pair one{1, 2};
    // The returned pointer leads to the element inside the list, so it can be filled or changed in
    // place.
    Pair* added = static_cast<Pair*>(list_add(&list, &one));
    EXPECT_EQ(added->a, 1);
    one.a = 99;  // the list holds its own copy
    EXPECT_EQ(list_get<Pair>(&list, 0)->a, 1);
    // Fills the slot with 0x7F bytes so that the zeros checked below can't be left over from fresh
    // memory. Lowering count by hand makes the next add use the same slot again.
    memset(list_add(&list, nullptr), 0x7F, sizeof(Pair));
    list.count--;  // drop it again, then re-add over the dirty slot
    Pair* zero = static_cast<Pair*>(list_add(&list, nullptr));
    EXPECT_EQ(zero->a, 0);
    EXPECT_EQ(zero->b, 0);
    EXPECT_EQ(list_count(&list), 2);
    list_free(&list);

    List never;
    // A declared List must already be in a defined state, so that it can be asked whether
    // list_init has run.
    EXPECT_FALSE(list_is_ready(&never));
}

TEST(List, StorageGrowsInStepsOf64AndResetShrinksTo64) {
    List list;
    list_init(&list, sizeof(int));
    for (int i = 0; i < 64; i++)
        list_add(&list, &i);
    // The capacity is kept in bytes, not elements. The first 64 ints fit exactly, and the add
    // after them moves it on by another 64.
    EXPECT_EQ(list.capacity_bytes, 64 * static_cast<int>(sizeof(int)));
    int i = 64;
    list_add(&list, &i);
    EXPECT_EQ(list.capacity_bytes, 128 * static_cast<int>(sizeof(int)));
    // Growing may move the storage, so every older element is read again, not just the new one.
    for (int k = 0; k < 65; k++)
        EXPECT_EQ(*list_get<int>(&list, k), k);

    for (int k = 65; k < 500; k++)
        list_add(&list, &k);
    list_reset(&list);
    EXPECT_EQ(list_count(&list), 0);
    EXPECT_EQ(list.capacity_bytes, 64 * static_cast<int>(sizeof(int)));
    // i still holds 64 from above, which is the value expected back.
    list_add(&list, &i);  // still usable
    EXPECT_EQ(*list_get<int>(&list, 0), 64);
    list_free(&list);
}

TEST(List, SortUsesTheComparison) {
    List list;
    list_init(&list, sizeof(int));
    for (int v : {5, -2, 9, 0, 9, 3})
        list_add(&list, &v);
    // Without captures the lambda converts to the plain function pointer that list_sort takes,
    // with the sign rules of qsort.
    list_sort(&list, [](const void* a, const void* b) {
        int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
        // Two comparisons instead of a subtraction, which could overflow for ints far apart. For x
        // = 5 and y = 9 the result is 1, so 9 goes first.
        return (y > x) - (y < x);  // descending
    });
    std::vector<int> sorted;
    for (int k = 0; k < list_count(&list); k++)
        sorted.push_back(*list_get<int>(&list, k));
    EXPECT_EQ(sorted, (std::vector<int>{9, 9, 5, 3, 0, -2}));
    list_free(&list);
}

TEST(IntHeap, PopsByLowByteAndKeepsThePayload) {
    IntHeap heap;
    heap_init(&heap);
    EXPECT_EQ(heap.capacity, 256);
    EXPECT_TRUE(heap_is_empty(&heap));
    // The low bytes are 0x05, 0x03, 0x01 and 0x80. That 0x80 comes out last shows that the byte is
    // compared as unsigned; as a signed value it would be -128 and come first.
    for (unsigned entry : {0xAB0005u, 0x000003u, 0xFFFFFF01u, 0x120080u})
        heap_push(&heap, entry);
    EXPECT_EQ(heap_pop(&heap), 0xFFFFFF01u) << "the upper bits do not take part in the order";
    EXPECT_EQ(heap_pop(&heap), 0x000003u);
    EXPECT_EQ(heap_pop(&heap), 0xAB0005u);
    EXPECT_EQ(heap_pop(&heap), 0x120080u);
    EXPECT_TRUE(heap_is_empty(&heap));
    heap_free(&heap);
}

TEST(IntHeap, ManyEntriesGrowTheStorageAndComeOutSorted) {
    IntHeap heap;
    heap_init(&heap);
    // The fixed seed gives the same numbers on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<unsigned> pushed;
    for (int i = 0; i < 1000; i++) {
        unsigned entry = static_cast<unsigned>(random());
        pushed.push_back(entry);
        heap_push(&heap, entry);
    }
    // 1000 entries don't fit the initial 256, and 1024 is two doublings further.
    EXPECT_EQ(heap.capacity, 1024);
    std::vector<unsigned> popped;
    while (!heap_is_empty(&heap)) {
        popped.push_back(heap_pop(&heap));
        if (popped.size() > 1) {
            // Only the low bytes can be compared. With 1000 entries and 256 possible bytes there
            // must be ties, and the order within a tie is left open.
            ASSERT_LE(popped[popped.size() - 2] & 0xFF, popped.back() & 0xFF) << "at " << popped.size();
        }
    }
    // Sorting both by the full value checks the upper bits too: no entry may be lost, doubled or
    // altered on its way through the heap.
    std::sort(pushed.begin(), pushed.end());
    std::sort(popped.begin(), popped.end());
    EXPECT_EQ(popped, pushed);
    heap_free(&heap);
}

class HashTableTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT as well, so tests using the member table don't free it
    // themselves.
    void TearDown() override { ht_destroy(&table); }
    // Covers from up to but not including to. The keys must be new to the table, because an
    // overwrite makes ht_insert return 1 and fails the assertion.
    void fill(int from, int to) {
        for (int k = from; k < to; k++) {
            int v = k * 10;
            ASSERT_EQ(ht_insert(&table, &k, &v), 0) << k;
        }
    }
    // Absent keys give -1, which can't be confused with a stored value because these tests store
    // no negative ones.
    int value_of(int key) {
        int* v = static_cast<int*>(ht_lookup(&table, &key));
        return v ? *v : -1;
    }
    HashTable table;
};

TEST_F(HashTableTest, InsertOverwritesAndLookupChangesInPlace) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 2), 0);
    EXPECT_EQ(table.capacity, 8u) << "raised to the minimum";
    int key = 4, a = 1, b = 2;
    // The result tells a new key (0) from an overwritten one (1); the count goes up only for the
    // new one.
    EXPECT_EQ(ht_insert(&table, &key, &a), 0);
    EXPECT_EQ(ht_insert(&table, &key, &b), 1);
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(value_of(4), 2);
    *static_cast<int*>(ht_lookup(&table, &key)) = 7;
    EXPECT_EQ(value_of(4), 7);
    EXPECT_EQ(ht_contains(&table, &key), 1);
    int other = 5;
    EXPECT_EQ(ht_contains(&table, &other), 0);
    EXPECT_EQ(ht_lookup(&table, &other), nullptr);
    EXPECT_EQ(ht_erase(&table, &other), 0) << "erasing an absent key succeeds";
    EXPECT_EQ(ht_erase(&table, &key), 0);
    EXPECT_TRUE(ht_is_empty(&table));
}

TEST_F(HashTableTest, FailuresReturnMinusOne) {
    int key = 1, value = 1;
    EXPECT_EQ(ht_setup(nullptr, 4, 4, 8), -1);
    EXPECT_EQ(ht_insert(nullptr, &key, &value), -1);
    // The fixture's table exists but ht_setup hasn't run, so each call has to notice that there is
    // no bucket to look in.
    EXPECT_EQ(ht_insert(&table, &key, &value), -1) << "a table without buckets";
    EXPECT_EQ(ht_erase(&table, &key), -1);
    EXPECT_EQ(ht_clear(&table), -1);
    EXPECT_EQ(ht_lookup(&table, &key), nullptr);
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 8), 0);
    EXPECT_EQ(ht_insert(&table, nullptr, &value), -1);
    EXPECT_EQ(ht_erase(&table, nullptr), -1);
    // A lookup for a null key answers "not there" instead of -1, which a caller testing for
    // non-zero would read as found.
    EXPECT_EQ(ht_contains(&table, nullptr), 0);
}

TEST_F(HashTableTest, GrowsBeforeTheNinthKeyAndShrinksWhenEmptied) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 8), 0);
    fill(0, 8);
    // Eight keys may fill eight buckets; the table grows only when an insert finds it full.
    EXPECT_EQ(table.capacity, 8u);
    int existing = 3, v = 33;
    // The size is checked before the key is looked up, so this overwrite takes the table from 8 to
    // 16 buckets although no key is added.
    EXPECT_EQ(ht_insert(&table, &existing, &v), 1);
    EXPECT_EQ(table.capacity, 16u) << "a full table grows even on an overwrite";
    fill(8, 9);
    EXPECT_EQ(table.count, 9u);

    HashTable big;
    ASSERT_EQ(ht_setup(&big, sizeof(int), sizeof(int), 64), 0);
    for (int k = 0; k < 3; k++)
        ht_insert(&big, &k, &k);
    for (int k = 0; k < 2; k++)
        ht_erase(&big, &k);
    // Two of three keys are gone and 64 buckets remain. Erasing the last key is what brings the
    // table back to 8.
    EXPECT_EQ(big.capacity, 64u) << "only an empty table shrinks";
    int last = 2;
    ht_erase(&big, &last);
    EXPECT_EQ(big.capacity, 8u);
    ht_destroy(&big);
}

TEST_F(HashTableTest, EveryKeySurvivesRehashing) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 8), 0);
    fill(0, 1000);
    // The table doubles whenever an insert finds as many keys as buckets: 8, 16 and so on, until
    // the 513th key takes it from 512 to 1024.
    EXPECT_EQ(table.capacity, 1024u);
    for (int k = 0; k < 1000; k += 2)
        ht_erase(&table, &k);
    EXPECT_EQ(table.count, 500u);
    // Odd keys keep ten times their number and even ones are gone, so both the rehashing and the
    // erasing are checked on the whole range.
    for (int k = 0; k < 1000; k++)
        EXPECT_EQ(value_of(k), k % 2 ? k * 10 : -1) << k;
}

TEST_F(HashTableTest, EachVisitsInBucketOrderAndStopsEarly) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 8), 0);
    fill(0, 6);
    std::vector<int> seen;
    // Returning true asks for the next entry; false ends the walk.
    auto collect = [](const void* key, void*, void* user) {
        static_cast<std::vector<int>*>(user)->push_back(*static_cast<const int*>(key));
        return true;
    };
    // ht_each returns false when it got through all entries and true when the callback stopped it.
    EXPECT_FALSE(ht_each(&table, &seen, collect));
    ASSERT_EQ(seen.size(), 6u);
    // An entry's bucket is its hash modulo the capacity, still 8 with six keys. Equal neighbours
    // are allowed because keys may share a bucket.
    for (size_t i = 1; i < seen.size(); i++)
        EXPECT_LE(ht_hash_bytes(&seen[i - 1], 4) % 8, ht_hash_bytes(&seen[i], 4) % 8);

    int visits = 0;
    // The counter is raised before the comparison, so the third visit yields 3 < 3, which is false
    // and stops the walk.
    EXPECT_TRUE(ht_each(&table, &visits,
                        [](const void*, void*, void* user) { return ++*static_cast<int*>(user) < 3; }));
    EXPECT_EQ(visits, 3);
}

TEST_F(HashTableTest, EachRemoveUnlinksChosenEntries) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 32), 0);
    fill(0, 20);
    auto odd = [](const void* key, void*, void*) { return *static_cast<const int*>(key) % 2 == 1; };
    // Here true from the callback means remove. Half of the 20 keys stay, so the table isn't empty
    // and keeps its 32 buckets.
    ht_each_remove(&table, nullptr, odd);
    EXPECT_EQ(table.count, 10u);
    EXPECT_EQ(table.capacity, 32u);
    EXPECT_EQ(value_of(4), 40);
    EXPECT_EQ(value_of(5), -1);
    ht_each_remove(&table, nullptr, [](const void*, void*, void*) { return true; });
    EXPECT_TRUE(ht_is_empty(&table));
    EXPECT_EQ(table.capacity, 8u) << "emptied: back to the minimum";
}

TEST_F(HashTableTest, ClearStartsAgainWithEightBuckets) {
    ASSERT_EQ(ht_setup(&table, sizeof(int), sizeof(int), 8), 0);
    // 40 keys take the table to 64 buckets, so the 8 found after clearing is a real change.
    fill(0, 40);
    EXPECT_EQ(ht_clear(&table), 0);
    EXPECT_EQ(table.capacity, 8u);
    EXPECT_TRUE(ht_is_empty(&table));
    EXPECT_EQ(value_of(1), -1);
    // fill insists on a result of 0 for each insert, which also proves that the old keys 0 to 2
    // are really gone.
    fill(0, 3);
    EXPECT_EQ(value_of(2), 20);
}

TEST(HashBytes, SignedBytesXorIntoDjb2) {
    unsigned char ff = 0xFF, a = 'a';
    // The hash starts at 5381 and multiplies by 33 before each byte: 5381 * 33 = 177573. The byte
    // 0xFF is widened to -1, all bits set, and XOR with that inverts the number.
    EXPECT_EQ(ht_hash_bytes(&ff, 1), ~177573u) << "0xFF counts as -1";
    EXPECT_EQ(ht_hash_bytes(&a, 1), 177573u ^ 97u);
    EXPECT_EQ(ht_hash_bytes("", 0), 5381u);
    // The second byte goes through the same step on the first byte's result, with the unsigned
    // arithmetic wrapping around.
    EXPECT_EQ(ht_hash_bytes("ab", 2), (177573u ^ 97u) * 33u ^ 98u);
}

// Stops at the first failed pop, so it gives the complete content only while no other thread is
// pushing.
std::vector<int> drain(BlockingQueue* queue) {
    std::vector<int> out;
    int v;
    while (queue_try_pop(queue, &v))
        out.push_back(v);
    return out;
}

TEST(BlockingQueue, GrowingWhileWrappedKeepsTheOrder) {
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 4), 1);
    for (int v : {1, 2, 3})
        queue_push(&queue, &v);
    int out;
    queue_pop(&queue, &out);
    EXPECT_EQ(out, 1);
    queue_pop(&queue, &out);
    EXPECT_EQ(out, 2);
    // With 1 and 2 removed, the oldest record sits in the third of four places. 4 takes the last
    // one, and 5 and 6 go to the front.
    for (int v : {4, 5, 6})  // wraps past the end: the ring is full again
        queue_push(&queue, &v);
    EXPECT_EQ(queue.capacity, 4);
    // Five more make nine records, so the ring goes from 4 to 8 to 16. The first growth happens
    // while 3 and 4 lie behind 5 and 6 in memory, and copying the block as it stands would break
    // the order.
    for (int v : {7, 8, 9, 10, 11})
        queue_push(&queue, &v);
    EXPECT_EQ(queue.capacity, 16);
    EXPECT_EQ(queue_count(&queue), 9);
    EXPECT_EQ(drain(&queue), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10, 11}));
    queue_free(&queue);
}

// The counterpart to the wrapped case: nothing was popped, so the oldest record is at the very
// start when the ring fills up.
TEST(BlockingQueue, GrowingWhenFullFromTheStart) {
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 2), 1);
    for (int v = 0; v < 5; v++)
        queue_push(&queue, &v);
    EXPECT_EQ(drain(&queue), (std::vector<int>{0, 1, 2, 3, 4}));
    queue_free(&queue);
}

TEST(BlockingQueue, PushManyKeepsTheOrderAcrossTheWrapAndGrowth) {
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 4), 1);
    for (int v : {1, 2, 3})
        queue_push(&queue, &v);
    int out;
    queue_pop(&queue, &out);
    queue_pop(&queue, &out);
    const int many[] = {4, 5, 6, 7, 8, 9, 10};  // wraps, then grows twice
    queue_push_many(&queue, many, 7);
    // Pushing zero records is allowed and must leave the queue as it was.
    queue_push_many(&queue, many, 0);
    EXPECT_EQ(drain(&queue), (std::vector<int>{3, 4, 5, 6, 7, 8, 9, 10}));
    queue_free(&queue);
}

TEST(BlockingQueue, ClearDropsWaitingRecords) {
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 4), 1);
    int v = 1, out = 0;
    EXPECT_FALSE(queue_try_pop(&queue, &out));
    queue_push(&queue, &v);
    queue_push(&queue, &v);
    queue_clear(&queue);
    EXPECT_EQ(queue_count(&queue), 0);
    EXPECT_FALSE(queue_try_pop(&queue, &out));
    // A different value from the two dropped ones, so a leftover record would be noticed.
    v = 5;
    queue_push(&queue, &v);
    EXPECT_TRUE(queue_try_pop(&queue, &out));
    EXPECT_EQ(out, 5);
    queue_free(&queue);
}

TEST(BlockingQueueConcurrency, PopBlocksUntilAnotherThreadPushes) {
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 1), 1);
    std::atomic<bool> done{false};
    int received = 0;
    std::thread consumer([&] {
        queue_pop(&queue, &received);
        done = true;
    });
    // Gives the consumer time to reach its wait. On a slow machine it may not have got there yet,
    // but done is false then too, so the test can't fail for that reason.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must not be an ASSERT: returning here would destroy a thread that hasn't been joined, which
    // ends the whole program.
    EXPECT_FALSE(done) << "pop returned without a record";
    int v = 42;
    queue_push(&queue, &v);
    consumer.join();
    EXPECT_TRUE(done);
    // received is a plain int and may be read only after the join, which makes the consumer's
    // write visible.
    EXPECT_EQ(received, 42);
    queue_free(&queue);
}

// Each push wakes one of the waiting threads and a push of many wakes them all: no record
// waits while a thread that could take it sleeps.
TEST(BlockingQueueConcurrency, EveryRecordWakesAWaitingThread) {
    constexpr int WAITERS = 6;
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 2), 1);
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < WAITERS; i++)
        waiters.emplace_back([&] {
            int v;
            queue_pop(&queue, &v);
            done++;
        });
    // Waits for n finished threads, but for 5 seconds at most, so a lost wake-up shows as a failed
    // check instead of a test that hangs.
    auto reaches = [&](int n) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done < n && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        return done >= n;
    };
    // Three single pushes for six waiters: three threads must finish while the rest stay blocked
    // for the batch that follows.
    for (int v = 0; v < WAITERS / 2; v++)
        queue_push(&queue, &v);
    EXPECT_TRUE(reaches(WAITERS / 2)) << done << " woken by single pushes";
    const int rest[WAITERS / 2] = {};
    queue_push_many(&queue, rest, WAITERS / 2);
    EXPECT_TRUE(reaches(WAITERS)) << done << " woken in all";
    // After a success done is 6 and nothing is pushed. After a failure every thread still blocked
    // needs a record, or the joins below would never return.
    for (int v = done; v < WAITERS; v++)  // lets a failed run end
        queue_push(&queue, &v);
    for (std::thread& t : waiters)
        t.join();
    queue_free(&queue);
}

TEST(BlockingQueueConcurrency, ProducersAndConsumersLoseNothing) {
    // The 8000 records must divide evenly among the consumers, 4000 each; otherwise some would
    // remain in the queue and the count check at the end would fail.
    constexpr int PRODUCERS = 4, PER_PRODUCER = 2000, CONSUMERS = 2;
    BlockingQueue queue;
    ASSERT_EQ(queue_init(&queue, sizeof(int), 8), 1);
    std::vector<std::thread> threads;
    // Sized before the threads start, and each consumer appends only to its own vector, so no lock
    // is needed.
    std::vector<std::vector<int>> got(CONSUMERS);
    for (int p = 0; p < PRODUCERS; p++)
        threads.emplace_back([&queue, p] {
            for (int i = 0; i < PER_PRODUCER; i++) {
                // The value carries its origin: 4005 / 2000 gives producer 2, and the remainder 5
                // is the position in its sequence.
                int v = p * PER_PRODUCER + i;
                queue_push(&queue, &v);
            }
        });
    for (int c = 0; c < CONSUMERS; c++)
        threads.emplace_back([&queue, &got, c] {
            for (int i = 0; i < PRODUCERS * PER_PRODUCER / CONSUMERS; i++) {
                int v;
                queue_pop(&queue, &v);
                got[c].push_back(v);
            }
        });
    for (std::thread& t : threads)
        t.join();
    std::vector<int> all;
    for (const std::vector<int>& part : got) {
        // Each producer's records reach a consumer in the order they were pushed.
        std::vector<int> last(PRODUCERS, -1);
        for (int v : part) {
            // Records of different producers may mix freely, but those of one producer must keep
            // rising within a consumer's share.
            EXPECT_GT(v, last[v / PER_PRODUCER]);
            last[v / PER_PRODUCER] = v;
        }
        all.insert(all.end(), part.begin(), part.end());
    }
    std::sort(all.begin(), all.end());
    // Has to be fatal, since the loop below indexes all up to this size. Sorted values equal to 0
    // to 7999 mean that no record was lost or delivered twice.
    ASSERT_EQ(all.size(), static_cast<size_t>(PRODUCERS * PER_PRODUCER));
    for (int i = 0; i < PRODUCERS * PER_PRODUCER; i++)
        ASSERT_EQ(all[i], i);
    EXPECT_EQ(queue_count(&queue), 0);
    queue_free(&queue);
}

class Logger : public ::testing::Test {
  protected:
    // The logger's settings are global to the process, so a file, level or quiet flag left set
    // would change later tests.
    void TearDown() override {
        log_set_file(nullptr);
        log_set_level(LOG_LEVEL_INFO);
        log_set_quiet(false);
    }
    TestDir dir;
};

TEST_F(Logger, FileLinesArePlainWithTimeLevelAndSource) {
    FILE* file = fopen("out.log", "w");
    ASSERT_NE(file, nullptr);
    log_set_quiet(true);
    log_set_file(file);
    log_set_level(LOG_LEVEL_WARN);
    LOG_INFO("dropped %d", 1);
    LOG_WARN("kept %d%%", 2);
    // LOG_FATAL only writes its line; ending the process is up to the caller, and the test goes on
    // from here.
    LOG_FATAL("last");
    // The logger has to let go of the file before it is closed.
    log_set_file(nullptr);
    fclose(file);
    std::string text = dir.read("out.log");
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    // MatchesRegex compares the entire text, so an extra line or a colour sequence would fail.
    // WARN has two spaces after it because level names are padded to five characters.
    EXPECT_THAT(text, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} WARN  "
                                              "tests/support_test\\.cpp:[0-9]+: kept 2%\n"
                                              "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} FATAL "
                                              "tests/support_test\\.cpp:[0-9]+: last\n"));
}

TEST_F(Logger, ConsoleNamesArePaddedToOneWidth) {
    ::testing::internal::CaptureStderr();
    LOG_INFO("four");
    LOG_ERROR("five");
    // The level is INFO here, so this line must be missing from the captured text.
    LOG_TRACE("below the minimum");
    std::string text = ::testing::internal::GetCapturedStderr();
    // Not a terminal here, so no colour sequences.
    EXPECT_THAT(text, ::testing::MatchesRegex(
                          "[0-9]{2}:[0-9]{2}:[0-9]{2} INFO  tests/support_test\\.cpp:[0-9]+: four\n"
                          "[0-9]{2}:[0-9]{2}:[0-9]{2} ERROR tests/support_test\\.cpp:[0-9]+: five\n"));
}

TEST_F(Logger, OutOfMemoryIsFatalWithFunctionAndLine) {
    // The check ends the process, so it runs in a child. TestBody is the function name that the
    // test framework gives to the body of a test.
    EXPECT_EXIT(
        {
            void* nothing = nullptr;
            CHECK_ALLOCATION(nothing);
        },
        ::testing::ExitedWithCode(1), "Critical error: memory allocation failed \\(TestBody:[0-9]+\\)");
}

class Files : public ::testing::Test {
  protected:
    TestDir dir;
};

TEST_F(Files, LoadAddsAZeroAndReportsTheSize) {
    // The length is given because a string built from the literal alone would stop at the embedded
    // zero.
    dir.write("data.bin", std::string("ab\0c", 4));
    size_t size = 0;
    uint8_t* data = file_load("data.bin", &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 4u);
    // Five bytes are compared although the size is 4: the literal's own terminator stands for the
    // zero that file_load appends.
    EXPECT_EQ(memcmp(data, "ab\0c", 5), 0) << "content and the extra zero";
    free(data);
    EXPECT_EQ(file_size("data.bin"), 4);
    dir.write("empty", "");
    // An empty file still yields a buffer, holding just the added zero. That keeps it distinct
    // from a failed load, and the caller has to free it as usual.
    data = file_load("empty", &size);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(data[0], 0);
    free(data);
}

TEST_F(Files, MissingOrDirectoryCannotBeLoaded) {
    std::filesystem::create_directory("folder");
    EXPECT_EQ(file_try_load("missing.bin"), nullptr);
    // Directories need a case of their own because Linux lets fopen open one for reading, and only
    // the read itself fails.
    EXPECT_EQ(file_try_load("folder"), nullptr);
    // A size of 0 doesn't tell a missing file from an empty one; file_exists is there for that.
    EXPECT_EQ(file_size("missing.bin"), 0);
    EXPECT_EQ(file_size("folder"), 0);
    // file_load treats the same failure as fatal, while file_try_load leaves it to the caller.
    EXPECT_EXIT(file_load("missing.bin"), ::testing::ExitedWithCode(1),
                "ERROR: failed to open 'missing.bin', exiting");
    EXPECT_EXIT(file_load("folder"), ::testing::ExitedWithCode(1), "ERROR: failed to open 'folder', exiting");
}

TEST_F(Files, DirectoriesAndExistence) {
    EXPECT_FALSE(dir_exists("made"));
    EXPECT_TRUE(dir_make("made"));
    EXPECT_TRUE(dir_exists("made"));
    EXPECT_TRUE(dir_make("made")) << "an existing directory is fine";
    dir.write("plain", "x");
    EXPECT_FALSE(dir_exists("plain"));
    EXPECT_TRUE(file_exists("plain"));
    // file_exists accepts anything that has the name, directories included, while dir_exists turns
    // plain files down.
    EXPECT_TRUE(file_exists("made"));
    EXPECT_FALSE(file_exists("nothing"));
}

TEST_F(Files, AtomicWriteReplacesWholeOrNotAtAll) {
    // The old text is longer than the new one, so writing over it in place without cutting it off
    // would leave a visible tail.
    dir.write("settings.ini", "old content that is longer");
    ASSERT_EQ(file_write_atomic("settings.ini", "new", 3), 1);
    EXPECT_EQ(dir.read("settings.ini"), "new");
    EXPECT_EQ(file_write_atomic("no/such/dir/file", "x", 1), 0);
    int entries = 0;
    // Counts after a successful and a failed write, so a temporary file left by either in this
    // directory would raise the number above 1.
    for (const auto& entry : std::filesystem::directory_iterator("."))
        entries += entry.is_regular_file();
    EXPECT_EQ(entries, 1) << "no temporary file left";
}

TEST(FileBuffers, LittleEndianReadsAtAnyOffset) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x80, 0x3F, 0xFF};
    EXPECT_EQ(buf_read_u32(bytes, 0), 0x04030201u);
    EXPECT_EQ(buf_read_u16(bytes, 1), 0x0302u);
    EXPECT_EQ(buf_read_u8(bytes, 8), 0xFFu);
    // The bytes 00 00 80 3F read from the low end give 0x3F800000, which is 1.0 as an IEEE float.
    EXPECT_EQ(buf_read_f32(bytes, 4), 1.0f);
    EXPECT_EQ(buf_read_u32(bytes, 5), 0xFF3F8000u) << "unaligned";
}

// file_url hands the address to xdg-open as one argument; a stand-in xdg-open records what it got.
TEST_F(Files, AtomicWriteThroughALinkKeepsTheLink) {
    // The installed launcher links config.ini and cache/ into the user's XDG directories.
    dir_make("elsewhere");
    dir.write("elsewhere/config.ini", "old");
    ASSERT_EQ(symlink("elsewhere/config.ini", "config.ini"), 0);
    ASSERT_EQ(symlink("elsewhere", "cache"), 0);
    // The new content has to replace the link's target. Renaming a finished file onto the name
    // config.ini would swap the link itself for a plain file.
    ASSERT_EQ(file_write_atomic("config.ini", "new", 3), 1);
    // Here the link is a directory in the middle of the path, and the file doesn't exist yet.
    ASSERT_EQ(file_write_atomic("cache/map.vxl", "vxl", 3), 1);
    struct stat info;
    // lstat describes the link; stat would follow it and report the regular file behind it.
    ASSERT_EQ(lstat("config.ini", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(dir.read("elsewhere/config.ini"), "new");
    EXPECT_EQ(dir.read("elsewhere/map.vxl"), "vxl");
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator("elsewhere"))
        entries += entry.is_regular_file();
    // config.ini and map.vxl are the two files expected.
    EXPECT_EQ(entries, 2) << "no temporary file left beside the target";
}

TEST_F(Files, UrlReachesTheOpenerAsOneArgumentWithoutAShell) {
    std::string bin = (dir.path() / "bin").string();
    std::filesystem::create_directory(bin);
    std::string record = (dir.path() / "args.txt").string();
    // The script records the number of arguments and then each one on its own line. It writes to a
    // .part file and renames it, so the loop that waits for the record never sees it half written.
    dir.write(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record + ".part'\nmv '" +
                                     record + ".part' '" + record + "'\n");
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    // The old search path stays behind the new directory, because the script itself needs to find
    // mv.
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin + ":" + path).c_str(), 1);
    // Spaces, a semicolon, a command substitution and quotes would each be acted on by a shell:
    // the address would be split, and the touch commands would create files.
    const char* url = "http://example.org/a b;touch pwned $(touch pwned2) 'q'";
    int started = file_url(url);
    // Restored before the assertion, so a failure doesn't leave the changed path to later tests.
    setenv("PATH", path.c_str(), 1);
    ASSERT_EQ(started, 1);
    // file_url returns without waiting for the opener, so the record is polled for up to 200 * 10
    // ms, or 2 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir.read(record), std::string("1\n") + url + "\n");
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

}  // namespace
