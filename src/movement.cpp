#include "movement.h"

#include <cmath>

#include "protocol.h"  // input key bits

namespace {

constexpr float DIAGONAL_FACTOR = 0.70710677f;
constexpr float JUMP_SPEED = -0.36f;

bool keys_held(const MoveBody* b, uint8_t bits) {
    return (b->input_keys & bits) != 0;
}

// Speed factor of one step from the body's state and keys.
float movement_factor(const MoveBody* b, float dt) {
    float f = dt;
    if (b->airborne)
        f *= 0.1f;
    else if (keys_held(b, INPUT_CROUCH))
        f *= 0.3f;
    else if (b->aiming || keys_held(b, INPUT_SNEAK))
        f *= 0.5f;
    else if (keys_held(b, INPUT_SPRINT))
        f *= 1.3f;
    if (keys_held(b, INPUT_FORWARD | INPUT_BACKWARD) && keys_held(b, INPUT_LEFT | INPUT_RIGHT))
        f *= DIAGONAL_FACTOR;
    return f;
}

// Accelerates along the look direction and sideways to it.
void accelerate(MoveBody* b, float f) {
    float* v = b->velocity;
    const float* o = b->orientation;
    if (keys_held(b, INPUT_FORWARD)) {
        v[0] += o[0] * f;
        v[1] += o[1] * f;
    } else if (keys_held(b, INPUT_BACKWARD)) {
        v[0] -= o[0] * f;
        v[1] -= o[1] * f;
    }
    // Looking straight up or down has no sideways direction: no strafe rather than NaN speed.
    float l = sqrtf(o[0] * o[0] + o[1] * o[1]);
    if (!(l > 0))
        return;
    if (keys_held(b, INPUT_LEFT)) {
        v[0] += f * (o[1] / l);
        v[1] += f * (-o[0] / l);
    } else if (keys_held(b, INPUT_RIGHT)) {
        v[0] += f * (-o[1] / l);
        v[1] += f * (o[0] / l);
    }
}

// Scans the body's column at one horizontal spot from height `top` down in steps of 0.9 until
// `limit`; true when every tested point at both side corners is empty. `(ax, ay)` and `(bx, by)`
// are the two corners of the leading edge.
bool column_free(const PhysicsMap* map, float ax, float ay, float bx, float by, float nz, float top,
                 float limit) {
    float z = top;
    while (z >= limit && !movement_clipbox(map, ax, ay, nz + z) && !movement_clipbox(map, bx, by, nz + z))
        z -= 0.9f;
    return z < limit;
}

}  // namespace

bool movement_clipbox(const PhysicsMap* map, float x, float y, float z) {
    if (!(x >= 0 && x < VOXEL_MAP_X && y >= 0 && y < VOXEL_MAP_Y))
        return true;
    if (z < 0)
        return false;
    if (!(z < VOXEL_MAP_Z))
        return true;
    int k = (int)z;
    if (k == VOXEL_MAP_Z - 1)
        k = VOXEL_MAP_Z - 2;
    return map->solid(map->map, (int)x, (int)y, k);
}

float movement_begin(MoveBody* body, float dt) {
    float* v = body->velocity;
    if (body->jump) {
        body->jump = false;
        v[2] = JUMP_SPEED;
    }
    accelerate(body, movement_factor(body, dt));
    v[2] = (v[2] + dt) / (dt + 1.0f);
    float friction = body->wade ? dt * 6.0f + 1.0f : (!body->airborne ? dt * 4.0f + 1.0f : dt + 1.0f);
    v[0] /= friction;
    v[1] /= friction;
    return v[2];
}

bool movement_clip_move(const PhysicsMap* map, MoveBody* body, float dt) {
    float* p = body->pos;
    float* v = body->velocity;
    const float* o = body->orientation;
    bool crouch = keys_held(body, INPUT_CROUCH);
    // A step-up is possible only walking upright, not sprinting and not looking steeply down.
    bool can_climb = !crouch && o[2] < 0.5f && !keys_held(body, INPUT_SPRINT);

    float s = dt * 32.0f;
    float nx = p[0] + s * v[0];
    float ny = p[1] + s * v[1];
    float offset = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    float nz = p[2] + offset;
    bool climbed = false;

    float fx = v[0] < 0 ? -0.45f : 0.45f;
    if (column_free(map, nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, m, -1.36f)) {
        p[0] = nx;
    } else if (can_climb &&
               column_free(map, nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, 0.35f, -2.36f)) {
        p[0] = nx;
        climbed = true;
    } else {
        v[0] = 0;
    }

    float fy = v[1] < 0 ? -0.45f : 0.45f;
    if (column_free(map, p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, m, -1.36f)) {
        p[1] = ny;
    } else if (climbed) {
        // The x step climbed already: y keeps its position and speed for this step.
    } else if (can_climb &&
               column_free(map, p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, 0.35f, -2.36f)) {
        p[1] = ny;
        climbed = true;
    } else {
        v[1] = 0;
    }

    float h;
    if (climbed) {
        v[0] *= 0.5f;
        v[1] *= 0.5f;
        nz -= 1.0f;
        h = -1.35f;  // room above the head
    } else {
        nz += s * v[2];
        h = v[2] < 0 ? -m : m;  // head room while rising, else the floor
    }

    body->airborne = true;
    float z = nz + h;
    if (movement_clipbox(map, p[0] - 0.45f, p[1] - 0.45f, z) ||
        movement_clipbox(map, p[0] - 0.45f, p[1] + 0.45f, z) ||
        movement_clipbox(map, p[0] + 0.45f, p[1] - 0.45f, z) ||
        movement_clipbox(map, p[0] + 0.45f, p[1] + 0.45f, z)) {
        if (v[2] >= 0) {
            body->airborne = false;
            body->wade = p[2] > 61.0f;
        }
        v[2] = 0;
    } else {
        p[2] = nz - offset;
    }
    return climbed;
}

bool movement_land(MoveBody* body, float fall_speed) {
    float* v = body->velocity;
    if (!(v[2] == 0.0f && fall_speed > MOVE_FALL_SPEED_LAND))
        return false;
    v[0] *= 0.5f;
    v[1] *= 0.5f;
    return true;
}

void movement_step(const PhysicsMap* map, MoveBody* body, float dt) {
    float fall_speed = movement_begin(body, dt);
    movement_clip_move(map, body, dt);
    movement_land(body, fall_speed);
}
