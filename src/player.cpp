/*
 * Moves the players in the slot table, poses and draws their models, and finds the body part the
 * camera points at. With fixed_step set, player_update moves connected slots through player_move,
 * which borrows the physics frame for living players; without it, it smooths where the others
 * look. That smoothed direction then poses the models in player_render, whose place_ functions
 * feed both drawing and hit testing through part. players_render_all handles the other players and
 * fills the camera target, while player_render_local draws the local one at the eye height left by
 * clip_move. The matrix stack, the spade angles and the deferred names flag are shared state, so
 * pushes, pops and resets must stay paired.
 */
#include "player.h"

#include <GL/glew.h>  // before any other GL header

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "aabb.h"
#include "camera_state.h"
#include "config.h"
#include "font.h"
#include "game.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "movement.h"
#include "sound.h"
#include "weapon_info.h"
#include "window.h"

// The physics runs in the server's frame: x, y horizontal, z down (0 at the top of the map).
// A step converts the record into that frame, moves it and converts it back.

namespace {

// Height that maps to physics z = 0; the two frames mirror each other around it, so client y = 20
// is physics z = 43.
constexpr float MAP_TOP = 63.0f;
constexpr float STEP_SMOOTH_TIME = 0.25f;  // the drawn eye catches up with a step-up in this time
constexpr float STRIDE_TIME = 0.5f;
constexpr float STRIDE_TIME_SPRINT = 0.3846154f;
// Share of its speed a corpse keeps at a contact, on all three axes.
constexpr float CORPSE_BOUNCE = 0.36f;
constexpr float CROUCH_DROP = 0.9f;
constexpr uint8_t MOVE_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;

enum MovementSound {
    MOVE_SOUND_JUMP,
    MOVE_SOUND_LAND,
    MOVE_SOUND_HURT_FALL,
    MOVE_SOUND_FOOTSTEP,
};

// Swaps the two last axes and mirrors the height: client (10, 20, 30) becomes physics (10, 30,
// 43). point_to_client is the exact reverse.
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
// Directions and speeds have no place on the map, so the height only changes sign and MAP_TOP
// stays out of it.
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
// Expects a record in the client frame and must be paired with record_to_client, since a second
// conversion in a row would not restore the values. orientation_smooth is not converted and stays
// in the client frame throughout.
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

// The local id can lie outside the table, so code that indexes players with it asks here first or
// masks it as local_player does.
bool local_id_valid() {
    return local_player_id >= 0 && local_player_id < PLAYERS_MAX;
}

bool is_local(const Player* p) {
    return local_id_valid() && p == &players[local_player_id];
}

// True when at least one of the given bits is held, not only when all are; stride relies on this
// for MOVE_KEYS.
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
        case MOVE_SOUND_JUMP:
            sound = p->wade ? &sound_waterjump : &sound_jump;
            break;
        case MOVE_SOUND_LAND:
            sound = p->wade ? &sound_waterland : &sound_land;
            break;
        case MOVE_SOUND_HURT_FALL:
            sound = &sound_hurt_fall;
            break;
        case MOVE_SOUND_FOOTSTEP: {
            const Sound* const* set = p->wade ? wading : footsteps;
            sound = set[rand() % 4];
            break;
        }
    }
    // Footsteps leave before the own-eyes test, so even the local player's are world sounds,
    // tagged with the slot they belong to.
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
    // Undoes the frame change for the position alone: height is MAP_TOP - pos[2] and the client's
    // z is pos[1], hence the swapped order of the last two arguments.
    movement_sound(p, id, which, p->pos[0], MAP_TOP - p->pos[2], p->pos[1]);
}

// Empties a slot without touching position, orientation, team, name or weapon. keep_score
// separates a reset of one slot, which keeps the score, from the reset of the whole table, which
// zeroes it.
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
    // A new life or a new player in the slot starts with no spade action under way: its first
    // dig waits its second and no swing of the slot's last owner is drawn.
    p->spade_used = 0;
    p->spade_use_type = 0;
}

// The movement's view of a record in the physics frame.
MoveBody body_of(const Player* p) {
    MoveBody b;
    memcpy(b.pos, p->pos, sizeof b.pos);
    memcpy(b.velocity, p->velocity, sizeof b.velocity);
    memcpy(b.orientation, p->orientation, sizeof b.orientation);
    b.input_keys = p->input_keys;
    // The secondary button means aiming only with the gun in hand; with another tool the movement
    // sees aiming as false.
    b.aiming = (p->input_buttons & WEAPON_INPUT_SECONDARY) && p->held_item == TOOL_GUN;
    b.jump = p->jump;
    b.airborne = p->airborne;
    b.wade = p->wade;
    return b;
}

// Puts what the movement changed back into the record.
void body_store(Player* p, const MoveBody& b) {
    memcpy(p->pos, b.pos, sizeof p->pos);
    memcpy(p->velocity, b.velocity, sizeof p->velocity);
    p->jump = b.jump;
    p->airborne = b.airborne;
    p->wade = b.wade;
}

