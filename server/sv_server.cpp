/*
 * Runs the game server over ENet. Each service pass reads the clock, takes in network events,
 * streams the map to loading clients, moves bots and players, runs the game and admin updates and
 * sends world updates when due. A received packet goes to sv_server_handle_packet, which finds a
 * handler by message id; the handler decodes it, checks values and player state, and applies or
 * relays it. A slot goes from free to loading, waiting and joined, and that state decides which
 * messages it may send and receive. Outgoing messages pass through sv_server_send, which records
 * them for slots without a peer.
 */
#include "sv_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <enet/enet.h>
#include <mutex>
#include <poll.h>

#include "log.h"
#include "sv_admin.h"
#include "sv_lan.h"
#include "sv_register.h"
#include "sv_physics.h"
#include "sv_text.h"

namespace sv {

namespace {

constexpr size_t MAP_CHUNK_SIZE = 8192;
// Eight full chunks, so a large map is spread over several passes and leaves time for the game.
constexpr size_t MAP_BYTES_PER_PASS = 64 * 1024;  // per loading client and service pass
// ENet applies this limit both ways: clients send at most 512 bytes, the server's largest
// messages are map chunks and full world updates.
constexpr size_t MAX_PACKET = 16384;
// Room to tell late-comers the server is full, and for the pending connections of other
// addresses while one address floods its few (max_connections_per_address).
constexpr int EXTRA_PEERS = 16;
constexpr int BAD_MESSAGE_LOG_LIMIT = 8;  // logged per client; later ones only counted
constexpr uint8_t SERVER_ID = 255;        // chat sender of system messages
constexpr size_t ECHO_SIZE = 16;
// A client that knows the long map start answers it with PacketMapCached; the stream waits
// this long for the answer, so that a cached map is not sent for nothing.
constexpr double CACHE_ANSWER_WAIT = 2.0;

// MSG_BAD counts towards the sender's disconnect limit. MSG_IGNORED is for well-formed messages
// that come at the wrong moment or that the game rules turn down, and costs the sender nothing.
enum Verdict { MSG_OK, MSG_IGNORED, MSG_BAD };

using Handler = Verdict (*)(Server*, int slot, const uint8_t* payload, size_t length);

double clock_seconds() {
    using namespace std::chrono;
    // The steady clock, so that setting the system time does not make the game jump.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool finite3(const float v[3]) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// A body may stand above the top of the map, never beside it or below the bottom.
bool position_plausible(const float p[3]) {
    // z grows downwards, so -16 is 16 cells above the top of the map.
    return finite3(p) && p[0] >= 0 && p[0] <= VOXEL_MAP_X && p[1] >= 0 && p[1] <= VOXEL_MAP_Y &&
           p[2] >= -16 && p[2] <= VOXEL_MAP_Z;
}

// True once the client has been sent the game state. Broadcasts and world updates go only to
// these; a loading client gets the block changes it missed later, from the block log.
bool has_state(const ServerPlayer& p) {
    return p.state == SV_PLAYER_WAITING || p.state == SV_PLAYER_JOINED;
}

bool playing(const ServerPlayer& p) {
    return p.state == SV_PLAYER_JOINED && p.alive && p.team != TEAM_SPECTATOR;
}

// The name as drawn, unique among the players as it looks: a name that looks like another
// player's gets the lowest free number.
void sanitise_name(Server* s, int slot, const char* requested, char out[PROTOCOL_NAME_SIZE]) {
    std::string name = sv_text_name(requested, PROTOCOL_NAME_SIZE);
    // Names are compared by their key, so two that are spelled differently but share a key count
    // as the same. Only joined players hold a name against others, and a player never collides
    // with itself.
    auto taken = [&](const std::string& candidate) {
        std::string key = sv_text_name_key(candidate);
        for (int i = 0, end = sv_server_slots(s); i < end; i++)
            if (i != slot && s->players[i].state == SV_PLAYER_JOINED &&
                key == sv_text_name_key(s->players[i].name))
                return true;
        return false;
    };
    std::string candidate = name;
    for (int n = 2; taken(candidate) && n < 1000; n++) {
        std::string number = std::to_string(n);
        // With "Bob" and "Bob2" in the game, a third Bob becomes "Bob3". A long name loses its
        // tail so that the number still fits within SV_NAME_LENGTH.
        candidate = name.substr(0, SV_NAME_LENGTH - number.size()) + number;
    }
    protocol_copy_text(out, PROTOCOL_NAME_SIZE, candidate.c_str(), candidate.size());
}

// Only players in the game chat, with what their clients can draw. False: nothing to relay.
bool chat_allowed(const ServerPlayer& p, PacketChatMessage* m) {
    if (p.state != SV_PLAYER_JOINED)
        return false;
    std::string text = sv_text_clean(m->text, sizeof m->text);
    if (text.find_first_not_of(' ') == std::string::npos)
        return false;
    // The cleaned text replaces the original in the message, so the log, the commands and the
    // relay all work with the same text.
    protocol_copy_text(m->text, sizeof m->text, text.c_str(), text.size());
    return true;
}

// --- Handlers, one per message id a client may send ------------------------------------------

Verdict on_position(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketPositionData m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    float pos[3] = {m.x, m.y, m.z};
    // The values are checked before the player's state, so an impossible position counts as bad
    // even from a dead player.
    if (!position_plausible(pos))
        return MSG_BAD;
    if (!playing(s->players[slot]))
        return MSG_IGNORED;
    return sv_game_on_position(s, slot, pos) ? MSG_OK : MSG_IGNORED;
}

Verdict on_orientation(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketOrientationData m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    float o[3] = {m.x, m.y, m.z};
    if (!finite3(o))
        return MSG_BAD;
    float len = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]);
    // A vector near zero has no direction and would blow up in the division below. Other lengths
    // are normalised: (0, 0, 2) is stored as (0, 0, 1).
    if (len < 1e-3f || len > 1e3f)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    if (!playing(p))
        return MSG_IGNORED;
    // Nothing is relayed here; the others see the new direction in the next world update.
    for (int i = 0; i < 3; i++)
        p.orientation[i] = o[i] / len;
    return MSG_OK;
}

Verdict on_input(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketInputData m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    // The id in the message must be the sender's own slot, or one client could steer another's
    // player.
    if (m.player_id != slot)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    if (!playing(p))
        return MSG_IGNORED;
    p.input_keys = m.keys;
    sv_game_on_input(s, slot, m.keys);
    // The sender is left out, as it already knows its own keys.
    sv_server_broadcast_message(s, m, slot);
    return MSG_OK;
}

Verdict on_weapon_input(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketWeaponInput m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    if (!playing(p))
        return MSG_IGNORED;
    // Unknown bits are dropped before the input is stored and relayed, so other clients see only
    // the two known buttons.
    m.input &= WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
    p.weapon_input = m.input;
    sv_game_on_weapon_input(s, slot, m.input);
    sv_server_broadcast_message(s, m, slot);
    return MSG_OK;
}

Verdict on_hit(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketHit m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.hit_type > HIT_MELEE || m.target_id == slot)
        return MSG_BAD;
    if (!playing(s->players[slot]) || !playing(s->players[m.target_id]))
        return MSG_IGNORED;  // either may have died while the message travelled
    // Hits are not relayed as they came: the game code decides what they do.
    return sv_game_on_hit(s, slot, m) ? MSG_OK : MSG_IGNORED;
}

