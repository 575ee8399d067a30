#include "sv_combat.h"

#include <algorithm>
#include <cmath>

#include "log.h"
#include "physics.h"
#include "sv_geometry.h"
#include "sv_physics.h"
#include "sv_server.h"

namespace sv {

namespace {

//                           magazine reserve delay pellets reload  torso head arms legs
const WeaponRules WEAPONS[3] = {
    /* rifle   */ {10, 50, 0.5f, 1, 2.5f, {60, 100, 35, 35}},
    /* SMG     */ {30, 120, 0.1f, 1, 2.5f, {25, 40, 15, 15}},
    /* shotgun */ {6, 48, 1.0f, 8, 0.5f, {15, 25, 10, 10}},
};

// A reload's messages may reach the server later than the client started it by the link's
// jitter; an honest client fires at the earliest 0.5 s after its reload ends.
constexpr double RELOAD_TOLERANCE = 0.25;

constexpr float SHOT_BURST = 3;  // shots the network may bunch together
constexpr float SWING_BURST = 3;
constexpr float DIG_BURST = 2;
constexpr double PELLET_WINDOW = 0.1;    // seconds in which one shot's pellets arrive
constexpr float BODY_MARGIN = 1.5f;      // reach beyond the collision box to the drawn body
constexpr float BODY_HIT_TOP = -1.5f;    // the drawn head sits above the collision box
constexpr float THROW_REACH = 3.0f;      // a grenade starts this close to the thrower
constexpr float THROW_MAX_SPEED = 2.5f;  // look direction plus the fastest fall
constexpr int LINE_BLOCKED = 2;          // solid cells that block a line of sight
constexpr float SETTLED_SLACK = 1.0f;    // positions this exact are trusted for sight lines
constexpr float GRENADE_STEP = 1.0f / 60.0f;

float length3(const float v[3]) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Can the shooter's eye see some part of the target? Head, middle and legs are tried.
bool target_visible(const Server* s, const float eye[3], const ServerPlayer& target) {
    const float heights[3] = {-1.0f, 0.5f, sv_game_body_feet(target.input_keys) - 0.5f};
    for (float h : heights) {
        float point[3] = {target.pos[0], target.pos[1], target.pos[2] + h};
        if (sv_geometry_line_solids(&s->map, eye, point, LINE_BLOCKED) < LINE_BLOCKED)
            return true;
    }
    return false;
}

// Range, tool and sight of a hit; the rate and ammunition are taken by the caller.
bool hit_plausible(Server* s, int slot, const PacketHit& hit, float range, uint8_t tool) {
    const ServerPlayer& shooter = s->players[slot];
    const ServerPlayer& target = s->players[hit.target_id];
    if (shooter.tool != tool)
        return false;
    float eye[3];
    sv_game_eye(s, slot, eye);
    float shooter_slack = sv_game_position_slack(s, slot);
    float target_slack = sv_game_position_slack(s, hit.target_id);
    float distance =
        sv_geometry_segment_distance(target.pos, BODY_HIT_TOP, sv_game_body_feet(target.input_keys), eye);
    if (distance > range + BODY_MARGIN + shooter_slack + target_slack)
        return false;
    // Only positions known to be current say anything about what stands in between.
    if (shooter_slack <= SETTLED_SLACK && target_slack <= SETTLED_SLACK && !target_visible(s, eye, target))
        return false;
    return true;
}

void remove_blast_blocks(Server* s, int thrower, const int c[3]) {
    bool removed = false;
    for (int z = c[2] - 1; z <= c[2] + 1; z++)
        for (int y = c[1] - 1; y <= c[1] + 1; y++)
            for (int x = c[0] - 1; x <= c[0] + 1; x++)
                if (z < PHYSICS_GROUND_Z && sv_map_inside(x, y, z) && sv_map_solid(&s->map, x, y, z)) {
                    sv_map_clear(&s->map, x, y, z);
                    removed = true;
                }
    if (!removed)
        return;
    int32_t cells[27][3];
    int count = 0;
    for (int z = c[2] - 1; z <= c[2] + 1; z++)
        for (int y = c[1] - 1; y <= c[1] + 1; y++)
            for (int x = c[0] - 1; x <= c[0] + 1; x++)
                if (z < PHYSICS_GROUND_Z && sv_map_inside(x, y, z))
                    cells[count][0] = x, cells[count][1] = y, cells[count++][2] = z;
    sv_geometry_collapse(&s->map, cells, count);
    PacketBlockAction action{static_cast<uint8_t>(thrower), BLOCK_ACTION_GRENADE, c[0], c[1], c[2]};
    sv_server_broadcast_block_message(s, action);
}

void blast_damage(Server* s, int thrower, const float pos[3], bool orphan) {
    const ServerPlayer& by = s->players[thrower];
    bool thrower_here = !orphan && by.state == SV_PLAYER_JOINED;
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++) {
        const ServerPlayer& p = s->players[slot];
        if (p.state != SV_PLAYER_JOINED || !p.alive || p.team == TEAM_SPECTATOR)
            continue;
        if (slot != thrower && thrower_here && p.team == by.team)
            continue;  // no damage to team mates
        float distance = sv_geometry_segment_distance(p.pos, BODY_TOP, sv_game_body_feet(p.input_keys), pos);
        if (distance >= GRENADE_RADIUS)
            continue;
        float middle[3] = {p.pos[0], p.pos[1], p.pos[2] + 0.9f};
        if (sv_geometry_line_solids(&s->map, pos, middle, LINE_BLOCKED) >= LINE_BLOCKED)
            continue;  // behind a wall
        int damage = static_cast<int>(std::lround(GRENADE_DAMAGE * (1.0f - distance / GRENADE_RADIUS)));
        sv_game_damage(s, slot, damage, thrower_here ? thrower : slot, KILL_GRENADE, DAMAGE_HIT, pos);
    }
}

// Moves into the magazine what the running reload has loaded by now. The shotgun's shells
// arrive one per reload time until the magazine is full or the reserve empty; the others fill
// the magazine at once when the reload time has passed.
void settle_reload(Server* s, int slot) {
    GamePlayer& g = s->game.players[slot];
    if (!g.reloading)
        return;
    const WeaponRules& w = sv_combat_weapon(s->players[slot].weapon);
    double elapsed = s->now - g.reload_start + RELOAD_TOLERANCE;
    if (s->players[slot].weapon == WEAPON_SHOTGUN) {
        int due = static_cast<int>(elapsed / w.reload);
        while (g.reload_shells < due && g.magazine < w.magazine && g.reserve > 0) {
            g.magazine++;
            g.reserve--;
            g.reload_shells++;
        }
        if (g.magazine >= w.magazine || g.reserve == 0)
            g.reloading = false;
        return;
    }
    if (elapsed < w.reload)
        return;
    int moved = std::min(w.magazine - g.magazine, g.reserve);
    g.magazine += moved;
    g.reserve -= moved;
    g.reloading = false;
}

}  // namespace

