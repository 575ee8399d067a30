// Boxes, rays, the grid walk and the hit test, on small hand-built maps.
#include "aabb.h"
#include "hit.h"

#include <array>
#include <cfloat>

#include "physics_world.h"
#include "player.h"

namespace {

const AABB UNIT_BOX = {0, 0, 0, 1, 1, 1};

TEST(Aabb, SetCenterKeepsExtentAndSetSizeKeepsMinimum) {
    AABB box = {1, 2, 3, 2, 4, 7};
    EXPECT_EQ(aabb_set_center(&box, 10, 10, 10), &box);
    EXPECT_FLOAT_EQ(box.min_x, 9.5f);
    EXPECT_FLOAT_EQ(box.max_x, 10.5f);
    EXPECT_FLOAT_EQ(box.min_y, 9);
    EXPECT_FLOAT_EQ(box.max_y, 11);
    EXPECT_FLOAT_EQ(box.min_z, 8);
    EXPECT_FLOAT_EQ(box.max_z, 12);
    aabb_set_size(&box, 0.7f, 0.15f, 0.7f);
    EXPECT_FLOAT_EQ(box.min_x, 9.5f);
    EXPECT_FLOAT_EQ(box.max_x, 10.2f);
    EXPECT_FLOAT_EQ(box.max_y, 9.15f);
    EXPECT_FLOAT_EQ(box.max_z, 8.7f);
}

TEST(Aabb, RayDistanceCases) {
    struct Case {
        const char* name;
        Ray ray;
        float expected;  // -1 for a miss
    } cases[] = {
        {"straight hit on the near face", {{-2, 0.5f, 0.5f}, {1, 0, 0}}, 2},
        {"distance scales with the direction's length", {{-2, 0.5f, 0.5f}, {2, 0, 0}}, 2},
        {"from below", {{0.5f, -3, 0.5f}, {0, 1, 0}}, 3},
        {"box wholly behind the origin", {{2, 0.5f, 0.5f}, {1, 0, 0}}, -1},
        {"parallel to the y slab and outside it", {{-2, 1.5f, 0.5f}, {1, 0, 0}}, -1},
        {"parallel to the z slab and outside it", {{-2, 0.5f, -0.5f}, {1, 0, 0}}, -1},
        {"passes beside the box", {{-2, 0.5f, 0.5f}, {0.6f, 0.8f, 0}}, -1},
        {"runs in the plane of a face", {{-2, 0.5f, 0}, {1, 0, 0}}, -1},
        {"diagonal hit on an edge", {{-1, -1, 0.5f}, {0.70710677f, 0.70710677f, 0}}, 1.4142135f},
    };
    for (const Case& c : cases) {
        float d = aabb_intersection_ray(&UNIT_BOX, &c.ray);
        if (c.expected < 0)
            EXPECT_EQ(d, -1.0f) << c.name;
        else
            EXPECT_NEAR(d, c.expected, 1e-5f) << c.name;
    }
}

TEST(Aabb, RayFromInsideReportsAlmostZero) {
    const float directions[][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0.6f, -0.8f}};
    for (const auto& d : directions) {
        Ray ray = {{0.5f, 0.5f, 0.5f}, {d[0], d[1], d[2]}};
        float distance = aabb_intersection_ray(&UNIT_BOX, &ray);
        EXPECT_GE(distance, 0.0f);
        EXPECT_LT(distance, 1e-30f);
    }
}

class AabbTerrain : public PhysicsWorld {};

