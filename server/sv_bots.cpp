#include "sv_bots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "log.h"
#include "mapgen.h"
#include "sv_combat.h"
#include "sv_geometry.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr double THINK_INTERVAL = 0.1;
constexpr double REPORT_INTERVAL = 0.5;  // position reports to the rules, as a client's
constexpr double FILL_INTERVAL = 1.0;
constexpr double RELOAD_SECONDS = 2.5;
constexpr float SIGHT_RANGE = 48.0f;  // enemies farther away are not noticed
constexpr float CLOSE_RANGE = 20.0f;  // nearer than this a bot strafes instead of closing in
constexpr float AREA_ROAM = 24.0f;    // bots with an area stay about this close to it
constexpr float AREA_SPAWN = 10.0f;
// Still bots stand across more of the area, as far out as roaming ones mostly are.
constexpr float AREA_STILL = 14.0f;
constexpr float EDGE_MARGIN = 12.0f;
constexpr float LOOK_AHEAD = 4.0f;    // blocks ahead checked for water
constexpr float RESPAWN_JUMP = 5.0f;  // a bot found this far from its last think was placed anew
constexpr float GOAL_REACHED = 1.0f;
constexpr float GOAL_NEAR = 12.0f;
constexpr double GOAL_SECONDS = 40.0;  // a goal not reached by then is given up
constexpr float PI = 3.14159265f;
constexpr uint8_t WALK_KEYS = INPUT_FORWARD | INPUT_BACKWARD | INPUT_LEFT | INPUT_RIGHT;

// xorshift32: small, fast and the same on every platform.
uint32_t next_random(ServerBot* b) {
    uint32_t x = b->random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return b->random = x;
}

// A uniform value in [0, 1).
float uniform(ServerBot* b) {
    return static_cast<float>(next_random(b) >> 8) / 16777216.0f;
}

float between(ServerBot* b, float low, float high) {
    return low + (high - low) * uniform(b);
}

bool playing(const ServerPlayer& p) {
    return p.state == SV_PLAYER_JOINED && p.alive && (p.team == TEAM_1 || p.team == TEAM_2);
}

int free_slot(const Server* s) {
    if (sv_server_player_count(s) >= s->config.max_players)
        return -1;
    for (int i = 0; i < s->config.max_players && i < PROTOCOL_MAX_PLAYERS; i++)
        if (s->players[i].state == SV_PLAYER_FREE)
            return i;
    return -1;
}

bool name_taken(const Server* s, const char* name) {
    for (const ServerPlayer& p : sv_server_players(s))
        if (p.state == SV_PLAYER_JOINED && !strcmp(p.name, name))
            return true;
    return false;
}

// The team with fewer players; the first on a tie.
uint8_t smaller_team(const Server* s) {
    int count[2] = {};
    for (const ServerPlayer& p : sv_server_players(s))
        if (p.state == SV_PLAYER_JOINED && (p.team == TEAM_1 || p.team == TEAM_2))
            count[p.team]++;
    return count[TEAM_2] < count[TEAM_1] ? TEAM_2 : TEAM_1;
}

bool add_bot(Server* s) {
    int slot = free_slot(s);
    if (slot < 0)
        return false;
    ServerPlayer& p = s->players[slot];
    p = ServerPlayer{};
    for (int n = 1;; n++) {
        snprintf(p.name, sizeof p.name, "Bot%d", n);
        if (!name_taken(s, p.name))
            break;
    }
    p.team = smaller_team(s);
    p.state = SV_PLAYER_JOINED;
    p.version = 3;
    p.connect_time = s->now;
    p.weapon = WEAPON_RIFLE;
    p.tool = TOOL_GUN;
    p.colour = p.team == TEAM_1 ? 0x704030 : 0x307040;
    ServerBot& b = s->bots.slot[slot];
    b = ServerBot{};
    b.active = true;
    // Seeded from the map seed and the slot; never zero, which xorshift would keep.
    b.random = (s->config.seed * 2654435761u) ^ (static_cast<uint32_t>(slot + 1) * 0x9E3779B9u);
    if (b.random == 0)
        b.random = 1;
    if (s->config.bot_still)
        b.yaw = between(&b, 0.0f, 2.0f * PI);  // its facing for good
    sv_game_on_join(s, slot);
    return true;
}