// The shared collision on `body`, the physics-frame copy of `player`, stored back into the
// record with what only the client has: the step-up clock and the drawn eye.
void clip_move(Player* player, MoveBody* body, float dt) {
    float now = win_clock();
    if (movement_clip_move(map_physics(), body, dt))
        player->lastclimb = now;
    // The record must take the moved position before the eye is copied from it below.
    body_store(player, *body);
    bool crouch = keys_held(player, INPUT_CROUCH);
    memcpy(player->eye, player->pos, sizeof player->eye);
    // Physics z points down, so adding to it lowers the eye. Right after a step-up the offset is
    // 0.25 * 4 = 1 block, after 0.1 s it is 0.6 and after 0.25 s it is gone. A crouching player
    // gets no offset.
    if (now - player->lastclimb < STEP_SMOOTH_TIME && !crouch)
        player->eye[2] += (player->lastclimb - now + STEP_SMOOTH_TIME) * 4.0f;
    // Kept as a client-frame height; player_render_local puts it in place of the record's eye
    // while it draws the own model.
    if (is_local(player))
        camera_model_eye_y = MAP_TOP - player->eye[2];
}

// Works in the client frame, where y points up, so gravity is subtracted. The move is tried with a
// flat box at the new place: if that is free the corpse goes there, otherwise it stays for this
// step and only its velocity changes. A fall at -0.5 into terrain turns into a rise at 0.18.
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
    // Without a movement key both clocks stand still, so neither footsteps nor the leg phase
    // advance.
    if (!keys_held(p, MOVE_KEYS))
        return;
    float period = keys_held(p, INPUT_SPRINT) ? STRIDE_TIME_SPRINT : STRIDE_TIME;
    const float* v = p->velocity;
    // The speed is compared squared, so 1/64 stands for a horizontal speed of 1/8. Indices 0 and 2
    // are the horizontal axes only in the client frame, which is why player_move converts back
    // before calling this.
    if (now - p->feet_started > period && !keys_held(p, INPUT_CROUCH | INPUT_SNEAK) && !p->airborne &&
        v[0] * v[0] + v[2] * v[2] > 1.0f / 64.0f) {
        movement_sound(p, id, MOVE_SOUND_FOOTSTEP, p->pos[0], p->pos[1], p->pos[2]);
        p->feet_started = now;
    }
    // Unlike the footstep, the walk phase also turns over while crouching, sneaking or airborne.
    // leg_swing measures its progress through the stride from walk_started.
    if (now - p->walk_started > period) {
        p->walk_started = now;
        p->walk_phase = !p->walk_phase;
    }
}

}  // namespace

Player players[PLAYERS_MAX];

int local_player_id = 0;
uint8_t local_player_health = 100;
uint8_t local_player_blocks = 50;
uint8_t local_player_grenades = 3;
float local_player_death_time = 0;
uint8_t local_player_respawn_time = 0;
float local_player_last_damage_time = 0;
float local_player_last_damage_source[3] = {};
uint8_t local_player_ammo = 0;
uint8_t local_player_ammo_reserved = 0;
uint8_t local_player_previous_tool = TOOL_GUN;

Player* local_player() {
    // The mask keeps the index inside the table as long as PLAYERS_MAX is a power of two, so the
    // result is never null. It does not tell whether the id is a real one.
    return &players[local_player_id & (PLAYERS_MAX - 1)];
}

// On false, for an id outside the table or an empty slot, pos and velocity are left as the caller
// had them.
bool player_motion(int id, float pos[3], float velocity[3]) {
    if (id < 0 || id >= PLAYERS_MAX || !players[id].connected)
        return false;
    for (int i = 0; i < 3; i++) {
        pos[i] = players[id].pos[i];
        velocity[i] = players[id].velocity[i];
    }
    return true;
}

void local_player_reset() {
    local_player_id = 0;
    local_player_health = 100;
    local_player_blocks = 50;
    local_player_grenades = 3;
    local_player_death_time = 0;
    local_player_respawn_time = 0;
    local_player_last_damage_time = 0;
    memset(local_player_last_damage_source, 0, sizeof local_player_last_damage_source);
}

void players_reset_all() {
    for (Player& p : players)
        player_clear(&p, false);
}

void player_reset(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX)
        return;
    player_clear(&players[slot], true);
}

// Takes physics-frame coordinates: x and y horizontal, z counted downwards.
int player_clipbox(float x, float y, float z) {
    return movement_clipbox(map_physics(), x, y, z);
}

// Also the height of the local player's body origin above the eye, so a change here moves the own
// model as well as the name labels.
float player_eye_height(const Player* player) {
    return (player->input_keys & INPUT_CROUCH) ? 1.05f : 1.1f;
}

int player_can_spectate(int slot) {
    if (slot < 0 || slot >= PLAYERS_MAX || !players[slot].connected)
        return 0;
    // A local id outside the table counts as a spectator, who may watch anyone playing on a team.
    // A team player may watch only the own team. Whether the slot is alive is not asked.
    uint8_t local_team = local_id_valid() ? players[local_player_id].team : (uint8_t)TEAM_SPECTATOR;
    if (local_team == TEAM_SPECTATOR)
        return players[slot].team != TEAM_SPECTATOR;
    return players[slot].team == local_team;
}

