// Joining a server, from the last map chunk to a drawable world, on the generated map and on the
// worst-case noisy map (written by the noisy_map tool, whose path is the first argument). The
// map's zlib stream is fed through the client's real dispatch (map start, chunks), then the clock
// runs from the game state (which inflates and loads the map, queues every chunk and hands the
// map to the cache writer) until all 1,024 chunk meshes are applied. Printed as a ratio to
// libdeflate inflating the same stream alone into a buffer of the right size, timed in the same
// rounds. The phases of a join are timed one by one beside it: the client's inflate, map_replace,
// the cache store (done on the writer thread, off the join), and the rebuild with its uploads.
// The meshes are uploaded when a display is there (run under xvfb-run); without one the clock
// stops when the last mesh reaches the main thread.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera.h"
#include "bench_window.h"
#include "chunk.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "map_download.h"
#include "map_stream.h"
#include "mapgen.h"
#include "matrix.h"
#include "network.h"
#include "protocol.h"
#include "tesselator.h"
#include "texture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int CHUNKS = CHUNK_COUNT_X * CHUNK_COUNT_Y;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct BenchMap {
    std::string name;
    std::vector<uint8_t> vxl;
    int rounds;
    std::vector<uint8_t> stream;
};

// As the server sends it: cut in pieces at its level, on its threads.
std::vector<uint8_t> compress(const std::vector<uint8_t>& vxl) {
    return map_stream_encode(vxl.data(), vxl.size(), 6, 4);
}

template <class T> void deliver(const T& message) {
    uint8_t buffer[512];
    network_dispatch(buffer, packet_encode(message, buffer, sizeof buffer));
}

int applied_chunks() {
    int n = 0;
    for (auto& row : chunks)
        for (Chunk& c : row)
            n += c.created;
    return n;
}

// A first join: no chunk has a buffer yet. The frame after a rebuild hands the memory its
// results left free back to the system: that frame comes here, outside the timed part.
void forget_meshes() {
    chunk_apply_results();
    bench_free_chunk_buffers();
    // The meshes' memory, given up to GL, is freed here rather than in the next timed part.
    geometry_buffer_collect();
    glFinish();
    int left = geometry_buffer_collect();
    if (left)
        fprintf(stderr, "network_bench: %d mesh arrays still held by GL\n", left);
}

// The chunks the first frame after the game state draws: the team selection's view, from above
// the middle of the map, set up as the frame sets it up. Every chunk counts as full height, so
// none is left out before its mesh tells its height.
std::vector<Chunk*> selection_view() {
    camera_mode = CAMERA_SELECTION;
    camera_update(0);
    matrix_select(&matrix_projection);
    matrix_identity();
    matrix_perspective(camera_field_of_view(),
                       static_cast<float>(settings.window_width) / settings.window_height, 0.1f,
                       settings.view_distance + 64);
    matrix_select(&matrix_view);
    matrix_identity();
    camera_apply();
    matrix_select(&matrix_model);
    matrix_identity();
    frustum_extract();
    for (auto& row : chunks)
        for (Chunk& c : row)
            c.max_height = MAP_SIZE_Y;
    static ChunkDrawEntry entries[CHUNK_DRAW_LIMIT];
    int n = chunk_collect_visible(camera_x, camera_z, settings.view_distance, entries);
    std::vector<Chunk*> view;
    for (int i = 0; i < n; i++)
        if (std::find(view.begin(), view.end(), entries[i].chunk) == view.end())
            view.push_back(entries[i].chunk);
    return view;
}

bool all_applied(const std::vector<Chunk*>& view) {
    return std::all_of(view.begin(), view.end(), [](const Chunk* c) { return c->created != 0; });
}

// Until every mesh of the rebuild queued last is applied (uploaded), or has reached the main
// thread without a display. With a display, `view_ready` (when given) receives the time since
// `start` at which every chunk of `view` was applied.
void wait_for_meshes(bool upload, const std::vector<Chunk*>* view = nullptr, Clock::time_point start = {},
                     double* view_ready = nullptr) {
    if (upload) {
        bool seen = false;
        while (applied_chunks() < CHUNKS) {
            chunk_apply_results();
            if (view && !seen && all_applied(*view)) {
                *view_ready = seconds_since(start);
                seen = true;
            }
            std::this_thread::yield();
        }
        if (view && !seen)
            *view_ready = seconds_since(start);
        return;
    }
    std::vector<ChunkResult> batch;
    for (int taken = 0; taken < CHUNKS;) {
        batch.clear();
        taken += chunk_take_results(&batch);
        for (ChunkResult& r : batch)
            chunk_result_free(&r);
        std::this_thread::yield();
    }
}

