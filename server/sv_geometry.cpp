/*
 * Answers geometric questions about the voxel map and removes the pieces left floating when cells
 * are taken away. The drop measurement repeats the ground search along a path, while the line
 * count walks from cell to cell. Only the collapse changes the map, and no state is kept between
 * calls. Since z grows downwards, a larger z is lower and columns are scanned with z rising.
 */
#include "sv_geometry.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "physics.h"
#include "sv_map.h"
#include "sv_physics.h"

namespace sv {

namespace {

constexpr int LINE_MAX_CELLS = 2048;  // longer than any line across the map
constexpr float WALK_SAMPLE = 0.25f;  // blocks between the columns a walk looks at
constexpr int WALK_MAX_SAMPLES = 4096;
// Face neighbours of a removed cell, each the start of a search.
constexpr int NEIGHBOURS[6][3] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};

int cell_of(float v) {
    return static_cast<int>(std::floor(v));
}

}  // namespace

// Counts solid cells strictly between the cells holding a and b, stopping once limit is reached.
// From x 0.5 to 3.5 it tests cells 1 and 2, never 0 or 3.
int sv_geometry_line_solids(const ServerMap* map, const float a[3], const float b[3], int limit) {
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
            // Infinity keeps a motionless axis from being chosen and avoids dividing by zero.
            t_max[i] = t_delta[i] = INFINITY;
            continue;
        }
        float boundary = step[i] > 0 ? static_cast<float>(cell[i] + 1) : static_cast<float>(cell[i]);
        // Fractions of the whole line: from 0.5 to 3.5 the first boundary is at 0.5 / 3, later
        // ones 1 / 3 apart.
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

int sv_geometry_ground_below(const ServerMap* map, float x, float y, float z) {
    int cx = cell_of(x), cy = cell_of(y);
    if (cx < 0 || cy < 0 || cx >= VOXEL_MAP_X || cy >= VOXEL_MAP_Y)
        return VOXEL_MAP_Z - 1;
    // The starting cell counts too; a start above the map begins at layer 0.
    for (int c = std::max(0, cell_of(z)); c < VOXEL_MAP_Z; c++)
        if (sv_map_solid(map, cx, cy, c))
            return c;
    return VOXEL_MAP_Z - 1;
}

float sv_geometry_largest_drop(const ServerMap* map, const float from[3], const float to[3]) {
    float dx = to[0] - from[0], dy = to[1] - from[1];
    int samples = std::min(WALK_MAX_SAMPLES, static_cast<int>(std::ceil(std::hypot(dx, dy) / WALK_SAMPLE)));
    float level = from[2];
    float largest = 0;
    for (int i = 0; i <= samples; i++) {
        float t = samples ? static_cast<float>(i) / samples : 0.0f;
        // Looking from one block above the surface lets the walk take a step up.
        int ground = sv_geometry_ground_below(map, from[0] + dx * t, from[1] + dy * t, level - 0.99f);
        // Each drop is measured from the previous surface, so a staircase of one-block steps
        // yields 1, not its total height.
        largest = std::max(largest, ground - level);
        level = static_cast<float>(ground);
    }
    return largest;
}

float sv_geometry_segment_distance(const float pos[3], float top, float bottom, const float point[3]) {
    // top and bottom are offsets from pos[2], and top must not exceed bottom for the clamp.
    float z = std::clamp(point[2], pos[2] + top, pos[2] + bottom);
    float d[3] = {point[0] - pos[0], point[1] - pos[1], point[2] - z};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

int sv_geometry_collapse(ServerMap* map, const int32_t (*cells)[3], int count) {
    const PhysicsMap physics = sv_physics_map(map);
    int removed = 0;
    std::unordered_set<uint32_t> grounded;  // shared: a bridge is searched once, not per cell
    for (int i = 0; i < count; i++)
        for (const auto& d : NEIGHBOURS) {
            std::vector<uint32_t> piece;
            if (!physics_piece_floats(&physics, cells[i][0] + d[0], cells[i][1] + d[1], cells[i][2] + d[2],
                                      &grounded, &piece))
                continue;
            for (uint32_t key : piece)
                sv_map_clear(map, voxel_key_x(key), voxel_key_y(key), voxel_key_z(key));
            // The result counts cells of floating pieces, not the cells passed in.
            removed += static_cast<int>(piece.size());
        }
    return removed;
}

}  // namespace sv
