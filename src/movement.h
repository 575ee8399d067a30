#pragma once
// The players' movement, shared by the client (src/player) and the dedicated server
// (server/sv_physics): fixed-step walking, jumping, climbing one-block steps and falling, in the
// physics frame (x, y horizontal, z down, 0 at the top of the map). Each side brings its own map
// store through a PhysicsMap, so both run the very same steps. Sounds, the drawn eye and the
// record layouts stay with the callers.
#include <cstdint>

#include "physics.h"

constexpr float MOVE_FALL_SPEED_LAND = 0.24f;  // a landing faster than this halves the speed
constexpr float MOVE_FALL_SPEED_HURT = 0.58f;  // a landing faster than this hurts

// What the movement needs of a player, physics frame.
struct MoveBody {
    float pos[3];          // the point the physics moves
    float velocity[3];     // blocks per 1/32 s
    float orientation[3];  // unit look direction
    uint8_t input_keys;    // INPUT_* bits
    bool aiming;           // the secondary button held with the gun
    bool jump;             // a jump is requested for the next step
    bool airborne;         // not standing on anything after the last step
    bool wade;             // standing in the water layer after the last step
};

// The clip test: true when the point is solid. Outside the map horizontally is solid, above the
// top is empty, below the bottom is solid, and the bottom layer behaves like the one above it.
bool movement_clipbox(const PhysicsMap* map, float x, float y, float z);

// The part of a step before the collision: a requested jump (cleared), acceleration by the keys
// along and across the look direction, gravity and friction. Returns the fall speed: the vertical
// speed after gravity, which movement_land needs.
float movement_begin(MoveBody* body, float dt);
// The collision part of a step: moves `pos` by the velocity, stopping at walls, climbing one-block
// steps and landing; sets `airborne` and `wade`. Returns whether it stepped up a block.
bool movement_clip_move(const PhysicsMap* map, MoveBody* body, float dt);
// The part after the collision: a fall stopped faster than MOVE_FALL_SPEED_LAND halves the
// horizontal speed. Returns whether it did (the caller's landing sound).
bool movement_land(MoveBody* body, float fall_speed);

// One whole step of `dt` seconds of a living player: movement_begin, movement_clip_move and
// movement_land.
void movement_step(const PhysicsMap* map, MoveBody* body, float dt);
