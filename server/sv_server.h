#pragma once
// The dedicated game server: one ENet host on the game port, the players, the relay of their
// messages, world updates at a steady rate and the server's side of every message. It trusts
// nothing a client sends: every message is checked against its layout and the sender's state;
// a bad one is dropped and counted, and a client that keeps sending them is disconnected.
//
// A Server holds all its state (no globals), so tests can run several in one process. All of
// the server's code lives in namespace sv: one test binary links it with the client, whose server
// list has records of the same names. Every module's public functions carry its file's name as
// their prefix (sv_server_*, sv_game_*, sv_bans_* ...).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol.h"
#include "sv_admin.h"
#include "sv_bots.h"
#include "sv_config.h"
#include "sv_game.h"
#include "sv_map.h"

struct _ENetHost;
struct _ENetPeer;

namespace sv {

enum ServerPlayerState : uint8_t {
    SV_PLAYER_FREE = 0,
    SV_PLAYER_LOADING,  // receiving the map
    SV_PLAYER_WAITING,  // has the game state, choosing team and weapon
    SV_PLAYER_JOINED,   // in the game (possibly dead, possibly a spectator)
};

struct ServerPlayer {
    ServerPlayerState state = SV_PLAYER_FREE;
    _ENetPeer* peer = nullptr;
    uint32_t version = 0;  // protocol version of the connect request
    double connect_time = 0;
    int bad_messages = 0;

    // Map download.
    std::shared_ptr<const ServerMapStream> stream;
    size_t stream_sent = 0;
    double stream_start = 0;      // when the map start went out
    bool cache_answered = false;  // the client said whether it holds the map
    bool map_cached = false;

    // What the client told about itself.
    bool version_known = false;
    uint8_t client_id = 0, client_version[3] = {};
    char client_os[PROTOCOL_OS_TEXT_SIZE] = {};
    bool extensions_known = false;
    bool ext_players_256 = false;
    std::vector<uint8_t> echo_sent;
    bool echo_pending = false;

    // Player record, wire frame.
    char name[PROTOCOL_NAME_SIZE] = {};
    uint8_t team = TEAM_SPECTATOR, weapon = WEAPON_RIFLE, tool = TOOL_GUN;
    uint32_t kills = 0;
    uint32_t colour = 0x6F6F6F;  // block colour
    bool alive = false;
    uint8_t health = 100;
    float pos[3] = {};
    float orientation[3] = {1, 0, 0};
    uint8_t input_keys = 0, weapon_input = 0;
    // Movement between the client's own position reports (sv_physics).
    float velocity[3] = {};
    bool jump = false, airborne = false, wade = false;
    double death_time = 0, respawn_at = 0;
};

struct ServerRegister;

struct Server {
    ServerConfig config;
    ServerMap map;
    GameState game;
    ServerPlayer players[PROTOCOL_MAX_PLAYERS];
    ServerBots bots;
    ServerAdmin admin;
    _ENetHost* host = nullptr;
    int lan_socket = -1;
    uint16_t lan_port = 0;
    std::shared_ptr<ServerRegister> registrar;  // registration with list services (sv_register)
    double start_time = 0;
    double now = 0;  // seconds since start, updated by every service call
    double next_world_update = 0;
    double physics_time = 0;     // `now` up to which the players' movement has been run
    uint64_t bad_messages = 0;   // all players, all time
    uint64_t block_changes = 0;  // block messages sent out, all time
    uint64_t next_echo = 1;
    // The time sources; empty: the steady clock and the system's time. Tests step both to try
    // votes, lock-outs and ban expiry without waiting.
    std::function<double()> clock;        // seconds, never going back
    std::function<int64_t()> wall_clock;  // Unix seconds
    // The block messages sent while some client loads a stream older than them, each with the
    // map's change count after it: a client gets those newer than its stream after the map.
    struct BlockMessage {
        uint64_t changes;
        std::vector<uint8_t> bytes;
    };
    std::deque<BlockMessage> block_log;
    // Packets "sent" to slots without a peer (the fuzz target and tests watch these).
    std::vector<std::pair<int, std::vector<uint8_t>>>* sent_log = nullptr;

