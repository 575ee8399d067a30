#include "chunk.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <GL/glew.h>

#include "camera_state.h"
#include "config.h"
#include "heap.h"
#include "log.h"
#include "map.h"
#include "matrix.h"
#include "texture.h"

constexpr int CHUNK_WORK_CAPACITY = 1024;
constexpr int CHUNK_RESULT_CAPACITY = 1024;
constexpr unsigned CHUNK_DIRTY_BUCKETS = 64;

Chunk chunks[CHUNK_COUNT_Y][CHUNK_COUNT_X];
// Never destroyed: a condition variable destroyed at exit while a detached worker still waits
// on it blocks the exit for ever.
BlockingQueue& chunk_work_queue = *new BlockingQueue;
// The main thread marks chunks when it changes blocks and flushes the set once a frame; the
// map's collapse worker marks the chunks of every block a collapse removes. The set has no
// lock of its own, so both threads and the flush take this one around every use.
HashTable chunk_dirty_set;
std::mutex chunk_dirty_lock;
// Set by chunk_init: a map loaded before (a test's world, the start-up map) queues no meshes.
static bool chunk_queues_ready = false;
// Set by a whole rebuild; the first frame that finds nothing left to mesh or apply hands the
// memory the rebuild's results left free back to the system. Main thread only.
static bool chunk_rebuild_unreleased = false;
// Jobs a worker has taken and not yet handed on. An empty work queue alone does not end a
// rebuild: the trim locks the allocator's arenas, and ran while the last jobs were meshed.
static std::atomic<int> chunk_jobs_running{0};

// Told by the map of every changed cell, from the main thread or the collapse worker. Marks
// every chunk whose mesh a change of block (x, y, z) can alter: its own, the one across each
// chunk border it touches (and across corners when ambient occlusion looks there), and the far
// side of the map for blocks on its edge, which is drawn repeated beside it.
static void chunk_cell_changed(int x, int y, int z) {
    chunk_block_update(x, y, z);
    bool low_x = x % CHUNK_SIDE == 0 && x > 0,
         high_x = x % CHUNK_SIDE == CHUNK_SIDE - 1 && x < MAP_SIZE_X - 1;
    bool low_z = z % CHUNK_SIDE == 0 && z > 0,
         high_z = z % CHUNK_SIDE == CHUNK_SIDE - 1 && z < MAP_SIZE_Z - 1;
    if (low_x)
        chunk_block_update(x - 1, y, z);
    if (high_x)
        chunk_block_update(x + 1, y, z);
    if (low_z)
        chunk_block_update(x, y, z - 1);
    if (high_z)
        chunk_block_update(x, y, z + 1);
    if (settings.ambient_occlusion) {
        if (low_x && low_z)
            chunk_block_update(x - 1, y, z - 1);
        if (high_x && high_z)
            chunk_block_update(x + 1, y, z + 1);
        if (low_x && high_z)
            chunk_block_update(x - 1, y, z + 1);
        if (high_x && low_z)
            chunk_block_update(x + 1, y, z - 1);
    }
    if (x == 0)
        chunk_block_update(MAP_SIZE_X - 1, y, z);
    if (x == MAP_SIZE_X - 1)
        chunk_block_update(0, y, z);
    if (z == 0)
        chunk_block_update(x, y, MAP_SIZE_Z - 1);
    if (z == MAP_SIZE_Z - 1)
        chunk_block_update(x, y, 0);
}

void chunk_init() {
    for (int y = 0; y < CHUNK_COUNT_Y; y++)
        for (int x = 0; x < CHUNK_COUNT_X; x++)
            chunks[y][x] = Chunk{GeometryBuffer{}, 1, 0, 0, x, y};
    CHECK_ALLOCATION(queue_init(&chunk_work_queue, sizeof(ChunkWorkItem), CHUNK_WORK_CAPACITY));
    CHECK_ALLOCATION(queue_init(&chunk_result_queue, sizeof(ChunkResult), CHUNK_RESULT_CAPACITY));
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    CHECK_ALLOCATION(ht_setup(&chunk_dirty_set, 4, sizeof(ChunkWorkItem), CHUNK_DIRTY_BUCKETS) == 0);
    chunk_queues_ready = true;
    map_set_handlers(MapHandlers{chunk_cell_changed, chunk_rebuild_all});
}

