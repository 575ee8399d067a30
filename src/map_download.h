#pragma once
// The map as the server sends it: a zlib stream announced by PacketMapStart, received in chunks
// and inflated into the map after the game state, and the disk cache of maps named by their
// CRC-32 (cache/<CRC32>.vxl). The connection feeds it; the frame and the HUD read its progress.
// Main thread only, but for the cache writer: one thread of its own that checksums, stores and
// prunes each downloaded map after the map is loaded and its meshes queued.
#include <cstddef>
#include <cstdint>

// One download.
struct MapDownload {
    uint8_t* data;     // compressed stream; nullptr between downloads
    size_t capacity;   // bytes allocated for `data`: a first block, then the announced size, doubled
                       // when more arrives
    size_t received;   // bytes appended so far
    size_t size;       // announced by PacketMapStart
    bool downloading;  // from PacketMapStart to PacketStateData
    bool from_cache;   // the announced map was loaded from the cache
};
extern MapDownload map_download;

// The cache keeps at most this many maps and bytes: past either, the maps used longest ago (by
// modification time, renewed on every use) are removed after a download stores a new one.
constexpr int MAP_DOWNLOAD_CACHE_MAX_MAPS = 50;
constexpr unsigned long long MAP_DOWNLOAD_CACHE_MAX_BYTES = 200ull * 1048576;

// The stream and the map it inflates to are refused beyond this many bytes.
constexpr size_t MAP_DOWNLOAD_LIMIT = 128 * 1048576;
// The most an announced size reserves at once: it is the server's word only, and a longer stream
// grows the buffer by doubling. Every map seen so far streams in less.
constexpr size_t MAP_DOWNLOAD_ANNOUNCED_MAX = 16 * 1048576;

// Starts a download of `size` announced bytes, dropping any unfinished one. The buffer starts at
// 8 KiB; a stream that outgrows it gets the announced size (at most MAP_DOWNLOAD_ANNOUNCED_MAX).
void map_download_start(size_t size);
// Loads the cached map with this CRC-32 into the map when it is there and intact, and marks the
// download as served from the cache. True when it was.
bool map_download_use_cache(uint32_t crc);
// Appends a chunk of the stream; past the first block the buffer grows to the announced size,
// and past that it doubles. False (logged,
// nothing kept) without a started download or when the stream would pass MAP_DOWNLOAD_LIMIT,
// which also drops what was received.
bool map_download_append(const uint8_t* data, size_t length);
// Ends the download: inflates the stream (what is left of it: the pieces of a stream our server
// cut are inflated as they arrive) into the map (which queues its meshes), then hands the
// map to the cache writer, unless the map came from the cache; a bad stream keeps the previous
// map (logged). Frees the stream.
void map_download_finish();
// Drops any download, its buffer freed: the record as at start.
void map_download_reset();

// Inflates a zlib stream: piece by piece when it is cut as our server cuts it (MapStreamReader),
// else in a first pass with room for 16 times the stream (what maps give, with room to spare),
// and only when that is too small a second one with room for the most the stream can give
// within MAP_DOWNLOAD_LIMIT (pages never written cost no memory). Returns the bytes (freed
// with map_download_bytes_free and `mapped`) and their length in `out_length`, or nullptr for
// bad or truncated data and for a map larger than the limit.
uint8_t* map_download_inflate(const uint8_t* stream, size_t length, size_t* out_length, size_t* mapped);
void map_download_bytes_free(uint8_t* bytes, size_t mapped);

// True when the cache writer has no map waiting or being stored.
bool map_download_cache_idle();
// When set, a downloaded map is stored on the calling thread before map_download_finish returns
// instead of by the cache writer. Fuzzing sets it: no thread hand-off for every map an input
// loads, and what the store allocates is freed inside the input.
extern bool map_download_store_inline;