int sv_combat_ammo_left(const Server* s, int slot) {
    return s->game.players[slot].magazine + s->game.players[slot].reserve;
}

void sv_combat_start_reload(Server* s, int slot, int magazine, int reserve, int* shown_magazine,
                            int* shown_reserve) {
    GamePlayer& g = s->game.players[slot];
    const WeaponRules& w = sv_combat_weapon(s->players[slot].weapon);
    settle_reload(s, slot);
    // The client's counts, but never more than the server knows are left.
    g.magazine = std::clamp(magazine, 0, g.magazine);
    g.reserve = std::clamp(reserve, 0, g.reserve);
    g.reloading = g.magazine < w.magazine && g.reserve > 0;
    g.reload_start = s->now;
    g.reload_shells = 0;
    *shown_magazine = g.magazine;
    *shown_reserve = g.reserve;
    if (s->players[slot].weapon != WEAPON_SHOTGUN) {
        int moved = std::min(w.magazine - g.magazine, g.reserve);
        *shown_magazine += moved;
        *shown_reserve -= moved;
    }
}

const WeaponRules& sv_combat_weapon(uint8_t weapon) {
    return WEAPONS[weapon <= WEAPON_SHOTGUN ? weapon : 0];
}

void sv_combat_arm(Server* s, int slot) {
    GamePlayer& g = s->game.players[slot];
    const WeaponRules& w = sv_combat_weapon(s->players[slot].weapon);
    g.magazine = w.magazine;
    g.reserve = w.reserve;
    g.reloading = false;
    g.shot_time = -1;
    g.pellets_left = 0;
    sv_game_rate_bucket_init(&g.shots, SHOT_BURST, 1.0f / w.delay, s->now);
    sv_game_rate_bucket_init(&g.swings, SWING_BURST, COMBAT_SPADE_RATE, s->now);
    sv_game_rate_bucket_init(&g.digs, DIG_BURST, COMBAT_DIG_RATE, s->now);
}