Verdict on_grenade(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketGrenade m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || !std::isfinite(m.fuse) || m.fuse < 0 || m.fuse > 5 ||
        !position_plausible(m.pos) || !finite3(m.velocity))
        return MSG_BAD;
    float speed2 =
        m.velocity[0] * m.velocity[0] + m.velocity[1] * m.velocity[1] + m.velocity[2] * m.velocity[2];
    // Compares the squared speed, which saves a root: the limit is a speed of 5. A velocity of (3,
    // 4, 0) gives 25 and passes, (3, 4, 1) gives 26 and is refused.
    if (speed2 > 25.0f)
        return MSG_BAD;
    // The message is passed by pointer, so what is relayed below is what the game code leaves in
    // it.
    if (!playing(s->players[slot]) || !sv_game_on_grenade(s, slot, &m))
        return MSG_IGNORED;
    sv_server_broadcast_message(s, m, slot);
    return MSG_OK;
}

Verdict on_set_tool(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketSetTool m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || m.tool > TOOL_GRENADE)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    if (!playing(p))
        return MSG_IGNORED;
    p.tool = m.tool;
    sv_server_broadcast_message(s, m, slot);
    return MSG_OK;
}

Verdict on_set_color(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketSetColor m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    // Being in the game is enough here, so dead players and spectators can set a colour too.
    // Building uses the stored one.
    if (p.state != SV_PLAYER_JOINED)
        return MSG_IGNORED;
    p.colour = m.colour;
    sv_server_broadcast_message(s, m, slot);
    return MSG_OK;
}

Verdict on_existing_player(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketExistingPlayer m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    bool team_ok = m.team == TEAM_1 || m.team == TEAM_2 || m.team == TEAM_SPECTATOR;
    if (m.player_id != slot || !team_ok || m.weapon > WEAPON_SHOTGUN)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    // A joined player may repeat this without harm, but a client still loading has not been sent
    // the state it answers, so that counts as bad.
    if (p.state != SV_PLAYER_WAITING)
        return p.state == SV_PLAYER_JOINED ? MSG_IGNORED : MSG_BAD;
    sanitise_name(s, slot, m.name, p.name);
    p.team = m.team;
    p.weapon = m.weapon;
    p.tool = TOOL_GUN;
    p.kills = 0;
    p.colour = m.colour;
    // Set before the two hooks run, so that they find a complete, joined player in the slot.
    p.state = SV_PLAYER_JOINED;
    sv_admin_on_join(s, slot);
    sv_game_on_join(s, slot);
    return MSG_OK;
}

// Rows of a block action other than a build: the heights that may go (never the two ground
// layers for digs of several blocks, never the bottom layer at all).
Verdict on_block_action(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketBlockAction m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || m.action > BLOCK_ACTION_SPADE || !sv_map_inside(m.x, m.y, m.z) ||
        m.z >= VOXEL_MAP_Z - 1)
        return MSG_BAD;
    // A single cell serves as both ends of the range that the game rules check.
    int32_t cell[3] = {m.x, m.y, m.z};
    if (!playing(s->players[slot]) || !sv_game_block_allowed(s, slot, m.action, cell, cell, 1))
        return MSG_IGNORED;
    ServerMap* map = &s->map;
    bool changed = false;
    if (m.action == BLOCK_ACTION_BUILD) {
        // The cell may have been filled while the message travelled; building over it would only
        // change its colour, so it is ignored.
        if (sv_map_solid(map, m.x, m.y, m.z))
            return MSG_IGNORED;
        sv_map_put(map, m.x, m.y, m.z, s->players[slot].colour);
        changed = true;
    } else if (m.action == BLOCK_ACTION_DESTROY) {
        if (!sv_map_solid(map, m.x, m.y, m.z))
            return MSG_IGNORED;
        sv_map_clear(map, m.x, m.y, m.z);
        changed = true;
    } else {
        // A spade dig at z 10 takes cells 9, 10 and 11 of the column. Empty cells are passed over,
        // and so are the two lowest layers.
        for (int z = m.z - 1; z <= m.z + 1; z++)
            if (z >= 0 && z < VOXEL_MAP_Z - 2 && sv_map_solid(map, m.x, m.y, z)) {
                sv_map_clear(map, m.x, m.y, z);
                changed = true;
            }
    }
    // An action without effect is neither reported to the game code nor sent to the others.
    if (!changed)
        return MSG_IGNORED;
    // Runs after the map was changed and before the relay, so the game code already sees the new
    // map.
    sv_game_block_done(s, slot, m.action, cell, 1);
    sv_server_broadcast_block_message(s, m);
    return MSG_OK;
}

