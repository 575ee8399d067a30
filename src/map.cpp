#include "map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "log.h"
#include "map_store.h"
#include "physics.h"
#include "protocol.h"
#include "window.h"

constexpr uint32_t MAP_DEBRIS_ALPHA = 0xCC;

MapLock::MapLock() {
    pthread_rwlockattr_t attributes;
    pthread_rwlockattr_init(&attributes);
    pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&rwlock_, &attributes);
    pthread_rwlockattr_destroy(&attributes);
}
void MapLock::lock() {
    pthread_rwlock_wrlock(&rwlock_);
}
void MapLock::unlock() {
    pthread_rwlock_unlock(&rwlock_);
}
void MapLock::lock_shared() {
    pthread_rwlock_rdlock(&rwlock_);
}
void MapLock::unlock_shared() {
    pthread_rwlock_unlock(&rwlock_);
}

VoxelMap world;
MapLock map_lock;
HashTable damage_table;
HashTable debris_table;
int debris_serial = 0;
BlockingQueue& collapse_queue = *new BlockingQueue;
// Requests queued or being searched; the worker counts one down when its search is done.
static std::atomic<int> collapse_pending{0};
bool map_collapse_inline = false;
BlockingQueue& debris_queue = *new BlockingQueue;
Tesselator damage_mesh;

static bool map_started = false;
// Counts map_replace calls; guarded by map_lock. A collapse search that began on an earlier
// map must not clear cells of the new one.
static unsigned map_generation = 0;

void (*map_change_hook)(int x, int y, int z) = nullptr;

// Face neighbours in the collapse search's order, and the debris mesh's face for each.
struct MapNeighbour {
    int dx, dy, dz;
    int face;
    float shade;
};
static const MapNeighbour MAP_SEARCH_ORDER[6] = {
    {0, -1, 0, FACE_BOTTOM, 0.5f}, {0, 1, 0, FACE_TOP, 1.0f},   {1, 0, 0, FACE_RIGHT, 0.8f},
    {-1, 0, 0, FACE_LEFT, 0.9f},   {0, 0, 1, FACE_FRONT, 0.6f}, {0, 0, -1, FACE_BACK, 0.7f},
};

// Integer hash shared by the damage, debris and search tables.
static unsigned map_hash(const void* key, unsigned key_size) {
    (void)key_size;
    uint32_t h;
    memcpy(&h, key, 4);
    h ^= h >> 16;
    h *= 0x45D9F3B;
    h ^= h >> 16;
    h *= 0x45D9F3B;
    h ^= h >> 16;
    return h;
}

static void map_table_setup(HashTable* table, unsigned value_size, unsigned buckets) {
    CHECK_ALLOCATION(ht_setup(table, 4, value_size, buckets) == 0);
    table->hash = map_hash;
}

static bool map_inside(int x, int y, int z) {
    return x >= 0 && x < MAP_SIZE_X && y >= 0 && y < MAP_SIZE_Y && z >= 0 && z < MAP_SIZE_Z;
}

