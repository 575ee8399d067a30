// The main thread's share of a join's rebuild: chunk_apply_results on 1,024 finished meshes (600
// quads each) and their overview patches, made on another thread as the meshing workers make
// them. Timed handed over one result a call (a main thread that keeps up with the workers, as
// in the join bench's loop) and all in one call (a frame that finds them waiting); the median
// of the rounds counts. Needs a display (run under xvfb-run).
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench_window.h"
#include "chunk.h"
#include "log.h"
#include "tesselator.h"
#include "texture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int BENCH_CHUNKS = CHUNK_COUNT_X * CHUNK_COUNT_Y;
constexpr int BENCH_QUADS = 600;
constexpr int BENCH_ROUNDS = 15;

// Every chunk's result, built on a thread of its own: the memory comes from another thread's
// heap, as a worker's does.
std::vector<ChunkResult> results_from_a_worker() {
    std::vector<ChunkResult> out;
    std::thread([&out] {
        Tesselator mesh;
        tesselator_create(&mesh, VERTEX_INT, 0);
        for (int q = 0; q < BENCH_QUADS; q++) {
            int16_t coords[12];
            tesselator_cube_face_coords(FACE_TOP, q % 16, q / 256, (q / 16) % 16, 1, coords);
            const uint32_t colours[4] = {0xFF336699u, 0xFF336699u, 0xFF336699u, 0xFF336699u};
            tesselator_addi(&mesh, coords, colours, nullptr);
        }
        for (int i = 0; i < BENCH_CHUNKS; i++) {
            ChunkResult r;
            r.chunk = &chunks[i / CHUNK_COUNT_X][i % CHUNK_COUNT_X];
            r.max_height = 10;
            tesselator_copy_exact(&mesh, &r.mesh);
            r.overview = static_cast<uint32_t*>(malloc(CHUNK_SIDE * CHUNK_SIDE * sizeof(uint32_t)));
            for (int p = 0; p < CHUNK_SIDE * CHUNK_SIDE; p++)
                r.overview[p] = 0xFF000000u | static_cast<uint32_t>(i);
            out.push_back(r);
        }
        tesselator_free(&mesh);
    }).join();
    return out;
}

// A first join: no chunk has a buffer yet, and what GL held is freed.
void forget_meshes() {
    bench_free_chunk_buffers();
    geometry_buffer_collect();
    glFinish();
    geometry_buffer_collect();
}

// Milliseconds inside chunk_apply_results to apply every result, `per_call` at a time.
double timed_apply(int per_call) {
    std::vector<ChunkResult> results = results_from_a_worker();
    double seconds = 0;
    for (size_t at = 0; at < results.size(); at += per_call) {
        size_t end = std::min(results.size(), at + static_cast<size_t>(per_call));
        queue_push_many(&chunk_result_queue, &results[at], static_cast<int>(end - at));
        auto start = Clock::now();
        chunk_apply_results();
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    forget_meshes();
    return seconds * 1e3;
}

}  // namespace

int main() {
    log_set_quiet(true);
    if (!bench_open_window("chunk apply bench")) {
        printf("FIGURE\tmain thread applying 1,024 chunk results\tnot measured: no display\t-\n");
        return 0;
    }
    chunk_init();
    for (int per_call : {1, BENCH_CHUNKS}) {
        std::vector<double> rounds;
        for (int i = 0; i < BENCH_ROUNDS; i++)
            rounds.push_back(timed_apply(per_call));
        std::sort(rounds.begin(), rounds.end());
        double median = rounds[rounds.size() / 2];
        printf("chunk apply, %d a call: median %.3f ms, best %.3f ms for %d results\n", per_call, median,
               rounds.front(), BENCH_CHUNKS);
        printf("FIGURE\tmain thread applying 1,024 chunk results, %s\t%.2f ms (%.2f us a chunk)\treported\n",
               per_call == 1 ? "one a call" : "all in one call", median, median * 1e3 / BENCH_CHUNKS);
    }
    return 0;
}
