// The worker's mesher against the literal design's that the benchmarks compare it with: the same
// quads in every chunk of small maps built to hit the edge cases (wrap-around at the map's
// edges, the bottom layer, overhangs, a full column, noise), with either occlusion setting; and
// the checksum they are compared by.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../bench/reference_mesher.h"
#include "chunk.h"
#include "config.h"
#include "map.h"
#include "voxel.h"

namespace {

// A map built block by block, loaded into the client's map.
struct SmallMap {
    VoxelMap map{};
    SmallMap() { EXPECT_EQ(voxel_create(&map, 512, 512, 64, nullptr, 0), 1); }
    ~SmallMap() { voxel_free(&map); }
    void put(int x, int y, int z, uint32_t colour) { voxel_put(&map, x & 511, y & 511, z, colour); }
    void load() {
        std::vector<uint8_t> vxl = voxel_write(&map);
        map_replace(vxl.data(), vxl.size());
    }
};

// Chunks of the loaded map whose meshes differ (count, height, checksum); `quads` gets the total.
std::vector<std::string> differing_chunks(long* quads) {
    std::vector<std::string> differ;
    *quads = 0;
    for (int y = 0; y < CHUNK_COUNT_Y; y++)
        for (int x = 0; x < CHUNK_COUNT_X; x++) {
            Chunk chunk{};
            ChunkWorkItem item = {x, y, &chunk, settings.ambient_occlusion};
            ChunkResult mine, literal;
            chunk_build(&item, CHUNK_COPY_WINDOW, &mine);
            reference_mesher::build(&item, settings.ambient_occlusion, &literal);
            if (mine.mesh.quad_count != literal.mesh.quad_count || mine.max_height != literal.max_height ||
                reference_mesher::mesh_checksum(&mine.mesh) !=
                    reference_mesher::mesh_checksum(&literal.mesh) ||
                memcmp(mine.overview, literal.overview, 256 * 4) != 0)
                differ.push_back(std::to_string(x) + "," + std::to_string(y));
            *quads += mine.mesh.quad_count;
            chunk_result_free(&mine);
            chunk_result_free(&literal);
        }
    return differ;
}

TEST(ChunkReference, WorkerMeshesTheSameQuadsAsTheLiteralDesign) {
    struct Case {
        const char* name;
        void (*shape)(SmallMap&);
    };
    const Case cases[] = {
        {"blocks across every map edge and corner",
         [](SmallMap& m) {
             for (int i = -3; i <= 3; i++)
                 for (int z = 40; z < 64; z += 3) {
                     m.put(i, 100, z, 0x102030u * (z & 7));
                     m.put(300, i, z, 0x405060);
                     m.put(i, i, z, 0xA0B0C0);
                 }
         }},
        {"the bottom layer, overhangs and a full column",
         [](SmallMap& m) {
             for (int x = 20; x < 40; x++)
                 for (int y = 20; y < 40; y++)
                     m.put(x, y, 63, 0x00FF00);
             for (int x = 24; x < 36; x++)
                 m.put(x, 30, 50, 0xFF0000);  // a bridge the sun shadow falls from
             for (int z = 0; z < 64; z++)
                 m.put(100, 200, z, 0x0000FF + z);
         }},
        {"noise in two chunks",
         [](SmallMap& m) {
             uint32_t state = 7;
             for (int x = 250; x < 282; x++)
                 for (int y = 250; y < 266; y++)
                     for (int z = 30; z < 64; z++) {
                         state = state * 1664525u + 1013904223u;
                         if ((state >> 28) < 7)
                             m.put(x, y, z, state >> 8);
                     }
         }},
    };
    int saved_ao = settings.ambient_occlusion;
    for (const Case& c : cases) {
        SmallMap m;
        c.shape(m);
        m.load();
        for (int ao : {0, 1}) {
            settings.ambient_occlusion = ao;
            long quads = 0;
            EXPECT_EQ(differing_chunks(&quads), std::vector<std::string>{}) << c.name << ", occlusion " << ao;
            EXPECT_GT(quads, 50) << c.name;
        }
    }
    settings.ambient_occlusion = saved_ao;
    map_replace(nullptr, 0);
}

// The checksum ignores the order of quads but sees any changed position or colour.
TEST(ChunkReference, ChecksumIgnoresOrderAndSeesChanges) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    for (int i = 0; i < 5; i++) {
        tesselator_set_color(&t, 0xFF000000u | static_cast<uint32_t>(i * 40));
        tesselator_addi_cube_face(&t, i % 6, static_cast<int16_t>(i), 2, 3);
    }
    uint64_t sum = reference_mesher::mesh_checksum(&t);
    int16_t* v = static_cast<int16_t*>(t.vertices);
    // The first and last quads swapped: the same sum.
    for (int i = 0; i < 12; i++)
        std::swap(v[i], v[4 * 12 + i]);
    for (int i = 0; i < 4; i++)
        std::swap(t.colors[i], t.colors[16 + i]);
    EXPECT_EQ(reference_mesher::mesh_checksum(&t), sum);
    v[7] += 1;
    EXPECT_NE(reference_mesher::mesh_checksum(&t), sum);
    v[7] -= 1;
    t.colors[9] ^= 1;
    EXPECT_NE(reference_mesher::mesh_checksum(&t), sum);
    t.colors[9] ^= 1;
    // Two vertices of one quad swapped: another quad, another sum.
    for (int i = 0; i < 3; i++)
        std::swap(v[12 + i], v[15 + i]);
    EXPECT_NE(reference_mesher::mesh_checksum(&t), sum);
    tesselator_free(&t);
}

}  // namespace
