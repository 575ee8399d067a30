// The voxel store: VXL reading and writing, the out-of-map rules and the exposed-colour rule.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "mapgen.h"
#include "voxel.h"

namespace {

// A store freed at the end of the test.
struct Store {
    VoxelMap map;
    int result = 0;
    Store(int width, int height, int depth, const std::vector<uint8_t>* data = nullptr) {
        result =
            voxel_create(&map, width, height, depth, data ? data->data() : nullptr, data ? data->size() : 0);
    }
    ~Store() { voxel_free(&map); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

// Appends one span: header, then the colour words given.
void span(std::vector<uint8_t>* out, int n, int s, int e, int a,
          std::initializer_list<uint32_t> colours = {}) {
    out->insert(out->end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(s), static_cast<uint8_t>(e),
                             static_cast<uint8_t>(a)});
    for (uint32_t c : colours)
        out->insert(out->end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                 static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24)});
}

bool has_record(const VoxelMap* map, int x, int y, int z) {
    const VoxelChunk* chunk = voxel_chunk_at(map, x, y);
    for (int i = 0; i < chunk->count; i++)
        if (chunk->records[i].key == voxel_key(x, y, z))
            return true;
    return false;
}

int total_records(const VoxelMap* map) {
    int n = 0;
    for (int i = 0; i < voxel_chunks_x(map) * voxel_chunks_y(map); i++)
        n += map->colour_chunks[i].count;
    return n;
}

// Every record lies in its own chunk inside the map, on a solid cell, in ascending key order.
void expect_records_sound(const VoxelMap* map) {
    for (int cy = 0; cy < voxel_chunks_y(map); cy++)
        for (int cx = 0; cx < voxel_chunks_x(map); cx++) {
            const VoxelChunk* chunk = &map->colour_chunks[cy * voxel_chunks_x(map) + cx];
            ASSERT_LE(chunk->count, chunk->capacity);
            for (int i = 0; i < chunk->count; i++) {
                uint32_t key = chunk->records[i].key;
                int x = voxel_key_x(key), y = voxel_key_y(key), z = voxel_key_z(key);
                ASSERT_LT(x, map->width);
                ASSERT_LT(y, map->height);
                ASSERT_LT(z, map->depth);
                ASSERT_EQ(x / 16, cx);
                ASSERT_EQ(y / 16, cy);
                ASSERT_TRUE(voxel_solid(map, x, y, z)) << x << "," << y << "," << z;
                if (i > 0) {
                    ASSERT_LT(chunk->records[i - 1].key, key);
                }
            }
        }
}

// Same solid cells, and the same colour for every cell that is exposed or has a record.
void expect_same_world(const VoxelMap* a, const VoxelMap* b) {
    ASSERT_EQ(voxel_solid_words(a), voxel_solid_words(b));
    ASSERT_EQ(0, memcmp(a->solid, b->solid, voxel_solid_words(a) * 4));
    for (int y = 0; y < a->height; y++)
        for (int x = 0; x < a->width; x++)
            for (int z = 0; z < a->depth; z++)
                if (voxel_solid(a, x, y, z) && (voxel_exposed(a, x, y, z) || has_record(a, x, y, z))) {
                    ASSERT_EQ(voxel_colour(a, x, y, z), voxel_colour(b, x, y, z))
                        << x << "," << y << "," << z;
                }
}

// Identical bitmaps and identical record arrays, chunk by chunk.
void expect_same_store(const VoxelMap* a, const VoxelMap* b) {
    ASSERT_EQ(voxel_solid_words(a), voxel_solid_words(b));
    ASSERT_EQ(0, memcmp(a->solid, b->solid, voxel_solid_words(a) * 4));
    ASSERT_EQ(voxel_chunks_x(a) * voxel_chunks_y(a), voxel_chunks_x(b) * voxel_chunks_y(b));
    for (int i = 0; i < voxel_chunks_x(a) * voxel_chunks_y(a); i++) {
        const VoxelChunk& ca = a->colour_chunks[i];
        const VoxelChunk& cb = b->colour_chunks[i];
        ASSERT_EQ(ca.count, cb.count) << "chunk " << i;
        ASSERT_EQ(0, memcmp(ca.records, cb.records, sizeof(VoxelRecord) * ca.count)) << "chunk " << i;
    }
}

}  // namespace

