// Chunk meshing and drawing: on generated maps and the worst-case noisy map (written by the
// noisy_map tool, whose path is the first argument), a full rebuild of the client's mesher
// against the literal design's (reference_mesher.h) with 1 and 8 workers each, rounds
// alternating, after checking that both give the same quads in every chunk; on the generated map
// also the pool's parallel efficiency, the worker's bitmap copy (window against whole), one
// rebuild after a block change, and the frame time of chunk_draw_visible against one bare buffer
// of the same quads. Needs a display for the drawing part (run under Xvfb); prints figures and
// ratios.
#include <GL/glew.h>
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "log.h"
#include "map.h"
#include "mapgen.h"
#include "file.h"
#include "reference_mesher.h"
#include "matrix.h"
#include "tesselator.h"
#include "texture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CHUNKS = CHUNK_COUNT_X * CHUNK_COUNT_Y;
constexpr int WINDOW_W = 800, WINDOW_H = 600;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Pushes every chunk and waits until all meshes are ready; returns the seconds taken. The
// results are freed as they arrive (in the client that is the upload's part), or kept in `keep`.
double timed_rebuild(std::vector<ChunkResult>* keep) {
    auto start = Clock::now();
    chunk_rebuild_all();
    ChunkResult result;
    for (int i = 0; i < CHUNKS; i++) {
        queue_pop(&chunk_result_queue, &result);
        if (keep)
            keep->push_back(result);
        else
            chunk_result_free(&result);
    }
    return seconds_since(start);
}

// The literal design's workers, on queues of their own.
BlockingQueue& reference_work = *new BlockingQueue;
BlockingQueue& reference_results = *new BlockingQueue;

void reference_worker() {
    for (;;) {
        ChunkWorkItem item;
        queue_pop(&reference_work, &item);
        ChunkResult result;
        reference_mesher::build(&item, settings.ambient_occlusion, &result);
        queue_push(&reference_results, &result);
    }
}

double timed_reference_rebuild() {
    auto start = Clock::now();
    for (int y = 0; y < CHUNK_COUNT_Y; y++)
        for (int x = 0; x < CHUNK_COUNT_X; x++) {
            ChunkWorkItem item = {x, y, &chunks[y][x], settings.ambient_occlusion};
            queue_push(&reference_work, &item);
        }
    ChunkResult result;
    for (int i = 0; i < CHUNKS; i++) {
        queue_pop(&reference_results, &result);
        chunk_result_free(&result);
    }
    return seconds_since(start);
}

// Chunks whose meshes differ between the client's mesher and the literal design (quad count
// or checksum), with the ambient occlusion setting in force; `quads` receives the total.
int mesh_differences(long* quads) {
    int differ = 0;
    long total = 0;
    for (int y = 0; y < CHUNK_COUNT_Y; y++)
        for (int x = 0; x < CHUNK_COUNT_X; x++) {
            ChunkWorkItem item = {x, y, &chunks[y][x], settings.ambient_occlusion};
            ChunkResult mine, literal;
            chunk_build(&item, CHUNK_COPY_WINDOW, &mine);
            reference_mesher::build(&item, settings.ambient_occlusion, &literal);
            differ +=
                mine.mesh.quad_count != literal.mesh.quad_count || mine.max_height != literal.max_height ||
                reference_mesher::mesh_checksum(&mine.mesh) != reference_mesher::mesh_checksum(&literal.mesh);
            total += mine.mesh.quad_count;
            chunk_result_free(&mine);
            chunk_result_free(&literal);
        }
    *quads = total;
    return differ;
}

int workers_started = 0, reference_workers_started = 0;

void workers_up_to(int count) {
    for (; workers_started < count; workers_started++)
        std::thread(chunk_worker).detach();
    for (; reference_workers_started < count; reference_workers_started++)
        std::thread(reference_worker).detach();
}

// Loads the map; the rebuild map_replace queues is dropped before any worker runs, or else waited
// for, so that none of its meshes is taken for a timed rebuild's.
void load_map(const std::vector<uint8_t>& vxl) {
    map_replace(vxl.data(), vxl.size());
    if (workers_started == 0) {
        queue_clear(&chunk_work_queue);
        return;
    }
    ChunkResult result;
    for (int i = 0; i < CHUNKS; i++) {
        queue_pop(&chunk_result_queue, &result);
        chunk_result_free(&result);
    }
}

