#pragma once
// The game rules of the dedicated server, kept apart from its networking. The server decides
// health, kills, blocks and the game mode: the networking checks each message's layout and
// sender, then hands it to these hooks, which judge whether what the client claims is
// plausible, apply it and send what follows from it. Everything a client reports that the rules
// refuse is ignored (the hooks return false) and never relayed.
//
// All positions are in the wire frame: x, y horizontal, z down (0 at the top of the map).
#include <cstdint>
#include <vector>

#include "protocol.h"

namespace sv {

struct Server;

// The numbers of the rules (the README's server section lists them for players).
constexpr int GAME_HEALTH = 100;
constexpr int GAME_BLOCKS = 50;
constexpr int GAME_GRENADES = 3;

// Body geometry around a player's position: the head's top 0.45 above it, the feet 2.25 below
// it standing and 1.35 crouching; the eye 1.1 above it (1.05 crouching).
constexpr float BODY_TOP = -0.45f;
constexpr float BODY_FEET = 2.25f;
constexpr float BODY_FEET_CROUCHED = 1.35f;
constexpr float BODY_EYE = -1.1f;

// How far below its position a player's feet are, with these input keys.
constexpr float sv_game_body_feet(uint8_t input_keys) {
    return input_keys & INPUT_CROUCH ? BODY_FEET_CROUCHED : BODY_FEET;
}

// A rate limit: `rate` events per second on average, bursts of up to `capacity`, so that
// messages bunched by the network are not mistaken for a faster weapon.
struct RateBucket {
    float tokens = 0, capacity = 0, rate = 0;
    double time = 0;
};

// What the rules keep per player slot beside the networking's record (health, position and
// alive flag live there). Reset when the player joins and, in part, at every spawn.
struct GamePlayer {
    uint8_t blocks = GAME_BLOCKS;
    uint8_t grenades = GAME_GRENADES;
    bool respawning = false;  // dead, to respawn at the networking record's `respawn_at`
    // Cartridges in the magazine and in reserve. A reload refills the magazine only once the
    // weapon's reload time has passed (the shotgun shell by shell), so shots fired meanwhile
    // are refused.
    int magazine = 0, reserve = 0;
    bool reloading = false;
    double reload_start = 0;
    int reload_shells = 0;  // shells the shotgun's reload has loaded so far
    bool fired = false;     // the primary button went down with the gun since the last restock
    double last_restock = 0;

    // Shots: a shotgun shot reports up to 8 pellet hits at once.
    double shot_time = -1;
    int pellets_left = 0;
    RateBucket shots, swings, digs;

    // The last accepted position report (or where the server put the player), and how stale
    // the position may be.
    double report_time = 0;
    float report_pos[3] = {};
    bool moving = false;  // movement or jump keys held since that report
    int refused_moves = 0;
    // The distance the player may still cover at once: refilled at the fastest movement speed,
    // spent by every accepted report, so that reports bunched by the network pass and a chain
    // of jumps does not.
    float move_allowance = 0;
    double allowance_time = 0;

    // Falls: the feet's highest point since the player last stood on something.
    bool airborne = false;
    float fall_top[3] = {};