// The two kinds of call do different work: a fixed step moves every connected player, the local
// one included, while the other kind only smooths the orientation of the others.
void player_update(float dt, int fixed_step) {
    for (int i = 0; i < PLAYERS_MAX; i++) {
        Player* p = &players[i];
        if (!p->connected)
            continue;
        if (fixed_step) {
            player_move(p, dt, i);
        } else if (i != local_player_id) {
            // At dt = 1/60 s the weights are 0.9 and 0.1. The result is not normalised here, so
            // player_render and camera_look divide it by its length.
            float keep = powf(0.9f, 60.0f * dt);
            float take = powf(0.1f, 60.0f * dt);
            for (int k = 0; k < 3; k++)
                p->orientation_smooth[k] = p->orientation_smooth[k] * keep + p->orientation[k] * take;
        }
    }
}

void player_move(Player* player, float dt, int id) {
    // Corpses are moved in the client frame, so this has to return before the record is converted.
    if (!player->alive) {
        corpse_move(player, dt);
        return;
    }
    record_to_physics(player);
    // The jump flag is read while it is still the request: body_store later overwrites it with
    // what the movement left. The sound starts where the player takes off, not where the step
    // ends.
    if (player->jump)
        movement_sound_physics(player, id, MOVE_SOUND_JUMP);
    MoveBody body = body_of(player);
    // The fall speed is kept in a local because the collision that follows can change the
    // velocity, and both the landing test and the choice of landing sound need the earlier value.
    float fall_speed = movement_begin(&body, dt);
    clip_move(player, &body, dt);
    if (movement_land(&body, fall_speed)) {
        // clip_move stored the body before movement_land worked on it, so it is stored once more
        // to carry the landing into the record.
        body_store(player, body);
        movement_sound_physics(player, id,
                               fall_speed > MOVE_FALL_SPEED_HURT ? MOVE_SOUND_HURT_FALL : MOVE_SOUND_LAND);
    }
    // stride reads position and velocity in the client frame, so this conversion has to come
    // first.
    record_to_client(player);
    stride(player, id, win_clock());
}

// Only the collision part of a step, without movement_begin or a landing. The record must already
// be in the physics frame and is left in it.
void player_clip_move(Player* player, float dt) {
    MoveBody body = body_of(player);
    clip_move(player, &body, dt);
}

// Returns 1 when there is room to stand up. Takes the record in the client frame and converts only
// the position, into locals; in the airborne case nothing in the record changes.
int player_uncrouch(Player* player) {
    float px = player->pos[0];
    float py = player->pos[2];
    float pz = MAP_TOP - player->pos[1];
    float x1 = px + 0.45f, x2 = px - 0.45f, y1 = py + 0.45f, y2 = py - 0.45f;
    // Written as a negated range so that a NaN position, for which both comparisons are false, is
    // refused too.
    if (!(x1 >= 0 && x1 <= MAP_SIZE_X))
        return 0;
    // Room means that all four corners of the 0.9 wide footprint are free at the tested height;
    // one blocked corner is enough to refuse.
    auto corners_free = [&](float z) {
        return !player_clipbox(x1, y1, z) && !player_clipbox(x1, y2, z) && !player_clipbox(x2, y1, z) &&
               !player_clipbox(x2, y2, z);
    };
    // In the air the legs simply stretch downwards.
    if (player->airborne && corners_free(pz + 2.25f))
        return 1;
    // On the ground the body rises so the feet stay where they are.
    if (corners_free(pz - 1.35f)) {
        // Position, eye and the camera's eye height rise by the same amount, so the view does not
        // wait for the next clip_move to catch up. The height tested, 1.35 above, is 0.45 above
        // the raised position.
        player->pos[1] += CROUCH_DROP;
        player->eye[1] += CROUCH_DROP;
        if (is_local(player))
            camera_model_eye_y += CROUCH_DROP;
        return 1;
    }
    return 0;
}

// --- Player model ---------------------------------------------------------------------------
// Placement of every body part and the held tool, their animation, the hit boxes, and the
// per-frame player pass. Parts are placed in the model matrix from the body origin above `eye`.