// Checks, on the map loaded now, that the client's mesher and the literal design give the same
// quads in every chunk, with either ambient occlusion setting.
void check_meshes(const char* map_name) {
    int ao = settings.ambient_occlusion;
    int differ = 0;
    long quads = 0;
    for (int setting : {0, 1}) {
        settings.ambient_occlusion = setting;
        differ += mesh_differences(&quads);
    }
    settings.ambient_occlusion = ao;
    printf(
        "%s: %ld quads; chunks whose meshes differ from the literal design's (both occlusion settings): %d\n",
        map_name, quads, differ);
    printf("FIGURE\tmesh checksums, client / literal design (%s, %ld quads)\t%s\t%s\n", map_name, quads,
           differ ? "differ" : "equal in all 1,024 chunks",
           differ ? "FAILED (goal: equal)" : "equal (goal: equal)");
}

// The client's full rebuild against the literal design's on the map loaded now, with `workers`
// workers each; rounds alternate and the best of each counts.
void compare_with_literal(const char* map_name, int workers, int rounds, double goal) {
    workers_up_to(workers);
    timed_rebuild(nullptr);  // warm-up
    timed_reference_rebuild();
    double mine = 1e9, literal = 1e9;
    for (int round = 0; round < rounds; round++) {
        mine = std::min(mine, timed_rebuild(nullptr));
        literal = std::min(literal, timed_reference_rebuild());
    }
    const char* plural = workers == 1 ? "" : "s";
    printf("%s, %d worker%s: full rebuild %.1f ms, literal design %.1f ms, ratio %.2f (goal <= %.1f)\n",
           map_name, workers, plural, mine * 1e3, literal * 1e3, mine / literal, goal);
    printf("FIGURE\tfull rebuild / literal design, %s, %d worker%s\t%.1f / %.1f ms\t%.2f (goal <= %.1f)\n",
           map_name, workers, plural, mine * 1e3, literal * 1e3, mine / literal, goal);
}

double best_rebuild(int rounds) {
    double best = 1e9;
    for (int i = 0; i < rounds; i++)
        best = std::min(best, timed_rebuild(nullptr));
    return best;
}

// Mean seconds of one job over every chunk, for a bitmap copy mode.
double job_seconds(int copy_mode, long* quads) {
    auto start = Clock::now();
    long total = 0;
    for (int y = 0; y < CHUNK_COUNT_Y; y++) {
        for (int x = 0; x < CHUNK_COUNT_X; x++) {
            ChunkWorkItem item = {x, y, &chunks[y][x], 0};
            ChunkResult r;
            chunk_build(&item, copy_mode, &r);
            total += r.mesh.quad_count;
            chunk_result_free(&r);
        }
    }
    if (quads)
        *quads = total;
    return seconds_since(start) / CHUNKS;
}

// The worker's bitmap copy and the full rebuild with one worker; then, with the pool started,
// its parallel efficiency. Two calls: with one worker running, then after it.
void report_rebuilds(int cores, bool pool_phase) {
    static double one = 0, window_job = 0;
    int pool = chunk_worker_count(cores);
    if (!pool_phase) {
        long quads = 0;
        double whole_job = job_seconds(CHUNK_COPY_WHOLE, &quads);
        window_job = job_seconds(CHUNK_COPY_WINDOW, nullptr);
        printf("mesh: %ld quads over %d chunks\n", quads, CHUNKS);
        printf("one job, whole-bitmap copy:  %8.3f ms\n", whole_job * 1e3);
        printf("one job, window copy:        %8.3f ms   (%.2fx faster)\n", window_job * 1e3,
               whole_job / window_job);
        printf("FIGURE\tmesh job, window / whole-bitmap copy\t%.3f / %.3f ms\t%.2f\n", window_job * 1e3,
               whole_job * 1e3, window_job / whole_job);
        workers_up_to(1);
        timed_rebuild(nullptr);  // warm-up
        one = best_rebuild(5);
        printf("full rebuild, 1 worker:      %8.1f ms   (the jobs alone on this thread: %.1f ms)\n",
               one * 1e3, window_job * CHUNKS * 1e3);
        return;
    }
    workers_up_to(pool);
    timed_rebuild(nullptr);
    double many = best_rebuild(5);
    double speedup = one / many;
    printf(
        "full rebuild, %2d workers:    %8.1f ms   speed-up %.2f, parallel efficiency %.2f (goal >= 0.70)\n",
        pool, many * 1e3, speedup, speedup / pool);
    printf("  against the jobs alone:    parallel efficiency %.2f\n", window_job * CHUNKS / many / pool);
    printf(
        "FIGURE\tfull rebuild, %d workers / 1 worker\t%.1f / %.1f ms\tparallel efficiency %.2f (goal >= "
        "0.70)\n",
        pool, many * 1e3, one * 1e3, speedup / pool);
}