void set_orientation(ServerPlayer& p, const ServerBot& b) {
    float c = std::cos(b.pitch);
    p.orientation[0] = std::cos(b.yaw) * c;
    p.orientation[1] = std::sin(b.yaw) * c;
    p.orientation[2] = std::sin(b.pitch);
}

// A life starts: what the bot remembers of the last one goes.
void begin_life(Server* s, int slot, ServerBot* b) {
    const ServerPlayer& p = s->players[slot];
    memcpy(b->last_report, p.pos, sizeof p.pos);
    memcpy(b->last_think, p.pos, sizeof p.pos);
    b->yaw = std::atan2(p.orientation[1], p.orientation[0]);
    b->pitch = 0;
    b->stuck = 0;
    b->target = -1;
    b->reload_done = 0;
    b->magazine = sv_combat_weapon(p.weapon).magazine;
    b->next_wander = s->now;
    b->goal_until = 0;  // a new goal
}

void chest_of(const ServerPlayer& p, float out[3]) {
    out[0] = p.pos[0], out[1] = p.pos[1], out[2] = p.pos[2] + 0.5f;
}

// The nearest living enemy in sight and range, -1 none.
int find_target(const Server* s, int slot) {
    const ServerPlayer& me = s->players[slot];
    float eye[3];
    sv_game_eye(s, slot, eye);
    int best = -1;
    float best_distance = SIGHT_RANGE;
    for (int i = 0, end = sv_server_slots(s); i < end; i++) {
        const ServerPlayer& other = s->players[i];
        if (i == slot || !playing(other) || other.team == me.team)
            continue;
        float chest[3];
        chest_of(other, chest);
        float d = std::hypot(chest[0] - eye[0], chest[1] - eye[1], chest[2] - eye[2]);
        if (d >= best_distance || sv_geometry_line_solids(&s->map, eye, chest, 1) > 0)
            continue;
        best = i;
        best_distance = d;
    }
    return best;
}

void set_keys(Server* s, int slot, uint8_t keys) {
    ServerPlayer& p = s->players[slot];
    if (keys == p.input_keys)
        return;
    p.input_keys = keys;
    sv_game_on_input(s, slot, keys);
    sv_server_broadcast_message(s, PacketInputData{static_cast<uint8_t>(slot), keys}, slot);
}

void set_buttons(Server* s, int slot, uint8_t buttons) {
    ServerPlayer& p = s->players[slot];
    if (buttons == p.weapon_input)
        return;
    p.weapon_input = buttons;
    sv_game_on_weapon_input(s, slot, buttons);
    sv_server_broadcast_message(s, PacketWeaponInput{static_cast<uint8_t>(slot), buttons}, slot);
}

// Hit chance of one shot: a third up close, a few in a hundred at the edge of sight, so that
// a player facing a bot has time to answer it.
float hit_chance(float distance) {
    return 0.03f + 0.3f * std::max(0.0f, 1.0f - distance / SIGHT_RANGE);
}

uint8_t hit_type(ServerBot* b) {
    float r = uniform(b);
    return r < 0.1f ? HIT_HEAD : r < 0.3f ? HIT_LEGS : r < 0.45f ? HIT_ARMS : HIT_TORSO;
}

// One shot at the target: counted against the rate of fire and the ammunition as a client's
// shot is; with bot damage on, a hit goes through the same judgement as a client's report.
void fire(Server* s, int slot, ServerBot* b) {
    const ServerPlayer& p = s->players[slot];
    const WeaponRules& w = sv_combat_weapon(p.weapon);
    b->next_shot = s->now + w.delay + between(b, 0.0f, 0.2f);
    float eye[3], chest[3];
    sv_game_eye(s, slot, eye);
    chest_of(s->players[b->target], chest);
    float distance = std::hypot(chest[0] - eye[0], chest[1] - eye[1], chest[2] - eye[2]);
    bool fired;
    if (s->config.bot_damage && uniform(b) < hit_chance(distance))
        fired = sv_game_on_hit(s, slot, PacketHit{static_cast<uint8_t>(b->target), hit_type(b)});
    else
        fired = sv_combat_take_shot(s, slot);
    if (!fired)
        return;
    if (--b->magazine > 0 || sv_combat_ammo_left(s, slot) <= 0)
        return;
    // Empty: the reload the others hear, answered with the counts the rules allow.
    set_buttons(s, slot, 0);
    sv_game_on_reload(s, slot, 0, static_cast<uint8_t>(std::min(255, sv_combat_ammo_left(s, slot))));
    b->reload_done = s->now + RELOAD_SECONDS;
}

