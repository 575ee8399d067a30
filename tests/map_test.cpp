// The map module: game-frame access, colours, chunk notifications, block lines, damage, the
// collapse search, falling debris, sun exposure and the mesher's copies.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "map_debris.h"
#include "map_store.h"
#include "mapgen.h"
#include "particle.h"

namespace {

// Waits up to ten seconds for `done`, polling.
template <typename F> bool wait_for(F done) {
    for (int i = 0; i < 2000; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

bool free_debris(const void*, void* value, void*) {
    auto* d = static_cast<Debris*>(value);
    ht_destroy(&d->blocks);
    tesselator_free(&d->mesh);
    return true;
}

std::set<int> dirty_chunks() {
    std::set<int> out;
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_each(&chunk_dirty_set, &out, [](const void* key, void*, void* user) {
        uint32_t k;
        memcpy(&k, key, 4);
        static_cast<std::set<int>*>(user)->insert(static_cast<int>(k));
        return true;
    });
    return out;
}

void clear_dirty() {
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_clear(&chunk_dirty_set);
}

// The chunk records and the map with its collapse worker, once per process.
void start_once() {
    static bool started = false;
    if (!started) {
        log_set_quiet(true);
        chunk_init();
        particle_init();
        map_startup();
        started = true;
    }
}

// A fresh empty world (floor at y = 0), no damage, no debris, no dirty chunks.
class Map : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { start_once(); }
    void SetUp() override {
        map_replace(nullptr, 0);
        map_debris_reset();
        clear_dirty();
        queue_clear(&chunk_work_queue);  // the whole map's meshes, queued by map_replace
        settings.ambient_occlusion = 0;
    }
    // Solid box of blocks, corners included.
    static void box(int x0, int y0, int z0, int x1, int y1, int z1, int colour) {
        for (int x = x0; x <= x1; x++)
            for (int y = y0; y <= y1; y++)
                for (int z = z0; z <= z1; z++)
                    map_put(x, y, z, colour);
    }
    // Pops the one piece the last collapse produced.
    static Debris pop_debris() {
        Debris d{};
        EXPECT_TRUE(queue_try_pop(&debris_queue, &d));
        return d;
    }
};

}  // namespace

TEST_F(Map, ColoursCrossBetweenGameAndStoreLayouts) {
    map_put(10, 5, 20, 0x0000FF);  // red
    EXPECT_EQ(0xFF0000u, voxel_colour(&world, 10, 20, 63 - 5));
    EXPECT_EQ(0x0000FF, map_colour_at(10, 5, 20));
    map_put(10, 5, 20, static_cast<int>(0xAB123456u));  // the top byte is ignored
    EXPECT_EQ(0x123456, map_colour_at(10, 5, 20));
    EXPECT_EQ(0x563412u, voxel_colour(&world, 10, 20, 58));
    EXPECT_EQ(MAP_DEFAULT_COLOUR, map_colour_at(0, 0, 0));  // the empty world's floor
    EXPECT_EQ(0, map_colour_at(10, 6, 20));                 // air
}

TEST_F(Map, DiggingABuriedBlockShowsTheDefaultColourAround) {
    box(20, 1, 20, 24, 5, 24, 0x123456);
    map_put(22, 3, 22, MAP_AIR);
    static const int n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& d : n)
        EXPECT_EQ(MAP_DEFAULT_COLOUR, map_colour_at(22 + d[0], 3 + d[1], 22 + d[2])) << d[0] << d[1] << d[2];
    EXPECT_EQ(0x123456, map_colour_at(20, 3, 22));  // the box's own surface keeps its colour
    EXPECT_TRUE(map_is_empty(22, 3, 22));
}