Verdict on_block_line(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketBlockLine m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || !sv_map_inside(m.start[0], m.start[1], m.start[2]) ||
        !sv_map_inside(m.end[0], m.end[1], m.end[2]) || m.start[2] >= VOXEL_MAP_Z - 1 ||
        m.end[2] >= VOXEL_MAP_Z - 1)
        return MSG_BAD;
    if (!playing(s->players[slot]))
        return MSG_IGNORED;
    int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
    int n = protocol_block_line(m.start, m.end, cells);
    // The client pays for every cell of the line, also those already filled.
    if (n < 1 || !sv_game_block_allowed(s, slot, BLOCK_ACTION_BUILD, cells[0], cells[n - 1], n))
        return MSG_IGNORED;
    bool changed = false;
    // Cells already solid and those in the bottom layer are skipped, but the game code is still
    // given the full count: a line of 5 with 2 cells filled places 3 and is accounted as 5.
    for (int i = n - 1; i >= 0; i--)
        if (cells[i][2] < VOXEL_MAP_Z - 1 && !sv_map_solid(&s->map, cells[i][0], cells[i][1], cells[i][2])) {
            sv_map_put(&s->map, cells[i][0], cells[i][1], cells[i][2], s->players[slot].colour);
            changed = true;
        }
    if (!changed)
        return MSG_IGNORED;
    sv_game_block_done(s, slot, BLOCK_ACTION_BUILD, cells[n - 1], n);
    sv_server_broadcast_block_message(s, m);
    return MSG_OK;
}

Verdict on_chat(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketChatMessage m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || (m.type != CHAT_ALL && m.type != CHAT_TEAM))
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    if (!chat_allowed(p, &m))
        return MSG_IGNORED;
    if (sv_admin_chat(s, slot, m.text))
        return MSG_OK;  // a command, or a line the flood limit or a mute holds back
    LOG_INFO("<%s%s> %s", p.name[0] ? p.name : "?", m.type == CHAT_TEAM ? " (team)" : "", m.text);
    // No slot is left out, so the sender receives its own line as well. Team chat goes to those on
    // the sender's team only.
    sv_server_broadcast_message(s, m, -1, m.type == CHAT_TEAM, p.team);
    return MSG_OK;
}

Verdict on_weapon_reload(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketWeaponReload m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot)
        return MSG_BAD;
    if (!playing(s->players[slot]))
        return MSG_IGNORED;
    sv_game_on_reload(s, slot, m.ammo, m.reserve);
    return MSG_OK;
}

Verdict on_change_team(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketChangeTeam m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || (m.team != TEAM_1 && m.team != TEAM_2 && m.team != TEAM_SPECTATOR))
        return MSG_BAD;
    if (s->players[slot].state != SV_PLAYER_JOINED || !sv_admin_team_allowed(s, slot, m.team))
        return MSG_IGNORED;
    sv_game_on_change_team(s, slot, m.team);
    return MSG_OK;
}

Verdict on_change_weapon(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketChangeWeapon m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.player_id != slot || m.weapon > WEAPON_SHOTGUN)
        return MSG_BAD;
    if (s->players[slot].state != SV_PLAYER_JOINED)
        return MSG_IGNORED;
    sv_game_on_change_weapon(s, slot, m.weapon);
    return MSG_OK;
}

// Declared early because the answer about a cached map can end the download at once.
void finish_download(Server* s, int slot);

Verdict on_map_cached(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketMapCached m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    if (m.cached > 1)
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    // Only the first answer to a download counts, so a later one cannot end it a second time.
    if (p.state == SV_PLAYER_FREE || p.cache_answered)
        return MSG_IGNORED;
    // Set for a "no" as well, which lets stream_map begin without waiting out CACHE_ANSWER_WAIT.
    p.cache_answered = true;
    p.map_cached = m.cached != 0;
    if (p.map_cached)
        LOG_INFO("Client #%i holds the map already", slot);
    // If the waiting time ran out and the stream has already gone out in full, the slot is no
    // longer loading and only the flags are kept.
    if (p.map_cached && p.state == SV_PLAYER_LOADING)
        finish_download(s, slot);
    return MSG_OK;
}

Verdict on_echo_reply(Server* s, int slot, const uint8_t* data, size_t length) {
    ServerPlayer& p = s->players[slot];
    // The reply must repeat the request byte for byte, and each request can be answered once; a
    // reply that nobody asked for is bad.
    if (!p.echo_pending || length != p.echo_sent.size() ||
        (length && memcmp(data, p.echo_sent.data(), length)))
        return MSG_BAD;
    p.echo_pending = false;
    return MSG_OK;
}

Verdict on_version(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketVersionSend m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    p.version_known = true;
    p.client_id = m.client;
    p.client_version[0] = m.major, p.client_version[1] = m.minor, p.client_version[2] = m.revision;
    protocol_copy_text(p.client_os, sizeof p.client_os, m.os, sizeof m.os);
    // Control characters would break up the log line. The cast matters: where char is signed,
    // bytes above 127 are negative and would be replaced too.
    for (char* c = p.client_os; *c; c++)
        if (static_cast<unsigned char>(*c) < 32)
            *c = '?';
    LOG_INFO("Client #%i runs '%c' %i.%i.%i on %s", slot, m.client >= 32 && m.client < 127 ? m.client : '?',
             m.major, m.minor, m.revision, p.client_os);
    return MSG_OK;
}

Verdict on_ext_info(Server* s, int slot, const uint8_t* data, size_t length) {
    PacketExtInfo m;
    if (!packet_decode(data, length, &m))
        return MSG_BAD;
    ServerPlayer& p = s->players[slot];
    p.extensions_known = true;
    // Cleared first, so that a repeated list replaces the earlier one instead of adding to it. The
    // flag selects the form of world update the client is sent.
    p.ext_players_256 = false;
    for (int i = 0; i < m.count; i++)
        if (m.entries[i].id == EXTENSION_PLAYERS_256 && m.entries[i].version >= 1)
            p.ext_players_256 = true;
    return MSG_OK;
}

struct HandlerEntry {
    uint8_t id;
    Handler handler;
};

