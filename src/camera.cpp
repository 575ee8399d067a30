#include "camera.h"

#include <cmath>

#include "aabb.h"
#include "config.h"
#include "hud_state.h"
#include "map.h"
#include "matrix.h"
#include "player.h"
#include "window.h"

namespace {

constexpr float TWO_PI_WRAP = 6.283f;
constexpr float ROT_Y_MIN = 0.005f;
constexpr float ROT_Y_MAX = 3.14f;
constexpr float AIM_FIELD_OF_VIEW = 47.145744f;
constexpr float SELECTION_X = 256.0f, SELECTION_Y = 79.0f, SELECTION_Z = 256.0f;
constexpr float SPECTATOR_GLIDE = 0.0025f;  // a component below 1 keeps this share per second
constexpr float ORBIT_DISTANCE = 5.0f;
constexpr float ORBIT_PROBE_SIZE = 0.4f;
constexpr float ORBIT_PROBE_STEP = 0.05f;
constexpr int ORBIT_PROBE_STEPS = 100;
constexpr float ORBIT_SPEED = 8.0f;  // blocks per second the orbit moves out again
constexpr float DEATH_GRAVITY = 32.0f;
constexpr float DEATH_SPEED = 3.0f;
constexpr float DEATH_REST_SPEED = 0.05f;
constexpr float SPRINT_TOOL_DELAY = 0.4f;
constexpr float TURN_KEEP = 0.7f;  // share of the model's turn left per 1/60 s

Player* followed_player() {
    return &players[camera_follow_id & (PLAYERS_MAX - 1)];
}

void camera_set(float x, float y, float z) {
    camera_x = x;
    camera_y = y;
    camera_z = z;
}

void velocity_set(const float v[3]) {
    camera_velocity[0] = v[0];
    camera_velocity[1] = v[1];
    camera_velocity[2] = v[2];
}

// The eye point of a player: `eye` raised by its eye height.
void player_eye_point(const Player* p, float out[3]) {
    out[0] = p->eye[0];
    out[1] = p->eye[1] + player_eye_height(p);
    out[2] = p->eye[2];
}

void look_from_player(const Player* p) {
    float e[3];
    player_eye_point(p, e);
    camera_set(e[0], e[1], e[2]);
    velocity_set(p->velocity);
}

bool box_touches_map(float x, float y, float z, float size) {
    AABB box = {};
    aabb_set_size(&box, size, size, size);
    aabb_set_center(&box, x, y, z);
    return aabb_intersection_terrain(&box, 0);
}

// Whether input is blocked while a chat line is typed.
bool input_blocked() {
    return chat_input_mode != CHAT_INPUT_NONE;
}

// Switches a tool that has run out to the next one: grenade to gun, gun to block, block to spade,
// each remembering the tool it left; the new tool is raised as after a switch.
void auto_tool_change(Player* p) {
    static const struct {
        uint8_t from, to;
        bool (*empty)();
    } chain[] = {
        {TOOL_GRENADE, TOOL_GUN, [] { return local_player_grenades == 0; }},
        {TOOL_GUN, TOOL_BLOCK, [] { return local_player_ammo == 0 && local_player_ammo_reserved == 0; }},
        {TOOL_BLOCK, TOOL_SPADE, [] { return local_player_blocks == 0; }},
    };
    bool changed = false;
    for (const auto& link : chain) {
        if (p->held_item == link.from && link.empty()) {
            p->held_item = link.to;
            local_player_previous_tool = link.from;
            changed = true;
        }
    }
    if (changed) {
        p->item_disabled = p->items_show_start = win_clock();
        p->items_show = 1;
    }
}

// Bound movement keys into the local player's input bits, with crouching and jumping.
void sample_keys(Player* p) {
    uint8_t keys = 0;
    static const struct {
        int action;
        uint8_t bit;
    } bindings[] = {
        {ACTION_MOVE_FORWARD, INPUT_FORWARD}, {ACTION_MOVE_BACKWARD, INPUT_BACKWARD},
        {ACTION_MOVE_LEFT, INPUT_LEFT},       {ACTION_MOVE_RIGHT, INPUT_RIGHT},
        {ACTION_SPRINT, INPUT_SPRINT},        {ACTION_JUMP, INPUT_JUMP},
        {ACTION_SNEAK, INPUT_SNEAK},
    };
    for (const auto& b : bindings) {
        if (win_key_state(b.action))
            keys |= b.bit;
    }
    bool crouch_held = win_key_state(ACTION_CROUCH) != 0;
    uint8_t crouch = p->input_keys & INPUT_CROUCH;
    if (crouch && !crouch_held && player_uncrouch(p))
        crouch = 0;
    if (crouch_held && !crouch && !p->airborne) {
        // Crouching on the ground lowers the body; the feet stay where they are.
        p->pos[1] -= 0.9f;
        p->eye[1] -= 0.9f;
        camera_model_eye_y -= 0.9f;
    }
    if (crouch_held)
        crouch = INPUT_CROUCH;
    p->input_keys = keys | crouch;
    if (win_key_state(ACTION_JUMP) && !p->airborne)
        p->jump = 1;
}

void sample_buttons(Player* p) {
    // A click that began and ended within the last poll still holds the button for this frame.
    uint8_t buttons = button_primary || button_primary_pressed ? WEAPON_INPUT_PRIMARY : 0;
    bool aim_toggled = p->held_item == TOOL_GUN && (!settings.hold_down_sights || p->items_show);
    if (aim_toggled)
        buttons |= p->input_buttons & WEAPON_INPUT_SECONDARY;
    else if (button_secondary || button_secondary_pressed)
        buttons |= WEAPON_INPUT_SECONDARY;
    p->input_buttons = buttons;
}

void update_selection() {
    camera_set(SELECTION_X, SELECTION_Y, SELECTION_Z);
    const float zero[3] = {0, 0, 0};
    velocity_set(zero);
}

void update_fps(float dt) {
    Player* p = local_player();
    float now = win_clock();
    p->alive = 1;
    p->connected = 1;
    auto_tool_change(p);
    camera_model_eye_y = p->eye[1] - 0.4f * p->velocity[1];

    bool blocked = input_blocked();
    if (!blocked) {
        sample_keys(p);
    } else {
        // A chat line is typed: no movement, no buttons. The crouch bit stays, because the body
        // was lowered for it and only player_uncrouch may raise it again.
        p->input_keys &= INPUT_CROUCH;
        p->input_buttons = 0;
    }
    float e[3];
    player_eye_point(p, e);
    camera_set(e[0], e[1], e[2]);

    if (win_key_state(ACTION_SPRINT) && !blocked) {
        p->item_disabled = now;
    } else if (now - p->item_disabled < SPRINT_TOOL_DELAY && !p->items_show) {
        p->items_show_start = now;
        p->items_show = 1;
    }
    if (!blocked)
        sample_buttons(p);

    // The model turns towards the view at a rate independent of the frame rate.
    float f = powf(TURN_KEEP, 60.0f * dt);
    float d[3];
    camera_direction(camera_rot_x, camera_rot_y, d);
    float length_sq = 0;
    for (int k = 0; k < 3; k++) {
        p->orientation_smooth[k] = f * p->orientation_smooth[k] + (1.0f - f) * d[k];
        length_sq += p->orientation_smooth[k] * p->orientation_smooth[k];
    }
    float length = sqrtf(length_sq);
    if (length > 0) {
        for (int k = 0; k < 3; k++)
            p->orientation[k] = p->orientation_smooth[k] / length;
    }
    velocity_set(p->velocity);
}

// Keys of the free-flying camera into a direction (not normalised).
void spectator_direction(float v[3]) {
    v[0] = v[1] = v[2] = 0;
    if (input_blocked())
        return;
    float d[3];
    camera_direction(camera_rot_x, camera_rot_y, d);
    float sign =
        win_key_state(ACTION_MOVE_FORWARD) ? 1.0f : (win_key_state(ACTION_MOVE_BACKWARD) ? -1.0f : 0.0f);
    for (int k = 0; k < 3; k++)
        v[k] = sign * d[k];
    float side = win_key_state(ACTION_MOVE_LEFT) ? 1.57f : (win_key_state(ACTION_MOVE_RIGHT) ? -1.57f : 0.0f);
    if (side != 0) {
        v[0] += sinf(camera_rot_x + side);
        v[2] += cosf(camera_rot_x + side);
    }
    if (win_key_state(ACTION_JUMP))
        v[1] += 1;
    else if (win_key_state(ACTION_CROUCH))
        v[1] -= 1;
}

// Stops each axis of the flight that would leave the map or run into a block, one after another.
void spectator_collide() {
    float* f = camera_flight;
    float x = camera_x + f[0];
    if (x < 0 || x > MAP_SIZE_X || box_touches_map(x, camera_y, camera_z, camera_size))
        f[0] = 0;
    x = camera_x + f[0];
    float y = camera_y + f[1];
    if (y < 0 || box_touches_map(x, y, camera_z, camera_size))
        f[1] = 0;
    y = camera_y + f[1];
    float z = camera_z + f[2];
    if (z < 0 || z > MAP_SIZE_Z || box_touches_map(x, y, z, camera_size))
        f[2] = 0;
}

void update_spectator(float dt) {
    float v[3];
    spectator_direction(v);
    float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0) {
        for (int k = 0; k < 3; k++)
            camera_flight[k] = v[k] / length * camera_speed * dt;
    }
    // Slow components glide to a stop (about 90.5 % kept per update at 60 updates a second).
    float glide = powf(SPECTATOR_GLIDE, dt);
    for (float& component : camera_flight) {
        if ((int)component == 0)
            component *= glide;
    }
    spectator_collide();
    if (camera_follow) {
        camera_find_target();
        const Player* p = followed_player();
        if (p->alive) {
            look_from_player(p);
            return;
        }
    }
    camera_set(camera_x + camera_flight[0], camera_y + camera_flight[1], camera_z + camera_flight[2]);
    velocity_set(camera_flight);
}