TEST_F(AabbTerrain, BoxTouchingAFaceCollides) {
    fill(10, 5, 10, 10, 5, 10);  // one block, the unit cube (10, 5, 10)..(11, 6, 11)
    struct Case {
        const char* name;
        AABB box;
        bool collides;
    } cases[] = {
        {"resting exactly on the top face", {10.2f, 6, 10.2f, 10.8f, 6.5f, 10.8f}, true},
        {"just above the top face", {10.2f, 6.001f, 10.2f, 10.8f, 6.5f, 10.8f}, false},
        {"against the -x face", {9.5f, 5.2f, 10.2f, 10, 5.8f, 10.8f}, true},
        {"just off the -x face", {9.5f, 5.2f, 10.2f, 9.999f, 5.8f, 10.8f}, false},
        {"against the +z face", {10.2f, 5.2f, 11, 10.8f, 5.8f, 11.5f}, true},
        {"overlapping the block", {10.4f, 5.4f, 10.4f, 10.6f, 5.6f, 10.6f}, true},
        {"in the air far away", {100, 30, 100, 101, 31, 101}, false},
        {"sunk into the bottom layer", {50, -0.5f, 50, 51, 0.5f, 51}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(aabb_intersection_terrain(&c.box, 0), c.collides) << c.name;
}

TEST_F(AabbTerrain, CellsBelowMinimumHeightAndOutsideTheMapAreNotExamined) {
    AABB on_floor = {50, 0.5f, 50, 51, 1.5f, 51};
    EXPECT_TRUE(aabb_intersection_terrain(&on_floor, 0));
    EXPECT_FALSE(aabb_intersection_terrain(&on_floor, 1));
    // Beside the map nothing is examined, although the map calls those cells solid.
    AABB outside = {-5.4f, 10, 50, -4.6f, 11, 51};
    EXPECT_FALSE(aabb_intersection_terrain(&outside, 0));
    AABB far_up = {50, 1e30f, 50, 51, 1e30f, 51};
    EXPECT_FALSE(aabb_intersection_terrain(&far_up, 0));
}

class TerrainPickTest : public PhysicsWorld {};

TEST_F(TerrainPickTest, FromAboveTheMapWalksDownToTheFirstBlock) {
    fill(10, 5, 10, 10, 5, 10);
    TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, 10.5f, 70.5f, 10.5f, 0, -1, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->y, 5);
    EXPECT_EQ(hit->z, 10);
    EXPECT_EQ(hit->prev_x, 10);
    EXPECT_EQ(hit->prev_y, 6);
    EXPECT_EQ(hit->prev_z, 10);

    TerrainPick* build = terrain_pick(TERRAIN_PICK_BUILD, 10.5f, 70.5f, 10.5f, 0, -1, 0);
    ASSERT_EQ(build, hit);  // one static result
    EXPECT_EQ(build->x, 10);
    EXPECT_EQ(build->y, 6);
    EXPECT_EQ(build->z, 10);
    EXPECT_EQ(build->prev_x, 0);  // cleared, not reported in build mode
    EXPECT_EQ(build->prev_y, 0);
    EXPECT_EQ(build->prev_z, 0);
}

TEST_F(TerrainPickTest, WalksThatFindNothingReturnNull) {
    clear(20, 0, 20, 20, 0, 20);  // a hole through the bottom layer
    struct Case {
        const char* name;
        float o[3], d[3];
    } cases[] = {
        {"leaves the map at x = 0", {1.5f, 30.5f, 1.5f}, {-1, 0, 0}},
        {"leaves the map at z = 512", {100.5f, 30.5f, 510.5f}, {0, 0, 1}},
        {"leaves the map below y = 0", {20.5f, 10.5f, 20.5f}, {0, -1, 0}},
        {"ends in the air", {100.5f, 30.5f, 100.5f}, {0.001f, 0, 0}},
        {"starts outside the map", {-3.5f, 30.5f, 100.5f}, {1, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(terrain_pick(TERRAIN_PICK_HIT, c.o[0], c.o[1], c.o[2], c.d[0], c.d[1], c.d[2]), nullptr)
            << c.name;
}

TEST_F(TerrainPickTest, BuildModeInsideABlockWaitsForAnEmptyToSolidPassage) {
    fill(10, 5, 10, 11, 5, 10);  // the start block and the next one
    fill(13, 5, 10, 13, 5, 10);  // after one empty cell, another block
    TerrainPick* build = terrain_pick(TERRAIN_PICK_BUILD, 10.5f, 5.5f, 10.5f, 1, 0, 0);
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(build->x, 12);
    EXPECT_EQ(build->y, 5);
    EXPECT_EQ(build->z, 10);
    // Hit mode reports the start block itself.
    TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, 10.5f, 5.5f, 10.5f, 1, 0, 0);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->prev_x, 10);
}

TEST_F(TerrainPickTest, AxisAlignedWalkMovesOnlyAlongItsAxis) {
    // Blocks beside the line would be found if the walk strayed off its axis.
    fill(9, 4, 14, 11, 6, 14);
    clear(10, 5, 14, 10, 5, 14);
    fill(10, 5, 20, 10, 5, 20);
    TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, 10.5f, 5.5f, 10.5f, 0, 0, 1);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->y, 5);
    EXPECT_EQ(hit->z, 20);
    EXPECT_EQ(hit->prev_z, 19);
}

