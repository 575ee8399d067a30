/*
 * Tests the chunk mesher, its worker pool, the overview patch and the choice of chunks to draw.
 * Mesh tests build a tiny map by hand, mesh it, then compare quads byte for byte with reference
 * cube faces and colours with worked-out shades. Two tests use a generated map, which chunk_build
 * and the pool read as shared state, so map_replace must run before either. Draw tests set the
 * matrices and extract the frustum before they collect chunks. Map z grows downwards and mesh
 * height upwards, so layer z sits at height 63 - z.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "chunk.h"
#include "config.h"
#include "map.h"
#include "mapgen.h"
#include "matrix.h"
#include "tesselator.h"

namespace {

// A whole-map solid bitmap and the record list of one chunk, built by hand.
struct TinyMap {
    // One bit per cell, 64 bits or two words per column. Bits and records are separate: a cell
    // with only a bit hides faces and casts shade but adds no quads.
    std::vector<uint32_t> solids = std::vector<uint32_t>(512 * 512 * 64 / 32, 0);
    std::vector<VoxelRecord> records;

    void solid(int x, int y, int z) {
        // z runs fastest, then x, then y, so a column is contiguous. Cell (10, 20, 0) gives 64 *
        // (10 + 512 * 20) = 656000, which is bit 0 of word 20500. Coordinates must already be
        // within the map, so callers wrap them with & 511 first.
        size_t bit = size_t(z) + 64 * (size_t(x) + 512 * size_t(y));
        solids[bit >> 5] |= 1u << (bit & 31);
    }
    // A solid block with a record (store colour: red in bits 16..23, blue in 0..7).
    void block(int x, int y, int z, int r, int g, int b) {
        solid(x, y, z);
        records.push_back({voxel_key(x, y, z), uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b)});
        // Sorting after each insertion keeps the list in key order whatever order a test adds its
        // blocks in. Equal keys are not merged, so adding a cell twice leaves two records.
        std::sort(records.begin(), records.end(),
                  [](const VoxelRecord& a, const VoxelRecord& c) { return a.key < c.key; });
    }
    // Returns a new mesh on each call, and the caller must release it with tesselator_free. The
    // map is left unchanged, so one fixture can be meshed again with other settings or after more
    // cells are added.
    Tesselator mesh(int ambient_occlusion, int* max_height = nullptr) {
        Tesselator t;
        tesselator_create(&t, VERTEX_INT, 0);
        int height = 0;
        chunk_generate(records.data(), int(records.size()), solids.data(), &t, &height, ambient_occlusion);
        if (max_height)
            *max_height = height;
        return t;
    }
};

struct Rgb {
    int r, g, b;
};

// Unpacks a vertex colour, where red is the low byte, the reverse of the record layout with red in
// bits 16..23. Alpha is checked here, so every test that reads a colour also checks that it is
// opaque.
Rgb vertex_color(const Tesselator& t, int quad, int vertex) {
    uint32_t c = t.colors[quad * 4 + vertex];
    EXPECT_EQ(c >> 24, 255u) << "alpha of quad " << quad;
    return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)};
}

// Which cube face at block (x, h, y) the quad is; -1 if none.
int quad_face(const Tesselator& t, int quad, int x, int h, int y) {
    // A quad is four vertices of three 16-bit coordinates, hence a step of 12. The comparison
    // covers vertex order too: the right corners in another order do not match.
    const int16_t* v = static_cast<const int16_t*>(t.vertices) + quad * 12;
    for (int face = 0; face < 6; face++) {
        int16_t expected[12];
        tesselator_cube_face_coords(face, x, h, y, 1, expected);
        if (memcmp(v, expected, sizeof expected) == 0)
            return face;
    }
    return -1;
}

// Keeps the quads in mesh order, so comparing the result with a list checks both which faces exist
// and their sequence. A quad that belongs to another block shows up as -1.
std::vector<int> faces_of(const Tesselator& t, int x, int h, int y) {
    std::vector<int> faces;
    for (int q = 0; q < t.quad_count; q++)
        faces.push_back(quad_face(t, q, x, h, y));
    return faces;
}

}  // namespace

// Layer z = 0 is height 63, so the mesh is 64 high.
TEST(ChunkMesh, LoneTopBlockHasSixShadedFacesInOrder) {
    TinyMap map;
    map.block(10, 20, 0, 200, 100, 40);
    int max_height = 0;
    Tesselator t = map.mesh(0, &max_height);
    EXPECT_EQ(max_height, 64);
    ASSERT_EQ(t.quad_count, 6);
    EXPECT_EQ(faces_of(t, 10, 63, 20),
              (std::vector<int>{FACE_BACK, FACE_FRONT, FACE_LEFT, FACE_RIGHT, FACE_TOP, FACE_BOTTOM}));
    // Shades in face order are 0.875, 0.625, 0.75, 0.75, 1 and 0.5 of the record colour, with
    // fractions cut off: green 100 gives 87.5, stored as 87, on the back face and 62.5, stored as
    // 62, on the front.
    const Rgb expected[6] = {{175, 87, 35}, {125, 62, 25},  {150, 75, 30},
                             {150, 75, 30}, {200, 100, 40}, {100, 50, 20}};
    for (int q = 0; q < 6; q++) {
        for (int v = 0; v < 4; v++) {
            Rgb c = vertex_color(t, q, v);
            EXPECT_EQ(c.r, expected[q].r) << "quad " << q;
            EXPECT_EQ(c.g, expected[q].g) << "quad " << q;
            EXPECT_EQ(c.b, expected[q].b) << "quad " << q;
        }
    }
    tesselator_free(&t);

    map.solid(10, 20, 1);  // a block below hides the bottom face
    t = map.mesh(0);
    EXPECT_EQ(faces_of(t, 10, 63, 20),
              (std::vector<int>{FACE_BACK, FACE_FRONT, FACE_LEFT, FACE_RIGHT, FACE_TOP}));
    tesselator_free(&t);
}

// Layer z = 63 is height 0, the floor of the map. Nothing solid lies under it, yet the bottom face
// must be left out, with and without ambient occlusion.
TEST(ChunkMesh, BottomLayerHasNoBottomFace) {
    TinyMap map;
    map.block(3, 4, 63, 50, 50, 50);
    int max_height = 0;
    Tesselator t = map.mesh(0, &max_height);
    EXPECT_EQ(max_height, 1);
    EXPECT_EQ(faces_of(t, 3, 0, 4),
              (std::vector<int>{FACE_BACK, FACE_FRONT, FACE_LEFT, FACE_RIGHT, FACE_TOP}));
    tesselator_free(&t);
    t = map.mesh(1);
    EXPECT_EQ(t.quad_count, 5);
    tesselator_free(&t);
}

// Height 1 is the smallest value reported, even when there is nothing to mesh.
TEST(ChunkMesh, EmptyListGivesEmptyMeshOfHeightOne) {
    TinyMap map;
    map.solid(0, 0, 5);  // solid but without a record: never meshed
    int max_height = 0;
    Tesselator t = map.mesh(0, &max_height);
    EXPECT_EQ(t.quad_count, 0);
    EXPECT_EQ(max_height, 1);
    tesselator_free(&t);
}

// The top face loses light for each solid cell on the diagonal that climbs towards lower y. The
// figures fit a loss of 20 - 2k out of 127: 18 for k = 1, 2 for k = 9, and 90 for all nine, which
// leaves 37.
TEST(ChunkMesh, SunShadowFromCellsTowardsLowerY) {
    const struct {
        const char* name;
        int x, y, z;
        std::vector<int> ks;  // solid cells (x, y - k, z - k)
        int kept;             // of 127
    } cases[] = {
        {"unshadowed", 100, 100, 30, {}, 127},
        {"k = 1 only", 100, 100, 30, {1}, 109},
        {"k = 9 only", 100, 100, 30, {9}, 125},
        {"fully occluded", 100, 100, 30, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
        {"wrapping past map y = 0", 7, 3, 20, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 37},
        {"only layers that exist", 100, 100, 2, {1, 2}, 127 - 18 - 16},
    };
    for (const auto& c : cases) {
        TinyMap map;
        // Red 254 and green 127 make the division by 127 exact: with 109 kept they become 218 and
        // 109, so rounding cannot blur a wrong weight.
        map.block(c.x, c.y, c.z, 254, 127, 0);
        // Only y wraps. From y = 3, k = 4 lands on 511, whereas z - k has to stay at 0 or more,
        // which is why the case at z = 2 stops at k = 2.
        for (int k : c.ks)
            map.solid(c.x, (c.y - k) & 511, c.z - k);
        Tesselator t = map.mesh(0);
        int top = -1;
        for (int q = 0; q < t.quad_count; q++) {
            if (quad_face(t, q, c.x, 63 - c.z, c.y) == FACE_TOP)
                top = q;
        }
        // Must stop the test here, because top is used as a quad index just below.
        ASSERT_GE(top, 0) << c.name;
        Rgb colour = vertex_color(t, top, 0);
        EXPECT_EQ(colour.r, 254 * c.kept / 127) << c.name;
        EXPECT_EQ(colour.g, 127 * c.kept / 127) << c.name;
        EXPECT_EQ(colour.b, 0) << c.name;
        tesselator_free(&t);
    }
}

// The neighbour sits on the opposite edge of the map and has no record, so the only effect it can
// have is to hide the one face that touches it across the seam.
TEST(ChunkMesh, HorizontalNeighboursWrapAroundTheMap) {
    const struct {
        const char* name;
        int x, y, nx, ny;
        int hidden_face;
    } cases[] = {
        {"x = 0 against x = 511", 0, 40, 511, 40, FACE_LEFT},
        {"x = 511 against x = 0", 511, 40, 0, 40, FACE_RIGHT},
        {"y = 0 against y = 511", 40, 0, 40, 511, FACE_BACK},
        {"y = 511 against y = 0", 40, 511, 40, 0, FACE_FRONT},
    };
    for (const auto& c : cases) {
        TinyMap map;
        map.block(c.x, c.y, 10, 80, 80, 80);
        map.solid(c.nx, c.ny, 10);
        Tesselator t = map.mesh(0);
        std::vector<int> faces = faces_of(t, c.x, 53, c.y);
        EXPECT_EQ(faces.size(), 5u) << c.name;
        EXPECT_EQ(std::count(faces.begin(), faces.end(), c.hidden_face), 0) << c.name;
        tesselator_free(&t);
    }
}

// Each occluder takes a quarter of the light, but two solid sides give 0.25 whether or not the
// corner cell is solid. So a side plus the corner gives 200 * 0.5 = 100, and both sides give 50.
// The occluders lie at the same or a higher y, away from the sun's diagonal, so no sun shadow
// mixes in.
TEST(ChunkMesh, AmbientOcclusionAtTopFaceCorner) {
    // Corner 2 of the top face of block (50, 50, 10) looks at the layer z = 9 towards +x, +y.
    const struct {
        bool side_x, side_y, corner;
        float ao;
    } cases[] = {
        {false, false, false, 1.0f}, {false, false, true, 0.75f}, {true, false, false, 0.75f},
        {true, false, true, 0.5f},   {true, true, false, 0.25f},  {true, true, true, 0.25f},
    };
    for (const auto& c : cases) {
        TinyMap map;
        map.block(50, 50, 10, 200, 120, 8);
        if (c.side_x)
            map.solid(51, 50, 9);
        if (c.side_y)
            map.solid(50, 51, 9);
        if (c.corner)
            map.solid(51, 51, 9);
        Tesselator t = map.mesh(1);
        // The occluders touch the block only along edges or corners, so all six faces remain and
        // the top face is quad 4 in the fixed face order.
        ASSERT_EQ(t.quad_count, 6);
        ASSERT_EQ(quad_face(t, 4, 50, 53, 50), FACE_TOP);
        Rgb corner = vertex_color(t, 4, 2);
        EXPECT_EQ(corner.r, int(200 * c.ao)) << c.side_x << c.side_y << c.corner;
        EXPECT_EQ(corner.g, int(120 * c.ao)) << c.side_x << c.side_y << c.corner;
        EXPECT_EQ(corner.b, int(8 * c.ao)) << c.side_x << c.side_y << c.corner;
        EXPECT_EQ(vertex_color(t, 4, 0).r, 200);  // the opposite corner sees nothing
        tesselator_free(&t);
    }
}

// Occlusion multiplies the side face's own shade of 0.75. Corner 2 has both sides solid and gets
// 160 * 0.75 * 0.25 = 30, corners 1 and 3 have one side each and get 90, and corner 0 is open at
// 120.
TEST(ChunkMesh, AmbientOcclusionOnSideFaceUsesHeightAndNeighbours) {
    // Right face (towards x + 1) of block (50, 50, 10): corner 2 is at the top and towards y + 1.
    TinyMap map;
    map.block(50, 50, 10, 160, 160, 160);
    map.solid(51, 50, 9);   // above the cell in front
    map.solid(51, 51, 10);  // beside it towards y + 1
    Tesselator t = map.mesh(1);
    ASSERT_EQ(quad_face(t, 3, 50, 53, 50), FACE_RIGHT);
    EXPECT_EQ(vertex_color(t, 3, 2).r, int(160 * 0.75f * 0.25f));
    EXPECT_EQ(vertex_color(t, 3, 0).r, int(160 * 0.75f));          // bottom, towards y - 1: open
    EXPECT_EQ(vertex_color(t, 3, 1).r, int(160 * 0.75f * 0.75f));  // top, towards y - 1: one side
    EXPECT_EQ(vertex_color(t, 3, 3).r, int(160 * 0.75f * 0.75f));  // bottom, towards y + 1: one side
    tesselator_free(&t);
}

// The eight neighbours hide the four side faces, which makes the top face quad 0. Its occluders
// would have to be in a layer above z = 0, which does not exist, so the neighbours in the same
// layer must not darken it.
TEST(ChunkMesh, TopLayerTopFaceIsNeverOccluded) {
    TinyMap map;
    map.block(30, 30, 0, 240, 240, 240);
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            if (dx || dy)
                map.solid(30 + dx, 30 + dy, 0);
    Tesselator t = map.mesh(1);
    ASSERT_EQ(faces_of(t, 30, 63, 30), (std::vector<int>{FACE_TOP, FACE_BOTTOM}));
    for (int v = 0; v < 4; v++)
        EXPECT_EQ(vertex_color(t, 0, v).r, 240) << "corner " << v;
    tesselator_free(&t);
}

TEST(ChunkMesh, WindowCopyMatchesWholeBitmap) {
    // A rough random terrain around chunk (0, 0), whose window wraps around both map edges.
    TinyMap map;
    // A fixed seed and unsigned wrap-around give the same terrain on every run. The top four bits
    // of a draw put the surface between z = 20 and z = 35.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
    // The terrain reaches past the window on every side, so a read just outside the copied columns
    // would meet varied data in the whole bitmap.
    for (int y = -12; y < 20; y++) {
        for (int x = -3; x < 20; x++) {
            int top = 20 + int(next() >> 28);
            for (int z = top; z < 64; z++) {
                int mx = x & 511, my = y & 511;
                // Only columns of chunk (0, 0) get records. Wrapped ones such as x = -1, stored at
                // 511, fall outside this test and become bare solid bits.
                if (mx < 16 && my < 16)
                    map.block(mx, my, z, int(next() >> 24), 90, 30);
                else
                    map.solid(mx, my, z);
            }
        }
    }
    // The window the worker would copy, taken from the fixture's bitmap.
    std::vector<uint32_t> window(2 * 18 * 26);
    // The window is 18 columns wide, the chunk plus one on each side. It is 26 deep: nine rows
    // towards lower y for the sun's diagonal, the 16 of the chunk, and one beyond.
    for (int ly = 0; ly < 26; ly++)
        for (int lx = 0; lx < 18; lx++)
            for (int w = 0; w < 2; w++)
                window[2 * (lx + 18 * ly) + w] =
                    map.solids[2 * (((lx - 1) & 511) + 512 * ((ly - 9) & 511)) + w];
    // The origin is the wrapped position of the window's first column: -1 & 511 is 511 and -9 &
    // 511 is 503.
    const ChunkSolids windowed = {window.data(), 511, 503, 18, 26};
    for (int ao = 0; ao < 2; ao++) {
        Tesselator whole = map.mesh(ao);
        Tesselator part;
        tesselator_create(&part, VERTEX_INT, 0);
        int height = 0;
        chunk_generate_window(map.records.data(), int(map.records.size()), &windowed, &part, &height, ao);
        // Equal counts must be established first, since the whole mesh's count sets the number of
        // bytes compared in both buffers: 24 per quad for vertices and 16 for colours. The check
        // for over 500 quads keeps an empty mesh from passing.
        ASSERT_EQ(part.quad_count, whole.quad_count);
        EXPECT_GT(whole.quad_count, 500);
        EXPECT_EQ(memcmp(part.vertices, whole.vertices, size_t(whole.quad_count) * 24), 0);
        EXPECT_EQ(memcmp(part.colors, whole.colors, size_t(whole.quad_count) * 16), 0) << "ao " << ao;
        tesselator_free(&whole);
        tesselator_free(&part);
    }
}

// Column (64, 20) has a record of its own, so white there proves that the grid line overrides the
// block colour. Column (65, 20) has two records, and the smaller z is the upper one.
TEST(ChunkMesh, OverviewPatchShowsTopColoursAndGridLines) {
    // Chunk (4, 1) covers map x 64..79 and y 16..31: column x = 64 is a grid line.
    std::vector<VoxelRecord> records = {
        {voxel_key(64, 20, 40), 0x112233},
        {voxel_key(65, 20, 40), 0x445566},
        {voxel_key(65, 20, 41), 0x778899},
        {voxel_key(70, 31, 60), 0xAABBCC},
    };
    std::sort(records.begin(), records.end(),
              [](const VoxelRecord& a, const VoxelRecord& b) { return a.key < b.key; });
    uint32_t patch[256];
    chunk_overview_patch(records.data(), int(records.size()), 4, 1, patch);
    // Turns map coordinates into an index of the 16 by 16 patch, row by row: (65, 20) is 4 * 16 +
    // 1 = 65.
    auto px = [&](int x, int y) { return patch[(y - 16) * 16 + (x - 64)]; };
    EXPECT_EQ(px(64, 20), 0xFFFFFFFFu);  // grid line
    EXPECT_EQ(px(65, 20), 0xFF665544u);  // top block z = 40 wins, bytes r g b a
    EXPECT_EQ(px(70, 31), 0xFFCCBBAAu);
    EXPECT_EQ(px(66, 25), 0xFF000000u);  // no block: opaque black
}

// The table fits half the cores, rounded down, with at least 1 and at most 16 workers: 15 cores
// give 7, and 64 still give 16.
TEST(ChunkMesh, WorkerCountRule) {
    const struct {
        int cores, workers;
    } cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {8, 4}, {15, 7}, {31, 15}, {32, 16}, {64, 16}};
    for (auto c : cases)
        EXPECT_EQ(chunk_worker_count(c.cores), c.workers) << c.cores << " cores";
}

// A later position in the batch means a newer result. Chunk a owns entries 0, 2 and 3 and chunk b
// entry 1, so the picks are 3 and 1, newest first, and a's three results still leave updated at 1.
TEST(ChunkMesh, NewestResultOfEachChunkWins) {
    Chunk a{}, b{};
    std::vector<ChunkResult> batch(4);
    Chunk* owners[4] = {&a, &b, &a, &a};
    for (int i = 0; i < 4; i++) {
        batch[i].chunk = owners[i];
        batch[i].max_height = i;
    }
    std::vector<int> picks;
    chunk_pick_newest(batch, &picks);
    EXPECT_EQ(picks, (std::vector<int>{3, 1}));
    EXPECT_EQ(a.updated, 1);
    EXPECT_EQ(b.updated, 1);
}

// The worker copies only the columns a mesh can read; on a generated map every chunk, the
// border chunks whose windows wrap around included, meshes exactly as with the whole bitmap.
TEST(ChunkMesh, WorkerWindowCopyMeshesLikeTheWholeBitmapOnAGeneratedMap) {
    std::vector<uint8_t> vxl = mapgen_generate(7);
    map_replace(vxl.data(), vxl.size());
    long quads = 0;
    for (int y = 0; y < CHUNK_COUNT_Y; y++) {
        for (int x = 0; x < CHUNK_COUNT_X; x++) {
            Chunk chunk{};
            // The last field alternates between 0 and 1 like a chessboard, so both settings are
            // covered across the map while the two builds of a chunk share the same one.
            ChunkWorkItem item = {x, y, &chunk, (x + y) & 1};
            ChunkResult window, whole;
            chunk_build(&item, CHUNK_COPY_WINDOW, &window);
            chunk_build(&item, CHUNK_COPY_WHOLE, &whole);
            ASSERT_EQ(window.chunk, &chunk);
            ASSERT_EQ(window.mesh.quad_count, whole.mesh.quad_count) << "chunk " << x << "," << y;
            ASSERT_EQ(window.max_height, whole.max_height) << "chunk " << x << "," << y;
            size_t n = size_t(whole.mesh.quad_count);
            ASSERT_EQ(memcmp(window.mesh.vertices, whole.mesh.vertices, n * 24), 0)
                << "chunk " << x << "," << y;
            ASSERT_EQ(memcmp(window.mesh.colors, whole.mesh.colors, n * 16), 0) << "chunk " << x << "," << y;
            ASSERT_EQ(memcmp(window.overview, whole.overview, 256 * 4), 0) << "chunk " << x << "," << y;
            quads += whole.mesh.quad_count;
            chunk_result_free(&window);
            chunk_result_free(&whole);
        }
    }
    EXPECT_GT(quads, 100000);  // a real landscape, not an empty map
    map_replace(nullptr, 0);
}

// The pool meshes every chunk of a rebuild once, and each result is the chunk's own mesh.
TEST(ChunkMeshConcurrency, PoolMeshesEveryChunkOfARebuild) {
    std::vector<uint8_t> vxl = mapgen_generate(11);
    map_replace(vxl.data(), vxl.size());
    chunk_init();
    chunk_start_workers(4);
    chunk_rebuild_all();
    // Results come back in whatever order the workers finish, so they are tallied by chunk
    // position instead of being compared with a sequence.
    std::vector<int> seen(CHUNK_COUNT_X * CHUNK_COUNT_Y, 0);
    for (int n = 0; n < CHUNK_COUNT_X * CHUNK_COUNT_Y; n++) {
        ChunkResult result;
        queue_pop(&chunk_result_queue, &result);
        Chunk* c = result.chunk;
        // The pointer has to be checked before its x and y are used as an index into seen.
        ASSERT_TRUE(c >= &chunks[0][0] && c <= &chunks[CHUNK_COUNT_Y - 1][CHUNK_COUNT_X - 1]);
        seen[c->y * CHUNK_COUNT_X + c->x]++;
        if (n % 97 == 0) {  // spot checks against a job run here
            ChunkWorkItem item = {c->x, c->y, c, 0};
            ChunkResult direct;
            chunk_build(&item, CHUNK_COPY_WINDOW, &direct);
            EXPECT_EQ(direct.mesh.quad_count, result.mesh.quad_count);
            EXPECT_EQ(memcmp(direct.mesh.colors, result.mesh.colors, size_t(direct.mesh.quad_count) * 16), 0);
            chunk_result_free(&direct);
        }
        chunk_result_free(&result);
    }
    // Exactly one pop per chunk was made, so a chunk delivered twice means another is missing.
    // Requiring a tally of 1 everywhere catches both.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), CHUNK_COUNT_X * CHUNK_COUNT_Y);
    EXPECT_EQ(queue_count(&chunk_work_queue), 0);
    map_replace(nullptr, 0);
}

namespace {

// Frustum of a camera at (x, y, z) looking along yaw `a`, angle from up `b`, seeing `far` ahead.
void set_frustum(float x, float y, float z, float a, float b, float fov, float far_plane) {
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(fov, 16.0f / 9.0f, 0.1f, far_plane);
    matrix_select(&matrix_view);
    matrix_identity();
    matrix_look_at(x, y, z, x + sinf(a) * sinf(b), y + cosf(b), z + cosf(a) * sinf(b), 0, 1, 0);
    matrix_select(&matrix_model);
    matrix_identity();
    // Takes no arguments and works from the matrices set above, so it has to come last.
    frustum_extract();
}

}  // namespace

TEST(ChunkDraw, ListNeverOverflowsAndKeepsTheNearest) {
    chunk_init();
    static ChunkDrawEntry entries[CHUNK_DRAW_LIMIT + 64];
    const float distances[] = {0, 128, 300, 400, 1000, 1e6f, 1e30f, -50, NAN, INFINITY};
    for (float d : distances) {
        // Looking down from high up with a wide lens sees every copy within reach.
        set_frustum(256, 2000, 256, 0, 3.14f, 100, 5000);
        // The array is static and keeps the previous round's entries, so the pointers are cleared
        // to make a write beyond the limit visible again for each distance.
        for (ChunkDrawEntry& e : entries)
            e.chunk = nullptr;
        // Negative, NaN and infinite view distances must still give at least one entry and a
        // sorted list within the limit. A NaN in an entry's own distance would fail the order
        // check as well.
        int n = chunk_collect_visible(256, 256, d, entries);
        EXPECT_GE(n, 1) << "view distance " << d;
        EXPECT_LE(n, CHUNK_DRAW_LIMIT) << "view distance " << d;
        EXPECT_EQ(entries[CHUNK_DRAW_LIMIT].chunk, nullptr) << "written past the list, view distance " << d;
        for (int k = 1; k < n; k++)
            ASSERT_LE(entries[k - 1].distance, entries[k].distance)
                << "order at " << k << ", view distance " << d;
        EXPECT_LT(entries[0].distance, 16 * 16) << "the camera's own chunk first, view distance " << d;
    }
    // At the shipped distance the list stays far below the limit.
    set_frustum(256, 2000, 256, 0, 3.14f, 100, 5000);
    // 128 blocks are 8 chunks, so a disc of that radius holds about 3.14 * 64 = 201 chunks and the
    // square around it about 256, both well under 400.
    EXPECT_LT(chunk_collect_visible(256, 256, 128, entries), 400);
}

TEST(ChunkDraw, CopiesBeyondTheEdgesRepeatTheMap) {
    chunk_init();
    static ChunkDrawEntry entries[CHUNK_DRAW_LIMIT];
    // At the map's corner looking towards -x and -z: copies of the far side of the map.
    set_frustum(4, 40, 4, 1.25f * 3.14159f, 1.7f, 70, 192);
    int n = chunk_collect_visible(4, 4, 128, entries);
    ASSERT_GT(n, 0);
    bool both = false;
    for (int k = 0; k < n; k++) {
        const ChunkDrawEntry& e = entries[k];
        EXPECT_GE(e.wrap_x, -1);
        EXPECT_LE(e.wrap_x, 0) << "nothing of +x lies ahead";
        if (e.wrap_x == -1) {
            // The view ends at 4 - 128 = -124, which wraps to 388, in chunk column 24. The bound
            // of 22 leaves two columns of slack. Scene z runs along map y, so wrap_z is paired
            // with the chunk's y below.
            EXPECT_GE(e.chunk->x, 22) << "a copy left of the map shows its east side";
        }
        if (e.wrap_z == -1) {
            EXPECT_GE(e.chunk->y, 22) << "a copy above the map shows its south side";
        }
        both |= e.wrap_x == -1 && e.wrap_z == -1;
    }
    // The checks in the loop would also pass on a list without any wrapped chunk. This one proves
    // that a copy shifted on both axes was really collected.
    EXPECT_TRUE(both) << "the diagonal copy at the corner";
    // At the middle of the west edge looking east, only copies right beside the camera (their
    // boxes reach into the view) lie left of the map.
    set_frustum(4, 40, 256, 0.5f * 3.14159f, 1.7f, 70, 192);
    n = chunk_collect_visible(4, 256, 128, entries);
    EXPECT_GT(n, 20);
    for (int k = 0; k < n; k++) {
        EXPECT_EQ(entries[k].wrap_z, 0);
        if (entries[k].wrap_x != 0) {
            // The bound is a squared length of 20 blocks, a little over one chunk width, which
            // leaves room only for copies right next to the camera.
            EXPECT_LT(entries[k].distance, 20 * 20) << "copy of chunk " << entries[k].chunk->x;
        }
    }
}
