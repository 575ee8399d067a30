#include "voxel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>

#include "file.h"
#include "log.h"
#include "pool.h"

// Keys hold x and y in 12 bits and z in 8.
constexpr int VOXEL_MAX_SIDE = 4096;
constexpr int VOXEL_MAX_DEPTH = 256;
// Spans count their words in one byte: header + top run + bottom run must fit in 255.
constexpr int VOXEL_MAX_WRITE_DEPTH = 127;
// A map of this many columns or more is read on up to this many threads.
constexpr size_t VOXEL_READ_PARALLEL_COLUMNS = 65536;
static std::atomic<unsigned> voxel_read_threads{8};

void voxel_set_read_threads(int threads) {
    voxel_read_threads = static_cast<unsigned>(std::max(threads, 1));
}

static const int NEIGHBOUR_OFFSETS[6][3] = {
    {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, -1},
};

int voxel_chunks_x(const VoxelMap* map) {
    return (map->width + VOXEL_CHUNK_SIDE - 1) / VOXEL_CHUNK_SIDE;
}

int voxel_chunks_y(const VoxelMap* map) {
    return (map->height + VOXEL_CHUNK_SIDE - 1) / VOXEL_CHUNK_SIDE;
}

VoxelChunk* voxel_chunk_at(const VoxelMap* map, int x, int y) {
    return &map->colour_chunks[(y / VOXEL_CHUNK_SIDE) * voxel_chunks_x(map) + x / VOXEL_CHUNK_SIDE];
}

size_t voxel_solid_words(const VoxelMap* map) {
    size_t cells = static_cast<size_t>(map->width) * map->height * map->depth;
    return (cells + 31) / 32;
}

static bool voxel_inside(const VoxelMap* map, int x, int y, int z) {
    return x >= 0 && y >= 0 && z >= 0 && x < map->width && y < map->height && z < map->depth;
}

static size_t voxel_bit(const VoxelMap* map, int x, int y, int z) {
    return static_cast<size_t>(z) +
           static_cast<size_t>(map->depth) * (x + static_cast<size_t>(y) * map->width);
}

static void voxel_set_bit(VoxelMap* map, size_t bit) {
    map->solid[bit >> 5] |= 1u << (bit & 31);
}

static void voxel_clear_bit(VoxelMap* map, size_t bit) {
    map->solid[bit >> 5] &= ~(1u << (bit & 31));
}

// Clears bits [first, end) of the bitmap.
static void voxel_clear_bits(uint32_t* solid, size_t first, size_t end) {
    while (first < end) {
        size_t word = first >> 5;
        unsigned low = first & 31;
        size_t span = std::min<size_t>(32 - low, end - first);
        uint32_t mask = span == 32 ? 0xFFFFFFFFu : ((1u << span) - 1) << low;
        solid[word] &= ~mask;
        first += span;
    }
}

int voxel_solid(const VoxelMap* map, int x, int y, int z) {
    if (z < 0)
        return 0;
    if (x < 0 || y < 0 || x >= map->width || y >= map->height || z >= map->depth)
        return 1;
    size_t bit = voxel_bit(map, x, y, z);
    return (map->solid[bit >> 5] >> (bit & 31)) & 1;
}

int voxel_exposed(const VoxelMap* map, int x, int y, int z) {
    for (const auto& d : NEIGHBOUR_OFFSETS)
        if (!voxel_solid(map, x + d[0], y + d[1], z + d[2]))
            return 1;
    return 0;
}

