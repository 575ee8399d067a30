#include "sv_map.h"

#include <libdeflate.h>

#include "file.h"
#include "mapgen.h"
#include "log.h"
#include "sv_config.h"

namespace sv {

namespace {

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vxl") == 0)
        name.resize(name.size() - 4);
    return name;
}

// Game colour (red lowest) to the store's (blue lowest).
uint32_t to_store(uint32_t colour) {
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

}  // namespace

bool sv_map_from_vxl(ServerMap* map, const uint8_t* data, size_t length, const std::string& name) {
    sv_map_free(map);
    if (!voxel_create(&map->voxels, SV_MAP_X, SV_MAP_Y, SV_MAP_Z, data, length)) {
        LOG_ERROR("The map '%s' is not a whole %ix%ix%i VXL map", name.c_str(), SV_MAP_X, SV_MAP_Y, SV_MAP_Z);
        sv_map_free(map);
        return false;
    }
    map->name = name;
    map->stream.reset();
    return true;
}

bool sv_map_load(ServerMap* map, const ServerConfig& config) {
    if (!config.map_file.empty()) {
        size_t size = 0;
        uint8_t* data = file_try_load(config.map_file.c_str(), &size);
        if (!data) {
            LOG_ERROR("Cannot read the map file '%s'", config.map_file.c_str());
            return false;
        }
        std::string name = config.map_name.empty() ? base_name(config.map_file) : config.map_name;
        bool ok = sv_map_from_vxl(map, data, size, name);
        free(data);
        if (ok)
            LOG_INFO("Loaded map '%s' from %s", name.c_str(), config.map_file.c_str());
        return ok;
    }
    std::string name = config.map_name.empty() ? "generated-" + std::to_string(config.seed) : config.map_name;
    sv_map_free(map);
    mapgen_build(&map->voxels, config.seed);
    map->name = name;
    LOG_INFO("Generated map '%s'", name.c_str());
    return true;
}

void sv_map_free(ServerMap* map) {
    voxel_free(&map->voxels);
    map->stream.reset();
}

std::shared_ptr<const ServerMapStream> sv_map_stream(ServerMap* map) {
    if (map->stream)
        return map->stream;
    std::vector<uint8_t> vxl = voxel_write(&map->voxels);
    auto stream = std::make_shared<ServerMapStream>();
    stream->vxl_size = vxl.size();
    stream->crc = static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    CHECK_ALLOCATION(compressor);
    stream->zlib.resize(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    size_t n = libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), stream->zlib.data(), stream->zlib.size());
    libdeflate_free_compressor(compressor);
    stream->zlib.resize(n);
    LOG_INFO("Map '%s': %zu bytes, %zu compressed, CRC-32 %08X", map->name.c_str(), vxl.size(), n, stream->crc);
    map->stream = stream;
    return stream;
}

bool sv_map_inside(int x, int y, int z) {
    return x >= 0 && x < SV_MAP_X && y >= 0 && y < SV_MAP_Y && z >= 0 && z < SV_MAP_Z;
}

bool sv_map_solid(const ServerMap* map, int x, int y, int z) {
    return voxel_solid(&map->voxels, x, y, z) != 0;
}

void sv_map_put(ServerMap* map, int x, int y, int z, uint32_t colour) {
    if (!sv_map_inside(x, y, z))
        return;
    voxel_put(&map->voxels, x, y, z, to_store(colour));
    map->stream.reset();
}

void sv_map_clear(ServerMap* map, int x, int y, int z) {
    if (!sv_map_inside(x, y, z))
        return;
    voxel_clear(&map->voxels, x, y, z);
    map->stream.reset();
}

int sv_map_top(const ServerMap* map, int x, int y) {
    for (int z = 0; z < SV_MAP_Z - 1; z++)
        if (voxel_solid(&map->voxels, x, y, z))
            return z;
    return SV_MAP_Z - 1;
}

}  // namespace sv