void chunk_block_update(int x, int y, int z) {
    (void)y;
    int cx = x / CHUNK_SIDE, cy = z / CHUNK_SIDE;
    if (x < 0 || z < 0 || cx >= CHUNK_COUNT_X || cy >= CHUNK_COUNT_Y)
        return;
    ChunkWorkItem item{cx, cy, &chunks[cy][cx], 0};  // the flag is set when it is queued
    uint32_t key = static_cast<uint32_t>(cy * CHUNK_COUNT_X + cx);
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_insert(&chunk_dirty_set, &key, &item);
}

static bool chunk_queue_one(const void* key, void* value, void* user) {
    (void)key;
    ChunkWorkItem item = *static_cast<const ChunkWorkItem*>(value);
    item.ambient_occlusion = *static_cast<const int*>(user);
    queue_push(&chunk_work_queue, &item);
    return true;
}

void chunk_queue_dirty() {
    int ambient_occlusion = settings.ambient_occlusion;
    std::lock_guard<std::mutex> guard(chunk_dirty_lock);
    ht_each(&chunk_dirty_set, &ambient_occlusion, chunk_queue_one);
    ht_clear(&chunk_dirty_set);
}

// ---- Meshing, results and drawing ----

BlockingQueue& chunk_result_queue = *new BlockingQueue;

static constexpr int MAP_W = MAP_SIZE_X;  // map x
static constexpr int MAP_H = MAP_SIZE_Z;  // map y
static constexpr int MAP_D = MAP_SIZE_Y;  // layers
static_assert((MAP_W & (MAP_W - 1)) == 0 && (MAP_H & (MAP_H - 1)) == 0, "wrap-around uses masks");

// Columns a mesh reads around its own 16 x 16: one on each side for faces and occlusion, and
// nine towards map y - 1 for the sun shadow.
static constexpr int CHUNK_WINDOW_BEFORE_X = 1;
static constexpr int CHUNK_WINDOW_BEFORE_Y = 9;
static constexpr int CHUNK_WINDOW_W = CHUNK_SIDE + 2;
static constexpr int CHUNK_WINDOW_H = CHUNK_SIDE + 10;

// The most distant copies of the grid the draw loop walks; past this only fog would show.
static constexpr float CHUNK_VIEW_DISTANCE_MAX = 1024.0f;

struct ChunkFace {
    int face;
    int dx, dy, dz;  // neighbour in map coordinates
    float factor;
};

// Drawing order and shading of the six faces.
static const ChunkFace CHUNK_FACES[6] = {
    {FACE_BACK, 0, -1, 0, 0.875f}, {FACE_FRONT, 0, 1, 0, 0.625f}, {FACE_LEFT, -1, 0, 0, 0.75f},
    {FACE_RIGHT, 1, 0, 0, 0.75f},  {FACE_TOP, 0, 0, -1, 1.0f},    {FACE_BOTTOM, 0, 0, 1, 0.5f},
};

static inline int solids_at(const ChunkSolids* s, int x, int y, int z) {
    if (z < 0 || z >= MAP_D)
        return 0;
    int lx = (x - s->x0) & (MAP_W - 1);
    int ly = (y - s->y0) & (MAP_H - 1);
    size_t bit =
        static_cast<size_t>(z) + static_cast<size_t>(MAP_D) * (lx + static_cast<size_t>(s->width) * ly);
    return (s->bits[bit >> 5] >> (bit & 31)) & 1;
}

