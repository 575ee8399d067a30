/*
 * Runs the rules of the two game modes: carrying the intel in CTF and holding territories in TC.
 * sv_modes_init places the objects on the loaded map's ground, and sv_modes_reset puts the round
 * back to that start. In CTF, moves reported through sv_modes_moved and a check of each player in
 * sv_modes_update both end in ctf_moved, which handles pickup, return and capture. In TC,
 * sv_modes_update first advances each territory and then tells nearby players. A winning capture
 * resets the round here unless sv_admin_round_won returns true.
 */
#include "sv_modes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "log.h"
#include "mapgen.h"
#include "sv_geometry.h"
#include "sv_server.h"

namespace sv {

namespace {

constexpr int TC_TERRITORIES = 8;
// One past the two team numbers, so it matches neither team when owners are compared.
constexpr uint8_t TC_NEUTRAL = 2;
// At rate 1 a capture takes 20 seconds, at rate 10 it takes 2.
constexpr float TC_PROGRESS_PER_RATE = 0.05f;  // progress per second for one unit of rate
constexpr int BASE_OFFSET = 4;                 // columns beside the flag pole
constexpr int INTEL_OFFSET = 8;                // columns behind it, away from the field

// The team test matters beyond the rules: callers use the team as an array index and take 1 - team
// for the enemy, which holds only for the two teams.
bool playing(const ServerPlayer& p) {
    return p.state == SV_PLAYER_JOINED && p.alive && (p.team == TEAM_1 || p.team == TEAM_2);
}

// An object lying on the ground of column (x, y).
void on_ground(const Server* s, int x, int y, float out[3]) {
    // The half puts the object in the middle of its column. As z points down, the number of the
    // top cell is also the height of its upper face.
    out[0] = static_cast<float>(x) + 0.5f;
    out[1] = static_cast<float>(y) + 0.5f;
    out[2] = static_cast<float>(sv_map_top(&s->map, x, y));
}

// Distance from `point` to a body that moved in a straight line from `from` to `to`.
float swept_distance(const ServerPlayer& p, const float from[3], const float to[3], const float point[3]) {
    // The nearest place on the path is sought in x and y only, and z follows in proportion:
    // walking from x 0 to x 4 past a point at x 3 gives t = 0.75. A player who stood still has
    // length 0 and is measured at `from`. Without the sweep, a fast move could jump over an object
    // between two reports.
    float dx = to[0] - from[0], dy = to[1] - from[1];
    float length2 = dx * dx + dy * dy;
    float t = 0;
    if (length2 > 0)
        t = std::clamp(((point[0] - from[0]) * dx + (point[1] - from[1]) * dy) / length2, 0.0f, 1.0f);
    float at[3] = {from[0] + dx * t, from[1] + dy * t, from[2] + (to[2] - from[2]) * t};
    return sv_geometry_segment_distance(at, BODY_TOP, sv_game_body_feet(p.input_keys), point);
}

void move_intel_home(Server* s, int team) {
    CtfState& ctf = s->game.ctf;
    // A set bit means that this team's intel is being carried. It is cleared here, so the holder
    // entry no longer counts.
    ctf.intel_flags &= static_cast<uint8_t>(~(1 << team));
    memcpy(ctf.intel_pos[team], s->game.intel_home[team], sizeof ctf.intel_pos[team]);
    const float* p = ctf.intel_pos[team];
    sv_server_broadcast_message(
        s, PacketMoveObject{
               static_cast<uint8_t>(CTF_INTEL_1 + team), static_cast<uint8_t>(team), {p[0], p[1], p[2]}});
}

bool intel_at_home(const Server* s, int team) {
    // Comparing bytes is enough because the home position is only ever copied into place whole,
    // never recomputed.
    return !memcmp(s->game.ctf.intel_pos[team], s->game.intel_home[team], sizeof s->game.intel_home[team]);
}

// The player's own intel need not be at home for a capture to count.
void ctf_capture(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    CtfState& ctf = s->game.ctf;
    int team = p.team, enemy = 1 - team;
    ctf.score[team]++;
    p.kills += 10;
    bool winning = ctf.score[team] >= ctf.capture_limit;
    LOG_INFO("%s captures the intel: %i to %i", p.name, ctf.score[0], ctf.score[1]);
    sv_server_broadcast_message(
        s, PacketIntelCapture{static_cast<uint8_t>(slot), static_cast<uint8_t>(winning)});
    // The captured intel goes home whether or not the round is won, so play can go on at once.
    move_intel_home(s, enemy);
    if (winning) {
        LOG_INFO("Team %i wins the round", team + 1);
        if (!sv_admin_round_won(s))
            sv_game_reset_round(s);
    }
}

// The order lets a single move do several things: a pickup here sets the flag and holder that the
// capture test below reads, so one move past the enemy intel and on to the base scores.
void ctf_moved(Server* s, int slot, const float from[3], const float to[3]) {
    ServerPlayer& p = s->players[slot];
    CtfState& ctf = s->game.ctf;
    int team = p.team, enemy = 1 - team;
    uint8_t enemy_bit = static_cast<uint8_t>(1 << enemy), own_bit = static_cast<uint8_t>(1 << team);
    if (!(ctf.intel_flags & enemy_bit) &&
        swept_distance(p, from, to, ctf.intel_pos[enemy]) <= CTF_TOUCH_DISTANCE) {
        ctf.intel_flags |= enemy_bit;
        ctf.intel_holder[enemy] = static_cast<uint8_t>(slot);
        LOG_INFO("%s has the intel of team %i", p.name, enemy + 1);
        sv_server_broadcast_message(s, PacketIntelPickup{static_cast<uint8_t>(slot)});
    }
    // Touching the own team's intel sends it home, but only when it lies dropped; at home there is
    // nothing to do, and a carried one cannot be touched.
    if (!(ctf.intel_flags & own_bit) && !intel_at_home(s, team) &&
        swept_distance(p, from, to, ctf.intel_pos[team]) <= CTF_TOUCH_DISTANCE)
        move_intel_home(s, team);
    // The holder is checked too, since a teammate may be the one carrying it.
    bool carrying = (ctf.intel_flags & enemy_bit) && ctf.intel_holder[enemy] == slot;
    if (carrying && swept_distance(p, from, to, ctf.base[team]) <= CTF_TOUCH_DISTANCE)
        ctf_capture(s, slot);
}

void tc_capture(Server* s, int index, int team) {
    TcState& tc = s->game.tc;
    // The new owner is stored before the loop below, which counts this territory too when it looks
    // for one still held by others.
    tc.territory[index].team = static_cast<uint8_t>(team);
    s->game.territory[index].capturer = -1;
    s->game.territory[index].progress = 0;
    s->game.territory[index].rate = 0;
    bool winning = true;
    for (int i = 0; i < tc.count; i++)
        winning = winning && tc.territory[i].team == team;
    LOG_INFO("Team %i captures territory %i", team + 1, index);
    sv_server_broadcast_message(
        s, PacketTerritoryCapture{static_cast<uint8_t>(index), static_cast<uint8_t>(winning),
                                  static_cast<uint8_t>(team)});
    if (winning) {
        LOG_INFO("Team %i wins the round", team + 1);
        if (!sv_admin_round_won(s))
            sv_game_reset_round(s);
    }
}

// A dropped intel that nobody touched for the configured time goes home by itself.
void ctf_return_dropped(Server* s) {
    CtfState& ctf = s->game.ctf;
    // Zero or less turns the timed return off.
    if (s->config.intel_return <= 0)
        return;
    for (int team = 0; team < 2; team++) {
        // The time runs from the stamp that sv_modes_drop set: dropped at 100 with a setting of
        // 30, the intel goes home at the first update from 130 on.
        if ((ctf.intel_flags & (1 << team)) || intel_at_home(s, team) ||
            s->now - s->game.intel_dropped[team] < s->config.intel_return)
            continue;
        move_intel_home(s, team);
        LOG_INFO("The intel of team %i returns home", team + 1);
        std::string text = "The " + s->config.team[team].name + " Intel has returned home";
        sv_server_system_message(s, -1, text.c_str());
    }
}

bool near_territory(const ServerPlayer& p, const Territory& t) {
    return sv_geometry_segment_distance(p.pos, BODY_TOP, sv_game_body_feet(p.input_keys), t.pos) <
           TC_CAPTURE_RADIUS;
}

// One territory's progress: attackers push it towards their team, defenders push it back, an
// abandoned capture fades at the slowest rate.
void tc_progress(Server* s, int index, double dt) {
    Territory& t = s->game.tc.territory[index];
    TerritoryProgress& tp = s->game.territory[index];
    int present[2] = {0, 0};
    for (const ServerPlayer& p : sv_server_players(s))
        if (playing(p) && near_territory(p, t))
            present[p.team]++;
    // A capture starts only for a team that outnumbers the other and does not own the territory.
    // Equal numbers start nothing, while a neutral territory is open to either team. The capturer
    // then stays the same until the capture succeeds or has faded to zero, even if the majority
    // changes.
    if (tp.capturer < 0)
        for (int team = 0; team < 2; team++)
            if (present[team] > present[1 - team] && team != t.team) {
                tp.capturer = team;
                tp.progress = 0;
            }
    if (tp.capturer < 0) {
        tp.rate = 0;
        return;
    }
    int attackers = present[tp.capturer], defenders = present[1 - tp.capturer];
    // Three attackers against one defender give 2, two against two give 0 and the bar stands
    // still, and an empty territory gives -1.
    int units = attackers || defenders ? attackers - defenders : -1;
    // The rate is sent as a signed byte, so it is limited before the cast. With a capture_rate of
    // 1, 2 units add 0.1 a second, a full capture in 10 seconds.
    tp.rate = static_cast<int8_t>(std::clamp(units * s->config.capture_rate, -127, 127));
    tp.progress += static_cast<float>(tp.rate * TC_PROGRESS_PER_RATE * dt);
    if (tp.progress >= 1.0f) {
        // This may reset the whole round, so progress and rate must not be written afterwards.
        tc_capture(s, index, tp.capturer);
    } else if (tp.progress <= 0.0f && units < 0) {
        // Progress at zero ends the capture only while it is being pushed back; one held at zero
        // by equal numbers stays open.
        tp.capturer = -1;
        tp.progress = 0;
        tp.rate = 0;
    }
}

// Each player near a territory is told its progress whenever its direction or speed changes;
// the clients move the bar on by themselves in between. A bar of the owner's own team is hidden.
void tc_send_bars(Server* s) {
    const TcState& tc = s->game.tc;
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++) {
        const ServerPlayer& p = s->players[slot];
        GamePlayer& g = s->game.players[slot];
        int near = -1;
        // The first territory in index order wins when several are in reach. A player who is not
        // playing never enters the loop and so counts as near none.
        for (int i = 0; i < tc.count && near < 0 && playing(p); i++)
            if (near_territory(p, tc.territory[i]))
                near = i;
        if (near < 0) {
            // Forgetting the territory makes sure the bar is sent again when the player comes
            // back, even if nothing about it changed.
            g.bar_territory = -1;
            continue;
        }
        const TerritoryProgress& tp = s->game.territory[near];
        uint8_t team = tp.capturer >= 0 ? static_cast<uint8_t>(tp.capturer) : tc.territory[near].team;
        // Progress is not compared, as it changes with each update while a capture runs and would
        // cause a message every time.
        if (near == g.bar_territory && team == g.bar_team && tp.rate == g.bar_rate)
            continue;
        g.bar_territory = near;
        g.bar_team = team;
        g.bar_rate = tp.rate;
        PacketProgressBar bar{static_cast<uint8_t>(near), team, tp.rate, tp.progress};
        sv_server_send_message(s, slot, bar);
    }
}

}  // namespace

