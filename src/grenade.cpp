/*
 * Keeps grenades in a fixed array of slots, flies or explodes them in grenade_update and draws
 * them in grenade_render. A local throw does not fill a slot directly: grenade_send encodes one
 * packet, queues it for the server and passes the same bytes to the client's own handler. The pin,
 * the throw and the hold check work from the player's start_lmb, which the input code must have
 * stamped at the press, because grenade_pin does not set it. Slots are reused through their active
 * flag.
 */
#include "grenade.h"

#include <cmath>
#include <cstring>

#include "camera_state.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "outbox.h"
#include "particle.h"
#include "player.h"
#include "protocol.h"
#include "sound.h"
#include "window.h"

namespace {

constexpr float GRENADE_TUMBLE_SPEED = 0.05f;   // per axis, to tumble when drawn
constexpr float GRENADE_TUMBLE_RATE = -720.0f;  // degrees per second
constexpr float GRENADE_WATER_HEIGHT = 1.0f;    // explosions below it are in the water
constexpr float GRENADE_READY_DELAY = 0.5f;     // after the tool was raised
constexpr float GRENADE_SWITCH_HOLD = 0.3f;     // after it was lowered by a switch
constexpr int GRENADE_SMOKE_COLOUR = 80 | 80 << 8 | 80 << 16;

// Sound and particles only; the blocks are left alone. In water the burst takes the colour of the
// map at height 0 in the grenade's column, elsewhere a fixed grey. Clearing active frees the slot,
// while its other fields keep their old values until the next use.
void grenade_explode(Grenade* g) {
    bool water = g->pos[1] < GRENADE_WATER_HEIGHT;
    sound_create_moving(nullptr, SOUND_WORLD, water ? &sound_explode_water : &sound_explode, g->pos[0],
                        g->pos[1], g->pos[2], g->velocity[0], g->velocity[1], g->velocity[2]);
    int colour = water ? map_colour_at(static_cast<int>(g->pos[0]), 0, static_cast<int>(g->pos[2]))
                       : GRENADE_SMOKE_COLOUR;
    particle_create(colour, g->pos[0], g->pos[1] + 1.5f, g->pos[2], 20.0f, 1.5f, 64, 0.1f, 0.5f);
    g->active = 0;
}

// Sends the local player's grenade and hands the same bytes to the client's own handler, so it
// exists here at once.
void grenade_send(float fuse, const float pos[3], const float velocity[3]) {
    PacketGrenade m{};
    m.player_id = static_cast<uint8_t>(local_player_id);
    m.fuse = fuse;
    protocol_pos_to_wire(pos, m.pos);
    protocol_dir_to_wire(velocity, m.velocity);
    uint8_t buffer[64];
    size_t n = packet_encode(m, buffer, sizeof buffer);
    if (!n)
        return;
    // The first byte goes to outbox_send apart from the rest, hence the n - 1, while
    // outbox_dispatch takes the whole encoding.
    outbox_send(buffer[0], buffer + 1, n - 1);
    outbox_dispatch(buffer, n);
}

// A grenade in hand, raised, and not just switched to (the frame restamps item_showup for 0.3 s
// after a switch only once it draws the next frame).
bool grenade_ready(const Player* p, float now) {
    // The two delays are separate because item_showup can still be old just after a switch. With
    // item_showup 2.0 and a switch at 10.0, a press at 10.1 passes the first test (8.1 s) and is
    // stopped by the second (0.1 s is under 0.3 s).
    return camera_mode == CAMERA_FPS && p->held_item == TOOL_GRENADE && local_player_grenades > 0 &&
           now - p->item_showup >= GRENADE_READY_DELAY && now - p->item_disabled >= GRENADE_SWITCH_HOLD;
}

}  // namespace

Grenade grenades[GRENADES_MAX];

void grenade_reset() {
    for (Grenade& g : grenades)
        g = Grenade{};
}

Grenade* grenade_add(int owner, float fuse, const float pos[3], const float velocity[3]) {
    Grenade* g = &grenades[GRENADES_MAX - 1];
    for (Grenade& slot : grenades) {
        if (!slot.active) {
            g = &slot;
            g->active = 1;
            // The fuse counts from here on the local clock, so the fuse passed in must be the time
            // still left, not the time since the pin was pulled.
            g->created = win_clock();
            break;
        }
    }
    g->owner = static_cast<uint8_t>(owner);
    g->fuse_length = fuse;
    memcpy(g->pos, pos, sizeof g->pos);
    memcpy(g->velocity, velocity, sizeof g->velocity);
    return g;
}

