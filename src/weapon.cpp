/*
 * Carries out what players do with gun, spade and blocks. For the local player, tool_frame_actions
 * runs the timed work (firing, reloading, placing blocks), while press, select and scroll
 * functions handle single inputs; results go to the server through the outbox. spade_update and
 * weapon_simulate_shot take a player id, and for other players they yield only sounds, particles
 * and tracers. Timing rests on win_clock stamps: item_showup and item_disabled in Player hold a
 * tool back, and weapon_reload_start and weapon_last_shot pace the gun. Blocks are not added to or
 * removed from the map here: the code only sends the request.
 */
#include "weapon.h"

#include <cmath>
#include <cstring>

#include "aabb.h"
#include "hit.h"
#include "camera.h"
#include "config.h"
#include "grenade.h"
#include "hud_state.h"
#include "chat.h"
#include "lcg.h"
#include "map.h"
#include "matrix.h"
#include "model.h"
#include "outbox.h"
#include "particle.h"
#include "player.h"
#include "protocol.h"
#include "sound.h"
#include "texture.h"
#include "tracer.h"
#include "window.h"

namespace {

constexpr float WEAPON_RANGE = 128.0f;
constexpr float SPADE_RANGE = 4.0f;
constexpr float SPADE_SWING_DELAY = 0.2f;
constexpr float SPADE_DIG_DELAY = 1.0f;
constexpr int SHOTGUN_FULL = 5;  // more shells than this end a shotgun reload
constexpr float TRACER_SPEED = 8.0f;
// Squared distance, compared without a root: 25 means a reach of 5 cells.
constexpr float BUILD_REACH2 = 25.0f;
// Red fills the lowest byte, the same layout block_color_pick takes apart.
constexpr int BLOOD_COLOUR = 255;
constexpr int PALETTE_SIZE = 8;

// Height above the victim's eye where blood appears, by hit type (torso, head, arms, legs).
const float BLOOD_OFFSET[4] = {0.0f, 1.0f, 0.25f, -1.0f};

uint8_t local_id() {
    return static_cast<uint8_t>(local_player_id);
}

// Takes a cell in the game's axes, with y as height, and converts it to the wire's form itself, so
// callers must not convert first.
void send_block_action(uint8_t action, int x, int y, int z) {
    const int cell[3] = {x, y, z};
    int32_t wire[3];
    protocol_cell_to_wire(cell, wire);
    outbox_send_message(PacketBlockAction{local_id(), action, wire[0], wire[1], wire[2]});
}

void play_local(const Sound* sound, bool follow) {
    SoundSource* s = sound_create(nullptr, SOUND_LOCAL, sound, 0, 0, 0);
    if (follow)
        s->player = local_player_id;
}

// A world sound at player `id` that moves with it.
void play_at_player(const Sound* sound, int id) {
    // The id is used as an index unchecked, so it must already be in range; spade_update and
    // weapon_simulate_shot test theirs on entry.
    const Player* p = &players[id];
    SoundSource* s = sound_create(nullptr, SOUND_WORLD, sound, p->pos[0], p->pos[1], p->pos[2]);
    s->player = id;
}

void play_at_block(const Sound* sound, const RayHit* hit) {
    // Half a cell is added to reach the middle of the block: cell (10, 4, 7) sounds at (10.5, 4.5,
    // 7.5).
    sound_create(nullptr, SOUND_WORLD, sound, hit->x + 0.5f, hit->y + 0.5f, hit->z + 0.5f);
}

// Starts a lowering of the tool. item_disabled holds back firing and tool_ready, while items_show
// stays set until tool_frame_actions finds items_show_start old enough. Calling it again restarts
// both waits.
void set_tool_lowered(Player* p, float now) {
    p->item_disabled = p->items_show_start = now;
    p->items_show = 1;
}

// Debris from the face a shot or swing hit, in the block's colour.
void block_debris(const RayHit* hit) {
    int colour = map_colour_at(static_cast<int>(hit->x), static_cast<int>(hit->y), static_cast<int>(hit->z));
    particle_create(colour, hit->prev_x + 0.5f, hit->prev_y + 0.5f, hit->prev_z + 0.5f, 2.5f, 1.0f, 4, 0.1f,
                    0.25f);
}

// Adds the local player's damage to the block hit; 1 when that destroyed it and the server was
// told (blocks at height 1 and below are never reported), else 0 after the debris.
int block_damage(const RayHit* hit, int amount) {
    int x = static_cast<int>(hit->x), y = static_cast<int>(hit->y), z = static_cast<int>(hit->z);
    // The damage is added first, whatever the height, so a block at height 1 or 0 collects damage
    // and sheds debris but is never reported as destroyed.
    if (map_damage_add(x, y, z, amount) >= MAP_DAMAGE_MAX && y > 1) {
        send_block_action(BLOCK_ACTION_DESTROY, x, y, z);
        return 1;
    }
    block_debris(hit);
    return 0;
}

void blood(const RayHit* hit) {
    const Player* v = &players[hit->player_id];
    // Body parts past the four table entries get no offset instead of reading beyond the array.
    float offset = hit->body_part < 4 ? BLOOD_OFFSET[hit->body_part] : 0.0f;
    particle_create(BLOOD_COLOUR, v->eye[0], v->eye[1] + offset, v->eye[2], 3.5f, 1.0f, 8, 0.1f, 0.4f);
}

// A shot hit a player: the hit sound at the victim and blood.
void shot_hits_player(const RayHit* hit) {
    play_at_player(hit->body_part == HIT_HEAD ? &sound_spade_whack : &sound_hitplayer, hit->player_id);
    blood(hit);
}

// The look direction of a player with its weapon's spread drawn from the program's generator.
void spread_direction(const Player* p, float out[3]) {
    const WeaponInfo* w = weapon_info(p->weapon);
    float s = w->spread;
    if (p->input_buttons & WEAPON_INPUT_SECONDARY)
        s /= 2;
    // Halvings combine: a spread of 0.024 becomes 0.012 with the secondary button and 0.006 when
    // also crouching. Crouching gives the shotgun nothing.
    if ((p->input_keys & INPUT_CROUCH) && p->weapon != WEAPON_SHOTGUN)
        s /= 2;
    // Each axis gets its own offset from the difference of two draws, which centres it on zero.
    // The draws are separate statements because the order of two calls within one expression is
    // unspecified, and swapping them would flip the sign. The result is not a unit vector.
    for (int i = 0; i < 3; i++) {
        int r1 = lcg_next();
        int r2 = lcg_next();
        out[i] = p->orientation[i] + s * static_cast<float>(r1 - r2) / 16383.0f;
    }
}

// A shot's ray along the spread direction d. The hit test's cone around the ray compares
// acos(d . v / |v|) with 45 degrees, which only holds for a unit d: with |d| above 1 a pellet
// aimed straight at a player gives a NaN and passes through it. The tracer keeps d as it is.
void shot_hit_test(RayHit* hit, int shooter, const float eye[3], const float d[3]) {
    float length = sqrtf(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    // A zero vector stays zero here instead of causing a division by zero.
    float k = length > 0 ? 1.0f / length : 0.0f;
    hit_test(hit, shooter, eye[0], eye[1], eye[2], d[0] * k, d[1] * k, d[2] * k, WEAPON_RANGE);
}

void eye_point(const Player* p, float out[3]) {
    out[0] = p->eye[0];
    out[1] = p->eye[1] + player_eye_height(p);
    out[2] = p->eye[2];
}

void add_tracer(const Player* p, const float eye[3], const float d[3]) {
    // The shooter's own velocity is added, so the tracer keeps up with a moving player: direction
    // 1 along x and velocity 0.2 give 8.2.
    tracer_add(p->weapon, eye[0], eye[1], eye[2], d[0] * TRACER_SPEED + p->velocity[0],
               d[1] * TRACER_SPEED + p->velocity[1], d[2] * TRACER_SPEED + p->velocity[2]);
}

// Sends the true look direction, not the one with spread. The buttons go first, then the
// orientation.
void report_orientation(const Player* p) {
    outbox_send_weapon_input(p->input_buttons);
    float wire[3];
    protocol_dir_to_wire(p->orientation, wire);
    outbox_send_message(PacketOrientationData{wire[0], wire[1], wire[2]});
}

void shoot_pellet(const Player* p, const WeaponInfo* w, const float eye[3]) {
    float d[3];
    spread_direction(p, d);
    RayHit hit;
    shot_hit_test(&hit, local_player_id, eye, d);
    // Queued before any block action or hit message of this pellet, and once per pellet, so the
    // aim precedes the result.
    report_orientation(p);
    // Height 0 is left out altogether: a shot there causes neither damage nor debris, only the
    // tracer.
    if (hit.type == HIT_BLOCK && hit.y != 0) {
        block_damage(&hit, w->block_damage);
    } else if (hit.type == HIT_PLAYER) {
        shot_hits_player(&hit);
        outbox_send_message(PacketHit{hit.player_id, hit.body_part});
    }
    add_tracer(p, eye, d);
}

// The camera's jerk after a shot: sideways by the millisecond clock, upwards by the weapon.
void recoil(const Player* p, const WeaponInfo* w, float now) {
    // The sideways kick is a triangle wave over 1024 ms. In the first 512 ms the factor is negated
    // and falls from 255.5 to -255.5; in the next it climbs back. At t = 100 it is 155.5, at t =
    // 612 it is -155.5. Without the sign change it would jump at each wrap.
    int t = static_cast<int>(now * 1000.0f);
    float h = (static_cast<float>(t % 512) - 255.5f) * w->recoil_horizontal;
    if (!(t & 512))
        h = -h;
    float v = w->recoil_vertical;
    bool moving = p->input_keys & (INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT);
    if (moving && !(p->input_buttons & WEAPON_INPUT_SECONDARY))
        h *= 2, v *= 2;
    // Being airborne takes precedence over crouching, and it stacks with moving: running and
    // jumping without the secondary button gives four times the recoil.
    if (p->airborne)
        h *= 2, v *= 2;
    else if (p->input_keys & INPUT_CROUCH)
        h /= 2, v /= 2;
    // The sideways kick fades as the view nears vertical: factor 1 when level, about 0.97 at o =
    // 0.5, and 0 straight up or down. The root needs o within -1 to 1, as in a unit orientation.
    float o = p->orientation[1];
    camera_rot_x += sqrtf(1.0f - o * o * o * o) * h;
    camera_rot_y -= v;
    camera_clamp_angles();
}

// One shell of a shotgun reload each half second, until full or out of shells.
void reload_shell(float now) {
    if (now - weapon_reload_start < WEAPON_SHELL_TIME)
        return;
    // The server may have filled the magazine already; never load beyond it.
    if (local_player_ammo_reserved > 0 && local_player_ammo < weapon_ammo(WEAPON_SHOTGUN)) {
        local_player_ammo_reserved--;
        local_player_ammo++;
    }
    // Going from 4 shells to 5 restarts the timer for another shell; going from 5 to 6 ends the
    // reload with the cocking sound. An empty reserve ends it at any count.
    if (local_player_ammo > SHOTGUN_FULL || local_player_ammo_reserved == 0) {
        weapon_reloading = false;
        play_local(&sound_shotgun_cock, false);
    } else {
        weapon_reload_start = now;
        play_local(&sound_shotgun_reload, false);
    }
}

void reload_magazine(float now) {
    if (now - weapon_reload_start < WEAPON_RELOAD_TIME)
        return;
    weapon_reloading = false;
    // Computed once, before either counter changes, because the amount depends on both. With a
    // magazine of 10, 3 loaded and 50 in reserve, n is 7, leaving 10 and 43.
    int n = weapon_reload_amount();
    local_player_ammo = static_cast<uint8_t>(local_player_ammo + n);
    local_player_ammo_reserved = static_cast<uint8_t>(local_player_ammo_reserved - n);
}

// Shared by all players, but only the local player's swing adds block damage, earns a block or
// reports a hit. The caller has already checked the id, the tool and the swing delay.
void spade_swing(Player* p, int id, float now) {
    RayHit hit;
    hit_test_from_player(&hit, id, SPADE_RANGE);
    bool local = id == local_player_id;
    if (hit.type == HIT_BLOCK && hit.y != 0) {
        play_at_block(&sound_hitground, &hit);
        // block_damage makes its own debris when the block survives, so only other players need it
        // here. For the local player the damage call comes before the stock test, so a full stock
        // still lets blocks be destroyed.
        if (!local)
            block_debris(&hit);
        else if (block_damage(&hit, WEAPON_SPADE_DAMAGE) && local_player_blocks < WEAPON_BLOCKS_MAX)
            local_player_blocks++;
    } else if (hit.type == HIT_PLAYER) {
        // The whack sounds at the player who swings, while the blood appears at the victim.
        play_at_player(&sound_spade_whack, id);
        blood(&hit);
        if (local)
            outbox_send_message(PacketHit{hit.player_id, HIT_MELEE});
    } else {
        play_at_player(&sound_spade_woosh, id);
    }
    p->spade_use_type = 1;
    p->spade_used = 1;
    p->spade_use_timer = now;
}

void spade_dig(Player* p, int id, float now) {
    // The first call after a press only arms the dig by setting spade_used and the timer. Armed at
    // 10.0 s, the dig itself comes once more than a second has passed, after 11.0 s, and repeats
    // at that pace while the button is held.
    if (p->spade_used) {
        RayHit hit;
        hit_test_from_player(&hit, id, SPADE_RANGE);
        // Digging needs a block above height 1; lower blocks, players and empty air all give the
        // woosh.
        if (hit.type == HIT_BLOCK && hit.y > 1) {
            play_at_block(&sound_hitground, &hit);
            if (id == local_player_id)
                send_block_action(BLOCK_ACTION_SPADE, static_cast<int>(hit.x), static_cast<int>(hit.y),
                                  static_cast<int>(hit.z));
        } else {
            play_at_player(&sound_spade_woosh, id);
        }
    }
    p->spade_use_type = 2;
    p->spade_used = 1;
    p->spade_use_timer = now;
}

// Keeps the local copy of the colour and the server's in step; the message carries just the low 24
// bits.
void set_block_colour(Player* p, int colour) {
    p->block[0] = protocol_red(static_cast<uint32_t>(colour));
    p->block[1] = protocol_green(static_cast<uint32_t>(colour));
    p->block[2] = protocol_blue(static_cast<uint32_t>(colour));
    outbox_send_message(PacketSetColor{local_id(), static_cast<uint32_t>(colour) & 0xFFFFFF});
}

// The held tool is up: half a second after it was raised, and not just switched. The frame
// restamps item_showup for 0.3 s after a switch, but only after this frame's tool actions, so
// without the second test a switch would let the new tool act once at once.
bool tool_ready(const Player* p, float now) {
    return now - p->item_showup >= WEAPON_TOOL_DELAY && now - p->item_disabled >= WEAPON_SHOWUP_HOLD;
}

// The in-game screen's team or weapon selection is open.
bool selection_open() {
    return selection_mode != SELECTION_NONE;
}

}  // namespace

// Set from a successful block_line_begin until block_line_end. block_line_start has meaning only
// while this is true, and holds game coordinates, not wire ones.
bool block_line_active = false;
int block_line_start[3] = {0, 0, 0};

void weapon_reset() {
    weapon_reloading = false;
    weapon_reload_start = weapon_last_shot = 0;
    block_line_active = false;
    block_line_start[0] = block_line_start[1] = block_line_start[2] = 0;
}

// Reads the weapon from the local player, so a new weapon must be set before this call. It also
// drops a running reload, which would otherwise go on to move rounds.
void weapon_restock() {
    const WeaponInfo* w = weapon_info(local_player()->weapon);
    local_player_ammo = static_cast<uint8_t>(w->magazine);
    local_player_ammo_reserved = static_cast<uint8_t>(w->reserve);
    weapon_reloading = false;
}

// The smaller of the free room and the reserve, never negative. A magazine of 10 with 8 loaded and
// 1 in reserve gives 1; 12 loaded gives -2, returned as 0.
int weapon_reload_amount() {
    int size = weapon_info(local_player()->weapon)->magazine;
    int n = size;
    if (local_player_ammo_reserved < n)
        n = local_player_ammo_reserved;
    if (size - local_player_ammo < n)
        n = size - local_player_ammo;
    return n > 0 ? n : 0;
}

void weapon_update() {
    Player* p = local_player();
    float now = win_clock();
    if (!weapon_reloading) {
        // An open selection stops firing, but a reload already under way carries on below.
        if (selection_open())
            return;
        const WeaponInfo* w = weapon_info(p->weapon);
        if (now - p->item_disabled >= WEAPON_TOOL_DELAY && (p->input_buttons & WEAPON_INPUT_PRIMARY) &&
            p->held_item == TOOL_GUN && local_player_ammo > 0 && now - weapon_last_shot >= w->delay) {
            weapon_shoot();
            // One round per shot, however many pellets weapon_shoot fires. The test keeps the
            // unsigned counter from wrapping to 255.
            if (local_player_ammo > 0)
                local_player_ammo--;
            weapon_last_shot = now;
        }
        return;
    }
    if (p->weapon == WEAPON_SHOTGUN)
        reload_shell(now);
    else
        reload_magazine(now);
    // The gun stays lowered, and cannot fire, until half a second after the reload.
    if (p->held_item == TOOL_GUN)
        set_tool_lowered(p, now);
}

// Fires without checking or changing ammunition and delay; weapon_update does both around the
// call. All pellets share one eye point but draw their own spread, and recoil, sound and casing
// come once per shot.
void weapon_shoot() {
    Player* p = local_player();
    const WeaponInfo* w = weapon_info(p->weapon);
    float now = win_clock();
    float eye[3];
    eye_point(p, eye);
    for (int i = 0; i < w->pellets; i++)
        shoot_pellet(p, w, eye);
    recoil(p, w, now);
    play_local(w->shoot_sound, false);
    particle_create_casing(p);
}

// Only starts the reload; weapon_update moves the rounds later. It refuses with an empty reserve,
// a full magazine or a reload already running, which would otherwise restart its timer.
void weapon_reload() {
    if (local_player_ammo_reserved == 0 || weapon_reloading || weapon_reload_amount() < 1)
        return;
    Player* p = local_player();
    weapon_reloading = true;
    weapon_reload_start = win_clock();
    play_local(weapon_info(p->weapon)->reload_sound, false);
    // The counts sent are those from before the reload.
    outbox_send_message(PacketWeaponReload{local_id(), local_player_ammo, local_player_ammo_reserved});
}

// Only the shotgun can break off a reload; the shells loaded so far stay in.
void weapon_reload_abort() {
    Player* p = local_player();
    if (p->weapon != WEAPON_SHOTGUN)
        return;
    weapon_reloading = false;
    // Zeroed stamps count as long past, so the gun need not wait out the lowering that
    // weapon_update renewed during the reload.
    p->item_showup = p->item_disabled = 0;
    p->items_show = 0;
}

void weapon_primary_press() {
    Player* p = local_player();
    if (weapon_reloading)
        weapon_reload_abort();
    if (local_player_ammo == 0 && win_clock() - p->item_showup >= WEAPON_TOOL_DELAY) {
        play_local(&sound_empty, false);
        popup_show("RELOAD", 0.4f, PROTOCOL_COLOUR_RED);
    }
}

void weapon_secondary_press() {
    Player* p = local_player();
    // Flips the secondary bit on each press, so one press turns the sights on and the next off.
    // With hold_down_sights, or while the tool is lowered, the press changes nothing here.
    if (p->held_item == TOOL_GUN && !settings.hold_down_sights && !p->items_show)
        p->input_buttons ^= WEAPON_INPUT_SECONDARY;
}

void spade_update(int id) {
    if (id < 0 || id >= PLAYERS_MAX)
        return;
    Player* p = &players[id];
    uint8_t buttons = p->input_buttons & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY);
    // Runs before the checks on life and tool, so a release is noted even then. After a dig the
    // timer is zeroed so the next press can arm at once; after a swing it is kept, so rapid
    // clicking cannot beat the swing delay.
    if (!buttons) {
        p->spade_used = 0;
        if (p->spade_use_type == 1)
            p->spade_use_type = 0;
        if (p->spade_use_type == 2)
            p->spade_use_timer = 0;
    }
    float now = win_clock();
    if (!p->connected || !p->alive || p->held_item != TOOL_SPADE || !buttons || !tool_ready(p, now))
        return;
    // With both buttons held, the primary one wins and no dig takes place.
    if (buttons & WEAPON_INPUT_PRIMARY) {
        if (now - p->spade_use_timer > SPADE_SWING_DELAY)
            spade_swing(p, id, now);
    } else if (now - p->spade_use_timer > SPADE_DIG_DELAY) {
        spade_dig(p, id, now);
    }
}

