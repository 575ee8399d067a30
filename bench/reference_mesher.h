#pragma once
// The chunk mesher read literally from the design, kept as the yardstick of the client's own:
// each job copies the chunk's records and the whole solid bitmap out of the map, meshes into a
// fresh batch that grows by doubling, one append per visible face, and hands that batch on.
// Also the mesh checksum both are compared by: the same quads in any order give the same sum.
// Header only: every file in bench/ is a program of its own.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "chunk.h"
#include "map.h"
#include "tesselator.h"
#include "voxel.h"

namespace reference_mesher {

constexpr int W = MAP_SIZE_X, H = MAP_SIZE_Z, D = MAP_SIZE_Y;

struct Face {
    int face;
    int dx, dy, dz;
    float factor;
};

inline const Face FACES[6] = {
    {FACE_BACK, 0, -1, 0, 0.875f}, {FACE_FRONT, 0, 1, 0, 0.625f}, {FACE_LEFT, -1, 0, 0, 0.75f},
    {FACE_RIGHT, 1, 0, 0, 0.75f},  {FACE_TOP, 0, 0, -1, 1.0f},    {FACE_BOTTOM, 0, 0, 1, 0.5f},
};

// The whole bitmap: bit z + 64 * (x + 512 * y), horizontal positions wrapping.
inline int solid(const uint32_t* bits, int x, int y, int z) {
    if (z < 0 || z >= D)
        return 0;
    size_t bit = static_cast<size_t>(z) +
                 static_cast<size_t>(D) * ((x & (W - 1)) + static_cast<size_t>(W) * (y & (H - 1)));
    return (bits[bit >> 5] >> (bit & 31)) & 1;
}

inline uint32_t pack(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           0xFF000000u;
}

inline int sun_shadow(const uint32_t* bits, int x, int y, int z) {
    int light = 127;
    for (int k = 1; k <= 9 && z - k >= 0; k++)
        if (solid(bits, x, y - k, z - k))
            light -= 2 * (10 - k);
    return light;
}

inline float corner_occlusion(const uint32_t* bits, const Face& f, int x, int y, int z, int ox, int oh,
                              int oz) {
    int fx = x + f.dx, fy = y + f.dy, fz = z + f.dz;
    int step[3] = {ox ? 1 : -1, oz ? 1 : -1, oh ? -1 : 1};
    const int normal[3] = {f.dx, f.dy, f.dz};
    int t[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int n = 0;
    for (int axis = 0; axis < 3; axis++)
        if (normal[axis] == 0)
            t[n++][axis] = step[axis];
    int side1 = solid(bits, fx + t[0][0], fy + t[0][1], fz + t[0][2]);
    int side2 = solid(bits, fx + t[1][0], fy + t[1][1], fz + t[1][2]);
    int corner = solid(bits, fx + t[0][0] + t[1][0], fy + t[0][1] + t[1][1], fz + t[0][2] + t[1][2]);
    if (side1 && side2)
        return 0.25f;
    return 1.0f - 0.25f * (side1 + side2 + corner);
}

// Meshes the records against the whole bitmap into `t` (appending).
inline void generate(const VoxelRecord* blocks, int count, const uint32_t* bits, Tesselator* t,
                     int* max_height, int ambient_occlusion) {
    int highest = 0;
    for (int i = 0; i < count; i++) {
        int x = voxel_key_x(blocks[i].key), y = voxel_key_y(blocks[i].key), z = voxel_key_z(blocks[i].key);
        highest = highest > D - 1 - z ? highest : D - 1 - z;
        uint32_t colour = blocks[i].colour;
        int light = sun_shadow(bits, x, y, z);
        const int rgb[3] = {static_cast<int>((colour >> 16) & 0xFF) * light / 127,
                            static_cast<int>((colour >> 8) & 0xFF) * light / 127,
                            static_cast<int>(colour & 0xFF) * light / 127};
        for (const Face& f : FACES) {
            if (f.face == FACE_BOTTOM && z >= D - 1)
                continue;
            if (solid(bits, x + f.dx, y + f.dy, z + f.dz))
                continue;
            int h = D - 1 - z;
            if (!ambient_occlusion) {
                tesselator_set_color(
                    t, pack(static_cast<int>(rgb[0] * f.factor), static_cast<int>(rgb[1] * f.factor),
                            static_cast<int>(rgb[2] * f.factor)));
                tesselator_addi_cube_face(t, f.face, static_cast<int16_t>(x), static_cast<int16_t>(h),
                                          static_cast<int16_t>(y));
                continue;
            }
            int16_t coords[12];
            tesselator_cube_face_coords(f.face, x, h, y, 1, coords);
            uint32_t colors[4];
            for (int v = 0; v < 4; v++) {
                int ox = coords[v * 3] - x, oh = coords[v * 3 + 1] - h, oz = coords[v * 3 + 2] - y;
                float shade = f.factor * corner_occlusion(bits, f, x, y, z, ox, oh, oz);
                colors[v] = pack(static_cast<int>(rgb[0] * shade), static_cast<int>(rgb[1] * shade),
                                 static_cast<int>(rgb[2] * shade));
            }
            tesselator_addi(t, coords, colors, nullptr);
        }
    }
    *max_height = highest + 1;
}

// One job: the records and the whole bitmap copied out of the map, a fresh batch meshed.
inline void build(const ChunkWorkItem* item, int ambient_occlusion, ChunkResult* out) {
    out->chunk = item->chunk;
    out->overview = static_cast<uint32_t*>(malloc(256 * sizeof(uint32_t)));
    tesselator_create(&out->mesh, VERTEX_INT, 0);
    int count = 0;
    VoxelRecord* blocks = map_copy_blocks(item->x, item->y, &count);
    uint32_t* bits = map_copy_solids();
    generate(blocks, count, bits, &out->mesh, &out->max_height, ambient_occlusion);
    chunk_overview_patch(blocks, count, item->x, item->y, out->overview);
    free(blocks);
    free(bits);
}

// Order-free checksum of a batch's quads: the sum of one mixed hash per quad (positions and
// colours), so that quads in another order sum the same and a changed or missing quad does not.
inline uint64_t mesh_checksum(const Tesselator* t) {
    const int16_t* v = static_cast<const int16_t*>(t->vertices);
    uint64_t sum = 0;
    for (int q = 0; q < t->quad_count; q++) {
        uint64_t h = 0x9E3779B97F4A7C15ull;
        auto mix = [&h](uint64_t value) {
            h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            h *= 0xBF58476D1CE4E5B9ull;
            h ^= h >> 31;
        };
        for (int i = 0; i < 12; i++)
            mix(static_cast<uint16_t>(v[q * 12 + i]));
        for (int i = 0; i < 4; i++)
            mix(t->colors[q * 4 + i]);
        sum += h;
    }
    return sum;
}

}  // namespace reference_mesher