namespace {

// Body origin above `eye` for players other than the local one.
constexpr float BODY_HEIGHT_STANDING = 0.85f;
constexpr float BODY_HEIGHT_CROUCHING = 0.79999995f;
constexpr float TOOL_RAISE_TIME = 0.5f;
constexpr float NAME_HEIGHT = 1.25f;
constexpr float NAME_SCALE = 0.010869565f;
constexpr float NAME_SIZE = 64.0f;
constexpr float WATER_REST_HEIGHT = 1.5f;
// Starting distance for the search of the nearest target, so a hit at 1024 or farther is not
// taken. It is also the distance reported when nothing is hit.
constexpr float TARGET_NONE_DISTANCE = 1024.0f;

// Indexed by the player's weapon; draw_tool checks that the number is below 3 first.
KV6Model* const GUN_MODELS[3] = {&model_semi, &model_smg, &model_shotgun};

// The result lies from 0 up to but not including 1, also for negative input: -0.25 gives 0.75.
float frac(float v) {
    return v - floorf(v);
}

// A triangle wave over one period: -1 at 0, 1 at 0.5, -1 at 1.
float tri(float u) {
    return u < 0.5f ? 4 * u - 1 : 3 - 4 * u;
}

bool crouching(const Player* p) {
    return p->input_keys & INPUT_CROUCH;
}

bool sprinting(const Player* p) {
    return p->input_keys & INPUT_SPRINT;
}

// One placement pass: what to do with each part placed under the current matrix.
struct PartPass {
    // Either ray or hits may be null, which turns the hit test off; draw = 0 turns the drawing off
    // and leaves the hit test.
    const Ray* ray;
    BodyPartHits* hits;
    int draw;
    int team;
};

// Draws and tests one model under the same matrix, so what is hit matches what is seen. Held tools
// pass bit -1 and cannot be hit. A negative distance means a miss, and a distance in hits has
// meaning only when its flag is set.
void part(const PartPass& pass, KV6Model* model, int bit) {
    if (pass.draw) {
        matrix_upload();
        kv6_render(model, pass.team);
    }
    if (bit < 0 || !pass.ray || !pass.hits)
        return;
    float d = kv6_ray_distance(model, pass.ray);
    if (d >= 0) {
        pass.hits->flags |= static_cast<uint8_t>(1 << bit);
        pass.hits->distance[bit] = d;
    }
}

// Starts from the identity so that no part inherits another's placement. Leaves one matrix pushed,
// which the caller must pop.
void begin_part(const float origin[3]) {
    matrix_push();
    matrix_identity();
    matrix_translate(origin[0], origin[1], origin[2]);
}

// Set while players_render_all draws the models in one batch: the names come after it.
bool names_deferred = false;
// Empty until player_set_handlers is called; each member is tested for null before
// players_render_all calls it.
PlayerHandlers player_handlers{};

// Names appear only to a spectator camera that follows nobody, and spectators themselves get none.
bool names_shown(const Player* p) {
    return camera_mode == CAMERA_SPECTATOR && !camera_follow && p->team != TEAM_SPECTATOR;
}

// The state of name labels: the current colour's text facing the camera over the world, its
// glyphs' edges cut instead of blended. Returns whether the alpha test was on before.
bool names_state_begin() {
    font_select(FONT_FIXEDSYS);
    GLboolean alpha_test = glIsEnabled(GL_ALPHA_TEST);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.5f);
    // Without the depth test the labels stay visible through terrain and models.
    glDisable(GL_DEPTH_TEST);
    return alpha_test;
}

// Takes the value names_state_begin returned. Only the alpha test goes back to what it was; the
// depth test is left on and the colour white.
void names_state_end(bool alpha_test) {
    glEnable(GL_DEPTH_TEST);
    if (!alpha_test)
        glDisable(GL_ALPHA_TEST);
    glColor3ub(255, 255, 255);
}

// The label itself, in the names' state.
void name_label(const Player* p) {
    matrix_push();
    matrix_identity();
    matrix_translate(p->pos[0], p->eye[1] + player_eye_height(p) + NAME_HEIGHT, p->pos[2]);
    // The camera angles are in radians and matrix_rotate takes degrees; the two turns bring the
    // text round to face the camera.
    matrix_rotate(camera_rot_x * 180.0f / 3.1415f + 180.0f, 0, 1, 0);
    matrix_rotate(camera_rot_y * 180.0f / -3.1415f + 90.0f, 1, 0, 0);
    matrix_scale(NAME_SCALE);
    matrix_upload();
    const TeamInfo& team = p->team == TEAM_1 ? team_1 : team_2;
    glColor3ub(team.red, team.green, team.blue);
    font_centered(0, 0, NAME_SIZE, p->name);
    matrix_pop();
}

void draw_name(const Player* p) {
    bool alpha_test = names_state_begin();
    name_label(p);
    names_state_end(alpha_test);
}

void draw_corpse(const Player* p, const float f[3], float now) {
    matrix_push();
    matrix_identity();
    matrix_translate(p->pos[0], p->pos[1] + 0.25f, p->pos[2]);
    matrix_point_to(f[0], 0, f[2]);
    matrix_rotate(90, 0, 1, 0);
    // Floating in the water layer, the corpse bobs and rocks.
    if (p->velocity[1] < 0.05f && p->pos[1] < WATER_REST_HEIGHT) {
        // The height swings between 0 and -0.3 and the tilt between -5 and 5 degrees, once in
        // about 4.2 s.
        matrix_translate(0, (sinf(1.5f * now) - 1) * 0.15f, 0);
        matrix_rotate(sinf(1.5f * now) * 5, 1, 0, 0);
    }
    matrix_upload();
    kv6_render(&model_player_dead, p->team);
    matrix_pop();
}

// Forward and sideways leg swing in degrees for the first leg (the second takes the negatives).
void leg_swing(const Player* p, float now, float* forward, float* sideways) {
    *forward = *sideways = 0;
    float fx = p->orientation[0], fz = p->orientation[2];
    float length = sqrtf(fx * fx + fz * fz);
    // Looking straight up or down leaves no horizontal direction to measure the walk against, so
    // the legs hang still instead of dividing by zero.
    if (length == 0)
        return;
    fx /= length, fz /= length;
    float vx = p->velocity[0], vz = p->velocity[2];
    float w = vx * fx + vz * fz;
    // The sideways speed, (vz - w fz) / fx for a unit direction, written so that it also holds
    // when looking straight along z.
    float s = (vz * fx - vx * fz) * 4;
    float u = (now - p->walk_started) / (sprinting(p) ? STRIDE_TIME_SPRINT : STRIDE_TIME);
    // Progress 0 to 1 becomes -1 to 1, or 1 to -1 in the other phase, so the swing joins up where
    // walk_phase flips. A forward speed of 0.25 swings the leg from -45 to 45 degrees and back
    // over two strides.
    float phase = p->walk_phase ? 2 * u - 1 : -(2 * u - 1);
    *forward = 4 * w * phase * 45;
    *sideways = s * phase * 45;
}