// Replays another player's gun from its buttons and own ammo count. Nothing is sent and no block
// damage is added.
void weapon_simulate_shot(int id) {
    if (id < 0 || id >= PLAYERS_MAX)
        return;
    Player* p = &players[id];
    const WeaponInfo* w = weapon_info(p->weapon);
    float now = win_clock();
    if (!p->alive || p->held_item != TOOL_GUN || !(p->input_buttons & WEAPON_INPUT_PRIMARY) ||
        now - p->last_shot <= w->delay || p->ammo < 1)
        return;
    p->ammo--;
    play_at_player(w->shoot_sound, id);
    float d[3], eye[3];
    // One ray and one tracer per call, whatever the weapon's pellet count.
    spread_direction(p, d);
    eye_point(p, eye);
    RayHit hit;
    shot_hit_test(&hit, id, eye, d);
    add_tracer(p, eye, d);
    particle_create_casing(p);
    if (hit.type == HIT_BLOCK)
        block_debris(&hit);
    else if (hit.type == HIT_PLAYER)
        shot_hits_player(&hit);
    p->last_shot = now;
}

void tool_frame_actions() {
    Player* p = local_player();
    float now = win_clock();
    // Cleared before weapon_update, since a running reload lowers the gun again in the same pass.
    if (p->items_show && now - p->items_show_start >= WEAPON_TOOL_DELAY)
        p->items_show = 0;
    // Reloads pause with the rest in other camera modes, but their start stamp stands: a magazine
    // reload whose time has run out completes on the first pass back, while a shotgun gains a
    // single shell.
    if (camera_mode != CAMERA_FPS)
        return;
    weapon_update();
    if (!(p->input_buttons & WEAPON_INPUT_PRIMARY))
        return;
    if (p->held_item == TOOL_BLOCK)
        block_place();
    else if (p->held_item == TOOL_GRENADE)
        grenade_hold_check();
}