// The orbit's centre: the followed player's position, raised by 1 for a corpse.
void orbit_target(const Player* p, float t[3]) {
    t[0] = p->pos[0];
    t[1] = p->pos[1] + (p->alive ? 0.0f : 1.0f);
    t[2] = p->pos[2];
}

// How far behind the player the orbit may be: short of a wall behind it, or in front of the
// player (negative) when the camera would start inside a block.
float orbit_wanted_distance(const float t[3], const float d[3]) {
    float near = -1, far = -1;
    for (int i = 0; i < ORBIT_PROBE_STEPS && (near < 0 || far < 0); i++) {
        float k = i * ORBIT_PROBE_STEP;
        if (near < 0 && box_touches_map(t[0] - k * d[0], t[1] - k * d[1], t[2] - k * d[2], ORBIT_PROBE_SIZE))
            near = fmaxf(k - 0.1f, 0.0f);
        if (far < 0 && !box_touches_map(t[0] + k * d[0], t[1] + k * d[1], t[2] + k * d[2], ORBIT_PROBE_SIZE))
            far = fmaxf(k - 0.1f, 0.0f);
    }
    if (near < 0)
        return ORBIT_DISTANCE;
    if (near > 0)
        return near;
    return far < 0 ? -ORBIT_DISTANCE : -far;
}