// The map must be loaded first, since the objects take their height from its columns.
void sv_modes_init(Server* s) {
    GameState& g = s->game;
    g.ctf = CtfState{};
    g.tc = TcState{};
    if (g.mode == GAMEMODE_CTF) {
        g.ctf.capture_limit = static_cast<uint8_t>(s->config.capture_limit);
        for (int team = 0; team < 2; team++) {
            MapgenArea a = mapgen_team_area(team);
            int cx = (a.x0 + a.x1) / 2, cy = (a.y0 + a.y1) / 2;
            const int* base = s->config.base[team];
            const int* intel = s->config.intel[team];
            // A negative x means the place is not configured, and the default beside the middle of
            // the team's area is used.
            if (base[0] >= 0)
                on_ground(s, base[0], base[1], g.ctf.base[team]);
            else
                on_ground(s, cx, cy + BASE_OFFSET, g.ctf.base[team]);
            if (intel[0] >= 0)
                on_ground(s, intel[0], intel[1], g.intel_home[team]);
            else
                on_ground(s, cx + (team == 0 ? -INTEL_OFFSET : INTEL_OFFSET), cy, g.intel_home[team]);
            memcpy(g.ctf.intel_pos[team], g.intel_home[team], sizeof g.intel_home[team]);
        }
        return;
    }
    g.tc.count = TC_TERRITORIES;
    for (int i = 0; i < g.tc.count; i++) {
        Territory& t = g.tc.territory[i];
        // The territories lie in a row at y 256, with x running 32, 96, 160 and so on up to 480.
        on_ground(s, 32 + 64 * i, 256, t.pos);
        // Of the eight, 0 and 1 start with the first team, 6 and 7 with the second, and 2 to 5 are
        // neutral.
        t.team = static_cast<uint8_t>(i < 2 ? TEAM_1 : (i >= g.tc.count - 2 ? int{TEAM_2} : int{TC_NEUTRAL}));
        // Keeps the starting owner, which sv_modes_reset reads back after captures have changed
        // t.team.
        g.territory[i] = TerritoryProgress{t.team};
    }
}

