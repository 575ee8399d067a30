#pragma once
// VoxelMap: the world store. Geometry is a dense bitmap (one bit per cell); colours are kept
// only for solid cells that touch air, as sorted (position, colour) records per 16 x 16 group of
// columns. Coordinates are those of the VXL format: x, y horizontal, z down (0 = top).
// Nothing here locks; the map module wraps every call in its reader-writer lock.
#include <cstddef>
#include <cstdint>
#include <vector>

// Colour of a solid cell without a record (blue in the lowest byte, as stored in VXL files).
constexpr uint32_t VOXEL_DEFAULT_COLOUR = 0x674028;
// Record arrays start at, and grow and shrink in steps of, this many records.
constexpr int VOXEL_RECORD_STEP = 512;
// An array shrinks by one step only once this many records of it are unused.
constexpr int VOXEL_SHRINK_SLACK = 1023;
// Columns per chunk side.
constexpr int VOXEL_CHUNK_SIDE = 16;
// The game's map, the one size every side of the game plays on: 512 x 512 columns of 64 cells,
// z = 0 the top and 63 the bottom (water) layer.
constexpr int VOXEL_MAP_X = 512;
constexpr int VOXEL_MAP_Y = 512;
constexpr int VOXEL_MAP_Z = 64;

// One coloured cell: key = z + (x << 8) + (y << 20); colour as the file's little-endian word.
struct VoxelRecord {
    uint32_t key;
    uint32_t colour;
};

// The records of one 16 x 16 group of columns, ascending by key, keys unique.
struct VoxelChunk {
    VoxelRecord* records = nullptr;
    int capacity = 0;
    int count = 0;
};

struct VoxelMap {
    int width = 0;
    int height = 0;
    int depth = 0;
    // ((width + 15) / 16) x ((height + 15) / 16) chunks, row by row.
    VoxelChunk* colour_chunks = nullptr;
    // Cell (x, y, z) is bit z + depth * (x + y * width), least significant bit first.
    uint32_t* solid = nullptr;
    // One block holding every chunk's first array of records; an array that grows or shrinks
    // moves to an allocation of its own.
    VoxelRecord* record_slab = nullptr;
    size_t slab_records = 0;
};

inline uint32_t voxel_key(int x, int y, int z) {
    return static_cast<uint32_t>(z) + (static_cast<uint32_t>(x) << 8) + (static_cast<uint32_t>(y) << 20);
}
inline int voxel_key_x(uint32_t key) {
    return static_cast<int>((key >> 8) & 0xFFF);
}
inline int voxel_key_y(uint32_t key) {
    return static_cast<int>(key >> 20);
}
inline int voxel_key_z(uint32_t key) {
    return static_cast<int>(key & 0xFF);
}

// Chunks along x and y, and the chunk holding column (x, y).
int voxel_chunks_x(const VoxelMap* map);
int voxel_chunks_y(const VoxelMap* map);
VoxelChunk* voxel_chunk_at(const VoxelMap* map, int x, int y);
// 32-bit words in the solid bitmap.
size_t voxel_solid_words(const VoxelMap* map);

// Builds the map. Without data (nullptr): all air but a one-layer floor at z = depth - 1 in
// the default colour. With data: reads VXL columns (x fastest, then y). Returns 1 on success;
// 0 when the data ended early or a span contradicts itself, in which case everything read up
// to that span stays and every later cell is solid without a record. Also 0, with an empty
// map (no cells), when the sizes are unusable (width, height 1..4096, depth 1..256).
// Any earlier contents of `map` are not freed: call voxel_free first.
int voxel_create(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length);
// Most threads voxel_reload reads a large map on (8 at first, never more than the processors);
// 1 reads in one pass on the caller's thread, as voxel_create always does. The result is the same.
void voxel_set_read_threads(int threads);
// As voxel_free and voxel_create, but a map of the same sizes keeps its bitmap and its slab of
// first record arrays (no fresh pages to fault in), and a large map is read in bands of chunk
// rows on several threads (the client loading a downloaded map, whose workers wait meanwhile).
int voxel_reload(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length);
// Set in a dense cell word (see voxel_create_dense) for a solid cell.
constexpr uint32_t VOXEL_CELL_SOLID = 0x80000000u;

// Builds the map from a dense grid: `cells` holds width x height x depth words in bitmap order
// (z + depth * (x + y * width)), 0 for air, VOXEL_CELL_SOLID | colour (24 bits) for a solid
// cell. Exposed cells get records, buried ones none. Returns 1, or 0 with an empty map when
// the sizes are unusable.
int voxel_create_dense(VoxelMap* map, int width, int height, int depth, const uint32_t* cells);
// Frees every record array, the chunk table and the bitmap; the map is left empty.
void voxel_free(VoxelMap* map);
// Makes `dst` a copy of `src`, reusing the arrays of `dst` when both have the same size.
void voxel_copy(VoxelMap* dst, const VoxelMap* src);

// 1 solid, 0 air. Outside the map: beside it or at/below z = depth solid, above z = 0 air.
int voxel_solid(const VoxelMap* map, int x, int y, int z);
// The cell's record colour, VOXEL_DEFAULT_COLOUR for a solid cell without one, 0 for air or
// outside the map.
uint32_t voxel_colour(const VoxelMap* map, int x, int y, int z);
// 1 when a face neighbour is air by the voxel_solid rules (the cell itself is not tested).
int voxel_exposed(const VoxelMap* map, int x, int y, int z);
// Makes the cell solid with `colour` (a buried solid cell keeps having no record); neighbours
// that become buried lose their records. Ignored outside the map.
void voxel_put(VoxelMap* map, int x, int y, int z, uint32_t colour);
// Makes the cell air; neighbours that were buried and become exposed get the default colour.
// Ignored outside the map.
void voxel_clear(VoxelMap* map, int x, int y, int z);

// Encodes the map as VXL bytes: the reader gives back the same solid cells and, for every
// cell that has a record or is exposed, the same colour. Empty when depth is above 127 (spans
// could no longer count their words in one byte).
std::vector<uint8_t> voxel_write(const VoxelMap* map);
