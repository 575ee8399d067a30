/*
 * Holds the live voxel world, logs each cell change made through sv_map_put and sv_map_clear, and
 * turns the world into compressed streams in the background. A change raises the map's count and
 * joins two lists: a ring of recent changes for sv_map_changed_since, and the unsent ones for the
 * encoder. sv_map_refresh, called repeatedly, collects a finished stream and hands over the next
 * batch. Comparing a stream's count with the map's tells whether it is out of date. The encoder
 * must be gone before the world it mirrors is freed or swapped.
 */
#include "sv_map.h"

#include <libdeflate.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "file.h"
#include "map_stream.h"
#include "mapgen.h"
#include "log.h"
#include "sv_config.h"

namespace sv {

namespace {

// zlib's level for the streams, and the threads one is compressed on.
constexpr int SV_MAP_LEVEL = 6;
constexpr int SV_MAP_ENCODE_THREADS = 4;

// "maps/hill.vxl" gives "hill"; a file called just ".vxl" keeps its name, so the result is not
// empty.
std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vxl") == 0)
        name.resize(name.size() - 4);
    return name;
}

// Game colour (red lowest) to the store's (blue lowest).
uint32_t to_store(uint32_t colour) {
    // Swaps the lowest and third bytes and keeps the middle one: 0x0000FF becomes 0xFF0000. The
    // top byte is dropped.
    return ((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF);
}

// `changes` must be the count of cell changes that `voxels` already holds, because sv_map_refresh
// judges by it whether the stream is stale.
std::shared_ptr<ServerMapStream> encode(const VoxelMap* voxels, uint64_t changes) {
    std::vector<uint8_t> vxl = voxel_write(voxels);
    auto stream = std::make_shared<ServerMapStream>();
    stream->vxl_size = vxl.size();
    stream->changes = changes;
    stream->crc = static_cast<uint32_t>(libdeflate_crc32(0, vxl.data(), vxl.size()));
    // Cut in pieces that clients read side by side; the first call after a load runs on the game
    // thread, later ones on the encoder's.
    stream->zlib = map_stream_encode(vxl.data(), vxl.size(), SV_MAP_LEVEL, SV_MAP_ENCODE_THREADS);
    CHECK_ALLOCATION(stream->zlib.data());
    return stream;
}

// Repeats on the encoder's copy what sv_map_put or sv_map_clear did to the world. The colour is
// already in store order and must not be converted again.
void apply(VoxelMap* voxels, const ServerMapChange& c) {
    if (c.solid)
        voxel_put(voxels, c.x, c.y, c.z, c.colour);
    else
        voxel_clear(voxels, c.x, c.y, c.z);
}

// The callers have checked the cell against the map's bounds, so the coordinates fit in 16 bits.
void record_change(ServerMap* map, int x, int y, int z, bool solid, uint32_t colour) {
    ServerMapChange c{
        static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<int16_t>(z), solid, colour, map->clock};
    map->changes++;
    // While the ring fills, recent_next moves along with its size; once 4096 entries are in, it
    // has wrapped to 0, the oldest entry, which is overwritten next.
    if (map->recent.size() < SV_MAP_RECENT)
        map->recent.push_back(c);
    else
        map->recent[map->recent_next] = c;
    map->recent_next = (map->recent_next + 1) % SV_MAP_RECENT;
    // Without an encoder nothing needs keeping: its copy will start from a world that already
    // holds this change.
    if (map->encoder)
        map->unsent.push_back(c);
}

}  // namespace

// The encoder's thread owns its copy of the world; the game thread hands it the changes made
// since the last stream and takes the finished stream back, both under the lock.
struct ServerMapEncoder {
    // Filled either before the thread starts or by the thread itself in load_source; after that
    // only the thread touches it until it is joined, so it needs no lock.
    VoxelMap copy;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<ServerMapChange> changes;  // handed over, not yet applied
    uint64_t target = 0;                   // the map's change count after them
    // The game thread sets busy to hand over work and the encoder clears it when `done` is ready;
    // no new batch is handed over in between.
    bool busy = false, stop = false;
    std::shared_ptr<const ServerMapStream> done;
    std::shared_ptr<const ServerMapStream> source;  // the copy starts as this stream's world
    int width = 0, height = 0, depth = 0;
    std::thread thread;

