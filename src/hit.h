#pragma once
// Hit tests of a shot or a spade along a ray: the nearest map block (by the grid walk of aabb.h)
// or player (by the player models' body parts). World coordinates of the client. Main thread
// only.
#include "aabb.h"

// Fills `hit` with the nearest map block or player along the ray, or type HIT_NONE. Blocks count
// up to `range` horizontally (inclusive), players strictly within it. `exclude_player` is a slot
// to skip, or negative to skip nobody.
void hit_test(RayHit* hit, int exclude_player, float ox, float oy, float oz, float dx, float dy, float dz,
              float range);
// hit_test from the eye of player `player_id` along its view (the camera's for the local
// player), skipping that player.
void hit_test_from_player(RayHit* hit, int player_id, float range);
