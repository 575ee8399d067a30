#include "map_download.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <libdeflate.h>
#include <mutex>
#include <string>
#include <system_error>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "file.h"
#include "log.h"
#include "map.h"
#include "map_stream.h"
#include "pool.h"

// What a map start reserves, whatever it announces: a server's first chunk (8 KiB each). The
// announced size is reserved once the stream outgrows this, so a start that a short stream (or
// none) follows costs little.
constexpr size_t MAP_DOWNLOAD_FIRST_BUFFER = 8192;
// Deflate gives at most 1032 bytes per compressed byte (a 258-byte match in two bits).
constexpr size_t MAP_DOWNLOAD_MAX_RATIO = 1032;
// Maps inflate to about three times their stream. The first pass has room for this many times
// (at least MAP_DOWNLOAD_FIRST_ROOM), and only a stream that gives more is inflated again with
// room for all it can give: a short stream needs no large block.
constexpr size_t MAP_DOWNLOAD_FIRST_RATIO = 16;
constexpr size_t MAP_DOWNLOAD_FIRST_ROOM = 4096;
// Threads readied while a map downloads for its read (the banded read takes at most 8).
constexpr unsigned MAP_DOWNLOAD_READ_THREADS = 8;
// Nice level of the cache writer thread.
constexpr int MAP_DOWNLOAD_WRITER_NICE = 10;
// A temporary file of the cache older than this was left by a writer that did not finish.
constexpr auto MAP_DOWNLOAD_STALE_TEMP = std::chrono::hours(1);

MapDownload map_download = {nullptr, 0, 0, 0, false, false};
// The stream's pieces inflated as they arrive (a stream cut as our server cuts it).
static MapStreamReader download_reader;

// Running out of memory for the stream is fatal, named after the message that asked for it.
static void check_stream_allocation(const void* pointer, const char* message, int line) {
    if (!pointer)
        log_out_of_memory(__FILE__, message, line);
}

static void download_free() {
    map_stream_reader_free(&download_reader);
    free(map_download.data);
    map_download.data = nullptr;
    map_download.capacity = 0;
}

static void cache_path(char* out, size_t size, uint32_t crc) {
    snprintf(out, size, "cache/%08X.vxl", crc);
}

// A temporary file of an interrupted store: "<CRC32>.vxl.tmp<pid>", not one being written now.
static bool cache_stale_temp(const std::filesystem::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    size_t at = name.find(".vxl.tmp");
    if (at == std::string::npos || name == name.substr(0, at) + ".vxl.tmp" + std::to_string(getpid()))
        return false;
    std::error_code error;
    auto written = entry.last_write_time(error);
    return !error && written < std::filesystem::file_time_type::clock::now() - MAP_DOWNLOAD_STALE_TEMP;
}

// Removes the maps used longest ago until the cache `dir` is within its bounds; `keep` (the map
// just stored) stays whatever its size. Temporary files that an interrupted store left go too.
static void cache_prune(const std::filesystem::path& dir, const std::filesystem::path& keep) {
    namespace fs = std::filesystem;
    struct Entry {
        fs::path path;
        fs::file_time_type used;
        unsigned long long size;
    };
    std::vector<Entry> maps;
    unsigned long long total = 0;
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (cache_stale_temp(*it)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
            continue;
        }
        if (it->path().extension() != ".vxl" || !it->is_regular_file(error))
            continue;
        Entry e{it->path(), it->last_write_time(error),
                static_cast<unsigned long long>(it->file_size(error))};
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
        if (e.path == keep)
            continue;
        if (fs::remove(e.path, error)) {
            LOG_INFO("Removed %s from the map cache", e.path.c_str());
            count--;
            total -= e.size;
        }
    }
}

// ---- the cache writer ----

// A downloaded map waits here for the writer thread, which owns it from then on. One map is
// stored at a time and at most one more waits: a newer download replaces the waiting one, so a
// server that sends map after map holds at most two of them in memory. Immortal: the thread
// may still wait on it while the process exits.
struct MapCacheWriter {
    std::mutex lock;
    std::condition_variable wake;
    uint8_t* waiting = nullptr;  // map bytes (map_download_bytes_free), or nullptr
    size_t waiting_size = 0;
    size_t waiting_mapped = 0;
    std::filesystem::path waiting_dir;  // absolute: the working directory may change meanwhile
    bool storing = false;
    bool started = false;
};
static MapCacheWriter& cache_writer = *new MapCacheWriter;
bool map_download_store_inline = false;

