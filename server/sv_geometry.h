#pragma once
// Geometry the game rules ask of the map, in the wire frame (x, y horizontal, z down): lines of
// sight, the ground under a point, the drops along a walk, distances to a body, and the pieces
// that fall after blocks were removed (the clients' own search, src/physics).
#include <cstdint>

namespace sv {

struct ServerMap;

// Solid cells the segment from `a` to `b` passes through, the cells holding its ends excluded,
// counted up to `limit`.
int sv_geometry_line_solids(const ServerMap* map, const float a[3], const float b[3], int limit);

// The top cell of the first solid block at or below height z in column (x, y): the z of the
// surface something at `z` would come to rest on. 63 (the water layer) when the column holds
// nothing below; outside the map, 63 as well.
int sv_geometry_ground_below(const ServerMap* map, float x, float y, float z);

// The largest single drop of the ground met when walking straight from `from` to `to` (feet
// positions), starting at the height of `from`: a staircase of one-block steps drops 1, a cliff
// its height. Steps up of any height are climbed.
float sv_geometry_largest_drop(const ServerMap* map, const float from[3], const float to[3]);

// Distance from `point` to the vertical segment x = pos.x, y = pos.y, z from pos.z + top to
// pos.z + bottom (top < bottom).
float sv_geometry_segment_distance(const float pos[3], float top, float bottom, const float point[3]);

// After the blocks at `cells` were removed: every piece of blocks beside them that no longer
// rests on the two bottom layers falls, so it is removed, as each client's collapse removes it.
// Returns the number of blocks removed.
int sv_geometry_collapse(ServerMap* map, const int32_t (*cells)[3], int count);

}  // namespace sv