void report_block_change() {
    // A block on top of the terrain in the middle of the map, placed and removed in turn.
    int x = 260, z = 250, y = 63;
    while (y > 0 && map_is_empty(x, y - 1, z))
        y--;
    const int rounds = 200;
    double total = 0, build = 0;
    for (int i = 0; i < rounds; i++) {
        auto start = Clock::now();
        map_put(x, y, z, i % 2 ? MAP_AIR : 0x2040E0);
        chunk_queue_dirty();
        ChunkResult r;
        queue_pop(&chunk_result_queue, &r);
        total += seconds_since(start);
        chunk_result_free(&r);
        ChunkWorkItem item = {x / 16, z / 16, &chunks[z / 16][x / 16], 0};
        start = Clock::now();
        chunk_build(&item, CHUNK_COPY_WINDOW, &r);
        build += seconds_since(start);
        chunk_result_free(&r);
    }
    printf("block change to mesh ready:  %8.3f ms   (the job alone %.3f ms)\n", total / rounds * 1e3,
           build / rounds * 1e3);
    printf("FIGURE\tblock change to mesh ready / the job alone\t%.3f / %.3f ms\t%.2f\n", total / rounds * 1e3,
           build / rounds * 1e3, total / build);
}

bool open_window() {
    if (!glfwInit())
        return false;
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    GLFWwindow* window = glfwCreateWindow(WINDOW_W, WINDOW_H, "render bench", nullptr, nullptr);
    if (!window)
        return false;
    glfwMakeContextCurrent(window);
    glfwSwapInterval(0);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        return false;
    glViewport(0, 0, WINDOW_W, WINDOW_H);
    gl_capabilities_check();
    return true;
}

void set_view() {
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(70, float(WINDOW_W) / WINDOW_H, 0.1f, settings.view_distance + 64);
    matrix_upload_p();
    matrix_select(&matrix_view);
    matrix_identity();
    float dir[3] = {sinf(camera_rot_x) * sinf(camera_rot_y), cosf(camera_rot_y),
                    cosf(camera_rot_x) * sinf(camera_rot_y)};
    matrix_look_at(camera_x, camera_y, camera_z, camera_x + dir[0], camera_y + dir[1], camera_z + dir[2], 0,
                   1, 0);
    matrix_select(&matrix_model);
    matrix_identity();
    matrix_upload();
    frustum_extract();
}

// Deep copy of a batch's quads, shifted by whole map widths.
void append_shifted(Tesselator* out, const Tesselator& in, int shift_x, int shift_z) {
    const int16_t* v = static_cast<const int16_t*>(in.vertices);
    for (int q = 0; q < in.quad_count; q++) {
        int16_t coords[12];
        for (int i = 0; i < 12; i++)
            coords[i] = static_cast<int16_t>(v[q * 12 + i] + (i % 3 == 0   ? shift_x
                                                              : i % 3 == 2 ? shift_z
                                                                           : 0));
        tesselator_addi(out, coords, in.colors + q * 4, nullptr);
    }
}

double frame_seconds(void (*draw)(), int frames) {
    for (int i = 0; i < 5; i++) {  // warm-up
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        glFinish();
    }
    auto start = Clock::now();
    for (int i = 0; i < frames; i++) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw();
        glFinish();
    }
    return seconds_since(start) / frames;
}

GeometryBuffer bare_buffer;

void draw_chunks() {
    matrix_upload();
    chunk_draw_visible();
}

void draw_bare() {
    matrix_upload();
    geometry_buffer_draw(&bare_buffer, GEOMETRY_INT_QUADS);
}

