#pragma once
// Grenades: every grenade the client knows of (thrown here or announced by the server) flies
// under gravity in the fixed 1/60 s step, bounces off blocks with damping and explodes as sound
// and particles when its fuse runs out; the server removes the blocks. Main thread only.
#include <cstdint>

#include "physics.h"

constexpr int GRENADES_MAX = 768;
// Seconds from pulling the pin until a held grenade goes off.
constexpr float GRENADE_FUSE = 3.0f;

struct Grenade {
    uint8_t active;
    uint8_t owner;      // player id of the thrower
    float fuse_length;  // seconds from creation to the explosion
    float created;      // clock time of creation
    float pos[3];       // client frame
    float velocity[3];  // client frame, blocks per 1/32 s
};

extern Grenade grenades[GRENADES_MAX];

// Frees every slot.
void grenade_reset();

// Takes the first free slot (or, with all in use, overwrites the last one, which keeps its
// creation time) and fills it; position and velocity in the client frame. Returns the slot.
Grenade* grenade_add(int owner, float fuse, const float pos[3], const float velocity[3]);
// One fixed step for every active grenade: the explosion when its fuse has run out, else a move
// with the bounce sound when it hits a block with speed.
void grenade_update(float dt);
// One move of `dt` seconds: the shared flight (physics_grenade_step) on this map, in the physics
// frame. Returns PHYSICS_GRENADE_*.
int grenade_move(Grenade* g, float dt);
// The shared solid test of a grenade's cell (physics_grenade_clip) on this map, physics frame
// (x, y horizontal, z down). 1 when solid.
int grenade_clip(int x, int y, int z);
// Draws every active grenade, tumbling while it moves.
void grenade_render();

// The local player's throw. grenade_pin: the primary press with a grenade in hand (first-person
// mode, a grenade left, the tool raised 0.5 s): plays the pin sound. grenade_throw: the release:
// throws with the fuse left since the pin was pulled (`start_lmb`), or drops one with fuse 0 when
// 3 s have passed. Both return 1 when the conditions held, 0 when they did nothing.
int grenade_pin();
int grenade_throw();
// Per frame while the primary button is held with a grenade: after 3 s since the pin it goes off
// in the hand (fuse 0, no velocity) and the pin timer restarts. 1 when a grenade went off.
int grenade_hold_check();
