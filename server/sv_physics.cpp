#include "sv_physics.h"

#include <cmath>

#include "protocol.h"
#include "sv_map.h"

namespace sv {

namespace {

constexpr float JUMP_SPEED = -0.36f;
constexpr float LANDING_SPEED = 0.24f;

bool held(const MovingBody* b, uint8_t key) {
    return (b->input_keys & key) != 0;
}

// Scans the body's height at two corners, from `top` down in steps of 0.9 to `limit`: true when
// the scan got past the limit, that is nothing solid is in the way.
bool column_clear(const ServerMap* map, float ax, float ay, float bx, float by, float nz, float top, float limit) {
    float z = top;
    while (z >= limit && !sv_clipbox(map, ax, ay, nz + z) && !sv_clipbox(map, bx, by, nz + z))
        z -= 0.9f;
    return z < limit;
}

float speed_factor(const MovingBody* b, float dt) {
    float f = dt;
    if (b->airborne)
        f *= 0.1f;
    else if (held(b, INPUT_CROUCH))
        f *= 0.3f;
    else if (b->aiming || held(b, INPUT_SNEAK))
        f *= 0.5f;
    else if (held(b, INPUT_SPRINT))
        f *= 1.3f;
    bool along = held(b, INPUT_FORWARD) || held(b, INPUT_BACKWARD);
    bool aside = held(b, INPUT_LEFT) || held(b, INPUT_RIGHT);
    if (along && aside)
        f *= 0.70710677f;
    return f;
}

void accelerate(MovingBody* b, float f) {
    const float* o = b->orientation;
    float* v = b->velocity;
    if (held(b, INPUT_FORWARD)) {
        v[0] += o[0] * f, v[1] += o[1] * f;
    } else if (held(b, INPUT_BACKWARD)) {
        v[0] -= o[0] * f, v[1] -= o[1] * f;
    }
    float l = std::sqrt(o[0] * o[0] + o[1] * o[1]);
    if (l <= 0.0f)
        return;  // looking straight up or down: no sideways direction
    if (held(b, INPUT_LEFT)) {
        v[0] += f * o[1] / l, v[1] -= f * o[0] / l;
    } else if (held(b, INPUT_RIGHT)) {
        v[0] -= f * o[1] / l, v[1] += f * o[0] / l;
    }
}

void clip_move(const ServerMap* map, MovingBody* b, float dt) {
    float* p = b->pos;
    float* v = b->velocity;
    bool crouch = held(b, INPUT_CROUCH);
    bool can_climb = !crouch && b->orientation[2] < 0.5f && !held(b, INPUT_SPRINT);
    float s = dt * 32.0f;
    float nx = p[0] + s * v[0], ny = p[1] + s * v[1];
    float offset = crouch ? 0.45f : 0.9f, m = crouch ? 0.9f : 1.35f;
    float nz = p[2] + offset;
    bool climbed = false;

    float fx = v[0] < 0 ? -0.45f : 0.45f;
    if (column_clear(map, nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, m, -1.36f)) {
        p[0] = nx;
    } else if (can_climb && column_clear(map, nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, 0.35f, -2.36f)) {
        p[0] = nx;
        climbed = true;
    } else {
        v[0] = 0;
    }
    float fy = v[1] < 0 ? -0.45f : 0.45f;
    if (column_clear(map, p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, m, -1.36f)) {
        p[1] = ny;
    } else if (climbed) {
        // the x step climbed: y keeps its position and speed
    } else if (can_climb && column_clear(map, p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, 0.35f, -2.36f)) {
        p[1] = ny;
        climbed = true;
    } else {
        v[1] = 0;
    }

    float h;
    if (climbed) {
        v[0] *= 0.5f, v[1] *= 0.5f;
        nz -= 1.0f;
        h = -1.35f;
    } else {
        nz += s * v[2];
        h = v[2] < 0 ? -m : m;
    }
    float z_before = p[2];
    b->airborne = true;
    bool blocked = sv_clipbox(map, p[0] - 0.45f, p[1] - 0.45f, nz + h) ||
                   sv_clipbox(map, p[0] - 0.45f, p[1] + 0.45f, nz + h) ||
                   sv_clipbox(map, p[0] + 0.45f, p[1] - 0.45f, nz + h) ||
                   sv_clipbox(map, p[0] + 0.45f, p[1] + 0.45f, nz + h);
    if (blocked) {
        if (v[2] >= 0) {
            b->airborne = false;
            b->wade = z_before > 61;
        }
        v[2] = 0;
    } else {
        p[2] = nz - offset;
    }
}

}  // namespace

bool sv_clipbox(const ServerMap* map, float x, float y, float z) {
    if (x < 0 || x >= SV_MAP_X || y < 0 || y >= SV_MAP_Y)
        return true;
    if (z < 0)
        return false;
    int k = static_cast<int>(z);
    if (k == SV_MAP_Z - 1)
        k = SV_MAP_Z - 2;
    else if (k >= SV_MAP_Z)
        return true;
    return sv_map_solid(map, static_cast<int>(x), static_cast<int>(y), k);
}

void sv_physics_step(const ServerMap* map, MovingBody* b, float dt) {
    float* v = b->velocity;
    if (b->jump) {
        b->jump = false;
        v[2] = JUMP_SPEED;
    }
    accelerate(b, speed_factor(b, dt));
    v[2] = (v[2] + dt) / (dt + 1.0f);
    float fall_speed = v[2];
    float friction = b->wade ? dt * 6.0f + 1.0f : (!b->airborne ? dt * 4.0f + 1.0f : dt + 1.0f);
    v[0] /= friction;
    v[1] /= friction;
    clip_move(map, b, dt);
    if (v[2] == 0.0f && fall_speed > LANDING_SPEED)
        v[0] *= 0.5f, v[1] *= 0.5f;
}

}  // namespace sv