TEST(Voxel, EmptyWorldIsOneFloorLayerWithDefaultColours) {
    Store s(512, 512, 64);
    ASSERT_EQ(1, s.result);
    long solid = 0;
    for (size_t i = 0; i < voxel_solid_words(&s.map); i++)
        solid += __builtin_popcount(s.map.solid[i]);
    EXPECT_EQ(262144, solid);
    EXPECT_EQ(262144, total_records(&s.map));
    for (int i = 0; i < 32 * 32; i++)
        for (int r = 0; r < s.map.colour_chunks[i].count; r++) {
            ASSERT_EQ(63, voxel_key_z(s.map.colour_chunks[i].records[r].key));
            ASSERT_EQ(VOXEL_DEFAULT_COLOUR, s.map.colour_chunks[i].records[r].colour);
        }
    EXPECT_TRUE(voxel_solid(&s.map, 511, 511, 63));
    EXPECT_FALSE(voxel_solid(&s.map, 511, 511, 62));
}

TEST(Voxel, OutsideTheMap) {
    Store s(512, 512, 64);
    struct Case {
        int x, y, z, solid;
    } cases[] = {
        {-1, 0, 0, 1}, {512, 0, 0, 1}, {0, -1, 0, 1},  {0, 512, 0, 1},
        {0, 0, 64, 1}, {0, 0, -1, 0},  {-1, 0, -1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.solid, voxel_solid(&s.map, c.x, c.y, c.z)) << c.x << "," << c.y << "," << c.z;
        EXPECT_EQ(0u, voxel_colour(&s.map, c.x, c.y, c.z));
        voxel_put(&s.map, c.x, c.y, c.z, 0x123456);  // ignored
        voxel_clear(&s.map, c.x, c.y, c.z);
    }
    EXPECT_EQ(262144, total_records(&s.map));
}

TEST(Voxel, ReadsOneSpanColumn) {
    std::vector<uint8_t> data;
    span(&data, 0, 10, 12, 0, {0xAA000001, 0x000002, 0x000003});
    Store s(1, 1, 64, &data);
    ASSERT_EQ(1, s.result);
    for (int z = 0; z < 10; z++)
        EXPECT_FALSE(voxel_solid(&s.map, 0, 0, z)) << z;
    EXPECT_EQ(0xAA000001u, voxel_colour(&s.map, 0, 0, 10));  // the fourth byte is kept
    EXPECT_EQ(0x000003u, voxel_colour(&s.map, 0, 0, 12));
    for (int z = 13; z < 64; z++) {
        EXPECT_TRUE(voxel_solid(&s.map, 0, 0, z)) << z;
        EXPECT_FALSE(has_record(&s.map, 0, 0, z)) << z;
    }
    EXPECT_EQ(3, total_records(&s.map));
}

TEST(Voxel, ReadsTwoRunColumnWithUncolouredMiddle) {
    // Air 0..4, top run 5..6, solid 7..17, bottom run 18..19, air 20..24, last top run 25.
    std::vector<uint8_t> data;
    span(&data, 5, 5, 6, 0, {0x10, 0x11, 0x18, 0x19});
    span(&data, 0, 25, 25, 20, {0x25});
    Store s(1, 1, 64, &data);
    ASSERT_EQ(1, s.result);
    struct Case {
        int z, solid;
        uint32_t colour;
    } cases[] = {
        {4, 0, 0},
        {5, 1, 0x10},
        {6, 1, 0x11},
        {7, 1, VOXEL_DEFAULT_COLOUR},
        {17, 1, VOXEL_DEFAULT_COLOUR},
        {18, 1, 0x18},
        {19, 1, 0x19},
        {20, 0, 0},
        {24, 0, 0},
        {25, 1, 0x25},
        {26, 1, VOXEL_DEFAULT_COLOUR},
        {63, 1, VOXEL_DEFAULT_COLOUR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.solid, voxel_solid(&s.map, 0, 0, c.z)) << "z " << c.z;
        EXPECT_EQ(c.colour, voxel_colour(&s.map, 0, 0, c.z)) << "z " << c.z;
    }
    EXPECT_EQ(5, total_records(&s.map));
}

