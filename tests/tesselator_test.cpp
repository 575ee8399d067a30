/*
 * Builds quad meshes through the tesselator's functions and checks the arrays they leave behind.
 * Some cases fill a mesh with numbered quads and read them back after the arrays have grown, been
 * reset or been copied, so that a lost or shifted quad shows. The cube face cases look at corner
 * positions, winding, and the current colour and normal instead. A mesh is set up by
 * tesselator_create or tesselator_copy_exact before anything else touches it, and its test frees
 * it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tesselator.h"

namespace {

// Quad n holds the twelve consecutive numbers from n * 12, three per corner, and the colour n on
// its four corners; quad 2 holds 24 to 35. No coordinate occurs in two quads. The values fit
// int16_t up to n = 2729.
void add_numbered_quad(Tesselator* t, int n) {
    int16_t coords[12];
    for (int i = 0; i < 12; i++)
        coords[i] = static_cast<int16_t>(n * 12 + i);
    const uint32_t colors[4] = {uint32_t(n), uint32_t(n), uint32_t(n), uint32_t(n)};
    tesselator_addi(t, coords, colors, nullptr);
}

// Reads the positions as int16_t, so it suits VERTEX_INT meshes only, and the caller must keep n
// below quad_count. Of the four colours it compares the first and the last.
bool quad_is_numbered(const Tesselator* t, int n) {
    const int16_t* v = static_cast<const int16_t*>(t->vertices) + n * 12;
    for (int i = 0; i < 12; i++) {
        if (v[i] != n * 12 + i)
            return false;
    }
    return t->colors[n * 4] == uint32_t(n) && t->colors[n * 4 + 3] == uint32_t(n);
}

}  // namespace

TEST(Tesselator, GrowsByDoublingAndKeepsQuads) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    EXPECT_EQ(t.quad_space, 128);
    EXPECT_EQ(t.normals, nullptr);
    // The counts are totals, not additions: the second step adds a single quad, and that 129th one
    // takes the room from 128 to 256.
    const struct { int quads, space; } steps[] = {{128, 128}, {129, 256}, {256, 256}, {257, 512}};
    int added = 0;
    for (auto step : steps) {
        while (added < step.quads)
            add_numbered_quad(&t, added++);
        EXPECT_EQ(t.quad_count, step.quads);
        EXPECT_EQ(t.quad_space, step.space) << "after " << step.quads << " quads";
    }
    for (int n = 0; n < added; n++)
        ASSERT_TRUE(quad_is_numbered(&t, n)) << "quad " << n;
    tesselator_free(&t);
    EXPECT_EQ(t.vertices, nullptr);
    EXPECT_EQ(t.colors, nullptr);
}

TEST(Tesselator, ResetReusesMemory) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    for (int n = 0; n < 200; n++)
        add_numbered_quad(&t, n);
    // The 200 quads have grown the room to 256; the kept address shows later that a reset does not
    // allocate anew.
    void* vertices = t.vertices;
    tesselator_reset(&t);
    EXPECT_EQ(t.quad_count, 0);
    EXPECT_EQ(t.quad_space, 256);
    add_numbered_quad(&t, 0);
    EXPECT_EQ(t.quad_count, 1);
    EXPECT_EQ(t.vertices, vertices);
    EXPECT_TRUE(quad_is_numbered(&t, 0));
    tesselator_free(&t);
}

TEST(Tesselator, SimpleAddersUseCurrentColourAndNormal) {
    Tesselator t;
    tesselator_create(&t, VERTEX_FLOAT, 1);
    tesselator_set_color(&t, 0x80402010);
    tesselator_set_normal(&t, 1, -2, 3);
    // The top face lies at y + size, 2.0 + 0.5 = 2.5, while x runs from 1.5 to 2.0 and z from 3.0
    // to 3.5.
    tesselator_addf_cube_face(&t, FACE_TOP, 1.5f, 2.0f, 3.0f, 0.5f);
    ASSERT_EQ(t.quad_count, 1);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(t.colors);
    EXPECT_EQ(bytes[0], 0x10);  // red first in memory
    EXPECT_EQ(bytes[3], 0x80);
    for (int v = 0; v < 4; v++) {
        EXPECT_EQ(t.colors[v], 0x80402010u);
        EXPECT_EQ(t.normals[v * 3 + 0], 1);
        EXPECT_EQ(t.normals[v * 3 + 1], -2);
        EXPECT_EQ(t.normals[v * 3 + 2], 3);
    }
    const float* p = static_cast<const float*>(t.vertices);
    const float expected[12] = {1.5f, 2.5f, 3.0f, 1.5f, 2.5f, 3.5f, 2.0f, 2.5f, 3.5f, 2.0f, 2.5f, 3.0f};
    for (int i = 0; i < 12; i++)
        EXPECT_FLOAT_EQ(p[i], expected[i]) << "coordinate " << i;
    tesselator_free(&t);
}

// Each face lies in its plane and winds counter-clockwise seen from outside the cube.
TEST(Tesselator, CubeFacesLieInTheirPlaneAndFaceOutwards) {
    const struct {
        int face;
        int axis;     // 0 x, 1 y, 2 z
        int outward;  // -1 towards the minimum corner, +1 away from it
    } faces[] = {
        {FACE_LEFT, 0, -1}, {FACE_RIGHT, 0, 1}, {FACE_BOTTOM, 1, -1},
        {FACE_TOP, 1, 1},   {FACE_BACK, 2, -1}, {FACE_FRONT, 2, 1},
    };
    for (auto f : faces) {
        Tesselator t;
        tesselator_create(&t, VERTEX_INT, 0);
        tesselator_addi_cube_face(&t, f.face, 10, 20, 30);
        ASSERT_EQ(t.quad_count, 1);
        const int16_t* v = static_cast<const int16_t*>(t.vertices);
        const int base[3] = {10, 20, 30};
        int plane = base[f.axis] + (f.outward > 0 ? 1 : 0);
        for (int corner = 0; corner < 4; corner++)
            EXPECT_EQ(v[corner * 3 + f.axis], plane) << "face " << f.face << " corner " << corner;
        // Edges from corner 0 to corners 1 and 2. Their cross product points to the side from
        // which the corners run counter-clockwise, and has length 1 on a unit cube: a = (0, 0, 1)
        // and b = (1, 0, 1) give (0, 1, 0), outwards for the top face.
        int a[3], b[3];
        for (int i = 0; i < 3; i++) {
            a[i] = v[3 + i] - v[i];
            b[i] = v[6 + i] - v[i];
        }
        int n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(n[i], i == f.axis ? f.outward : 0) << "face " << f.face << " normal " << i;
        tesselator_free(&t);
    }
}

TEST(Tesselator, UnknownFaceAddsNothing) {
    Tesselator t;
    tesselator_create(&t, VERTEX_INT, 0);
    tesselator_addi_cube_face(&t, 6, 0, 0, 0);
    tesselator_addi_cube_face(&t, -1, 0, 0, 0);
    EXPECT_EQ(t.quad_count, 0);
    tesselator_free(&t);
}

// An exact copy is one block, colours right after the positions, and keeps its quads when it
// grows later (the block splits into arrays of their own); each is freed once.
TEST(Tesselator, ExactCopyIsOneBlockThatSplitsWhenItGrows) {
    // With 0 quads the copy has no room at all, and doubling alone would never grow it. With 129
    // the source has room for 256, so the copy shows that spare room is left behind.
    for (int quads : {0, 1, 129}) {
        SCOPED_TRACE(quads);
        Tesselator from;
        tesselator_create(&from, VERTEX_INT, 0);
        for (int n = 0; n < quads; n++)
            add_numbered_quad(&from, n);
        Tesselator copy;
        tesselator_copy_exact(&from, &copy);
        // The source goes before the copy is read, so the copy has to own its memory.
        tesselator_free(&from);
        EXPECT_EQ(copy.colors_in_vertices, 1);
        EXPECT_EQ(copy.quad_count, quads);
        EXPECT_EQ(copy.quad_space, quads);
        EXPECT_EQ(reinterpret_cast<char*>(copy.colors), static_cast<char*>(copy.vertices) + quads * 24);
        Tesselator again;  // a copy of a copy is a block of its own
        tesselator_copy_exact(&copy, &again);
        EXPECT_NE(again.vertices, copy.vertices);
        for (int n = 0; n < quads; n++)
            ASSERT_TRUE(quad_is_numbered(&copy, n) && quad_is_numbered(&again, n)) << "quad " << n;
        tesselator_free(&again);
        for (int n = quads; n < quads + 200; n++)
            add_numbered_quad(&copy, n);
        EXPECT_EQ(copy.colors_in_vertices, 0);
        for (int n = 0; n < quads + 200; n++)
            ASSERT_TRUE(quad_is_numbered(&copy, n)) << "quad " << n << " after growing";
        tesselator_free(&copy);
        EXPECT_EQ(copy.colors, nullptr);
    }
}