// Gives the cell to build in, or returns 0 and leaves out untouched when there is no pick, the
// height is 1 or less, or the distance is too great. Distance runs to the cell's coordinates, not
// its centre: offsets of 3, 4 and 0 give exactly 25 and are refused.
int block_line_target(int out[3]) {
    TerrainPick* pick = camera_terrain_pick(TERRAIN_PICK_BUILD);
    if (!pick || pick->y <= 1)
        return 0;
    float dx = pick->x - camera_x, dy = pick->y - camera_y, dz = pick->z - camera_z;
    if (dx * dx + dy * dy + dz * dz >= BUILD_REACH2)
        return 0;
    out[0] = pick->x, out[1] = pick->y, out[2] = pick->z;
    return 1;
}

void block_place() {
    Player* p = local_player();
    float now = win_clock();
    int cell[3];
    if (!tool_ready(p, now) || local_player_blocks == 0 || !block_line_target(cell))
        return;
    // floorf comes before the cast because a cast alone rounds towards zero, turning -0.5 into 0
    // instead of -1. With the camera at height 5.7, cells 5 and 4 of its column are barred.
    int cx = static_cast<int>(floorf(camera_x)), cy = static_cast<int>(floorf(camera_y));
    int cz = static_cast<int>(floorf(camera_z));
    // Never into the camera's own cell or the one it stands on.
    if (cell[0] == cx && cell[2] == cz && (cell[1] == cy || cell[1] == cy - 1))
        return;
    // Makes tool_ready fail for WEAPON_TOOL_DELAY, which sets the pace of placing while the button
    // is held.
    p->item_showup = now;
    local_player_blocks--;
    send_block_action(BLOCK_ACTION_BUILD, cell[0], cell[1], cell[2]);
}