// Index of the first record whose key is not below `key`.
static int voxel_lower_bound(const VoxelChunk* chunk, uint32_t key) {
    int low = 0;
    int high = chunk->count;
    while (low < high) {
        int mid = (low + high) / 2;
        if (chunk->records[mid].key < key)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

static bool voxel_in_slab(const VoxelMap* map, const VoxelChunk* chunk) {
    uintptr_t p = reinterpret_cast<uintptr_t>(chunk->records),
              slab = reinterpret_cast<uintptr_t>(map->record_slab);
    return p >= slab && p < slab + map->slab_records * sizeof(VoxelRecord);
}

// Reallocation failure is fatal: the store cannot work without its records. A first array in
// the shared slab moves out to its own allocation when it must change size.
static void voxel_resize(VoxelMap* map, VoxelChunk* chunk, int capacity) {
    VoxelRecord* records;
    if (voxel_in_slab(map, chunk)) {
        records = static_cast<VoxelRecord*>(malloc(sizeof(VoxelRecord) * capacity));
        CHECK_ALLOCATION(records);
        memcpy(records, chunk->records, sizeof(VoxelRecord) * std::min(chunk->count, capacity));
    } else {
        records = static_cast<VoxelRecord*>(realloc(chunk->records, sizeof(VoxelRecord) * capacity));
        CHECK_ALLOCATION(records);
    }
    chunk->records = records;
    chunk->capacity = capacity;
}

static void voxel_append(VoxelMap* map, VoxelChunk* chunk, uint32_t key, uint32_t colour) {
    if (chunk->count == chunk->capacity)
        voxel_resize(map, chunk, chunk->capacity + VOXEL_RECORD_STEP);
    chunk->records[chunk->count++] = {key, colour};
}

uint32_t voxel_colour(const VoxelMap* map, int x, int y, int z) {
    if (!voxel_inside(map, x, y, z) || !voxel_solid(map, x, y, z))
        return 0;
    const VoxelChunk* chunk = voxel_chunk_at(map, x, y);
    uint32_t key = voxel_key(x, y, z);
    int i = voxel_lower_bound(chunk, key);
    if (i < chunk->count && chunk->records[i].key == key)
        return chunk->records[i].colour;
    return VOXEL_DEFAULT_COLOUR;
}

// Gives an air or exposed cell its colour record; a buried solid cell never gains one.
static void voxel_keep_colour(VoxelMap* map, int x, int y, int z, uint32_t colour) {
    if (voxel_solid(map, x, y, z) && !voxel_exposed(map, x, y, z))
        return;
    VoxelChunk* chunk = voxel_chunk_at(map, x, y);
    uint32_t key = voxel_key(x, y, z);
    int i = voxel_lower_bound(chunk, key);
    if (i < chunk->count && chunk->records[i].key == key) {
        chunk->records[i].colour = colour;
        return;
    }
    if (chunk->count == chunk->capacity)
        voxel_resize(map, chunk, chunk->capacity + VOXEL_RECORD_STEP);
    memmove(&chunk->records[i + 1], &chunk->records[i], sizeof(VoxelRecord) * (chunk->count - i));
    chunk->records[i] = {key, colour};
    chunk->count++;
}

static void voxel_forget_colour(VoxelMap* map, int x, int y, int z) {
    if (!voxel_inside(map, x, y, z) || !voxel_solid(map, x, y, z))
        return;
    VoxelChunk* chunk = voxel_chunk_at(map, x, y);
    uint32_t key = voxel_key(x, y, z);
    int i = voxel_lower_bound(chunk, key);
    if (i >= chunk->count || chunk->records[i].key != key)
        return;
    memmove(&chunk->records[i], &chunk->records[i + 1], sizeof(VoxelRecord) * (chunk->count - i - 1));
    chunk->count--;
    if (chunk->count < chunk->capacity - VOXEL_SHRINK_SLACK)
        voxel_resize(map, chunk, chunk->capacity - VOXEL_RECORD_STEP);
}

void voxel_put(VoxelMap* map, int x, int y, int z, uint32_t colour) {
    if (!voxel_inside(map, x, y, z))
        return;
    voxel_keep_colour(map, x, y, z, colour);
    voxel_set_bit(map, voxel_bit(map, x, y, z));
    for (const auto& d : NEIGHBOUR_OFFSETS) {
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (voxel_inside(map, nx, ny, nz) && voxel_solid(map, nx, ny, nz) && !voxel_exposed(map, nx, ny, nz))
            voxel_forget_colour(map, nx, ny, nz);
    }
}

void voxel_clear(VoxelMap* map, int x, int y, int z) {
    if (!voxel_inside(map, x, y, z))
        return;
    bool buried[6];
    for (int i = 0; i < 6; i++) {
        const int* d = NEIGHBOUR_OFFSETS[i];
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        buried[i] =
            voxel_inside(map, nx, ny, nz) && voxel_solid(map, nx, ny, nz) && !voxel_exposed(map, nx, ny, nz);
    }
    voxel_forget_colour(map, x, y, z);
    voxel_clear_bit(map, voxel_bit(map, x, y, z));
    for (int i = 0; i < 6; i++) {
        const int* d = NEIGHBOUR_OFFSETS[i];
        int nx = x + d[0], ny = y + d[1], nz = z + d[2];
        if (buried[i] && voxel_exposed(map, nx, ny, nz))
            voxel_keep_colour(map, nx, ny, nz, VOXEL_DEFAULT_COLOUR);
    }
}

static void voxel_allocate(VoxelMap* map);

void voxel_copy(VoxelMap* dst, const VoxelMap* src) {
    if (dst->width != src->width || dst->height != src->height || dst->depth != src->depth || !dst->solid) {
        voxel_free(dst);
        dst->width = src->width, dst->height = src->height, dst->depth = src->depth;
        voxel_allocate(dst);
    }
    memcpy(dst->solid, src->solid, voxel_solid_words(src) * sizeof(uint32_t));
    for (int i = 0; i < voxel_chunks_x(src) * voxel_chunks_y(src); i++) {
        const VoxelChunk& from = src->colour_chunks[i];
        VoxelChunk* to = &dst->colour_chunks[i];
        if (to->capacity < from.count)
            voxel_resize(dst, to, from.capacity);
        if (from.count)
            memcpy(to->records, from.records, sizeof(VoxelRecord) * from.count);
        to->count = from.count;
    }
}

void voxel_free(VoxelMap* map) {
    if (map->colour_chunks) {
        int chunks = voxel_chunks_x(map) * voxel_chunks_y(map);
        for (int i = 0; i < chunks; i++)
            if (!voxel_in_slab(map, &map->colour_chunks[i]))
                free(map->colour_chunks[i].records);
        free(map->colour_chunks);
    }
    free(map->record_slab);
    free(map->solid);
    *map = VoxelMap{};
}

// A large block for the bitmap or the record slab. Its pages are first touched while a map
// loads, and one fault per 4 KiB page would cost more than the reading itself: ask for huge
// pages where the system offers them.
static void* voxel_alloc_block(size_t bytes) {
    const size_t huge = size_t{2} << 20;
    if (bytes < huge / 2) {
        void* block = malloc(bytes);
        CHECK_ALLOCATION(block);
        return block;
    }
    size_t rounded = (bytes + huge - 1) / huge * huge;
    void* block = aligned_alloc(huge, rounded);
    CHECK_ALLOCATION(block);
#ifdef MADV_HUGEPAGE
    madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

// Chunk table with a first step of records each (all in one slab), and the bitmap (contents
// undefined).
static void voxel_allocate(VoxelMap* map) {
    int chunks = voxel_chunks_x(map) * voxel_chunks_y(map);
    map->colour_chunks = static_cast<VoxelChunk*>(calloc(chunks, sizeof(VoxelChunk)));
    CHECK_ALLOCATION(map->colour_chunks);
    map->slab_records = static_cast<size_t>(chunks) * VOXEL_RECORD_STEP;
    map->record_slab = static_cast<VoxelRecord*>(voxel_alloc_block(map->slab_records * sizeof(VoxelRecord)));
    for (int i = 0; i < chunks; i++) {
        map->colour_chunks[i].records = map->record_slab + static_cast<size_t>(i) * VOXEL_RECORD_STEP;
        map->colour_chunks[i].capacity = VOXEL_RECORD_STEP;
    }
    map->solid = static_cast<uint32_t*>(voxel_alloc_block(voxel_solid_words(map) * sizeof(uint32_t)));
}

static void voxel_make_floor(VoxelMap* map) {
    memset(map->solid, 0, voxel_solid_words(map) * sizeof(uint32_t));
    // Every floor cell has air above it, so each gets a record; appended in key order (y, then
    // x) as voxel_put would have inserted them, without its neighbour checks.
    const int z = map->depth - 1;
    for (int y = 0; y < map->height; y++)
        for (int x = 0; x < map->width; x++) {
            voxel_set_bit(map, voxel_bit(map, x, y, z));
            voxel_append(map, voxel_chunk_at(map, x, y), voxel_key(x, y, z), VOXEL_DEFAULT_COLOUR);
        }
}

// Appends the records of cells first..first + count - 1 of a column, colours read from `words`.
static void voxel_append_run(VoxelMap* map, VoxelChunk* chunk, uint32_t first_key, int count,
                             const uint8_t* words) {
    if (chunk->count + count > chunk->capacity) {
        int capacity = chunk->capacity;
        while (chunk->count + count > capacity)
            capacity += VOXEL_RECORD_STEP;
        voxel_resize(map, chunk, capacity);
    }
    VoxelRecord* out = chunk->records + chunk->count;
    for (int i = 0; i < count; i++)
        out[i] = {first_key + i, buf_read_u32(words, 4 * static_cast<size_t>(i))};
    chunk->count += count;
}

// Bits first..end - 1 of a 64-bit column mask (0 <= first <= end <= 64).
static uint64_t voxel_bits(int first, int end) {
    uint64_t below_end = end >= 64 ? ~0ull : (1ull << end) - 1;
    return below_end & ~((1ull << first) - 1);
}

// Reads the spans of one column starting at `*pos`. A span whose fields contradict each other
// ends the whole read as truncated data does, so a damaged file never reads outside its bytes
// or before a span, and never makes a record outside the map or out of key order: every cell
// a span makes air or colours must lie below every cell handled before it in the column.
// Air cells at or below the bottom are skipped, as the format allows. Returns false on failure;
// the air found so far in the column is kept.
// The sizes and the bitmap come as values: record stores could alias the map's fields.
static bool voxel_read_column(VoxelMap* map, int depth, uint32_t* solid, VoxelChunk* chunk,
                              uint32_t column_key, size_t column_bit, const uint8_t* data, size_t length,
                              size_t* pos) {
    // With 64 layers a column is one aligned 64-bit word: gather its air and store it once.
    const bool word_column = depth == 64;
    uint64_t air = 0;
    bool ok = false;
    int deepest = -1;  // deepest z made air or coloured so far
    size_t p = *pos;
    for (;;) {
        if (p > length || length - p < 4)
            break;
        int n = data[p], s = data[p + 1], e = data[p + 2], a = data[p + 3];
        int top = e - s + 1;  // cells in the top colour run
        if (top < 0)
            break;
        if (n == 0 ? length - p < 4 + 4 * static_cast<size_t>(top) : length - p < 4 * static_cast<size_t>(n))
            break;
        if (n != 0 && top + 1 > n)
            break;
        int air_end = std::min(s, depth);
        if (a < air_end) {
            if (a <= deepest)
                break;
            if (word_column)
                air |= voxel_bits(a, air_end);
            else
                voxel_clear_bits(solid, column_bit + a, column_bit + air_end);
            deepest = air_end - 1;
        }
        if (top > 0) {
            if (s <= deepest || e >= depth)
                break;
            voxel_append_run(map, chunk, column_key + s, top, data + p + 4);
            deepest = e;
        }
        if (n == 0) {
            *pos = p + 4 + 4 * static_cast<size_t>(top);
            ok = true;
            break;
        }
        size_t next = p + 4 * static_cast<size_t>(n);
        if (length - next < 4)
            break;
        int next_air = data[next + 3];
        int bottom = n - top - 1;
        if (bottom > 0) {
            int first = next_air - bottom;
            if (first < 0 || first <= deepest || next_air > depth)
                break;
            voxel_append_run(map, chunk, column_key + first, bottom,
                             data + p + 4 * static_cast<size_t>(top + 1));
            deepest = next_air - 1;
        }
        p = next;
    }
    if (word_column && air) {
        solid[column_bit >> 5] &= ~static_cast<uint32_t>(air);
        solid[(column_bit >> 5) + 1] &= ~static_cast<uint32_t>(air >> 32);
    }
    return ok;
}

// Stores the sizes and allocates; false (map left empty) when the sizes are unusable.
static bool voxel_start(VoxelMap* map, int width, int height, int depth) {
    *map = VoxelMap{};
    if (width < 1 || height < 1 || depth < 1 || width > VOXEL_MAX_SIDE || height > VOXEL_MAX_SIDE ||
        depth > VOXEL_MAX_DEPTH) {
        LOG_ERROR("voxel map size %i x %i x %i is not supported", width, height, depth);
        return false;
    }
    map->width = width;
    map->height = height;
    map->depth = depth;
    voxel_allocate(map);
    return true;
}

int voxel_create_dense(VoxelMap* map, int width, int height, int depth, const uint32_t* cells) {
    if (!voxel_start(map, width, height, depth))
        return 0;
    size_t total = static_cast<size_t>(width) * height * depth;
    memset(map->solid, 0, voxel_solid_words(map) * sizeof(uint32_t));
    for (size_t i = 0; i < total; i++)
        if (cells[i] & VOXEL_CELL_SOLID)
            map->solid[i >> 5] |= 1u << (i & 31);
    // Columns in ascending key order within each chunk: y, then x, then z.
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            VoxelChunk* chunk = voxel_chunk_at(map, x, y);
            const uint32_t* column = cells + voxel_bit(map, x, y, 0);
            for (int z = 0; z < depth; z++)
                if ((column[z] & VOXEL_CELL_SOLID) && voxel_exposed(map, x, y, z))
                    voxel_append(map, chunk, voxel_key(x, y, z), column[z] & 0xFFFFFF);
        }
    return 1;
}

// Reads map rows [y0, y1), whose first column starts at `pos`. False at the first column the
// reader refuses.
static bool voxel_read_rows(VoxelMap* map, int y0, int y1, const uint8_t* data, size_t length, size_t pos) {
    const int width = map->width, depth = map->depth;
    uint32_t* solid = map->solid;
    size_t bit = static_cast<size_t>(depth) * width * y0;
    for (int y = y0; y < y1; y++) {
        VoxelChunk* row = voxel_chunk_at(map, 0, y);
        for (int x = 0; x < width; x++, bit += depth)
            if (!voxel_read_column(map, depth, solid, row + x / VOXEL_CHUNK_SIDE, voxel_key(x, y, 0), bit,
                                   data, length, &pos))
                return false;
    }
    return true;
}

// Moves `*pos` past one column by its span headers alone, checking only what keeps the walk
// inside the data; the reader checks the rest. False when the data ends first.
static bool voxel_skip_column(const uint8_t* data, size_t length, size_t* pos) {
    for (size_t p = *pos;;) {
        if (p > length || length - p < 4)
            return false;
        size_t n = data[p];
        if (n == 0) {
            int top = data[p + 2] - data[p + 1] + 1;
            if (top < 0 || length - p < 4 + 4 * static_cast<size_t>(top))
                return false;
            *pos = p + 4 + 4 * static_cast<size_t>(top);
            return true;
        }
        if (length - p < 4 * n)
            return false;
        p += 4 * n;
    }
}

// The read in bands of one chunk row each, on several threads: a band owns its chunks' records
// and whole words of the bitmap. A walk over the span headers finds where each band starts
// while the bands found so far are read (a band's walk takes a small part of its read). A band
// after the first refused column is put back as the sequential read would leave it (solid, no
// records), so the result is the same; bands past the end of the data were never read and are
// still as the fill left them.
static int voxel_read_bands(VoxelMap* map, const uint8_t* data, size_t length, int threads) {
    const int width = map->width, height = map->height, depth = map->depth;
    const int bands = voxel_chunks_y(map);
    std::vector<size_t> starts(static_cast<size_t>(bands), 0);
    std::vector<char> read(static_cast<size_t>(bands), 0);
    std::atomic<int> known{1};  // bands whose start the walk has found; band 0 starts at 0
    std::atomic<bool> walked{false};
    std::atomic<int> next{0};
    auto work = [&] {
        for (int b = next++; b < bands; b = next++) {
            // The walk is far ahead of the reads but for the first bands: wait by yielding.
            while (b >= known.load(std::memory_order_acquire) && !walked.load(std::memory_order_acquire))
                std::this_thread::yield();
            if (b >= known.load(std::memory_order_acquire))
                return;  // the data ends before this band
            int y0 = b * VOXEL_CHUNK_SIDE, y1 = std::min(height, y0 + VOXEL_CHUNK_SIDE);
            read[static_cast<size_t>(b)] =
                voxel_read_rows(map, y0, y1, data, length, starts[static_cast<size_t>(b)]);
        }
    };
    // Whoever comes first walks, then reads with the others: the walk is far ahead of the reads
    // after the first bands. The pool's helpers are parked threads: none is started here.
    std::atomic<bool> walker{false};
    const size_t band_columns = static_cast<size_t>(width) * VOXEL_CHUNK_SIDE;
    auto job = [&] {
        if (!walker.exchange(true)) {
            size_t pos = 0;
            for (int b = 1; b < bands; b++) {
                size_t i = 0;
                while (i < band_columns && voxel_skip_column(data, length, &pos))
                    i++;
                if (i < band_columns)
                    break;  // the data ends in band b - 1, which the read refuses there
                starts[static_cast<size_t>(b)] = pos;
                known.store(b + 1, std::memory_order_release);
            }
            walked.store(true, std::memory_order_release);
        }
        work();
    };
    pool_run(std::min(threads, bands), job);
    const int found = known.load();
    int refused = 0;
    while (refused < bands && read[static_cast<size_t>(refused)])
        refused++;
    for (int b = refused + 1; b < found; b++) {
        int y0 = b * VOXEL_CHUNK_SIDE, y1 = std::min(height, y0 + VOXEL_CHUNK_SIDE);
        size_t first = static_cast<size_t>(depth) * width * y0 / 32,
               end = static_cast<size_t>(depth) * width * y1 / 32;
        memset(map->solid + first, 0xFF, (end - first) * sizeof(uint32_t));
        for (int c = 0; c < voxel_chunks_x(map); c++)
            map->colour_chunks[b * voxel_chunks_x(map) + c].count = 0;
    }
    return refused == bands;
}

// Fills an allocated map with no records from VXL bytes, or the floor without data; a large map
// on up to `threads` threads.
static int voxel_fill(VoxelMap* map, const uint8_t* data, size_t length, unsigned threads_wanted) {
    const int width = map->width, height = map->height, depth = map->depth;
    if (!data) {
        voxel_make_floor(map);
        return 1;
    }
    size_t words = voxel_solid_words(map);
    memset(map->solid, 0xFF, words * sizeof(uint32_t));
    // Bits past the last cell stay clear, so equal maps have equal bitmaps.
    unsigned used = (static_cast<size_t>(width) * height * depth) & 31;
    if (used)
        map->solid[words - 1] = (1u << used) - 1;
    // Bands need rows of whole bitmap words; small maps are not worth the threads.
    int threads = static_cast<int>(std::min(std::thread::hardware_concurrency(), threads_wanted));
    if (threads > 1 && (static_cast<size_t>(width) * depth) % 32 == 0 && height >= 4 * VOXEL_CHUNK_SIDE &&
        static_cast<size_t>(width) * height >= VOXEL_READ_PARALLEL_COLUMNS)
        return voxel_read_bands(map, data, length, threads);
    return voxel_read_rows(map, 0, height, data, length, 0);
}

int voxel_create(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length) {
    if (!voxel_start(map, width, height, depth))
        return 0;
    return voxel_fill(map, data, length, 1);
}

int voxel_reload(VoxelMap* map, int width, int height, int depth, const uint8_t* data, size_t length) {
    if (!map->solid || map->width != width || map->height != height || map->depth != depth) {
        voxel_free(map);
        if (!voxel_start(map, width, height, depth))
            return 0;
        return voxel_fill(map, data, length, voxel_read_threads.load());
    }
    // Arrays that outgrew the slab go back to their slab step: a large map's records are not
    // kept for the next one.
    for (int i = 0; i < voxel_chunks_x(map) * voxel_chunks_y(map); i++) {
        VoxelChunk* chunk = &map->colour_chunks[i];
        if (!voxel_in_slab(map, chunk)) {
            free(chunk->records);
            chunk->records = map->record_slab + static_cast<size_t>(i) * VOXEL_RECORD_STEP;
            chunk->capacity = VOXEL_RECORD_STEP;
        }
        chunk->count = 0;
    }
    return voxel_fill(map, data, length, voxel_read_threads.load());
}

// The solid cells of column (x, y) as a bit mask, bit z for cell z; a column beside the map
// reads as all solid.
using ColumnBits = unsigned __int128;

static ColumnBits voxel_column_bits(const VoxelMap* map, int x, int y) {
    const ColumnBits all = (static_cast<ColumnBits>(1) << map->depth) - 1;
    if (x < 0 || y < 0 || x >= map->width || y >= map->height)
        return all;
    size_t bit = voxel_bit(map, x, y, 0);
    ColumnBits bits = 0;
    for (int got = 0; got < map->depth;) {
        size_t at = bit + got;
        unsigned low = at & 31;
        int take = std::min(32 - static_cast<int>(low), map->depth - got);
        uint32_t word = map->solid[at >> 5] >> low;
        if (take < 32)
            word &= (1u << take) - 1;
        bits |= static_cast<ColumnBits>(word) << got;
        got += take;
    }
    return bits;
}

// One column's cells as the writer sees them: which are solid, which carry a colour (a record,
// or the default colour of an exposed cell without one) and that colour.
struct WriterColumn {
    ColumnBits solid;
    ColumnBits coloured;
    uint32_t colour[VOXEL_MAX_DEPTH];
};

// The solid bits of one row of columns, with an all-solid column on either side, so that the
// writer reads each column's bitmap once instead of once per neighbour.
static void voxel_row_bits(const VoxelMap* map, int y, ColumnBits* row) {
    for (int x = -1; x <= map->width; x++)
        row[x + 1] = voxel_column_bits(map, x, y);
}

// `rows` holds the rows y - 1, y and y + 1 as voxel_row_bits makes them.
static void voxel_gather_column(const VoxelMap* map, const ColumnBits* const rows[3], int x, int y,
                                WriterColumn* column) {
    const int depth = map->depth;
    const ColumnBits all = (static_cast<ColumnBits>(1) << depth) - 1;
    const ColumnBits bottom = static_cast<ColumnBits>(1) << (depth - 1);
    ColumnBits s = rows[1][x + 1];
    ColumnBits above = (s << 1) & all;     // bit z: cell z - 1 solid (above the top is air)
    ColumnBits below = (s >> 1) | bottom;  // bit z: cell z + 1 solid (below the bottom is solid)
    ColumnBits enclosed = above & below & rows[1][x] & rows[1][x + 2] & rows[0][x + 1] & rows[2][x + 1];
    column->solid = s;
    column->coloured = s & ~enclosed;
    // Only coloured cells are written, so only they need a colour.
    for (ColumnBits left = column->coloured; left;) {
        uint64_t low = static_cast<uint64_t>(left);
        int z = low ? __builtin_ctzll(low) : 64 + __builtin_ctzll(static_cast<uint64_t>(left >> 64));
        column->colour[z] = VOXEL_DEFAULT_COLOUR;
        left &= left - 1;
    }
    const VoxelChunk* chunk = voxel_chunk_at(map, x, y);
    uint32_t key = voxel_key(x, y, 0);
    for (int i = voxel_lower_bound(chunk, key); i < chunk->count && chunk->records[i].key < key + 256; i++) {
        int z = voxel_key_z(chunk->records[i].key);
        if (z >= depth || !((s >> z) & 1))
            continue;  // a record on air would not survive the reader
        column->coloured |= static_cast<ColumnBits>(1) << z;
        column->colour[z] = chunk->records[i].colour;
    }
}

static uint8_t* voxel_put_u32(uint8_t* p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = (v >> 8) & 0xFF;
    p[2] = (v >> 16) & 0xFF;
    p[3] = v >> 24;
    return p + 4;
}

// One span at `p`: header, the top run [s, e], the bottom run [bottom_first, bottom_end) (the
// cells just above the next span's air); last = the column's final span. Returns its end.
static uint8_t* voxel_write_span(uint8_t* p, const WriterColumn* column, int a, int s, int e,
                                 int bottom_first, int bottom_end, bool last) {
    int top = e - s + 1;
    int words = 1 + top + (bottom_end - bottom_first);
    p[0] = last ? 0 : static_cast<uint8_t>(words);
    p[1] = static_cast<uint8_t>(s);
    p[2] = static_cast<uint8_t>(e);
    p[3] = static_cast<uint8_t>(a);
    p += 4;
    for (int z = s; z <= e; z++)
        p = voxel_put_u32(p, column->colour[z]);
    for (int z = bottom_first; z < bottom_end; z++)
        p = voxel_put_u32(p, column->colour[z]);
    return p;
}

// The first cell at or after z whose bit is set in `bits`, or `depth` when none is.
static int voxel_next_set(ColumnBits bits, int z, int depth) {
    if (z >= depth)
        return depth;
    bits >>= z;
    uint64_t low = static_cast<uint64_t>(bits), high = static_cast<uint64_t>(bits >> 64);
    int found = low ? __builtin_ctzll(low) : high ? 64 + __builtin_ctzll(high) : depth;
    return std::min(depth, z + found);
}

// Each span has a header and at least one cell of its own, each coloured cell is written
// once: a column takes at most 2 * depth + 1 words.
static size_t voxel_column_bytes(int depth) {
    return 4 * (2 * static_cast<size_t>(depth) + 2);
}

// Spans of one column. A top run is the coloured cells right under a span's air, a bottom
// run the coloured cells right above the next span's air; a coloured cell in neither starts a
// new span without air, so exactly the coloured cells carry colours.
// Writes at `p`, which has room for voxel_column_bytes(depth); returns the end.
static uint8_t* voxel_write_column(uint8_t* p, const WriterColumn* column, int depth) {
    const ColumnBits solid = column->solid, coloured = column->coloured;
    int z = 0;
    for (;;) {
        int a = z;
        z = voxel_next_set(solid, z, depth);
        int s = z;
        z = voxel_next_set(~coloured, z, depth);
        int e = z - 1;
        int run_end = voxel_next_set(~solid, z, depth);                    // end of this run of solid cells
        int next = std::min(run_end, voxel_next_set(coloured, z, depth));  // next coloured cell of the run
        if (next == run_end && run_end == depth) {
            p = voxel_write_span(p, column, a, s, e, 0, 0, true);
            return p;
        }
        if (next == run_end) {
            p = voxel_write_span(p, column, a, s, e, 0, 0, false);
            z = run_end;
            continue;
        }
        int colour_end = std::min(run_end, voxel_next_set(~coloured, next, depth));
        if (colour_end == run_end && run_end < depth) {
            p = voxel_write_span(p, column, a, s, e, next, run_end, false);
            z = run_end;
        } else {
            p = voxel_write_span(p, column, a, s, e, 0, 0, false);
            z = next;
        }
    }
}

std::vector<uint8_t> voxel_write(const VoxelMap* map) {
    std::vector<uint8_t> out;
    if (!map->solid || map->depth > VOXEL_MAX_WRITE_DEPTH) {
        LOG_ERROR("cannot write a voxel map %i deep", map->depth);
        return out;
    }
    // Written through a pointer into `out`, which grows (doubling) only when a column might not
    // fit, and is cut to the bytes written at the end.
    size_t used = 0;
    out.resize(static_cast<size_t>(map->width) * map->height * 16 + voxel_column_bytes(map->depth));
    WriterColumn column;
    // Rows y - 1, y and y + 1 of column bits, turned as y advances.
    std::vector<ColumnBits> bits(3 * (static_cast<size_t>(map->width) + 2));
    ColumnBits* rows[3] = {bits.data(), bits.data() + map->width + 2, bits.data() + 2 * (map->width + 2)};
    voxel_row_bits(map, -1, rows[0]);
    voxel_row_bits(map, 0, rows[1]);
    for (int y = 0; y < map->height; y++) {
        voxel_row_bits(map, y + 1, rows[2]);
        for (int x = 0; x < map->width; x++) {
            voxel_gather_column(map, rows, x, y, &column);
            if (out.size() - used < voxel_column_bytes(map->depth))
                out.resize(2 * out.size());
            used =
                static_cast<size_t>(voxel_write_column(out.data() + used, &column, map->depth) - out.data());
        }
        ColumnBits* oldest = rows[0];
        rows[0] = rows[1];
        rows[1] = rows[2];
        rows[2] = oldest;
    }
    out.resize(used);
    return out;
}