TEST(Voxel, TruncatedDataKeepsWhatWasReadAndLeavesTheRestSolid) {
    // Two columns: the first complete, the second cut at every possible length.
    std::vector<uint8_t> full;
    span(&full, 0, 3, 3, 0, {0x33});
    size_t first_column = full.size();
    span(&full, 3, 8, 8, 0, {0x88, 0x99});
    span(&full, 0, 20, 21, 10, {0x20, 0x21});
    for (size_t length = first_column; length < full.size(); length++) {
        std::vector<uint8_t> data(full.begin(), full.begin() + length);
        Store s(2, 1, 64, &data);
        EXPECT_EQ(0, s.result) << "length " << length;
        EXPECT_FALSE(voxel_solid(&s.map, 0, 0, 2));
        EXPECT_EQ(0x33u, voxel_colour(&s.map, 0, 0, 3));
        expect_records_sound(&s.map);
    }
    std::vector<uint8_t> cut(full.begin(), full.begin() + first_column + 2);
    Store s(2, 1, 64, &cut);
    for (int z = 0; z < 64; z++) {
        EXPECT_TRUE(voxel_solid(&s.map, 1, 0, z));
        EXPECT_EQ(VOXEL_DEFAULT_COLOUR, voxel_colour(&s.map, 1, 0, z));
    }
    Store whole(2, 1, 64, &full);
    EXPECT_EQ(1, whole.result);
    EXPECT_FALSE(voxel_solid(&whole.map, 1, 0, 15));
    EXPECT_EQ(0x99u, voxel_colour(&whole.map, 1, 0, 9));
}

TEST(Voxel, ContradictorySpansFailWithoutStrayRecords) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    auto add = [&cases](const char* name, auto build) {
        Case c{name, {}};
        build(&c.data);
        // Pad so that no length check stops the read first.
        c.data.resize(c.data.size() + 64, 0);
        cases.push_back(c);
    };
    add("top run past its span", [](std::vector<uint8_t>* d) {
        span(d, 2, 0, 5, 0, {1});
        span(d, 0, 40, 40, 30, {2});
    });
    add("bottom run above the top", [](std::vector<uint8_t>* d) {
        span(d, 6, 0, 0, 0, {1, 2, 3, 4, 5});
        span(d, 0, 3, 3, 2, {6});
    });
    add("top run below the bottom", [](std::vector<uint8_t>* d) { span(d, 0, 62, 70, 0); });
    add("bottom run below the bottom", [](std::vector<uint8_t>* d) {
        span(d, 3, 0, 0, 0, {1, 2});
        span(d, 0, 80, 80, 70);
    });
    add("E far below S with N set", [](std::vector<uint8_t>* d) {
        span(d, 3, 20, 2, 0, {1, 2});
        span(d, 0, 40, 40, 30, {2});
    });
    add("E far below S in the last span", [](std::vector<uint8_t>* d) { span(d, 0, 30, 2, 0); });
    add("span overlapping the one before", [](std::vector<uint8_t>* d) {
        span(d, 2, 10, 10, 0, {1});
        span(d, 0, 8, 12, 5, {2, 3, 4, 5, 6});
    });
    add("bottom run over the top run", [](std::vector<uint8_t>* d) {
        span(d, 4, 10, 11, 0, {1, 2, 3});
        span(d, 0, 20, 20, 12, {4});
    });
    for (const Case& c : cases) {
        VoxelMap map;
        EXPECT_EQ(0, voxel_create(&map, 2, 1, 64, c.data.data(), c.data.size())) << c.name;
        expect_records_sound(&map);
        voxel_free(&map);
    }
}