// Stores the map under its CRC-32 in `dir` (a temporary file renamed over the name), then
// prunes the cache.
static void cache_store(const std::filesystem::path& dir, const uint8_t* vxl, size_t size) {
    char name[32];
    snprintf(name, sizeof name, "%08X.vxl", static_cast<uint32_t>(libdeflate_crc32(0, vxl, size)));
    std::filesystem::path path = dir / name;
    LOG_INFO("cache/%s", name);
    if (file_write_atomic(path.c_str(), vxl, size))
        cache_prune(dir, path);
    else
        LOG_WARN("Could not store the map in %s", path.c_str());
}

static void cache_writer_run() {
    // The store runs while the map's meshes are built: it gives way to the meshing workers.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), MAP_DOWNLOAD_WRITER_NICE);
    for (;;) {
        std::unique_lock<std::mutex> guard(cache_writer.lock);
        cache_writer.wake.wait(guard, [] { return cache_writer.waiting != nullptr; });
        uint8_t* vxl = cache_writer.waiting;
        size_t size = cache_writer.waiting_size, mapped = cache_writer.waiting_mapped;
        std::filesystem::path dir = std::move(cache_writer.waiting_dir);
        cache_writer.waiting = nullptr;
        cache_writer.storing = true;
        guard.unlock();
        cache_store(dir, vxl, size);
        map_download_bytes_free(vxl, mapped);
        guard.lock();
        cache_writer.storing = false;
    }
}

// Hands the map (the writer frees it) to the writer thread, started on first use.
static void cache_store_later(uint8_t* vxl, size_t size, size_t mapped) {
    std::error_code error;
    std::filesystem::path dir = std::filesystem::absolute("cache", error);
    if (error) {
        LOG_WARN("Could not store the map: no cache directory (%s)", error.message().c_str());
        map_download_bytes_free(vxl, mapped);
        return;
    }
    if (map_download_store_inline) {
        cache_store(dir, vxl, size);
        map_download_bytes_free(vxl, mapped);
        return;
    }
    std::unique_lock<std::mutex> guard(cache_writer.lock);
    if (!cache_writer.started) {
        try {
            std::thread(cache_writer_run).detach();
            cache_writer.started = true;
        } catch (const std::system_error&) {
            guard.unlock();
            LOG_WARN("No thread for the map cache; storing the map now");
            cache_store(dir, vxl, size);
            map_download_bytes_free(vxl, mapped);
            return;
        }
    }
    if (cache_writer.waiting) {
        LOG_WARN("A newer map arrived before the last one was stored; storing the newer one only");
        map_download_bytes_free(cache_writer.waiting, cache_writer.waiting_mapped);
    }
    cache_writer.waiting = vxl;
    cache_writer.waiting_size = size;
    cache_writer.waiting_mapped = mapped;
    cache_writer.waiting_dir = std::move(dir);
    cache_writer.wake.notify_one();
}

bool map_download_cache_idle() {
    std::lock_guard<std::mutex> guard(cache_writer.lock);
    return !cache_writer.waiting && !cache_writer.storing;
}

// ---- the download ----

