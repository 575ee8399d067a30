// World timings: loading a generated map from VXL bytes next to inflating the same map's zlib
// stream (a joining player does both), a full solid-bitmap copy for the mesher, and collapse
// detection of a floating piece and of a grounded tower. Prints the best of several runs.
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chunk.h"
#include "log.h"
#include "map.h"
#include "mapgen.h"
#include "voxel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best time of `runs` calls of `body`, in milliseconds; `prepare` runs untimed before each.
template <typename Prepare, typename Body> double best_ms(int runs, Prepare prepare, Body body) {
    double best = 1e30;
    for (int i = 0; i < runs; i++) {
        prepare();
        auto start = Clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void drain_debris() {
    Debris d;
    while (queue_try_pop(&debris_queue, &d)) {
        ht_destroy(&d.blocks);
        tesselator_free(&d.mesh);
    }
}

}  // namespace

int main() {
    log_set_quiet(true);
    const int runs = 30;
    std::vector<uint8_t> vxl = mapgen_generate(1);

    // The zlib stream a server sends for this map.
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(6);
    std::vector<uint8_t> stream(libdeflate_zlib_compress_bound(compressor, vxl.size()));
    stream.resize(libdeflate_zlib_compress(compressor, vxl.data(), vxl.size(), stream.data(), stream.size()));
    libdeflate_free_compressor(compressor);
    libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
    std::vector<uint8_t> inflated(vxl.size());

    // Inflation and load alternate, so both see the same machine state.
    double inflate = 1e30, load = 1e30;
    for (int i = 0; i < runs; i++) {
        inflate =
            std::min(inflate, best_ms(
                                  1, [] {},
                                  [&] {
                                      size_t out = 0;
                                      if (libdeflate_zlib_decompress(
                                              decompressor, stream.data(), stream.size(), inflated.data(),
                                              inflated.size(), &out) != LIBDEFLATE_SUCCESS ||
                                          out != vxl.size())
                                          abort();
                                  }));
        VoxelMap map;
        load = std::min(load, best_ms(
                                  1, [] {},
                                  [&] {
                                      if (!voxel_create(&map, 512, 512, 64, inflated.data(), inflated.size()))
                                          abort();
                                  }));
        voxel_free(&map);
    }
    libdeflate_free_decompressor(decompressor);

    chunk_init();
    map_startup();
    map_replace(vxl.data(), vxl.size());
    double copy = best_ms(
        runs, [] {}, [] { free(map_copy_solids()); });

    // A floating slab of 100 x 100 blocks, the search visits all of it and removes it.
    auto build_slab = [] {
        drain_debris();
        for (int x = 150; x < 250; x++)
            for (int z = 150; z < 250; z++)
                map_put(x, 58, z, 0x808080);
    };
    double floating = best_ms(runs, build_slab, [] {
        if (map_collapse_check(200, 58, 200) != 1)
            abort();
    });
    drain_debris();

    // A tower standing on the ground, tested from its top: proven grounded without removing it.
    for (int y = 1; y <= 60; y++)
        map_put(300, y, 300, 0x404040);
    double tower = best_ms(
        runs, [] {},
        [] {
            if (map_collapse_check(300, 60, 300) != 0)
                abort();
        });

    printf("map: %zu VXL bytes, %zu bytes as zlib\n", vxl.size(), stream.size());
    printf("inflate zlib stream (libdeflate)    %8.3f ms\n", inflate);
    printf("load map from VXL bytes             %8.3f ms\n", load);
    printf("load / inflate                      %8.2f   (goal: at most 2.00)\n", load / inflate);
    printf("map_copy_solids                     %8.3f ms\n", copy);
    printf("collapse of a floating 10000-block piece %8.3f ms\n", floating);
    printf("collapse test of a grounded 60-high tower %7.3f ms\n", tower);
    // Tab-separated summary lines for scripts/bench.sh: name, value, ratio or goal.
    printf("FIGURE\tmap load / inflate\t%.2f / %.2f ms\t%.2f (goal <= 2.00)\n", load, inflate,
           load / inflate);
    printf("FIGURE\tmap_copy_solids\t%.3f ms\treported\n", copy);
    printf("FIGURE\tcollapse of a floating 10000-block piece\t%.3f ms\treported\n", floating);
    printf("FIGURE\tcollapse test of a grounded 60-high tower\t%.3f ms\treported\n", tower);
    return 0;
}