// Each message a client may send needs an entry here. An id without one gets no handler and counts
// as a bad message.
const HandlerEntry HANDLERS[] = {
    {PACKET_POSITION_DATA, on_position},
    {PACKET_ORIENTATION_DATA, on_orientation},
    {PACKET_INPUT_DATA, on_input},
    {PACKET_WEAPON_INPUT, on_weapon_input},
    {PACKET_HIT, on_hit},
    {PACKET_GRENADE, on_grenade},
    {PACKET_SET_TOOL, on_set_tool},
    {PACKET_SET_COLOR, on_set_color},
    {PACKET_EXISTING_PLAYER, on_existing_player},
    {PACKET_BLOCK_ACTION, on_block_action},
    {PACKET_BLOCK_LINE, on_block_line},
    {PACKET_CHAT_MESSAGE, on_chat},
    {PACKET_WEAPON_RELOAD, on_weapon_reload},
    {PACKET_CHANGE_TEAM, on_change_team},
    {PACKET_CHANGE_WEAPON, on_change_weapon},
    {PACKET_MAP_CACHED, on_map_cached},
    {PACKET_ECHO_REPLY, on_echo_reply},
    {PACKET_VERSION_SEND, on_version},
    {PACKET_EXT_INFO, on_ext_info},
};

Handler handler_for(uint8_t id) {
    for (const HandlerEntry& e : HANDLERS)
        if (e.id == id)
            return e.handler;
    return nullptr;
}

// --- Joining ----------------------------------------------------------------------------------

void send_state(Server* s, int slot) {
    // Sends the client everything it needs beyond the map, in an order it can follow: the game
    // state, the players already in the game, then the blocks changed since its copy of the map
    // was encoded.
    ServerPlayer& p = s->players[slot];
    PacketStateData state{};
    state.player_id = static_cast<uint8_t>(slot);
    state.fog_colour = s->config.fog_colour;
    for (int t = 0; t < 2; t++) {
        state.team_colour[t] = s->config.team[t].colour;
        const std::string& name = s->config.team[t].name;
        protocol_copy_text(state.team_name[t], sizeof state.team_name[t], name.c_str(), name.size());
    }
    sv_game_fill_state(s, &state);
    sv_server_send_message(s, slot, state);
    // From here on broadcasts reach this client directly, so the replay below only has to cover
    // changes made before this moment.
    p.state = SV_PLAYER_WAITING;

    // Every player already in the game, then the block changes made during the download.
    for (int i = 0, end = sv_server_slots(s); i < end; i++) {
        const ServerPlayer& other = s->players[i];
        if (i == slot || other.state != SV_PLAYER_JOINED)
            continue;
        PacketExistingPlayer e{
            static_cast<uint8_t>(i), other.team, other.weapon, other.tool, other.kills, other.colour, {}};
        memcpy(e.name, other.name, sizeof e.name);
        sv_server_send_message(s, slot, e);
    }
    // The change count at which the client's map was encoded. With a stream made at change 120 and
    // log entries 118, 121 and 125, the last two are sent.
    uint64_t held = p.stream ? p.stream->changes : s->map.changes;
    for (const Server::BlockMessage& change : s->block_log)
        if (change.changes > held)
            sv_server_send(s, slot, change.bytes.data(), change.bytes.size());
    sv_admin_loaded(s, slot);
}

void finish_download(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    // Must come before the reset: send_state reads from the stream which block changes the client
    // lacks.
    send_state(s, slot);
    p.stream.reset();
}

// Keeps the block messages that the newest stream and those still being sent lack.
void trim_block_log(Server* s) {
    // The map's kept stream counts even when nobody is loading it, because the next client may be
    // given it and will need the changes made since.
    uint64_t oldest = s->map.stream ? s->map.stream->changes : s->map.changes;
    for (const ServerPlayer& p : sv_server_players(s))
        if (p.state == SV_PLAYER_LOADING && p.stream)
            oldest = std::min(oldest, p.stream->changes);
    // Entries are appended with the map's running count, so the oldest are in front. With a kept
    // stream from change 130 and a client still loading one from 120, entries up to 120 go and 121
    // onwards stay.
    while (!s->block_log.empty() && s->block_log.front().changes <= oldest)
        s->block_log.pop_front();
}

void stream_map(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    if (!p.stream || (!p.cache_answered && s->now - p.stream_start < CACHE_ANSWER_WAIT))
        return;
    const std::vector<uint8_t>& zlib = p.stream->zlib;
    // One byte more than a chunk, for the message id in front.
    std::vector<uint8_t> packet(MAP_CHUNK_SIZE + 1);
    size_t budget = MAP_BYTES_PER_PASS;
    while (p.stream_sent < zlib.size() && budget > 0) {
        // The last chunk is whatever remains: a stream of 20000 bytes goes out as 8192, 8192 and
        // 3616.
        size_t n = std::min(MAP_CHUNK_SIZE, zlib.size() - p.stream_sent);
        size_t total =
            packet_encode_raw(PACKET_MAP_CHUNK, zlib.data() + p.stream_sent, n, packet.data(), packet.size());
        sv_server_send(s, slot, packet.data(), total);
        p.stream_sent += n;
        budget -= std::min(budget, n);
    }
    // The state follows in the same pass as the last chunk; both are sent reliably on one channel,
    // so they arrive in that order.
    if (p.stream_sent >= zlib.size())
        finish_download(s, slot);
}

void start_download(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    // The client keeps the stream it started with, even if the map is encoded again before it has
    // received all of it.
    p.stream = sv_map_stream(&s->map);
    p.stream_sent = 0;
    p.stream_start = s->now;
    // Both answers are cleared so that each download asks anew, also when a client already
    // connected is sent another map.
    p.map_cached = false;
    p.cache_answered = false;
    PacketMapStart start{static_cast<uint32_t>(p.stream->zlib.size()), true, p.stream->crc, {}};
    protocol_copy_text(start.name, sizeof start.name, s->map.name.c_str(), s->map.name.size());
    sv_server_send_message(s, slot, start);
}