void wait_for_cache_writer() {
    while (!map_download_cache_idle())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Loads the map and lets its rebuild finish, untimed, so that the next timed part starts idle.
void settle_on(const BenchMap& m, bool upload) {
    map_replace(m.vxl.data(), m.vxl.size());
    wait_for_meshes(upload);
    forget_meshes();
}

struct Join {
    double all = 1e9;   // every mesh applied
    double view = 1e9;  // the meshes of the first frame's view applied
};

// One join: start and chunks untimed, then the state message and the wait for every mesh.
Join timed_join(const BenchMap& m, bool upload) {
    deliver(PacketMapStart{static_cast<uint32_t>(m.stream.size()), false, 0, {}});
    std::vector<Chunk*> view = selection_view();  // the frames during the download place the camera
    std::vector<uint8_t> packet;
    for (size_t at = 0; at < m.stream.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, m.stream.size() - at);
        packet.assign(1, PACKET_MAP_CHUNK);
        packet.insert(packet.end(), m.stream.begin() + at, m.stream.begin() + at + n);
        network_dispatch(packet.data(), packet.size());
    }
    PacketStateData state{};
    state.gamemode = GAMEMODE_CTF;
    Join join;
    auto start = Clock::now();
    deliver(state);
    wait_for_meshes(upload, &view, start, &join.view);
    join.all = seconds_since(start);
    if (!upload)
        join.view = join.all;
    forget_meshes();
    wait_for_cache_writer();
    return join;
}

// The rebuild and uploads alone, on the map loaded now.
double timed_rebuild(bool upload) {
    auto start = Clock::now();
    chunk_rebuild_all();
    wait_for_meshes(upload);
    double seconds = seconds_since(start);
    forget_meshes();
    return seconds;
}

// The writer thread's work for one map: checksum, temporary file with fsync, rename.
double timed_cache_store(const BenchMap& m) {
    auto start = Clock::now();
    char path[64];
    snprintf(path, sizeof path, "cache/%08X.vxl",
             static_cast<uint32_t>(libdeflate_crc32(0, m.vxl.data(), m.vxl.size())));
    if (!file_write_atomic(path, m.vxl.data(), m.vxl.size()))
        fprintf(stderr, "network_bench: could not write %s\n", path);
    double seconds = seconds_since(start);
    remove(path);
    return seconds;
}

struct Inflates {
    double reference = 1e9;  // libdeflate alone, into a buffer of the right size
    double client = 1e9;     // map_download_inflate
};

// Both inflates alternate, so that both see the same machine state; the best of each counts.
Inflates timed_inflates(const BenchMap& m) {
    Inflates best;
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(m.vxl.size());
    for (int i = 0; i < m.rounds; i++) {
        auto start = Clock::now();
        size_t got = 0;
        if (libdeflate_zlib_decompress(d, m.stream.data(), m.stream.size(), out.data(), out.size(), &got) !=
                LIBDEFLATE_SUCCESS ||
            got != m.vxl.size())
            abort();
        best.reference = std::min(best.reference, seconds_since(start));
        start = Clock::now();
        size_t mapped = 0;
        uint8_t* vxl = map_download_inflate(m.stream.data(), m.stream.size(), &got, &mapped);
        best.client = std::min(best.client, seconds_since(start));
        if (!vxl || got != m.vxl.size())
            abort();
        map_download_bytes_free(vxl, mapped);
    }
    libdeflate_free_decompressor(d);
    return best;
}

double best_of(int rounds, const std::function<double()>& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; i++)
        best = std::min(best, run());
    return best;
}

// The noisy map written by the tool, or nothing when it is missing or fails.
std::vector<uint8_t> noisy_map(const char* tool) {
    std::string path = "/tmp/cragfire-noisy-join-" + std::to_string(getpid()) + ".vxl";
    std::string command = std::string(tool) + " " + path + " 32";
    size_t size = 0;
    uint8_t* bytes = system(command.c_str()) == 0 ? file_try_load(path.c_str(), &size) : nullptr;
    remove(path.c_str());
    std::vector<uint8_t> out(bytes, bytes + (bytes ? size : 0));
    free(bytes);
    return out;
}

}  // namespace