static uint32_t pack_color(int r, int g, int b) {
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           0xFF000000u;
}

// The solid cells of column (x, y) of the window, bit z for layer z: a column is two words.
static_assert(MAP_D == 64, "a column is one 64-bit word");
static inline uint64_t solids_column(const ChunkSolids* s, int x, int y) {
    int lx = (x - s->x0) & (MAP_W - 1);
    int ly = (y - s->y0) & (MAP_H - 1);
    const uint32_t* word = s->bits + 2 * (lx + static_cast<size_t>(s->width) * ly);
    return static_cast<uint64_t>(word[0]) | static_cast<uint64_t>(word[1]) << 32;
}

// The columns a block's faces and shadow read, shared by the blocks of one column (the records
// come column by column): its own, the four beside it, and the nine towards map y - 1.
struct ChunkColumns {
    uint64_t own, back, front, left, right;
    uint64_t shadow[10];  // [k]: column (x, y - k), k = 1..9
};

static void chunk_columns_load(const ChunkSolids* s, int x, int y, ChunkColumns* c) {
    c->own = solids_column(s, x, y);
    c->back = solids_column(s, x, y - 1);
    c->front = solids_column(s, x, y + 1);
    c->left = solids_column(s, x - 1, y);
    c->right = solids_column(s, x + 1, y);
    c->shadow[1] = c->back;
    for (int k = 2; k <= 9; k++)
        c->shadow[k] = solids_column(s, x, y - k);
}

// 127 minus the cells above and towards map y - 1 that hide the sun: 37..127.
static int sun_shadow(const ChunkColumns* c, int z) {
    int light = 127;
    for (int k = 1; k <= 9 && z - k >= 0; k++) {
        if ((c->shadow[k] >> (z - k)) & 1)
            light -= 2 * (10 - k);
    }
    return light;
}

// Occlusion of one face corner: the layer the face looks into, at the corner's side.
static float corner_occlusion(const ChunkSolids* s, const ChunkFace& f, int x, int y, int z, int ox, int oh,
                              int oz) {
    int fx = x + f.dx, fy = y + f.dy, fz = z + f.dz;
    int step[3] = {ox ? 1 : -1, oz ? 1 : -1, oh ? -1 : 1};  // map x, map y, map z (up is z - 1)
    const int normal[3] = {f.dx, f.dy, f.dz};
    int t[2][3] = {{0, 0, 0}, {0, 0, 0}};
    int n = 0;
    for (int axis = 0; axis < 3; axis++) {
        if (normal[axis] == 0)
            t[n++][axis] = step[axis];
    }
    int side1 = solids_at(s, fx + t[0][0], fy + t[0][1], fz + t[0][2]);
    int side2 = solids_at(s, fx + t[1][0], fy + t[1][1], fz + t[1][2]);
    int corner = solids_at(s, fx + t[0][0] + t[1][0], fy + t[0][1] + t[1][1], fz + t[0][2] + t[1][2]);
    if (side1 && side2)
        return 0.25f;
    return 1.0f - 0.25f * (side1 + side2 + corner);
}

// The face's corners at block (x, h, y) of the drawing frame.
static inline void face_coords(int face, int x, int h, int y, int16_t out[12]) {
    const int8_t* c = TESSELATOR_FACE_CORNERS[face];
    for (int v = 0; v < 4; v++) {
        out[v * 3] = static_cast<int16_t>(x + c[v * 3]);
        out[v * 3 + 1] = static_cast<int16_t>(h + c[v * 3 + 1]);
        out[v * 3 + 2] = static_cast<int16_t>(y + c[v * 3 + 2]);
    }
}

