// The cube style's meshes: merged faces cover exactly the faces of one quad per voxel face, in
// the same colours and normals; the coarser levels keep the outside of the model and shrink the
// mesh; the level chosen for a voxel's size on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "file.h"
#include "kv6_builder.h"
#include "log.h"
#include "model.h"

namespace {

// One unit face: direction (axis * 2 + positive side), cell, colour, normal.
using UnitFace = std::tuple<int, int, int, int, uint32_t, int, int, int>;

// Splits one quad (12 corners) of a model with scale 1 and whole pivots back into unit faces.
void quad_unit_faces(const float* c, uint32_t color, const int8_t normal[3], std::multiset<UnitFace>* out) {
    float low[3], high[3];
    for (int k = 0; k < 3; k++) {
        low[k] = std::min({c[k], c[3 + k], c[6 + k], c[9 + k]});
        high[k] = std::max({c[k], c[3 + k], c[6 + k], c[9 + k]});
    }
    // Outward direction from the winding: (v1 - v0) x (v2 - v0).
    float e1[3], e2[3];
    for (int k = 0; k < 3; k++) {
        e1[k] = c[3 + k] - c[k];
        e2[k] = c[6 + k] - c[k];
    }
    const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                        e1[0] * e2[1] - e1[1] * e2[0]};
    int axis = 0;
    for (int k = 1; k < 3; k++)
        if (std::fabs(n[k]) > std::fabs(n[axis]))
            axis = k;
    int positive = n[axis] > 0;
    int lo[3], hi[3];
    for (int k = 0; k < 3; k++) {
        lo[k] = static_cast<int>(std::lround(low[k]));
        hi[k] = static_cast<int>(std::lround(high[k]));
    }
    // The cell behind the face: its plane minus one on a positive side.
    int cell[3];
    for (cell[0] = lo[0]; cell[0] < std::max(hi[0], lo[0] + 1); cell[0]++)
        for (cell[1] = lo[1]; cell[1] < std::max(hi[1], lo[1] + 1); cell[1]++)
            for (cell[2] = lo[2]; cell[2] < std::max(hi[2], lo[2] + 1); cell[2]++) {
                int p[3] = {cell[0], cell[1], cell[2]};
                if (positive)
                    p[axis] -= 1;
                out->insert({axis * 2 + positive, p[0], p[1], p[2], color, normal[0], normal[1], normal[2]});
            }
}

// Splits every quad of the batch back into unit faces of a model with scale 1 and whole pivots.
void unit_faces(const Tesselator& t, std::multiset<UnitFace>* out) {
    const float* v = static_cast<const float*>(t.vertices);
    const int8_t none[3] = {0, 0, 0};
    for (int q = 0; q < t.quad_count; q++) {
        quad_unit_faces(v + q * 12, t.colors[q * 4], t.normals ? &t.normals[q * 12] : none, out);
        // Every vertex of the quad carries the same colour and normal.
        for (int i = 1; i < 4; i++) {
            EXPECT_EQ(t.colors[q * 4 + i], t.colors[q * 4]);
            for (int k = 0; k < 3; k++)
                EXPECT_EQ(t.normals[q * 12 + i * 3 + k], t.normals[q * 12 + k]);
        }
    }
}

struct Mesh {
    Tesselator main_t{}, team_t{};
    bool built = false;
    Mesh(const KV6Model& model, int level, int style) {
        tesselator_create(&main_t, VERTEX_FLOAT, 1);
        tesselator_create(&team_t, VERTEX_FLOAT, 1);
        built = kv6_build_quads(&model, level, style, &main_t, &team_t);
    }
    ~Mesh() {
        tesselator_free(&main_t);
        tesselator_free(&team_t);
    }
    int quads() const { return main_t.quad_count + team_t.quad_count; }
    float extent(int axis, bool high) const {
        float best = high ? -1e9f : 1e9f;
        for (const Tesselator* t : {&main_t, &team_t}) {
            const float* v = static_cast<const float*>(t->vertices);
            for (int i = 0; i < t->quad_count * 4; i++)
                best = high ? std::max(best, v[i * 3 + axis]) : std::min(best, v[i * 3 + axis]);
        }
        return best;
    }
};

