// voxel_create on arbitrary bytes: never reads outside them, never makes a record outside the
// map or out of order, and what the writer makes of the result reads back identically.
// Input: three bytes choosing the width, height and depth, then the VXL data.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "log.h"
#include "voxel.h"

static void require(bool ok) {
    if (!ok)
        abort();
}

static void check_records(const VoxelMap* map) {
    for (int c = 0; c < voxel_chunks_x(map) * voxel_chunks_y(map); c++) {
        const VoxelChunk* chunk = &map->colour_chunks[c];
        require(chunk->count >= 0 && chunk->count <= chunk->capacity);
        for (int i = 0; i < chunk->count; i++) {
            uint32_t key = chunk->records[i].key;
            int x = voxel_key_x(key), y = voxel_key_y(key), z = voxel_key_z(key);
            require(x < map->width && y < map->height && z < map->depth);
            require(voxel_chunk_at(map, x, y) == chunk);
            require(voxel_solid(map, x, y, z));
            require(i == 0 || chunk->records[i - 1].key < key);
        }
    }
}

// Both maps have the same solid cells and the same chunks, and every record sits on a solid
// cell, so a cell's colour in `b` is its record's, or the default one: the records of each
// chunk are walked side by side (sorted keys), and only a cell whose colours differ is asked
// whether it is visible.
static void same_visible_colours(const VoxelMap* a, const VoxelMap* b) {
    for (int c = 0; c < voxel_chunks_x(a) * voxel_chunks_y(a); c++) {
        const VoxelChunk* chunk = &a->colour_chunks[c];
        const VoxelChunk* other = &b->colour_chunks[c];
        int j = 0;
        for (int i = 0; i < chunk->count; i++) {
            uint32_t key = chunk->records[i].key;
            while (j < other->count && other->records[j].key < key)
                j++;
            uint32_t in_b = j < other->count && other->records[j].key == key ? other->records[j].colour
                                                                             : VOXEL_DEFAULT_COLOUR;
            if (in_b == chunk->records[i].colour)
                continue;
            int x = voxel_key_x(key), y = voxel_key_y(key), z = voxel_key_z(key);
            require(!voxel_exposed(a, x, y, z));
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (log_set_quiet(true), true);
    (void)quiet;
    if (size < 3)
        return 0;
    int width = 1 + data[0] % 18, height = 1 + data[1] % 18;
    int depth = data[2] < 128 ? 64 : 1 + data[2] % 127;
    // An exact copy, so that any read past the end is a heap overflow.
    std::vector<uint8_t> bytes(data + 3, data + size);
    VoxelMap map;
    int result = voxel_create(&map, width, height, depth, bytes.data(), bytes.size());
    require(result == 0 || result == 1);
    check_records(&map);

    std::vector<uint8_t> written = voxel_write(&map);
    VoxelMap again;
    require(voxel_create(&again, width, height, depth, written.data(), written.size()) == 1);
    check_records(&again);
    require(memcmp(map.solid, again.solid, voxel_solid_words(&map) * 4) == 0);
    // Every visible colour survives: only cells with a colour record in either map can differ,
    // so only those are looked at (a walk over every cell took most of the time).
    same_visible_colours(&map, &again);
    same_visible_colours(&again, &map);
    require(voxel_write(&again) == written);
    voxel_free(&again);
    voxel_free(&map);
    return 0;
}