TEST_F(Map, OutsideTheMap) {
    struct Case {
        int x, y, z, empty;
    } cases[] = {
        {-1, 5, 5, 0}, {512, 5, 5, 0},  {5, 5, -1, 0}, {5, 5, 512, 0}, {5, -1, 5, 0},
        {5, 64, 5, 1}, {5, 1000, 5, 1}, {5, 0, 5, 0},  {5, 1, 5, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.empty, map_is_empty(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
        if (c.x < 0 || c.x > 511 || c.y < 0 || c.y > 63 || c.z < 0 || c.z > 511) {
            EXPECT_EQ(0, map_colour_at(c.x, c.y, c.z));
            map_put(c.x, c.y, c.z, 0x00FF00);
        }
    }
    EXPECT_TRUE(dirty_chunks().empty());
}

TEST_F(Map, BlockLines) {
    struct Case {
        const char* name;
        int from[3], to[3];
        std::vector<std::array<int, 3>> cells;  // all of them, or the first and last when count > 2
        int count;
    } cases[] = {
        {"to itself", {7, 8, 9}, {7, 8, 9}, {{7, 8, 9}}, 1},
        {"y before x on a tie", {5, 5, 5}, {6, 6, 5}, {{5, 5, 5}, {5, 6, 5}, {6, 6, 5}}, 3},
        {"capped at 64", {0, 0, 0}, {100, 0, 0}, {{0, 0, 0}, {63, 0, 0}}, 64},
        {"backwards", {10, 3, 2}, {7, 3, 2}, {{10, 3, 2}, {9, 3, 2}, {8, 3, 2}, {7, 3, 2}}, 4},
        {"down the layers", {4, 4, 0}, {4, 4, 3}, {{4, 4, 0}, {4, 4, 1}, {4, 4, 2}, {4, 4, 3}}, 4},
        {"stops at the edge", {1, 0, 0}, {-5, 0, 0}, {{1, 0, 0}, {0, 0, 0}}, 2},
        {"diagonal", {0, 0, 0}, {3, 3, 3}, {{0, 0, 0}, {3, 3, 3}}, 10},
    };
    for (const Case& c : cases) {
        int out[MAP_LINE_MAX][3];
        int n = map_block_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], out);
        ASSERT_EQ(c.count, n) << c.name;
        EXPECT_EQ(n, map_block_line(c.from[0], c.from[1], c.from[2], c.to[0], c.to[1], c.to[2], nullptr))
            << c.name;
        if (static_cast<int>(c.cells.size()) == n) {
            for (int i = 0; i < n; i++)
                EXPECT_EQ(c.cells[i], (std::array<int, 3>{out[i][0], out[i][1], out[i][2]}))
                    << c.name << " cell " << i;
        } else {
            EXPECT_EQ(c.cells.front(), (std::array<int, 3>{out[0][0], out[0][1], out[0][2]})) << c.name;
            EXPECT_EQ(c.cells.back(), (std::array<int, 3>{out[n - 1][0], out[n - 1][1], out[n - 1][2]}))
                << c.name;
        }
        // Every step moves to a face neighbour.
        for (int i = 1; i < n; i++)
            EXPECT_EQ(1, abs(out[i][0] - out[i - 1][0]) + abs(out[i][1] - out[i - 1][1]) +
                             abs(out[i][2] - out[i - 1][2]))
                << c.name << " step " << i;
    }
}

TEST_F(Map, DamageIsCappedAfterTheFirstHit) {
    EXPECT_EQ(0, map_damage_level(3, 3, 3));
    EXPECT_EQ(60, map_damage_add(3, 3, 3, 60));
    EXPECT_EQ(100, map_damage_add(3, 3, 3, 60));
    EXPECT_EQ(100, map_damage_level(3, 3, 3));
    EXPECT_EQ(150, map_damage_add(4, 3, 3, 150));  // a first hit is not capped
    EXPECT_EQ(100, map_damage_add(4, 3, 3, 1));
    EXPECT_EQ(0, map_damage_level(3, 4, 3));
}

