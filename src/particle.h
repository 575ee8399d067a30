#pragma once
// Short-lived coloured cubes (block debris, blood, explosion fragments) and spent gun casings:
// a fixed ring that flies, falls, bounces off blocks and shrinks away within two seconds.
// Main thread only.
#include <cstdint>

struct Player;

constexpr int PARTICLES_MAX = 8192;
// `type` of a coloured cube; any other value is the weapon number of a casing.
constexpr uint8_t PARTICLE_CUBE = 255;
// Colour of a casing record (yellow); casings are drawn with their model, not in this colour.
constexpr int PARTICLE_CASING_COLOR = 65535;

struct Particle {
    float x, y, z;     // client frame
    float vx, vy, vz;  // blocks per second
    float ox, oy, oz;  // direction a casing points
    uint8_t type;      // PARTICLE_CUBE or a weapon number
    float size;        // edge length at creation
    float fade;        // clock time of creation
    int color;         // red bits 0-7, green 8-15, blue 16-23
};

// The ring: `particle_tail` is the oldest entry, `particle_head` the next free one; the ring is
// empty when they are equal. Entries between them may be dead (see particle_alive).
extern Particle* particles;
extern int particle_head;
extern int particle_tail;

// Allocates the zeroed ring and the cube batch; allocation failure is fatal. Before it, the other
// calls do nothing.
void particle_init();
// Empties the ring (it stays allocated).
void particle_reset();
// Adds `count` cubes of `color` at (x, y, z) flying in random directions at `speed` blocks per
// second, the vertical part scaled by `vertical_factor`, with edges between size_min and
// size_max. A full ring drops its oldest entry for each new one.
void particle_create(int color, float x, float y, float z, float speed, float vertical_factor, int count,
                     float size_min, float size_max);
// Ejects one casing from the player's gun (its gun_pos and casing_dir of the last drawn frame).
void particle_create_casing(const Player* player);
// One step of every live particle: gravity, bounces with damping, drag; dead entries at the
// tail are dropped.
void particle_update(float dt);
// Draws every live particle within the view distance: cubes as one batch, casings as models.
void particle_render();

// Drawn edge of a particle at clock time `now`: size shrinking by half per second of age.
float particle_drawn_size(const Particle* p, float now);
// 1 while the drawn edge is at least 0.01.
int particle_alive(const Particle* p, float now);
// Number of entries between tail and head (live or not yet dropped).
int particle_count();
