/*
 * Plays the client's end of the game protocol over ENet: server packets change the shared game
 * state, the local player's changes go back, and joins and disconnects are run step by step.
 * network_init must come first, as it creates the host and fills the handler table.
 * network_join_start then begins a join that network_join_poll moves on: connect_step decides and
 * join_apply carries out the actions it returns. While a connection is held, network_update drains
 * ENet's events, hands each received packet to its handler through network_dispatch, and then
 * sends what changed. Sending depends on network_connected, and periodic reports also on
 * network_joined, which is set when the server creates the local player.
 */
#include "network.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <enet/enet.h>
#include <filesystem>
#include <future>
#include <libdeflate.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "connect.h"
#include "file.h"
#include "game.h"
#include "grenade.h"
#include "hud_state.h"
#include "log.h"
#include "chat.h"
#include "map.h"
#include "map_download.h"
#include "matrix.h"  // fog_color
#include "outbox.h"
#include "particle.h"
#include "player.h"
#include "sound.h"
#include "weapon.h"
#include "window.h"

// --- Constants ---------------------------------------------------------------------------------

constexpr int DISCONNECT_WAIT_MS = 3000;
// Least time between two position reports, in win_clock units. The player must also have moved
// more than 0.1 blocks, which send_local_state tests as 0.01 squared.
constexpr float POSITION_INTERVAL = 1.0f;
// Least time between two orientation reports, so a steady turn is not sent every frame.
constexpr float ORIENTATION_INTERVAL = 0.05f;
constexpr float ORIENTATION_MIN_ANGLE = 0.008726389f;  // half a degree
// Squared distance, so about a tenth of a block. A world update nearer than that to the known
// position leaves the position alone.
constexpr float WORLD_UPDATE_SNAP2 = 0.010000001f;
// Used for red, green and blue alike, which gives a grey block until a colour message replaces it.
constexpr uint8_t DEFAULT_BLOCK = 111;

// This client in PacketVersionSend.
constexpr uint8_t CLIENT_LETTER = 'C';
constexpr uint8_t CLIENT_VERSION[3] = {0, 1, 4};
// The trailing space separates this text from CLIENT_BUILD, which read_PacketVersionGet appends
// directly.
constexpr char CLIENT_OS_TEXT[] = "Cragfire (Windows) ";
constexpr char CLIENT_BUILD[] = "cf00104";  // seven characters

// --- Module state ------------------------------------------------------------------------------

NetworkStats network_stats[NETWORK_STATS_SECONDS];
// The win_clock time at which stats_tick last opened a new entry.
float network_stats_time = 0;
// True from the holding phase of a join, before the join is confirmed, because the server's
// messages must already be read and answered then.
bool network_connected = false;
bool network_joined = false;
// Filled by a system chat message with player id 255 and shown by handle_disconnect in place of
// the numeric reason. Each new connect request empties it, so an old reason is not shown for a
// later drop.
char network_kick_reason[PROTOCOL_KICK_REASON_LENGTH + 1];

using PacketHandler = void (*)(const uint8_t* payload, size_t length);

// Created once by network_init and kept from one connection to the next. It has a single peer
// slot.
static ENetHost* net_host = nullptr;
// Points into the host's own peer storage, so it is set to null and not freed. Null means there is
// neither a connection nor a request under way.
static ENetPeer* net_peer = nullptr;
static NetworkHandlers net_screen_handlers;
// Indexed by packet id, the first byte of a packet. A null entry makes network_dispatch reject the
// id.
static PacketHandler net_handlers[256];
// The extra byte holds the packet id in front of the payload. ENet copies the buffer into its
// packet, so it can be reused for the next message.
static uint8_t net_send_buffer[PROTOCOL_CLIENT_SEND_MAX + 1];
// The team picked before joining, held until network_choose_weapon sends it together with the
// weapon.
static uint8_t net_pending_team = TEAM_1;

// The join under way: its steps, where it goes, the lookup of a host name.
static struct {
    // Changed by connect_step and replaced by network_join_start, which carries the configured
    // times over into the new state.
    ConnectState state;
    char host[256];
    int port;
    ENetAddress address;
    std::future<bool> lookup;  // valid while a name is looked up
    // Shared with the helper thread, which writes the result here. The shared ownership keeps the
    // memory alive for the thread when the join drops its own pointer.
    std::shared_ptr<ENetAddress> found;
} net_join;

// What the periodic sends last reported.
static struct {
    // Compared with the player's present state, so that an unchanged value causes no message.
    uint8_t keys, buttons, tool;
    float pos[3];
    float pos_time;
    float orientation[3];
    float orientation_time;
} net_last;

// --- Helpers -----------------------------------------------------------------------------------