TEST_F(Map, ChangesMarkTheChunksWhoseMeshesTheyAlter) {
    auto chunk = [](int cx, int cy) { return cy * 32 + cx; };
    struct Case {
        int x, z, ao;
        std::set<int> chunks;
    } cases[] = {
        {5, 5, 0, {chunk(0, 0)}},
        {16, 5, 0, {chunk(1, 0), chunk(0, 0)}},
        {31, 40, 0, {chunk(1, 2), chunk(2, 2)}},
        {0, 5, 0, {chunk(0, 0), chunk(31, 0)}},  // the map repeats at its edge
        {511, 511, 0, {chunk(31, 31), chunk(0, 31), chunk(31, 0)}},
        {16, 16, 0, {chunk(1, 1), chunk(0, 1), chunk(1, 0)}},
        {16, 16, 1, {chunk(1, 1), chunk(0, 1), chunk(1, 0), chunk(0, 0)}},  // corners only with AO
        {15, 16, 1, {chunk(0, 1), chunk(1, 1), chunk(0, 0), chunk(1, 0)}},
    };
    for (const Case& c : cases) {
        settings.ambient_occlusion = c.ao;
        clear_dirty();
        map_put(c.x, 10, c.z, 0x00FF00);
        EXPECT_EQ(c.chunks, dirty_chunks()) << c.x << "," << c.z << " ao " << c.ao;
        map_put(c.x, 10, c.z, MAP_AIR);
        EXPECT_EQ(c.chunks, dirty_chunks()) << c.x << "," << c.z << " ao " << c.ao << " after clearing";
    }
    // Each chunk is held once however often it is marked, and the flush empties the set. (The
    // queue it fills is not counted: meshing workers of other tests may be taking from it.)
    map_put(16, 10, 16, 0x00FF00);
    map_put(17, 10, 17, 0x00FF00);
    map_put(17, 11, 17, 0x00FF00);
    std::set<int> dirty = dirty_chunks();
    {
        std::lock_guard<std::mutex> guard(chunk_dirty_lock);
        EXPECT_EQ(dirty.size(), chunk_dirty_set.count);
    }
    chunk_queue_dirty();
    EXPECT_TRUE(dirty_chunks().empty());
    ChunkWorkItem item;
    while (queue_try_pop(&chunk_work_queue, &item)) {
        EXPECT_EQ(1u, dirty.count(item.y * 32 + item.x));
        EXPECT_EQ(&chunks[item.y][item.x], item.chunk);
    }
}

// A new map queues every chunk's mesh once, nearest the camera first (the world repeats past its
// edges), in place of the work still waiting for the old one; the chunks' dirty marks are the
// block changes' and stay as they were.
TEST_F(Map, ReplacingTheMapQueuesEveryChunkOnceNearestTheCameraFirst) {
    map_put(40, 10, 40, 0x00FF00);
    std::set<int> dirty = dirty_chunks();
    ChunkWorkItem stale = {3, 3, &chunks[3][3], 0};
    settings.ambient_occlusion = 1;
    std::vector<uint8_t> vxl = mapgen_generate(2);
    struct Case {
        float x, z;
        int first_x, first_y;  // the chunk under the camera
    };
    const Case cases[] = {{264, 270, 16, 16}, {3, 509, 0, 31}, {-20, 600, 30, 5}};
    for (const Case& c : cases) {
        queue_push(&chunk_work_queue, &stale);
        camera_x = c.x, camera_z = c.z;
        map_replace(vxl.data(), vxl.size());
        ASSERT_EQ(queue_count(&chunk_work_queue), CHUNK_COUNT_X * CHUNK_COUNT_Y);
        std::set<int> seen;
        float last = 0;
        for (int i = 0; i < CHUNK_COUNT_X * CHUNK_COUNT_Y; i++) {
            ChunkWorkItem item;
            ASSERT_TRUE(queue_try_pop(&chunk_work_queue, &item));
            if (i == 0) {
                EXPECT_EQ(item.x, c.first_x) << c.x << "," << c.z;
                EXPECT_EQ(item.y, c.first_y) << c.x << "," << c.z;
            }
            seen.insert(item.y * CHUNK_COUNT_X + item.x);
            EXPECT_EQ(item.chunk, &chunks[item.y][item.x]);
            EXPECT_EQ(item.ambient_occlusion, 1) << "the setting when queued";
            // Distance to the nearest copy of the chunk, in chunks: never less than the last one's.
            float dx = std::fabs((item.x + 0.5f) * 16 - std::fmod(c.x + 512, 512.0f));
            float dz = std::fabs((item.y + 0.5f) * 16 - std::fmod(c.z + 512, 512.0f));
            dx = std::min(dx, 512 - dx), dz = std::min(dz, 512 - dz);
            float d = dx * dx + dz * dz;
            EXPECT_GE(d, last) << "item " << i;
            last = d;
        }
        EXPECT_EQ(seen.size(), size_t(CHUNK_COUNT_X * CHUNK_COUNT_Y));
    }
    EXPECT_EQ(dirty_chunks(), dirty);
}

