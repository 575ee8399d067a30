#include "player.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camera.h"
#include "map.h"
#include "sound.h"
#include "window.h"

// The physics runs in the server's frame: x, y horizontal, z down (0 at the top of the map).
// A step converts the record into that frame, moves it and converts it back.

namespace {

constexpr float MAP_TOP = 63.0f;
constexpr float DIAGONAL_FACTOR = 0.70710677f;
constexpr float JUMP_SPEED = -0.36f;
constexpr float FALL_SPEED_LAND = 0.24f;  // above this a landing halves the horizontal speed
constexpr float FALL_SPEED_HURT = 0.58f;  // above this a landing hurts
constexpr float STEP_SMOOTH_TIME = 0.25f; // the drawn eye catches up with a step-up in this time
constexpr float STRIDE_TIME = 0.5f;
constexpr float STRIDE_TIME_SPRINT = 0.3846154f;
constexpr float CORPSE_BOUNCE = 0.36f;
constexpr float CROUCH_DROP = 0.9f;
constexpr uint8_t MOVE_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;

enum MovementSound {
    MOVE_SOUND_JUMP,
    MOVE_SOUND_LAND,
    MOVE_SOUND_HURT_FALL,
    MOVE_SOUND_FOOTSTEP,
};

void point_to_physics(float v[3]) {
    float y = v[1];
    v[1] = v[2];
    v[2] = MAP_TOP - y;
}
void point_to_client(float v[3]) {
    float z = v[2];
    v[2] = v[1];
    v[1] = MAP_TOP - z;
}
void vector_to_physics(float v[3]) {
    float y = v[1];
    v[1] = v[2];
    v[2] = -y;
}
void vector_to_client(float v[3]) {
    float z = v[2];
    v[2] = v[1];
    v[1] = -z;
}
void record_to_physics(Player* p) {
    point_to_physics(p->pos);
    point_to_physics(p->eye);
    vector_to_physics(p->velocity);
    vector_to_physics(p->orientation);
}
void record_to_client(Player* p) {
    point_to_client(p->pos);
    point_to_client(p->eye);
    vector_to_client(p->velocity);
    vector_to_client(p->orientation);
}

bool local_id_valid() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX;
}

bool is_local(const Player* p) {
    return local_id_valid() && p == &players[local_player_id];
}

bool keys_held(const Player* p, uint8_t bits) {
    return (p->input_keys & bits) != 0;
}

// Plays one of the movement sounds at (x, y, z), client frame: at the listener for the local
// player seen through its own eyes, otherwise in the world; footsteps follow the player.
void movement_sound(const Player* p, int id, MovementSound which, float x, float y, float z) {
    static const Sound* const footsteps[4] = {&sound_footstep1, &sound_footstep2, &sound_footstep3,
                                               &sound_footstep4};
    static const Sound* const wading[4] = {&sound_wade1, &sound_wade2, &sound_wade3, &sound_wade4};
    const Sound* sound = nullptr;
    switch (which) {
    case MOVE_SOUND_JUMP: sound = p->wade ? &sound_waterjump : &sound_jump; break;
    case MOVE_SOUND_LAND: sound = p->wade ? &sound_waterland : &sound_land; break;
    case MOVE_SOUND_HURT_FALL: sound = &sound_hurt_fall; break;
    case MOVE_SOUND_FOOTSTEP: sound = (p->wade ? wading : footsteps)[rand() % 4]; break;
    }
    if (which == MOVE_SOUND_FOOTSTEP) {
        SoundSource* slot = sound_create(nullptr, SOUND_WORLD, sound, x, y, z);
        slot->player = id;
        return;
    }
    bool own_eyes = is_local(p) && camera_mode == CAMERA_FPS;
    sound_create(nullptr, own_eyes ? SOUND_LOCAL : SOUND_WORLD, sound, x, y, z);
}

// As movement_sound, for a record in the physics frame.
void movement_sound_physics(const Player* p, int id, MovementSound which) {
    movement_sound(p, id, which, p->pos[0], MAP_TOP - p->pos[2], p->pos[1]);
}

void player_clear(Player* p, bool keep_score) {
    p->connected = 0;
    p->alive = 0;
    if (!keep_score)
        p->score = 0;
    memset(p->velocity, 0, sizeof p->velocity);
    p->input_keys = 0;
    p->input_buttons = 0;
    p->jump = 0;
    p->airborne = 0;
    p->wade = 0;
    p->held_item = TOOL_GUN;
    p->block[0] = p->block[1] = p->block[2] = 111;
}

// Speed factor of one step from the player's state and keys.
float movement_factor(const Player* p, float dt) {
    float f = dt;
    if (p->airborne)
        f *= 0.1f;
    else if (keys_held(p, INPUT_CROUCH))
        f *= 0.3f;
    else if (((p->input_buttons & WEAPON_INPUT_SECONDARY) && p->held_item == TOOL_GUN) ||
             keys_held(p, INPUT_SNEAK))
        f *= 0.5f;
    else if (keys_held(p, INPUT_SPRINT))
        f *= 1.3f;
    if (keys_held(p, INPUT_FORWARD | INPUT_BACKWARD) &&
        keys_held(p, INPUT_LEFT | INPUT_RIGHT))
        f *= DIAGONAL_FACTOR;
    return f;
}