// Towards the map's middle near its edges and back into the bot area; away from water ahead
// when roaming without a goal (a goal across a river is waded to).
void steer(Server* s, int slot, ServerBot* b, bool avoid_water) {
    const ServerPlayer& p = s->players[slot];
    const int* area = s->config.bot_area;
    float home[2] = {VOXEL_MAP_X / 2.0f, VOXEL_MAP_Y / 2.0f};
    bool turn_home = p.pos[0] < EDGE_MARGIN || p.pos[1] < EDGE_MARGIN ||
                     p.pos[0] > VOXEL_MAP_X - EDGE_MARGIN || p.pos[1] > VOXEL_MAP_Y - EDGE_MARGIN;
    if (area[0] >= 0) {
        home[0] = area[0] + 0.5f, home[1] = area[1] + 0.5f;
        turn_home = turn_home || std::hypot(p.pos[0] - home[0], p.pos[1] - home[1]) > AREA_ROAM;
    }
    if (turn_home) {
        b->yaw = std::atan2(home[1] - p.pos[1], home[0] - p.pos[0]) + between(b, -0.5f, 0.5f);
        return;
    }
    if (!avoid_water)
        return;
    int ax = static_cast<int>(p.pos[0] + std::cos(b->yaw) * LOOK_AHEAD);
    int ay = static_cast<int>(p.pos[1] + std::sin(b->yaw) * LOOK_AHEAD);
    if (ax >= 0 && ay >= 0 && ax < VOXEL_MAP_X && ay < VOXEL_MAP_Y &&
        sv_map_top(&s->map, ax, ay) >= VOXEL_MAP_Z - 2)
        b->yaw += between(b, 0.5f * PI, 1.5f * PI);
}

// Does the bot carry the other team's intel?
bool carries_intel(const Server* s, int slot) {
    const CtfState& ctf = s->game.ctf;
    int enemy = 1 - s->players[slot].team;
    return s->game.mode == GAMEMODE_CTF && (ctf.intel_flags & (1 << enemy)) &&
           ctf.intel_holder[enemy] == slot;
}

// Somewhere worth walking to: with the enemy intel in hand its own base; else often the enemy
// intel (capture the flag) or a territory of the other team (territory control), otherwise a
// spot in the middle of the map.
void pick_goal(Server* s, int slot, ServerBot* b) {
    const ServerPlayer& p = s->players[slot];
    const GameState& game = s->game;
    int enemy = 1 - p.team;
    b->goal_until = s->now + GOAL_SECONDS;
    MapgenArea middle = {VOXEL_MAP_X * 5 / 16, VOXEL_MAP_Y / 8, VOXEL_MAP_X * 11 / 16, VOXEL_MAP_Y * 7 / 8};
    b->goal[0] = between(b, static_cast<float>(middle.x0), static_cast<float>(middle.x1));
    b->goal[1] = between(b, static_cast<float>(middle.y0), static_cast<float>(middle.y1));
    if (carries_intel(s, slot)) {
        b->goal[0] = game.ctf.base[p.team][0], b->goal[1] = game.ctf.base[p.team][1];
        return;
    }
    if (uniform(b) < 0.4f)
        return;
    if (game.mode == GAMEMODE_CTF) {
        const float* at =
            (game.ctf.intel_flags & (1 << enemy)) ? game.ctf.base[enemy] : game.ctf.intel_pos[enemy];
        b->goal[0] = at[0], b->goal[1] = at[1];
        return;
    }
    int count = std::min<int>(game.tc.count, PROTOCOL_TERRITORIES), others = 0;
    for (int i = 0; i < count; i++)
        others += game.tc.territory[i].team != p.team;
    if (others == 0)
        return;
    int pick = static_cast<int>(uniform(b) * static_cast<float>(others));
    for (int i = 0; i < count; i++)
        if (game.tc.territory[i].team != p.team && pick-- == 0)
            b->goal[0] = game.tc.territory[i].pos[0], b->goal[1] = game.tc.territory[i].pos[1];
}