void place_head(const Player* p, const PartPass& pass, const float origin[3], const float f[3]) {
    const KV6Model& head = model_player_head;
    const float* o = p->orientation;
    float length = sqrtf(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    begin_part(origin);
    // The head is scaled by the length of the unsmoothed orientation, and this shift makes up for
    // the scaling about the pivot. With a unit orientation the shift is 0 and the scale 1.
    matrix_translate(0, (length * head.scale - head.scale) * head.zpiv, 0);
    matrix_scale(length);
    matrix_point_to(f[0], f[1], f[2]);
    matrix_rotate(90, 0, 1, 0);
    part(pass, &model_player_head, BODY_HIT_HEAD);
    matrix_pop();
}

// The team (0 or 1) whose intel player `id` carries in capture the flag, or -1.
int carried_intel(int id) {
    if (gamemode.mode != GAMEMODE_CTF)
        return -1;
    for (int team = 0; team < 2; team++)
        if ((gamemode.ctf.intel_flags & (1 << team)) && gamemode.ctf.intel_holder[team] == id)
            return team;
    return -1;
}

void place_intel(const Player* p, int owner, const float origin[3], const float f[3]) {
    bool crouch = crouching(p);
    const KV6Model& torso = crouch ? model_player_torso_crouch : model_player_torso;
    const KV6Model& intel = model_intel;
    float s = torso.scale;
    begin_part(origin);
    // (-f[2], 0, f[0]) is the horizontal direction at right angles to where the player faces, so
    // no extra quarter turn is needed here.
    matrix_point_to(-f[2], 0, f[0]);
    matrix_translate(s * (torso.xsiz - intel.xsiz) / 2.0f,
                     -s * (torso.zpiv - torso.zsiz / 2.0f + intel.zsiz * (crouch ? 0.125f : 0.25f)),
                     s * (torso.ypiv + intel.ypiv));
    // Brings the intel's voxels to the size of the torso's. An intel scale of zero falls back to 1
    // instead of dividing by it.
    matrix_scale(intel.scale > 0 ? torso.scale / intel.scale : 1.0f);
    if (crouch)
        matrix_rotate(-45, 1, 0, 0);
    matrix_upload();
    kv6_render(&model_intel, owner);
    matrix_pop();
}

void place_torso(const Player* p, int id, const PartPass& pass, const float origin[3], const float f[3]) {
    const float at[3] = {origin[0], origin[1], origin[2] - 0.01f};
    begin_part(at);
    matrix_point_to(f[0], 0, f[2]);
    matrix_rotate(90, 0, 1, 0);
    part(pass, crouching(p) ? &model_player_torso_crouch : &model_player_torso, BODY_HIT_TORSO);
    matrix_pop();
    // The intel is looked up only when drawing, so it takes no part in hit tests.
    int owner = pass.draw ? carried_intel(id) : -1;
    if (owner >= 0)
        place_intel(p, owner, origin, f);
}

void place_legs(const Player* p, const PartPass& pass, const float origin[3], const float f[3], float now) {
    bool crouch = crouching(p);
    const KV6Model& torso = crouch ? model_player_torso_crouch : model_player_torso;
    KV6Model* leg = crouch ? &model_player_leg_crouch : &model_player_leg;
    float forward, sideways;
    leg_swing(p, now, &forward, &sideways);
    // Both legs share one swing with opposite signs, for the sideways place as well as the angles,
    // so one goes forward as the other goes back.
    for (int i = 0; i < 2; i++) {
        float sign = i == 0 ? 1.0f : -1.0f;
        begin_part(origin);
        matrix_point_to(f[0], 0, f[2]);
        matrix_rotate(90, 0, 1, 0);
        matrix_translate(sign * 0.05f * (torso.xsiz - leg->xsiz), (crouch ? -0.06f : -0.1f) * torso.zsiz,
                         crouch ? -0.075f * torso.zsiz : 0.0f);
        matrix_rotate(sign * forward, 1, 0, 0);
        matrix_rotate(sign * sideways, 0, 0, 1);
        part(pass, leg, i == 0 ? BODY_HIT_LEG1 : BODY_HIT_LEG2);
        matrix_pop();
    }
}

void apply_spade_angles() {
    matrix_rotate(spade_angle_x, 1, 0, 0);
    matrix_rotate(spade_angle_y, 0, 1, 0);
}

// Continues on the matrix place_arms has pushed and leaves the pop to it. Besides drawing, it
// stores the world position of the muzzle and the casing direction in the record, whichever tool
// is held.
void draw_tool(Player* p, const PartPass& pass, bool view, float now) {
    matrix_translate(-0.34f, 0, 1);
    switch (p->held_item) {
        case TOOL_BLOCK:
            // One block model serves all players, so its colour has to be set right before each
            // draw. Bytes are brought to 0..1: 111 becomes about 0.435.
            model_block.red = p->block[0] / 255.0f;
            model_block.green = p->block[1] / 255.0f;
            model_block.blue = p->block[2] / 255.0f;
            part(pass, &model_block, -1);
            break;
        case TOOL_SPADE:
            if (view && now - p->item_showup >= TOOL_RAISE_TIME) {
                float up = (model_spade.zpiv - model_spade.zsiz) * 0.05f;
                // The shift by up and back again moves the centre of the swing away from the
                // model's origin. The swing is left out while the spade is still being raised.
                matrix_translate(0, up, 0);
                apply_spade_angles();
                matrix_translate(0, -up, 0);
            }
            part(pass, &model_spade, -1);
            break;
        case TOOL_GUN:
            // Aiming in the tool view shows the sight instead of the gun.
            if (p->weapon < 3 && !(view && (p->input_buttons & WEAPON_INPUT_SECONDARY)))
                part(pass, GUN_MODELS[p->weapon], -1);
            break;
        case TOOL_GRENADE:
            part(pass, &model_grenade, -1);
            break;
        default:
            break;
    }
    // The fourth component 1 makes the matrix's translation apply to both points; it cancels in
    // their difference, which leaves a pure direction from back to muzzle.
    float muzzle[4] = {0.1f, 0, -0.3f, 1};
    float back[4] = {1.1f, 0, -0.3f, 1};
    matrix_vector(muzzle);
    matrix_vector(back);
    for (int i = 0; i < 3; i++) {
        p->gun_pos[i] = muzzle[i];
        p->casing_dir[i] = muzzle[i] - back[i];
    }
}

void place_arms(Player* p, const PartPass& pass, const float origin[3], const float f[3], bool body,
                bool view, float now) {
    bool spade = p->held_item == TOOL_SPADE;
    // The angles are globals shared by all players, so they are worked out anew, or zeroed for
    // another tool, before anything is placed. Otherwise one player's swing would show on the
    // next.
    if (spade)
        player_spade_animation(p);
    else
        spade_angle_x = spade_angle_y = 0;
    bool lowered = sprinting(p) && !crouching(p);
    begin_part(origin);
    if (view) {
        matrix_point_to(f[0], f[1], f[2]);
        matrix_rotate(90, 0, 1, 0);
        matrix_translate(0, -0.2f, -0.2f);
        float offset[3];
        player_tool_offset(p, offset);
        float speed = sqrtf(p->velocity[0] * p->velocity[0] + p->velocity[2] * p->velocity[2]);
        // The tool sways back and forth once a second in proportion to the walking speed: at 0.25
        // it moves 0.1 either way, and at rest not at all.
        matrix_translate(offset[0], offset[1], offset[2] + 0.4f * speed * tri(frac(now)));
        if (lowered)
            matrix_rotate(45, 1, 0, 0);
        // The tool comes up from a 45 degree tilt: 22.5 degrees remain after 0.25 s and none at
        // TOOL_RAISE_TIME, so the motion ends without a jump.
        if (now - p->item_showup < TOOL_RAISE_TIME)
            matrix_rotate(45 - 90 * (now - p->item_showup), 1, 0, 0);
        if (spade && camera_mode != CAMERA_FPS)
            apply_spade_angles();
    } else {
        // Shifted before the turn, so the offset stays vertical wherever the player looks; the
        // view branch shifts after the turn, relative to the look direction. Crouching halves the
        // drop from 0.2 to 0.1.
        matrix_translate(0, 0.1f * (crouching(p) ? 1 : 0) - 0.2f, 0);
        matrix_point_to(f[0], f[1], f[2]);
        matrix_rotate(90, 0, 1, 0);
        if (lowered)
            matrix_rotate(45, 1, 0, 0);
        if (spade)
            apply_spade_angles();
    }
    if (body)
        part(pass, &model_player_arms, BODY_HIT_ARMS);
    if (pass.draw)
        draw_tool(p, pass, view, now);
    matrix_pop();
}

// True when the camera shows the world through this player's eyes.
bool seen_through(int id) {
    if (id == local_player_id && camera_mode == CAMERA_FPS)
        return true;
    return (camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow &&
           camera_follow_id == id;
}

// The camera's look direction as the view is built.
void camera_look(float out[3]) {
    const Player* followed = &players[camera_follow_id & (PLAYERS_MAX - 1)];
    const float* d = nullptr;
    // A followed player who is dead does not steer the look; the direction then comes from the
    // camera angles below.
    if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow &&
        followed->alive)
        d = followed->orientation_smooth;
    else if (camera_mode == CAMERA_DEATH)
        d = local_player()->orientation;
    if (!d) {
        camera_direction(camera_rot_x, camera_rot_y, out);
        return;
    }
    float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; i++)
        out[i] = length > 0 ? d[i] / length : 0;
}

}  // namespace