void sv_modes_reset(Server* s) {
    GameState& g = s->game;
    if (g.mode == GAMEMODE_CTF) {
        g.ctf.score[0] = g.ctf.score[1] = 0;
        move_intel_home(s, 0);
        move_intel_home(s, 1);
        return;
    }
    for (int i = 0; i < g.tc.count; i++) {
        Territory& t = g.tc.territory[i];
        t.team = g.territory[i].initial_team;
        // Built from the starting owner again, so that it survives for the next reset while any
        // capture under way is dropped.
        g.territory[i] = TerritoryProgress{t.team};
        sv_server_broadcast_message(
            s, PacketMoveObject{static_cast<uint8_t>(i), t.team, {t.pos[0], t.pos[1], t.pos[2]}});
    }
    // Forces the next update to send the bars anew, as the clients may still show those of the old
    // round.
    for (GamePlayer& p : g.players)
        p.bar_territory = -1;
}

void sv_modes_moved(Server* s, int slot, const float from[3], const float to[3]) {
    if (s->game.mode == GAMEMODE_CTF && playing(s->players[slot]))
        ctf_moved(s, slot, from, to);
}

// Uses the player's position and keys as they are now, so call it before they are cleared or
// changed. It does nothing for a player who carries no intel.
void sv_modes_drop(Server* s, int slot) {
    if (s->game.mode != GAMEMODE_CTF)
        return;
    CtfState& ctf = s->game.ctf;
    const ServerPlayer& p = s->players[slot];
    for (int team = 0; team < 2; team++) {
        if (!(ctf.intel_flags & (1 << team)) || ctf.intel_holder[team] != slot)
            continue;
        ctf.intel_flags &= static_cast<uint8_t>(~(1 << team));
        float* at = ctf.intel_pos[team];
        // Stays just below the map's edge: 511.99 still falls in column 511, while 512 would be
        // outside.
        at[0] = std::clamp(p.pos[0], 0.0f, VOXEL_MAP_X - 0.01f);
        at[1] = std::clamp(p.pos[1], 0.0f, VOXEL_MAP_Y - 0.01f);
        // The search starts half a block above the feet so that it does not begin below the
        // surface they touch: feet at 40.0 search from 39.5, in cell 39, and find the ground at
        // 40.
        at[2] = static_cast<float>(sv_geometry_ground_below(
            &s->map, at[0], at[1], p.pos[2] + sv_game_body_feet(p.input_keys) - 0.5f));
        // Starts the wait that ctf_return_dropped measures.
        s->game.intel_dropped[team] = s->now;
        LOG_INFO("%s drops the intel of team %i", p.name, team + 1);
        sv_server_broadcast_message(s, PacketIntelDrop{static_cast<uint8_t>(slot), {at[0], at[1], at[2]}});
    }
}