void report_drawing() {
    if (!open_window()) {
        printf("drawing: skipped, no display (run under xvfb-run)\n");
        printf("FIGURE\tchunk_draw_visible / bare buffer\tskipped: no display\t-\n");
        return;
    }
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    std::vector<ChunkResult> results;
    timed_rebuild(&results);
    // Keep CPU copies of the meshes, then apply the results the normal way.
    std::vector<Tesselator> meshes(CHUNKS);
    for (ChunkResult& r : results) {
        Tesselator& copy = meshes[r.chunk->y * CHUNK_COUNT_X + r.chunk->x];
        tesselator_create(&copy, VERTEX_INT, 0);
        append_shifted(&copy, r.mesh, 0, 0);
        queue_push(&chunk_result_queue, &r);
    }
    while (queue_count(&chunk_result_queue) > 0)  // a frame uploads a bounded number of quads
        chunk_apply_results();

    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_FLAT);
    const struct {
        const char* name;
        float x, y, z, rot_x, rot_y;
    } views[] = {
        {"spectator high over the centre", 256, 90, 256, 0.6f, 2.4f},
        {"on the ground, looking across", 256, 40, 100, 0.2f, 1.62f},
        {"at the map's corner", 6, 45, 6, 3.9f, 1.7f},
    };
    for (const auto& view : views) {
        camera_x = view.x, camera_y = view.y, camera_z = view.z;
        camera_rot_x = view.rot_x, camera_rot_y = view.rot_y;
        set_view();
        static ChunkDrawEntry entries[CHUNK_DRAW_LIMIT];
        int n = chunk_collect_visible(camera_x, camera_z, settings.view_distance, entries);
        Tesselator all;
        tesselator_create(&all, VERTEX_INT, 0);
        for (int k = 0; k < n; k++) {
            const Chunk* c = entries[k].chunk;
            append_shifted(&all, meshes[c->y * CHUNK_COUNT_X + c->x], entries[k].wrap_x * 512,
                           entries[k].wrap_z * 512);
        }
        geometry_buffer_create(&bare_buffer, 1, 0);
        tesselator_upload(&all, &bare_buffer);
        // Alternating rounds, the best of each, so that load from elsewhere hits both alike.
        double chunked = 1e9, bare = 1e9;
        for (int round = 0; round < 4; round++) {
            chunked = std::min(chunked, frame_seconds(draw_chunks, 20));
            bare = std::min(bare, frame_seconds(draw_bare, 20));
        }
        printf(
            "draw (%s): %d chunk copies, %d quads: chunk_draw_visible %.2f ms, one buffer %.2f ms, ratio "
            "%.3f "
            "(goal <= 1.25)\n",
            view.name, n, all.quad_count, chunked * 1e3, bare * 1e3, chunked / bare);
        printf("FIGURE\tchunk_draw_visible / bare buffer (%s)\t%.2f / %.2f ms\t%.3f (goal <= 1.25)\n",
               view.name, chunked * 1e3, bare * 1e3, chunked / bare);
        geometry_buffer_free(&bare_buffer);
        tesselator_free(&all);
    }
    for (Tesselator& t : meshes)
        tesselator_free(&t);
}

struct BenchMap {
    std::string name;
    std::vector<uint8_t> vxl;
    double goal;
    int rounds;
};

}  // namespace

// Usage: bench_render_bench [NOISY_MAP_TOOL]
int main(int argc, char** argv) {
    log_set_quiet(true);
    settings = config_defaults();
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    map_startup();
    chunk_init();
    CHECK_ALLOCATION(queue_init(&reference_work, sizeof(ChunkWorkItem), CHUNKS));
    CHECK_ALLOCATION(queue_init(&reference_results, sizeof(ChunkResult), CHUNKS));
    printf("machine: %d logical processors, pool of %d workers\n", cores, chunk_worker_count(cores));

    std::vector<BenchMap> maps;
    for (int seed : {1, 2, 3})
        maps.push_back({"generated map " + std::to_string(seed), mapgen_generate(seed), 0.4, 7});
    if (argc > 1) {
        std::string path = "/tmp/cragfire-noisy-" + std::to_string(getpid()) + ".vxl";
        std::string command = std::string(argv[1]) + " " + path + " 32";
        size_t size = 0;
        uint8_t* bytes = system(command.c_str()) == 0 ? file_try_load(path.c_str(), &size) : nullptr;
        remove(path.c_str());
        if (bytes) {
            char name[64];
            snprintf(name, sizeof name, "noisy map (32 layers, %.0f MiB)", size / 1048576.0);
            maps.push_back({name, std::vector<uint8_t>(bytes, bytes + size), 0.8, 2});
            free(bytes);
        }
    }
    if (maps.size() < 4)
        printf(
            "FIGURE\tfull rebuild / literal design, noisy map\tnot measured: no noisy map (tool missing or "
            "failed)\t-\n");
    // Workers can only be added: every map with one worker first, then the pool, then eight.
    for (BenchMap& m : maps) {
        load_map(m.vxl);
        check_meshes(m.name.c_str());
        compare_with_literal(m.name.c_str(), 1, m.rounds, m.goal);
        if (m.name == "generated map 1") {
            report_rebuilds(cores, false);
            report_block_change();
        }
    }
    load_map(maps[0].vxl);
    if (chunk_worker_count(cores) <= 8)
        report_rebuilds(cores, true);
    for (BenchMap& m : maps) {
        load_map(m.vxl);
        compare_with_literal(m.name.c_str(), 8, m.rounds, m.goal);
    }
    load_map(maps[0].vxl);
    report_drawing();
    fflush(stdout);
    _exit(0);  // detached workers are still waiting on their queues
}
