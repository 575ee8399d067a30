#include "sv_game.h"

#include <cstdlib>
#include <cstring>

#include "log.h"
#include "mapgen.h"
#include "sv_server.h"

namespace sv {

namespace {

// Each team plays from the flat area the generator lays out at its end of the map (for a map
// file, the same rectangles); the territories form a row across the middle.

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

}  // namespace

void game_init(Server* server) {
    GameState& g = server->game;
    g = GameState{};
    g.mode = server->config.gamemode;
    if (g.mode == GAMEMODE_CTF) {
        g.ctf.capture_limit = static_cast<uint8_t>(server->config.capture_limit);
        for (int team = 0; team < 2; team++) {
            MapgenArea a = mapgen_team_area(team);
            int cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
            float base[3], intel[3];
            stand_on(server, cx, cy, base);
            stand_on(server, cx + (team == 0 ? -8 : 8), cy, intel);
            // Objects sit on the ground: their z is the top cell, not a body's position.
            base[2] += 2.4f;
            intel[2] += 2.4f;
            memcpy(g.ctf.base[team], base, sizeof base);
            memcpy(g.ctf.intel_pos[team], intel, sizeof intel);
        }
    } else {
        g.tc.count = 8;
        for (int i = 0; i < g.tc.count; i++) {
            Territory& t = g.tc.territory[i];
            stand_on(server, 32 + 64 * i, 256, t.pos);
            t.pos[2] += 2.4f;
            t.team = i < 2 ? TEAM_1 : (i >= g.tc.count - 2 ? TEAM_2 : 2);  // 2: neutral
        }
    }
}

void game_fill_state(const Server* server, PacketStateData* state) {
    state->gamemode = server->game.mode;
    state->ctf = server->game.ctf;
    state->tc = server->game.tc;
}

void game_spawn_position(Server* server, uint8_t team, float pos[3]) {
    if (team > TEAM_2) {  // spectators look over the middle of the map
        pos[0] = 256.0f, pos[1] = 256.0f, pos[2] = 10.0f;
        return;
    }
    // Prefer dry land: a column whose top is above the water layer.
    MapgenArea a = mapgen_team_area(team);
    int x = (a.x0 + a.x1) / 2, y = (a.y0 + a.y1) / 2;
    for (int attempt = 0; attempt < 32; attempt++) {
        x = random_in(a.x0, a.x1);
        y = random_in(a.y0, a.y1);
        if (sv_map_top(&server->map, x, y) < SV_MAP_Z - 2)
            break;
    }
    stand_on(server, x, y, pos);
}

void game_on_join(Server* server, int slot) {
    ServerPlayer& p = server->players[slot];
    LOG_INFO("Player #%i %s joined team %i with weapon %i", slot, p.name, p.team, p.weapon);
}

void game_on_leave(Server* server, int slot) {
    (void)server;
    (void)slot;
}

void game_on_hit(Server* server, int slot, const PacketHit& hit) {
    // Damage rules are not in place yet: hits are accepted and logged only.
    LOG_DEBUG("Player #%i reports a hit on #%i (type %i)", slot, hit.target_id, hit.hit_type);
    (void)server;
}

void game_on_reload(Server* server, int slot, uint8_t ammo, uint8_t reserve) {
    static const int MAGAZINE[3] = {10, 30, 6}, RESERVE[3] = {50, 120, 48};
    ServerPlayer& p = server->players[slot];
    int weapon = p.weapon <= WEAPON_SHOTGUN ? p.weapon : 0;
    int mag = ammo < MAGAZINE[weapon] ? ammo : MAGAZINE[weapon];
    int res = reserve < RESERVE[weapon] ? reserve : RESERVE[weapon];
    int moved = MAGAZINE[weapon] - mag < res ? MAGAZINE[weapon] - mag : res;
    PacketWeaponReload answer{static_cast<uint8_t>(slot), static_cast<uint8_t>(mag + moved),
                              static_cast<uint8_t>(res - moved)};
    uint8_t buffer[8];
    size_t n = packet_encode(answer, buffer, sizeof buffer);
    server_send(server, slot, buffer, n);
    server_broadcast(server, buffer, n, slot);  // others hear the reload
}

void game_kill(Server* server, int slot, int killer, uint8_t kill_type, int respawn_seconds) {
    ServerPlayer& p = server->players[slot];
    if (!p.alive)
        return;
    p.alive = false;
    p.input_keys = p.weapon_input = 0;
    p.death_time = server->now;
    p.respawn_at = server->now + respawn_seconds;
    if (killer != slot && killer >= 0 && killer < PROTOCOL_MAX_PLAYERS)
        server->players[killer].kills++;
    uint8_t buffer[8];
    PacketKillAction kill{static_cast<uint8_t>(slot), static_cast<uint8_t>(killer), kill_type,
                          static_cast<uint8_t>(respawn_seconds)};
    server_broadcast(server, buffer, packet_encode(kill, buffer, sizeof buffer));
}

void game_respawn(Server* server, int slot) {
    ServerPlayer& p = server->players[slot];
    game_spawn_position(server, p.team, p.pos);
    p.alive = true;
    p.health = 100;
    p.tool = TOOL_GUN;
    p.respawn_at = 0;
    PacketCreatePlayer create{static_cast<uint8_t>(slot), p.weapon, p.team, {p.pos[0], p.pos[1], p.pos[2]}, {}};
    memcpy(create.name, p.name, sizeof create.name);
    uint8_t buffer[64];
    server_broadcast(server, buffer, packet_encode(create, buffer, sizeof buffer));
}

void game_on_change_team(Server* server, int slot, uint8_t team) {
    ServerPlayer& p = server->players[slot];
    if (team == p.team)
        return;
    bool was_alive = p.alive;
    if (was_alive)
        game_kill(server, slot, slot, KILL_TEAM_CHANGE, GAME_RESPAWN_SECONDS);
    p.team = team;
    if (!was_alive && p.respawn_at == 0)
        game_respawn(server, slot);
}

void game_on_change_weapon(Server* server, int slot, uint8_t weapon) {
    ServerPlayer& p = server->players[slot];
    if (weapon == p.weapon)
        return;
    p.weapon = weapon;
    if (p.alive)
        game_kill(server, slot, slot, KILL_WEAPON_CHANGE, GAME_RESPAWN_SECONDS);
}

void game_update(Server* server, double dt) {
    (void)dt;
    for (int slot = 0; slot < PROTOCOL_MAX_PLAYERS; slot++) {
        ServerPlayer& p = server->players[slot];
        if (p.state == SV_PLAYER_JOINED && !p.alive && p.respawn_at > 0 && server->now >= p.respawn_at)
            game_respawn(server, slot);
    }
}

}  // namespace sv