TEST_F(TerrainPickTest, TiesGoAwayFromXAndFromYToZ) {
    // From a cell centre along an exact diagonal both boundaries are crossed at once; a block
    // waits in each of the two neighbours and the tie rule decides which one is found.
    struct Case {
        const char* name;
        float d[3];
        int first[3], second[3];  // the neighbour that wins, the one that loses
    } cases[] = {
        {"x against z goes to z", {1, 0, 1}, {10, 5, 11}, {11, 5, 10}},
        {"x against y goes to y", {1, 1, 0}, {10, 6, 10}, {11, 5, 10}},
        {"y against z goes to z", {0, 1, 1}, {10, 5, 11}, {10, 6, 10}},
    };
    for (const Case& c : cases) {
        map_replace(nullptr, 0);
        fill(c.first[0], c.first[1], c.first[2], c.first[0], c.first[1], c.first[2]);
        fill(c.second[0], c.second[1], c.second[2], c.second[0], c.second[1], c.second[2]);
        TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, 10.5f, 5.5f, 10.5f, c.d[0], c.d[1], c.d[2]);
        ASSERT_NE(hit, nullptr) << c.name;
        EXPECT_EQ(hit->x, c.first[0]) << c.name;
        EXPECT_EQ(hit->y, c.first[1]) << c.name;
        EXPECT_EQ(hit->z, c.first[2]) << c.name;
    }
}

// The look direction for yaw `a` and angle from straight up `b`, as the camera computes it.
std::array<float, 3> look(float a, float b) {
    std::array<float, 3> d;
    camera_direction(a, b, d.data());
    return d;
}