// Holds the last player hit and is not cleared when a frame hits nobody, so check
// camera_target_part for -1 before using it.
int camera_target_player = 0;
int camera_target_part = -1;
float camera_target_distance = TARGET_NONE_DISTANCE;
float spade_angle_x = 0;
float spade_angle_y = 0;

int player_hit_part(const BodyPartHits* hits, float* distance) {
    static const struct {
        int bit;
        int part;
    } PRIORITY[] = {
        {BODY_HIT_HEAD, HIT_HEAD}, {BODY_HIT_TORSO, HIT_TORSO}, {BODY_HIT_LEG2, HIT_LEGS},
        {BODY_HIT_LEG1, HIT_LEGS}, {BODY_HIT_ARMS, HIT_ARMS},
    };
    for (const auto& entry : PRIORITY) {
        if (hits->flags & (1 << entry.bit)) {
            *distance = hits->distance[entry.bit];
            return entry.part;
        }
    }
    return -1;
}

// Leaves its result in the two globals, which stay zero once the action has run out: 0.2 s for
// type 1, 1 s for type 2. The local first-person view follows the action's timer, other views
// follow the button held.
void player_spade_animation(const Player* p) {
    spade_angle_x = spade_angle_y = 0;
    float now = win_clock();
    float t = now - p->spade_use_timer;
    if ((p->spade_use_type == 1 && t > 0.2f) || (p->spade_use_type == 2 && t > 1.0f))
        return;
    if (is_local(p) && camera_mode == CAMERA_FPS) {
        if (p->spade_use_type == 1) {
            // Starts at 90 degrees and falls back evenly; 0.1 s into the action 45 degrees are
            // left.
            spade_angle_x = (1 - frac(5 * t)) * 90;
        } else if (p->spade_use_type == 2) {
            // The long dig has three stages: tilt and turn in, hold at 60 and -22.5 degrees, then
            // come back. At 0.2 s the angles are 30 and -11.25; at 0.85 s the tilt is back to 30.
            if (t <= 0.4f) {
                spade_angle_x = 60 - (1 - frac(2.5f * t)) * 60;
                spade_angle_y = -t / 0.4f * 22.5f;
            } else if (t <= 0.7f) {
                spade_angle_x = 60;
                spade_angle_y = -22.5f;
            } else {
                float c = (t - 0.7f) / 0.3f;
                spade_angle_x = (1 - frac(c)) * 60;
                spade_angle_y = (t - 0.7f) / 0.4f * 22.5f - 22.5f;
            }
        }
        return;
    }
    // The primary button wins when both are held. The rate is in swings per second, so a swing
    // takes 0.4 s with primary and 2 s with secondary, each going from 0 to 60 degrees and back.
    float rate = (p->input_buttons & WEAPON_INPUT_PRIMARY)     ? 2.5f
                 : (p->input_buttons & WEAPON_INPUT_SECONDARY) ? 0.5f
                                                               : 0;
    if (rate == 0)
        return;
    spade_angle_x = (tri(frac(t * rate)) + 1) * 0.5f * 60;
}