void block_line_begin() {
    Player* p = local_player();
    // Cleared first so that a failed start cannot leave an earlier line active.
    block_line_active = false;
    int cell[3];
    if (p->held_item != TOOL_BLOCK || !tool_ready(p, win_clock()) || !block_line_target(cell))
        return;
    block_line_active = true;
    memcpy(block_line_start, cell, sizeof cell);
}

void block_line_end() {
    Player* p = local_player();
    int cell[3];
    if (block_line_active && p->held_item == TOOL_BLOCK && block_line_target(cell)) {
        PacketBlockLine m{local_id(), {}, {}};
        protocol_cell_to_wire(block_line_start, m.start);
        protocol_cell_to_wire(cell, m.end);
        // Called with a null output just for the number of cells, using the same wire coordinates
        // that are sent, so the cost matches the line requested.
        int n = map_block_line(m.start[0], m.start[1], m.start[2], m.end[0], m.end[1], m.end[2], nullptr);
        // A line is sent whole or not at all: 7 cells with 5 blocks in stock sends nothing and
        // keeps the 5. The tool delay below applies either way.
        if (local_player_blocks >= n) {
            outbox_send_message(m);
            local_player_blocks = static_cast<uint8_t>(local_player_blocks - n);
        }
        p->item_showup = win_clock();
    }
    block_line_active = false;
}