uint32_t map_colour_to_store(int colour) {
    uint32_t c = static_cast<uint32_t>(colour);
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

int map_colour_from_store(uint32_t colour) {
    return static_cast<int>(((colour & 0xFF) << 16) | (colour & 0xFF00) | ((colour >> 16) & 0xFF));
}

// ---- start-up and whole-map changes ----

static void map_collapse_worker();

void map_startup() {
    if (map_started)
        return;
    map_started = true;
    {
        std::unique_lock<MapLock> guard(map_lock);
        voxel_create(&world, MAP_SIZE_X, MAP_SIZE_Z, MAP_SIZE_Y, nullptr, 0);
    }
    tesselator_create(&damage_mesh, VERTEX_INT, 0);
    map_table_setup(&damage_table, sizeof(DamageEntry), 16);
    map_table_setup(&debris_table, sizeof(Debris), 32);
    CHECK_ALLOCATION(queue_init(&collapse_queue, 3 * sizeof(int), 16));
    CHECK_ALLOCATION(queue_init(&debris_queue, sizeof(Debris), 16));
    std::thread(map_collapse_worker).detach();
}

// Set by chunk_init; read by the main thread and the collapse worker.
static std::atomic<void (*)(int, int, int)> map_cell_changed{nullptr};
static std::atomic<void (*)()> map_replaced{nullptr};

void map_set_handlers(const MapHandlers& handlers) {
    map_cell_changed = handlers.cell_changed;
    map_replaced = handlers.replaced;
}

void map_replace(const uint8_t* data, size_t length) {
    {
        std::unique_lock<MapLock> guard(map_lock);
        voxel_reload(&world, MAP_SIZE_X, MAP_SIZE_Z, MAP_SIZE_Y, data, length);
        map_generation++;
    }
    if (map_change_hook)
        map_change_hook(-1, -1, -1);
    // Waiting requests name cells of the old map.
    if (map_started)
        collapse_pending -= queue_clear(&collapse_queue);
    if (auto replaced = map_replaced.load())
        replaced();
}

// ---- block queries and changes ----

int map_is_empty(int x, int y, int z) {
    if (y < 0)
        return 0;
    if (y >= MAP_SIZE_Y)
        return 1;
    std::shared_lock<MapLock> guard(map_lock);
    return !voxel_solid(&world, x, z, MAP_SIZE_Y - 1 - y);
}

int map_colour_at(int x, int y, int z) {
    if (!map_inside(x, y, z))
        return 0;
    std::shared_lock<MapLock> guard(map_lock);
    uint32_t colour = voxel_colour(&world, x, z, MAP_SIZE_Y - 1 - y);
    return colour ? map_colour_from_store(colour) : 0;
}

// One changed cell: to the fuzzing hook, then to whoever draws the map.
static void map_notify_chunks(int x, int y, int z) {
    if (map_change_hook)
        map_change_hook(x, y, z);
    if (auto changed = map_cell_changed.load())
        changed(x, y, z);
}

void map_put(int x, int y, int z, int colour) {
    if (!map_inside(x, y, z))
        return;
    {
        std::unique_lock<MapLock> guard(map_lock);
        if (colour == MAP_AIR)
            voxel_clear(&world, x, z, MAP_SIZE_Y - 1 - y);
        else
            voxel_put(&world, x, z, MAP_SIZE_Y - 1 - y, map_colour_to_store(colour));
    }
    map_notify_chunks(x, y, z);
}

// The store frame is the wire frame: the protocol's walk gives the cells the server builds.
static_assert(MAP_LINE_MAX == PROTOCOL_BLOCK_LINE_MAX, "one line length");

int map_block_line(int x1, int y1, int z1, int x2, int y2, int z2, int (*out)[3]) {
    const int32_t start[3] = {x1, y1, z1}, end[3] = {x2, y2, z2};
    return protocol_block_line(start, end, out);
}

// ---- damage ----

int map_damage_add(int x, int y, int z, int amount) {
    uint32_t key = map_pack(x, y, z);
    float now = win_clock();
    auto* entry = static_cast<DamageEntry*>(ht_lookup(&damage_table, &key));
    if (entry) {
        entry->damage = std::min(entry->damage + amount, MAP_DAMAGE_MAX);
        entry->last_hit = now;
        return entry->damage;
    }
    DamageEntry fresh{amount, now};
    ht_insert(&damage_table, &key, &fresh);
    return amount;
}

int map_damage_level(int x, int y, int z) {
    uint32_t key = map_pack(x, y, z);
    auto* entry = static_cast<const DamageEntry*>(ht_lookup(&damage_table, &key));
    return entry ? entry->damage : 0;
}

// ---- collapse ----

void map_queue_collapse(int x, int y, int z) {
    static const int order[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, 1, 0}};
    for (const auto& d : order) {
        int cell[3] = {x + d[0], y + d[1], z + d[2]};
        if (!map_inside(cell[0], cell[1], cell[2]) || map_is_empty(cell[0], cell[1], cell[2]))
            continue;
        if (map_collapse_inline) {
            map_collapse_check(cell[0], cell[1], cell[2]);
            continue;
        }
        collapse_pending++;
        queue_push(&collapse_queue, cell);
    }
}

static bool map_physics_solid(const void*, int x, int y, int z) {
    return !map_is_empty(x, MAP_SIZE_Y - 1 - z, y);
}

const PhysicsMap* map_physics() {
    static const PhysicsMap physics = {map_physics_solid, nullptr};
    return &physics;
}

