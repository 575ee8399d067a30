#include "physics.h"

#include <cmath>
#include <queue>
#include <utility>

namespace {

constexpr float PHYSICS_STEP_SCALE = 32.0f;  // velocities are blocks per 1/32 s
// Face neighbours, the one below (towards the ground) first.
constexpr int PHYSICS_NEIGHBOURS[6][3] = {{0, 0, 1},  {0, 0, -1}, {1, 0, 0},
                                          {-1, 0, 0}, {0, 1, 0},  {0, -1, 0}};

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
    std::priority_queue<std::pair<int, uint32_t>> open;  // deepest (largest z) first
    std::unordered_set<uint32_t> seen;
    std::vector<uint32_t> found;
    open.push({z, start});
    seen.insert(start);
    bool floats = true;
    while (!open.empty() && floats) {
        uint32_t key = open.top().second;
        open.pop();
        found.push_back(key);
        int px = voxel_key_x(key), py = voxel_key_y(key), pz = voxel_key_z(key);
        for (const auto& d : PHYSICS_NEIGHBOURS) {
            int nx = px + d[0], ny = py + d[1], nz = pz + d[2];
            if (!physics_inside(nx, ny, nz) || !map->solid(map->map, nx, ny, nz))
                continue;
            uint32_t next = voxel_key(nx, ny, nz);
            if (nz >= PHYSICS_GROUND_Z || (grounded && grounded->count(next)) ||
                found.size() > PHYSICS_PIECE_MAX_BLOCKS) {
                floats = false;
                break;
            }
            if (seen.insert(next).second)
                open.push({nz, next});
        }
    }
    if (!floats) {
        if (grounded)
            grounded->insert(seen.begin(), seen.end());
        return false;
    }
    piece->insert(piece->end(), found.begin(), found.end());
    return true;
}
