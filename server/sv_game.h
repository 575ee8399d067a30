#pragma once
// The game rules of the dedicated server, kept apart from its networking: where players spawn,
// the capture-the-flag and territory state, what happens on a hit, a kill, a team or weapon
// change, and the timed part of the rules (respawns). The networking calls these hooks and
// sends what they decide.
#include <cstdint>

#include "protocol.h"

namespace sv {

struct Server;

struct GameState {
    uint8_t mode = GAMEMODE_CTF;
    CtfState ctf{};
    TcState tc{};
};

constexpr int GAME_RESPAWN_SECONDS = 5;

// Places bases, intels and territories for the configured mode on the loaded map.
void game_init(Server* server);
// Fills the mode and its data into the state message for a joining client.
void game_fill_state(const Server* server, PacketStateData* state);
// A spawn point for a player of `team` (wire frame, standing on the ground of its side).
void game_spawn_position(Server* server, uint8_t team, float pos[3]);

// The player in `slot` has joined (its record holds team, weapon, name); the caller has told
// everyone.
void game_on_join(Server* server, int slot);
// The player in `slot` is leaving (its record still holds its state).
void game_on_leave(Server* server, int slot);
// A hit the client in `slot` reports on another player.
void game_on_hit(Server* server, int slot, const PacketHit& hit);
// The player asks for another team or weapon; the values are checked.
void game_on_change_team(Server* server, int slot, uint8_t team);
void game_on_change_weapon(Server* server, int slot, uint8_t weapon);
// The client in `slot` starts a reload with these counts; answers it with the counts after it.
void game_on_reload(Server* server, int slot, uint8_t ammo, uint8_t reserve);
// Kills the player in `slot` (killer may equal slot) and schedules its respawn.
void game_kill(Server* server, int slot, int killer, uint8_t kill_type, int respawn_seconds);
// Places the player at a spawn point, alive, and tells everyone.
void game_respawn(Server* server, int slot);
// The timed rules; called with the seconds since the last call.
void game_update(Server* server, double dt);

}  // namespace sv
