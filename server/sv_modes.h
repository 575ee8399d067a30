#pragma once
// The two game modes. Capture the flag: each team's intel lies near its base; an enemy picks it
// up by touching it, drops it where it dies, and scores by bringing it to its own base; a team
// returns its dropped intel home by touching it; the capture limit wins the round. Territory
// control: players standing near a territory capture it for their team, faster the more of them
// there are, slowed and turned back by defenders; owning every territory wins the round.
#include <cstdint>

namespace sv {

struct Server;

constexpr float CTF_TOUCH_DISTANCE = 2.0f;  // from an intel or base to a body
constexpr float TC_CAPTURE_RADIUS = 20.0f;  // as far as the clients show a territory's progress
constexpr float RESTOCK_RADIUS = 4.0f;      // from a base (or an owned territory) to a body

// Places the mode's objects on the map and remembers them as the round's start.
void sv_modes_init(Server* server);
// Puts the objects back as the round started and tells every client.
void sv_modes_reset(Server* server);
// The player moved from `from` to `to` (positions, wire frame): touches along the way.
void sv_modes_moved(Server* server, int slot, const float from[3], const float to[3]);
// The player dies, leaves, or changes team: what it carries falls where it stands.
void sv_modes_drop(Server* server, int slot);
// Is the player near a place where its team restocks?
bool sv_modes_at_restock(const Server* server, int slot);
// Territory progress for `dt` seconds and the progress bars of the players near territories.
void sv_modes_update(Server* server, double dt);

}  // namespace sv