static double steady_seconds() {
    using namespace std::chrono;
    // A steady clock does not jump when the system time is changed, so the waits of a join keep
    // their length.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

static bool is_local(int id) {
    return id == local_player_id;
}

static void set_block_colour(Player* p, uint32_t colour) {
    p->block[0] = protocol_red(colour);
    p->block[1] = protocol_green(colour);
    p->block[2] = protocol_blue(colour);
}

static int block_colour_of(const Player* p) {
    return static_cast<int>(protocol_colour(p->block[0], p->block[1], p->block[2]));
}

// The same size limits the room in `out` and the characters taken from `name`.
static void copy_name(char* out, const char* name) {
    protocol_copy_text(out, PROTOCOL_NAME_SIZE, name, PROTOCOL_NAME_SIZE);
}

// Scales each channel from 0..255 to 0..1, so 51 becomes 0.2.
static void set_fog(uint32_t colour) {
    fog_color[0] = protocol_red(colour) / 255.0f;
    fog_color[1] = protocol_green(colour) / 255.0f;
    fog_color[2] = protocol_blue(colour) / 255.0f;
}

static void play_local(const Sound* sound) {
    sound_create(nullptr, SOUND_LOCAL, sound, 0, 0, 0);
}

static void play_at(const Sound* sound, float x, float y, float z) {
    sound_create(nullptr, SOUND_WORLD, sound, x, y, z);
}

// A block coordinate from the wire is only acted on inside the map.
static bool wire_block_inside(int32_t x, int32_t y, int32_t z) {
    // Height is the third coordinate on the wire but y in the map, so wire y is held against
    // MAP_SIZE_Z and wire z against MAP_SIZE_Y.
    return x >= 0 && x < MAP_SIZE_X && y >= 0 && y < MAP_SIZE_Z && z >= 0 && z < MAP_SIZE_Y;
}

// Looks the amounts up by the player's weapon, so `weapon` must be set before the call.
static void refill_weapon(Player* p) {
    p->ammo = weapon_ammo(p->weapon);
    p->ammo_reserved = weapon_ammo_reserved(p->weapon);
}

// Shared by the state data, the creation of the local player and the restock message, so all three
// give the same supplies.
static void restock_local() {
    local_player_health = 100;
    local_player_blocks = 50;
    local_player_grenades = 3;
    weapon_restock();
}

// --- Map download ------------------------------------------------------------------------------

static void read_PacketMapStart(const uint8_t* payload, size_t length) {
    PacketMapStart m;
    if (!packet_decode(payload, length, &m))
        return;
    map_download_start(m.size);
    // The player has to be created again on the new map. Until then send_local_state reports
    // nothing, and the next creation counts as a first one.
    network_joined = false;
    // The name and checksum are used with the long form alone. The reply tells the server whether
    // the map was found in the cache: 1 for yes, 0 for no.
    if (m.long_form) {
        LOG_INFO("map name: %s", m.name);
        LOG_INFO("map crc32: 0x%08X", m.crc);
        bool cached = map_download_use_cache(m.crc);
        if (network_connected)
            network_send_message(PacketMapCached{static_cast<uint8_t>(cached ? 1 : 0)});
    }
    // Players of the previous map are dropped; those on the new one are filled in again by their
    // own messages.
    players_reset_all();
    camera_mode = CAMERA_SELECTION;
}

static void read_PacketMapChunk(const uint8_t* payload, size_t length) {
    // Chunks have no fields to decode: the whole payload is map data, appended in order of
    // arrival. read_PacketStateData closes the download.
    map_download_append(payload, length);
}

// --- Message handlers --------------------------------------------------------------------------

static void read_PacketPositionData(const uint8_t* payload, size_t length) {
    PacketPositionData m;
    if (!packet_decode(payload, length, &m))
        return;
    float wire[3] = {m.x, m.y, m.z};
    // Sets the local position outright, without the distance threshold that world updates apply to
    // other players.
    protocol_pos_from_wire(wire, local_player()->pos);
}

static void read_PacketOrientationData(const uint8_t* payload, size_t length) {
    PacketOrientationData m;
    if (!packet_decode(payload, length, &m))
        return;
    float wire[3] = {m.x, m.y, m.z};
    protocol_dir_from_wire(wire, local_player()->orientation);
}

static void read_PacketWorldUpdate(const uint8_t* payload, size_t length) {
    WorldUpdateEntry entries[PROTOCOL_MAX_PLAYERS];
    // At most PROTOCOL_MAX_PLAYERS entries are written, and the loop runs over the number actually
    // decoded.
    int n = packet_world_update_decode(payload, length, entries, PROTOCOL_MAX_PLAYERS);
    for (int i = 0; i < n; i++) {
        int id = entries[i].player_id;
        Player* p = &players[id];
        // The local player's own entry is skipped, so that the server's view does not pull against
        // local movement. Slots that are empty or dead are left alone as well.
        if (!p->connected || !p->alive || is_local(id))
            continue;
        float pos[3];
        protocol_pos_from_wire(entries[i].pos, pos);
        float dx = pos[0] - p->pos[0], dy = pos[1] - p->pos[1], dz = pos[2] - p->pos[2];
        // A difference of 0.05 on all three axes gives 0.0075 and is ignored, while 0.06 on each
        // gives 0.0108 and moves the player. Small differences therefore cause no visible jerks.
        if (dx * dx + dy * dy + dz * dz > WORLD_UPDATE_SNAP2)
            memcpy(p->pos, pos, sizeof pos);
        // The look direction has no threshold and is taken from every accepted entry.
        protocol_dir_from_wire(entries[i].orientation, p->orientation);
    }
}

static void read_PacketInputData(const uint8_t* payload, size_t length) {
    PacketInputData m;
    if (!packet_decode(payload, length, &m))
        return;
    Player* p = &players[m.player_id];
    // The local player's keys come from its own input and are not overwritten. The jump flag below
    // is taken from the message for every player.
    if (!is_local(m.player_id))
        p->input_keys = m.keys;
    p->jump = (m.keys & INPUT_JUMP) ? 1 : 0;
}

static void read_PacketWeaponInput(const uint8_t* payload, size_t length) {
    PacketWeaponInput m;
    // The local player's buttons are its own input, so a message about them is ignored.
    if (!packet_decode(payload, length, &m) || is_local(m.player_id))
        return;
    Player* p = &players[m.player_id];
    p->input_buttons = m.input & (WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY);
    float now = win_clock();
    // The start time is set whenever the bit is present, so a message that repeats a held button
    // restarts it.
    if (m.input & WEAPON_INPUT_PRIMARY)
        p->start_lmb = now;
    if (m.input & WEAPON_INPUT_SECONDARY)
        p->start_rmb = now;
}

static void read_PacketSetHP(const uint8_t* payload, size_t length) {
    PacketSetHP m;
    if (!packet_decode(payload, length, &m))
        return;
    local_player_health = m.health;
    // Other damage types change the health without the hit sound and without a new damage time.
    if (m.type == DAMAGE_HIT) {
        local_player_last_damage_time = win_clock();
        play_local(&sound_hitplayer);
    }
    protocol_pos_from_wire(m.source, local_player_last_damage_source);
}

static void read_PacketGrenade(const uint8_t* payload, size_t length) {
    PacketGrenade m;
    if (!packet_decode(payload, length, &m))
        return;
    float pos[3], velocity[3];
    protocol_pos_from_wire(m.pos, pos);
    // A velocity has no origin, so it takes the direction conversion and not the one for
    // positions.
    protocol_dir_from_wire(m.velocity, velocity);
    grenade_add(m.player_id, m.fuse, pos, velocity);
}

static void read_PacketSetTool(const uint8_t* payload, size_t length) {
    PacketSetTool m;
    // A tool number past the last known tool is ignored and the player keeps the item held before.
    if (packet_decode(payload, length, &m) && m.tool <= TOOL_GRENADE)
        players[m.player_id].held_item = m.tool;
}

static void read_PacketSetColor(const uint8_t* payload, size_t length) {
    PacketSetColor m;
    if (packet_decode(payload, length, &m))
        set_block_colour(&players[m.player_id], m.colour);
}

// Callers must run this before they set `connected`, because the old flag tells a newcomer from a
// respawn. A player who is already connected gets no line.
static void announce_join(int id, const char* name, uint8_t team) {
    if (players[id].connected)
        return;
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof line, "%s joined the %s team", name, game_team_name(team));
    chat_push(0, PROTOCOL_COLOUR_RED, line);
}

static void read_PacketExistingPlayer(const uint8_t* payload, size_t length) {
    PacketExistingPlayer m;
    if (!packet_decode(payload, length, &m))
        return;
    // Has to come before the slot is reset and marked connected below, or the newcomer would not
    // be announced.
    announce_join(m.player_id, m.name, m.team);
    player_reset(m.player_id);
    Player* p = &players[m.player_id];
    p->alive = p->connected = 1;
    p->team = m.team;
    p->weapon = m.weapon;
    // The slot was just reset, so there is no earlier tool to keep: an unknown number becomes the
    // gun, where read_PacketSetTool would ignore it.
    p->held_item = m.tool <= TOOL_GRENADE ? m.tool : static_cast<uint8_t>(TOOL_GUN);
    p->score = m.kills;
    set_block_colour(p, m.colour);
    copy_name(p->name, m.name);
    // Works from the weapon assigned above.
    refill_weapon(p);
}

// Registered so that this id is logged as unexpected and not as an invalid packet.
static void read_ShortPlayerDataPacket(const uint8_t*, size_t) {
    LOG_WARN("Unexpected ShortPlayerDataPacket");
}

static void read_PacketMoveObject(const uint8_t* payload, size_t length) {
    PacketMoveObject m;
    if (!packet_decode(payload, length, &m))
        return;
    if (gamemode.mode == GAMEMODE_CTF) {
        // The object ids run from the two intels to the two bases, so the first comparison picks
        // out the intels and the second the bases.
        if (m.object_id <= CTF_INTEL_2) {
            // Objective positions stay in the wire frame here; they are copied without the
            // conversion that player positions get.
            memcpy(gamemode.ctf.intel_pos[m.object_id], m.pos, sizeof m.pos);
            // Clears the carried bit, since an intel placed at a position is no longer held. For
            // object 1 the mask clears bit 1 and leaves bit 0 as it was.
            gamemode.ctf.intel_flags &= static_cast<uint8_t>(~(1 << m.object_id));
        } else if (m.object_id <= CTF_BASE_2) {
            memcpy(gamemode.ctf.base[m.object_id - CTF_BASE_1], m.pos, sizeof m.pos);
        }
    } else if (gamemode.mode == GAMEMODE_TC && m.object_id < gamemode.tc.count) {
        // The index was checked against the count the server sent with the state data. The message
        // sets both the place and the owner.
        Territory& t = gamemode.tc.territory[m.object_id];
        memcpy(t.pos, m.pos, sizeof m.pos);
        t.team = m.team;
    }
}