// The shared search from the start; true with the piece in `visited`, set up here (packed
// position -> game colour), when no block of it rests on the ground layers. Most searches find
// ground: only a falling piece gets a table. The map is read one cell at a time, so it may
// change meanwhile and the piece is whatever the search held when it ran out.
static bool map_find_floating(int x, int y, int z, HashTable* visited) {
    std::vector<uint32_t> piece;
    if (!physics_piece_floats(map_physics(), x, z, MAP_SIZE_Y - 1 - y, nullptr, &piece))
        return false;
    map_table_setup(visited, 4, 256);
    for (uint32_t key : piece) {
        int px = voxel_key_x(key), py = MAP_SIZE_Y - 1 - voxel_key_z(key), pz = voxel_key_y(key);
        uint32_t p = map_pack(px, py, pz);
        uint32_t colour = static_cast<uint32_t>(map_colour_at(px, py, pz));
        ht_insert(visited, &p, &colour);
    }
    return true;
}

struct DebrisBuild {
    unsigned generation;  // of the map the search ran on
    bool stale;           // the map was replaced meanwhile
    double sum[3];
};

static bool map_debris_remove_block(const void* key, void* value, void* user) {
    (void)value;
    auto* build = static_cast<DebrisBuild*>(user);
    uint32_t p;
    memcpy(&p, key, 4);
    int x = map_unpack_x(p), y = map_unpack_y(p), z = map_unpack_z(p);
    {
        std::unique_lock<MapLock> guard(map_lock);
        if (map_generation != build->generation) {
            build->stale = true;
            return false;
        }
        voxel_clear(&world, x, z, MAP_SIZE_Y - 1 - y);
    }
    map_notify_chunks(x, y, z);
    build->sum[0] += x;
    build->sum[1] += y;
    build->sum[2] += z;
    return true;
}

static uint32_t map_shade(uint32_t colour, float shade) {
    uint32_t r = static_cast<uint32_t>((colour & 0xFF) * shade);
    uint32_t g = static_cast<uint32_t>(((colour >> 8) & 0xFF) * shade);
    uint32_t b = static_cast<uint32_t>(((colour >> 16) & 0xFF) * shade);
    return r | (g << 8) | (b << 16);
}

// Adds the faces of one block that no other block of the piece covers.
static bool map_debris_mesh_block(const void* key, void* value, void* user) {
    auto* debris = static_cast<Debris*>(user);
    uint32_t p;
    memcpy(&p, key, 4);
    uint32_t colour;
    memcpy(&colour, value, 4);
    int x = map_unpack_x(p), y = map_unpack_y(p), z = map_unpack_z(p);
    for (const MapNeighbour& n : MAP_SEARCH_ORDER) {
        uint32_t q = map_pack(x + n.dx, y + n.dy, z + n.dz);
        if (map_inside(x + n.dx, y + n.dy, z + n.dz) && ht_contains(&debris->blocks, &q))
            continue;
        tesselator_set_color(&debris->mesh, map_shade(colour, n.shade) | (MAP_DEBRIS_ALPHA << 24));
        tesselator_addf_cube_face(&debris->mesh, n.face, x - debris->pivot[0], y - debris->pivot[1],
                                  z - debris->pivot[2], 1.0f);
    }
    return true;
}

int map_collapse_check(int x, int y, int z) {
    DebrisBuild build{0, false, {0, 0, 0}};
    {
        std::shared_lock<MapLock> guard(map_lock);
        build.generation = map_generation;
    }
    Debris debris{};
    if (!map_find_floating(x, y, z, &debris.blocks))
        return 0;
    ht_each(&debris.blocks, &build, map_debris_remove_block);
    if (build.stale) {
        ht_destroy(&debris.blocks);
        return 0;
    }
    float count = static_cast<float>(debris.blocks.count);
    for (int a = 0; a < 3; a++) {
        debris.pivot[a] = static_cast<float>(build.sum[a] / count) + 0.5f;
        debris.position[a] = debris.pivot[a];
    }
    debris.spin = rand() & 3;
    tesselator_create(&debris.mesh, VERTEX_FLOAT, 0);
    ht_each(&debris.blocks, &debris, map_debris_mesh_block);
    queue_push(&debris_queue, &debris);
    return 1;
}

