#pragma once
// What a public server needs beyond the game: roles and logins, bans, mutes and the chat flood
// limit, team-change and idle limits, private matches, the welcome line, votes, the map
// rotation and the admin socket. The networking calls the hooks below at fixed points (a
// connect, a join, a chat line, a team change, every message, a service pass); the commands
// themselves are sv_commands.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "protocol.h"
#include "sv_bans.h"
#include "sv_game.h"

struct _ENetPeer;

namespace sv {

struct Server;

enum AdminRole : uint8_t {
    ROLE_PLAYER = 0,
    ROLE_MODERATOR,
    ROLE_ADMIN,
    ROLE_CONSOLE,  // the standard input and the admin socket: everything an admin may do, and more
};

struct AdminPlayer {
    AdminRole role = ROLE_PLAYER;
    uint32_t address = 0;  // host byte order; 0 without a peer (tests, bots)
    bool passed = false;   // typed the private match's password
    RateBucket chat;
    double warned = -1e9;  // when the flood warning went out
    double muted_until = 0;
    double last_team_change = -1e9;
    double last_heard = 0;
    double last_vote = -1e9;  // when this player last started a vote
    int ballot = 0;           // +1 yes, -1 no, 0 none, in the vote under way
    uint32_t deaths = 0, streak = 0, best_streak = 0;
    bool rejoin = false;  // in the game when the map changed: joins again with its team
};

// Addresses whose wrong passwords are remembered; past this many the oldest is forgotten.
constexpr size_t SV_LOGIN_RECORDS_MAX = 4096;

// Wrong passwords from one address.
struct LoginFailures {
    uint32_t address = 0;
    int count = 0;
    double locked_until = 0;
    double last = 0;
};

enum VoteKind : uint8_t { VOTE_NONE = 0, VOTE_KICK, VOTE_MAP };

struct AdminVote {
    VoteKind kind = VOTE_NONE;
    int starter = -1;
    int target = -1;  // a kick vote's player
    uint32_t target_address = 0;
    std::string target_name, reason;
    int map = -1;  // a map vote's rotation entry
    double ends = 0;
};

// One map of the rotation: a VXL file or a generated map.
struct RotationMap {
    std::string file;  // empty: generated from `seed`
    uint32_t seed = 0;
    std::string name;  // as announced: the file's name without ".vxl", or "generated-<seed>"
};

// A connection to the admin socket, reading its command line.
struct AdminConnection {
    int fd = -1;
    std::string line;
    double opened = 0;
};

struct ServerAdmin {
    AdminPlayer players[PROTOCOL_MAX_PLAYERS];
    BanList bans;
    std::vector<LoginFailures> logins;  // at most SV_LOGIN_RECORDS_MAX, the oldest forgotten first
    AdminVote vote;
    std::vector<RotationMap> rotation;  // empty: the one configured map, forever
    std::vector<int> order;             // the rotation's indices in the order they are played
    int position = 0;                   // index into `order` of the map on now
    bool change_pending = false;        // a round was won: the next map starts next pass
    int pending_map = -1;               // the rotation entry to start, -1 the next in order
    double map_start = 0;
    std::unordered_map<uint32_t, RateBucket> query_sources;  // by source address
    RateBucket query_total;
    double query_refused_logged = -1e9;
    double next_sweep = 0;  // expired bans, idle query sources and logins
    uint64_t queries_refused = 0;
    double banned_logged = -1e9;  // a banned client that keeps retrying is logged now and then
    int banned_unlogged = 0;
    int socket_fd = -1;
    std::string socket_path;
    std::vector<AdminConnection> connections;
    bool quit = false;  // "quit" came from the console or the admin socket
};

// --- Hooks of the networking --------------------------------------------------------------------

// Before the map loads: takes the first map of the rotation into the config, loads the bans
// and opens the admin socket (when `listen`). False, with a logged error, when the bans file
// cannot be read or the socket cannot be opened.
bool sv_admin_init(Server* server, bool listen);
void sv_admin_close(Server* server);
// A connect request from `peer`: true when it is refused (a banned address), after the
// disconnect with the banned reason went out.
bool sv_admin_refused(Server* server, _ENetPeer* peer);
// A connection took `slot`.
void sv_admin_on_connect(Server* server, int slot);
// The player in `slot` leaves (its record still holds its state).
void sv_admin_on_leave(Server* server, int slot);
// The player in `slot` is about to join its chosen team: a private match keeps it a spectator
// until it gave the password; it is sent the welcome line.
void sv_admin_on_join(Server* server, int slot);
// May the player change to `team`? Tells it why not.
bool sv_admin_team_allowed(Server* server, int slot, uint8_t team);
// A message with `id` came from `slot`: it is not idle.
void sv_admin_heard(Server* server, int slot, uint8_t id);
// A chat line from a player who has the game state. True when the line was taken here (a
// command, or a line refused by the mute or flood limit), false when it is to be relayed.
bool sv_admin_chat(Server* server, int slot, const char* text);
// `slot` was killed by `killer` (deaths, streaks).
void sv_admin_on_kill(Server* server, int slot, int killer);
// A round was won. True when the map changes (on the next pass) instead of a new round.
bool sv_admin_round_won(Server* server);
// The download of `slot` finished and it has the game state: a player that was in the game
// before the map changed joins again with its team.
void sv_admin_loaded(Server* server, int slot);
// Timed work of every service pass: votes, the time limit, map changes, idle kicks, expired
// bans, the admin socket.
void sv_admin_update(Server* server);
// May a "HELLO" or "HELLOLAN" from `address` (host byte order) be answered now?
bool sv_admin_query_allowed(Server* server, uint32_t address);

// --- Shared by the commands ----------------------------------------------------------------------

// Unix seconds by the server's wall clock (ban expiry).
int64_t sv_admin_wall_time(const Server* server);
// Constant-time comparison of a typed password with the configured one (never equal to an
// empty one).
bool sv_admin_password_equal(const std::string& typed, const std::string& secret);
// Bans `ban` (saved to the bans file) and disconnects every player it covers with the banned
// reason. Returns the number disconnected.
int sv_admin_ban(Server* server, const Ban& ban);
// Disconnects one player with the banned reason, `reason` shown as its kick reason.
void sv_admin_disconnect_banned(Server* server, int slot, const char* reason);
bool sv_admin_save_bans(Server* server);
// Starts rotation entry `index` (-1: the next in order) now: every client downloads it, keeps
// its team and starts with no score.
bool sv_admin_change_map(Server* server, int index);
// The rotation entry that comes next, -1 without a rotation.
int sv_admin_next_map(const Server* server);
// The rotation entry named `name` (its name, file or "seed:N"), -1 when none.
int sv_admin_find_map(const Server* server, const std::string& name);
// Seconds the map is still played, < 0 without a time limit.
double sv_admin_time_left(const Server* server);
// Is the address private (10/8, 172.16/12, 192.168/16), loopback (127/8) or link-local
// (169.254/16)? Host byte order.
bool sv_admin_local_address(uint32_t address);

}  // namespace sv
