#include "sv_game.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "log.h"
#include "mapgen.h"
#include "physics.h"
#include "sv_combat.h"
#include "sv_geometry.h"
#include "sv_modes.h"
#include "sv_server.h"

namespace sv {

namespace {

// Movement between two reports. Sprinting runs at about 10.4 blocks per second and a fall
// approaches 32; the reports of an honest client are about a second apart and may be late or
// bunched by the network. The distance allowance refills at MOVE_SPEED up to a second of it.
constexpr float MOVE_SPEED = 14.0f;
constexpr float FALL_SPEED = 40.0f;
constexpr double REPORT_SLACK = 1.0;  // seconds of movement the network may hide
constexpr float MOVE_ALLOWANCE = MOVE_SPEED * REPORT_SLACK + 1.0f;
constexpr double STALE_LIMIT = 1.5;   // a moving player's position is at most this old
constexpr float STALE_SPEED = 12.0f;  // the fastest the server's movement may drift from the client's
constexpr float DRIFT_SPEED = 2.0f;   // drift of a body that does not move across (jumps, turns)
constexpr float SETTLED_SLACK = 0.5f;
constexpr float VELOCITY_PER_SECOND = 32.0f;  // the movement's velocity is in blocks per 1/32 s

// Solid cells: a body reaching this little into a cell (its feet on a block's top, its head
// against a ceiling, a step being climbed) is not inside it, and a cell changed this recently
// may still be air on the client.
constexpr float BODY_EDGE = 0.3f;
constexpr double CHANGE_GRACE = 1.5;

// Falls: a body falling from rest reaches the speed at which the clients play the hurt sound
// after about 9.4 blocks.
constexpr float FALL_SAFE_HEIGHT = 9.0f;
constexpr int FALL_DAMAGE_PER_BLOCK = 10;
constexpr float ON_GROUND = 0.75f;  // feet at most this far above a surface stand on it

constexpr double RESTOCK_INTERVAL = 10.0;
constexpr int WATER_LAYER = VOXEL_MAP_Z - 1;
constexpr uint8_t MOVEMENT_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT | INPUT_JUMP;

bool playing(const ServerPlayer& p) {
    return p.state == SV_PLAYER_JOINED && p.alive && (p.team == TEAM_1 || p.team == TEAM_2);
}

// A point standing on the ground of column (x, y): the body reaches 2.25 below its position.
void stand_on(Server* server, int x, int y, float pos[3]) {
    int top = sv_map_top(&server->map, x, y);
    pos[0] = static_cast<float>(x) + 0.5f;
    pos[1] = static_cast<float>(y) + 0.5f;
    pos[2] = static_cast<float>(top) - 2.4f;
}

int random_in(int low, int high) {
    return low + rand() % (high - low + 1);
}

float distance3(const float a[3], const float b[3]) {
    float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Could the player have got from its last report to `pos` in the time since, with what its
// distance allowance has left? Spends the allowance when it could.
bool move_allowed(Server* s, int slot, const float pos[3]) {
    GamePlayer& g = s->game.players[slot];
    g.move_allowance = std::min(
        MOVE_ALLOWANCE, g.move_allowance + static_cast<float>((s->now - g.allowance_time) * MOVE_SPEED));
    g.allowance_time = s->now;
    const float* from = g.report_pos;
    float horizontal = std::hypot(pos[0] - from[0], pos[1] - from[1]);
    float down = pos[2] - from[2];
    // Falling is bounded by the map's height; climbing and running spend the allowance.
    double t = std::min(s->now - g.report_time, 2.0 * REPORT_SLACK) + REPORT_SLACK;
    if (down > FALL_SPEED * t + 1.0f)
        return false;
    float cost = horizontal + std::max(0.0f, -down);
    if (cost > g.move_allowance + 1.0f)
        return false;
    g.move_allowance = std::max(0.0f, g.move_allowance - cost);
    return true;
}

void reset_movement(Server* s, int slot) {
    GamePlayer& g = s->game.players[slot];
    memcpy(g.report_pos, s->players[slot].pos, sizeof g.report_pos);
    g.report_time = g.allowance_time = s->now;
    g.move_allowance = MOVE_ALLOWANCE;
    g.moving = g.airborne = false;
}

// Fall damage from the reported positions: the feet's highest point since the player last
// stood on something, and where it lands. Only a drop the ground along the way can explain
// (a cliff, a tower) counts; walking down a slope is no fall, and water breaks every fall.
void track_fall(Server* s, int slot, const float from[3], const float to[3]) {
    ServerPlayer& p = s->players[slot];
    GamePlayer& g = s->game.players[slot];
    float feet_offset = sv_game_body_feet(p.input_keys);
    float before[3] = {from[0], from[1], from[2] + feet_offset};
    float feet[3] = {to[0], to[1], to[2] + feet_offset};
    int ground = sv_geometry_ground_below(&s->map, feet[0], feet[1], feet[2] - 0.5f);
    if (!g.airborne)
        memcpy(g.fall_top, before, sizeof before);
    else if (before[2] < g.fall_top[2])
        memcpy(g.fall_top, before, sizeof before);
    if (ground - feet[2] > ON_GROUND) {
        g.airborne = true;
        if (feet[2] < g.fall_top[2])
            memcpy(g.fall_top, feet, sizeof feet);
        return;
    }
    g.airborne = false;
    if (ground >= WATER_LAYER)
        return;
    float landing[3] = {feet[0], feet[1], static_cast<float>(ground)};
    float height =
        std::min(sv_geometry_largest_drop(&s->map, g.fall_top, landing), landing[2] - g.fall_top[2]);
    if (height <= FALL_SAFE_HEIGHT)
        return;
    int damage = static_cast<int>(std::lround((height - FALL_SAFE_HEIGHT) * FALL_DAMAGE_PER_BLOCK));
    LOG_DEBUG("#%i falls %.1f blocks: %i damage", slot, height, damage);
    sv_game_damage(s, slot, damage, slot, KILL_FALL, 0, to);
}

bool needs_restock(const Server* s, int slot) {
    const GamePlayer& g = s->game.players[slot];
    const WeaponRules& w = sv_combat_weapon(s->players[slot].weapon);
    return s->players[slot].health < GAME_HEALTH || g.blocks < GAME_BLOCKS || g.grenades < GAME_GRENADES ||
           g.fired || sv_combat_ammo_left(s, slot) < w.magazine + w.reserve;
}

float distance_to_eye(const Server* s, int slot, const int32_t cell[3]) {
    float eye[3];
    sv_game_eye(s, slot, eye);
    float centre[3] = {cell[0] + 0.5f, cell[1] + 0.5f, cell[2] + 0.5f};
    return distance3(eye, centre);
}

bool has_solid_neighbour(const Server* s, const int32_t c[3]) {
    static const int OFFSETS[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : OFFSETS)
        if (sv_map_solid(&s->map, c[0] + d[0], c[1] + d[1], c[2] + d[2]))
            return true;
    return false;
}

// The slack of a block action's reach: the block's cell is exact, the player's position not.
bool within_reach(const Server* s, int slot, const int32_t cell[3], float range) {
    return distance_to_eye(s, slot, cell) <= range + 1.0f + sv_game_position_slack(s, slot);
}

}  // namespace

void sv_game_rate_bucket_init(RateBucket* b, float capacity, float rate, double now) {
    b->tokens = b->capacity = capacity;
    b->rate = rate;
    b->time = now;
}

bool sv_game_rate_bucket_take(RateBucket* b, double now) {
    b->tokens = std::min(b->capacity, b->tokens + static_cast<float>((now - b->time) * b->rate));
    b->time = now;
    if (b->tokens < 1.0f)
        return false;
    b->tokens -= 1.0f;
    return true;
}

void sv_game_init(Server* server) {
    GameState& g = server->game;
    g = GameState{};
    g.mode = server->config.gamemode;
    g.last_update = server->now;
    sv_modes_init(server);
}

void sv_game_fill_state(const Server* server, PacketStateData* state) {
    state->gamemode = server->game.mode;
    state->ctf = server->game.ctf;
    state->tc = server->game.tc;
}

void sv_game_spawn_position(Server* server, uint8_t team, float pos[3]) {
    if (team > TEAM_2) {  // spectators look over the middle of the map
        pos[0] = 256.0f, pos[1] = 256.0f, pos[2] = 10.0f;
        return;
    }
    const int* fixed = server->config.spawn[team];
    if (fixed[0] >= 0) {
        stand_on(server, fixed[0], fixed[1], pos);
        return;
    }
    // Prefer dry land: a column whose top is above the water layer.
    MapgenArea a = mapgen_team_area(team);
    int x = (a.x0 + a.x1) / 2, y = (a.y0 + a.y1) / 2;
    for (int attempt = 0; attempt < 32; attempt++) {
        x = random_in(a.x0, a.x1);
        y = random_in(a.y0, a.y1);
        if (sv_map_top(&server->map, x, y) < VOXEL_MAP_Z - 2)
            break;
    }
    stand_on(server, x, y, pos);
}

int sv_game_respawn_seconds(const Server* server) {
    return server->config.respawn_time;
}

void sv_game_eye(const Server* s, int slot, float out[3]) {
    const ServerPlayer& p = s->players[slot];
    out[0] = p.pos[0], out[1] = p.pos[1];
    out[2] = p.pos[2] + (p.input_keys & INPUT_CROUCH ? BODY_EYE + 0.05f : BODY_EYE);
}

float sv_game_position_slack(const Server* s, int slot) {
    const ServerPlayer& p = s->players[slot];
    const GamePlayer& g = s->game.players[slot];
    if (!g.moving && !g.airborne)
        return SETTLED_SLACK;
    double stale = std::min(s->now - g.report_time + 0.25, STALE_LIMIT);
    float across = std::hypot(p.velocity[0], p.velocity[1]) * VELOCITY_PER_SECOND;
    float speed = std::min(STALE_SPEED, across + DRIFT_SPEED);
    return SETTLED_SLACK + static_cast<float>(stale) * speed;
}

bool sv_game_position_in_solid(const Server* s, const float pos[3]) {
    int x = static_cast<int>(std::floor(pos[0])), y = static_cast<int>(std::floor(pos[1]));
    // The smallest body (crouched): the server may not know yet that the player stood up.
    int top = static_cast<int>(std::floor(pos[2] + BODY_TOP + BODY_EDGE));
    int bottom = static_cast<int>(std::floor(pos[2] + BODY_FEET_CROUCHED - BODY_EDGE));
    for (int z = std::max(top, 0); z <= bottom && z < VOXEL_MAP_Z; z++)
        if (sv_map_solid(&s->map, x, y, z) && !sv_map_changed_since(&s->map, x, y, z, s->now - CHANGE_GRACE))
            return true;
    return false;
}

void sv_game_on_join(Server* server, int slot) {
    ServerPlayer& p = server->players[slot];
    server->game.players[slot] = GamePlayer{};
    LOG_INFO("Player #%i %s joined team %i with weapon %i", slot, p.name, p.team, p.weapon);
    sv_game_respawn(server, slot);
}

void sv_game_on_leave(Server* server, int slot) {
    sv_modes_drop(server, slot);
    sv_combat_forget_thrower(server, slot);
}

bool sv_game_on_position(Server* s, int slot, const float pos[3]) {
    ServerPlayer& p = s->players[slot];
    GamePlayer& g = s->game.players[slot];
    bool in_solid = sv_game_position_in_solid(s, pos);
    if (in_solid || !move_allowed(s, slot, pos)) {
        if (++g.refused_moves <= 8)
            LOG_WARN("Refused a move of #%i from %.1f %.1f %.1f to %.1f %.1f %.1f%s", slot, g.report_pos[0],
                     g.report_pos[1], g.report_pos[2], pos[0], pos[1], pos[2],
                     in_solid ? " (inside blocks)" : "");
        // Put back where the server has it, which is where the next report is measured from.
        memcpy(g.report_pos, p.pos, sizeof g.report_pos);
        sv_server_send_message(s, slot, PacketPositionData{p.pos[0], p.pos[1], p.pos[2]});
        return false;
    }
    float from[3];
    memcpy(from, p.pos, sizeof from);
    memcpy(p.pos, pos, sizeof p.pos);
    memcpy(g.report_pos, pos, sizeof g.report_pos);
    g.report_time = s->now;
    g.moving = (p.input_keys & MOVEMENT_KEYS) != 0;
    track_fall(s, slot, from, pos);
    if (p.alive)
        sv_modes_moved(s, slot, from, pos);
    return true;
}

void sv_game_on_input(Server* s, int slot, uint8_t keys) {
    if (keys & MOVEMENT_KEYS)
        s->game.players[slot].moving = true;
}

void sv_game_on_weapon_input(Server* s, int slot, uint8_t buttons) {
    if ((buttons & WEAPON_INPUT_PRIMARY) && s->players[slot].tool == TOOL_GUN)
        s->game.players[slot].fired = true;
}

bool sv_game_on_hit(Server* server, int slot, const PacketHit& hit) {
    return sv_combat_hit(server, slot, hit);
}

bool sv_game_on_grenade(Server* server, int slot, PacketGrenade* grenade) {
    return sv_combat_throw(server, slot, grenade);
}

bool sv_game_block_allowed(Server* s, int slot, uint8_t action, const int32_t first[3], const int32_t last[3],
                           int cells) {
    const ServerPlayer& p = s->players[slot];
    GamePlayer& g = s->game.players[slot];
    const int32_t* cell = last;  // where the player aims now
    if (first[2] >= PHYSICS_GROUND_Z || last[2] >= PHYSICS_GROUND_Z)
        return false;  // the two bottom layers never change, and nobody aims into them
    switch (action) {
        case BLOCK_ACTION_BUILD:
            // A block goes against the face of another; a line starts or ends against one.
            return p.tool == TOOL_BLOCK && g.blocks >= cells &&
                   within_reach(s, slot, cell, COMBAT_BUILD_RANGE) &&
                   (has_solid_neighbour(s, first) || has_solid_neighbour(s, last));
        case BLOCK_ACTION_DESTROY:
            if (p.tool == TOOL_SPADE)
                return within_reach(s, slot, cell, COMBAT_SPADE_RANGE) &&
                       sv_game_rate_bucket_take(&g.swings, s->now);
            return p.tool == TOOL_GUN && within_reach(s, slot, cell, COMBAT_GUN_RANGE) &&
                   sv_combat_take_shot(s, slot);
        case BLOCK_ACTION_SPADE:
            return p.tool == TOOL_SPADE && within_reach(s, slot, cell, COMBAT_SPADE_RANGE) &&
                   sv_game_rate_bucket_take(&g.digs, s->now);
        default:
            return false;
    }
}

void sv_game_block_done(Server* s, int slot, uint8_t action, const int32_t cell[3], int cells) {
    GamePlayer& g = s->game.players[slot];
    if (action == BLOCK_ACTION_BUILD) {
        g.blocks = static_cast<uint8_t>(std::max(0, g.blocks - cells));
        return;
    }
    if (action == BLOCK_ACTION_DESTROY && s->players[slot].tool == TOOL_SPADE && g.blocks < GAME_BLOCKS)
        g.blocks++;                                   // a block dug out with the spade can be built again
    int rows = action == BLOCK_ACTION_SPADE ? 1 : 0;  // the spade's dig takes three stacked blocks
    int32_t removed[3][3];
    int count = 0;
    for (int z = cell[2] - rows; z <= cell[2] + rows; z++)
        if (z >= 0 && z < PHYSICS_GROUND_Z)
            removed[count][0] = cell[0], removed[count][1] = cell[1], removed[count++][2] = z;
    sv_geometry_collapse(&s->map, removed, count);
}

void sv_game_on_reload(Server* server, int slot, uint8_t ammo, uint8_t reserve) {
    // The shotgun loads shell by shell on the client, which carries on from the counts it
    // started with; the others are answered with the counts after the reload.
    int mag = 0, res = 0;
    sv_combat_start_reload(server, slot, ammo, reserve, &mag, &res);
    PacketWeaponReload answer{static_cast<uint8_t>(slot), static_cast<uint8_t>(mag),
                              static_cast<uint8_t>(res)};
    sv_server_send_message(server, slot, answer);
    sv_server_broadcast_message(server, answer, slot);  // others hear the reload
}

void sv_game_damage(Server* s, int victim, int amount, int attacker, uint8_t kill_type, uint8_t damage_type,
                    const float source[3]) {
    ServerPlayer& p = s->players[victim];
    if (amount <= 0 || !p.alive)
        return;
    p.health = static_cast<uint8_t>(std::max(0, p.health - amount));
    sv_server_send_message(s, victim, PacketSetHP{p.health, damage_type, {source[0], source[1], source[2]}});
    if (p.health == 0)
        sv_game_kill(s, victim, attacker, kill_type, sv_game_respawn_seconds(s));
}

void sv_game_kill(Server* server, int slot, int killer, uint8_t kill_type, int respawn_seconds) {
    ServerPlayer& p = server->players[slot];
    if (!p.alive)
        return;
    sv_modes_drop(server, slot);
    p.alive = false;
    p.input_keys = p.weapon_input = 0;
    p.death_time = server->now;
    p.respawn_at = server->now + respawn_seconds;
    server->game.players[slot].respawning = true;
    if (killer != slot && killer >= 0 && killer < PROTOCOL_MAX_PLAYERS)
        server->players[killer].kills++;
    sv_admin_on_kill(server, slot, killer);
    LOG_INFO("#%i killed by #%i (kill type %i)", slot, killer, kill_type);
    sv_server_broadcast_message(
        server, PacketKillAction{static_cast<uint8_t>(slot), static_cast<uint8_t>(killer), kill_type,
                                 static_cast<uint8_t>(respawn_seconds)});
}

void sv_game_respawn(Server* server, int slot) {
    ServerPlayer& p = server->players[slot];
    GamePlayer& g = server->game.players[slot];
    if (!sv_bots_spawn_position(server, slot, p.pos))
        sv_game_spawn_position(server, p.team, p.pos);
    p.velocity[0] = p.velocity[1] = p.velocity[2] = 0;
    p.jump = p.airborne = p.wade = false;
    p.input_keys = p.weapon_input = 0;
    // Facing the other team's end, as the clients turn a new player.
    p.orientation[0] = p.team == TEAM_1 ? 1.0f : -1.0f;
    p.orientation[1] = p.orientation[2] = 0.0f;
    p.alive = true;
    p.health = GAME_HEALTH;
    p.tool = TOOL_GUN;
    p.input_keys = p.weapon_input = 0;
    p.respawn_at = 0;
    g.respawning = false;
    g.blocks = GAME_BLOCKS;
    g.grenades = GAME_GRENADES;
    g.fired = false;
    reset_movement(server, slot);
    g.last_restock = -RESTOCK_INTERVAL;  // a restock needs something used up, not a wait
    g.bar_territory = -1;
    sv_combat_arm(server, slot);
    PacketCreatePlayer create{
        static_cast<uint8_t>(slot), p.weapon, p.team, {p.pos[0], p.pos[1], p.pos[2]}, {}};
    memcpy(create.name, p.name, sizeof create.name);
    sv_server_broadcast_message(server, create);
}

void sv_game_place_player(Server* server, int slot, const float pos[3]) {
    ServerPlayer& p = server->players[slot];
    memcpy(p.pos, pos, sizeof p.pos);
    reset_movement(server, slot);
    sv_server_send_message(server, slot, PacketPositionData{pos[0], pos[1], pos[2]});
}

void sv_game_restock(Server* server, int slot) {
    ServerPlayer& p = server->players[slot];
    GamePlayer& g = server->game.players[slot];
    p.health = GAME_HEALTH;
    g.blocks = GAME_BLOCKS;
    g.grenades = GAME_GRENADES;
    g.fired = false;
    g.last_restock = server->now;
    const WeaponRules& w = sv_combat_weapon(p.weapon);
    g.magazine = w.magazine;
    g.reserve = w.reserve;
    g.reloading = false;
    sv_server_send_message(server, slot, PacketRestock{static_cast<uint8_t>(slot)});
}

void sv_game_reset_round(Server* server) {
    sv_modes_reset(server);
    server->game.grenades.clear();
    for (int slot = 0, end = sv_server_slots(server); slot < end; slot++)
        if (server->players[slot].state == SV_PLAYER_JOINED)
            sv_game_respawn(server, slot);
}

void sv_game_on_change_team(Server* server, int slot, uint8_t team) {
    ServerPlayer& p = server->players[slot];
    if (team == p.team)
        return;
    bool was_playing = playing(p);
    bool pending = !p.alive && server->game.players[slot].respawning;
    if (was_playing && team != TEAM_SPECTATOR) {
        // Between the teams through a death, to come back on the other side.
        sv_game_kill(server, slot, slot, KILL_TEAM_CHANGE, sv_game_respawn_seconds(server));
        p.team = team;
        return;
    }
    if (was_playing)
        sv_game_kill(server, slot, slot, KILL_TEAM_CHANGE, 0);
    p.team = team;
    if (!pending || team == TEAM_SPECTATOR)
        sv_game_respawn(server, slot);  // to and from the spectators without waiting
}

void sv_game_on_change_weapon(Server* server, int slot, uint8_t weapon) {
    ServerPlayer& p = server->players[slot];
    if (weapon == p.weapon)
        return;
    p.weapon = weapon;
    if (playing(p))
        sv_game_kill(server, slot, slot, KILL_WEAPON_CHANGE, sv_game_respawn_seconds(server));
}

void sv_game_update(Server* server) {
    GameState& game = server->game;
    double dt = std::max(0.0, server->now - game.last_update);
    game.last_update = server->now;
    for (int slot = 0, end = sv_server_slots(server); slot < end; slot++) {
        ServerPlayer& p = server->players[slot];
        if (p.state == SV_PLAYER_JOINED && !p.alive && game.players[slot].respawning &&
            server->now >= p.respawn_at)
            sv_game_respawn(server, slot);
    }
    sv_combat_update_grenades(server);
    for (int slot = 0, end = sv_server_slots(server); slot < end; slot++)
        if (playing(server->players[slot]) &&
            server->now - game.players[slot].last_restock >= RESTOCK_INTERVAL &&
            needs_restock(server, slot) && sv_modes_at_restock(server, slot))
            sv_game_restock(server, slot);
    sv_modes_update(server, dt);
}

}  // namespace sv