static void map_collapse_worker() {
    for (;;) {
        int cell[3];
        queue_pop(&collapse_queue, cell);
        map_collapse_check(cell[0], cell[1], cell[2]);
        collapse_pending--;
    }
}

bool map_collapse_idle() {
    return collapse_pending.load() <= 0;
}

// ---- light and copies for the mesher ----

float map_sun_exposure(int x, int y, int z) {
    int light = 127;
    for (int k = 1; y + k - 1 < MAP_SIZE_Y && k <= 9; k++)
        if (!map_is_empty(x, y + k, z - k))
            light -= 20 - 2 * k;
    return light / 127.0f;
}

// The store's chunk grid of a full-size map.
constexpr int MAP_STORE_CHUNKS_X = VOXEL_MAP_X / VOXEL_CHUNK_SIDE;
constexpr int MAP_STORE_CHUNKS_Y = VOXEL_MAP_Y / VOXEL_CHUNK_SIDE;

// The records of a store chunk; the caller holds the read lock.
static VoxelRecord* copy_blocks_locked(int chunk_x, int chunk_y, int* count) {
    *count = 0;
    if (chunk_x < 0 || chunk_y < 0 || chunk_x >= MAP_STORE_CHUNKS_X || chunk_y >= MAP_STORE_CHUNKS_Y)
        return nullptr;
    const VoxelChunk* chunk = &world.colour_chunks[chunk_y * voxel_chunks_x(&world) + chunk_x];
    auto* copy = static_cast<VoxelRecord*>(malloc(sizeof(VoxelRecord) * std::max(chunk->count, 1)));
    CHECK_ALLOCATION(copy);
    memcpy(copy, chunk->records, sizeof(VoxelRecord) * chunk->count);
    *count = chunk->count;
    return copy;
}

VoxelRecord* map_copy_blocks(int chunk_x, int chunk_y, int* count) {
    std::shared_lock<MapLock> guard(map_lock);
    return copy_blocks_locked(chunk_x, chunk_y, count);
}

// The solid window; the caller holds the read lock.
static void copy_solid_window_locked(int x0, int y0, int width, int height, MapSolidWindow* out) {
    constexpr int words_per_column = MAP_SIZE_Y / 32;
    size_t bytes = sizeof(uint32_t) * words_per_column * static_cast<size_t>(width) * height;
    auto* bits = static_cast<uint32_t*>(malloc(std::max<size_t>(bytes, 1)));
    CHECK_ALLOCATION(bits);
    x0 &= MAP_SIZE_X - 1;
    y0 &= MAP_SIZE_Z - 1;
    *out = {bits, x0, y0, width, height};
    if (!world.solid || world.width != MAP_SIZE_X || world.height != MAP_SIZE_Z ||
        world.depth != MAP_SIZE_Y) {
        memset(bits, 0, bytes);  // no map of the expected size yet: nothing is solid
        return;
    }
    for (int ly = 0; ly < height; ly++) {
        int y = (y0 + ly) & (MAP_SIZE_Z - 1);
        for (int lx = 0; lx < width;) {
            int x = (x0 + lx) & (MAP_SIZE_X - 1);
            int run = std::min(width - lx, MAP_SIZE_X - x);  // columns until the map's edge
            memcpy(bits + words_per_column * (lx + static_cast<size_t>(width) * ly),
                   world.solid + words_per_column * (x + static_cast<size_t>(MAP_SIZE_X) * y),
                   sizeof(uint32_t) * words_per_column * run);
            lx += run;
        }
    }
}

void map_copy_chunk(int chunk_x, int chunk_y, int x0, int y0, int width, int height, MapChunkCopy* out) {
    std::shared_lock<MapLock> guard(map_lock);
    out->blocks = copy_blocks_locked(chunk_x, chunk_y, &out->count);
    copy_solid_window_locked(x0, y0, width, height, &out->solids);
}

uint32_t* map_copy_solids() {
    std::shared_lock<MapLock> guard(map_lock);
    size_t bytes = voxel_solid_words(&world) * sizeof(uint32_t);
    auto* copy = static_cast<uint32_t*>(malloc(bytes));
    CHECK_ALLOCATION(copy);
    memcpy(copy, world.solid, bytes);
    return copy;
}
