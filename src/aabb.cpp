#include "aabb.h"

#include <cfloat>
#include <cmath>

#include "camera_state.h"
#include "map.h"

namespace {

constexpr float PICK_LENGTH = 128.0f;
// Each step brings one axis nearer its end cell, at most 129 cells away on each axis; the bound is
// a safety net only.
constexpr int PICK_MAX_STEPS = 3 * 130;

TerrainPick pick_result;

int clampi(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// floor(v) + offset clamped to lo..hi, clamping first so that huge or NaN coordinates stay defined.
int floor_clamped(float v, int offset, int lo, int hi) {
    if (!(v > lo - 2.0f))
        return lo;
    if (v > hi + 2.0f)
        return hi;
    return clampi((int)floorf(v) + offset, lo, hi);
}
int ceil_clamped(float v, int offset, int lo, int hi) {
    if (!(v > lo - 2.0f))
        return lo;
    if (v > hi + 2.0f)
        return hi;
    return clampi((int)ceilf(v) + offset, lo, hi);
}

bool cell_solid(int x, int y, int z) {
    return !map_is_empty(x, y, z);
}

// The slab test of one axis; false when the ray misses the slab.
bool slab_clip(float box_min, float box_max, float origin, float direction, float* lo, float* hi) {
    float t1 = (box_min - origin) / direction;
    float t2 = (box_max - origin) / direction;
    float near = fminf(t1, t2);
    float far = fmaxf(t1, t2);
    if (!(near < *hi || near < *lo) || !(far > *hi || far > *lo))
        return false;
    *lo = fmaxf(near, *lo);
    *hi = fminf(far, *hi);
    return true;
}

}  // namespace

AABB* aabb_set_center(AABB* box, float x, float y, float z) {
    float hx = (box->max_x - box->min_x) * 0.5f;
    float hy = (box->max_y - box->min_y) * 0.5f;
    float hz = (box->max_z - box->min_z) * 0.5f;
    box->min_x = x - hx;
    box->min_y = y - hy;
    box->min_z = z - hz;
    box->max_x = x + hx;
    box->max_y = y + hy;
    box->max_z = z + hz;
    return box;
}

AABB* aabb_set_size(AABB* box, float sx, float sy, float sz) {
    box->max_x = box->min_x + sx;
    box->max_y = box->min_y + sy;
    box->max_z = box->min_z + sz;
    return box;
}

float aabb_intersection_ray(const AABB* box, const Ray* ray) {
    // The interval starts just above 0, so a box behind the origin is rejected and a ray from
    // inside reports almost 0.
    float lo = FLT_MIN;
    float hi = FLT_MAX;
    const float* o = ray->origin;
    const float* d = ray->direction;
    if (!slab_clip(box->min_x, box->max_x, o[0], d[0], &lo, &hi) ||
        !slab_clip(box->min_y, box->max_y, o[1], d[1], &lo, &hi) ||
        !slab_clip(box->min_z, box->max_z, o[2], d[2], &lo, &hi))
        return -1.0f;
    return lo * sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

bool aabb_intersection_terrain(const AABB* box, int min_y) {
    int x0 = floor_clamped(box->min_x, -1, 0, MAP_SIZE_X);
    int x1 = ceil_clamped(box->max_x, 1, 0, MAP_SIZE_X);
    int y0 = floor_clamped(box->min_y, -1, 0, MAP_SIZE_Y);
    y0 = y0 > min_y ? y0 : clampi(min_y, 0, MAP_SIZE_Y);
    int y1 = ceil_clamped(box->max_y, 1, 0, MAP_SIZE_Y);
    int z0 = floor_clamped(box->min_z, -1, 0, MAP_SIZE_Z);
    int z1 = ceil_clamped(box->max_z, 1, 0, MAP_SIZE_Z);
    for (int x = x0; x < x1; x++) {
        if (!(x + 1 >= box->min_x && x <= box->max_x))
            continue;
        for (int z = z0; z < z1; z++) {
            if (!(z + 1 >= box->min_z && z <= box->max_z))
                continue;
            for (int y = y0; y < y1; y++) {
                if (y + 1 >= box->min_y && y <= box->max_y && cell_solid(x, y, z))
                    return true;
            }
        }
    }
    return false;
}

TerrainPick* terrain_pick(int mode, float ox, float oy, float oz, float dx, float dy, float dz) {
    pick_result = TerrainPick{};
    const float o[3] = {ox, oy, oz};
    const float e[3] = {ox + PICK_LENGTH * dx, oy + PICK_LENGTH * dy, oz + PICK_LENGTH * dz};
    for (int i = 0; i < 3; i++) {
        // Cells of non-finite or far-off points have no integer; such a walk finds nothing.
        if (!(fabsf(o[i]) < 1e6f && fabsf(e[i]) < 1e6f))
            return nullptr;
    }
    int c[3], f[3], s[3];
    float length[3];
    for (int i = 0; i < 3; i++) {
        c[i] = (int)floorf(o[i]);
        f[i] = (int)floorf(e[i]);
        s[i] = c[i] < f[i] ? 1 : (c[i] > f[i] ? -1 : 0);
        length[i] = e[i] == o[i] ? 1.0f : e[i] - o[i];
    }
    // Scaled distances to the next boundary on each axis: comparing them compares the times at
    // which the ray crosses each boundary. They are kept in double and compared whole: with one
    // tiny length the other axes' terms are tiny too, and rounding them to integers (or to
    // floats after many steps) would make every comparison a tie and walk the wrong axis.
    const double scale[3] = {(double)length[1] * length[2], (double)length[0] * length[2],
                             (double)length[0] * length[1]};
    double error[3];
    for (int i = 0; i < 3; i++)
        error[i] = ((double)c[i] + (c[i] < f[i] ? 1.0 : 0.0) - o[i]) * scale[i];

    int prev[3] = {c[0], c[1], c[2]};
    for (int step = 0; step < PICK_MAX_STEPS; step++) {
        if (c[0] >= MAP_SIZE_X || c[0] < 0 || c[1] < 0 || c[2] >= MAP_SIZE_Z || c[2] < 0)
            return nullptr;
        if (cell_solid(c[0], c[1], c[2])) {
            if (mode == TERRAIN_PICK_HIT) {
                pick_result = {c[0], c[1], c[2], prev[0], prev[1], prev[2]};
                return &pick_result;
            }
            if (!cell_solid(prev[0], prev[1], prev[2])) {
                pick_result.x = prev[0];
                pick_result.y = prev[1];
                pick_result.z = prev[2];
                return &pick_result;
            }
        }
        if (c[0] == f[0] && c[1] == f[1] && c[2] == f[2])
            return nullptr;
        double ax = fabs(error[0]), ay = fabs(error[1]), az = fabs(error[2]);
        prev[0] = c[0];
        prev[1] = c[1];
        prev[2] = c[2];
        // An axis that has reached its end cell moves no more, so the walk always ends in the end
        // cell. Ties between x and another axis go to the other axis, ties between y and z to z.
        bool mx = c[0] != f[0], my = c[1] != f[1], mz = c[2] != f[2];
        int axis;
        if (mx && (!my || ax < ay) && (!mz || ax < az))
            axis = 0;
        else if (mz && (!my || az <= ay))
            axis = 2;
        else
            axis = 1;
        error[axis] += scale[axis] * s[axis];
        c[axis] += s[axis];
    }
    return nullptr;
}

TerrainPick* camera_terrain_pick(int mode) {
    float d[3];
    camera_direction(camera_rot_x, camera_rot_y, d);
    return terrain_pick(mode, camera_x, camera_y, camera_z, d[0], d[1], d[2]);
}