// The starts of the first `count` columns of intact VXL data.
std::vector<size_t> column_starts(const std::vector<uint8_t>& data, size_t count) {
    std::vector<size_t> starts;
    size_t p = 0;
    while (starts.size() < count) {
        starts.push_back(p);
        while (data[p] != 0)
            p += 4 * size_t(data[p]);
        p += 4 + 4 * size_t(data[p + 2] - data[p + 1] + 1);
    }
    return starts;
}

// A large map is reloaded in bands of chunk rows on several threads. Damage anywhere (a cut, a span
// that contradicts itself, which the header walk that places the bands passes over, a header
// that sends the walk astray) gives the same store and result as the read in one pass.
TEST(Voxel, ReadingOnThreadsGivesTheStoreOfOnePass) {
    std::vector<uint8_t> vxl = mapgen_generate(4);
    std::vector<size_t> starts = column_starts(vxl, 512 * 512);
    auto column = [&](int x, int y) { return starts[size_t(y) * 512 + x]; };
    struct Case {
        const char* what;
        size_t length;  // of the data kept
        size_t at;      // byte changed, or SIZE_MAX
        uint8_t value;
    };
    const size_t n = vxl.size();
    const Case cases[] = {
        {"intact", n, SIZE_MAX, 0},
        {"cut in the first band", column(100, 3) + 2, SIZE_MAX, 0},
        {"cut where a band starts", column(0, 16 * 9), SIZE_MAX, 0},
        {"cut in the last column", n - 1, SIZE_MAX, 0},
        {"end above start with more spans, band 10", n, column(7, 16 * 10 + 5) + 2, 0},
        {"more spans than the column has, band 20", n, column(300, 16 * 20) + 0, 200},
        {"start below the end, last column", n, column(511, 511) + 1, 255},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data(vxl.begin(), vxl.begin() + c.length);
        if (c.at != SIZE_MAX)
            data[c.at] = c.value;
        Store one(512, 512, 64, &data);
        voxel_set_read_threads(8);
        VoxelMap banded;
        int result = voxel_reload(&banded, 512, 512, 64, data.data(), data.size());
        EXPECT_EQ(one.result, result) << c.what;
        EXPECT_EQ(one.result, c.length == n && c.at == SIZE_MAX) << c.what;
        expect_same_store(&one.map, &banded);
        expect_records_sound(&banded);
        voxel_free(&banded);
    }
}

// The bands are read while the walk over the span headers is still placing the later ones, so
// the readers wait on it: a walk that stops early (data cut in the first band or where a band
// starts) must release every waiting reader, and no reader may start a band before its start is
// placed. Several rounds on each case, more readers than the walk can keep ahead of at first.
TEST(VoxelReadConcurrency, ReadersWaitingOnTheHeaderWalkGiveTheStoreOfOnePass) {
    std::vector<uint8_t> vxl;
    {
        Store s(256, 256, 64);  // 16 bands, the smallest map read on threads
        for (int y = 0; y < 256; y++)
            for (int x = (y * 7) % 5; x < 256; x += 3)
                voxel_put(&s.map, x, y, 40 + (x ^ y) % 20, 0x102030u + uint32_t(x + y));
        vxl = voxel_write(&s.map);
    }
    std::vector<size_t> starts = column_starts(vxl, 256 * 256);
    const struct {
        const char* what;
        size_t length;
    } cases[] = {
        {"intact", vxl.size()},
        {"cut in the first band", starts[256 * 2 + 9] + 3},
        {"cut where band 1 starts", starts[256 * 16]},
        {"cut where the last band starts", starts[256 * 240]},
    };
    voxel_set_read_threads(8);
    for (const auto& c : cases) {
        std::vector<uint8_t> data(vxl.begin(), vxl.begin() + std::ptrdiff_t(c.length));
        Store one(256, 256, 64, &data);
        EXPECT_EQ(one.result, c.length == vxl.size()) << c.what;
        for (int round = 0; round < 4; round++) {
            VoxelMap banded;
            EXPECT_EQ(one.result, voxel_reload(&banded, 256, 256, 64, data.data(), data.size())) << c.what;
            expect_same_store(&one.map, &banded);
            voxel_free(&banded);
        }
    }
}

