#include "sv_physics.h"

#include "sv_map.h"

namespace sv {

namespace {

bool cell_solid(const void* map, int x, int y, int k) {
    return sv_map_solid(static_cast<const ServerMap*>(map), x, y, k);
}

}  // namespace

void sv_physics_step(const ServerMap* map, MovingBody* body, float dt) {
    const MoveMap m = {cell_solid, map};
    movement_step(&m, body, dt);
}

}  // namespace sv