static void read_PacketCreatePlayer(const uint8_t* payload, size_t length) {
    PacketCreatePlayer m;
    if (!packet_decode(payload, length, &m))
        return;
    announce_join(m.player_id, m.name, m.team);
    player_reset(m.player_id);
    Player* p = &players[m.player_id];
    p->team = m.team;
    p->weapon = m.weapon;
    p->held_item = TOOL_GUN;
    p->alive = p->connected = 1;
    protocol_pos_from_wire(m.pos, p->pos);
    copy_name(p->name, m.name);
    // Team 1 looks along positive x; the other team, and a spectator too, looks along negative x.
    float x = m.team == TEAM_1 ? 1.0f : -1.0f;
    float facing[3] = {x, 0.0f, 0.0f};
    memcpy(p->orientation, facing, sizeof facing);
    // The smoothed direction is set as well, so that smoothing starts from the new facing and does
    // not swing round from an old one.
    memcpy(p->orientation_smooth, facing, sizeof facing);
    p->block[0] = p->block[1] = p->block[2] = DEFAULT_BLOCK;
    refill_weapon(p);
    // What follows concerns the camera, the selection screen and the supplies, which exist for the
    // local player alone.
    if (!is_local(m.player_id))
        return;
    if (m.team == TEAM_SPECTATOR) {
        camera_mode = CAMERA_SPECTATOR;
        // The free camera starts where the server placed the player.
        camera_x = p->pos[0], camera_y = p->pos[1], camera_z = p->pos[2];
    } else {
        camera_mode = CAMERA_FPS;
    }
    // Radians, close to a quarter and three quarters of a full turn: half a turn apart, like the
    // two facing directions above.
    camera_rot_x = m.team == TEAM_1 ? 1.57075f : 4.71225f;
    camera_rot_y = 1.57075f;
    // The first creation after a map start: the server kept the player's team over a map
    // change, so the team selection the new game state opened is closed. Once joined, a
    // respawn leaves a selection the player opened alone.
    if (!network_joined)
        selection_mode = SELECTION_NONE;
    // Set after the test above, which needs the value from before this creation. From now on
    // send_local_state reports the player.
    network_joined = true;
    restock_local();
    local_player_previous_tool = TOOL_GUN;
}

// Removes a block that a dig took away and lets what rested on it fall.
static void remove_block(int x, int y, int z) {
    map_put(x, y, z, MAP_AIR);
    map_queue_collapse(x, y, z);
}

// Adding 0.5 moves the burst from the cell's corner to its centre. The colour is a parameter
// because the caller must read it before the block is removed.
static void debris_at(int colour, int x, int y, int z) {
    particle_create(colour, x + 0.5f, y + 0.5f, z + 0.5f, 2.5f, 1.0f, 8, 0.1f, 0.25f);
}

static void read_PacketBlockAction(const uint8_t* payload, size_t length) {
    PacketBlockAction m;
    // Both a short packet and a cell outside the map end here, before any coordinate is used.
    if (!packet_decode(payload, length, &m) || !wire_block_inside(m.x, m.y, m.z))
        return;
    const int32_t wire[3] = {m.x, m.y, m.z};
    int cell[3];
    protocol_cell_from_wire(wire, cell);
    int x = cell[0], y = cell[1], z = cell[2];
    switch (m.action) {
        case BLOCK_ACTION_BUILD:
            // The message has no colour of its own: the block takes the builder's current one, as
            // last set by a colour message or on creation.
            map_put(x, y, z, block_colour_of(&players[m.player_id]));
            play_at(&sound_build, x + 0.5f, y + 0.5f, z + 0.5f);
            break;
        case BLOCK_ACTION_DESTROY:
            // The bottom layer, height 0, cannot be dug away.
            if (y > 0) {
                // Read before the removal, for afterwards the cell holds air and the debris would
                // lose its colour.
                int colour = map_colour_at(x, y, z);
                remove_block(x, y, z);
                debris_at(colour, x, y, z);
            }
            break;
        case BLOCK_ACTION_SPADE:
            // Takes a column of three cells from the top down: for y = 10 the heights 11, 10 and
            // 9. One burst of debris comes from the middle cell.
            for (int h = y + 1; h >= y - 1; h--) {
                // The two lowest layers are kept, so a dig at y = 2 removes heights 3 and 2 and
                // skips 1.
                if (h <= 1)
                    continue;
                int colour = map_colour_at(x, h, z);
                remove_block(x, h, z);
                if (h == y)
                    debris_at(colour, x, h, z);
            }
            break;
        case BLOCK_ACTION_GRENADE:
            // Clears the cube of 27 cells around the centre, again without the two lowest layers.
            // With y = 2 the layer at height 1 drops out and 18 cells remain.
            for (int h = y - 1; h <= y + 1; h++)
                for (int bx = x - 1; bx <= x + 1; bx++)
                    for (int bz = z - 1; bz <= z + 1; bz++)
                        if (h > 1)
                            remove_block(bx, h, bz);
            break;
        default:
            break;
    }
}

static void read_PacketBlockLine(const uint8_t* payload, size_t length) {
    PacketBlockLine m;
    // Both ends must lie inside the map; otherwise the whole line is dropped, not shortened.
    if (!packet_decode(payload, length, &m) || !wire_block_inside(m.start[0], m.start[1], m.start[2]) ||
        !wire_block_inside(m.end[0], m.end[1], m.end[2]))
        return;
    int colour = block_colour_of(&players[m.player_id]);
    // A line of one cell is written straight away, even over an existing block. The longer line
    // below fills empty cells and nothing else.
    if (m.start[0] == m.end[0] && m.start[1] == m.end[1] && m.start[2] == m.end[2]) {
        int cell[3];
        protocol_cell_from_wire(m.start, cell);
        map_put(cell[0], cell[1], cell[2], colour);
    } else {
        // The server walks the same cells (the shared walk of the protocol module).
        int32_t cells[PROTOCOL_BLOCK_LINE_MAX][3];
        int n = protocol_block_line(m.start, m.end, cells);
        for (int i = n - 1; i >= 0; i--) {
            int cell[3];
            protocol_cell_from_wire(cells[i], cell);
            // Blocks already in the way keep their colour.
            if (map_is_empty(cell[0], cell[1], cell[2]))
                map_put(cell[0], cell[1], cell[2], colour);
        }
    }
    float sx = static_cast<float>(m.start[0]), sy = static_cast<float>(m.start[1]),
          sz = static_cast<float>(m.start[2]);
    float ex = static_cast<float>(m.end[0]), ey = static_cast<float>(m.end[1]),
          ez = static_cast<float>(m.end[2]);
    // Plays at the middle of the line in map coordinates, where height is 63 minus wire z; the sum
    // of two heights is thus 126 - sz - ez. For wire heights 60 and 62 that is (126 - 122) / 2 =
    // 2, midway between 3 and 1. Wire y becomes map z.
    play_at(&sound_build, (sx + ex) / 2 + 0.5f, (126 - sz - ez) / 2 + 0.5f, (sy + ey) / 2 + 0.5f);
}

static void read_PacketStateData(const uint8_t* payload, size_t length) {
    PacketStateData m;
    if (!packet_decode(payload, length, &m))
        return;
    game_set_team(&team_1, m.team_name[0], m.team_colour[0]);
    game_set_team(&team_2, m.team_name[1], m.team_colour[1]);
    set_fog(m.fog_colour);
    // The mode's data is copied whole, which replaces scores, positions and holders from an
    // earlier game.
    if (m.gamemode == GAMEMODE_CTF) {
        gamemode.mode = GAMEMODE_CTF;
        gamemode.ctf = m.ctf;
    } else if (m.gamemode == GAMEMODE_TC) {
        gamemode.mode = GAMEMODE_TC;
        gamemode.tc = m.tc;
    } else {
        // The previous mode and its data stay in place, and the rest of the message is still
        // applied.
        LOG_ERROR("Unknown gamemode!");
    }
    play_local(&sound_intro);
    // Set before local_player() is used below, so that the block colour goes to the player the
    // server has just assigned.
    local_player_id = m.player_id;
    restock_local();
    camera_mode = CAMERA_SELECTION;
    Player* p = local_player();
    p->block[0] = p->block[1] = p->block[2] = DEFAULT_BLOCK;
    // Opens the team choice. If the server creates the player unasked, as after a map change,
    // read_PacketCreatePlayer closes it again.
    selection_mode = SELECTION_TEAM;
    popup_show("", 0.0f, 0);
    // The state data marks the end of the map's chunks, so the download is completed here.
    map_download_finish();
}

