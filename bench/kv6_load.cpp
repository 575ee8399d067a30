// Parsing speed of kv6_load on a synthetic model: the surface shell of a 64 x 64 x 64 box.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "log.h"
#include "model.h"

// Builds a KV6 file image in memory, which the benchmark then passes to kv6_load in every
// iteration, so neither disk reads nor building the model are timed. One walk over the box fills
// two buffers, voxel records and column counts, because the file holds all the voxels before the
// counts.
static std::vector<uint8_t> shell_model(uint32_t n) {
    std::vector<uint8_t> voxels, columns;
    uint32_t count = 0;
    for (uint32_t x = 0; x < n; x++) {
        for (uint32_t y = 0; y < n; y++) {
            bool side = x == 0 || y == 0 || x == n - 1 || y == n - 1;
            uint16_t in_column = 0;
            for (uint32_t z = 0; z < n; z++) {
                // Columns on the border keep all n voxels, inner ones just their two ends: for n =
                // 64 that is 252 * 64 + 3844 * 2 = 23816 voxels.
                if (!side && z != 0 && z != n - 1)
                    continue;
                uint32_t color = (x * 4) | (y * 4) << 8 | (z * 4) << 16;
                uint16_t zz = static_cast<uint16_t>(z);
                uint8_t tail[2] = {0x3F, static_cast<uint8_t>(count)};
                voxels.insert(voxels.end(), reinterpret_cast<uint8_t*>(&color),
                              reinterpret_cast<uint8_t*>(&color) + 4);
                voxels.insert(voxels.end(), reinterpret_cast<uint8_t*>(&zz),
                              reinterpret_cast<uint8_t*>(&zz) + 2);
                voxels.insert(voxels.end(), tail, tail + 2);
                in_column++;
                count++;
            }
            // The count goes out low byte first, in two bytes.
            columns.push_back(static_cast<uint8_t>(in_column));
            columns.push_back(static_cast<uint8_t>(in_column >> 8));
        }
    }
    std::vector<uint8_t> file(32);
    memcpy(file.data(), "Kvxl", 4);
    const uint32_t header[3] = {n, n, n};
    memcpy(&file[4], header, 12);
    const float pivots[3] = {n / 2.0f, n / 2.0f, n / 2.0f};
    memcpy(&file[16], pivots, 12);
    // The total is known only after the walk, so it fills the last 4 of the 32 header bytes here.
    memcpy(&file[28], &count, 4);
    file.insert(file.end(), voxels.begin(), voxels.end());
    // One zeroed 4-byte entry per x; without them the column counts would start 4 * n bytes early.
    file.resize(file.size() + 4 * n, 0);
    file.insert(file.end(), columns.begin(), columns.end());
    return file;
}

static void BM_Kv6LoadShell(benchmark::State& state) {
    std::vector<uint8_t> file = shell_model(static_cast<uint32_t>(state.range(0)));
    KV6Model model;
    for (auto _ : state) {
        kv6_load(&model, file.data(), file.size());
        benchmark::DoNotOptimize(model.voxels.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
    state.counters["voxels"] = model.voxel_count;
}
BENCHMARK(BM_Kv6LoadShell)->Arg(16)->Arg(64);

BENCHMARK_MAIN();