// Walking about without an enemy in sight: around the bot area when there is one, else towards
// the goal with some wandering either side of the way.
uint8_t wander(Server* s, int slot, ServerBot* b) {
    const ServerPlayer& p = s->players[slot];
    bool roam = s->config.bot_area[0] >= 0;
    uint8_t keys = p.input_keys & WALK_KEYS;
    b->pitch *= 0.7f;
    if (!roam &&
        (s->now >= b->goal_until || std::hypot(b->goal[0] - p.pos[0], b->goal[1] - p.pos[1]) < GOAL_REACHED ||
         (carries_intel(s, slot) &&
          (b->goal[0] != s->game.ctf.base[p.team][0] || b->goal[1] != s->game.ctf.base[p.team][1]))))
        pick_goal(s, slot, b);
    if (s->now >= b->next_wander) {
        // Straight on and checked often near the goal, to touch it rather than circle it.
        float distance = std::hypot(b->goal[0] - p.pos[0], b->goal[1] - p.pos[1]);
        float spread = roam ? 1.2f : std::min(0.7f, distance / 20.0f);
        b->next_wander = s->now + (roam || distance > GOAL_NEAR ? between(b, 1.0f, 3.0f) : 0.3f);
        if (roam)
            b->yaw += between(b, -spread, spread);
        else
            b->yaw = std::atan2(b->goal[1] - p.pos[1], b->goal[0] - p.pos[0]) + between(b, -spread, spread);
        keys = uniform(b) < 0.93f || distance <= GOAL_NEAR ? INPUT_FORWARD : 0;
    }
    steer(s, slot, b, roam);
    return keys;
}

// Facing the target, with a little aiming error; closing in from afar, strafing up close.
uint8_t engage(Server* s, int slot, ServerBot* b) {
    float eye[3], chest[3];
    sv_game_eye(s, slot, eye);
    chest_of(s->players[b->target], chest);
    float dx = chest[0] - eye[0], dy = chest[1] - eye[1], dz = chest[2] - eye[2];
    float horizontal = std::hypot(dx, dy);
    b->yaw = std::atan2(dy, dx) + between(b, -0.04f, 0.04f);
    b->pitch = std::atan2(dz, horizontal) + between(b, -0.03f, 0.03f);
    if (horizontal > CLOSE_RANGE)
        return INPUT_FORWARD;
    if (s->now >= b->next_wander) {
        b->next_wander = s->now + between(b, 0.5f, 1.5f);
        return uniform(b) < 0.5f ? INPUT_LEFT : INPUT_RIGHT;
    }
    uint8_t keys = s->players[slot].input_keys & (INPUT_LEFT | INPUT_RIGHT);
    return keys ? keys : uint8_t{INPUT_LEFT};
}

// Tells the rules where the bot is, as a client's position report would: falls and what it
// touches (intel, bases, territories) count the same.
void report_position(Server* s, int slot, ServerBot* b) {
    ServerPlayer& p = s->players[slot];
    float now_at[3];
    memcpy(now_at, p.pos, sizeof now_at);
    memcpy(p.pos, b->last_report, sizeof p.pos);
    if (!sv_game_on_position(s, slot, now_at))
        memcpy(p.pos, now_at, sizeof p.pos);  // the server's own movement stands
    memcpy(b->last_report, p.pos, sizeof p.pos);
    b->next_report = s->now + REPORT_INTERVAL;
}

// A still bot keeps the facing drawn when it joined (a respawn turns it towards the other end)
// and holds no key or button.
void stand(Server* s, int slot, ServerBot* b) {
    ServerPlayer& p = s->players[slot];
    b->next_think = s->now + THINK_INTERVAL;
    b->pitch = 0;
    set_orientation(p, *b);
    set_keys(s, slot, 0);
    set_buttons(s, slot, 0);
}

