#pragma once
// The players' movement on the server: the clients' own movement steps (src/movement) on the
// server's map, so that the world updates carry where each player is now and not where it last
// reported itself (about once a second).
#include "movement.h"

namespace sv {

struct ServerMap;

constexpr float SV_PHYSICS_STEP = 1.0f / 60.0f;

// What the movement needs of a player, wire frame (x, y horizontal, z down): the physics frame.
using MovingBody = MoveBody;

// The server's map as the shared physics (movement, grenades, falling pieces) sees it.
PhysicsMap sv_physics_map(const ServerMap* map);

// One step of `dt` seconds of a living player's movement.
void sv_physics_step(const ServerMap* map, MovingBody* body, float dt);

}  // namespace sv