// A 4 x 4 x 4 box of surface voxels, every face that borders the outside visible: one colour
// with a 2 x 2 patch of another on the top, a team stripe along one side, and one voxel of the
// top with another normal.
Kv6Bytes patched_box() {
    Kv6Bytes k;
    k.xsiz = k.ysiz = k.zsiz = 4;
    k.xpiv = k.ypiv = 0;
    k.zpiv = 4;  // counted from the bottom: 0
    for (uint32_t x = 0; x < 4; x++)
        for (uint32_t y = 0; y < 4; y++) {
            uint16_t count = 0;
            for (uint16_t z = 0; z < 4; z++) {  // z 0 is the top
                bool edge = x == 0 || x == 3 || y == 0 || y == 3 || z == 0 || z == 3;
                if (!edge)
                    continue;
                uint8_t faces = 0;
                faces |= x == 0 ? KV6_FACE_MINUS_X : 0;
                faces |= x == 3 ? KV6_FACE_PLUS_X : 0;
                faces |= y == 0 ? KV6_FACE_MINUS_Y : 0;
                faces |= y == 3 ? KV6_FACE_PLUS_Y : 0;
                faces |= z == 0 ? KV6_FACE_UP : 0;
                faces |= z == 3 ? KV6_FACE_DOWN : 0;
                uint32_t color = 0x00806040;
                if (z == 0 && x >= 1 && x <= 2 && y >= 1 && y <= 2)
                    color = 0x00FF0000;
                if (x == 0 && z == 2)
                    color = 0;  // team
                uint8_t normal = z == 0 && x == 3 && y == 3 ? 7 : 3;
                k.voxels.push_back({color, z, faces, normal});
                count++;
            }
            k.columns.push_back(count);
        }
    return k;
}

class ModelMesh : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        kv6_normals_init();
    }
    void TearDown() override { log_set_quiet(false); }
    bool load(KV6Model* model, const std::vector<uint8_t>& bytes) {
        model->scale = 1;
        return kv6_load(model, bytes.data(), bytes.size()) == 1;
    }
    // The shipped player parts and rifle, when the data files were generated, with whole pivots
    // so that the quads' corners land on whole numbers.
    static constexpr int SHIPPED_COUNT = 4;
    void add_shipped(std::vector<KV6Model>* shipped, std::vector<std::pair<std::string, KV6Model*>>* models) {
        const char* files[SHIPPED_COUNT] = {"playertorso", "playerhead", "playerleg", "semi"};
        for (int i = 0; i < SHIPPED_COUNT; i++) {
            std::string path = std::string(CRAGFIRE_SOURCE_DIR) + "/run/kv6/" + files[i] + ".kv6";
            size_t size = 0;
            uint8_t* data = file_load(path.c_str(), &size);
            if (!data)
                continue;
            std::vector<uint8_t> bytes(data, data + size);
            free(data);
            KV6Model& model = (*shipped)[static_cast<size_t>(i)];
            if (load(&model, bytes)) {
                model.xpiv = std::floor(model.xpiv);
                model.ypiv = std::floor(model.ypiv);
                model.zpiv = std::floor(model.zpiv);
                models->push_back({files[i], &model});
            }
        }
    }
};