// Reloading a map of the same size reuses the store, and leaves no trace of the map before.
TEST(Voxel, ReloadGivesTheStoreOfAFreshRead) {
    std::vector<uint8_t> noisy;  // records past the slab's first step in every chunk
    {
        Store s(512, 512, 64);
        for (int z = 60; z > 20; z -= 2)
            for (int y = 0; y < 512; y += 3)
                for (int x = 0; x < 512; x += 3)
                    voxel_put(&s.map, x, y, z, 0x123456u + z);
        noisy = voxel_write(&s.map);
    }
    std::vector<uint8_t> generated = mapgen_generate(5);
    VoxelMap reused;
    ASSERT_EQ(1, voxel_reload(&reused, 512, 512, 64, noisy.data(), noisy.size())) << "from an empty map";
    for (const auto* data : {&generated, &noisy, &generated}) {
        ASSERT_EQ(1, voxel_reload(&reused, 512, 512, 64, data->data(), data->size()));
        Store fresh(512, 512, 64, data);
        expect_same_store(&fresh.map, &reused);
    }
    ASSERT_EQ(1, voxel_reload(&reused, 64, 64, 32, nullptr, 0)) << "another size";
    Store floor(64, 64, 32);
    expect_same_store(&floor.map, &reused);
    voxel_free(&reused);
}

TEST(Voxel, UnusableSizesGiveAnEmptyMap) {
    for (int depth : {0, 257}) {
        VoxelMap map;
        EXPECT_EQ(0, voxel_create(&map, 4, 4, depth, nullptr, 0));
        EXPECT_EQ(nullptr, map.solid);
        EXPECT_EQ(0u, voxel_colour(&map, 0, 0, 0));
        voxel_put(&map, 0, 0, 0, 1);
        voxel_free(&map);
    }
}

TEST(Voxel, ClearingRevealsDefaultColourOnBuriedNeighbours) {
    // A solid block of 3 x 3 columns filled from z = 10 down, coloured 0x11 where exposed.
    std::vector<uint8_t> data;
    for (int i = 0; i < 9; i++)
        span(&data, 0, 10, 10, 0, {0x11});
    Store s(3, 3, 64, &data);
    ASSERT_EQ(1, s.result);
    ASSERT_FALSE(has_record(&s.map, 1, 1, 11));
    voxel_clear(&s.map, 1, 1, 10);
    EXPECT_FALSE(voxel_solid(&s.map, 1, 1, 10));
    EXPECT_FALSE(has_record(&s.map, 1, 1, 10));
    EXPECT_TRUE(has_record(&s.map, 1, 1, 11));
    EXPECT_EQ(VOXEL_DEFAULT_COLOUR, voxel_colour(&s.map, 1, 1, 11));
    // Side neighbours were exposed already and keep their colour.
    EXPECT_EQ(0x11u, voxel_colour(&s.map, 0, 1, 10));
    // Digging on: the cell below the second hole shows the default colour, never 0x11.
    voxel_put(&s.map, 1, 1, 12, 0x55);  // buried: nothing changes
    EXPECT_FALSE(has_record(&s.map, 1, 1, 12));
    voxel_clear(&s.map, 1, 1, 11);
    EXPECT_EQ(VOXEL_DEFAULT_COLOUR, voxel_colour(&s.map, 1, 1, 12));
    expect_records_sound(&s.map);
}