// The version question, the extension list and an echo request go out with the connection.
void greet(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    uint8_t buffer[64];
    sv_server_send(s, slot, buffer, packet_encode_raw(PACKET_VERSION_GET, nullptr, 0, buffer, sizeof buffer));
    PacketExtInfo ext{3,
                      {{EXTENSION_PLAYERS_256, 1}, {EXTENSION_MESSAGE_TYPES, 1}, {EXTENSION_KICK_REASON, 1}}};
    sv_server_send_message(s, slot, ext);
    p.echo_sent.resize(ECHO_SIZE);
    // The counter gives each greeting its own token. Its 8 bytes are used twice to fill 16, and
    // the XOR with the index makes the second half differ from the first.
    uint64_t token = s->next_echo++ * 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < ECHO_SIZE; i++)
        p.echo_sent[i] = static_cast<uint8_t>(token >> (8 * (i % 8))) ^ static_cast<uint8_t>(i);
    p.echo_pending = true;
    sv_server_send(
        s, slot, buffer,
        packet_encode_raw(PACKET_ECHO_REQUEST, p.echo_sent.data(), ECHO_SIZE, buffer, sizeof buffer));
}

// --- Movement and world updates ----------------------------------------------------------------

void move_players(Server* s) {
    // Fixed steps make movement independent of how often the passes come; the remainder waits for
    // a later pass. With physics_time at 1.000 and now at 1.040 two steps run, to about 1.033, as
    // a third would end at 1.050.
    while (s->physics_time + SV_PHYSICS_STEP <= s->now) {
        s->physics_time += SV_PHYSICS_STEP;
        for (ServerPlayer& p : sv_server_players(s)) {
            if (!playing(p))
                continue;
            // The movement code works on its own body type, so the state is copied in, stepped and
            // copied back. Dead players and spectators are skipped and stay where they are.
            MovingBody body;
            memcpy(body.pos, p.pos, sizeof p.pos);
            memcpy(body.velocity, p.velocity, sizeof p.velocity);
            memcpy(body.orientation, p.orientation, sizeof p.orientation);
            body.input_keys = p.input_keys;
            // The secondary button means aiming only with the gun in hand.
            body.aiming = (p.weapon_input & WEAPON_INPUT_SECONDARY) && p.tool == TOOL_GUN;
            body.jump = p.jump, body.airborne = p.airborne, body.wade = p.wade;
            sv_physics_step(&s->map, &body, SV_PHYSICS_STEP);
            memcpy(p.pos, body.pos, sizeof p.pos);
            memcpy(p.velocity, body.velocity, sizeof p.velocity);
            p.jump = body.jump, p.airborne = body.airborne, p.wade = body.wade;
        }
    }
}

void send_world_updates(Server* s) {
    WorldUpdateEntry entries[PROTOCOL_MAX_PLAYERS];
    // Indexed by slot and zeroed, because this form carries no ids and a gap must still take its
    // place. With players alive in slots 0 and 5, the first form gets 6 entries and the second
    // only 2.
    WorldUpdateEntry slots[PROTOCOL_MAX_PLAYERS] = {};
    int count = 0, highest = -1;
    for (int i = 0, end = sv_server_slots(s); i < end; i++) {
        const ServerPlayer& p = s->players[i];
        if (p.state != SV_PLAYER_JOINED || !p.alive)
            continue;
        WorldUpdateEntry e{static_cast<uint8_t>(i),
                           {p.pos[0], p.pos[1], p.pos[2]},
                           {p.orientation[0], p.orientation[1], p.orientation[2]}};
        entries[count++] = e;
        slots[i] = e;
        highest = i;
    }
    if (count == 0)
        return;
    std::vector<uint8_t> form24(1 + 24 * PROTOCOL_MAX_PLAYERS), form25(1 + 25 * (PROTOCOL_MAX_PLAYERS + 1));
    size_t n24 = packet_world_update_encode_24(slots, highest + 1, form24.data(), form24.size());
    size_t n25 = packet_world_update_encode_25(entries, count, form25.data(), form25.size());
    for (int i = 0, end = sv_server_slots(s); i < end; i++) {
        const ServerPlayer& p = s->players[i];
        // Clients that have the state but have not joined yet get the updates too.
        if (!has_state(p))
            continue;
        // Sent unreliably in either form: a lost update is soon replaced by the next one, and
        // sending it again would only deliver old positions.
        if (p.ext_players_256)
            sv_server_send(s, i, form25.data(), n25, true);
        else
            sv_server_send(s, i, form24.data(), n24, true);
    }
}

// --- ENet ---------------------------------------------------------------------------------------

// The intercept hook carries no user pointer: each host finds its server here.
std::mutex registry_lock;
// Shared by all servers of the process, hence the lock. An entry is added once its host is open
// and removed before the host is destroyed, so a lookup cannot find a dead one.
std::vector<std::pair<ENetHost*, Server*>> registry;

Server* server_of(ENetHost* host) {
    std::lock_guard<std::mutex> guard(registry_lock);
    for (auto& entry : registry)
        if (entry.first == host)
            return entry.second;
    return nullptr;
}

// Ping and LAN queries arrive on the game port as raw datagrams; ENet never sees them.
int intercept(ENetHost* host, ENetEvent* /*event*/) {
    // Returning 1 tells ENet that the datagram is dealt with; 0 lets it go on as normal game
    // traffic. Tokens are tried before LAN queries.
    Server* s = server_of(host);
    if (!s)
        return 0;
    if (sv_register_token(s, host->receivedData, host->receivedDataLength))
        return 1;
    return sv_lan_answer(s, host->socket, &host->receivedAddress, host->receivedData,
                         host->receivedDataLength)
               ? 1
               : 0;
}

int slot_of(ENetPeer* peer) {
    // The peer's data holds the slot plus one, so that a peer never given a slot, whose data is
    // null, is told apart from slot 0 and yields -1.
    intptr_t v = reinterpret_cast<intptr_t>(peer->data);
    return v >= 1 && v <= PROTOCOL_MAX_PLAYERS ? static_cast<int>(v - 1) : -1;
}

