#pragma once
// Grenades: every grenade the client knows of (thrown here or announced by the server) flies
// under gravity in the fixed 1/60 s step, bounces off blocks with damping and explodes as sound
// and particles when its fuse runs out; the server removes the blocks. Main thread only.
#include <cstdint>

constexpr int GRENADES_MAX = 768;
// Seconds from pulling the pin until a held grenade goes off.
constexpr float GRENADE_FUSE = 3.0f;

struct Grenade {
    uint8_t active;
    uint8_t owner;       // player id of the thrower
    float fuse_length;   // seconds from creation to the explosion
    float created;       // clock time of creation
    float pos[3];        // client frame
    float velocity[3];   // client frame, blocks per 1/32 s
};

// Results of grenade_move.
enum : int {
    GRENADE_FLYING = 0,   // moved freely
    GRENADE_TOUCHED = 1,  // hit a block too slowly to be heard
    GRENADE_BOUNCED = 2,  // hit a block with speed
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
// One move of `dt` seconds in the physics frame with the bounce rules; GRENADE_*.
int grenade_move(Grenade* g, float dt);
// Solid test of a grenade's cell in the physics frame (x, y horizontal, z down): x and y wrap
// around the map once, above the map is empty, below it solid, the bottom layer behaves like the
// one above it. 1 when solid.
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