    bool load_source() {
        std::vector<uint8_t> vxl(source->vxl_size);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        CHECK_ALLOCATION(d);
        size_t got = 0;
        bool ok = libdeflate_zlib_decompress(d, source->zlib.data(), source->zlib.size(), vxl.data(),
                                             vxl.size(), &got) == LIBDEFLATE_SUCCESS &&
                  got == vxl.size();
        libdeflate_free_decompressor(d);
        // Lets go of the old stream as soon as it is unpacked, so that it can be freed once the
        // map has a newer one.
        source.reset();
        return ok && voxel_create(&copy, width, height, depth, vxl.data(), vxl.size()) == 1;
    }

    void run() {
        // On failure the thread ends and busy, once set, stays set, so sv_map_refresh keeps
        // returning early and the map keeps the stream it has.
        if (source && !load_source()) {
            LOG_ERROR(
                "The map encoder cannot read its own stream; joining players get the stream of the start");
            return;
        }
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            // The condition guards against spurious wakeups and against a notify sent before this
            // wait began. A stop wins over waiting work.
            wake.wait(guard, [&] { return stop || busy; });
            if (stop)
                return;
            std::vector<ServerMapChange> todo;
            // The batch is taken under the lock but applied and encoded without it, so
            // sv_map_refresh never waits for an encode to finish.
            todo.swap(changes);
            uint64_t changes_after = target;
            guard.unlock();
            for (const ServerMapChange& c : todo)
                apply(&copy, c);
            std::shared_ptr<const ServerMapStream> stream = encode(&copy, changes_after);
            guard.lock();
            done = stream;
            busy = false;
            wake.notify_all();
        }
    }
    // An encode in progress is finished before the join returns. The thread is not joinable when
    // sv_map_refresh gave up before starting it.
    ~ServerMapEncoder() {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        voxel_free(&copy);
    }
};

ServerMap::~ServerMap() {
    sv_map_free(this);
}

// The old world is freed first, so a failed load leaves the map empty rather than as it was.
bool sv_map_from_vxl(ServerMap* map, const uint8_t* data, size_t length, const std::string& name) {
    sv_map_free(map);
    if (!voxel_create(&map->voxels, VOXEL_MAP_X, VOXEL_MAP_Y, VOXEL_MAP_Z, data, length)) {
        LOG_ERROR("The map '%s' is not a whole %ix%ix%i VXL map", name.c_str(), VOXEL_MAP_X, VOXEL_MAP_Y,
                  VOXEL_MAP_Z);
        sv_map_free(map);
        return false;
    }
    map->name = name;
    return true;
}