// Gives zeros unless the tool belongs to the local player in first person and has finished rising,
// so place_arms can add the result in every view.
void player_tool_offset(const Player* p, float out[3]) {
    out[0] = out[1] = out[2] = 0;
    float now = win_clock();
    if (!is_local(p) || camera_mode != CAMERA_FPS || now - p->item_showup < TOOL_RAISE_TIME)
        return;
    if (p->held_item == TOOL_GUN) {
        float d = weapon_info(p->weapon)->delay;
        float elapsed = now - weapon_last_shot;
        // The full kick shows at the shot and fades evenly: halfway through the delay half of it
        // is left. With no rounds loaded the gun stays still.
        if (elapsed < d && local_player_ammo > 0)
            out[2] = weapon_info(p->weapon)->kick * (-(d - elapsed) / d);
    } else if (p->held_item == TOOL_SPADE && p->spade_use_type == 2) {
        // The spade is pushed by up to 0.8 during the middle of a long dig: 0.4 at 0.55 s, 0.8 at
        // 0.7 s and back to 0 at 1 s, along with the stages of player_spade_animation.
        float t = now - p->spade_use_timer;
        if (t > 0.4f && t <= 0.7f)
            out[2] = (t - 0.4f) / 0.3f * 0.8f;
        else if (t > 0.7f && t <= 1.0f)
            out[2] = (0.3f - (t - 0.7f)) / 0.3f * 0.8f;
    } else if (p->held_item == TOOL_GRENADE && (p->input_buttons & WEAPON_INPUT_PRIMARY)) {
        // The grenade keeps drawing back while the button is held, 1.3 units per second on two
        // axes; no limit is set here.
        float c = (now - p->start_lmb) * 1.3f;
        out[1] = c;
        out[0] = -c;
    }
}