void block_color_pick() {
    Player* p = local_player();
    set_tool_lowered(p, win_clock());
    RayHit hit;
    hit_test_from_player(&hit, local_player_id, WEAPON_RANGE);
    int colour;
    if (hit.type == HIT_BLOCK) {
        int x = static_cast<int>(hit.x), y = static_cast<int>(hit.y), z = static_cast<int>(hit.z);
        int c = map_colour_at(x, y, z);
        // Darkens the picked colour with the block's damage: level 0 gives 1, level 60 gives 0.55
        // and level 100 gives 0.25.
        float k = (100 - map_damage_level(x, y, z)) / 100.0f * 0.75f + 0.25f;
        int r = static_cast<int>((c & 0xFF) * k), g = static_cast<int>(((c >> 8) & 0xFF) * k);
        int b = static_cast<int>(((c >> 16) & 0xFF) * k);
        colour = r | g << 8 | b << 16;
    } else if (hit.type == HIT_PLAYER) {
        const uint8_t* b = players[hit.player_id].block;
        colour = b[0] | b[1] << 8 | b[2] << 16;
    } else {
        // With nothing hit, the fog colour is taken, its components scaled from 0..1 to 0..255.
        colour = static_cast<int>(fog_color[0] * 255) | static_cast<int>(fog_color[1] * 255) << 8 |
                 static_cast<int>(fog_color[2] * 255) << 16;
    }
    set_block_colour(p, colour);
}