TEST(Voxel, PuttingIntoAHoleBuriesItsNeighbours) {
    std::vector<uint8_t> data;
    for (int i = 0; i < 9; i++)
        span(&data, 0, 10, 10, 0, {0x11});
    Store s(3, 3, 64, &data);
    // Dig a one-cell hole at (1, 1, 12) and open it from above; then close it again.
    voxel_clear(&s.map, 1, 1, 10);
    voxel_clear(&s.map, 1, 1, 11);
    voxel_clear(&s.map, 1, 1, 12);
    voxel_put(&s.map, 1, 1, 11, 0x22);
    voxel_put(&s.map, 1, 1, 10, 0x22);
    // The hole at z = 12 is now enclosed on all six sides; its neighbours have records.
    ASSERT_TRUE(has_record(&s.map, 1, 1, 13));
    ASSERT_TRUE(has_record(&s.map, 0, 1, 12));
    voxel_put(&s.map, 1, 1, 12, 0x77);
    EXPECT_EQ(0x77u, voxel_colour(&s.map, 1, 1, 12));
    EXPECT_TRUE(has_record(&s.map, 1, 1, 12));  // the new cell keeps its record
    EXPECT_FALSE(has_record(&s.map, 1, 1, 13));
    EXPECT_FALSE(has_record(&s.map, 1, 1, 11));
    // (0, 1, 12) is at the map's side, which counts as solid: buried now.
    EXPECT_FALSE(has_record(&s.map, 0, 1, 12));
    EXPECT_FALSE(has_record(&s.map, 1, 0, 12));
    // Putting a new colour on a buried cell changes nothing.
    voxel_put(&s.map, 1, 1, 13, 0x99);
    EXPECT_EQ(VOXEL_DEFAULT_COLOUR, voxel_colour(&s.map, 1, 1, 13));
    EXPECT_FALSE(has_record(&s.map, 1, 1, 13));
    // Putting on an exposed cell recolours it.
    voxel_put(&s.map, 1, 1, 10, 0x33);
    EXPECT_EQ(0x33u, voxel_colour(&s.map, 1, 1, 10));
    expect_records_sound(&s.map);
}

TEST(Voxel, RecordArraysGrowAndShrinkInStepsWithHysteresis) {
    Store s(16, 16, 64);
    VoxelChunk* chunk = &s.map.colour_chunks[0];
    ASSERT_EQ(256, chunk->count);
    ASSERT_EQ(512, chunk->capacity);
    // Layers at even z with air between: every cell stays exposed and keeps its record.
    std::vector<int> cells;
    for (int z = 0; z <= 58 && chunk->count < 1536; z += 2)
        for (int i = 0; i < 256 && chunk->count < 1536; i++) {
            voxel_put(&s.map, i % 16, i / 16, z, 0x40);
            cells.push_back(i + 256 * z);
        }
    EXPECT_EQ(1536, chunk->count);
    EXPECT_EQ(1536, chunk->capacity);
    auto clear_last = [&]() {
        int c = cells.back();
        cells.pop_back();
        voxel_clear(&s.map, c % 16, (c % 256) / 16, c / 256);
    };
    while (chunk->count > 513)
        clear_last();
    EXPECT_EQ(1536, chunk->capacity);
    clear_last();
    EXPECT_EQ(512, chunk->count);
    EXPECT_EQ(1024, chunk->capacity);
    expect_records_sound(&s.map);
}

