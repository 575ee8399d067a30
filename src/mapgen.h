#pragma once
// Deterministic world generator: one seed gives one 512 x 512 x 64 map with rolling hills and
// valleys, water in the bottom layer, a river crossed by bridges, a few buildings and trees,
// and a flat team area at each end (team 0 west, team 1 east). Everything is connected to the
// ground, so nothing falls until players dig it loose.
#include <cstdint>
#include <vector>

#include "voxel.h"

// A rectangle of columns in the store frame (x east, y south), both corners included.
struct MapgenArea {
    int x0, y0, x1, y1;
};

// The flat area around a team's base: team 0 at the west end, team 1 at the east end.
// Any other team number gives team 1's area.
MapgenArea mapgen_team_area(int team);
// Height above the bottom (store z = 63 - height) of the team areas' ground.
constexpr int MAPGEN_TEAM_GROUND = 14;

// Builds the world of `seed` into `map`; earlier contents of `map` are not freed.
void mapgen_build(VoxelMap* map, uint32_t seed);
// The world of `seed` as VXL bytes.
std::vector<uint8_t> mapgen_generate(uint32_t seed);
