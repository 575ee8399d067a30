#pragma once
// The map as the server sends it: a zlib stream announced by PacketMapStart, received in chunks
// and inflated into the map after the game state, and the disk cache of maps named by their
// CRC-32 (cache/<CRC32>.vxl). The connection feeds it; the frame and the HUD read its progress.
// Main thread only.
#include <cstddef>
#include <cstdint>

// One download.
struct MapDownload {
    uint8_t* data;      // compressed stream, grown in 1 MiB steps; nullptr between downloads
    size_t capacity;    // bytes allocated for `data`
    size_t received;    // bytes appended so far
    size_t size;        // announced by PacketMapStart
    bool downloading;   // from PacketMapStart to PacketStateData
    bool from_cache;    // the announced map was loaded from the cache
};
extern MapDownload map_download;

// The cache keeps at most this many maps and bytes: past either, the maps used longest ago (by
// modification time, renewed on every use) are removed after a download stores a new one.
constexpr int MAP_DOWNLOAD_CACHE_MAX_MAPS = 50;
constexpr unsigned long long MAP_DOWNLOAD_CACHE_MAX_BYTES = 200ull * 1048576;

// Starts a download of `size` announced bytes, dropping any unfinished one.
void map_download_start(size_t size);
// Loads the cached map with this CRC-32 into the map when it is there and intact, and marks the
// download as served from the cache. True when it was.
bool map_download_use_cache(uint32_t crc);
// Appends a chunk of the stream. False (logged, nothing kept) without a started download or when
// the stream would pass 128 MiB, which also drops what was received.
bool map_download_append(const uint8_t* data, size_t length);
// Ends the download: inflates the stream into the map and stores it in the cache, unless the map
// came from the cache; a bad stream keeps the previous map (logged). Frees the buffer.
void map_download_finish();
// Drops any download, its buffer freed: the record as at start.
void map_download_reset();

// Inflates a zlib stream into a new malloc'd buffer grown in 1 MiB steps. Returns the buffer
// (the caller frees it) and its length in `out_length`, or nullptr for bad or truncated data.
uint8_t* map_download_inflate(const uint8_t* stream, size_t length, size_t* out_length);