TEST(Voxel, WriterRoundTripsEditedWorlds) {
    // A hand-edited world with overhangs, tunnels, a floating block, a column of air to the
    // bottom and coloured cells in the middle of solid runs.
    std::vector<uint8_t> data;
    for (int i = 0; i < 16 * 16; i++)
        span(&data, 0, 30 + i % 5, 30 + i % 5, 0, {0x100u + i});
    Store a(16, 16, 64, &data);
    ASSERT_EQ(1, a.result);
    for (int z = 40; z < 64; z++)
        voxel_clear(&a.map, 3, 3, z);  // a shaft to the bottom
    for (int x = 0; x < 16; x++)
        voxel_clear(&a.map, x, 8, 45);      // a tunnel through the ground: side-exposed cells
    voxel_put(&a.map, 5, 5, 10, 0xABCDEF);  // floating
    voxel_put(&a.map, 6, 6, 20, 0x123456);  // floating pillar of three
    voxel_put(&a.map, 6, 6, 21, 0x123457);
    voxel_put(&a.map, 6, 6, 22, 0x123458);
    for (int y = 0; y < 16; y++)
        voxel_put(&a.map, 10, y, 25, 0xFF000000u | y);  // a wall with the fourth byte set
    std::vector<uint8_t> first = voxel_write(&a.map);
    Store b(16, 16, 64, &first);
    ASSERT_EQ(1, b.result);
    expect_same_world(&a.map, &b.map);
    expect_records_sound(&b.map);
    EXPECT_EQ(first, voxel_write(&b.map));
}

TEST(Voxel, WriterKeepsColoursOfFileCellsAndOfExposedCellsWithoutRecords) {
    // A truncated read leaves exposed cells without records: written with the default colour.
    std::vector<uint8_t> data;
    span(&data, 5, 5, 6, 0, {0x10, 0x11, 0x18, 0x19});
    span(&data, 0, 25, 25, 20, {0x25});
    data.push_back(0);  // the second column is cut short
    Store a(2, 1, 64, &data);
    ASSERT_EQ(0, a.result);
    std::vector<uint8_t> bytes = voxel_write(&a.map);
    Store b(2, 1, 64, &bytes);
    ASSERT_EQ(1, b.result);
    expect_same_world(&a.map, &b.map);
    EXPECT_TRUE(has_record(&b.map, 1, 0, 0));
}

TEST(Voxel, GeneratedMapRoundTripsThroughVxl) {
    // A generated store has records on exactly its exposed cells, so every pass through VXL
    // must give back the very same bitmap and records.
    VoxelMap generated;
    mapgen_build(&generated, 7);
    std::vector<uint8_t> first = voxel_write(&generated);
    Store a(512, 512, 64, &first);
    ASSERT_EQ(1, a.result);
    expect_same_store(&generated, &a.map);
    std::vector<uint8_t> second = voxel_write(&a.map);
    Store b(512, 512, 64, &second);
    ASSERT_EQ(1, b.result);
    expect_same_store(&a.map, &b.map);
    EXPECT_EQ(first, second);
    voxel_free(&generated);
}

TEST(Voxel, DenseGridGivesRecordsToExposedCellsOnly) {
    // A 2 x 1 x 4 grid: column 0 solid from z = 1, column 1 solid at z = 3 only.
    std::vector<uint32_t> cells(2 * 4, 0);
    for (int z = 1; z < 4; z++)
        cells[z] = VOXEL_CELL_SOLID | (0x10 + z);
    cells[4 + 3] = VOXEL_CELL_SOLID | 0x77;
    VoxelMap map;
    ASSERT_EQ(1, voxel_create_dense(&map, 2, 1, 4, cells.data()));
    EXPECT_FALSE(voxel_solid(&map, 0, 0, 0));
    EXPECT_EQ(0x11u, voxel_colour(&map, 0, 0, 1));
    EXPECT_EQ(0x12u, voxel_colour(&map, 0, 0, 2));  // exposed towards column 1
    EXPECT_FALSE(has_record(&map, 0, 0, 3));        // buried: beside column 1's cell, the map side
    EXPECT_EQ(0x77u, voxel_colour(&map, 1, 0, 3));
    EXPECT_EQ(3, total_records(&map));
    expect_records_sound(&map);
    voxel_free(&map);
}
