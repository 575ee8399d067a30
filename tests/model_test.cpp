// KV6 parsing: layout, coordinate flip, colours, and rejection of files breaking the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kv6_builder.h"
#include "aabb.h"
#include "log.h"
#include "matrix.h"
#include "model.h"

namespace {

// 2 x 2 x 4 box: column (0,0) holds two voxels, (1,1) one, the others none.
Kv6Bytes sample() {
    Kv6Bytes k;
    k.voxels = {
        {0xAA112233, 0, 0x3F, 7},    // top of its column, all faces visible
        {0x00000000, 3, 0x20, 255},  // team voxel at the bottom
        {0x0100FF00, 1, 0x01, 0},    // green; the top byte is ignored
    };
    // One count for each of the four columns. Voxels are taken from the list in order, so the
    // first two go to column (0,0) and the third to (1,1).
    k.columns = {2, 0, 0, 1};
    return k;
}

class Kv6Load : public ::testing::Test {
  protected:
    void SetUp() override { log_set_quiet(true); }
    void TearDown() override { log_set_quiet(false); }
    // New for each test, but loaded repeatedly inside some of them, so kv6_load also has to
    // replace what an earlier load left.
    KV6Model model;
};

// File z counts down from the top and is flipped to zsiz - 1 - z: with a height of 4, file z 0, 3
// and 1 become 3, 0 and 2.
TEST_F(Kv6Load, ParsesColumnsIntoVoxelsCountedFromTheBottom) {
    std::vector<uint8_t> bytes = sample().build();
    ASSERT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(model.xsiz, 2);
    EXPECT_EQ(model.ysiz, 2);
    EXPECT_EQ(model.zsiz, 4);
    EXPECT_FLOAT_EQ(model.xpiv, 1.0f);
    EXPECT_FLOAT_EQ(model.ypiv, 0.5f);
    EXPECT_FLOAT_EQ(model.zpiv, 1.0f);  // 4 - 3
    ASSERT_EQ(model.voxel_count, 3);
    ASSERT_EQ(model.voxels.size(), 3u);
    struct Expect {
        uint16_t x, y, z;
        uint8_t visfaces;
        // The top byte of the file's colour is replaced by the normal index: 0xAA112233 with
        // normal 7 becomes 0x07112233. A voxel whose lower 24 bits are zero is a team voxel,
        // whatever its normal.
        uint32_t color;
        bool team;
    };
    const Expect expect[] = {
        {0, 0, 3, 0x3F, 0x07112233, false},
        {0, 0, 0, 0x20, 0xFF000000, true},
        {1, 1, 2, 0x01, 0x0000FF00, false},
    };
    for (int i = 0; i < 3; i++) {
        const KV6Voxel& v = model.voxels[i];
        EXPECT_EQ(v.x, expect[i].x) << i;
        EXPECT_EQ(v.y, expect[i].y) << i;
        EXPECT_EQ(v.z, expect[i].z) << i;
        EXPECT_EQ(v.visfaces, expect[i].visfaces) << i;
        EXPECT_EQ(v.color, expect[i].color) << i;
        EXPECT_EQ(kv6_is_team_voxel(v), expect[i].team) << i;
    }
}

// The column counts decide how many voxels are loaded, not the length of the list; a model without
// voxels is still valid and keeps its size.
TEST_F(Kv6Load, AllColumnCountsZeroGiveNoVoxels) {
    Kv6Bytes k = sample();
    k.columns = {0, 0, 0, 0};
    std::vector<uint8_t> bytes = k.build();
    ASSERT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 1);
    EXPECT_EQ(model.voxel_count, 0);
    EXPECT_TRUE(model.voxels.empty());
    EXPECT_EQ(model.xsiz, 2);
}

TEST_F(Kv6Load, IgnoresTrailingBytesAndUnusedListEntries) {
    Kv6Bytes k = sample();
    k.columns = {1, 0, 0, 0};  // only the first of three listed voxels is used
    std::vector<uint8_t> bytes = k.build();
    bytes.resize(bytes.size() + 100, 0xEE);
    ASSERT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 1);
    ASSERT_EQ(model.voxel_count, 1);
    EXPECT_EQ(model.voxels[0].z, 3);
}

TEST_F(Kv6Load, RejectsFilesBreakingTheLimitsAndLeavesTheModelEmpty) {
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer.
        void (*change)(Kv6Bytes&);
        int cut;  // bytes cut off the end of the built file
    };
    // The limits are tried just past their edge: counts 2 + 1 + 0 + 1 = 4 against three listed
    // voxels, z = 4 in a box of height 4, and 65536 where 16 bits end at 65535. The table of 65535
    // x 65535 = 4294836225 columns is beyond a signed 32-bit int, so the size check needs wider
    // arithmetic.
    const Case cases[] = {
        {"wrong magic", [](Kv6Bytes& k) { k.magic[0] = 'X'; }, 0},
        {"column table cut short", [](Kv6Bytes&) {}, 1},
        {"voxel list cut short", [](Kv6Bytes& k) { k.numvoxs = 4; }, 0},
        {"counts exceed the list",
         [](Kv6Bytes& k) {
             k.columns = {2, 1, 0, 1};
         },
         0},
        {"voxel below the box", [](Kv6Bytes& k) { k.voxels[1].z = 4; }, 0},
        {"box wider than 16 bits", [](Kv6Bytes& k) { k.xsiz = 65536; }, 0},
        {"box taller than 16 bits", [](Kv6Bytes& k) { k.zsiz = 0x80000000u; }, 0},
        {"huge column table announced", [](Kv6Bytes& k) { k.xsiz = k.ysiz = 65535; }, 0},
        {"huge voxel list announced", [](Kv6Bytes& k) { k.numvoxs = 0xFFFFFFFF; }, 0},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> good = sample().build();
        // A good file is loaded first so that the model has contents; otherwise the checks for an
        // empty model would pass even if a failed load cleared nothing.
        ASSERT_EQ(kv6_load(&model, good.data(), good.size()), 1);
        // Each case changes a fresh sample, so that it breaks one rule and no earlier change
        // remains.
        Kv6Bytes k = sample();
        c.change(k);
        std::vector<uint8_t> bytes = k.build();
        bytes.resize(bytes.size() - c.cut);
        EXPECT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 0) << c.name;
        EXPECT_EQ(model.voxel_count, 0) << c.name;
        EXPECT_TRUE(model.voxels.empty()) << c.name;
        EXPECT_EQ(model.xsiz + model.ysiz + model.zsiz, 0) << c.name;
    }
    // Shorter than the header, down to nothing.
    std::vector<uint8_t> good = sample().build();
    // The largest size is one byte short of the 32-byte header. The buffer keeps all its bytes and
    // only the size passed shrinks, so the loader has to go by that size.
    for (size_t size : {size_t{0}, size_t{4}, size_t{31}})
        EXPECT_EQ(kv6_load(&model, good.data(), size), 0) << size;
}

