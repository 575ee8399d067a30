#pragma once
// World physics that the client and the dedicated server both run, each on its own map store:
// the flight of grenades and the search for pieces of blocks that lost their hold on the
// ground. Written once so that both sides see a grenade land, and a structure fall, in the same
// place; locks, sounds, debris and messages stay with the callers. Physics (wire) frame: x, y
// horizontal, z down (0 the top layer, 63 the bottom water layer).
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "voxel.h"

// A map as the physics sees it: `solid` is true when cell (x, y, z) holds a block. It is asked
// only for cells inside the map, with z at most 62 (the bottom layer is never asked for).
struct PhysicsMap {
    bool (*solid)(const void* map, int x, int y, int z);
    const void* map;
};

// The two bottom layers are ground: a piece resting on them never falls.
constexpr int PHYSICS_GROUND_Z = VOXEL_MAP_Z - 2;
// A search this large has found no ground only in a world built to be slow: it is left standing.
constexpr size_t PHYSICS_PIECE_MAX_BLOCKS = 1 << 20;
constexpr float PHYSICS_GRENADE_BOUNCE_SPEED = 0.1f;  // per axis, for a hit to count as a bounce
constexpr float PHYSICS_GRENADE_DAMPING = 0.36f;      // velocity kept by a hit

// Results of physics_grenade_step.
enum : int {
    PHYSICS_GRENADE_FLYING = 0,   // moved freely
    PHYSICS_GRENADE_TOUCHED = 1,  // hit a block too slowly to be heard
    PHYSICS_GRENADE_BOUNCED = 2,  // hit a block with speed
};

// Solid test of a grenade's cell: z < 0 (above the map) is empty; x and y wrap around the map
// once; the bottom layer is tested as the one above it; below the map, and beside it after the
// wrap, is solid.
bool physics_grenade_clip(const PhysicsMap* map, int x, int y, int z);
// One step of `dt` seconds of a grenade's flight, velocity in blocks per 1/32 s: gravity, then
// the move. When the new cell is solid the grenade stays where it was, the first axis (in the
// order z, x, y) along which it crossed into that cell through a free face is reversed, and the
// whole velocity is damped. Returns PHYSICS_GRENADE_*.
int physics_grenade_step(const PhysicsMap* map, float pos[3], float velocity[3], float dt);

// Searches the piece of face-connected solid cells holding (x, y, z), deepest cells first so
// that a grounded piece is proven so after a few steps. Returns true when no cell of it touches
// the ground layers, with the voxel_key of every cell of the piece added to `piece`; false when
// it does, when the start is air or ground itself, or when the piece grew past
// PHYSICS_PIECE_MAX_BLOCKS. `grounded` (may be null) holds cells known to rest on the ground:
// the searches after one change share it so that a bridge is searched once, and a search that
// finds ground adds its cells to it. The map is asked one cell at a time: a search on a map that
// changes meanwhile returns whatever it held when it ran out.
bool physics_piece_floats(const PhysicsMap* map, int x, int y, int z, std::unordered_set<uint32_t>* grounded,
                          std::vector<uint32_t>* piece);
