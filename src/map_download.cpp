#include "map_download.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libdeflate.h>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "log.h"
#include "map.h"

constexpr size_t MAP_DOWNLOAD_STEP = 1048576;         // buffers grow in 1 MiB steps
constexpr size_t MAP_DOWNLOAD_LIMIT = 128 * 1048576;  // far above any 512 x 512 x 64 map

MapDownload map_download = {nullptr, 0, 0, 0, false, false};

// Running out of memory for the stream is fatal, named after the message that asked for it.
static void check_stream_allocation(const void* pointer, const char* message, int line) {
    if (!pointer)
        log_out_of_memory(__FILE__, message, line);
}

static void download_free() {
    free(map_download.data);
    map_download.data = nullptr;
    map_download.capacity = 0;
}

static void cache_path(char* out, size_t size, uint32_t crc) {
    snprintf(out, size, "cache/%08X.vxl", crc);
}

// Removes the maps used longest ago until the cache is within its bounds; `keep` (the map just
// stored) stays whatever its size.
static void cache_prune(const char* keep) {
    namespace fs = std::filesystem;
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        unsigned long long size;
    };
    std::vector<Entry> maps;
    unsigned long long total = 0;
    std::error_code error;
    for (fs::directory_iterator it("cache", error), end; !error && it != end; it.increment(error)) {
        if (it->path().extension() != ".vxl" || !it->is_regular_file(error))
            continue;
        Entry e{it->path(), it->last_write_time(error), static_cast<unsigned long long>(it->file_size(error))};
        if (error)
            continue;
        total += e.size;
        maps.push_back(std::move(e));
    }
    std::sort(maps.begin(), maps.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
    size_t count = maps.size();
    for (const Entry& e : maps) {
        if (count <= MAP_DOWNLOAD_CACHE_MAX_MAPS && total <= MAP_DOWNLOAD_CACHE_MAX_BYTES)
            break;
        if (e.path == fs::path(keep))
            continue;
        if (fs::remove(e.path, error)) {
            LOG_INFO("Removed %s from the map cache", e.path.c_str());
            count--;
            total -= e.size;
        }
    }
}

uint8_t* map_download_inflate(const uint8_t* stream, size_t length, size_t* out_length) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    CHECK_ALLOCATION(decompressor);
    size_t capacity = MAP_DOWNLOAD_STEP;
    uint8_t* out = static_cast<uint8_t*>(malloc(capacity));
    CHECK_ALLOCATION(out);
    for (;;) {
        size_t actual = 0;
        libdeflate_result r = libdeflate_zlib_decompress(decompressor, stream, length, out, capacity, &actual);
        if (r == LIBDEFLATE_SUCCESS) {
            libdeflate_free_decompressor(decompressor);
            *out_length = actual;
            return out;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= MAP_DOWNLOAD_LIMIT)
            break;
        capacity += MAP_DOWNLOAD_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(out, capacity));
        CHECK_ALLOCATION(grown);
        out = grown;
    }
    libdeflate_free_decompressor(decompressor);
    free(out);
    return nullptr;
}

void map_download_start(size_t size) {
    download_free();
    map_download.data = static_cast<uint8_t*>(malloc(MAP_DOWNLOAD_STEP));
    check_stream_allocation(map_download.data, "read_PacketMapStart", __LINE__);
    map_download.capacity = MAP_DOWNLOAD_STEP;
    map_download.received = 0;
    map_download.downloading = true;
    map_download.from_cache = false;
    map_download.size = size;
}

// A cached copy is used only when it still has the announced checksum.
bool map_download_use_cache(uint32_t crc) {
    char path[64];
    cache_path(path, sizeof path, crc);
    LOG_INFO("%s", path);
    size_t size = 0;
    uint8_t* data = file_try_load(path, &size);
    if (!data) {
        map_download.from_cache = false;
        return false;
    }
    bool intact = static_cast<uint32_t>(libdeflate_crc32(0, data, size)) == crc;
    if (intact) {
        map_replace(data, size);
        chunk_rebuild_all();
        std::error_code ignored;  // used now: the last to go when the cache is pruned
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
    } else {
        LOG_WARN("Cached map %s does not match its checksum; downloading it", path);
    }
    free(data);
    map_download.from_cache = intact;
    return intact;
}

bool map_download_append(const uint8_t* data, size_t length) {
    if (!map_download.data) {
        LOG_WARN("Map chunk without a map start");
        return false;
    }
    if (length > MAP_DOWNLOAD_LIMIT - map_download.received) {
        LOG_ERROR("Map stream exceeds %zu bytes; dropping it", MAP_DOWNLOAD_LIMIT);
        download_free();
        return false;
    }
    size_t needed = map_download.received + length;
    if (needed > map_download.capacity) {
        size_t capacity = map_download.capacity;
        while (capacity < needed)
            capacity += MAP_DOWNLOAD_STEP;
        uint8_t* grown = static_cast<uint8_t*>(realloc(map_download.data, capacity));
        check_stream_allocation(grown, "read_PacketMapChunk", __LINE__);
        map_download.data = grown;
        map_download.capacity = capacity;
    }
    if (length)
        memcpy(map_download.data + map_download.received, data, length);
    map_download.received += length;
    return true;
}

void map_download_reset() {
    download_free();
    map_download = MapDownload{nullptr, 0, 0, 0, false, false};
}

void map_download_finish() {
    map_download.downloading = false;
    LOG_INFO("map data was %zu bytes", map_download.received);
    if (map_download.from_cache || !map_download.data) {
        download_free();
        return;
    }
    size_t size = 0;
    uint8_t* vxl = map_download_inflate(map_download.data, map_download.received, &size);
    download_free();
    if (!vxl) {
        LOG_ERROR("The map stream is corrupt or truncated; keeping the previous map");
        return;
    }
    map_replace(vxl, size);
    char path[64];
    cache_path(path, sizeof path, static_cast<uint32_t>(libdeflate_crc32(0, vxl, size)));
    LOG_INFO("%s", path);
    if (file_write_atomic(path, vxl, size))
        cache_prune(path);
    else
        LOG_WARN("Could not store the map in %s", path);
    chunk_rebuild_all();
    free(vxl);
}