// Merged and per-face level 0 give the same unit faces, colours and normals, ordinary and team
// voxels apart, with fewer quads when faces share a plane, colour and normal.
TEST_F(ModelMesh, MergedFacesCoverExactlyTheVoxelFaces) {
    KV6Model box;
    ASSERT_TRUE(load(&box, patched_box().build()));
    std::vector<std::pair<std::string, KV6Model*>> models = {{"patched box", &box}};
    std::vector<KV6Model> shipped(SHIPPED_COUNT);
    add_shipped(&shipped, &models);
    for (auto& [name, model] : models) {
        Mesh faces(*model, 0, KV6_MESH_FACES), merged(*model, 0, KV6_MESH_MERGED);
        ASSERT_TRUE(faces.built && merged.built) << name;
        for (bool team : {false, true}) {
            std::multiset<UnitFace> want, got;
            unit_faces(team ? faces.team_t : faces.main_t, &want);
            unit_faces(team ? merged.team_t : merged.main_t, &got);
            EXPECT_EQ(got, want) << name << (team ? " team" : " ordinary");
        }
        EXPECT_LT(merged.quads(), faces.quads()) << name;
    }
    // The box: 96 unit faces, a few rectangles per side around the patch, the stripe and the
    // odd normal.
    Mesh faces(box, 0, KV6_MESH_FACES), merged(box, 0, KV6_MESH_MERGED);
    EXPECT_EQ(faces.quads(), 96);
    EXPECT_LE(merged.quads(), 24);
}

// Each group of a merged mesh is a rectangle of one colour and class: its quads follow one
// another in their batch, within one face direction's range, and cover exactly the unit faces of
// the group's own quad, in its colour. The batches are cut into groups without gap or overlap,
// and a plane of one colour with an odd normal makes a group of more than one quad.
TEST_F(ModelMesh, GroupsAreRectanglesTiledByTheirQuads) {
    KV6Model box;
    ASSERT_TRUE(load(&box, patched_box().build()));
    std::vector<std::pair<std::string, KV6Model*>> models = {{"patched box", &box}};
    std::vector<KV6Model> shipped(SHIPPED_COUNT);
    add_shipped(&shipped, &models);
    const int8_t none[3] = {0, 0, 0};
    for (auto& [name, model] : models) {
        for (int level = 0; level < KV6_DETAIL_LEVELS; level++) {
            Tesselator main_t, team_t;
            tesselator_create(&main_t, VERTEX_FLOAT, 1);
            tesselator_create(&team_t, VERTEX_FLOAT, 1);
            KV6FaceRanges ranges{};
            KV6QuadGroups groups;
            ASSERT_TRUE(kv6_build_quads(model, level, KV6_MESH_MERGED, &main_t, &team_t, &ranges, &groups));
            bool several = false;
            for (bool team : {false, true}) {
                const Tesselator& t = team ? team_t : main_t;
                const std::vector<KV6QuadGroup>& list = team ? groups.team : groups.main;
                const int* quad_first = team ? ranges.team_first : ranges.main_first;
                const int* group_first = team ? groups.team_first : groups.main_first;
                std::string where = name + " level " + std::to_string(level) + (team ? " team" : "");
                const float* v = static_cast<const float*>(t.vertices);
                int next = 0;
                for (int f = 0; f < 6; f++) {
                    ASSERT_LE(group_first[f], group_first[f + 1]) << where;
                    for (int g = group_first[f]; g < group_first[f + 1]; g++) {
                        const KV6QuadGroup& group = list[static_cast<size_t>(g)];
                        ASSERT_EQ(group.first, next) << where << " group " << g;
                        ASSERT_GE(group.count, 1) << where;
                        ASSERT_GE(group.first, quad_first[f]) << where;
                        ASSERT_LE(group.first + group.count, quad_first[f + 1]) << where;
                        next += group.count;
                        several = several || group.count > 1;
                        uint32_t colour;
                        memcpy(&colour, group.whole.color, sizeof colour);
                        std::multiset<UnitFace> whole, parts;
                        quad_unit_faces(group.whole.corners, colour, none, &whole);
                        for (int q = group.first; q < group.first + group.count; q++) {
                            EXPECT_EQ(t.colors[q * 4], colour) << where;
                            quad_unit_faces(v + q * 12, t.colors[q * 4], none, &parts);
                        }
                        EXPECT_EQ(parts, whole) << where << " group " << g;
                    }
                }
                EXPECT_EQ(next, t.quad_count) << where;
                EXPECT_EQ(group_first[6], static_cast<int>(list.size())) << where;
            }
            if (model == &box && level == 0) {
                EXPECT_TRUE(several) << "the odd normal on the top";
            }
            tesselator_free(&main_t);
            tesselator_free(&team_t);
        }
    }
    // One quad per face: no groups.
    Tesselator main_t, team_t;
    tesselator_create(&main_t, VERTEX_FLOAT, 1);
    tesselator_create(&team_t, VERTEX_FLOAT, 1);
    KV6QuadGroups groups;
    groups.main.resize(3);
    ASSERT_TRUE(kv6_build_quads(&box, 0, KV6_MESH_FACES, &main_t, &team_t, nullptr, &groups));
    EXPECT_TRUE(groups.main.empty() && groups.team.empty());
    tesselator_free(&main_t);
    tesselator_free(&team_t);
}