static void read_PacketKillAction(const uint8_t* payload, size_t length) {
    PacketKillAction m;
    // Kill types past the last known one are dropped entirely, so nobody dies or scores from them.
    if (!packet_decode(payload, length, &m) || m.kill_type > KILL_WEAPON_CHANGE)
        return;
    Player* victim = &players[m.victim_id];
    Player* killer = &players[m.killer_id];
    if (is_local(m.victim_id)) {
        local_player_death_time = win_clock();
        local_player_respawn_time = m.respawn_time;
        countdown_last = 255;
        play_local(&sound_death);
        // A player who caused their own death has no attacker to point at or look towards, so the
        // damage source stays unchanged and the death camera gets zeros.
        if (m.killer_id != m.victim_id) {
            // Reuses the time read above, so that the death and its damage mark carry exactly the
            // same moment.
            local_player_last_damage_time = local_player_death_time;
            memcpy(local_player_last_damage_source, killer->pos, sizeof killer->pos);
            camera_death_start(local_player_id, killer->pos[0], killer->pos[1], killer->pos[2]);
        } else {
            camera_death_start(local_player_id, 0.0f, 0.0f, 0.0f);
        }
    }
    victim->alive = 0;
    // Keys and buttons are released, so that a dead player does not go on walking or firing.
    victim->input_keys = 0;
    victim->input_buttons = 0;
    // Killing oneself earns no point.
    if (m.killer_id != m.victim_id)
        killer->score++;
    char line[CHAT_LINE_SIZE];
    if (protocol_kill_text(line, sizeof line, m.kill_type, killer->name, victim->name, killer->weapon))
        LOG_INFO("%s", line);  // the kill feed is not logged with the chat
    int colour = protocol_kill_colour(static_cast<uint8_t>(local_player_id), m.killer_id, m.victim_id,
                                      killer->team, static_cast<uint32_t>(game_team_colour(TEAM_1)),
                                      static_cast<uint32_t>(game_team_colour(TEAM_2)));
    // A negative colour means that the line is not shown. The first argument 1 selects the kill
    // feed, where ordinary chat uses 0.
    if (colour >= 0)
        chat_push(1, colour, line);
}

static void read_PacketChatMessage(const uint8_t* payload, size_t length) {
    PacketChatMessage m;
    if (!packet_decode(payload, length, &m))
        return;
    const Player* sender = &players[m.player_id];
    char line[2 * CHAT_LINE_SIZE];  // chat_push cuts the line to 255 characters
    switch (m.type) {
        case CHAT_ALL:
        case CHAT_TEAM: {
            // An unconnected sender has no name or team to show, so the line below starts with the
            // colon.
            if (sender->connected) {
                char prefix[64];
                if (sender->team == TEAM_SPECTATOR)
                    snprintf(prefix, sizeof prefix, "%s (Spectator)", sender->name);
                else
                    snprintf(prefix, sizeof prefix, "%s (%s)", sender->name, game_team_name(sender->team));
                snprintf(line, sizeof line, "%s: %s", prefix, m.text);
            } else {
                snprintf(line, sizeof line, ": %s", m.text);
            }
            int colour = PROTOCOL_COLOUR_WHITE;
            // Without a connected sender there is no team to take the colour from, so the local
            // player's team is used.
            if (m.type == CHAT_TEAM)
                colour = game_team_colour(sender->connected ? sender->team : local_player()->team);
            chat_push(0, colour, line);
            break;
        }
        case CHAT_SYSTEM:
            // Player id 255 marks the reason for a kick. It is stored, not shown, because
            // handle_disconnect displays it when the connection ends.
            if (m.player_id == 255)
                protocol_copy_text(network_kick_reason, sizeof network_kick_reason, m.text,
                                   PROTOCOL_KICK_REASON_LENGTH);
            else
                chat_push(0, PROTOCOL_COLOUR_RED, m.text);
            break;
        case CHAT_BIG:
            popup_show(m.text, 5.0f, PROTOCOL_COLOUR_RED);
            break;
        case CHAT_INFO:
            popup_show(m.text, 5.0f, PROTOCOL_COLOUR_WHITE);
            break;
        case CHAT_WARNING:
            play_local(&sound_beep1);
            popup_show(m.text, 5.0f, PROTOCOL_COLOUR_YELLOW);
            break;
        case CHAT_ERROR:
            play_local(&sound_beep2);
            popup_show(m.text, 5.0f, PROTOCOL_COLOUR_RED);
            break;
        // An unknown type is still shown, in white and without a sender.
        default:
            chat_push(0, PROTOCOL_COLOUR_WHITE, m.text);
            break;
    }
}

static void read_PacketPlayerLeft(const uint8_t* payload, size_t length) {
    PacketPlayerLeft m;
    if (!packet_decode(payload, length, &m))
        return;
    Player* p = &players[m.player_id];
    // The flags are cleared but the name stays in the slot, so the line below can still use it.
    p->alive = p->connected = 0;
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof line, "%s disconnected", p->name);
    chat_push(0, PROTOCOL_COLOUR_RED, line);
}

static void announce_win(const char* team_name) {
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof line, "%s Team Wins!", team_name);
    popup_show(line, 5.0f, PROTOCOL_COLOUR_RED);
}

// The map grid cell (0..7, 64 blocks each) of a wire-frame coordinate; the server's floats may
// lie anywhere, so they are held to the map before the conversion.
static int grid_cell(float v) {
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up in cell 0.
    if (!(v >= 0.0f))
        return 0;
    // The cap comes before the conversion because turning a float too large for an int into one is
    // undefined. An ordinary value such as 130 gives 130 / 64 = 2.03, cell 2.
    return v >= 511.0f ? 7 : static_cast<int>(v / 64.0f);
}

static void read_PacketTerritoryCapture(const uint8_t* payload, size_t length) {
    PacketTerritoryCapture m;
    // The index is checked against the count of the current game, and the message has no meaning
    // outside territory mode.
    if (!packet_decode(payload, length, &m) || gamemode.mode != GAMEMODE_TC ||
        m.territory >= gamemode.tc.count)
        return;
    Territory& t = gamemode.tc.territory[m.territory];
    t.team = m.team;
    play_local(m.winning ? &sound_horn : &sound_pickup);
    // Every team value other than TEAM_2 shows the first team's name.
    const char* name = m.team == TEAM_2 ? team_2.name : team_1.name;
    char line[CHAT_LINE_SIZE];
    // The letter comes from x and the digit from y: a territory at (130, 70) lies in cells 2 and 1
    // and is called C2.
    snprintf(line, sizeof line, "%s have captured %c%c", name, 'A' + grid_cell(t.pos[0]),
             '1' + grid_cell(t.pos[1]));
    chat_push(0, PROTOCOL_COLOUR_RED, line);
    if (m.winning)
        announce_win(name);
}

static void read_PacketProgressBar(const uint8_t* payload, size_t length) {
    PacketProgressBar m;
    if (!packet_decode(payload, length, &m) || gamemode.mode != GAMEMODE_TC ||
        m.territory >= gamemode.tc.count)
        return;
    progressbar.tent = m.territory;
    progressbar.team = m.team;
    progressbar.rate = m.rate;
    // Holds the value to 0..1, so 1.4 becomes 1 and -0.2 becomes 0. Infinity and NaN count as no
    // progress.
    progressbar.progress = std::isfinite(m.progress) ? fminf(fmaxf(m.progress, 0.0f), 1.0f) : 0.0f;
    progressbar.update = win_clock();
}

static void read_PacketIntelCapture(const uint8_t* payload, size_t length) {
    PacketIntelCapture m;
    if (!packet_decode(payload, length, &m) || gamemode.mode != GAMEMODE_CTF)
        return;
    Player* p = &players[m.player_id];
    // The team is used as an index and in 1 - team below, which works for the two playing teams
    // alone; a spectator is refused here.
    if (p->team != TEAM_1 && p->team != TEAM_2)
        return;
    gamemode.ctf.score[p->team]++;
    char line[CHAT_LINE_SIZE];
    // The captured intel is the opponents': 1 - team turns 0 into 1 and 1 into 0.
    snprintf(line, sizeof line, "%s has captured the %s Intel", p->name, game_team_name(1 - p->team));
    play_local(m.winning ? &sound_horn : &sound_pickup);
    // A capture is worth ten points to the player and, above, one to the team.
    p->score += 10;
    chat_push(0, PROTOCOL_COLOUR_RED, line);
    // Both team scores go back to zero after the announcement, so counting starts afresh on the
    // same map.
    if (m.winning) {
        announce_win(game_team_name(p->team));
        gamemode.ctf.score[0] = gamemode.ctf.score[1] = 0;
    }
}

