#include "physics.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace {

constexpr float PHYSICS_STEP_SCALE = 32.0f;  // velocities are blocks per 1/32 s
// Face neighbours, the one below (towards the ground) first.
constexpr int PHYSICS_NEIGHBOURS[6][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                          {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};

// The state of one piece search, kept per thread from search to search so that a search
// allocates nothing once its thread has searched a piece as large: the cells seen, in a table
// with open addressing on the voxel key (no key of the map is PHYSICS_NO_KEY) emptied by the
// slots it used, the cells found, and the open entries by depth, the deepest taken first (of
// several at one depth the largest).
constexpr uint32_t PHYSICS_NO_KEY = 0xFFFFFFFFu;
// Marks an open entry whose cell was visited and still has its neighbours beside and above it
// to look at; no key of the map has this bit.
constexpr uint32_t PHYSICS_REST = 0x80000000u;
static_assert(VOXEL_MAP_Y <= 2048, "keys of the map leave the top bit free");
constexpr size_t PHYSICS_FIRST_SLOTS = 1024;
// A table that a very large search grew past this many slots is given back after it.
constexpr size_t PHYSICS_KEPT_SLOTS = size_t{1} << 16;

struct PhysicsSearch {
    std::vector<uint32_t> slots;                 // power-of-two size; PHYSICS_NO_KEY when free
    std::vector<uint32_t> used;                  // indices of the slots holding a key
    std::vector<uint32_t> found;                 // cells visited, in order
    std::vector<uint32_t> open[VOXEL_MAP_Z];     // by z, each a max-heap of entries
    int deepest = -1;                            // no open cell is deeper
    size_t open_count = 0;
};

void physics_search_push(PhysicsSearch* s, int z, uint32_t key) {
    std::vector<uint32_t>& level = s->open[z];
    level.push_back(key);
    std::push_heap(level.begin(), level.end());
    s->deepest = std::max(s->deepest, z);
    s->open_count++;
}

uint32_t physics_search_pop(PhysicsSearch* s) {
    while (s->open[s->deepest].empty())
        s->deepest--;
    std::vector<uint32_t>& level = s->open[s->deepest];
    std::pop_heap(level.begin(), level.end());
    uint32_t key = level.back();
    level.pop_back();
    s->open_count--;
    return key;
}

size_t physics_slot(uint32_t key, size_t mask) {
    uint32_t h = key * 0x9E3779B1u;
    return (h ^ (h >> 16)) & mask;
}

void physics_search_grow(PhysicsSearch* s) {
    std::vector<uint32_t> keys;
    keys.reserve(s->used.size());
    for (uint32_t slot : s->used)
        keys.push_back(s->slots[slot]);
    s->slots.assign(std::max(PHYSICS_FIRST_SLOTS, 2 * s->slots.size()), PHYSICS_NO_KEY);
    s->used.clear();
    size_t mask = s->slots.size() - 1;
    for (uint32_t key : keys) {
        size_t i = physics_slot(key, mask);
        while (s->slots[i] != PHYSICS_NO_KEY)
            i = (i + 1) & mask;
        s->slots[i] = key;
        s->used.push_back(static_cast<uint32_t>(i));
    }
}

// Adds `key` to the cells seen; false when it was there already.
bool physics_search_see(PhysicsSearch* s, uint32_t key) {
    if (2 * (s->used.size() + 1) > s->slots.size())
        physics_search_grow(s);
    size_t mask = s->slots.size() - 1;
    for (size_t i = physics_slot(key, mask);; i = (i + 1) & mask) {
        if (s->slots[i] == key)
            return false;
        if (s->slots[i] == PHYSICS_NO_KEY) {
            s->slots[i] = key;
            s->used.push_back(static_cast<uint32_t>(i));
            return true;
        }
    }
}

void physics_search_clear(PhysicsSearch* s) {
    if (s->slots.size() > PHYSICS_KEPT_SLOTS) {
        *s = PhysicsSearch{};
        return;
    }
    for (uint32_t slot : s->used)
        s->slots[slot] = PHYSICS_NO_KEY;
    s->used.clear();
    s->found.clear();
    for (int z = 0; z <= s->deepest; z++)
        s->open[z].clear();
    s->deepest = -1;
    s->open_count = 0;
}

int physics_cell(float v) {
    return static_cast<int>(std::floor(v));
}

bool physics_inside(int x, int y, int z) {
    return x >= 0 && x < VOXEL_MAP_X && y >= 0 && y < VOXEL_MAP_Y && z >= 0 && z < VOXEL_MAP_Z;
}

// Reverses the first axis, in the order z, x, y, along which the grenade crossed into the solid
// cell c1 from c0 through a free face.
void physics_grenade_reflect(const PhysicsMap* map, const int c0[3], const int c1[3], float v[3]) {
    if (c1[2] != c0[2] &&
        ((c1[0] == c0[0] && c1[1] == c0[1]) || !physics_grenade_clip(map, c1[0], c1[1], c0[2])))
        v[2] = -v[2];
    else if (c1[0] != c0[0] &&
             ((c1[1] == c0[1] && c1[2] == c0[2]) || !physics_grenade_clip(map, c0[0], c1[1], c1[2])))
        v[0] = -v[0];
    else if (c1[1] != c0[1] &&
             ((c1[0] == c0[0] && c1[2] == c0[2]) || !physics_grenade_clip(map, c1[0], c0[1], c1[2])))
        v[1] = -v[1];
}

}  // namespace