bool sv_map_load(ServerMap* map, const ServerConfig& config) {
    if (!config.map_file.empty()) {
        size_t size = 0;
        uint8_t* data = file_try_load(config.map_file.c_str(), &size);
        // An unreadable file returns before anything is freed, so the map keeps its old world,
        // unlike with a file that is read but malformed.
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
    // A configured name wins; otherwise seed 7 gives "generated-7".
    std::string name = config.map_name.empty() ? "generated-" + std::to_string(config.seed) : config.map_name;
    sv_map_free(map);
    mapgen_build(&map->voxels, config.seed);
    map->name = name;
    LOG_INFO("Generated map '%s'", name.c_str());
    return true;
}

void sv_map_free(ServerMap* map) {
    map->encoder.reset();  // joins its thread before the world goes
    voxel_free(&map->voxels);
    map->stream.reset();
    map->changes = 0;
    map->recent.clear();
    map->recent_next = 0;
    map->unsent.clear();
    // Far in the past, so that the interval does not hold back the first encode of the next world.
    map->last_encode = -1e9;
}

// The clock is not exchanged; each map keeps its own.
void sv_map_swap(ServerMap* a, ServerMap* b) {
    a->encoder.reset();  // joins the threads: their copies belong to the worlds as they were
    b->encoder.reset();
    std::swap(a->voxels, b->voxels);
    std::swap(a->name, b->name);
    std::swap(a->changes, b->changes);
    std::swap(a->stream, b->stream);
    std::swap(a->recent, b->recent);
    std::swap(a->recent_next, b->recent_next);
    std::swap(a->unsent, b->unsent);
    std::swap(a->last_encode, b->last_encode);
}

// The shared pointer keeps a stream alive for its holder after the map has moved on to a newer
// one.
std::shared_ptr<const ServerMapStream> sv_map_stream(ServerMap* map) {
    if (map->stream)
        return map->stream;
    // Without an encoder yet: encode here, from the world as it is.
    std::shared_ptr<const ServerMapStream> stream = encode(&map->voxels, map->changes);
    LOG_INFO("Map '%s': %zu bytes, %zu compressed, CRC-32 %08X", map->name.c_str(), stream->vxl_size,
             stream->zlib.size(), stream->crc);
    map->stream = stream;
    return stream;
}

void sv_map_refresh(ServerMap* map, double now) {
    if (!map->voxels.solid)
        return;
    if (!map->encoder) {
        // The encoder's copy starts as the world of the newest stream, which its thread reads
        // back, when nothing changed since; else as the world now, copied here.
        auto encoder = std::make_shared<ServerMapEncoder>();
        encoder->width = map->voxels.width, encoder->height = map->voxels.height,
        encoder->depth = map->voxels.depth;
        // Reusing a current stream spares the game thread writing out and copying the whole world.
        if (map->stream && map->stream->changes == map->changes) {
            encoder->source = map->stream;
        } else {
            std::vector<uint8_t> vxl = voxel_write(&map->voxels);
            if (!voxel_create(&encoder->copy, encoder->width, encoder->height, encoder->depth, vxl.data(),
                              vxl.size()))
                return;
        }
        encoder->target = map->changes;
        ServerMapEncoder* e = encoder.get();
        encoder->thread = std::thread([e] { e->run(); });
        map->encoder = encoder;
        // The new copy is already ahead of the stream, so it is encoded at once, with no changes
        // to apply.
        if (!map->stream || map->stream->changes != map->changes) {
            std::lock_guard<std::mutex> guard(e->lock);
            e->busy = true;
            e->wake.notify_all();
        }
        return;
    }
    ServerMapEncoder* e = map->encoder.get();
    std::lock_guard<std::mutex> guard(e->lock);
    // The encoder still works on the last batch; later changes go on gathering in `unsent`.
    if (e->busy)
        return;
    if (e->done) {
        map->stream = e->done;
        e->done.reset();
    }
    // With a stream of 120 changes and a map at 150, the stream is stale and the 30 missing ones
    // are handed over.
    bool stale = !map->stream || map->stream->changes != map->changes;
    if (!stale || now - map->last_encode < SV_MAP_ENCODE_INTERVAL)
        return;
    map->last_encode = now;
    // The encoder emptied its list when it took the last batch, so the swap hands over `unsent`
    // and leaves an empty list here.
    e->changes.swap(map->unsent);
    map->unsent.clear();
    e->target = map->changes;
    e->busy = true;
    e->wake.notify_all();
}

bool sv_map_changed_since(const ServerMap* map, int x, int y, int z, double since) {
    // A change already pushed out of the ring is not found, so false does not prove that the cell
    // was untouched.
    for (const ServerMapChange& c : map->recent)
        if (c.x == x && c.y == y && c.z == z && c.time >= since)
            return true;
    return false;
}

bool sv_map_inside(int x, int y, int z) {
    return x >= 0 && x < VOXEL_MAP_X && y >= 0 && y < VOXEL_MAP_Y && z >= 0 && z < VOXEL_MAP_Z;
}

bool sv_map_solid(const ServerMap* map, int x, int y, int z) {
    return voxel_solid(&map->voxels, x, y, z) != 0;
}

// A cell outside the map is ignored and not counted. The current stream stays in use until
// sv_map_refresh replaces it.
void sv_map_put(ServerMap* map, int x, int y, int z, uint32_t colour) {
    if (!sv_map_inside(x, y, z))
        return;
    voxel_put(&map->voxels, x, y, z, to_store(colour));
    record_change(map, x, y, z, true, to_store(colour));
}

void sv_map_clear(ServerMap* map, int x, int y, int z) {
    if (!sv_map_inside(x, y, z))
        return;
    voxel_clear(&map->voxels, x, y, z);
    record_change(map, x, y, z, false, 0);
}

int sv_map_top(const ServerMap* map, int x, int y) {
    // The bottom layer is not tested, since 63 is the answer whether or not it is solid.
    for (int z = 0; z < VOXEL_MAP_Z - 1; z++)
        if (voxel_solid(&map->voxels, x, y, z))
            return z;
    return VOXEL_MAP_Z - 1;
}

}  // namespace sv