void block_color_step(int direction) {
    Player* p = local_player();
    if (camera_mode != CAMERA_FPS || p->held_item != TOOL_BLOCK)
        return;
    int current = p->block[0] | p->block[1] << 8 | p->block[2] << 16;
    for (int y = 0; y < PALETTE_SIZE; y++) {
        for (int x = 0; x < PALETTE_SIZE; x++) {
            if (texture_block_color(x, y) != current)
                continue;
            // Steps wrap at the palette's edges; adding the size first keeps the left side of %
            // from going negative, so left from column 0 gives 7. Changing the loop variables is
            // harmless because the function returns right after.
            if (direction == BLOCK_COLOR_LEFT)
                x = (x + PALETTE_SIZE - 1) % PALETTE_SIZE;
            else if (direction == BLOCK_COLOR_RIGHT)
                x = (x + 1) % PALETTE_SIZE;
            else if (direction == BLOCK_COLOR_UP)
                y = (y + PALETTE_SIZE - 1) % PALETTE_SIZE;
            else if (direction == BLOCK_COLOR_DOWN)
                y = (y + 1) % PALETTE_SIZE;
            set_block_colour(p, texture_block_color(x, y));
            return;
        }
    }
    // Reached when the current colour is not in the palette, as can happen after block_color_pick;
    // stepping then restarts from a fixed entry.
    set_block_colour(p, texture_block_color(3, 0));
}

