#pragma once
// Bullet tracers: models that fly from the gun along a shot and end with an impact sound where
// the shot hit. A fixed ring of entries, each living at most half a second. Main thread only.
#include "aabb.h"

constexpr int TRACERS_MAX = 1280;
// Seconds a tracer flies at most.
constexpr float TRACER_LIFETIME = 0.5f;

struct Tracer {
    RayHit hit;      // what the shot hits, found when the tracer was added
    float start[3];  // start point
    float pos[3];    // current point
    float dir[3];    // velocity in blocks per 1/32 s
    int type;        // weapon number
    float created;   // clock time of creation
    int active;
};

// The ring: `tracer_tail` is the oldest entry, `tracer_head` the next free one; empty when equal.
extern Tracer* tracers;
extern int tracer_head;
extern int tracer_tail;

// Allocates the zeroed ring; allocation failure is fatal. Before it, the other calls do nothing.
void tracer_init();
// Empties the ring (it stays allocated).
void tracer_reset();
// Adds a tracer of `weapon` starting a quarter of its velocity (dx, dy, dz) ahead of (x, y, z)
// and finds what it will hit. A full ring drops its oldest entry.
void tracer_add(int weapon, float x, float y, float z, float dx, float dy, float dz);
// Moves every active tracer; one that passes its hit, or gets too old, ends (with the impact
// sound when it hit something).
void tracer_update(float dt);
// Draws every active tracer with its weapon's tracer model.
void tracer_render();
// Tracer icons on the map overview: the large map from its origin at `scale` pixels per block,
// or the small one (the 128-block window whose corner is the origin) in the top right corner.
void tracer_minimap(int large, float scale, float origin_x, float origin_z);
