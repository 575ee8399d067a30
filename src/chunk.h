#pragma once
// The world is drawn as 32 x 32 chunks of 16 x 16 map columns. This part keeps the set of
// chunks whose meshes a block change made stale and hands them to the meshing workers.
#include <cstdint>
#include <mutex>

#include <vector>

#include "hashtable.h"
#include "map.h"  // MapSolidWindow
#include "queue.h"
#include "tesselator.h"
#include "voxel.h"

constexpr int CHUNK_SIDE = 16;     // map columns per chunk side
constexpr int CHUNK_COUNT_X = 32;  // chunks along map x
constexpr int CHUNK_COUNT_Y = 32;  // chunks along map y (the game frame's z)

struct Chunk {
    GeometryBuffer buffer;  // the mesh: colours, no normals; exists once `created` is set
    int max_height;         // 1 + the greatest block height in the chunk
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
    int ambient_occlusion;  // the setting when the job was queued: workers read no settings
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

// Once at start: the chunk records, the work and result queues and the dirty set; then the
// map tells the chunks of its changes.
void chunk_init();
// Marks stale the chunk holding the column at map x = x, map y = z (game frame; y, the height,
// is ignored). Ignored when the column lies outside the map. Safe from any thread.
void chunk_block_update(int x, int y, int z);
// Pushes every dirty chunk onto chunk_work_queue and empties the set. Main thread, once a frame.
void chunk_queue_dirty();

// ---- Meshing on the worker pool, results and drawing ----

// Most chunk copies drawn in one frame.
constexpr int CHUNK_DRAW_LIMIT = 2048;

// How a job copies the solid bitmap: just the columns the mesh can read, or all of it.
enum : int {
    CHUNK_COPY_WINDOW = 0,
    CHUNK_COPY_WHOLE = 1,
};

// A window of the solid bitmap, as the map copies it.
using ChunkSolids = MapSolidWindow;

// A finished mesh on its way from a worker to the main thread; owns `mesh` and `overview`.
struct ChunkResult {
    Chunk* chunk;
    int max_height;
    Tesselator mesh;     // VERTEX_INT, no normals
    // 16 x 16 RGBA pixels, row by row: the chunk's patch of the map overview. Heap memory;
    // chunk_result_free keeps it for a later result instead of freeing it.
    uint32_t* overview;
};

// One chunk copy to draw; wrap_x and wrap_z (-1, 0, +1) shift it by a whole map width.
struct ChunkDrawEntry {
    Chunk* chunk;
    int wrap_x;
    int wrap_z;
    float distance;  // squared horizontal distance of the copy's centre from the camera
};

extern BlockingQueue& chunk_result_queue;  // immortal, as chunk_work_queue

// Meshes the records of one chunk (store frame, ascending keys) against the whole solid bitmap:
// one quad per visible face with sun shadow, face shading and, when ambient_occlusion is set,
// corner occlusion. max_height receives 1 + the highest block height (1 without records).
void chunk_generate(const VoxelRecord* blocks, int count, const uint32_t* solids, Tesselator* t,
                    int* max_height, int ambient_occlusion);
// The same against a window that covers every column the records' faces and shadows read.
void chunk_generate_window(const VoxelRecord* blocks, int count, const ChunkSolids* solids, Tesselator* t,
                           int* max_height, int ambient_occlusion);
// The chunk's 16 x 16 overview pixels: each column's top colour, white on every 64th map line,
// opaque black where a column has no block.
void chunk_overview_patch(const VoxelRecord* blocks, int count, int chunk_x, int chunk_y,
                          uint32_t patch[256]);
// One worker job: copies the chunk's records and the solids it reads (the window around it, or
// with CHUNK_COPY_WHOLE the whole bitmap) from the map under one read lock, meshes them with the
// item's ambient-occlusion flag and fills `out`, which the caller releases with chunk_result_free.
void chunk_build(const ChunkWorkItem* item, int copy_mode, ChunkResult* out);
void chunk_result_free(ChunkResult* result);
// Meshing workers for a machine with this many logical processors: 1 up to 3, half of them up
// to 31, 16 from 32 on.
int chunk_worker_count(int logical_processors);
// Body of a worker thread: forever pops work, builds it, pushes the result.
void chunk_worker();
// Starts `count` detached workers (chunk_worker_count of the logical processors at start-up);
// only the first call starts any. After chunk_init.
void chunk_start_workers(int count);
// Drops pending work and queues all 1,024 chunks, nearest the camera first (the chunks in view
// are drawable soonest); map_replace calls it through MapHandlers. Does nothing before
// chunk_init.
void chunk_rebuild_all();
// Main thread: takes every result waiting now into `batch` (oldest first) and clears the
// `updated` mark of their chunks; returns how many.
int chunk_take_results(std::vector<ChunkResult>* batch);
// Quads one frame uploads at most (and one result whatever its size): a whole map's meshes
// reach the screen over a few frames, the nearest first, instead of in one long frame.
constexpr long CHUNK_APPLY_QUADS = 1 << 20;
// Main thread, once a frame: takes the waiting results, oldest first, up to CHUNK_APPLY_QUADS,
// uploads the newest taken result of each chunk (older ones of the same chunk are dropped),
// writes their overview patches into texture_minimap (one rectangle per run of neighbouring
// chunks in a row), releases all it took.
void chunk_apply_results();
// The indices of `batch` (oldest first) to apply, newest first: the newest result of each
// chunk. Sets `updated` on those chunks, which must be clear before.
void chunk_pick_newest(std::vector<ChunkResult>& batch, std::vector<int>* picks);
// The chunk copies within view_distance of the camera (x, z) that pass the frustum test,
// nearest first, at most CHUNK_DRAW_LIMIT (the nearest are kept) written to `out`; returns
// their number. Copies beyond the map's edges repeat the world.
int chunk_collect_visible(float camera_x_pos, float camera_z_pos, float view_distance, ChunkDrawEntry* out);
// Main thread: draws the visible meshes front to back, with the model matrix current and
// identity, the model-view uploaded and the fog set up.
void chunk_draw_visible();