TEST_F(Map, BeamOnPillarFallsAsOnePieceOnceThePillarIsCut) {
    map_put(100, 1, 100, 0x808080);  // ground layer
    for (int y = 2; y <= 5; y++)
        map_put(100, y, 100, 0x808080);
    for (int x = 95; x <= 105; x++)
        map_put(x, 6, 100, 0x00FF00);
    for (int x : {95, 100, 105})
        EXPECT_EQ(0, map_collapse_check(x, 6, 100));
    EXPECT_FALSE(map_is_empty(95, 6, 100));

    map_put(100, 2, 100, MAP_AIR);
    clear_dirty();
    EXPECT_EQ(1, map_collapse_check(105, 6, 100));
    ASSERT_EQ(1, queue_count(&debris_queue));
    Debris d = pop_debris();
    EXPECT_EQ(3u + 11u, d.blocks.count);
    for (int y = 3; y <= 5; y++)
        EXPECT_TRUE(map_is_empty(100, y, 100));
    for (int x = 95; x <= 105; x++) {
        EXPECT_TRUE(map_is_empty(x, 6, 100));
        uint32_t key = map_pack(x, 6, 100);
        auto* colour = static_cast<uint32_t*>(ht_lookup(&d.blocks, &key));
        ASSERT_NE(nullptr, colour);
        EXPECT_EQ(0x00FF00u, *colour);
    }
    EXPECT_FALSE(map_is_empty(100, 1, 100));
    EXPECT_NEAR((100 * 3 + 1100) / 14.0f + 0.5f, d.pivot[0], 1e-3);
    EXPECT_NEAR((3 + 4 + 5 + 66) / 14.0f + 0.5f, d.pivot[1], 1e-3);
    EXPECT_NEAR(100.5f, d.pivot[2], 1e-3);
    EXPECT_EQ(0, memcmp(d.pivot, d.position, sizeof(d.pivot)));
    EXPECT_EQ(0.0f, d.velocity[1]);
    EXPECT_GE(d.spin, 0);
    EXPECT_LE(d.spin, 3);
    // Only the outer faces are meshed: 14 blocks in a T have 14 * 6 - 2 * 13 faces.
    EXPECT_EQ(14 * 6 - 2 * 13, d.mesh.quad_count);
    EXPECT_EQ((std::set<int>{6 * 32 + 5, 6 * 32 + 6}), dirty_chunks());  // x = 95 lies in chunk 5
    free_debris(nullptr, &d, nullptr);
}