static void read_PacketIntelPickup(const uint8_t* payload, size_t length) {
    PacketIntelPickup m;
    if (!packet_decode(payload, length, &m) || gamemode.mode != GAMEMODE_CTF)
        return;
    Player* p = &players[m.player_id];
    if (p->team != TEAM_1 && p->team != TEAM_2)
        return;
    int intel = 1 - p->team;  // the other team's intel
    // One bit for each intel marks it as carried. A player of team 0 takes intel 1 and sets bit 1;
    // read_PacketIntelDrop and read_PacketMoveObject clear it.
    gamemode.ctf.intel_flags |= static_cast<uint8_t>(1 << intel);
    gamemode.ctf.intel_holder[intel] = m.player_id;
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof line, "%s has the %s Intel", p->name, game_team_name(static_cast<uint8_t>(intel)));
    chat_push(0, PROTOCOL_COLOUR_RED, line);
    play_local(&sound_pickup);
}

static void read_PacketIntelDrop(const uint8_t* payload, size_t length) {
    PacketIntelDrop m;
    if (!packet_decode(payload, length, &m) || gamemode.mode != GAMEMODE_CTF)
        return;
    Player* p = &players[m.player_id];
    if (p->team != TEAM_1 && p->team != TEAM_2)
        return;
    int intel = 1 - p->team;
    // Undoes what the pickup set and notes where the intel now lies. The holder entry is left as
    // it was, so the bit must be tested before the holder is used.
    gamemode.ctf.intel_flags &= static_cast<uint8_t>(~(1 << intel));
    memcpy(gamemode.ctf.intel_pos[intel], m.pos, sizeof m.pos);
    char line[CHAT_LINE_SIZE];
    snprintf(line, sizeof line, "%s has dropped the %s Intel", p->name,
             game_team_name(static_cast<uint8_t>(intel)));
    chat_push(0, PROTOCOL_COLOUR_RED, line);
}

static void read_PacketRestock(const uint8_t*, size_t) {
    restock_local();
    play_local(&sound_switch);
}

static void read_PacketFogColor(const uint8_t* payload, size_t length) {
    PacketFogColor m;
    if (packet_decode(payload, length, &m))
        set_fog(m.colour);
}

static const Sound* reload_sound(uint8_t weapon) {
    switch (weapon) {
        case WEAPON_RIFLE:
            return &sound_semi_reload;
        case WEAPON_SMG:
            return &sound_smg_reload;
        case WEAPON_SHOTGUN:
            return &sound_shotgun_reload;
        default:
            return nullptr;
    }
}

static void read_PacketWeaponReload(const uint8_t* payload, size_t length) {
    PacketWeaponReload m;
    if (!packet_decode(payload, length, &m))
        return;
    // The local player gets the server's exact amounts. For others the numbers are ignored: they
    // get the reload sound and a full load for their weapon.
    if (is_local(m.player_id)) {
        local_player_ammo = m.ammo;
        local_player_ammo_reserved = m.reserve;
        return;
    }
    Player* p = &players[m.player_id];
    SoundSource* source =
        sound_create(nullptr, SOUND_WORLD, reload_sound(p->weapon), p->pos[0], p->pos[1], p->pos[2]);
    // sound_create may return no source. When there is one, it is tagged with the player who
    // reloads.
    if (source)
        source->player = m.player_id;
    refill_weapon(p);
}

static void read_ChangeWeaponPacket(const uint8_t* payload, size_t length) {
    PacketChangeWeapon m;
    if (!packet_decode(payload, length, &m))
        return;
    if (is_local(m.player_id))
        LOG_WARN("Unexpected ChangeWeaponPacket");
    else
        players[m.player_id].weapon = m.weapon;
}

static void read_PacketEchoRequest(const uint8_t* payload, size_t length) {
    if (!network_connected)
        return;
    // Tested before the call so that an oversized request is a warning here and not a send error;
    // network_send has the same limit.
    if (length > PROTOCOL_CLIENT_SEND_MAX) {
        LOG_WARN("Echo request of %zu bytes does not fit the send buffer; not answered", length);
        return;
    }
    // The payload goes back byte for byte; the packet id is the one thing that changes.
    network_send(PACKET_ECHO_REPLY, payload, length);
}

static void read_PacketVersionGet(const uint8_t*, size_t) {
    if (!network_connected)
        return;
    PacketVersionSend v{CLIENT_LETTER, CLIENT_VERSION[0], CLIENT_VERSION[1], CLIENT_VERSION[2], {}};
    // snprintf cuts the joined text to the field's size and keeps it terminated.
    snprintf(v.os, sizeof v.os, "%s%s", CLIENT_OS_TEXT, CLIENT_BUILD);
    network_send_message(v);
}

static void read_PacketExtInfo(const uint8_t* payload, size_t length) {
    PacketExtInfo m;
    if (!packet_decode(payload, length, &m))
        return;
    if (m.count == 0)
        LOG_INFO("Server does not support extensions");
    else
        LOG_INFO("Server supports the following extensions:");
    for (int i = 0; i < m.count; i++)
        LOG_INFO("Extension 0x%02X of version %i%s", m.entries[i].id, m.entries[i].version,
                 m.entries[i].id >= EXTENSION_PACKETLESS_FIRST ? " (which is packetless)" : "");
    if (network_connected) {
        // Answers with this client's own three extensions, each at version 1, whatever the server
        // listed.
        PacketExtInfo ours{
            3, {{EXTENSION_PLAYERS_256, 1}, {EXTENSION_MESSAGE_TYPES, 1}, {EXTENSION_KICK_REASON, 1}}};
        network_send_message(ours);
    }
}

struct HandlerEntry {
    uint8_t id;
    PacketHandler handler;
};

// network_init copies this table into net_handlers. A new kind of server packet needs a row here,
// or network_dispatch rejects its id.
static const HandlerEntry HANDLERS[] = {
    {PACKET_POSITION_DATA, read_PacketPositionData},
    {PACKET_ORIENTATION_DATA, read_PacketOrientationData},
    {PACKET_WORLD_UPDATE, read_PacketWorldUpdate},
    {PACKET_INPUT_DATA, read_PacketInputData},
    {PACKET_WEAPON_INPUT, read_PacketWeaponInput},
    {PACKET_SET_HP, read_PacketSetHP},
    {PACKET_GRENADE, read_PacketGrenade},
    {PACKET_SET_TOOL, read_PacketSetTool},
    {PACKET_SET_COLOR, read_PacketSetColor},
    {PACKET_EXISTING_PLAYER, read_PacketExistingPlayer},
    {PACKET_SHORT_PLAYER_DATA, read_ShortPlayerDataPacket},
    {PACKET_MOVE_OBJECT, read_PacketMoveObject},
    {PACKET_CREATE_PLAYER, read_PacketCreatePlayer},
    {PACKET_BLOCK_ACTION, read_PacketBlockAction},
    {PACKET_BLOCK_LINE, read_PacketBlockLine},
    {PACKET_STATE_DATA, read_PacketStateData},
    {PACKET_KILL_ACTION, read_PacketKillAction},
    {PACKET_CHAT_MESSAGE, read_PacketChatMessage},
    {PACKET_MAP_START, read_PacketMapStart},
    {PACKET_MAP_CHUNK, read_PacketMapChunk},
    {PACKET_PLAYER_LEFT, read_PacketPlayerLeft},
    {PACKET_TERRITORY_CAPTURE, read_PacketTerritoryCapture},
    {PACKET_PROGRESS_BAR, read_PacketProgressBar},
    {PACKET_INTEL_CAPTURE, read_PacketIntelCapture},
    {PACKET_INTEL_PICKUP, read_PacketIntelPickup},
    {PACKET_INTEL_DROP, read_PacketIntelDrop},
    {PACKET_RESTOCK, read_PacketRestock},
    {PACKET_FOG_COLOR, read_PacketFogColor},
    {PACKET_WEAPON_RELOAD, read_PacketWeaponReload},
    {PACKET_CHANGE_WEAPON, read_ChangeWeaponPacket},
    {PACKET_ECHO_REQUEST, read_PacketEchoRequest},
    {PACKET_VERSION_GET, read_PacketVersionGet},
    {PACKET_EXT_INFO, read_PacketExtInfo},
};

