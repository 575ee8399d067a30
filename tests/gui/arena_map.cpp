// arena_map OUTPUT: writes the staged world of the combat GUI tests as a VXL file. A flat
// 512 x 512 x 64 map whose ground fills the store layers 59 to 63 (its top at height 4 of the
// client frame) in a checker of two greens, and one tree of our own at column (252, 270): a
// one-block trunk of ARENA_TRUNK_HEIGHT blocks in brown on the ground and a 3 x 3 x 2 crown in
// purple on top of it. Nothing else stands anywhere, so every shot, throw and fall is exact.
#include <cstdio>
#include <vector>

#include "file.h"
#include "voxel.h"

namespace {

constexpr int SIZE = 512, DEPTH = 64;
constexpr int GROUND_TOP = 59;  // store z of the ground's top layer
constexpr int TREE_X = 252, TREE_Y = 270;
constexpr int ARENA_TRUNK_HEIGHT = 7;
// Store colours: red in the high byte, blue in the lowest.
constexpr uint32_t GRASS_LIGHT = 0x3C9A46, GRASS_DARK = 0x2E7A38;
constexpr uint32_t BARK = 0x785028;   // red 120, green 80, blue 40
constexpr uint32_t CROWN = 0xC83CDC;  // red 200, green 60, blue 220

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <output.vxl>\n", argv[0]);
        return 2;
    }
    VoxelMap map;
    if (!voxel_create(&map, SIZE, SIZE, DEPTH, nullptr, 0))
        return 1;
    for (int y = 0; y < SIZE; y++)
        for (int x = 0; x < SIZE; x++) {
            uint32_t grass = ((x / 4 + y / 4) % 2) ? GRASS_DARK : GRASS_LIGHT;
            for (int z = DEPTH - 2; z >= GROUND_TOP; z--)
                voxel_put(&map, x, y, z, grass);
        }
    int crown_bottom = GROUND_TOP - 1 - ARENA_TRUNK_HEIGHT;
    for (int z = GROUND_TOP - 1; z > crown_bottom; z--)
        voxel_put(&map, TREE_X, TREE_Y, z, BARK);
    for (int z = crown_bottom; z > crown_bottom - 2; z--)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                voxel_put(&map, TREE_X + dx, TREE_Y + dy, z, CROWN);
    std::vector<uint8_t> vxl = voxel_write(&map);
    voxel_free(&map);
    if (vxl.empty() || file_write_atomic(argv[1], vxl.data(), vxl.size()) != 1) {
        fprintf(stderr, "%s: cannot write '%s'\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