void handle_event(Server* s, const ENetEvent& event) {
    switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT:
            sv_server_accept(s, event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE: {
            int slot = slot_of(event.peer);
            // The slot must still belong to this very peer: after a kick it may already be someone
            // else's.
            if (slot >= 0 && s->players[slot].peer == event.peer)
                sv_server_handle_packet(s, slot, event.packet->data, event.packet->dataLength);
            // ENet hands received packets over to the caller, so this one is freed even when no
            // slot took it.
            enet_packet_destroy(event.packet);
            break;
        }
        case ENET_EVENT_TYPE_DISCONNECT: {
            int slot = slot_of(event.peer);
            if (slot >= 0 && s->players[slot].peer == event.peer)
                sv_server_drop(s, slot);
            event.peer->data = nullptr;
            break;
        }
        default:
            break;
    }
}

// The range coder gains nothing on the map stream, which is zlib already, and coding it for
// several joining clients at once took the game thread for hundreds of milliseconds: datagrams
// this large (the stream's fragments fill them) go out as they are. Everything still decodes.
constexpr size_t COMPRESS_LIMIT = 1024;

size_t compress_small(void* context, const ENetBuffer* in, size_t count, size_t in_limit, enet_uint8* out,
                      size_t out_limit) {
    // ENet takes 0 as "not compressed" and sends the datagram as it is.
    if (in_limit > COMPRESS_LIMIT)
        return 0;
    return enet_range_coder_compress(context, in, count, in_limit, out, out_limit);
}

bool open_host(Server* s) {
    // ENet is set up once per process, however many servers it runs.
    static std::once_flag enet_once;
    std::call_once(enet_once, [] { enet_initialize(); });
    ENetAddress address{};
    address.host = ENET_HOST_ANY;
    if (!s->config.bind_address.empty() &&
        enet_address_set_host_ip(&address, s->config.bind_address.c_str()) != 0) {
        LOG_ERROR("Bad bind address '%s'", s->config.bind_address.c_str());
        return false;
    }
    address.port = s->config.port;
    // For 32 players this asks for 48 peers; the result is capped at what ENet's protocol can
    // number.
    size_t peers = std::min<size_t>(s->config.max_players + EXTRA_PEERS, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    // A single channel keeps all reliable messages in one order, which the join sequence depends
    // on.
    s->host = enet_host_create(&address, peers, 1, 0, 0);
    if (!s->host) {
        LOG_ERROR("Cannot open the game port %u", s->config.port);
        return false;
    }
    // Connect requests beyond this many from one address are dropped unanswered.
    s->host->duplicatePeers = static_cast<size_t>(s->config.max_connections_per_address);
    ENetCompressor compressor{enet_range_coder_create(), compress_small, enet_range_coder_decompress,
                              enet_range_coder_destroy};
    // Without a context the host simply runs uncompressed.
    if (compressor.context)
        enet_host_compress(s->host, &compressor);
    s->host->maximumPacketSize = MAX_PACKET;
    s->host->intercept = intercept;
    // With a configured port of 0 the system picks one. Reading it back puts the real port into
    // the config, where the log line and the registration take it from.
    ENetAddress bound{};
    if (enet_socket_get_address(s->host->socket, &bound) == 0)
        s->config.port = bound.port;
    {
        std::lock_guard<std::mutex> guard(registry_lock);
        registry.emplace_back(s->host, s);
    }
    LOG_INFO("Listening on UDP port %u", s->config.port);
    return true;
}

void close_host(Server* s) {
    if (!s->host)
        return;
    {
        std::lock_guard<std::mutex> guard(registry_lock);
        // Removed from the registry before the host is destroyed, so that intercept cannot find
        // this server through a host that is gone.
        registry.erase(
            std::remove_if(registry.begin(), registry.end(), [s](auto& e) { return e.second == s; }),
            registry.end());
    }
    enet_host_destroy(s->host);
    s->host = nullptr;
}

void count_bad(Server* s, int slot, uint8_t id, size_t length) {
    ServerPlayer& p = s->players[slot];
    s->bad_messages++;
    p.bad_messages++;
    if (p.bad_messages <= BAD_MESSAGE_LOG_LIMIT)
        LOG_WARN("Dropped a bad message from #%i: id %i, length %zu", slot, id, length);
    // With a limit of 10 the eleventh bad message disconnects. The kick clears the slot and its
    // count with it; the server's own total goes on. Slots without a peer are only counted.
    if (p.bad_messages > s->config.bad_message_limit && p.peer && p.state != SV_PLAYER_FREE) {
        LOG_WARN("Disconnecting #%i after %i bad messages", slot, p.bad_messages);
        sv_server_kick(s, slot, "Bad messages");
    }
}

}  // namespace

// Covers servers that are destroyed without a shutdown. After one, the registrar and the host are
// already gone and those calls do nothing.
Server::~Server() {
    sv_register_stop(this);
    sv_admin_close(this);
    close_host(this);
    sv_lan_close(this);
    sv_map_free(&map);
}

std::unique_ptr<Server> sv_server_create(const ServerConfig& config, bool listen) {
    auto s = std::make_unique<Server>();
    s->config = config;
    s->start_time = clock_seconds();
    // A failure here or below returns null, and the destructor then cleans up whatever was already
    // set up.
    if (!sv_admin_init(s.get(), listen) || !sv_map_load(&s->map, s->config))
        return nullptr;
    sv_game_init(s.get());
    sv_bots_start(s.get());
    sv_map_stream(&s->map);  // the first client should not wait for the encoding
    if (listen) {
        if (!open_host(s.get()))
            return nullptr;
        if (config.lan && !sv_lan_open(s.get())) {
            close_host(s.get());
            return nullptr;
        }
        // Has to follow open_host, since it copies the port, which may only be known once the
        // socket is bound.
        sv_register_start(s.get());
    }
    return s;
}

// True while a peer has not finished its disconnect (ENet takes a disconnecting peer off
// `connectedPeers` at once, so that count cannot tell).
static bool peers_leaving(const ENetHost* host) {
    // Connected peers count as well, so a false result means that the host has nobody at all; the
    // service pass uses that to tell when it is idle.
    for (size_t i = 0; i < host->peerCount; i++) {
        ENetPeerState state = host->peers[i].state;
        if (state != ENET_PEER_STATE_DISCONNECTED && state != ENET_PEER_STATE_ZOMBIE)
            return true;
    }
    return false;
}