void tool_select(int tool) {
    Player* p = local_player();
    if (selection_open() || tool < TOOL_SPADE || tool > TOOL_GRENADE || tool == p->held_item)
        return;
    local_player_previous_tool = p->held_item;
    p->held_item = static_cast<uint8_t>(tool);
    play_local(&sound_switch, false);
    set_tool_lowered(p, win_clock());
}

// Works from its arguments alone and changes nothing. Scrolling down skips tools with nothing
// left, ending at the spade: from the spade with 0 blocks and 30 rounds it gives the gun.
int tool_scroll_target(int current, int direction, int blocks, int ammo, int grenades) {
    bool down = direction == TOOL_SCROLL_DOWN;
    switch (current) {
        case TOOL_SPADE:
            if (down)
                return blocks > 0     ? TOOL_BLOCK
                       : ammo > 0     ? TOOL_GUN
                       : grenades > 0 ? TOOL_GRENADE
                                      : TOOL_SPADE;
            return grenades > 0 ? TOOL_GRENADE : TOOL_GUN;
        case TOOL_BLOCK:
            if (down)
                return ammo > 0 ? TOOL_GUN : grenades > 0 ? TOOL_GRENADE : TOOL_SPADE;
            return TOOL_SPADE;
        case TOOL_GUN:
            if (down)
                return grenades > 0 ? TOOL_GRENADE : TOOL_SPADE;
            return blocks > 0 ? TOOL_BLOCK : TOOL_SPADE;
        case TOOL_GRENADE:
            if (down)
                return TOOL_SPADE;
            return ammo > 0 ? TOOL_GUN : TOOL_BLOCK;
        default:
            return current;
    }
}

void tool_scroll(int direction) {
    Player* p = local_player();
    // Saved only when no switch is still showing, so after a quick scroll over several tools
    // tool_last returns to the one held before the first step.
    if (!p->items_show)
        local_player_previous_tool = p->held_item;
    // Ammunition counts the reserve too, so a gun with an empty magazine can still be reached.
    p->held_item = static_cast<uint8_t>(tool_scroll_target(p->held_item, direction, local_player_blocks,
                                                           local_player_ammo + local_player_ammo_reserved,
                                                           local_player_grenades));
    play_local(&sound_switch, true);
    set_tool_lowered(p, win_clock());
}

void tool_last() {
    Player* p = local_player();
    // Copied before it is overwritten, which makes this a swap: calling it twice restores the
    // first tool.
    uint8_t previous = local_player_previous_tool;
    local_player_previous_tool = p->held_item;
    p->held_item = previous;
    set_tool_lowered(p, win_clock());
}
