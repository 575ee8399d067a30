#pragma once
// Axis-aligned boxes, rays, the grid walk through the map and the hit test against blocks and
// players. World coordinates of the client: x and z horizontal (0..512), y up (0..64); block
// (x, y, z) is the unit cube from (x, y, z) to (x + 1, y + 1, z + 1).
#include <cstdint>

struct AABB {
    float min_x, min_y, min_z;
    float max_x, max_y, max_z;
};

// Distances along a ray are in multiples of the direction's length.
struct Ray {
    float origin[3];
    float direction[3];
};

// Result of the grid walk; see terrain_pick.
struct TerrainPick {
    int x, y, z;
    int prev_x, prev_y, prev_z;
};

enum : uint8_t {
    HIT_NONE = 0,
    HIT_BLOCK = 1,
    HIT_PLAYER = 2,
};

struct RayHit {
    uint8_t type;                // HIT_*
    float x, y, z;               // block: its minimum corner; player: its `pos`
    float distance;              // along the ray; FLT_MAX while nothing is hit
    int prev_x, prev_y, prev_z;  // block: the empty cell in front of the face hit
    uint8_t player_id;           // player: its slot
    uint8_t body_part;           // player: the hit type HIT_TORSO, HIT_HEAD, HIT_ARMS or HIT_LEGS
};

// Per-part ray distances filled by the player model pass. Bit i of `flags` is set when
// `distance[i]` is valid, i being one of the BODY_HIT_* indices.
enum : int {
    BODY_HIT_HEAD = 0,
    BODY_HIT_TORSO = 1,
    BODY_HIT_LEG1 = 2,
    BODY_HIT_LEG2 = 3,
    BODY_HIT_ARMS = 4,
    BODY_HIT_COUNT = 5,
};
struct BodyPartHits {
    uint8_t flags;
    float distance[BODY_HIT_COUNT];
};

// Keeps the box's extent and moves its centre to (x, y, z). Returns the box.
AABB* aabb_set_center(AABB* box, float x, float y, float z);
// Keeps the minimum corner and sets the extent to (sx, sy, sz). Returns the box.
AABB* aabb_set_size(AABB* box, float sx, float sy, float sz);
// Distance along the ray to the box (almost 0 when the ray starts inside it), or -1 when the ray
// misses it or the box lies wholly behind the origin.
float aabb_intersection_ray(const AABB* box, const Ray* ray);
// True when a solid map cell touches the box (a box resting on a face touches it). Cells below
// `min_y` are not examined, nor cells outside the map.
bool aabb_intersection_terrain(const AABB* box, int min_y);

// Walks the grid from the origin's cell towards the point 128 units along the direction.
// Mode TERRAIN_PICK_BUILD: the last empty cell before the first solid one (x, y, z).
// Mode TERRAIN_PICK_HIT: the first solid cell (x, y, z) and the cell before it (prev_*).
// Returns a pointer to one static result, overwritten by the next call (main thread only), or
// nullptr when the walk leaves the map sideways or downwards or ends without a find.
enum : int {
    TERRAIN_PICK_BUILD = 0,
    TERRAIN_PICK_HIT = 1,
};
TerrainPick* terrain_pick(int mode, float ox, float oy, float oz, float dx, float dy, float dz);
// terrain_pick from the camera position along the camera's look direction.
TerrainPick* camera_terrain_pick(int mode);