    // Territory progress bar last sent to this player (index -1: none).
    int bar_territory = -1;
    uint8_t bar_team = 0;
    int8_t bar_rate = 0;
};

// A grenade as the server simulates it, with the same motion as the clients'.
struct GameGrenade {
    int thrower;
    bool orphan;                // the thrower has left: its slot may belong to somebody else now
    double created, simulated;  // server clock: creation and the end of the last step
    float fuse;
    float pos[3], velocity[3];
};

// Territory control: capture progress per territory.
struct TerritoryProgress {
    uint8_t initial_team;  // owner at the start of a round
    int capturer = -1;     // team whose capture is under way, -1 none
    float progress = 0;    // 0..1 towards the capturer
    int8_t rate = 0;       // progress per second in twentieths, as sent in PacketProgressBar
};

struct GameState {
    uint8_t mode = GAMEMODE_CTF;
    CtfState ctf{};
    TcState tc{};
    float intel_home[2][3] = {};
    double intel_dropped[2] = {};  // when each intel was last dropped (it returns home later)
    TerritoryProgress territory[PROTOCOL_TERRITORIES];
    GamePlayer players[PROTOCOL_MAX_PLAYERS];
    std::vector<GameGrenade> grenades;
    double last_update = 0;
};

// Places bases, intels and territories for the configured mode on the loaded map.
void sv_game_init(Server* server);
// Fills the mode and its data into the state message for a joining client.
void sv_game_fill_state(const Server* server, PacketStateData* state);
// A spawn point for a player of `team` (standing on the ground of its team's area).
void sv_game_spawn_position(Server* server, uint8_t team, float pos[3]);

// The player in `slot` has joined (its record holds team, weapon, name): resets its rule state
// and spawns it.
void sv_game_on_join(Server* server, int slot);
// The player in `slot` is leaving (its record still holds its state): drops what it carries;
// its grenades in flight still explode but kill for nobody.
void sv_game_on_leave(Server* server, int slot);
// A position report of a living player. Returns false when it is refused as impossible (the
// client is then sent its last accepted position); otherwise applies it, with fall damage and
// what the player touches.
bool sv_game_on_position(Server* server, int slot, const float pos[3]);
// The input keys of a living player changed.
void sv_game_on_input(Server* server, int slot, uint8_t keys);
// The weapon buttons of a living player changed.
void sv_game_on_weapon_input(Server* server, int slot, uint8_t buttons);
// A hit the client in `slot` reports on another player, both alive and playing. Returns false
// when it is ignored as implausible (or on a team mate).
bool sv_game_on_hit(Server* server, int slot, const PacketHit& hit);
// A grenade thrown by `slot`. Returns false when refused; otherwise the server simulates it and
// the caller relays `grenade`, whose fuse may have been cut to the longest possible.
bool sv_game_on_grenade(Server* server, int slot, PacketGrenade* grenade);
// May the player build, dig or destroy as this block action says, or build a line of `cells`
// blocks from `first` to `last` (one cell: both the same)? Spends the rate allowance of a dig or
// shot even when the caller then finds nothing to change.
bool sv_game_block_allowed(Server* server, int slot, uint8_t action, const int32_t first[3],
                           const int32_t last[3], int cells);
// The block action allowed above, at `cell`, changed the map: counts the blocks spent or won,
// and after a dig lets fall what no longer rests on the ground.
void sv_game_block_done(Server* server, int slot, uint8_t action, const int32_t cell[3], int cells);
// The player asks for another team or weapon; the values are checked.
void sv_game_on_change_team(Server* server, int slot, uint8_t team);
void sv_game_on_change_weapon(Server* server, int slot, uint8_t weapon);
// The client in `slot` starts a reload with these counts; answers it with the counts after it.
void sv_game_on_reload(Server* server, int slot, uint8_t ammo, uint8_t reserve);

// Takes `amount` health from `victim` (a hit message to it, source as given) and kills it with
// `kill_type` credited to `attacker` when nothing is left.
void sv_game_damage(Server* server, int victim, int amount, int attacker, uint8_t kill_type,
                    uint8_t damage_type, const float source[3]);
// Kills the player in `slot` (killer may equal slot) and schedules its respawn.
void sv_game_kill(Server* server, int slot, int killer, uint8_t kill_type, int respawn_seconds);
// Places the player at a spawn point, alive and fully stocked, and tells everyone.
void sv_game_respawn(Server* server, int slot);
// Moves a living player to `pos` as if it had walked there and tells its client.
void sv_game_place_player(Server* server, int slot, const float pos[3]);
// Refills health, blocks, grenades and ammunition and tells the player's client.
void sv_game_restock(Server* server, int slot);
// A round was won: scores, intels and territories start again and every player respawns.
void sv_game_reset_round(Server* server);
// The timed rules: respawns, grenades, restocks, territory progress. Called every service pass.
void sv_game_update(Server* server);

// The respawn time the server is configured with, in seconds.
int sv_game_respawn_seconds(const Server* server);
// The position of the player's eye.
void sv_game_eye(const Server* server, int slot, float out[3]);
// How far (blocks) the player may be from where the server has it: the server runs its movement
// between reports, so the slack grows with the time since the last report at the speed the
// player really moves, never with keys held alone.
float sv_game_position_slack(const Server* server, int slot);
// Would a body at `pos` (wire frame) stand inside solid cells? A cell changed in the last
// moments does not count: the client may not have heard of it yet.
bool sv_game_position_in_solid(const Server* server, const float pos[3]);

// Rate limits: a bucket that starts full; take one token, false when none is left.
void sv_game_rate_bucket_init(RateBucket* bucket, float capacity, float rate, double now);
bool sv_game_rate_bucket_take(RateBucket* bucket, double now);

}  // namespace sv