// --- Dispatch and sending ----------------------------------------------------------------------

void network_dispatch(const uint8_t* packet, size_t length) {
    // An empty packet has no id byte, and length - 1 would wrap round to a huge size.
    if (!packet || length == 0) {
        LOG_ERROR("Empty packet");
        return;
    }
    uint8_t id = packet[0];
    size_t payload = length - 1;
    PacketHandler handler = net_handlers[id];
    if (!handler) {
        LOG_ERROR("Invalid packet id %i, length: %i", id, static_cast<int>(payload));
        return;
    }
    int min = protocol_min_payload_from_server(id);
    // A minimum of zero or less means that no length is demanded for this id. Handlers that decode
    // fields still check the result themselves.
    if (min > 0 && payload < static_cast<size_t>(min)) {
        LOG_WARN("Dropped packet id %i: %i bytes is shorter than its layout", id, static_cast<int>(payload));
        return;
    }
    LOG_DEBUG("Packet id %i", id);
    handler(packet + 1, payload);
}

void network_send(uint8_t id, const void* data, size_t length) {
    // Without a connection a message is dropped silently, so callers need no test of their own.
    if (!network_connected || !net_peer)
        return;
    if (length > PROTOCOL_CLIENT_SEND_MAX) {
        LOG_ERROR("Message %i of %zu bytes does not fit the send buffer", id, length);
        return;
    }
    net_send_buffer[0] = id;
    // A message without a payload may come with a null pointer, which memcpy must not be given.
    if (length)
        memcpy(net_send_buffer + 1, data, length);
    network_stats[0].outgoing += static_cast<int>(length + 1);
    // Reliable packets are repeated until acknowledged and arrive in order, which matters because
    // the messages report changes and not the full state.
    ENetPacket* packet = enet_packet_create(net_send_buffer, length + 1, ENET_PACKET_FLAG_RELIABLE);
    CHECK_ALLOCATION(packet);
    // ENet takes ownership of the packet when the send succeeds; after a failure it still belongs
    // to this code and must be freed.
    if (enet_peer_send(net_peer, 0, packet) != 0)
        enet_packet_destroy(packet);
}

// Returns whether the buttons differed from the last report. The outbox is given this function
// too, and both paths share net_last.buttons, so a change sent by one is not repeated by the
// other.
bool network_send_weapon_input(uint8_t buttons) {
    buttons &= WEAPON_INPUT_PRIMARY | WEAPON_INPUT_SECONDARY;
    if (buttons == net_last.buttons)
        return false;
    network_send_message(PacketWeaponInput{static_cast<uint8_t>(local_player_id), buttons});
    net_last.buttons = buttons;
    return true;
}

// The local player's changed state, in the fixed order.
static void send_local_state() {
    Player* p = local_player();
    // Nothing is reported before the player exists on the server, while it is dead or while it
    // only watches.
    if (!network_joined || p->team == TEAM_SPECTATOR || !p->alive)
        return;
    uint8_t id = static_cast<uint8_t>(local_player_id);
    if (p->input_keys != net_last.keys)
        network_send_message(PacketInputData{id, p->input_keys});
    net_last.keys = p->input_keys;
    network_send_weapon_input(p->input_buttons);
    if (p->held_item != net_last.tool)
        network_send_message(PacketSetTool{id, p->held_item});
    net_last.tool = p->held_item;

    float now = win_clock();
    float dx = p->pos[0] - net_last.pos[0], dy = p->pos[1] - net_last.pos[1],
          dz = p->pos[2] - net_last.pos[2];
    // Both must hold: enough time since the last report and more than 0.1 blocks of movement. A
    // player who stands still sends no positions, and one who sets off after a long rest is
    // reported at once.
    if (now - net_last.pos_time > POSITION_INTERVAL && dx * dx + dy * dy + dz * dz > 0.01f) {
        float wire[3];
        protocol_pos_to_wire(p->pos, wire);
        network_send_message(PacketPositionData{wire[0], wire[1], wire[2]});
        memcpy(net_last.pos, p->pos, sizeof p->pos);
        net_last.pos_time = now;
    }
    const float* o = p->orientation;
    const float* l = net_last.orientation;
    // Rounding can lift the product of two unit vectors slightly above 1, where acosf returns NaN
    // and the turn would go unreported.
    float dot = fminf(fmaxf(o[0] * l[0] + o[1] * l[1] + o[2] * l[2], -1.0f), 1.0f);
    // Before the first report the stored direction is all zeros, so the product is 0 and the angle
    // a quarter turn, which is enough to send.
    if (now - net_last.orientation_time > ORIENTATION_INTERVAL && acosf(dot) > ORIENTATION_MIN_ANGLE) {
        float wire[3];
        protocol_dir_to_wire(o, wire);
        network_send_message(PacketOrientationData{wire[0], wire[1], wire[2]});
        memcpy(net_last.orientation, o, sizeof net_last.orientation);
        net_last.orientation_time = now;
    }
}

static void stats_tick() {
    float now = win_clock();
    if (now - network_stats_time < 1.0f)
        return;
    // Entry 0 is the second being counted. The rest move back by one and the oldest falls off the
    // end; the ranges overlap, hence memmove.
    memmove(&network_stats[1], &network_stats[0], sizeof network_stats[0] * (NETWORK_STATS_SECONDS - 1));
    // The new entry starts with both byte counts at zero and the ping of this moment.
    network_stats[0] = NetworkStats{0, 0, network_ping()};
    network_stats_time = now;
}

// --- Connection --------------------------------------------------------------------------------

void network_set_handlers(const NetworkHandlers& handlers) {
    // Kept as a copy. handle_disconnect tests the callback before calling it, so it may be left
    // empty.
    net_screen_handlers = handlers;
}

bool network_init() {
    // A second call changes nothing and succeeds, so callers need not know whether the host
    // exists.
    if (net_host)
        return true;
    if (enet_initialize() != 0) {
        LOG_ERROR("Could not initialise ENet");
        return false;
    }
    // No address makes this a client host that accepts no connections: one peer, one channel and
    // no bandwidth limits.
    net_host = enet_host_create(nullptr, 1, 1, 0, 0);
    if (!net_host) {
        LOG_ERROR("Could not create the network host");
        return false;
    }
    // Compression has to agree at both ends: the server must use the same range coder to read
    // these packets.
    enet_host_compress_with_range_coder(net_host);
    for (const HandlerEntry& e : HANDLERS)
        net_handlers[e.id] = e.handler;
    // The outbox is given functions and not the peer, so its messages pass the same size and
    // connection checks.
    outbox_set_handlers(OutboxHandlers{network_send, network_dispatch, network_send_weapon_input});
    return true;
}

bool network_parse_address(const char* address, char* host, size_t host_size, int* port) {
    // The scheme may stand anywhere in the text, and whatever precedes it is ignored.
    const char* scheme = strstr(address, "cgf://");
    if (!scheme || host_size == 0)
        return false;
    const char* t = scheme + 6;
    const char* colon = strchr(t, ':');
    size_t length = colon ? static_cast<size_t>(colon - t) : strlen(t);
    *port = colon ? atoi(colon + 1) : PROTOCOL_DEFAULT_PORT;
    // True when the digits at the start reach exactly to the colon or the end, so the host is one
    // plain number.
    bool digits = length > 0 && strspn(t, "0123456789") == length;
    if (digits) {
        uint32_t n = static_cast<uint32_t>(strtoul(t, nullptr, 10));
        // A plain number is an IPv4 address with its first part in the lowest byte: 67305985,
        // hexadecimal 04030201, gives the parts 1, 2, 3 and 4.
        snprintf(host, host_size, "%u.%u.%u.%u", n & 255, (n >> 8) & 255, (n >> 16) & 255, n >> 24);
    } else {
        protocol_copy_text(host, host_size, t, length);
    }
    return true;
}