// Usage: bench_network_bench [NOISY_MAP_TOOL]
int main(int argc, char** argv) {
    log_set_quiet(true);
    settings = config_defaults();
    std::string tool = argc > 1 ? std::filesystem::absolute(argv[1]).string() : "";
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cragfire-network-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "cache");
    std::filesystem::current_path(dir);  // the download is cached under cache/

    std::vector<BenchMap> maps;
    maps.push_back({"generated map 1", mapgen_generate(1), 7, {}});
    if (!tool.empty()) {
        std::vector<uint8_t> noisy = noisy_map(tool.c_str());
        if (!noisy.empty()) {
            char name[64];
            snprintf(name, sizeof name, "noisy map (%.0f MiB)", noisy.size() / 1048576.0);
            maps.push_back({name, std::move(noisy), 3, {}});
        }
    }
    if (maps.size() < 2)
        printf(
            "FIGURE\tjoin to playable, noisy map / inflate\tnot measured: no noisy map (tool missing or "
            "failed)\t-\n");
    for (BenchMap& m : maps) {
        m.stream = compress(m.vxl);
        printf("%s: %zu bytes of VXL, %zu bytes of zlib stream\n", m.name.c_str(), m.vxl.size(),
               m.stream.size());
    }

    // Phases without workers: nothing meshes meanwhile.
    map_startup();
    chunk_init();
    std::vector<Inflates> inflates;
    std::vector<double> replaces, stores;
    for (BenchMap& m : maps) {
        inflates.push_back(timed_inflates(m));
        replaces.push_back(best_of(m.rounds, [&] {
            auto start = Clock::now();
            map_replace(m.vxl.data(), m.vxl.size());
            return seconds_since(start);
        }));
        stores.push_back(best_of(m.rounds, [&] { return timed_cache_store(m); }));
    }

    if (!network_init()) {
        fprintf(stderr, "network_bench: no network host\n");
        return 1;
    }
    queue_clear(&chunk_work_queue);  // the rebuilds map_replace queued above
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    chunk_start_workers(chunk_worker_count(cores));
    bool upload = bench_open_window("network bench");
    printf("%d meshing workers, meshes %s\n", chunk_worker_count(cores),
           upload ? "uploaded" : "not uploaded (no display)");
    const char* upload_note = upload ? "" : " (no upload)";
    for (size_t i = 0; i < maps.size(); i++) {
        const BenchMap& m = maps[i];
        settle_on(m, upload);
        // Rebuilds and joins alternate: both meet the same memory (fresh or reused) and load.
        double rebuild = 1e9;
        Join best;
        for (int round = 0; round < m.rounds; round++) {
            rebuild = std::min(rebuild, timed_rebuild(upload));
            Join j = timed_join(m, upload);
            best.all = std::min(best.all, j.all);
            best.view = std::min(best.view, j.view);
        }
        double join = best.all;
        size_t in_view = selection_view().size();
        const Inflates& in = inflates[i];
        double reference = in.reference;
        printf(
            "%s: libdeflate alone %.2f ms, client inflate %.2f ms (%.2f), map_replace %.2f ms, "
            "cache store %.2f ms (writer thread), rebuild and upload %.1f ms; join %.1f ms (%.2f x "
            "inflate)\n",
            m.name.c_str(), reference * 1e3, in.client * 1e3, in.client / reference, replaces[i] * 1e3,
            stores[i] * 1e3, rebuild * 1e3, join * 1e3, join / reference);
        printf("%s: join to the %zu chunks of the first frame's view applied %.1f ms (%.2f x inflate)\n",
               m.name.c_str(), in_view, best.view * 1e3, best.view / reference);
        bool generated = i == 0;
        const char* join_goal = "(goal <= 3)";
        if (generated) {
            printf("FIGURE\tjoin to playable%s / inflate (%s)\t%.1f / %.2f ms\t%.2f x inflate %s\n",
                   upload_note, m.name.c_str(), join * 1e3, reference * 1e3, join / reference, join_goal);
            printf("FIGURE\tclient inflate / libdeflate inflate (%s)\t%.2f / %.2f ms\t%.2f (goal <= 1.2)\n",
                   m.name.c_str(), in.client * 1e3, reference * 1e3, in.client / reference);
        } else {
            printf("FIGURE\tjoin to playable%s, %s / inflate\t%.1f / %.2f ms\t%.2f x inflate %s\n",
                   upload_note, m.name.c_str(), join * 1e3, reference * 1e3, join / reference, join_goal);
            printf("FIGURE\tclient inflate, %s / libdeflate inflate\t%.2f / %.2f ms\t%.2f (goal <= 1.2)\n",
                   m.name.c_str(), in.client * 1e3, reference * 1e3, in.client / reference);
        }
        printf(
            "FIGURE\tjoin to the first frame's view (%zu chunks) / inflate, %s\t%.1f / %.2f ms\t%.2f x "
            "inflate"
            "%s\n",
            in_view, m.name.c_str(), best.view * 1e3, reference * 1e3, best.view / reference,
            upload ? " (goal <= 3)" : " (no upload: all meshes)");
        printf(
            "FIGURE\tjoin phases, %s: inflate, map_replace, rebuild and upload%s\t%.2f, %.2f, %.1f ms\t"
            "reported\n",
            m.name.c_str(), upload_note, in.client * 1e3, replaces[i] * 1e3, rebuild * 1e3);
        printf("FIGURE\tcache store of the %s (writer thread, off the join)\t%.2f ms\treported\n",
               m.name.c_str(), stores[i] * 1e3);
    }
    fflush(stdout);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    _exit(0);  // detached workers are still waiting on their queues
}