int grenade_clip(int x, int y, int z) {
    return physics_grenade_clip(map_physics(), x, y, z);
}

int grenade_move(Grenade* g, float dt) {
    // The shared step works in the wire frame, so position and velocity are converted into copies,
    // advanced there and converted back.
    float p[3], v[3];
    protocol_pos_to_wire(g->pos, p);
    protocol_dir_to_wire(g->velocity, v);
    int result = physics_grenade_step(map_physics(), p, v, dt);
    protocol_pos_from_wire(p, g->pos);
    protocol_dir_from_wire(v, g->velocity);
    return result;
}

void grenade_update(float dt) {
    float now = win_clock();
    for (Grenade& g : grenades) {
        if (!g.active)
            continue;
        // Tested before the move, so a grenade explodes where its last step left it. With fuse 0
        // it goes off at the first update whose clock is past the creation time.
        if (now - g.created > g.fuse_length) {
            grenade_explode(&g);
            continue;
        }
        if (grenade_move(&g, dt) == PHYSICS_GRENADE_BOUNCED)
            sound_create_moving(nullptr, SOUND_WORLD, &sound_grenade_bounce, g.pos[0], g.pos[1], g.pos[2],
                                g.velocity[0], g.velocity[1], g.velocity[2]);
    }
}

void grenade_render() {
    float now = win_clock();
    const KV6Model& m = model_grenade;
    // The selected matrix is global state; it is put back at the end so that the caller's later
    // matrix calls act on the one it had chosen.
    Matrix* previous = matrix_current;
    matrix_select(&matrix_model);
    for (const Grenade& g : grenades) {
        if (!g.active)
            continue;
        matrix_push();
        matrix_translate(g.pos[0], g.pos[1] + (2 * m.zsiz + m.zpiv) * m.scale, g.pos[2]);
        // The axis (-vz, 0, vx) is horizontal and at right angles to the flight, so the grenade
        // rolls along its path. The angle comes from the clock, two turns a second, and needs no
        // field in the slot. With every component at 0.05 or less the model is drawn unrotated.
        if (fabsf(g.velocity[0]) > GRENADE_TUMBLE_SPEED || fabsf(g.velocity[1]) > GRENADE_TUMBLE_SPEED ||
            fabsf(g.velocity[2]) > GRENADE_TUMBLE_SPEED)
            matrix_rotate(GRENADE_TUMBLE_RATE * now, -g.velocity[2], 0, g.velocity[0]);
        matrix_upload();
        kv6_light_at(static_cast<int>(g.pos[0]), static_cast<int>(g.pos[1]), static_cast<int>(g.pos[2]));
        kv6_render(&model_grenade, TEAM_1);
        matrix_pop();
    }
    matrix_select(previous);
}

// Spends no grenade; the count drops in grenade_throw or grenade_hold_check.
int grenade_pin() {
    Player* p = local_player();
    if (!grenade_ready(p, win_clock()))
        return 0;
    SoundSource* s = sound_create(nullptr, SOUND_LOCAL, &sound_grenade_pin, 0, 0, 0);
    s->player = local_player_id;
    return 1;
}

int grenade_throw() {
    Player* p = local_player();
    float now = win_clock();
    if (!grenade_ready(p, now))
        return 0;
    local_player_grenades--;
    // Pulled at 10.0 and released at 11.2, the grenade flies with 1.8 s left; released at 13.5 the
    // result is -0.5 and it is dropped with fuse 0 and no velocity.
    float fuse = GRENADE_FUSE - (now - p->start_lmb);
    if (fuse > 0) {
        float velocity[3];
        for (int i = 0; i < 3; i++)
            velocity[i] = p->orientation[i] + p->velocity[i];
        grenade_send(fuse, p->pos, velocity);
    } else {
        const float still[3] = {0, 0, 0};
        grenade_send(0, p->pos, still);
    }
    // Restarts the raise delay, so grenade_ready refuses the next pin or throw for 0.5 s.
    p->item_showup = now;
    return 1;
}

int grenade_hold_check() {
    Player* p = local_player();
    float now = win_clock();
    if (p->held_item != TOOL_GRENADE || !(p->input_buttons & WEAPON_INPUT_PRIMARY) ||
        local_player_grenades == 0 || now - p->start_lmb <= GRENADE_FUSE)
        return 0;
    local_player_grenades--;
    const float still[3] = {0, 0, 0};
    grenade_send(0, p->pos, still);
    // Without this restart the next frame would again find more than 3 s and set off another
    // grenade, until none were left.
    p->start_lmb = now;
    return 1;
}