    Server() = default;
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Closes what sv_server_shutdown has not: the sockets without notice, and the map.
    ~Server();
};

// The slots a player or bot can take: the first config.max_players. Every later slot stays
// free, so the loops run on every pass and message look no further.
inline int sv_server_slots(const Server* server) {
    return std::clamp(server->config.max_players, 0, PROTOCOL_MAX_PLAYERS);
}
inline std::span<ServerPlayer> sv_server_players(Server* server) {
    return {server->players, static_cast<size_t>(sv_server_slots(server))};
}
inline std::span<const ServerPlayer> sv_server_players(const Server* server) {
    return {server->players, static_cast<size_t>(sv_server_slots(server))};
}

// Loads the map and, when `listen` is set, opens the game port (and the LAN port when the
// config asks for it). nullptr, with a logged error, on failure.
std::unique_ptr<Server> sv_server_create(const ServerConfig& config, bool listen = true);
// Disconnects every client with the shutdown reason, then services the host only while a
// client has not yet acknowledged (at most `config.shutdown_wait` seconds), and closes the
// sockets.
void sv_server_shutdown(Server* server);
// Longest wait of an idle server (no player, bot or peer) in one pass: it wakes for the next
// world update or a datagram on the game or LAN socket. Busy, it waits at most 10 ms (2 ms
// while a map streams) so that movement and the rules keep their tick.
constexpr int SERVER_IDLE_WAIT_MS = 1000;
// One pass: waits up to `timeout_ms` (capped as above, and never past the next world update)
// for network events, handles them, streams maps, answers LAN queries, sends world updates and
// runs the game rules when due.
void sv_server_service(Server* server, int timeout_ms);

// Handles one packet (id byte and payload) from the client in `slot`. Returns false when it was
// bad: counted, and the client disconnected once it passes the configured limit.
bool sv_server_handle_packet(Server* server, int slot, const uint8_t* data, size_t length);
// Takes a connection: refuses it with a reason (wrong protocol, server full) or gives it a slot
// and starts its map download. Returns the slot, or -1 when refused. `peer` may be null in
// tests and fuzzing.
int sv_server_accept(Server* server, _ENetPeer* peer, uint32_t version);
// Frees a slot after a disconnect and tells the other players.
void sv_server_drop(Server* server, int slot);
// Sends the kick reason as system chat, then disconnects the client with the kick code (or
// another disconnect reason).
void sv_server_kick(Server* server, int slot, const char* reason, uint32_t code = DISCONNECT_KICKED);
// Sends the client in `slot` the current map from the start (a map change).
void sv_server_start_download(Server* server, int slot);
// The server's clock: seconds since it started.
double sv_server_clock(const Server* server);

// Sends a packet to one client (reliable unless `unreliable`).
void sv_server_send(Server* server, int slot, const uint8_t* data, size_t length, bool unreliable = false);
// Sends to every client that has the game state, except `except` (-1 for none); with
// `team_only` only to players of `team`.
void sv_server_broadcast(Server* server, const uint8_t* data, size_t length, int except = -1,
                         bool team_only = false, uint8_t team = 0);
// Sends a block change to every client that has the game state, and keeps it for the clients
// still loading an older stream of the map, which get it after their download.
void sv_server_broadcast_block_change(Server* server, const uint8_t* data, size_t length);

// Room for any message the server encodes from a record.
constexpr size_t SERVER_MESSAGE_MAX = 512;
// The same three with a message record, encoded with packet_encode here: every message the
// server sends goes through one of them (or, for the raw map chunks and echoes, the above).
template <class T>
void sv_server_send_message(Server* server, int slot, const T& message, bool unreliable = false) {
    uint8_t buffer[SERVER_MESSAGE_MAX];
    sv_server_send(server, slot, buffer, packet_encode(message, buffer, sizeof buffer), unreliable);
}
template <class T> void sv_server_broadcast_message(Server* server, const T& message, int except = -1,
                                                    bool team_only = false, uint8_t team = 0) {
    uint8_t buffer[SERVER_MESSAGE_MAX];
    sv_server_broadcast(server, buffer, packet_encode(message, buffer, sizeof buffer), except, team_only,
                        team);
}
template <class T> void sv_server_broadcast_block_message(Server* server, const T& message) {
    uint8_t buffer[SERVER_MESSAGE_MAX];
    sv_server_broadcast_block_change(server, buffer, packet_encode(message, buffer, sizeof buffer));
}
// A line of system chat from the server to one client (or all with slot -1).
void sv_server_system_message(Server* server, int slot, const char* text);
// Number of slots in use.
int sv_server_player_count(const Server* server);

}  // namespace sv
