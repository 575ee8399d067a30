// The map generator: same seed, same world; a playable shape; nothing that would fall.
#include <gtest/gtest.h>

#include <vector>

#include "mapgen.h"
#include "voxel.h"

namespace {

struct Generated {
    VoxelMap map;
    explicit Generated(uint32_t seed) { mapgen_build(&map, seed); }
    ~Generated() { voxel_free(&map); }
};

// Height above the bottom of the highest solid cell of a column.
int surface(const VoxelMap* map, int x, int y) {
    for (int z = 0; z < map->depth; z++)
        if (voxel_solid(map, x, y, z))
            return map->depth - 1 - z;
    return -1;
}

}  // namespace

TEST(Mapgen, SameSeedSameBytesOtherSeedOtherWorld) {
    std::vector<uint8_t> a = mapgen_generate(42);
    EXPECT_EQ(a, mapgen_generate(42));
    EXPECT_NE(a, mapgen_generate(43));
}

TEST(Mapgen, WorldHasWaterFloorRelief) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        Generated g(seed);
        int water = 0, low = 99, high = -1;
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                ASSERT_TRUE(voxel_solid(&g.map, x, y, 63)) << "bottom layer at " << x << "," << y;
                int h = surface(&g.map, x, y);
                low = std::min(low, h);
                high = std::max(high, h);
                if (h == 0) {
                    uint32_t c = voxel_colour(&g.map, x, y, 63);
                    ASSERT_GT(c & 0xFF, (c >> 16) & 0xFF) << "water is blue at " << x << "," << y;
                    water++;
                }
            }
        EXPECT_GT(water, 512 * 8) << "seed " << seed << ": a river or lakes";
        EXPECT_EQ(0, low);
        EXPECT_GE(high, 25) << "seed " << seed << ": hills";
        EXPECT_LT(high, 60) << "seed " << seed << ": room above the highest ground";
    }
}

TEST(Mapgen, TeamAreasAreFlatGroundAtBothEnds) {
    Generated g(5);
    MapgenArea west = mapgen_team_area(0), east = mapgen_team_area(1);
    EXPECT_EQ(0, west.x0);
    EXPECT_EQ(511, east.x1);
    EXPECT_LT(west.x1, 256);
    EXPECT_GT(east.x0, 256);
    for (const MapgenArea& a : {west, east}) {
        int flat = 0, total = 0;
        for (int y = a.y0; y <= a.y1; y++)
            for (int x = a.x0; x <= a.x1; x++) {
                total++;
                flat += surface(&g.map, x, y) == MAPGEN_TEAM_GROUND;
            }
        // Cover walls, the flag and trees at the margins stand on the ground.
        EXPECT_GT(flat, total * 9 / 10);
    }
}

TEST(Mapgen, EverySolidCellIsConnectedToTheGround) {
    // Flood fill from the two ground layers through face neighbours: a cell it never reaches
    // would fall as soon as a player touched its piece.
    Generated g(9);
    const VoxelMap* m = &g.map;
    std::vector<uint8_t> reached(static_cast<size_t>(512) * 512 * 64, 0);
    std::vector<int> stack;
    auto index = [](int x, int y, int z) { return z + 64 * (x + 512 * y); };
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z : {62, 63})
                if (voxel_solid(m, x, y, z)) {
                    reached[index(x, y, z)] = 1;
                    stack.push_back(index(x, y, z));
                }
    static const int d[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    while (!stack.empty()) {
        int i = stack.back();
        stack.pop_back();
        int z = i % 64, x = (i / 64) % 512, y = i / (64 * 512);
        for (const auto& o : d) {
            int nx = x + o[0], ny = y + o[1], nz = z + o[2];
            if (nx < 0 || ny < 0 || nz < 0 || nx >= 512 || ny >= 512 || nz >= 64)
                continue;
            int n = index(nx, ny, nz);
            if (!reached[n] && voxel_solid(m, nx, ny, nz)) {
                reached[n] = 1;
                stack.push_back(n);
            }
        }
    }
    int floating = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            for (int z = 0; z < 64; z++)
                floating += voxel_solid(m, x, y, z) && !reached[index(x, y, z)];
    EXPECT_EQ(0, floating);
}

TEST(Mapgen, HasBuildingsAndBridges) {
    // Walls and decks stand out as solid cells above air that is above the ground: count the
    // columns with an air gap between two solid cells (roofs, upper floors, bridge decks).
    Generated g(11);
    int overhangs = 0, bridge_columns = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            int top = 63 - surface(&g.map, x, y);
            bool gap = false;
            for (int z = top + 1; z < 63 && !gap; z++)
                gap = !voxel_solid(&g.map, x, y, z);
            overhangs += gap;
            bridge_columns += gap && voxel_solid(&g.map, x, y, 63) && !voxel_solid(&g.map, x, y, 62);
        }
    EXPECT_GT(overhangs, 500);
    EXPECT_GT(bridge_columns, 3 * 5 * 10) << "three bridges over water";
}