void think(Server* s, int slot, ServerBot* b) {
    ServerPlayer& p = s->players[slot];
    b->next_think = s->now + THINK_INTERVAL;
    float moved = std::hypot(p.pos[0] - b->last_think[0], p.pos[1] - b->last_think[1]);
    if (std::fabs(p.pos[2] - b->last_think[2]) + moved > RESPAWN_JUMP)
        begin_life(s, slot, b);  // respawned or placed by the rules since the last think
    bool pushing = (p.input_keys & WALK_KEYS) != 0;
    b->stuck = pushing && moved < 0.1f ? b->stuck + 1 : 0;
    memcpy(b->last_think, p.pos, sizeof p.pos);

    int target = find_target(s, slot);
    if (target >= 0 && target != b->target)  // a moment to react to a new enemy
        b->next_shot = std::max(b->next_shot, s->now + between(b, 0.4f, 0.8f));
    b->target = target;
    uint8_t keys = b->target >= 0 ? engage(s, slot, b) : wander(s, slot, b);
    if (b->stuck >= 12) {
        b->yaw += between(b, 0.5f * PI, 1.5f * PI);
        b->stuck = 0;
    }
    bool jump = !p.airborne && (b->stuck >= 3 || (pushing && uniform(b) < 0.02f));
    if (jump) {
        p.jump = true;
        keys |= INPUT_JUMP;
    }
    set_orientation(p, *b);
    set_keys(s, slot, keys);

    if (b->reload_done > 0 && s->now >= b->reload_done) {
        b->reload_done = 0;
        b->magazine = std::min(sv_combat_weapon(p.weapon).magazine, sv_combat_ammo_left(s, slot));
    }
    bool can_fire =
        b->target >= 0 && b->reload_done == 0 && b->magazine > 0 && sv_combat_ammo_left(s, slot) > 0;
    set_buttons(s, slot, can_fire ? uint8_t{WEAPON_INPUT_PRIMARY} : uint8_t{0});
    if (can_fire && s->now >= b->next_shot)
        fire(s, slot, b);
    if (p.alive && s->now >= b->next_report)
        report_position(s, slot, b);
}

}  // namespace

int sv_bots_start(Server* s) {
    int added = 0;
    while (added < s->config.bots && add_bot(s))
        added++;
    if (added)
        LOG_INFO("%i bots joined", added);
    if (added < s->config.bots)
        LOG_WARN("Room for %i of %i bots only", added, s->config.bots);
    s->bots.next_fill = s->now + FILL_INTERVAL;
    return added;
}

void sv_bots_update(Server* s) {
    if (s->config.bots <= 0)
        return;
    if (s->now >= s->bots.next_fill) {
        s->bots.next_fill = s->now + FILL_INTERVAL;
        if (sv_bots_count(s) < s->config.bots)
            add_bot(s);
    }
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++) {
        ServerBot* b = &s->bots.slot[slot];
        if (!b->active || !playing(s->players[slot]) || s->now < b->next_think)
            continue;
        if (s->config.bot_still)
            stand(s, slot, b);
        else
            think(s, slot, b);
    }
}

bool sv_bots_make_room(Server* s) {
    for (int slot = PROTOCOL_MAX_PLAYERS - 1; slot >= 0; slot--)
        if (sv_bots_is_bot(s, slot)) {
            LOG_INFO("Bot #%i leaves to make room", slot);
            sv_server_drop(s, slot);
            // Back when a slot is free again, not at once.
            s->bots.next_fill = s->now + FILL_INTERVAL;
            return true;
        }
    return false;
}

void sv_bots_forget(Server* s, int slot) {
    s->bots.slot[slot].active = false;
}

bool sv_bots_is_bot(const Server* s, int slot) {
    return slot >= 0 && slot < PROTOCOL_MAX_PLAYERS && s->bots.slot[slot].active &&
           s->players[slot].state == SV_PLAYER_JOINED;
}

int sv_bots_count(const Server* s) {
    int n = 0;
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++)
        n += sv_bots_is_bot(s, slot);
    return n;
}

bool sv_bots_spawn_position(Server* s, int slot, float pos[3]) {
    const int* area = s->config.bot_area;
    if (area[0] < 0 || !sv_bots_is_bot(s, slot))
        return false;
    ServerBot* b = &s->bots.slot[slot];
    int x = area[0], y = area[1];
    const float spread = s->config.bot_still ? AREA_STILL : AREA_SPAWN;
    for (int attempt = 0; attempt < 8; attempt++) {
        float angle = between(b, 0.0f, 2.0f * PI), r = between(b, 2.0f, spread);
        x = std::clamp(static_cast<int>(area[0] + r * std::cos(angle)), 0, VOXEL_MAP_X - 1);
        y = std::clamp(static_cast<int>(area[1] + r * std::sin(angle)), 0, VOXEL_MAP_Y - 1);
        if (sv_map_top(&s->map, x, y) < VOXEL_MAP_Z - 2)
            break;
    }
    pos[0] = x + 0.5f;
    pos[1] = y + 0.5f;
    pos[2] = static_cast<float>(sv_map_top(&s->map, x, y)) - 2.4f;
    return true;
}

}  // namespace sv