// In CTF the only such place is the own base; in TC it is each territory the player's team owns at
// the moment.
bool sv_modes_at_restock(const Server* s, int slot) {
    const ServerPlayer& p = s->players[slot];
    if (!playing(p))
        return false;
    if (s->game.mode == GAMEMODE_CTF)
        return sv_geometry_segment_distance(p.pos, BODY_TOP, sv_game_body_feet(p.input_keys),
                                            s->game.ctf.base[p.team]) <= RESTOCK_RADIUS;
    for (int i = 0; i < s->game.tc.count; i++) {
        const Territory& t = s->game.tc.territory[i];
        if (t.team == p.team && sv_geometry_segment_distance(p.pos, BODY_TOP, sv_game_body_feet(p.input_keys),
                                                             t.pos) <= RESTOCK_RADIUS)
            return true;
    }
    return false;
}

void sv_modes_update(Server* s, double dt) {
    if (s->game.mode == GAMEMODE_CTF) {
        // Players standing still report no moves, yet may stand on an intel dropped beside them.
        for (int slot = 0, end = sv_server_slots(s); slot < end; slot++)
            if (playing(s->players[slot]))
                ctf_moved(s, slot, s->players[slot].pos, s->players[slot].pos);
        ctf_return_dropped(s);
        return;
    }
    for (int i = 0; i < s->game.tc.count; i++)
        tc_progress(s, i, dt);
    // Comes after all territories have advanced, so the bars carry the rates of this update and
    // not of the last.
    tc_send_bars(s);
}

}  // namespace sv