void player_render(Player* p, int id, const Ray* ray, int draw, BodyPartHits* hits) {
    float now = win_clock();
    // Callers may have another matrix selected, so both ways out must select it again.
    Matrix* previous = matrix_current;
    matrix_select(&matrix_model);
    if (draw) {
        // The light is taken at the player's position before any part is drawn.
        kv6_light_at(static_cast<int>(p->pos[0]), static_cast<int>(p->pos[1]), static_cast<int>(p->pos[2]));
        if (names_shown(p) && !names_deferred)
            draw_name(p);
    }
    const float* s = p->orientation_smooth;
    float length = sqrtf(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    float f[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++)
        f[i] = length > 0 ? s[i] / length : 0;
    // The dead are only drawn, not tested against the ray, so hits stays as it came in. The local
    // corpse is hidden from the death camera.
    if (!p->alive) {
        if (draw && !(id == local_player_id && camera_mode == CAMERA_DEATH))
            draw_corpse(p, f, now);
        matrix_select(previous);
        return;
    }
    bool view = seen_through(id);
    bool body = !view;
    float h = id == local_player_id ? player_eye_height(p)
                                    : (crouching(p) ? BODY_HEIGHT_CROUCHING : BODY_HEIGHT_STANDING);
    const float origin[3] = {p->eye[0], p->eye[1] + h, p->eye[2]};
    PartPass pass{ray, hits, draw, p->team};
    if (body) {
        place_head(p, pass, origin, f);
        place_torso(p, id, pass, origin, f);
        place_legs(p, pass, origin, f, now);
    }
    // Placed in the own view too, because the held tool hangs from the arms' matrix; body decides
    // only whether the arms themselves are drawn and tested.
    place_arms(p, pass, origin, f, body, view, now);
    matrix_select(previous);
}

void player_set_handlers(const PlayerHandlers& handlers) {
    player_handlers = handlers;
}

void players_render_all() {
    camera_target_part = -1;
    camera_target_distance = TARGET_NONE_DISTANCE;
    Ray ray;
    ray.origin[0] = camera_x, ray.origin[1] = camera_y, ray.origin[2] = camera_z;
    camera_look(ray.direction);
    // Two blocks beyond the view distance, so players standing right at its edge are still drawn.
    // The comparison is squared and ignores height.
    float reach = settings.view_distance + 2;
    // Merged meshes: the models share one state setting, names after them all.
    const bool batch = kv6_mesh_style == KV6_MESH_MERGED;
    static std::vector<int> named;  // main thread only
    named.clear();
    if (batch) {
        kv6_batch_begin();
        names_deferred = true;
    }
    for (int i = 0; i < PLAYERS_MAX; i++) {
        // Runs for every slot, empty ones and the local player's included, since it comes before
        // the skip below.
        if (player_handlers.spade_rules)
            player_handlers.spade_rules(i);
        Player* p = &players[i];
        if (!p->connected || i == local_player_id)
            continue;
        float dx = p->pos[0] - camera_x, dz = p->pos[2] - camera_z;
        // The hit test happens inside player_render, so a player culled here cannot become the
        // camera target either.
        if (frustum_box_visible(p->pos[0], p->pos[1], p->pos[2], 1, 2) != FRUSTUM_OUTSIDE &&
            dx * dx + dz * dz <= reach * reach) {
            BodyPartHits hits{};
            // A coarser mesh for each part once one of its voxels covers less than about a pixel.
            float dy = p->pos[1] - camera_y;
            float distance_to_camera = sqrtf(dx * dx + dy * dy + dz * dz);
            if (batch) {
                kv6_set_detail_distance(distance_to_camera);
                kv6_set_side_culling(1);
            }
            player_render(p, i, &ray, 1, &hits);
            // Both settings are put back after each player so that they do not reach models drawn
            // later.
            kv6_set_side_culling(0);
            kv6_set_detail_distance(0);
            if (names_shown(p))
                named.push_back(i);
            float distance;
            int part = player_hit_part(&hits, &distance);
            // Between players the nearest hit wins; at equal distance the lower slot keeps the
            // target.
            if (part >= 0 && distance < camera_target_distance) {
                camera_target_distance = distance;
                camera_target_player = i;
                camera_target_part = part;
            }
        }
        // Comes after the draw, so a visible player's gun_pos is already this frame's. It also
        // runs for connected players who were culled, but not for the local one.
        if (player_handlers.simulated_shot)
            player_handlers.simulated_shot(i);
    }
    if (batch) {
        kv6_batch_end();
        names_deferred = false;
        // The labels need the model matrix, and they wait for the end of the batch because they
        // change the depth and alpha state the models share.
        Matrix* previous = matrix_current;
        matrix_select(&matrix_model);
        // One setting of the label state for all of them.
        bool alpha_test = names_state_begin();
        font_batch_begin();
        for (int i : named)
            name_label(&players[i]);
        font_batch_end();
        names_state_end(alpha_test);
        matrix_select(previous);
    }
}

void player_render_local(bool shows_own_model) {
    Player* p = local_player();
    float now = win_clock();
    // While the item is held back the raise clock is reset each frame, so the raise starts when
    // the hold ends. A held primary button counts its time anew, aiming is dropped and nothing is
    // drawn. This happens even when the own model is not shown.
    if (now - p->item_disabled < WEAPON_SHOWUP_HOLD) {
        p->item_showup = now;
        if (p->input_buttons & WEAPON_INPUT_PRIMARY)
            p->start_lmb = now;
        p->input_buttons &= static_cast<uint8_t>(~WEAPON_INPUT_SECONDARY);
        return;
    }
    if (!shows_own_model || !p->connected)
        return;
    bool first_person = camera_mode == CAMERA_FPS;
    float eye_y = p->eye[1];
    // The eye height is swapped for the drawn one during this call only; there must be no way out
    // before it is restored at the end.
    p->eye[1] = camera_model_eye_y;
    if (first_person) {
        // Squeezes the own model into the nearest twentieth of the depth range, so terrain close
        // by does not cut into the tool. The full range must come back afterwards or the world
        // would be drawn into it too.
        glDepthRange(0.0, 0.05);
        matrix_select(&matrix_projection);
        matrix_push();
        matrix_translate(0, -0.25f, 0);
        matrix_upload_p();
    }
    matrix_select(&matrix_model);
    // Without ray and hits the player's own body cannot become a target.
    player_render(p, local_player_id, nullptr, 1, nullptr);
    if (first_person) {
        matrix_select(&matrix_projection);
        matrix_pop();
        matrix_upload_p();
        matrix_select(&matrix_model);
        glDepthRange(0.0, 1.0);
    }
    p->eye[1] = eye_y;
}
