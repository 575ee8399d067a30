#pragma once
// The world is drawn as 32 x 32 chunks of 16 x 16 map columns. This part keeps the set of
// chunks whose meshes a block change made stale and hands them to the meshing workers.
#include <cstdint>
#include <mutex>

#include "hashtable.h"
#include "queue.h"

constexpr int CHUNK_SIDE = 16;    // map columns per chunk side
constexpr int CHUNK_COUNT_X = 32;  // chunks along map x
constexpr int CHUNK_COUNT_Y = 32;  // chunks along map y (the game frame's z)

struct Chunk {
    int max_height;  // 1 + the greatest block height in the chunk
    uint8_t updated;
    uint8_t created;
    int x;  // chunk column, 0..31
    int y;  // chunk row, 0..31
};

// A chunk to (re)mesh.
struct ChunkWorkItem {
    int x;
    int y;
    Chunk* chunk;
};

extern Chunk chunks[CHUNK_COUNT_Y][CHUNK_COUNT_X];
// Never destroyed: meshing workers wait in it until the process ends, and destroying a
// condition variable with a waiter would hang the exit.
extern BlockingQueue& chunk_work_queue;
// Chunks changed since the last flush, each once: chunk index (y * 32 + x) -> ChunkWorkItem.
// Written by the main thread and by the map's collapse worker, so every use holds
// chunk_dirty_lock.
extern HashTable chunk_dirty_set;
extern std::mutex chunk_dirty_lock;

// Once at start: the chunk records, the work queue and the dirty set.
void chunk_init();
// Marks stale the chunk holding the column at map x = x, map y = z (game frame; y, the height,
// is ignored). Ignored when the column lies outside the map. Safe from any thread.
void chunk_block_update(int x, int y, int z);
// Pushes every dirty chunk onto chunk_work_queue and empties the set. Main thread, once a frame.
void chunk_queue_dirty();