TEST_F(TerrainPickTest, NearlyAxisAlignedDirectionsFindTheCellTheRayReaches) {
    // A closed room of cells 90..110 around the origin (100.5, 20.5, 100.5), ceiling at y = 40:
    // every ray meets a wall after about ten cells, so a walk stepping the wrong axis shows.
    fill(90, 1, 90, 110, 40, 110);
    clear(91, 1, 91, 109, 39, 109);
    const float pi_2 = 1.5707964f, spawn_yaw = 1.57075f;
    struct Case {
        const char* name;
        std::array<float, 3> o, d;
        int hit[3], prev[3];
    } cases[] = {
        {"exactly +x", {100.5f, 20.5f, 100.5f}, {1, 0, 0}, {110, 20, 100}, {109, 20, 100}},
        {"exactly -z", {100.5f, 20.5f, 100.5f}, {0, 0, -1}, {100, 20, 90}, {100, 20, 91}},
        {"exactly down", {100.5f, 20.5f, 100.5f}, {0, -1, 0}, {100, 0, 100}, {100, 1, 100}},
        {"exactly up", {100.5f, 20.5f, 100.5f}, {0, 1, 0}, {100, 40, 100}, {100, 39, 100}},
        {"yaw pi/2, level", {100.5f, 20.5f, 100.5f}, look(pi_2, pi_2), {110, 20, 100}, {109, 20, 100}},
        {"yaw pi/2, sloping down",
         {100.5f, 20.5f, 100.5f},
         look(pi_2, pi_2 + 0.1f),
         {110, 19, 100},
         {109, 19, 100}},
        {"yaw pi/2, sloping up",
         {100.5f, 20.5f, 100.5f},
         look(pi_2, pi_2 - 0.1f),
         {110, 21, 100},
         {109, 21, 100}},
        {"yaw 3 pi/2, sloping down",
         {100.5f, 20.5f, 100.5f},
         look(4.712389f, pi_2 + 0.1f),
         {90, 19, 100},
         {91, 19, 100}},
        {"spawn yaw, level", {100.5f, 20.5f, 100.5f}, look(spawn_yaw, pi_2), {110, 20, 100}, {109, 20, 100}},
        {"spawn yaw, spawn pitch",
         {100.5f, 20.5f, 100.5f},
         look(spawn_yaw, 1.79f),
         {110, 18, 100},
         {109, 18, 100}},
        {"+x, tiny y up and z down",
         {100.5f, 20.5f, 100.5f},
         {1, 1e-6f, -1e-6f},
         {110, 20, 100},
         {109, 20, 100}},
        {"+z, tiny x and y down",
         {100.5f, 20.5f, 100.5f},
         {-1e-6f, -1e-6f, 1},
         {100, 20, 110},
         {100, 20, 109}},
        {"up, tiny x up and z down",
         {100.5f, 20.5f, 100.5f},
         {1e-6f, 1, -1e-7f},
         {100, 40, 100},
         {100, 39, 100}},
        // On the boundary z = 100 a tiny negative z leaves cell 100 at once.
        {"on a boundary, tiny z down, sloping",
         {100.5f, 20.5f, 100},
         {0.995f, -0.0998f, -1e-6f},
         {110, 19, 99},
         {109, 19, 99}},
        // The diagonal's ties all go to z; the tiny y must not change that.
        {"diagonal with a tiny y", {100.5f, 20.5f, 100.5f}, {1, 1e-7f, 1}, {109, 20, 110}, {109, 20, 109}},
    };
    for (const Case& c : cases) {
        TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, c.o[0], c.o[1], c.o[2], c.d[0], c.d[1], c.d[2]);
        ASSERT_NE(hit, nullptr) << c.name;
        EXPECT_EQ((std::array<int, 6>{hit->x, hit->y, hit->z, hit->prev_x, hit->prev_y, hit->prev_z}),
                  (std::array<int, 6>{c.hit[0], c.hit[1], c.hit[2], c.prev[0], c.prev[1], c.prev[2]}))
            << c.name;
        TerrainPick* build = terrain_pick(TERRAIN_PICK_BUILD, c.o[0], c.o[1], c.o[2], c.d[0], c.d[1], c.d[2]);
        ASSERT_NE(build, nullptr) << c.name;
        EXPECT_EQ((std::array<int, 3>{build->x, build->y, build->z}),
                  (std::array<int, 3>{c.prev[0], c.prev[1], c.prev[2]}))
            << c.name;
    }
}

TEST_F(TerrainPickTest, NearlyAxisAlignedWalksEndAfter128Units) {
    // From x = 100.5 the walk ends in cell 228: a block there is found, one a cell further is not.
    struct Case {
        const char* name;
        std::array<float, 3> d;
    } cases[] = {
        {"tiny y down and z up", {1, -1e-6f, 1e-6f}},
        {"spawn yaw, level", look(1.57075f, 1.5707964f)},
    };
    for (const Case& c : cases) {
        for (int x : {228, 229}) {
            map_replace(nullptr, 0);
            fill(x, 15, 90, x, 25, 110);
            TerrainPick* hit = terrain_pick(TERRAIN_PICK_HIT, 100.5f, 20.5f, 100.5f, c.d[0], c.d[1], c.d[2]);
            if (x == 228) {
                ASSERT_NE(hit, nullptr) << c.name;
                EXPECT_EQ((std::array<int, 3>{hit->x, hit->y, hit->z}), (std::array<int, 3>{228, 20, 100}))
                    << c.name;
            } else {
                EXPECT_EQ(hit, nullptr) << c.name;
            }
        }
    }
}