TEST_F(Map, GroundedStructuresNeverCollapse) {
    // A tower 60 high, a cantilever, and an arch whose only way down is over its top.
    for (int y = 1; y <= 60; y++)
        map_put(200, y, 200, 0x777777);
    for (int x = 201; x <= 230; x++)
        map_put(x, 40, 200, 0x777777);
    for (int y = 1; y <= 20; y++)
        map_put(300, y, 300, 0x777777);
    for (int x = 300; x <= 310; x++)
        map_put(x, 21, 300, 0x777777);
    for (int y = 5; y <= 20; y++)
        map_put(310, y, 300, 0x777777);  // hangs down from the arch, ends above the floor
    struct Case {
        int x, y, z;
    } cases[] = {{200, 60, 200}, {230, 40, 200}, {200, 2, 200}, {310, 5, 300}, {305, 21, 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(0, map_collapse_check(c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
        EXPECT_FALSE(map_is_empty(c.x, c.y, c.z));
    }
    EXPECT_EQ(0, queue_count(&debris_queue));
}

TEST_F(Map, FloatingPiecesAtTheMapEdgesFallLikeAnyOther) {
    struct Case {
        int x, z, dx, dz;
    } cases[] = {{0, 100, 1, 0}, {511, 100, -1, 0}, {100, 0, 0, 1}, {100, 511, 0, -1}};
    for (const Case& c : cases) {
        for (int i = 0; i < 4; i++)
            map_put(c.x + i * c.dx, 10, c.z + i * c.dz, 0x445566);
        EXPECT_EQ(1, map_collapse_check(c.x + 3 * c.dx, 10, c.z + 3 * c.dz)) << c.x << "," << c.z;
        Debris d = pop_debris();
        EXPECT_EQ(4u, d.blocks.count);
        EXPECT_TRUE(map_is_empty(c.x, 10, c.z));
        free_debris(nullptr, &d, nullptr);
    }
}

TEST_F(Map, TheGroundLayersAreNeverTested) {
    map_put(50, 0, 50, MAP_AIR);  // nothing under it now
    map_put(50, 1, 50, 0x112233);
    EXPECT_EQ(0, map_collapse_check(50, 1, 50));
    EXPECT_EQ(0, map_collapse_check(50, 0, 51));
    EXPECT_EQ(0, map_collapse_check(50, 5, 50));  // air
    EXPECT_FALSE(map_is_empty(50, 1, 50));
    EXPECT_EQ(0, queue_count(&debris_queue));
}

// On the worker, or searched at once on the calling thread (as fuzzing runs it): the same
// piece falls, and inline it is gone before map_queue_collapse returns.
TEST_F(Map, QueuedRemovalsTurnIntoFallingDebrisOnTheWorkerOrInline) {
    for (bool inline_search : {false, true}) {
        SCOPED_TRACE(inline_search ? "inline" : "worker");
        SetUp();
        map_collapse_inline = inline_search;
        for (int y = 1; y <= 8; y++)
            map_put(60, y, 60, 0x00AA00);
        map_put(60, 3, 60, MAP_AIR);
        map_queue_collapse(60, 3, 60);
        if (inline_search) {
            EXPECT_TRUE(map_collapse_idle());
            EXPECT_EQ(1, queue_count(&debris_queue));
        }
        map_collapse_inline = false;
        ASSERT_TRUE(wait_for([] { return queue_count(&debris_queue) == 1; }));
        for (int y = 4; y <= 8; y++)
            EXPECT_TRUE(map_is_empty(60, y, 60));
        EXPECT_FALSE(map_is_empty(60, 2, 60));
        int serial = debris_serial;
        map_debris_update(1.0f / 60);
        EXPECT_EQ(0, queue_count(&debris_queue));
        ASSERT_EQ(1u, debris_table.count);
        EXPECT_TRUE(ht_contains(&debris_table, &serial));
        EXPECT_EQ(serial + 1, debris_serial);
    }
}

TEST_F(Map, DebrisFallsBouncesAndSettlesWhenTheBounceIsSlow) {
    for (int y = 10; y <= 12; y++)
        map_put(80, y, 80, 0x3366CC);
    ASSERT_EQ(1, map_collapse_check(80, 11, 80));
    const float dt = 1.0f / 60;
    map_debris_update(dt);
    ASSERT_EQ(1u, debris_table.count);
    particle_head = particle_tail = 0;
    int bounces = 0;
    bool settled = false;
    for (int step = 0; step < 5000 && !settled; step++) {
        Debris before;
        ht_each(&debris_table, &before, [](const void*, void* value, void* user) {
            memcpy(user, value, sizeof(Debris));
            return true;
        });
        map_debris_update(dt);
        if (debris_table.count == 0) {
            // Removed in the step whose bounce left it slower than 0.1 upwards.
            float vy = (before.velocity[1] - dt) * -0.85f;
            EXPECT_LT(std::fabs(vy), 0.1f);
            settled = true;
            // It breaks into two particles per block, in the blocks' colour, near the floor.
            ASSERT_EQ(2 * 3, particle_count());
            for (int i = 0; i < 6; i++) {
                const Particle& q = particles[i];
                EXPECT_EQ(0x3366CC, q.color);
                EXPECT_NEAR(80.5f, q.x, 2.0f);
                EXPECT_NEAR(80.5f, q.z, 2.0f);
                EXPECT_LT(q.y, 4.0f);
                EXPECT_GE(q.size, 0.25f);
                EXPECT_LE(q.size, 0.4f);
            }
            break;
        }
        Debris after;
        ht_each(&debris_table, &after, [](const void*, void* value, void* user) {
            memcpy(user, value, sizeof(Debris));
            return true;
        });
        if (after.velocity[1] > 0 && before.velocity[1] <= 0) {
            bounces++;
            EXPECT_GE(std::fabs(after.velocity[1]), 0.1f);
            EXPECT_EQ((before.spin + 1) & 3, after.spin);
            EXPECT_EQ(before.position[1], after.position[1]);  // a bounce does not move it
        } else {
            EXPECT_LT(after.position[1], before.position[1] + 1.0f);
        }
        EXPECT_GT(after.position[1], 0.0f) << "fell through the floor at step " << step;
    }
    EXPECT_TRUE(settled);
    EXPECT_GT(bounces, 0);
}

TEST_F(Map, SunExposureCountsSolidCellsTowardsTheSun) {
    EXPECT_FLOAT_EQ(1.0f, map_sun_exposure(10, 63, 10));  // only y = 64 is tested: air
    EXPECT_FLOAT_EQ(1.0f, map_sun_exposure(10, 1, 100));
    map_put(10, 2, 99, 0x101010);  // k = 1
    EXPECT_FLOAT_EQ(109.0f / 127, map_sun_exposure(10, 1, 100));
    for (int k = 2; k <= 9; k++)
        map_put(10, 1 + k, 100 - k, 0x101010);
    EXPECT_FLOAT_EQ(37.0f / 127, map_sun_exposure(10, 1, 100));
    // Beyond the map's north edge (z - k < 0) every cell counts as solid.
    EXPECT_FLOAT_EQ(37.0f / 127, map_sun_exposure(10, 10, 0));
}

TEST_F(Map, CopiesForTheMesher) {
    int count = -1;
    VoxelRecord* records = map_copy_blocks(3, 4, &count);
    ASSERT_NE(nullptr, records);
    ASSERT_EQ(256, count);
    EXPECT_EQ(0, memcmp(records, world.colour_chunks[4 * 32 + 3].records, 256 * sizeof(VoxelRecord)));
    EXPECT_EQ(voxel_key(48, 64, 63), records[0].key);
    free(records);
    EXPECT_EQ(nullptr, map_copy_blocks(32, 0, &count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(nullptr, map_copy_blocks(0, -1, &count));

    map_put(1, 1, 1, 0x00FF00);
    uint32_t* solids = map_copy_solids();
    EXPECT_EQ(0, memcmp(solids, world.solid, voxel_solid_words(&world) * 4));
    size_t bit = 62 + 64 * (1 + 512 * 1);
    EXPECT_TRUE((solids[bit / 32] >> (bit % 32)) & 1);
    free(solids);
}

TEST_F(Map, ReplaceLoadsAGeneratedMapAndKeepsATruncatedOne) {
    std::vector<uint8_t> bytes = mapgen_generate(3);
    map_replace(bytes.data(), bytes.size());
    MapgenArea west = mapgen_team_area(0);
    int x = (west.x0 + west.x1) / 2 + 20, z = west.y0 + 3;
    EXPECT_FALSE(map_is_empty(x, MAPGEN_TEAM_GROUND, z));
    EXPECT_TRUE(map_is_empty(x, MAPGEN_TEAM_GROUND + 1, z));
    map_replace(bytes.data(), bytes.size() / 2);
    EXPECT_FALSE(map_is_empty(x, MAPGEN_TEAM_GROUND, z));  // the first half is read
    EXPECT_FALSE(map_is_empty(x, 63, 511));                // the rest is solid
}

// Many block changes, collapses on the worker thread and mesher copies at the same time.
TEST(MapConcurrency, PutsCollapsesAndCopiesRunTogether) {
    start_once();
    map_replace(nullptr, 0);
    map_debris_reset();
    std::atomic<bool> stop{false};
    std::atomic<long> copies{0};
    std::vector<std::thread> meshers;
    for (int t = 0; t < 3; t++)
        meshers.emplace_back([&stop, &copies, t] {
            while (!stop.load()) {
                int count;
                VoxelRecord* r = map_copy_blocks((t * 7) % 32, t, &count);
                uint32_t* s = map_copy_solids();
                free(r);
                free(s);
                copies++;
            }
        });
    // The main thread's part: build pillars with beams, cut them, queue the collapses, flush.
    for (int round = 0; round < 40; round++) {
        int x = 16 + (round % 8) * 20, z = 16 + (round / 8) * 20;
        for (int y = 1; y <= 12; y++)
            map_put(x, y, z, 0x204060 + round);
        for (int i = 1; i <= 6; i++)
            map_put(x + i, 12, z, 0x604020);
        map_damage_add(x, 2, z, 50);
        map_put(x, 2, z, MAP_AIR);
        map_queue_collapse(x, 2, z);
        map_sun_exposure(x, 3, z);
        chunk_queue_dirty();
        queue_clear(&chunk_work_queue);
    }
    // The worker handles the queue in order: once a last sentinel piece arrives, all are done.
    map_put(5, 30, 5, 0x010101);
    map_put(5, 29, 5, 0x010101);
    map_put(5, 29, 5, MAP_AIR);
    map_queue_collapse(5, 29, 5);
    EXPECT_TRUE(wait_for([] { return queue_count(&debris_queue) >= 41; }));
    stop = true;
    for (auto& t : meshers)
        t.join();
    EXPECT_GT(copies.load(), 0);
    map_debris_update(1.0f / 60);
    EXPECT_EQ(41u, debris_table.count);
    for (int round = 0; round < 40; round++) {
        int x = 16 + (round % 8) * 20, z = 16 + (round / 8) * 20;
        EXPECT_TRUE(map_is_empty(x, 12, z));
        EXPECT_TRUE(map_is_empty(x + 6, 12, z));
        EXPECT_FALSE(map_is_empty(x, 1, z));
    }
    map_debris_reset();
    chunk_queue_dirty();
    queue_clear(&chunk_work_queue);
}