bool network_address_from_text(const char* text, char* out, size_t out_size, const char** why) {
    static const char NOT_AN_ADDRESS[] = "Not an address or map: type HOST:PORT or a .vxl path";
    std::string t = text;
    size_t first = t.find_first_not_of(" \t"), last = t.find_last_not_of(" \t");
    // Trims blanks at both ends. Text made of blanks alone becomes empty and is refused below as
    // having no host.
    t = first == std::string::npos ? "" : t.substr(first, last - first + 1);
    bool scheme = t.rfind("cgf://", 0) == 0;
    std::string rest = scheme ? t.substr(6) : t;
    size_t colon = rest.find(':');
    std::string host = rest.substr(0, colon);
    // A bare word could be a mistyped map name, so a host without a port is accepted only when the
    // scheme is written out. The port then falls to the default in network_parse_address.
    if (host.empty() || (colon == std::string::npos && !scheme)) {
        *why = NOT_AN_ADDRESS;
        return false;
    }
    // 253 characters is the longest a DNS name can be in text form, and it fits the 256-byte host
    // buffers with the terminator.
    if (host.size() > 253 ||
        host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
            std::string::npos) {
        *why = "Bad host: use letters, digits, dots and dashes";
        return false;
    }
    if (colon != std::string::npos) {
        std::string port = rest.substr(colon + 1);
        // At most five digits, so the atoi calls below cannot overflow. A second colon counts as a
        // non-digit and fails here.
        bool number =
            !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
        if (!number || atoi(port.c_str()) < 1 || atoi(port.c_str()) > 65535) {
            *why = "Bad port: a number from 1 to 65535 after ':'";
            return false;
        }
    }
    std::string address = "cgf://" + rest;
    // The equal case is refused too, because the terminator needs one byte. An address is thus
    // never handed on cut short.
    if (address.size() >= out_size) {
        *why = NOT_AN_ADDRESS;
        return false;
    }
    snprintf(out, out_size, "%s", address.c_str());
    *why = nullptr;
    return true;
}

// A dotted address at once; a name through ENet's resolver on a helper thread that the join
// polls, so that a name server that never answers holds neither the frame nor the join longer
// than the resolve time. A lookup given up on finishes on its own and is dropped.
static void resolve_start(const char* host) {
    net_join.address = ENetAddress{};
    // Drops an earlier lookup without waiting for it: the future of a packaged_task does not block
    // when it is destroyed.
    net_join.lookup = {};
    net_join.found.reset();
    // A dotted address needs no thread. The future stays invalid, which network_join_poll reads as
    // resolved.
    if (enet_address_set_host_ip(&net_join.address, host) == 0)
        return;
    // The name is copied into the task because the caller's buffer may be gone before the resolver
    // returns.
    std::packaged_task<bool(ENetAddress*)> lookup([name = std::string(host)](ENetAddress* found) {
        return enet_address_set_host(found, name.c_str()) == 0;
    });
    net_join.found = std::make_shared<ENetAddress>();
    net_join.lookup = lookup.get_future();
    // The thread owns the task and a share of the result, so it touches nothing of net_join and
    // may outlive the join that started it.
    std::thread([lookup = std::move(lookup), found = net_join.found]() mutable {
        lookup(found.get());
    }).detach();
}

static void join_apply(unsigned actions);

static void handle_disconnect(uint32_t reason) {
    // Cleared first: entering the server list disconnects from any game, and this one is gone.
    network_connected = false;
    network_joined = false;
    net_peer = nullptr;  // ENet has released it with the disconnect event
    // A join still being confirmed is refused in the browser, which stays; its steps go on.
    bool joining = net_join.state.phase == CONNECT_HOLDING;
    if (net_screen_handlers.disconnected)
        net_screen_handlers.disconnected(joining);
    // The server's own words, if it sent any, say more than the standard text for the numeric
    // reason.
    const char* text = network_kick_reason[0] ? network_kick_reason : protocol_disconnect_text(reason);
    popup_show(text, 10.0f, PROTOCOL_COLOUR_RED);
    LOG_ERROR("server disconnected! reason: %s", text);
    // connect_step gets the reason and chooses how the join goes on, which join_apply then carries
    // out.
    if (joining)
        join_apply(connect_step(&net_join.state, CONNECT_DROPPED, reason, steady_seconds()));
}

// Returns false when the connection ended during this call, and true otherwise, even with no
// connection at all.
bool network_update() {
    if (network_connected && net_host) {
        stats_tick();
        ENetEvent event;
        // A timeout of zero takes what has arrived without holding up the frame.
        while (net_host && enet_host_service(net_host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                handle_disconnect(event.data);
                // The peer is gone, so the rest of this update is skipped.
                return false;
            }
            if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                network_stats[0].incoming += static_cast<int>(event.packet->dataLength);
                network_dispatch(event.packet->data, event.packet->dataLength);
                // The packet is freed right after its handler, so a handler must copy whatever it
                // wants to keep.
                enet_packet_destroy(event.packet);
            }
        }
        // Sent after the received messages were applied, so the reports start from the newest
        // state.
        send_local_state();
    }
    // Runs without a connection too, because chunks also change in a map that no server is
    // feeding.
    chunk_queue_dirty();
    return true;
}

// Carries out what a step of the join asked for.
static void join_apply(unsigned actions) {
    // The actions are bits that can occur together, and their order here matters: the host has one
    // peer slot, so an old request must free it before a new one is made below.
    if (actions & CONNECT_DO_RESET) {
        if (net_peer)
            enet_peer_reset(net_peer);
        net_peer = nullptr;
    }
    if (actions & CONNECT_DO_NO_RESPONSE)
        popup_show("No response", 3.0f, PROTOCOL_COLOUR_RED);
    if (actions & CONNECT_DO_CLOSE) {
        // The player is gone at once: the server hears of it, nobody waits for its answer.
        if (net_peer)
            enet_peer_disconnect_now(net_peer, 0);
        net_peer = nullptr;
        network_connected = false;
        network_joined = false;
    }
    if (actions & CONNECT_DO_UNRESOLVED) {
        char text[300];
        snprintf(text, sizeof text, "Cannot resolve %s", net_join.host);
        LOG_ERROR("%s", text);
        popup_show(text, 3.0f, PROTOCOL_COLOUR_RED);
    }
    if (actions & CONNECT_DO_REQUEST) {
        uint32_t version = connect_version(net_join.state);
        LOG_INFO("Asking %s at port %i for protocol version %u (attempt %i)", net_join.host, net_join.port,
                 version, net_join.state.attempts);
        // Each request starts clean, without statistics or a kick reason from an earlier attempt.
        network_joined = false;
        memset(network_stats, 0, sizeof network_stats);
        network_kick_reason[0] = 0;
        // Returns at once. The answer arrives later as an event, which network_join_poll picks up;
        // the version travels as the request's data.
        net_peer = enet_host_connect(net_host, &net_join.address, 1, version);
        if (!net_peer) {
            LOG_ERROR("ENet has no peer for a connect request");
            // Taken as a request nobody answered: the next version, or the end.
            join_apply(connect_step(&net_join.state, CONNECT_EVENT_OTHER, 0, steady_seconds()));
        }
    }
    // A reference, so the tests below see the phase left by a nested join_apply and not the one
    // from before it.
    const ConnectState& s = net_join.state;
    if (actions & CONNECT_DO_FAILED)
        LOG_WARN("Joining %s at port %i failed after %i attempts", net_join.host, net_join.port, s.attempts);
    if (s.phase != CONNECT_RESOLVING && net_join.lookup.valid()) {
        net_join.lookup = {};  // given up on: the lookup finishes on its own
        net_join.found.reset();
    }
    // From here network_update services the peer and the handlers may reply, although the join is
    // not confirmed yet.
    if (s.phase == CONNECT_HOLDING && !network_connected)
        network_connected = true;
    // Both endings leave the flags as if no connection had been made.
    if (s.phase == CONNECT_FAILED || s.phase == CONNECT_ABORTED) {
        network_connected = false;
        network_joined = false;
    }
}