void update_third_person(float dt) {
    camera_find_target();
    const Player* p = followed_player();
    float t[3], d[3];
    orbit_target(p, t);
    camera_direction(camera_rot_x, camera_rot_y, d);
    float wanted = orbit_wanted_distance(t, d);
    if (camera_distance > wanted)
        camera_distance = wanted;
    else
        camera_distance = fminf(wanted, camera_distance + ORBIT_SPEED * dt);
    camera_set(t[0] - camera_distance * d[0], t[1] - camera_distance * d[1], t[2] - camera_distance * d[2]);
    velocity_set(p->velocity);
    if (camera_follow && p->alive)
        look_from_player(p);
}

void update_death(float dt) {
    float* v = camera_death_velocity;
    float arriving_y = v[1];
    v[1] -= DEATH_GRAVITY * dt;
    if (!box_touches_map(camera_x + v[0] * dt, camera_y + v[1] * dt, camera_z + v[2] * dt, camera_size)) {
        v[1] -= DEATH_GRAVITY * dt;
        camera_set(camera_x + v[0] * dt, camera_y + v[1] * dt, camera_z + v[2] * dt);
        return;
    }
    // The ground carries the camera through a touching update, so the bounce reverses the speed
    // it arrived with, not that speed plus this update's gravity: otherwise a camera lying on the
    // floor would bounce at 16 * dt per update forever and never come to rest.
    v[0] *= 0.5f;
    v[1] = -0.5f * arriving_y;
    v[2] *= 0.5f;
    if (sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) < DEATH_REST_SPEED)
        camera_mode = CAMERA_THIRD_PERSON;
}