TEST_F(TerrainPickTest, CameraPickLooksAlongTheCameraAngles) {
    fill(10, 5, 20, 10, 5, 20);
    camera_x = 10.5f, camera_y = 5.5f, camera_z = 10.5f;
    camera_rot_x = 0;           // towards +z
    camera_rot_y = 1.5707964f;  // level
    TerrainPick* hit = camera_terrain_pick(TERRAIN_PICK_BUILD);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->x, 10);
    EXPECT_EQ(hit->y, 5);
    EXPECT_EQ(hit->z, 19);
}

class HitTest : public PhysicsWorld {};

TEST_F(HitTest, BlockRangeIsHorizontalAndInclusive) {
    fill(14, 5, 10, 14, 5, 10);
    // The block's corner lies exactly 3.8125 away horizontally: 3.75 along x, 0.6875 along z.
    RayHit hit;
    hit_test(&hit, -1, 10.25f, 5.5f, 10.6875f, 1, 0, 0, 3.8125f);
    EXPECT_EQ(hit.type, HIT_BLOCK);
    EXPECT_FLOAT_EQ(hit.distance, 3.75f);
    EXPECT_EQ(hit.x, 14);
    EXPECT_EQ(hit.y, 5);
    EXPECT_EQ(hit.z, 10);
    EXPECT_EQ(hit.prev_x, 13);
    EXPECT_EQ(hit.prev_y, 5);
    EXPECT_EQ(hit.prev_z, 10);

    hit_test(&hit, -1, 10.25f, 5.5f, 10.6875f, 1, 0, 0, 3.81f);
    EXPECT_EQ(hit.type, HIT_NONE);
    EXPECT_EQ(hit.distance, FLT_MAX);

    // Height does not count: from 34 above, a range of 1 still reaches the block below.
    map_replace(nullptr, 0);
    fill(14, 5, 10, 14, 5, 10);
    hit_test(&hit, -1, 14.5f, 40, 10.5f, 0, -1, 0, 1);
    EXPECT_EQ(hit.type, HIT_BLOCK);
    EXPECT_FLOAT_EQ(hit.distance, 34);
}

TEST_F(HitTest, FromPlayerStartsAtTheEyeHeightOfItsStance) {
    // Eye y 3.92: standing the eye point is 5.02 (cell 5), crouching 4.97 (cell 4).
    fill(14, 5, 10, 14, 5, 10);
    fill(16, 4, 10, 16, 4, 10);
    Player* p = spawn(5, 10.5f, 3.92f, 10.5f);
    RayHit hit;
    hit_test_from_player(&hit, 5, 128);
    ASSERT_EQ(hit.type, HIT_BLOCK);
    EXPECT_EQ(hit.x, 14);
    p->input_keys = INPUT_CROUCH;
    hit_test_from_player(&hit, 5, 128);
    ASSERT_EQ(hit.type, HIT_BLOCK);
    EXPECT_EQ(hit.x, 16);
    EXPECT_EQ(hit.y, 4);

    hit_test_from_player(&hit, 300, 128);
    EXPECT_EQ(hit.type, HIT_NONE);
}

TEST_F(HitTest, LocalPlayerAimsAlongTheCamera) {
    fill(10, 5, 20, 10, 5, 20);  // ahead of the camera (+z)
    fill(20, 5, 10, 20, 5, 10);  // ahead of the player's own orientation (+x)
    local_player_id = 3;
    spawn(3, 10.5f, 4.4f, 10.5f);
    camera_rot_x = 0;
    camera_rot_y = 1.5707964f;
    RayHit hit;
    hit_test_from_player(&hit, 3, 128);
    ASSERT_EQ(hit.type, HIT_BLOCK);
    EXPECT_EQ(hit.z, 20);
}

}  // namespace