TEST_F(Kv6Load, RayDistanceUsesTheBoxUnderTheCurrentMatrix) {
    std::vector<uint8_t> bytes = sample().build();
    ASSERT_EQ(kv6_load(&model, bytes.data(), bytes.size()), 1);
    // File y becomes world z and file height becomes world y. Each side is (edge - pivot) x scale:
    // x runs from (0 - 1) x 0.5 to (2 - 1) x 0.5, and the height from (0 - 1) x 0.5 to (4 - 1) x
    // 0.5. The ray from above thus travels 10 - 1.5 = 8.5.
    model.scale = 0.5f;
    // Box in world units: x -0.5..0.5, height -0.5..1.5, z -0.25..0.75 (pivots 1, 1, 0.5).
    struct Case {
        const char* name;
        float tx, angle;
        Ray ray;
        // Negative means a miss, which includes a box lying behind the ray's origin.
        float distance;
    };
    const Case cases[] = {
        {"along +z", 0, 0, {{0, 0, -10}, {0, 0, 1}}, 9.75f},
        {"from above", 0, 0, {{0.2f, 10, 0}, {0, -1, 0}}, 8.5f},
        {"moved away", 5, 0, {{0, 0, -10}, {0, 0, 1}}, -1},
        {"moved along", 5, 0, {{5, 0, -10}, {0, 0, 1}}, 9.75f},
        {"turned a quarter", 0, 90, {{0, 0, -10}, {0, 0, 1}}, 9.5f},  // x -0.5..0.5 now along z
        {"behind the ray", 0, 0, {{0, 0, 10}, {0, 0, 1}}, -1},
    };
    matrix_select(&matrix_model);
    for (const Case& c : cases) {
        matrix_identity();
        // Both calls multiply on the right, so the box is turned about its pivot first and then
        // moved.
        matrix_translate(c.tx, 0, 0);
        matrix_rotate(c.angle, 0, 1, 0);
        float d = kv6_ray_distance(&model, &c.ray);
        if (c.distance < 0)
            EXPECT_EQ(d, -1.0f) << c.name;
        else
            EXPECT_NEAR(d, c.distance, 1e-4f) << c.name;
    }
    matrix_identity();
}

TEST(Kv6Normals, FollowTheSpiralTableAndConvertToWorldAxes) {
    // Fills the table, so it must run before any entry is read; this test does not use a fixture
    // that would do it.
    kv6_normals_init();
    EXPECT_EQ(kv6_normals[255][0], 0.0f);
    EXPECT_EQ(kv6_normals[255][1], 0.0f);
    EXPECT_EQ(kv6_normals[255][2], 1.0f);
    EXPECT_FLOAT_EQ(kv6_normals[0][2], -0.99608f);  // 1/255 - 1 to 5 decimals
    EXPECT_FLOAT_EQ(kv6_normals[0][0], 0.08847f);   // sqrt(1 - z^2), angle 0
    EXPECT_FLOAT_EQ(kv6_normals[0][1], 0.0f);
    for (int i = 0; i < 256; i++) {
        float len = std::sqrt(kv6_normals[i][0] * kv6_normals[i][0] + kv6_normals[i][1] * kv6_normals[i][1] +
                              kv6_normals[i][2] * kv6_normals[i][2]);
        // The components are rounded to five decimals, which moves the length slightly away from
        // 1; the tolerance leaves room for that.
        EXPECT_NEAR(len, 1.0f, 2e-5f) << i;
        // Exact equality on purpose: rounding again must change nothing, which shows that the
        // stored value is already rounded.
        EXPECT_EQ(kv6_normals[i][0], std::round(kv6_normals[i][0] * 1e5f) / 1e5f) << i;
    }
    // World axes (x, -z, y) x 128, truncated: file z points down, so entry 255 points down.
    KV6Voxel v{0, 0, 0, 0, 255u << 24};
    int8_t n[3];
    kv6_voxel_normal(v, n);
    EXPECT_EQ(n[0], 0);
    // The negation makes this fit: -128 is the lowest int8_t, while +128 would overflow. At the
    // other end, entry 0 gives 127.5, which must be truncated to 127, since rounding up would
    // overflow too.
    EXPECT_EQ(n[1], -128);
    EXPECT_EQ(n[2], 0);
    v.color = 0u << 24;
    kv6_voxel_normal(v, n);
    EXPECT_EQ(n[0], 11);   // 0.08847 x 128 = 11.3
    EXPECT_EQ(n[1], 127);  // 0.99608 x 128 = 127.5
    EXPECT_EQ(n[2], 0);
}

}  // namespace
