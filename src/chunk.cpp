#include "chunk.h"

#include "log.h"

constexpr int CHUNK_WORK_CAPACITY = 1024;
constexpr unsigned CHUNK_DIRTY_BUCKETS = 64;

Chunk chunks[CHUNK_COUNT_Y][CHUNK_COUNT_X];
BlockingQueue& chunk_work_queue = *new BlockingQueue;
// The main thread marks chunks when it changes blocks and flushes the set once a frame; the
// map's collapse worker marks the chunks of every block a collapse removes. The set has no
// lock of its own, so both threads and the flush take this one around every use.
HashTable chunk_dirty_set;
std::mutex chunk_dirty_lock;

void chunk_init() {
    for (int y = 0; y < CHUNK_COUNT_Y; y++)
        for (int x = 0; x < CHUNK_COUNT_X; x++)
            chunks[y][x] = Chunk{1, 0, 0, x, y};
    CHECK_ALLOCATION(queue_init(&chunk_work_queue, sizeof(ChunkWorkItem), CHUNK_WORK_CAPACITY));
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    CHECK_ALLOCATION(ht_setup(&chunk_dirty_set, 4, sizeof(ChunkWorkItem), CHUNK_DIRTY_BUCKETS) == 0);
}

void chunk_block_update(int x, int y, int z) {
    (void)y;
    int cx = x / CHUNK_SIDE, cy = z / CHUNK_SIDE;
    if (x < 0 || z < 0 || cx >= CHUNK_COUNT_X || cy >= CHUNK_COUNT_Y)
        return;
    ChunkWorkItem item{cx, cy, &chunks[cy][cx]};
    uint32_t key = static_cast<uint32_t>(cy * CHUNK_COUNT_X + cx);
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_insert(&chunk_dirty_set, &key, &item);
}

static bool chunk_queue_one(const void* key, void* value, void* user) {
    (void)key;
    (void)user;
    queue_push(&chunk_work_queue, value);
    return true;
}

void chunk_queue_dirty() {
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_each(&chunk_dirty_set, nullptr, chunk_queue_one);
    ht_clear(&chunk_dirty_set);
}
