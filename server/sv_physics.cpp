/*
 * Adapts the server's map to the shared movement code by passing it as an untyped pointer beside a
 * callback that tells whether a cell is solid.
 */
#include "sv_physics.h"

#include "sv_map.h"

namespace sv {

namespace {

bool cell_solid(const void* map, int x, int y, int z) {
    return sv_map_solid(static_cast<const ServerMap*>(map), x, y, z);
}

}  // namespace

PhysicsMap sv_physics_map(const ServerMap* map) {
    return {cell_solid, map};
}

void sv_physics_step(const ServerMap* map, MovingBody* body, float dt) {
    const PhysicsMap m = sv_physics_map(map);
    movement_step(&m, body, dt);
}

}  // namespace sv