// The inflate's output block. Its pages are first touched by the inflate itself, and a fault per
// 4 KiB page would cost a third of the inflate: ask for huge pages where the system offers them.
static void* map_download_alloc_output(size_t bytes) {
    const size_t huge = size_t{2} << 20;
    if (bytes < huge)
        return malloc(bytes);
    size_t rounded = (bytes + huge - 1) / huge * huge;
    void* block = aligned_alloc(huge, rounded);
#ifdef MADV_HUGEPAGE
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

// One pass into a new block of `capacity` bytes: the block, or nullptr with the result.
static uint8_t* map_download_inflate_into(libdeflate_decompressor* decompressor, const uint8_t* stream,
                                          size_t length, size_t capacity, size_t* out_length,
                                          libdeflate_result* result) {
    auto* out = static_cast<uint8_t*>(map_download_alloc_output(capacity));
    if (!out)
        log_out_of_memory(__FILE__, "read_PacketStateData", __LINE__);
    *result = libdeflate_zlib_decompress(decompressor, stream, length, out, capacity, out_length);
    if (*result != LIBDEFLATE_SUCCESS) {
        free(out);
        return nullptr;
    }
    return out;
}

// One pass over the whole stream.
static uint8_t* map_download_inflate_whole(const uint8_t* stream, size_t length, size_t* out_length) {
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    CHECK_ALLOCATION(decompressor);
    // Room for everything the stream can give, within the limit; only the pages written take
    // memory, but a large block still costs its mapping.
    size_t bound = length >= MAP_DOWNLOAD_LIMIT / MAP_DOWNLOAD_MAX_RATIO
                       ? MAP_DOWNLOAD_LIMIT
                       : std::max<size_t>(length * MAP_DOWNLOAD_MAX_RATIO, 1);
    size_t first = std::min(bound, std::max(length * MAP_DOWNLOAD_FIRST_RATIO, MAP_DOWNLOAD_FIRST_ROOM));
    size_t actual = 0;
    libdeflate_result r;
    uint8_t* out = map_download_inflate_into(decompressor, stream, length, first, &actual, &r);
    if (!out && r == LIBDEFLATE_INSUFFICIENT_SPACE && first < bound)
        out = map_download_inflate_into(decompressor, stream, length, bound, &actual, &r);
    libdeflate_free_decompressor(decompressor);
    if (!out) {
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
            LOG_ERROR("The map inflates to more than %zu bytes; refusing it", MAP_DOWNLOAD_LIMIT);
        return nullptr;
    }
    *out_length = actual;
    return out;
}

void map_download_bytes_free(uint8_t* bytes, size_t mapped) {
    if (mapped)
        map_stream_bytes_free(bytes, mapped);
    else
        free(bytes);
}

uint8_t* map_download_inflate(const uint8_t* stream, size_t length, size_t* out_length, size_t* mapped) {
    MapStreamReader reader;
    *mapped = 0;
    if (map_stream_reader_start(&reader, MAP_DOWNLOAD_LIMIT))
        if (uint8_t* pieces = map_stream_reader_finish(&reader, stream, length, out_length, mapped))
            return pieces;
    return map_download_inflate_whole(stream, length, out_length);
}

void map_download_start(size_t size) {
    download_free();
    size_t capacity = MAP_DOWNLOAD_FIRST_BUFFER;
    map_download.data = static_cast<uint8_t*>(malloc(capacity));
    check_stream_allocation(map_download.data, "read_PacketMapStart", __LINE__);
    map_download.capacity = capacity;
    map_download.received = 0;
    map_download.downloading = true;
    map_download.from_cache = false;
    map_download.size = size;
    if (!map_stream_reader_start(&download_reader, MAP_DOWNLOAD_LIMIT))
        LOG_WARN("No address space to inflate the map while it arrives; it is inflated at the end");
    // The map is read on several threads once it is in: they are started meanwhile.
    pool_start(static_cast<int>(std::min(std::thread::hardware_concurrency(), MAP_DOWNLOAD_READ_THREADS)));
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
        std::error_code ignored;  // used now: the last to go when the cache is pruned
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now(), ignored);
    } else {
        LOG_WARN("Cached map %s does not match its checksum; downloading it", path);
    }
    free(data);
    map_download.from_cache = intact;
    if (intact)
        map_stream_reader_free(&download_reader);  // the stream that follows is not read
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
        // Past the first block the announced size (within its bound) is taken at once; more than
        // announced doubles, which keeps the copies to about the stream's size in all.
        size_t announced = std::min(map_download.size, MAP_DOWNLOAD_ANNOUNCED_MAX);
        size_t capacity = std::max(needed, announced > map_download.capacity
                                               ? announced
                                               : std::min(2 * map_download.capacity, MAP_DOWNLOAD_LIMIT));
        uint8_t* grown = static_cast<uint8_t*>(realloc(map_download.data, capacity));
        check_stream_allocation(grown, "read_PacketMapChunk", __LINE__);
        map_download.data = grown;
        map_download.capacity = capacity;
    }
    if (length)
        memcpy(map_download.data + map_download.received, data, length);
    map_download.received += length;
    if (!map_download.from_cache)
        map_stream_reader_feed(&download_reader, map_download.data, map_download.received);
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
    // Only the last piece is left, unless the stream is not cut as our server cuts it.
    size_t mapped = 0;
    uint8_t* vxl = map_stream_reader_finish(&download_reader, map_download.data, map_download.received, &size, &mapped);
    if (!vxl)
        vxl = map_download_inflate_whole(map_download.data, map_download.received, &size);
    download_free();
    if (!vxl) {
        LOG_ERROR("The map stream is corrupt or truncated; keeping the previous map");
        return;
    }
    map_replace(vxl, size);  // queues the meshes: the workers start on them while the map is stored
    cache_store_later(vxl, size, mapped);
}