// The coarse levels keep the model's outer box (within one cell), never add quads, and a box of
// one colour becomes its six sides. Per-face meshing and boxes too large to merge have no
// coarse levels.
TEST_F(ModelMesh, CoarseLevelsKeepTheOutsideWithFewerQuads) {
    Kv6Bytes plain = patched_box();
    for (FileVoxel& v : plain.voxels) {
        v.color = 0x00406080;
        v.normal = 3;
    }
    KV6Model box, patched;
    ASSERT_TRUE(load(&box, plain.build()));
    ASSERT_TRUE(load(&patched, patched_box().build()));
    for (int level = 1; level < KV6_DETAIL_LEVELS; level++) {
        Mesh coarse(box, level, KV6_MESH_MERGED);
        ASSERT_TRUE(coarse.built);
        EXPECT_EQ(coarse.quads(), 6) << "level " << level;
        for (int axis = 0; axis < 3; axis++) {
            EXPECT_FLOAT_EQ(coarse.extent(axis, false), 0) << level;
            EXPECT_FLOAT_EQ(coarse.extent(axis, true), 4) << level;
        }
        Mesh finer(patched, level - 1, KV6_MESH_MERGED), coarser(patched, level, KV6_MESH_MERGED);
        EXPECT_LE(coarser.quads(), finer.quads()) << level;
        EXPECT_GT(coarser.quads(), 0) << level;
        Mesh faces(box, level, KV6_MESH_FACES);
        EXPECT_FALSE(faces.built);
        EXPECT_EQ(faces.quads(), 0);
    }
    // A box announcing more cells than are merged: level 0 one quad per face, no coarse level.
    Kv6Bytes large;
    large.xsiz = 1;
    large.ysiz = 4100;  // level 1: 1 x 2050 x 2048 cells, above the limit
    large.zsiz = 4096;
    large.xpiv = large.ypiv = large.zpiv = 0;
    large.voxels = {{0x00FFFFFF, 0, 0x3F, 0}, {0x00FFFFFF, 1, 0x3F, 0}};
    large.columns.assign(4100, 0);
    large.columns[0] = 2;
    KV6Model big;
    ASSERT_TRUE(load(&big, large.build()));
    Mesh level0(big, 0, KV6_MESH_MERGED), level1(big, 1, KV6_MESH_MERGED);
    EXPECT_TRUE(level0.built);
    EXPECT_EQ(level0.quads(), 12);
    EXPECT_FALSE(level1.built);
}

TEST(ModelDetail, LevelFollowsTheVoxelsSizeOnScreen) {
    const struct {
        float pixels;
        int level;
    } cases[] = {{40, 0}, {1.0f, 0}, {0.99f, 1}, {0.5f, 1}, {0.49f, 2}, {0.0f, 2}, {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(kv6_detail_for_pixels(c.pixels), c.level) << c.pixels;
}

}  // namespace