void sv_server_shutdown(Server* s) {
    // Comes first, so that the lists stop sending players to a server that is about to close.
    sv_register_stop(s);
    if (s->host) {
        // Every peer, also those still in the handshake or refused and not yet gone.
        for (size_t i = 0; i < s->host->peerCount; i++)
            if (s->host->peers[i].state != ENET_PEER_STATE_DISCONNECTED)
                enet_peer_disconnect(&s->host->peers[i], DISCONNECT_SHUTDOWN);
        enet_host_flush(s->host);
        ENetEvent event;
        double deadline = clock_seconds() + s->config.shutdown_wait;
        // The disconnects need ENet to keep running until the peers confirm them, so it is
        // serviced in steps of 10 ms until all are gone or the configured wait is over. Messages
        // that still arrive are thrown away.
        while (peers_leaving(s->host) && clock_seconds() < deadline &&
               enet_host_service(s->host, &event, 10) >= 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        close_host(s);
    }
    sv_admin_close(s);
    sv_lan_close(s);
    sv_map_free(&s->map);
}

double sv_server_clock(const Server* s) {
    return (s->clock ? s->clock() : clock_seconds()) - s->start_time;
}

// Waits up to `wait_ms` for a datagram on the game socket or the LAN socket (-1: none).
static void wait_for_datagram(ENetSocket game, int lan, int wait_ms) {
    // Without a LAN socket only the first entry is polled.
    pollfd fds[2] = {{game, POLLIN, 0}, {lan, POLLIN, 0}};
    poll(fds, lan >= 0 ? 2 : 1, wait_ms);  // a signal ends the wait early, as it should
}

void sv_server_service(Server* s, int timeout_ms) {
    s->now = sv_server_clock(s);
    s->map.clock = s->now;
    sv_map_refresh(&s->map, s->now);
    if (s->host) {
        // How long the pass may sleep depends on who is there: at most 2 ms while a map is being
        // streamed, 10 ms with someone in a slot or connected, and SERVER_IDLE_WAIT_MS otherwise.
        auto players = sv_server_players(s);
        bool loading = std::any_of(players.begin(), players.end(),
                                   [](const ServerPlayer& p) { return p.state == SV_PLAYER_LOADING; });
        // With no one in a slot (players or bots) and no peer, nothing moves between world
        // updates: sleep until the next one or a datagram instead of ticking every 10 ms.
        bool idle = !peers_leaving(s->host) &&
                    std::all_of(players.begin(), players.end(),
                                [](const ServerPlayer& p) { return p.state == SV_PLAYER_FREE; });
        int wait_ms = static_cast<int>(std::ceil((s->next_world_update - s->now) * 1000.0));
        // The time to the next world update caps the wait as well, and an overdue update makes it
        // 0. With 25 ms to go and a client loading, the wait is 2 ms.
        wait_ms = std::clamp(wait_ms, 0, std::min(timeout_ms, loading ? 2 : idle ? SERVER_IDLE_WAIT_MS : 10));
        if (idle && wait_ms > 0) {
            // ENet would wake only for the game socket; this wait also ends when a LAN query
            // arrives. The waiting is then done, so ENet is asked without any.
            wait_for_datagram(s->host->socket, s->lan_socket, wait_ms);
            wait_ms = 0;
        }
        ENetEvent event;
        int got = enet_host_service(s->host, &event, static_cast<enet_uint32>(wait_ms));
        // Only the first call may wait. The rest empty the queue, so that a burst of messages is
        // handled in one pass.
        while (got > 0) {
            handle_event(s, event);
            got = enet_host_service(s->host, &event, 0);
        }
    }
    sv_lan_poll(s);
    // Read again because the wait above may have taken several milliseconds, and the steps below
    // go by the current time.
    s->now = sv_server_clock(s);
    s->map.clock = s->now;
    // Runs after the events, so clients that have just left no longer hold old entries back.
    trim_block_log(s);
    sv_register_update(s);
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++)
        if (s->players[slot].state == SV_PLAYER_LOADING && !s->players[slot].map_cached)
            stream_map(s, slot);
    sv_bots_update(s);
    move_players(s);
    sv_game_update(s);
    sv_admin_update(s);
    if (s->now >= s->next_world_update) {
        double period = 1.0 / s->config.world_update_rate;
        send_world_updates(s);
        // Adding to the old due time keeps the rate even: at 10 updates a second, one due at 5.00
        // and sent at 5.03 is followed at 5.10. After a stall until 5.50 the next is due at 5.50,
        // which avoids sending all the missed ones in a burst.
        s->next_world_update = std::max(s->next_world_update + period, s->now);
    }
    // Sends what this pass queued now, rather than when ENet is next serviced.
    if (s->host)
        enet_host_flush(s->host);
}

bool sv_server_handle_packet(Server* s, int slot, const uint8_t* data, size_t length) {
    if (slot < 0 || slot >= PROTOCOL_MAX_PLAYERS || s->players[slot].state == SV_PLAYER_FREE)
        return false;
    if (length == 0) {
        count_bad(s, slot, 0, 0);
        return false;
    }
    uint8_t id = data[0];
    int min = protocol_min_payload_from_client(id);
    Handler handler = handler_for(id);
    // The first byte is the id, so the payload is one shorter than the packet. A negative minimum
    // refuses the id altogether, and short payloads never reach a handler.
    if (!handler || min < 0 || length - 1 < static_cast<size_t>(min)) {
        count_bad(s, slot, id, length - 1);
        return false;
    }
    sv_admin_heard(s, slot, id);
    if (handler(s, slot, data + 1, length - 1) == MSG_BAD) {
        count_bad(s, slot, id, length - 1);
        return false;
    }
    return true;
}