// Stores the face straight into the batch, which has room for it (see chunk_generate_window).
// A chunk batch is written in place: corners built on the stack and copied on in wider moves
// stalled every face on the store forwarding.
static void add_face(Tesselator* t, const ChunkSolids* s, const ChunkFace& f, int x, int y, int z,
                     const int rgb[3], int ambient_occlusion) {
    int h = MAP_D - 1 - z;
    const bool in_place = !t->has_normal && t->vertex_type == VERTEX_INT;
    int16_t local_coords[12];
    uint32_t local_colors[4];
    int16_t* coords =
        in_place ? static_cast<int16_t*>(t->vertices) + static_cast<size_t>(t->quad_count) * 12 : local_coords;
    uint32_t* colors = in_place ? t->colors + static_cast<size_t>(t->quad_count) * 4 : local_colors;
    face_coords(f.face, x, h, y, coords);
    if (!ambient_occlusion) {
        uint32_t c = pack_color(static_cast<int>(rgb[0] * f.factor), static_cast<int>(rgb[1] * f.factor),
                                static_cast<int>(rgb[2] * f.factor));
        colors[0] = colors[1] = colors[2] = colors[3] = c;
    } else {
        const int8_t* corner = TESSELATOR_FACE_CORNERS[f.face];
        for (int v = 0; v < 4; v++) {
            float shade = f.factor * corner_occlusion(s, f, x, y, z, corner[v * 3], corner[v * 3 + 1],
                                                      corner[v * 3 + 2]);
            colors[v] = pack_color(static_cast<int>(rgb[0] * shade), static_cast<int>(rgb[1] * shade),
                                   static_cast<int>(rgb[2] * shade));
        }
    }
    if (in_place)
        t->quad_count++;
    else
        tesselator_addi(t, local_coords, local_colors, nullptr);  // not a chunk batch: the checked path
}

void chunk_generate_window(const VoxelRecord* blocks, int count, const ChunkSolids* solids, Tesselator* t,
                           int* max_height, int ambient_occlusion) {
    int highest = 0;
    ChunkColumns columns{};
    uint32_t column_key = ~0u;  // of the column `columns` holds
    for (int i = 0; i < count; i++) {
        // Room for the block's six faces: add_face stores without checks. The batch grows to
        // the largest mesh only (a worker's scratch batch is kept from job to job).
        if (t->quad_space - t->quad_count < 6)
            tesselator_reserve(t, t->quad_count + 6);
        int x = voxel_key_x(blocks[i].key), y = voxel_key_y(blocks[i].key), z = voxel_key_z(blocks[i].key);
        if (voxel_key(x, y, 0) != column_key) {
            column_key = voxel_key(x, y, 0);
            chunk_columns_load(solids, x, y, &columns);
        }
        highest = std::max(highest, MAP_D - 1 - z);
        uint32_t colour = blocks[i].colour;
        int light = sun_shadow(&columns, z);
        const int rgb[3] = {static_cast<int>((colour >> 16) & 0xFF) * light / 127,
                            static_cast<int>((colour >> 8) & 0xFF) * light / 127,
                            static_cast<int>(colour & 0xFF) * light / 127};
        // Whether the neighbour each face of CHUNK_FACES looks into is solid.
        const bool covered[6] = {
            ((columns.back >> z) & 1) != 0,
            ((columns.front >> z) & 1) != 0,
            ((columns.left >> z) & 1) != 0,
            ((columns.right >> z) & 1) != 0,
            z > 0 && ((columns.own >> (z - 1)) & 1) != 0,
            z < MAP_D - 1 && ((columns.own >> (z + 1)) & 1) != 0,
        };
        for (int n = 0; n < 6; n++) {
            const ChunkFace& f = CHUNK_FACES[n];
            if (f.face == FACE_BOTTOM && z >= MAP_D - 1)
                continue;  // the bottom layer is never seen from below
            if (covered[n])
                continue;
            add_face(t, solids, f, x, y, z, rgb, ambient_occlusion);
        }
    }
    *max_height = highest + 1;
}