// Accelerates along the look direction and sideways to it (physics frame).
void accelerate(Player* p, float f) {
    float* v = p->velocity;
    const float* o = p->orientation;
    if (keys_held(p, INPUT_FORWARD)) {
        v[0] += o[0] * f;
        v[1] += o[1] * f;
    } else if (keys_held(p, INPUT_BACKWARD)) {
        v[0] -= o[0] * f;
        v[1] -= o[1] * f;
    }
    // Looking straight up or down has no sideways direction: no strafe rather than NaN speed.
    float l = sqrtf(o[0] * o[0] + o[1] * o[1]);
    if (!(l > 0))
        return;
    if (keys_held(p, INPUT_LEFT)) {
        v[0] += f * (o[1] / l);
        v[1] += f * (-o[0] / l);
    } else if (keys_held(p, INPUT_RIGHT)) {
        v[0] += f * (-o[1] / l);
        v[1] += f * (o[0] / l);
    }
}

void corpse_move(Player* p, float dt) {
    float* v = p->velocity;
    v[1] -= dt;
    float s = dt * 32.0f;
    AABB box = {};
    aabb_set_size(&box, 0.7f, 0.15f, 0.7f);
    aabb_set_center(&box, p->pos[0] + v[0] * s, p->pos[1] + v[1] * s, p->pos[2] + v[2] * s);
    if (aabb_intersection_terrain(&box, 0)) {
        v[0] *= CORPSE_BOUNCE;
        v[1] *= -CORPSE_BOUNCE;
        v[2] *= CORPSE_BOUNCE;
    } else {
        p->pos[0] += v[0] * s;
        p->pos[1] += v[1] * s;
        p->pos[2] += v[2] * s;
    }
}

// Footsteps and the walk animation clock (client frame, after the step).
void stride(Player* p, int id, float now) {
    if (!keys_held(p, MOVE_KEYS))
        return;
    float period = keys_held(p, INPUT_SPRINT) ? STRIDE_TIME_SPRINT : STRIDE_TIME;
    const float* v = p->velocity;
    if (now - p->feet_started > period && !keys_held(p, INPUT_CROUCH | INPUT_SNEAK) &&
        !p->airborne && v[0] * v[0] + v[2] * v[2] > 1.0f / 64.0f) {
        movement_sound(p, id, MOVE_SOUND_FOOTSTEP, p->pos[0], p->pos[1], p->pos[2]);
        p->feet_started = now;
    }
    if (now - p->walk_started > period) {
        p->walk_started = now;
        p->walk_phase = !p->walk_phase;
    }
}

// Scans the body's column at one horizontal spot from height `top` down in steps of 0.9 until
// `limit`; true when every tested point at both side corners is empty. `(ax, ay)` and `(bx, by)`
// are the two corners of the leading edge.
bool column_free(float ax, float ay, float bx, float by, float nz, float top, float limit) {
    float z = top;
    while (z >= limit && !player_clipbox(ax, ay, nz + z) && !player_clipbox(bx, by, nz + z))
        z -= 0.9f;
    return z < limit;
}

} // namespace

Player players[PLAYERS_MAX];

void players_reset_all() {
    for (Player& p : players)
        player_clear(&p, false);
}

void player_reset(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX)
        return;
    player_clear(&players[slot], true);
}

int player_clipbox(float x, float y, float z) {
    if (!(x >= 0 && x < 512 && y >= 0 && y < 512))
        return 1;
    if (z < 0)
        return 0;
    if (!(z < 64))
        return 1;
    int k = (int)z;
    if (k == 63)
        k = 62;
    return !map_is_empty((int)x, 63 - k, (int)y);
}

float player_eye_height(const Player* player) {
    return (player->input_keys & INPUT_CROUCH) ? 1.05f : 1.1f;
}

int player_can_spectate(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected)
        return 0;
    uint8_t local_team = local_id_valid() ? players[local_player_id].team : (uint8_t)TEAM_SPECTATOR;
    if (local_team == TEAM_SPECTATOR)
        return players[slot].team != TEAM_SPECTATOR;
    return players[slot].team == local_team;
}

void player_update(float dt, int fixed_step) {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected)
            continue;
        if (fixed_step) {
            player_move(p, dt, i);
        } else if (i != local_player_id) {
            float keep = powf(0.9f, 60.0f * dt);
            float take = powf(0.1f, 60.0f * dt);
            for (int k = 0; k < 3; k++)
                p->orientation_smooth[k] = p->orientation_smooth[k] * keep + p->orientation[k] * take;
        }
    }
}

