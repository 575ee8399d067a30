#pragma once
// The world of the running program and the only way to read or change it: game-frame access
// under a reader-writer lock, block damage, detection of structures cut off from the ground
// (on a worker thread of its own) and the falling debris they become.
//
// Game frame: x and z horizontal (0..511), y up (0 = bottom layer, 63 = top). The store (and
// wire) frame is x, z, 63 - y. Game colours have red in bits 0..7, green 8..15, blue 16..23.
#include <cstdint>

#include "hashtable.h"
#include "queue.h"
#include "tesselator.h"
#include "voxel.h"

struct PhysicsMap;

// The map's size in the game frame.
constexpr int MAP_SIZE_X = VOXEL_MAP_X;
constexpr int MAP_SIZE_Y = VOXEL_MAP_Z;  // height
constexpr int MAP_SIZE_Z = VOXEL_MAP_Y;
// Passed to map_put as the colour: the cell becomes air.
constexpr int MAP_AIR = -1;
// Game colour of a solid cell that has no colour of its own.
constexpr int MAP_DEFAULT_COLOUR = 0x284067;
// Most cells map_block_line returns.
constexpr int MAP_LINE_MAX = 64;
// Damage of a destroyed block, in percent.
constexpr int MAP_DAMAGE_MAX = 100;
// Seconds after its last hit that a block's damage is forgotten.
constexpr float MAP_DAMAGE_FORGET = 10.0f;

// Damage of one recently hit block.
struct DamageEntry {
    int damage;      // percent, 0..100 after the first hit
    float last_hit;  // win_clock seconds
};

// One falling piece of a collapsed structure; crosses from the collapse worker to the main
// thread by value through debris_queue.
struct Debris {
    HashTable blocks;  // packed position -> game colour of every block of the piece
    float velocity[3];
    float position[3];  // where the pivot is drawn
    float pivot[3];     // mean block position + 0.5 on each axis
    float rotation_x;   // degrees
    float rotation_y;
    int spin;      // bit 0: direction of the x rotation, bit 1: of the y rotation
    int uploaded;  // 0 until `mesh` was moved into `buffer`
    GeometryBuffer buffer;
    Tesselator mesh;  // float vertices, built by the collapse worker, freed after the upload
};

// Module state, shared only as described: the voxel store and its lock are the map's own
// (map_store.h); the queues have their own locks; the tables belong to the main thread.
// When set, called after every cell a block change or a collapse altered, with its game-frame
// (x, y, z), and with (-1, -1, -1) after the whole world was replaced; from the main thread and
// from the collapse worker. Fuzzing uses it to undo only what an input changed.
extern void (*map_change_hook)(int x, int y, int z);
extern HashTable damage_table;  // packed position -> DamageEntry
extern HashTable debris_table;  // running number -> Debris
extern int debris_serial;
// The queues are never destroyed: the collapse worker waits in collapse_queue until the process
// ends, and destroying a condition variable with a waiter would hang the exit.
extern BlockingQueue& collapse_queue;  // three ints (x, y, z): main thread -> collapse worker
extern BlockingQueue& debris_queue;    // Debris: collapse worker -> main thread
extern Tesselator damage_mesh;         // the damage overlay, rebuilt every frame

// Packed game-frame position: y + (x << 8) + (z << 20).
inline uint32_t map_pack(int x, int y, int z) {
    return static_cast<uint32_t>(y) + (static_cast<uint32_t>(x) << 8) + (static_cast<uint32_t>(z) << 20);
}
inline int map_unpack_x(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xFFF);
}
inline int map_unpack_y(uint32_t p) {
    return static_cast<int>(p & 0xFF);
}
inline int map_unpack_z(uint32_t p) {
    return static_cast<int>(p >> 20);
}

// Game colour <-> store colour: swaps the red and blue bytes and drops the top byte.
uint32_t map_colour_to_store(int colour);
int map_colour_from_store(uint32_t colour);

// What the map tells the layer that draws it (the chunks' meshes). chunk_init sets them;
// before that, and for a null entry, nothing is told.
struct MapHandlers {
    // After game-frame cell (x, y, z) was set or cleared by a block change or a collapse; from
    // the main thread and from the collapse worker.
    void (*cell_changed)(int x, int y, int z);
    // After map_replace rebuilt the whole world; main thread.
    void (*replaced)();
};
// Sets the handlers later changes use; safe while the collapse worker runs.
void map_set_handlers(const MapHandlers& handlers);