bool network_join_start(const char* address) {
    // One join at a time: the state, the address and the lookup are shared, so a second start is
    // refused until the first has ended.
    if (connect_pending(net_join.state)) {
        LOG_WARN("Already joining a server: %s ignored", address);
        return false;
    }
    char host[256];
    int port = 0;
    if (!network_parse_address(address, host, sizeof host, &port)) {
        LOG_ERROR("Not a server address: %s", address);
        return false;
    }
    LOG_INFO("Connecting to %s at port %i", host, port);
    // The old game is left properly first, which can wait for the server's acknowledgement.
    if (network_connected)
        network_disconnect();
    if (!net_host && !network_init())
        return false;
    // atoi gives 0 for a port that is not a number, so such text is caught here as well.
    if (port <= 0 || port > 65535) {
        char text[64];
        snprintf(text, sizeof text, "Bad port %i", port);
        LOG_ERROR("%s", text);
        popup_show(text, 3.0f, PROTOCOL_COLOUR_RED);
        return false;
    }
    snprintf(net_join.host, sizeof net_join.host, "%s", host);
    net_join.port = port;
    // The second argument hands the configured times on to the fresh state; otherwise they would
    // be lost with the old one.
    net_join.state = connect_begin(steady_seconds(), net_join.state.times);
    resolve_start(host);
    // Polls once straight away, so a dotted address sends its request now and not a frame later.
    network_join_poll();
    return true;
}

ConnectPhase network_join_poll() {
    ConnectState& s = net_join.state;
    double now = steady_seconds();
    if (s.phase == CONNECT_RESOLVING) {
        // An invalid future means that no lookup was needed. Otherwise a wait of zero seconds asks
        // whether the thread has finished.
        bool ready = !net_join.lookup.valid() ||
                     net_join.lookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        if (ready) {
            // get() uses the future up, so the result is read once and kept in `found`.
            bool found = !net_join.lookup.valid() || net_join.lookup.get();
            // For a dotted address there is no shared result, and the host is already in place.
            if (found && net_join.found)
                net_join.address.host = net_join.found->host;
            net_join.found.reset();
            net_join.address.port = static_cast<enet_uint16>(net_join.port);
            join_apply(connect_step(&s, found ? CONNECT_RESOLVED : CONNECT_UNRESOLVED, 0, now));
        }
    }
    // Tested again and not as an else, so an address resolved above can have its events looked at
    // in the same call.
    if (s.phase == CONNECT_WAITING && net_peer) {
        ENetEvent event;
        if (enet_host_service(net_host, &event, 0) > 0) {
            // Received packets belong to this code even when their content is not wanted, so they
            // are freed here.
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            // Whatever is not a connect, a refusal included, counts as a failed answer to this
            // request.
            join_apply(connect_step(
                &s, event.type == ENET_EVENT_TYPE_CONNECT ? CONNECT_EVENT_CONNECT : CONNECT_EVENT_OTHER, 0,
                now));
        }
    }
    // The held connection is serviced by network_update, which reports a drop.
    join_apply(connect_step(&s, CONNECT_TICK, 0, now));
    return s.phase;
}

void network_join_abort() {
    if (!connect_pending(net_join.state))
        return;
    // Logged before the step, because the step changes the phase that is named here.
    LOG_INFO("Joining %s at port %i aborted (%s, attempt %i)", net_join.host, net_join.port,
             connect_phase_name(net_join.state.phase), net_join.state.attempts);
    join_apply(connect_step(&net_join.state, CONNECT_ABORT, 0, steady_seconds()));
}

void network_join_retry_when_free() {
    // Waiting for a slot makes sense only after the server has answered that it is full; in other
    // phases the call does nothing.
    if (net_join.state.phase != CONNECT_FULL)
        return;
    LOG_INFO("Retrying %s at port %i every %.0f s until a slot is free", net_join.host, net_join.port,
             net_join.state.times.retry);
    join_apply(connect_step(&net_join.state, CONNECT_RETRY_WHEN_FREE, 0, steady_seconds()));
}

const ConnectState& network_join_state() {
    // A reference to the live state: it changes with later polls, so callers that need a fixed
    // view must copy it.
    return net_join.state;
}

int network_join_seconds() {
    // Whole seconds, rounded down: 2.9 is shown as 2. Without a pending join the result is 0.
    return connect_pending(net_join.state) ? (int)(steady_seconds() - net_join.state.started) : 0;
}

int network_join_retry_in() {
    return connect_retry_in(net_join.state, steady_seconds());
}

void network_join_forget() {
    // A join still under way is left alone, for clearing its phase would leave its peer and lookup
    // without an owner.
    if (!connect_pending(net_join.state))
        net_join.state.phase = CONNECT_IDLE;
}

void network_join_times(const ConnectTimes& times) {
    // These outlast the current join, since network_join_start passes them to the next one.
    net_join.state.times = times;
}

// Blocks until the join has succeeded or failed, so it suits start-up and not the frame loop.
bool network_connect(const char* address) {
    if (!network_join_start(address))
        return false;
    // Start-up has no frame to draw yet: the steps run here, the held connection serviced as
    // the frame loop would.
    while (connect_running(net_join.state)) {
        // network_join_poll does not read a held connection, so without this call neither messages
        // nor a drop would be noticed.
        if (net_join.state.phase == CONNECT_HOLDING)
            network_update();
        network_join_poll();
        // A short pause keeps the loop from using a whole processor core while it waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Noted before the abort and the reset below, both of which change the phase.
    bool done = net_join.state.phase == CONNECT_DONE;
    if (!done)
        network_join_abort();  // a full server ends the wait here
    net_join.state.phase = CONNECT_IDLE;
    return done;
}

void network_disconnect() {
    // If the join was already holding a connection, the abort can clear network_connected, and the
    // test below then ends the call.
    if (connect_pending(net_join.state))
        network_join_abort();  // a join not yet confirmed ends at once
    if (!network_connected || !net_peer)
        return;
    // Asks the server to end the connection and keeps the peer until the answer, so that the
    // server can free the player's slot at once.
    enet_peer_disconnect(net_peer, 0);
    // Cleared before the wait, so network_send drops anything that is tried from now on.
    network_connected = false;
    network_joined = false;
    ENetEvent event;
    for (;;) {
        // The limit applies to each wait, so a packet that arrives starts it again. Zero means
        // that time ran out and a negative result is an error; either way the peer is reset
        // without an answer.
        if (enet_host_service(net_host, &event, DISCONNECT_WAIT_MS) <= 0) {
            enet_peer_reset(net_peer);
            break;
        }
        // Late messages are thrown away undispatched, but their packets must still be freed.
        if (event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
        else if (event.type == ENET_EVENT_TYPE_DISCONNECT)
            break;
    }
    net_peer = nullptr;
}

// Clears the game's state and leaves the connection itself untouched; closing it is the work of
// network_disconnect.
void network_forget_game() {
    players_reset_all();
    game_reset();
    network_kick_reason[0] = 0;
    local_player_reset();
    memset(grenades, 0, sizeof grenades);
}

int network_ping() {
    // ENet's smoothed round trip in milliseconds, or 0 without a connection.
    return network_connected && net_peer ? static_cast<int>(net_peer->roundTripTime) : 0;
}

// --- Joining -----------------------------------------------------------------------------------

static void send_join(uint8_t team, uint8_t weapon) {
    const Player* p = local_player();
    // The server is told the team, the weapon, the current block colour and, below, the name from
    // the settings. Its answer is a create message, which sets network_joined.
    PacketExistingPlayer join{static_cast<uint8_t>(local_player_id),     team, weapon, TOOL_GUN, 0,
                              static_cast<uint32_t>(block_colour_of(p)), {}};
    protocol_copy_text(join.name, sizeof join.name, settings.name, sizeof settings.name);
    network_send_message(join);
}

// Returns true when the choice has been sent and nothing more is needed, false when a weapon must
// be chosen next.
bool network_choose_team(uint8_t team) {
    if (network_joined) {
        network_send_message(PacketChangeTeam{static_cast<uint8_t>(local_player_id), team});
        return true;
    }
    // Remembered because the join message carries team and weapon together, and the weapon is not
    // known yet.
    net_pending_team = team;
    // A spectator needs no weapon, so the join goes out at once and the rifle merely fills the
    // field.
    if (team == TEAM_SPECTATOR) {
        send_join(TEAM_SPECTATOR, WEAPON_RIFLE);
        return true;
    }
    return false;
}

void network_choose_weapon(uint8_t weapon) {
    // Once in the game this is a change of weapon. Before that it completes the join with the team
    // kept by network_choose_team.
    if (network_joined)
        network_send_message(PacketChangeWeapon{static_cast<uint8_t>(local_player_id), weapon});
    else
        send_join(net_pending_team, weapon);
}
