#pragma once
// The server's world: the voxel store the game is played on, and the zlib stream of it that
// joining clients download. The stream is a snapshot: a client keeps the one it started with
// while the world changes, and the next join encodes the changed world afresh.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voxel.h"

namespace sv {

struct ServerConfig;

constexpr int SV_MAP_X = 512;
constexpr int SV_MAP_Y = 512;
constexpr int SV_MAP_Z = 64;  // z = 0 the top, 63 the bottom (water) layer

struct ServerMapStream {
    std::vector<uint8_t> zlib;  // the VXL bytes, zlib-compressed
    uint32_t crc;               // CRC-32 of the uncompressed VXL bytes
    size_t vxl_size;
};

struct ServerMap {
    VoxelMap voxels;
    std::string name;
    std::shared_ptr<const ServerMapStream> stream;  // null after a change until next asked for
};

// Loads the configured VXL file or generates the map from the seed. False, with a logged
// error, when the file cannot be read or is not a whole 512 x 512 x 64 map.
bool sv_map_load(ServerMap* map, const ServerConfig& config);
// Builds the map from VXL bytes; false when they are not a whole map.
bool sv_map_from_vxl(ServerMap* map, const uint8_t* data, size_t length, const std::string& name);
void sv_map_free(ServerMap* map);
// The stream of the current world, encoded now if the world changed since the last call.
std::shared_ptr<const ServerMapStream> sv_map_stream(ServerMap* map);

// 1 when the wire-frame cell is inside the map (x, y 0..511, z 0..63).
bool sv_map_inside(int x, int y, int z);
bool sv_map_solid(const ServerMap* map, int x, int y, int z);
// Sets a cell to a colour (red + 256 * green + 65536 * blue) or clears it; both drop the stream.
void sv_map_put(ServerMap* map, int x, int y, int z, uint32_t colour);
void sv_map_clear(ServerMap* map, int x, int y, int z);
// The highest solid cell of a column (smallest z), 63 for a column of water only.
int sv_map_top(const ServerMap* map, int x, int y);

}  // namespace sv