// Once at start: the empty world (a flat floor at y = 0), the tables, the queues, and the
// collapse worker thread. Calling it again does nothing.
void map_startup();
// Under the write lock, rebuilds the world from VXL bytes (512 x 512 x 64); nullptr gives the
// empty world. Truncated or contradictory data leaves the partly built map in place. Waiting
// collapse requests are dropped, and a search still running on the old map removes nothing.
// Then tells MapHandlers::replaced, as map_put tells each cell it changes.
void map_replace(const uint8_t* data, size_t length);

// 1 when the cell is air. Beside the map and below y = 0 count as solid, above y = 63 as air.
int map_is_empty(int x, int y, int z);
// The block's game colour; 0 for air or outside the map.
int map_colour_at(int x, int y, int z);
// Sets the block to a game colour, or clears it with MAP_AIR, then tells
// MapHandlers::cell_changed. Ignored outside the map.
void map_put(int x, int y, int z, int colour);
// The cells of the line from (x1, y1, z1) to (x2, y2, z2) in the store frame (z = 0 the top),
// in order, written to `out` when given (room for MAP_LINE_MAX cells). Returns the number of
// cells: both ends included when the line fits, at most MAP_LINE_MAX, and the walk stops
// early where it would leave the map.
int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]);

// Adds damage to a block hit now; returns its damage afterwards (a first hit is not capped,
// later ones are capped at 100).
int map_damage_add(int x, int y, int z, int amount);
// The block's current damage, 0 if none.
int map_damage_level(int x, int y, int z);

// After the block at (x, y, z) was removed: queues its solid face neighbours for the ground test.
void map_queue_collapse(int x, int y, int z);
// The collapse worker's job for one cell, on the calling thread: when the cell is solid, above
// the two ground layers, and no path of solid cells leads from it to them, removes the whole
// piece, tells MapHandlers of every cell and pushes its Debris onto debris_queue. Returns 1 when
// a piece was removed, 0 otherwise.
int map_collapse_check(int x, int y, int z);
// True when no collapse request waits or is being searched (tests and fuzzing wait for it).
bool map_collapse_idle();
// When set, map_queue_collapse searches each cell at once on the calling thread instead of
// handing it to the worker. Fuzzing sets it: no thread hand-off for every block an input
// removes, and what a search allocates is freed inside the input.
extern bool map_collapse_inline;
// The world as the shared physics (movement, grenades, the collapse search) sees it: physics
// cell (x, y, z) is map cell (x, 63 - z, y), each asked under the read lock.
const PhysicsMap* map_physics();

// Light for a model standing at (x, y, z), from the solid cells towards the sun: 37/127..1.
float map_sun_exposure(int x, int y, int z);

// A new malloc'd copy of the records of store chunk (chunk_x, chunk_y), 0..31 each, with their
// number in `count`; nullptr with count 0 outside the grid. The caller frees it with free().
VoxelRecord* map_copy_blocks(int chunk_x, int chunk_y, int* count);
// A new malloc'd copy of the whole solid bitmap; the caller frees it with free().
uint32_t* map_copy_solids();

// A window of the solid bitmap: `width` x `height` columns starting at map column (x0, y0),
// each column 64 bits, bit z + 64 * (column x + width * column y). Horizontal positions wrap
// around the map; the whole bitmap is the window (0, 0, 512, 512).
struct MapSolidWindow {
    const uint32_t* bits;
    int x0, y0;
    int width, height;
};
// What one mesh job reads, copied under one read lock: the records of store chunk (chunk_x,
// chunk_y) as map_copy_blocks gives them, and the solid window of `width` x `height` columns
// from (x0, y0), wrapping (all zero while no map of the full size exists). The caller frees
// `blocks` and `solids.bits` with free().
struct MapChunkCopy {
    VoxelRecord* blocks;
    int count;
    MapSolidWindow solids;
};
void map_copy_chunk(int chunk_x, int chunk_y, int x0, int y0, int width, int height, MapChunkCopy* out);
