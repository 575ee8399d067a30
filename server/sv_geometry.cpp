#include "sv_geometry.h"

#include <algorithm>
#include <cmath>
#include <queue>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sv_map.h"

namespace sv {

namespace {

constexpr int LINE_MAX_CELLS = 2048;       // longer than any line across the map
constexpr float WALK_SAMPLE = 0.25f;       // blocks between the columns a walk looks at
constexpr int WALK_MAX_SAMPLES = 4096;
constexpr int GROUND_Z = SV_MAP_Z - 2;     // the two bottom layers are the ground
// A search this large has found no ground only in a world built to be slow; it is left standing.
constexpr size_t COLLAPSE_MAX_BLOCKS = 1 << 20;
// Face neighbours, the one below (towards the ground) first.
constexpr int NEIGHBOURS[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};

int cell_of(float v) {
    return static_cast<int>(std::floor(v));
}

// Searches the piece holding (x, y, z), lowest blocks first so that a grounded piece is proven
// so after a few steps. Fills `piece` and returns true when it floats. Blocks in `grounded` are
// known to rest on the ground; the blocks of a grounded piece are added to it.
bool piece_floats(const ServerMap* map, int x, int y, int z, std::unordered_set<uint32_t>* grounded,
                  std::vector<uint32_t>* piece) {
    std::priority_queue<std::pair<int, uint32_t>> open;  // deepest (largest z) first
    std::unordered_set<uint32_t> seen;
    open.push({z, voxel_key(x, y, z)});
    seen.insert(voxel_key(x, y, z));
    bool floats = true;
    while (!open.empty() && floats) {
        uint32_t key = open.top().second;
        open.pop();
        piece->push_back(key);
        int px = voxel_key_x(key), py = voxel_key_y(key), pz = voxel_key_z(key);
        for (const auto& d : NEIGHBOURS) {
            int nx = px + d[0], ny = py + d[1], nz = pz + d[2];
            if (!sv_map_inside(nx, ny, nz) || !sv_map_solid(map, nx, ny, nz))
                continue;
            uint32_t next = voxel_key(nx, ny, nz);
            if (nz >= GROUND_Z || grounded->count(next) || piece->size() > COLLAPSE_MAX_BLOCKS) {
                floats = false;
                break;
            }
            if (seen.insert(next).second)
                open.push({nz, next});
        }
    }
    if (!floats)
        grounded->insert(seen.begin(), seen.end());
    return floats;
}

}  // namespace

int geometry_line_solids(const ServerMap* map, const float a[3], const float b[3], int limit) {
    int cell[3], end[3], step[3];
    float t_max[3], t_delta[3];
    int steps = 0;
    for (int i = 0; i < 3; i++) {
        cell[i] = cell_of(a[i]);
        end[i] = cell_of(b[i]);
        float d = b[i] - a[i];
        step[i] = d > 0 ? 1 : (d < 0 ? -1 : 0);
        steps += std::abs(end[i] - cell[i]);
        if (step[i] == 0) {
            t_max[i] = t_delta[i] = INFINITY;
            continue;
        }
        float boundary = step[i] > 0 ? static_cast<float>(cell[i] + 1) : static_cast<float>(cell[i]);
        t_max[i] = (boundary - a[i]) / d;
        t_delta[i] = static_cast<float>(step[i]) / d;
    }
    steps = std::min(steps, LINE_MAX_CELLS);
    int solids = 0;
    for (int n = 0; n < steps && solids < limit; n++) {
        int axis = t_max[0] < t_max[1] ? (t_max[0] < t_max[2] ? 0 : 2) : (t_max[1] < t_max[2] ? 1 : 2);
        cell[axis] += step[axis];
        t_max[axis] += t_delta[axis];
        if (cell[0] == end[0] && cell[1] == end[1] && cell[2] == end[2])
            break;
        solids += sv_map_solid(map, cell[0], cell[1], cell[2]);
    }
    return solids;
}

int geometry_ground_below(const ServerMap* map, float x, float y, float z) {
    int cx = cell_of(x), cy = cell_of(y);
    if (cx < 0 || cy < 0 || cx >= SV_MAP_X || cy >= SV_MAP_Y)
        return SV_MAP_Z - 1;
    for (int c = std::max(0, cell_of(z)); c < SV_MAP_Z; c++)
        if (sv_map_solid(map, cx, cy, c))
            return c;
    return SV_MAP_Z - 1;
}

float geometry_largest_drop(const ServerMap* map, const float from[3], const float to[3]) {
    float dx = to[0] - from[0], dy = to[1] - from[1];
    int samples = std::min(WALK_MAX_SAMPLES, static_cast<int>(std::ceil(std::hypot(dx, dy) / WALK_SAMPLE)));
    float level = from[2];
    float largest = 0;
    for (int i = 0; i <= samples; i++) {
        float t = samples ? static_cast<float>(i) / samples : 0.0f;
        // Looking from one block above the surface lets the walk take a step up.
        int ground = geometry_ground_below(map, from[0] + dx * t, from[1] + dy * t, level - 0.99f);
        largest = std::max(largest, ground - level);
        level = static_cast<float>(ground);
    }
    return largest;
}

float geometry_segment_distance(const float pos[3], float top, float bottom, const float point[3]) {
    float z = std::clamp(point[2], pos[2] + top, pos[2] + bottom);
    float d[3] = {point[0] - pos[0], point[1] - pos[1], point[2] - z};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

int geometry_collapse(ServerMap* map, const int32_t (*cells)[3], int count) {
    int removed = 0;
    std::unordered_set<uint32_t> grounded;  // shared: a bridge is searched once, not per cell
    for (int i = 0; i < count; i++)
        for (const auto& d : NEIGHBOURS) {
            int nx = cells[i][0] + d[0], ny = cells[i][1] + d[1], nz = cells[i][2] + d[2];
            if (!sv_map_inside(nx, ny, nz) || nz >= GROUND_Z || !sv_map_solid(map, nx, ny, nz) ||
                grounded.count(voxel_key(nx, ny, nz)))
                continue;
            std::vector<uint32_t> piece;
            if (!piece_floats(map, nx, ny, nz, &grounded, &piece))
                continue;
            for (uint32_t key : piece)
                sv_map_clear(map, voxel_key_x(key), voxel_key_y(key), voxel_key_z(key));
            removed += static_cast<int>(piece.size());
        }
    return removed;
}

bool geometry_grenade_clip(const ServerMap* map, int x, int y, int z) {
    if (z < 0)
        return false;
    if (x < 0)
        x += SV_MAP_X;
    else if (x >= SV_MAP_X)
        x -= SV_MAP_X;
    if (y < 0)
        y += SV_MAP_Y;
    else if (y >= SV_MAP_Y)
        y -= SV_MAP_Y;
    if (z == SV_MAP_Z - 1)
        z = SV_MAP_Z - 2;
    return sv_map_solid(map, x, y, z);  // outside the map after one wrap, or below it: solid
}

int geometry_grenade_step(const ServerMap* map, float pos[3], float velocity[3], float dt) {
    float old[3] = {pos[0], pos[1], pos[2]};
    velocity[2] += dt;
    float s = dt * 32.0f;
    for (int i = 0; i < 3; i++)
        pos[i] += velocity[i] * s;
    int c0[3], c1[3];
    for (int i = 0; i < 3; i++) {
        c0[i] = cell_of(old[i]);
        c1[i] = cell_of(pos[i]);
    }
    if (!geometry_grenade_clip(map, c1[0], c1[1], c1[2]))
        return 0;
    int result = std::fabs(velocity[0]) > 0.1f || std::fabs(velocity[1]) > 0.1f || std::fabs(velocity[2]) > 0.1f ? 2 : 1;
    if (c1[2] != c0[2] && ((c1[0] == c0[0] && c1[1] == c0[1]) || !geometry_grenade_clip(map, c1[0], c1[1], c0[2])))
        velocity[2] = -velocity[2];
    else if (c1[0] != c0[0] && ((c1[1] == c0[1] && c1[2] == c0[2]) || !geometry_grenade_clip(map, c0[0], c1[1], c1[2])))
        velocity[0] = -velocity[0];
    else if (c1[1] != c0[1] && ((c1[0] == c0[0] && c1[2] == c0[2]) || !geometry_grenade_clip(map, c1[0], c0[1], c1[2])))
        velocity[1] = -velocity[1];
    for (int i = 0; i < 3; i++) {
        pos[i] = old[i];
        velocity[i] *= 0.36f;
    }
    return result;
}

}  // namespace sv