void chunk_generate(const VoxelRecord* blocks, int count, const uint32_t* solids, Tesselator* t,
                    int* max_height, int ambient_occlusion) {
    const ChunkSolids whole = {solids, 0, 0, MAP_W, MAP_H};
    chunk_generate_window(blocks, count, &whole, t, max_height, ambient_occlusion);
}

void chunk_overview_patch(const VoxelRecord* blocks, int count, int chunk_x, int chunk_y,
                          uint32_t patch[256]) {
    for (int i = 0; i < 256; i++)
        patch[i] = 0xFF000000u;  // columns without any block stay opaque black
    for (int i = count - 1; i >= 0; i--) {
        int x = voxel_key_x(blocks[i].key), y = voxel_key_y(blocks[i].key);
        int px = x - CHUNK_SIDE * chunk_x, py = y - CHUNK_SIDE * chunk_y;
        if (px < 0 || px >= CHUNK_SIDE || py < 0 || py >= CHUNK_SIDE)
            continue;
        uint32_t c = blocks[i].colour;
        bool grid = x % 64 == 0 || y % 64 == 0;
        patch[py * CHUNK_SIDE + px] =
            grid ? 0xFFFFFFFFu : pack_color((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
}

// Each thread meshes into its own batch, kept from job to job (it only grows), and hands on
// an exact-size copy: no growth, no fresh pages while meshing.
struct ChunkScratch {
    Tesselator mesh{};
    ChunkScratch() { tesselator_create(&mesh, VERTEX_INT, 0); }
    ~ChunkScratch() { tesselator_free(&mesh); }
};

// Overview patches go from the workers to the main thread and back: a patch freed on the main
// thread went to its worker's heap arena under the lock that worker's own allocations take,
// about 1.5 us a chunk while a rebuild runs. The spares are freed once a rebuild is over.
// Immortal, as the workers may still take one while the process exits; the spares are guarded
// by the lock.
static std::mutex& chunk_patch_lock = *new std::mutex;
static std::vector<uint32_t*>& chunk_patch_spares = *new std::vector<uint32_t*>;
static constexpr size_t CHUNK_PATCH_SPARES_MAX = CHUNK_RESULT_CAPACITY;
static constexpr size_t CHUNK_PATCH_BYTES = CHUNK_SIDE * CHUNK_SIDE * sizeof(uint32_t);

static uint32_t* chunk_patch_take() {
    {
        std::lock_guard<std::mutex> guard(chunk_patch_lock);
        if (!chunk_patch_spares.empty()) {
            uint32_t* patch = chunk_patch_spares.back();
            chunk_patch_spares.pop_back();
            return patch;
        }
    }
    auto* patch = static_cast<uint32_t*>(malloc(CHUNK_PATCH_BYTES));
    CHECK_ALLOCATION(patch);
    return patch;
}

// Takes back the patches of `results` (nulling them) under one lock; those beyond the bound are
// freed.
static void chunk_patches_give_back(ChunkResult* results, size_t count) {
    size_t kept = 0;
    {
        std::lock_guard<std::mutex> guard(chunk_patch_lock);
        chunk_patch_spares.reserve(CHUNK_PATCH_SPARES_MAX);  // no allocation once reserved
        for (; kept < count && chunk_patch_spares.size() < CHUNK_PATCH_SPARES_MAX; kept++) {
            if (results[kept].overview)
                chunk_patch_spares.push_back(results[kept].overview);
            results[kept].overview = nullptr;
        }
    }
    for (size_t i = kept; i < count; i++) {
        free(results[i].overview);
        results[i].overview = nullptr;
    }
}

static void chunk_patches_release() {
    std::vector<uint32_t*> spares;
    {
        std::lock_guard<std::mutex> guard(chunk_patch_lock);
        spares.swap(chunk_patch_spares);
    }
    for (uint32_t* patch : spares)
        free(patch);
}

void chunk_build(const ChunkWorkItem* item, int copy_mode, ChunkResult* out) {
    thread_local ChunkScratch scratch;
    out->chunk = item->chunk;
    out->overview = chunk_patch_take();
    tesselator_reset(&scratch.mesh);
    MapChunkCopy copy;
    if (copy_mode == CHUNK_COPY_WHOLE)
        map_copy_chunk(item->x, item->y, 0, 0, MAP_W, MAP_H, &copy);
    else
        map_copy_chunk(item->x, item->y, CHUNK_SIDE * item->x - CHUNK_WINDOW_BEFORE_X,
                       CHUNK_SIDE * item->y - CHUNK_WINDOW_BEFORE_Y, CHUNK_WINDOW_W, CHUNK_WINDOW_H, &copy);
    chunk_generate_window(copy.blocks, copy.count, &copy.solids, &scratch.mesh, &out->max_height,
                          item->ambient_occlusion);
    tesselator_copy_exact(&scratch.mesh, &out->mesh);
    chunk_overview_patch(copy.blocks, copy.count, item->x, item->y, out->overview);
    free(copy.blocks);
    free(const_cast<uint32_t*>(copy.solids.bits));
}

void chunk_result_free(ChunkResult* result) {
    tesselator_free(&result->mesh);
    chunk_patches_give_back(result, 1);
}

int chunk_worker_count(int logical_processors) {
    if (logical_processors <= 3)
        return 1;
    if (logical_processors <= 31)
        return logical_processors / 2;
    return 16;
}

void chunk_worker() {
    for (;;) {
        ChunkWorkItem item;
        queue_pop(&chunk_work_queue, &item);
        chunk_jobs_running++;
        ChunkResult result;
        chunk_build(&item, CHUNK_COPY_WINDOW, &result);
        queue_push(&chunk_result_queue, &result);
        chunk_jobs_running--;
    }
}

void chunk_start_workers(int count) {
    static std::once_flag started;
    std::call_once(started, [count] {
        LOG_INFO("%i cores enabled for chunk generation", count);
        for (int i = 0; i < count; i++)
            std::thread(chunk_worker).detach();
    });
}

// Squared horizontal distance from (x, z) to the nearest copy of the chunk's centre: the world
// repeats beyond its edges.
static float chunk_wrapped_distance(int chunk_x, int chunk_y, float x, float z) {
    auto axis = [](float centre, float at, float size) {
        float d = std::fmod(std::fabs(centre - at), size);
        return std::min(d, size - d);
    };
    float dx = axis((chunk_x + 0.5f) * CHUNK_SIDE, x, static_cast<float>(MAP_W));
    float dz = axis((chunk_y + 0.5f) * CHUNK_SIDE, z, static_cast<float>(MAP_H));
    return dx * dx + dz * dz;
}

void chunk_rebuild_all() {
    if (!chunk_queues_ready)
        return;
    struct Pending {
        float distance;
        int x, y;
    };
    static std::vector<Pending> order;  // main thread only, kept for a camera that has not moved
    static float order_x = NAN, order_z = NAN;
    float x = std::isfinite(camera_x) ? camera_x : 0.0f, z = std::isfinite(camera_z) ? camera_z : 0.0f;
    if (x != order_x || z != order_z) {
        order.clear();
        for (int cy = 0; cy < CHUNK_COUNT_Y; cy++)
            for (int cx = 0; cx < CHUNK_COUNT_X; cx++)
                order.push_back({chunk_wrapped_distance(cx, cy, x, z), cx, cy});
        // Ties keep row order, so equal cameras queue equal orders.
        std::stable_sort(order.begin(), order.end(),
                         [](const Pending& a, const Pending& b) { return a.distance < b.distance; });
        order_x = x;
        order_z = z;
    }
    static std::vector<ChunkWorkItem> items;
    items.clear();
    for (const Pending& p : order)
        items.push_back({p.x, p.y, &chunks[p.y][p.x], settings.ambient_occlusion});
    queue_clear(&chunk_work_queue);
    chunk_rebuild_unreleased = true;
    // One lock and one wake-up for the whole map: a push per chunk had the woken workers
    // contend with the pushes for the queue's lock.
    queue_push_many(&chunk_work_queue, items.data(), static_cast<int>(items.size()));
}

int chunk_take_results(std::vector<ChunkResult>* batch) {
    int n = queue_count(&chunk_result_queue);
    batch->resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        queue_pop(&chunk_result_queue, &(*batch)[i]);
        (*batch)[i].chunk->updated = 0;
    }
    return n;
}

void chunk_pick_newest(std::vector<ChunkResult>& batch, std::vector<int>* picks) {
    picks->clear();
    for (int i = static_cast<int>(batch.size()) - 1; i >= 0; i--) {
        Chunk* c = batch[i].chunk;
        if (c->updated)
            continue;  // a newer result of this chunk is applied instead
        c->updated = 1;
        picks->push_back(i);
    }
}

// Takes waiting results, oldest first, until their quads reach `quads` (one at least), and
// clears the `updated` mark of their chunks; returns how many.
static int chunk_take_some_results(std::vector<ChunkResult>* batch, long quads) {
    batch->clear();
    ChunkResult r;
    for (long taken = 0; taken < quads && queue_try_pop(&chunk_result_queue, &r);) {
        r.chunk->updated = 0;
        taken += std::max(r.mesh.quad_count, 1);
        batch->push_back(r);
    }
    return static_cast<int>(batch->size());
}

// Overview patches of one apply call, gathered into strips of side-by-side chunks: a
// glTexSubImage2D per chunk cost about 1 us, most of it the call itself.
struct ChunkPatchPick {
    int key;  // y * CHUNK_COUNT_X + x: row by row, so neighbours in a row follow each other
    const uint32_t* overview;
};

// Writes the patches (each chunk once) into texture_minimap, one rectangle per run of
// neighbouring chunks in a chunk row. Sorts `picks`.
static void chunk_overview_upload(std::vector<ChunkPatchPick>& picks) {
    static uint32_t strip[CHUNK_SIDE * CHUNK_SIDE * CHUNK_COUNT_X];  // one chunk row, main thread only
    std::sort(picks.begin(), picks.end(),
              [](const ChunkPatchPick& a, const ChunkPatchPick& b) { return a.key < b.key; });
    glBindTexture(GL_TEXTURE_2D, texture_minimap.texture_id);
    for (size_t begin = 0; begin < picks.size();) {
        size_t end = begin + 1;
        while (end < picks.size() && picks[end].key == picks[end - 1].key + 1 &&
               picks[end].key % CHUNK_COUNT_X != 0)
            end++;
        const int chunks_wide = static_cast<int>(end - begin), width = CHUNK_SIDE * chunks_wide;
        for (int i = 0; i < chunks_wide; i++) {
            const uint32_t* patch = picks[begin + i].overview;
            for (int row = 0; row < CHUNK_SIDE; row++)
                memcpy(strip + row * width + i * CHUNK_SIDE, patch + row * CHUNK_SIDE,
                       CHUNK_SIDE * sizeof(uint32_t));
        }
        const int x = CHUNK_SIDE * (picks[begin].key % CHUNK_COUNT_X),
                  y = CHUNK_SIDE * (picks[begin].key / CHUNK_COUNT_X);
        glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, CHUNK_SIDE, GL_RGBA, GL_UNSIGNED_BYTE, strip);
        begin = end;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void chunk_apply_results() {
    static std::vector<ChunkResult> batch;  // main thread only
    static std::vector<int> picks;
    static std::vector<ChunkPatchPick> patches;
    geometry_buffer_collect();
    if (chunk_take_some_results(&batch, CHUNK_APPLY_QUADS) == 0) {
        // A job between its pop and the count passes unseen: the trim may come a job early.
        if (chunk_rebuild_unreleased && queue_count(&chunk_work_queue) == 0 && chunk_jobs_running.load() == 0 &&
            queue_count(&chunk_result_queue) == 0) {
            chunk_rebuild_unreleased = false;
            chunk_patches_release();
            heap_release_free();
        }
        return;
    }
    chunk_pick_newest(batch, &picks);
    patches.clear();
    for (int i : picks) {
        ChunkResult& r = batch[i];
        Chunk* c = r.chunk;
        if (!c->created) {
            geometry_buffer_create(&c->buffer, 1, 0);
            c->created = 1;
        }
        c->max_height = r.max_height;
        tesselator_move_into(&r.mesh, &c->buffer);
        patches.push_back({c->y * CHUNK_COUNT_X + c->x, r.overview});
    }
    chunk_overview_upload(patches);
    for (ChunkResult& r : batch)
        tesselator_free(&r.mesh);
    chunk_patches_give_back(batch.data(), batch.size());
    batch.clear();
}

int chunk_collect_visible(float camera_x_pos, float camera_z_pos, float view_distance, ChunkDrawEntry* out) {
    static std::vector<ChunkDrawEntry> candidates;  // main thread only
    candidates.clear();
    float d = view_distance >= 0 ? std::min(view_distance, CHUNK_VIEW_DISTANCE_MAX) : 0.0f;  // NaN gives 0
    int r = static_cast<int>((d + CHUNK_SIDE - 1) * 0.0625f + 1);
    float reach = (d + 22.624f) * (d + 22.624f);
    for (int j = -r; j < r + CHUNK_COUNT_Y; j++) {
        for (int i = -r; i < r + CHUNK_COUNT_X; i++) {
            float centre_x = (i + 0.5f) * CHUNK_SIDE, centre_z = (j + 0.5f) * CHUNK_SIDE;
            float dx = camera_x_pos - centre_x, dz = camera_z_pos - centre_z;
            float distance = dx * dx + dz * dz;
            if (distance > reach)
                continue;
            Chunk* c = &chunks[j & (CHUNK_COUNT_Y - 1)][i & (CHUNK_COUNT_X - 1)];
            if (frustum_box_visible(centre_x, 0, centre_z, 8, static_cast<float>(c->max_height)) ==
                FRUSTUM_OUTSIDE)
                continue;
            int wrap_x = i < 0 ? -1 : (i >= CHUNK_COUNT_X ? 1 : 0);
            int wrap_z = j < 0 ? -1 : (j >= CHUNK_COUNT_Y ? 1 : 0);
            candidates.push_back({c, wrap_x, wrap_z, distance});
        }
    }
    auto nearer = [](const ChunkDrawEntry& a, const ChunkDrawEntry& b) { return a.distance < b.distance; };
    if (candidates.size() > CHUNK_DRAW_LIMIT) {
        std::nth_element(candidates.begin(), candidates.begin() + CHUNK_DRAW_LIMIT, candidates.end(), nearer);
        candidates.resize(CHUNK_DRAW_LIMIT);
    }
    std::sort(candidates.begin(), candidates.end(), nearer);
    std::copy(candidates.begin(), candidates.end(), out);
    return static_cast<int>(candidates.size());
}

void chunk_draw_visible() {
    static ChunkDrawEntry entries[CHUNK_DRAW_LIMIT];  // main thread only
    int n = chunk_collect_visible(camera_x, camera_z, settings.view_distance, entries);
    for (int k = 0; k < n; k++) {
        const ChunkDrawEntry& e = entries[k];
        if (!e.chunk->created)
            continue;
        matrix_push();
        matrix_translate(static_cast<float>(e.wrap_x * MAP_W), 0, static_cast<float>(e.wrap_z * MAP_H));
        matrix_upload();
        geometry_buffer_draw(&e.chunk->buffer, GEOMETRY_INT_QUADS);
        matrix_pop();
    }
}