int sv_server_accept(Server* s, ENetPeer* peer, uint32_t version) {
    // The bound is checked first, because the version comes from the client and indexes an array
    // of 8 entries.
    if (version >= 8 || !s->config.accept_version[version]) {
        LOG_INFO("Refused a client asking for protocol version %u", version);
        if (peer)
            enet_peer_disconnect(peer, DISCONNECT_WRONG_PROTOCOL);
        return -1;
    }
    if (peer && sv_admin_refused(s, peer))
        return -1;
    int slot = -1;
    // Bots take up player slots, so a full server is first asked to give one up for the newcomer;
    // the count is then taken again.
    if (sv_server_player_count(s) >= s->config.max_players)
        sv_bots_make_room(s);
    if (sv_server_player_count(s) < s->config.max_players)
        for (int i = 0; i < s->config.max_players && slot < 0; i++)
            if (s->players[i].state == SV_PLAYER_FREE)
                slot = i;
    if (slot < 0) {
        LOG_INFO("Refused a client: the server is full");
        if (peer)
            enet_peer_disconnect(peer, DISCONNECT_SERVER_FULL);
        return -1;
    }
    ServerPlayer& p = s->players[slot];
    // Resets the whole slot, so that nothing from its last occupant, such as keys, name or bad
    // message count, carries over.
    p = ServerPlayer{};
    p.state = SV_PLAYER_LOADING;
    p.peer = peer;
    p.version = version;
    p.connect_time = s->now;
    if (peer) {
        peer->data = reinterpret_cast<void*>(static_cast<intptr_t>(slot + 1));
        char ip[64] = "?";
        enet_address_get_host_ip(&peer->address, ip, sizeof ip);
        LOG_INFO("Client #%i connected from %s:%u with protocol version %u", slot, ip, peer->address.port,
                 version);
    }
    // The admin hook sees the new slot before anything is sent; the greeting then goes out ahead
    // of the map start.
    sv_admin_on_connect(s, slot);
    greet(s, slot);
    start_download(s, slot);
    return slot;
}

void sv_server_drop(Server* s, int slot) {
    ServerPlayer& p = s->players[slot];
    if (p.state == SV_PLAYER_FREE)
        return;
    LOG_INFO("Client #%i (%s) left", slot, p.name[0] ? p.name : "not joined");
    // Remembered here, as the reset below wipes the state.
    bool joined = p.state == SV_PLAYER_JOINED;
    if (joined)
        sv_game_on_leave(s, slot);
    sv_bots_forget(s, slot);
    sv_admin_on_leave(s, slot);
    p = ServerPlayer{};
    // Sent after the reset, so the slot itself is no longer among the receivers. A client that
    // never joined was never announced and leaves silently.
    if (joined)
        sv_server_broadcast_message(s, PacketPlayerLeft{static_cast<uint8_t>(slot)});
}

void sv_server_kick(Server* s, int slot, const char* reason, uint32_t code) {
    ServerPlayer& p = s->players[slot];
    if (p.state == SV_PLAYER_FREE)
        return;
    // The reason must be queued before the drop, which takes the peer out of the slot and with it
    // the way to reach the client.
    PacketChatMessage chat{SERVER_ID, CHAT_SYSTEM, {}};
    protocol_copy_text(chat.text, PROTOCOL_KICK_REASON_LENGTH + 1, reason, strlen(reason));
    sv_server_send_message(s, slot, chat);
    ENetPeer* peer = p.peer;
    sv_server_drop(s, slot);
    if (peer) {
        // This form of disconnect waits until the queued packets are out, so that the reason still
        // arrives. Clearing the data makes the later disconnect event find no slot.
        enet_peer_disconnect_later(peer, code);
        peer->data = nullptr;
    }
}

void sv_server_start_download(Server* s, int slot) {
    // Leaves the slot's state as it is; the map is only streamed while that is SV_PLAYER_LOADING.
    start_download(s, slot);
}

void sv_server_send(Server* s, int slot, const uint8_t* data, size_t length, bool unreliable) {
    if (length == 0 || slot < 0 || slot >= PROTOCOL_MAX_PLAYERS)
        return;
    ENetPeer* peer = s->players[slot].peer;
    // Slots without a network peer, such as bots, receive nothing; their messages are recorded if
    // a log is set.
    if (!peer) {
        if (s->sent_log)
            s->sent_log->emplace_back(slot, std::vector<uint8_t>(data, data + length));
        return;
    }
    if (peer->state != ENET_PEER_STATE_CONNECTED)
        return;  // leaving: its disconnect event is on the way
    ENetPacket* packet = enet_packet_create(data, length, unreliable ? 0 : ENET_PACKET_FLAG_RELIABLE);
    CHECK_ALLOCATION(packet);
    // ENet owns the packet once it is queued. If queueing fails it does not, and the packet has to
    // be freed here.
    if (enet_peer_send(peer, 0, packet) != 0) {
        LOG_WARN("Could not send message %i (%zu bytes) to #%i", data[0], length, slot);
        enet_packet_destroy(packet);
    }
}

void sv_server_broadcast(Server* s, const uint8_t* data, size_t length, int except, bool team_only,
                         uint8_t team) {
    for (int i = 0, end = sv_server_slots(s); i < end; i++) {
        const ServerPlayer& p = s->players[i];
        // Clients still loading are left out, as they receive the full state when their download
        // ends.
        if (i == except || !has_state(p) || (team_only && p.team != team))
            continue;
        sv_server_send(s, i, data, length);
    }
}

void sv_server_broadcast_block_change(Server* s, const uint8_t* data, size_t length) {
    s->block_changes++;
    sv_server_broadcast(s, data, length);
    // Tagged with the map's current change count, so the map has to be edited before this call.
    // Clients that are loading now are sent the entry when they finish, and trim_block_log drops
    // it once no stream needs it.
    s->block_log.push_back({s->map.changes, std::vector<uint8_t>(data, data + length)});
}

void sv_server_system_message(Server* s, int slot, const char* text) {
    // System chat from the server's own id would be taken as a kick reason; any other sender
    // id shows the text alone.
    PacketChatMessage chat{0, CHAT_SYSTEM, {}};
    protocol_copy_text(chat.text, sizeof chat.text, text, strlen(text));
    // A negative slot addresses everyone.
    if (slot < 0)
        sv_server_broadcast_message(s, chat);
    else
        sv_server_send_message(s, slot, chat);
}

int sv_server_player_count(const Server* s) {
    int n = 0;
    // Counts every taken slot, including bots and clients still loading, so a download already
    // holds its place against max_players.
    for (const ServerPlayer& p : sv_server_players(s))
        n += p.state != SV_PLAYER_FREE;
    return n;
}

}  // namespace sv