bool physics_grenade_clip(const PhysicsMap* map, int x, int y, int z) {
    if (z < 0)
        return false;
    if (x < 0)
        x += VOXEL_MAP_X;
    else if (x >= VOXEL_MAP_X)
        x -= VOXEL_MAP_X;
    if (y < 0)
        y += VOXEL_MAP_Y;
    else if (y >= VOXEL_MAP_Y)
        y -= VOXEL_MAP_Y;
    if (z == VOXEL_MAP_Z - 1)
        z = VOXEL_MAP_Z - 2;
    if (!physics_inside(x, y, z))
        return true;
    return map->solid(map->map, x, y, z);
}

int physics_grenade_step(const PhysicsMap* map, float pos[3], float velocity[3], float dt) {
    const float old[3] = {pos[0], pos[1], pos[2]};
    velocity[2] += dt;
    float s = dt * PHYSICS_STEP_SCALE;
    for (int i = 0; i < 3; i++)
        pos[i] += velocity[i] * s;
    int c0[3], c1[3];
    for (int i = 0; i < 3; i++) {
        c0[i] = physics_cell(old[i]);
        c1[i] = physics_cell(pos[i]);
    }
    if (!physics_grenade_clip(map, c1[0], c1[1], c1[2]))
        return PHYSICS_GRENADE_FLYING;
    bool fast = std::fabs(velocity[0]) > PHYSICS_GRENADE_BOUNCE_SPEED ||
                std::fabs(velocity[1]) > PHYSICS_GRENADE_BOUNCE_SPEED ||
                std::fabs(velocity[2]) > PHYSICS_GRENADE_BOUNCE_SPEED;
    physics_grenade_reflect(map, c0, c1, velocity);
    for (int i = 0; i < 3; i++) {
        pos[i] = old[i];
        velocity[i] *= PHYSICS_GRENADE_DAMPING;
    }
    return fast ? PHYSICS_GRENADE_BOUNCED : PHYSICS_GRENADE_TOUCHED;
}

bool physics_piece_floats(const PhysicsMap* map, int x, int y, int z, std::unordered_set<uint32_t>* grounded,
                          std::vector<uint32_t>* piece) {
    if (!physics_inside(x, y, z) || z >= PHYSICS_GROUND_Z || !map->solid(map->map, x, y, z))
        return false;
    uint32_t start = voxel_key(x, y, z);
    if (grounded && grounded->count(start))
        return false;
    thread_local PhysicsSearch search;
    PhysicsSearch* s = &search;
    physics_search_push(s, z, start);
    physics_search_see(s, start);
    bool floats = true;
    while (s->open_count > 0 && floats) {
        uint32_t entry = physics_search_pop(s);
        uint32_t key = entry & ~PHYSICS_REST;
        bool rest = (entry & PHYSICS_REST) != 0;
        // The cell below first. When it is solid and new the search goes on down there at once
        // (it is the deepest open cell), and this cell's other neighbours wait at its depth: in
        // solid ground the search descends without looking at, and keeping, four or five cells
        // a layer.
        for (bool down = true; down && floats;) {
            down = false;
            int px = voxel_key_x(key), py = voxel_key_y(key), pz = voxel_key_z(key);
            if (!rest)
                s->found.push_back(key);
            for (size_t i = rest ? 1 : 0; i < std::size(PHYSICS_NEIGHBOURS); i++) {
                const int* d = PHYSICS_NEIGHBOURS[i];
                int nx = px + d[0], ny = py + d[1], nz = pz + d[2];
                if (!physics_inside(nx, ny, nz) || !map->solid(map->map, nx, ny, nz))
                    continue;
                uint32_t next = voxel_key(nx, ny, nz);
                if (nz >= PHYSICS_GROUND_Z || (grounded && grounded->count(next)) ||
                    s->found.size() > PHYSICS_PIECE_MAX_BLOCKS) {
                    floats = false;
                    break;
                }
                if (!physics_search_see(s, next))
                    continue;
                if (i == 0) {
                    physics_search_push(s, pz, key | PHYSICS_REST);
                    key = next;
                    rest = false;
                    down = true;
                    break;
                }
                physics_search_push(s, nz, next);
            }
        }
    }
    if (floats)
        piece->insert(piece->end(), s->found.begin(), s->found.end());
    else if (grounded)
        for (uint32_t slot : s->used)
            grounded->insert(s->slots[slot]);
    physics_search_clear(s);
    return floats;
}
