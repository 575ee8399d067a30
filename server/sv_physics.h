#pragma once
// The server's copy of the players' movement: the same fixed-step walking, jumping, climbing
// and falling the clients run, in the wire frame on the server's map, so that the world updates
// carry where each player is now and not where it last reported itself (about once a second).
#include <cstdint>

namespace sv {

struct ServerMap;

constexpr float SV_PHYSICS_STEP = 1.0f / 60.0f;

// What the movement needs of a player, wire frame (x, y horizontal, z down).
struct MovingBody {
    float pos[3];
    float velocity[3];     // blocks per 1/32 s
    float orientation[3];  // unit look direction
    uint8_t input_keys;    // INPUT_* bits
    bool aiming;           // secondary button with the gun
    bool jump;             // a jump is requested for the next step
    bool airborne;
    bool wade;
};

// The clip test: true when the point is solid. Beside the map solid, above it empty, and the
// bottom layer behaves like the one above it.
bool sv_clipbox(const ServerMap* map, float x, float y, float z);
// One step of `dt` seconds of a living player's movement.
void sv_physics_step(const ServerMap* map, MovingBody* body, float dt);

}  // namespace sv
