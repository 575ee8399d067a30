#pragma once
// Combat rules: the weapons' numbers, hits and their plausibility, shots counted against the
// rate of fire and the ammunition, and grenades from the throw to the explosion.
#include <cstdint>

#include "protocol.h"

namespace sv {

struct Server;

struct WeaponRules {
    int magazine, reserve;
    float delay;    // seconds between shots
    int pellets;    // hits one shot may report
    float reload;   // seconds for a reload (the shotgun: per shell)
    int damage[4];  // by hit type: torso, head, arms, legs
};

// The weapon's numbers; weapon numbers outside 0..2 give the rifle's.
const WeaponRules& sv_combat_weapon(uint8_t weapon);

constexpr int COMBAT_MELEE_DAMAGE = 80;
constexpr float COMBAT_GUN_RANGE = 128.0f;
constexpr float COMBAT_SPADE_RANGE = 4.0f;
constexpr float COMBAT_BUILD_RANGE = 5.0f;
constexpr float COMBAT_SPADE_RATE = 5.0f;  // swings per second
constexpr float COMBAT_DIG_RATE = 1.0f;    // secondary digs per second
constexpr float GRENADE_MAX_FUSE = 3.0f;
constexpr float GRENADE_RADIUS = 8.0f;  // blocks; no damage from this far
constexpr int GRENADE_DAMAGE = 125;     // at the centre, falling linearly to the radius

// Fresh rate limits and a full load of ammunition for the player's weapon.
void sv_combat_arm(Server* server, int slot);
// Cartridges left in magazine and reserve together.
int sv_combat_ammo_left(const Server* server, int slot);
// Starts a reload from the magazine and reserve counts the client names (never more than the
// server knows of); returns the counts the client may show at once (the shotgun carries on
// from its own counts shell by shell).
void sv_combat_start_reload(Server* server, int slot, int magazine, int reserve, int* shown_magazine,
                            int* shown_reserve);
// Counts one pellet of a gun shot (a hit or a block shot away) against the weapon's rate of
// fire and ammunition: false when the player could not have fired it.
bool sv_combat_take_shot(Server* server, int slot);
// Judges and applies a reported hit (see sv_game_on_hit).
bool sv_combat_hit(Server* server, int slot, const PacketHit& hit);
// Judges a thrown grenade and starts simulating it (see sv_game_on_grenade).
bool sv_combat_throw(Server* server, int slot, PacketGrenade* grenade);
// Moves the grenades in fixed steps up to the server's clock and explodes those whose fuse ran
// out: blocks removed as PacketBlockAction 3, damage by distance.
void sv_combat_update_grenades(Server* server);
// Explodes a grenade of `thrower` at `pos` now; an orphan's damage is nobody's kill.
void sv_combat_explode(Server* server, int thrower, const float pos[3], bool orphan = false);
// The player leaves: its grenades in flight are nobody's any more.
void sv_combat_forget_thrower(Server* server, int slot);

}  // namespace sv