// Look-at from the camera along a direction; a zero direction leaves the view unrotated.
void look_along(const float d[3]) {
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + d[0], camera_y + d[1], camera_z + d[2], 0, 1, 0);
}

void look_along_player(const Player* p) {
    const float* o = p->orientation_smooth;
    float length = sqrtf(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    float d[3] = {o[0], o[1], o[2]};
    if (length > 0) {
        for (float& c : d)
            c /= length;
    }
    look_along(d);
}

void look_camera_direction() {
    float d[3];
    camera_direction(camera_rot_x, camera_rot_y, d);
    look_along(d);
}

}  // namespace

void camera_update(float dt) {
    switch (camera_mode) {
        case CAMERA_SELECTION:
            update_selection();
            break;
        case CAMERA_FPS:
            update_fps(dt);
            break;
        case CAMERA_SPECTATOR:
            update_spectator(dt);
            break;
        case CAMERA_THIRD_PERSON:
            update_third_person(dt);
            break;
        case CAMERA_DEATH:
            update_death(dt);
            break;
        default:
            break;
    }
}

void camera_apply() {
    const Player* followed = followed_player();
    bool through_eyes = camera_follow && followed->alive;
    switch (camera_mode) {
        case CAMERA_SELECTION:
            matrix_rotate(90.0f, 1, 0, 0);
            matrix_translate(-camera_x, -camera_y, -camera_z);
            break;
        case CAMERA_FPS:
            look_camera_direction();
            break;
        case CAMERA_SPECTATOR:
            if (through_eyes)
                look_along_player(followed);
            else
                look_camera_direction();
            break;
        case CAMERA_THIRD_PERSON:
            if (through_eyes) {
                look_along_player(followed);
            } else {
                float t[3], d[3];
                orbit_target(followed, t);
                camera_direction(camera_rot_x, camera_rot_y, d);
                matrix_look_at(t[0] - camera_distance * d[0], t[1] - camera_distance * d[1],
                               t[2] - camera_distance * d[2], t[0], t[1], t[2], 0, 1, 0);
            }
            break;
        case CAMERA_DEATH:
            look_along(local_player()->orientation);
            break;
        default:
            break;
    }
}

float camera_field_of_view() {
    const Player* p = nullptr;
    if (camera_mode == CAMERA_FPS)
        p = local_player();
    else if ((camera_mode == CAMERA_SPECTATOR || camera_mode == CAMERA_THIRD_PERSON) && camera_follow)
        p = followed_player();
    if (p && p->held_item == TOOL_GUN && (p->input_buttons & WEAPON_INPUT_SECONDARY) &&
        !(p->input_keys & INPUT_SPRINT) && p->alive)
        return AIM_FIELD_OF_VIEW;
    return settings.camera_fov;
}

void camera_clamp_angles() {
    if (camera_rot_y < ROT_Y_MIN)
        camera_rot_y = ROT_Y_MIN;
    else if (camera_rot_y > ROT_Y_MAX)
        camera_rot_y = ROT_Y_MAX;
    if (camera_rot_x > TWO_PI_WRAP)
        camera_rot_x -= TWO_PI_WRAP;
    if (camera_rot_x < 0)
        camera_rot_x += TWO_PI_WRAP;
}

void camera_mouse_look(double dx, double dy) {
    const Player* p = local_player();
    bool aiming =
        camera_mode == CAMERA_FPS && p->held_item == TOOL_GUN && (p->input_buttons & WEAPON_INPUT_SECONDARY);
    float s = aiming ? 0.5f : 1.0f;
    float unit = settings.mouse_sensitivity / 5.0f * 0.002f;
    camera_rot_x -= s * (float)dx * unit;
    camera_rot_y += s * (float)(settings.invert_y ? -dy : dy) * unit;
    camera_clamp_angles();
}

void camera_death_start(int id, float x, float y, float z) {
    camera_mode = CAMERA_DEATH;
    camera_distance = 0;
    camera_follow_id = id;
    float d[3] = {camera_x - x, camera_y - y, camera_z - z};
    float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // At the killer's own point there is no direction to fly away in.
    for (int k = 0; k < 3; k++)
        camera_death_velocity[k] = length > 0 ? DEATH_SPEED * d[k] / length : 0.0f;
}

void camera_find_target() {
    for (int tries = 0; tries < 512 && !player_can_spectate(camera_follow_id); tries++)
        camera_follow_id = (camera_follow_id + 1) % PLAYERS_MAX;
}
