#pragma once
// The server's world: the voxel store the game is played on, and the zlib stream of it that
// joining clients download. A stream is a snapshot of the world after a number of cell changes:
// a joining client gets the newest one and then the block messages sent since. The streams are
// encoded on a thread of their own from a copy of the world kept up to date with the changes,
// so that a join during heavy building costs the game thread nothing.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "voxel.h"

namespace sv {

struct ServerConfig;

struct ServerMapStream {
    std::vector<uint8_t> zlib;  // the VXL bytes, zlib-compressed
    uint32_t crc;               // CRC-32 of the uncompressed VXL bytes
    size_t vxl_size;
    uint64_t changes = 0;  // the map's cell changes it holds
};

// One cell put or cleared, and when (the map's clock).
struct ServerMapChange {
    int16_t x, y, z;
    bool solid;
    uint32_t colour;  // store order
    double time;
};

struct ServerMapEncoder;

struct ServerMap {
    VoxelMap voxels;
    std::string name;
    double clock = 0;                               // stamped on the changes (the server's `now`)
    uint64_t changes = 0;                           // cell changes since the map was loaded
    std::shared_ptr<const ServerMapStream> stream;  // the newest stream; null before the first
    std::vector<ServerMapChange> recent;            // the last SV_MAP_RECENT changes, a ring
    size_t recent_next = 0;
    std::vector<ServerMapChange> unsent;  // changes the encoder's copy has not had yet
    double last_encode = -1e9;
    std::shared_ptr<ServerMapEncoder> encoder;  // started by the first sv_map_refresh

    ServerMap() = default;
    ServerMap(const ServerMap&) = delete;
    ServerMap& operator=(const ServerMap&) = delete;
    ~ServerMap();
};

constexpr size_t SV_MAP_RECENT = 4096;
// A new stream is encoded at most this often while blocks keep changing.
constexpr double SV_MAP_ENCODE_INTERVAL = 1.0;

// Loads the configured VXL file or generates the map from the seed. False, with a logged
// error, when the file cannot be read or is not a whole 512 x 512 x 64 map.
bool sv_map_load(ServerMap* map, const ServerConfig& config);
// Builds the map from VXL bytes; false when they are not a whole map.
bool sv_map_from_vxl(ServerMap* map, const uint8_t* data, size_t length, const std::string& name);
void sv_map_free(ServerMap* map);
// Exchanges two worlds with everything recorded of them (streams, changes); neither keeps its
// encoder, which the next sv_map_refresh starts again from the world it then has.
void sv_map_swap(ServerMap* a, ServerMap* b);
// The newest stream (it may hold fewer changes than the world: see `changes`). The first call
// after a load encodes it here; later ones never wait.
std::shared_ptr<const ServerMapStream> sv_map_stream(ServerMap* map);
// Takes a stream the encoder has finished and starts the next one when the world has changed
// (at most every SV_MAP_ENCODE_INTERVAL of `now`). Called every service pass.
void sv_map_refresh(ServerMap* map, double now);
// Was the cell put or cleared at or after `since` (as far as the recent changes tell)?
bool sv_map_changed_since(const ServerMap* map, int x, int y, int z, double since);

// 1 when the wire-frame cell is inside the map (x, y 0..511, z 0..63).
bool sv_map_inside(int x, int y, int z);
bool sv_map_solid(const ServerMap* map, int x, int y, int z);
// Sets a cell to a colour (red + 256 * green + 65536 * blue) or clears it; both drop the stream.
void sv_map_put(ServerMap* map, int x, int y, int z, uint32_t colour);
void sv_map_clear(ServerMap* map, int x, int y, int z);
// The highest solid cell of a column (smallest z), 63 for a column of water only.
int sv_map_top(const ServerMap* map, int x, int y);

}  // namespace sv