bool sv_combat_take_shot(Server* s, int slot) {
    GamePlayer& g = s->game.players[slot];
    if (g.pellets_left > 0 && s->now - g.shot_time <= PELLET_WINDOW) {
        g.pellets_left--;
        return true;
    }
    settle_reload(s, slot);
    // A rifle or SMG cannot fire while it reloads; a shot ends the shotgun's reload.
    if (g.reloading && s->players[slot].weapon != WEAPON_SHOTGUN)
        return false;
    g.reloading = false;
    if (g.magazine <= 0 || !sv_game_rate_bucket_take(&g.shots, s->now))
        return false;
    g.magazine--;
    g.shot_time = s->now;
    g.pellets_left = sv_combat_weapon(s->players[slot].weapon).pellets - 1;
    g.fired = true;
    return true;
}

bool sv_combat_hit(Server* s, int slot, const PacketHit& hit) {
    const ServerPlayer& shooter = s->players[slot];
    const ServerPlayer& target = s->players[hit.target_id];
    if (target.team == shooter.team)
        return false;
    int damage;
    uint8_t kill_type;
    if (hit.hit_type == HIT_MELEE) {
        if (!hit_plausible(s, slot, hit, COMBAT_SPADE_RANGE, TOOL_SPADE) ||
            !sv_game_rate_bucket_take(&s->game.players[slot].swings, s->now))
            return false;
        damage = COMBAT_MELEE_DAMAGE;
        kill_type = KILL_MELEE;
    } else {
        if (!hit_plausible(s, slot, hit, COMBAT_GUN_RANGE, TOOL_GUN) || !sv_combat_take_shot(s, slot))
            return false;
        damage = sv_combat_weapon(shooter.weapon).damage[hit.hit_type];
        kill_type = hit.hit_type == HIT_HEAD ? KILL_HEADSHOT : KILL_WEAPON;
    }
    sv_game_damage(s, hit.target_id, damage, slot, kill_type, DAMAGE_HIT, shooter.pos);
    return true;
}

bool sv_combat_throw(Server* s, int slot, PacketGrenade* m) {
    const ServerPlayer& p = s->players[slot];
    GamePlayer& g = s->game.players[slot];
    if (p.tool != TOOL_GRENADE || g.grenades == 0 || length3(m->velocity) > THROW_MAX_SPEED)
        return false;
    float offset[3] = {m->pos[0] - p.pos[0], m->pos[1] - p.pos[1], m->pos[2] - p.pos[2]};
    if (length3(offset) > THROW_REACH + sv_game_position_slack(s, slot))
        return false;
    m->fuse = std::clamp(m->fuse, 0.0f, GRENADE_MAX_FUSE);
    g.grenades--;
    GameGrenade grenade{slot,
                        false,
                        s->now,
                        s->now,
                        m->fuse,
                        {m->pos[0], m->pos[1], m->pos[2]},
                        {m->velocity[0], m->velocity[1], m->velocity[2]}};
    s->game.grenades.push_back(grenade);
    return true;
}

void sv_combat_update_grenades(Server* s) {
    const PhysicsMap physics = sv_physics_map(&s->map);
    std::vector<GameGrenade>& list = s->game.grenades;
    for (size_t i = 0; i < list.size();) {
        GameGrenade& g = list[i];
        bool exploded = false;
        while (g.simulated + GRENADE_STEP <= s->now) {
            g.simulated += GRENADE_STEP;
            if (g.simulated - g.created > g.fuse) {
                exploded = true;
                break;
            }
            physics_grenade_step(&physics, g.pos, g.velocity, GRENADE_STEP);
        }
        if (!exploded) {
            i++;
            continue;
        }
        GameGrenade done = g;
        list.erase(list.begin() + static_cast<long>(i));
        sv_combat_explode(s, done.thrower, done.pos, done.orphan);
    }
}

void sv_combat_forget_thrower(Server* s, int slot) {
    for (GameGrenade& g : s->game.grenades)
        if (g.thrower == slot)
            g.orphan = true;
}

void sv_combat_explode(Server* s, int thrower, const float pos[3], bool orphan) {
    int cell[3] = {static_cast<int>(std::floor(pos[0])), static_cast<int>(std::floor(pos[1])),
                   static_cast<int>(std::floor(pos[2]))};
    LOG_DEBUG("Grenade of #%i explodes at %i %i %i", thrower, cell[0], cell[1], cell[2]);
    remove_blast_blocks(s, thrower, cell);
    blast_damage(s, thrower, pos, orphan);
}

}  // namespace sv