void player_move(Player* player, float dt, int id) {
    if (!player->alive) {
        corpse_move(player, dt);
        return;
    }
    record_to_physics(player);
    float* v = player->velocity;
    if (player->jump) {
        movement_sound_physics(player, id, MOVE_SOUND_JUMP);
        player->jump = 0;
        v[2] = JUMP_SPEED;
    }
    accelerate(player, movement_factor(player, dt));

    v[2] = (v[2] + dt) / (dt + 1.0f);
    float fall_speed = v[2];
    float friction = player->wade ? dt * 6.0f + 1.0f : (!player->airborne ? dt * 4.0f + 1.0f : dt + 1.0f);
    v[0] /= friction;
    v[1] /= friction;

    player_clip_move(player, dt);

    if (v[2] == 0.0f && fall_speed > FALL_SPEED_LAND) {
        v[0] *= 0.5f;
        v[1] *= 0.5f;
        movement_sound_physics(player, id, fall_speed > FALL_SPEED_HURT ? MOVE_SOUND_HURT_FALL : MOVE_SOUND_LAND);
    }
    record_to_client(player);
    stride(player, id, win_clock());
}

void player_clip_move(Player* player, float dt) {
    float* p = player->pos;
    float* v = player->velocity;
    const float* o = player->orientation;
    float now = win_clock();
    bool crouch = keys_held(player, INPUT_CROUCH);
    // A step-up is possible only walking upright, not sprinting and not looking steeply down.
    bool can_climb = !crouch && o[2] < 0.5f && !keys_held(player, INPUT_SPRINT);

    float s = dt * 32.0f;
    float nx = p[0] + s * v[0];
    float ny = p[1] + s * v[1];
    float offset = crouch ? 0.45f : 0.9f;
    float m = crouch ? 0.9f : 1.35f;
    float nz = p[2] + offset;
    bool climbed = false;

    float fx = v[0] < 0 ? -0.45f : 0.45f;
    if (column_free(nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, m, -1.36f)) {
        p[0] = nx;
    } else if (can_climb && column_free(nx + fx, p[1] - 0.45f, nx + fx, p[1] + 0.45f, nz, 0.35f, -2.36f)) {
        p[0] = nx;
        climbed = true;
    } else {
        v[0] = 0;
    }

    float fy = v[1] < 0 ? -0.45f : 0.45f;
    if (column_free(p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, m, -1.36f)) {
        p[1] = ny;
    } else if (climbed) {
        // The x step climbed already: y keeps its position and speed for this step.
    } else if (can_climb && column_free(p[0] - 0.45f, ny + fy, p[0] + 0.45f, ny + fy, nz, 0.35f, -2.36f)) {
        p[1] = ny;
        climbed = true;
    } else {
        v[1] = 0;
    }

    float h;
    if (climbed) {
        v[0] *= 0.5f;
        v[1] *= 0.5f;
        player->lastclimb = now;
        nz -= 1.0f;
        h = -1.35f; // room above the head
    } else {
        nz += s * v[2];
        h = v[2] < 0 ? -m : m; // head room while rising, else the floor
    }

    player->airborne = 1;
    float z = nz + h;
    if (player_clipbox(p[0] - 0.45f, p[1] - 0.45f, z) || player_clipbox(p[0] - 0.45f, p[1] + 0.45f, z) ||
        player_clipbox(p[0] + 0.45f, p[1] - 0.45f, z) || player_clipbox(p[0] + 0.45f, p[1] + 0.45f, z)) {
        if (v[2] >= 0) {
            player->airborne = 0;
            player->wade = p[2] > 61.0f;
        }
        v[2] = 0;
    } else {
        p[2] = nz - offset;
    }

    memcpy(player->eye, p, sizeof player->eye);
    if (now - player->lastclimb < STEP_SMOOTH_TIME && !crouch)
        player->eye[2] += (player->lastclimb - now + STEP_SMOOTH_TIME) * 4.0f;
    if (is_local(player))
        camera_model_eye_y = MAP_TOP - player->eye[2];
}

int player_uncrouch(Player* player) {
    float px = player->pos[0];
    float py = player->pos[2];
    float pz = MAP_TOP - player->pos[1];
    float x1 = px + 0.45f, x2 = px - 0.45f, y1 = py + 0.45f, y2 = py - 0.45f;
    if (!(x1 >= 0 && x1 <= 512))
        return 0;
    auto corners_free = [&](float z) {
        return !player_clipbox(x1, y1, z) && !player_clipbox(x1, y2, z) && !player_clipbox(x2, y1, z) &&
               !player_clipbox(x2, y2, z);
    };
    // In the air the legs simply stretch downwards.
    if (player->airborne && corners_free(pz + 2.25f))
        return 1;
    // On the ground the body rises so the feet stay where they are.
    if (corners_free(pz - 1.35f)) {
        player->pos[1] += CROUCH_DROP;
        player->eye[1] += CROUCH_DROP;
        if (is_local(player))
            camera_model_eye_y += CROUCH_DROP;
        return 1;
    }
    return 0;
}
