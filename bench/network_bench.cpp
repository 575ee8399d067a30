// Joining a server, from the last map chunk to a drawable world: the generated map's zlib stream
// is fed through the client's real dispatch (map start, chunks), then the clock runs from the
// game state (which inflates, checks, loads and caches the map and queues every chunk) until all
// 1,024 chunk meshes are applied. Printed as a ratio to libdeflate inflating the same stream
// alone. The meshes are uploaded when a display is there (run under xvfb-run); without one the
// clock stops when the last mesh reaches the main thread.
#include <GL/glew.h>
#include <GLFW/glfw3.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chunk.h"
#include "config.h"
#include "file.h"
#include "log.h"
#include "map.h"
#include "map_download.h"
#include "mapgen.h"
#include "network.h"
#include "protocol.h"
#include "tesselator.h"
#include "texture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int CHUNKS = CHUNK_COUNT_X * CHUNK_COUNT_Y;
constexpr int ROUNDS = 5;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<uint8_t> compress(const std::vector<uint8_t>& vxl) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);  // as the server sends it
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, vxl.size()));
    out.resize(libdeflate_zlib_compress(c, vxl.data(), vxl.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

template <class T> void deliver(const T& message) {
    uint8_t buffer[512];
    network_dispatch(buffer, packet_encode(message, buffer, sizeof buffer));
}

bool open_window() {
    if (!glfwInit())
        return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(64, 64, "network bench", nullptr, nullptr);
    if (!window)
        return false;
    glfwMakeContextCurrent(window);
    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK)
        return false;
    gl_capabilities_check();
    texture_create_buffer(&texture_minimap, 512, 512, nullptr, 1);
    return true;
}

int applied_chunks() {
    int n = 0;
    for (auto& row : chunks)
        for (Chunk& c : row)
            n += c.created;
    return n;
}

void forget_meshes() {
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (c.created) {
                geometry_buffer_free(&c.buffer);
                c.created = 0;
            }
}

// One join: start and chunks untimed, then the state message and the wait for every mesh.
double timed_join(const std::vector<uint8_t>& stream, bool upload) {
    deliver(PacketMapStart{static_cast<uint32_t>(stream.size()), false, 0, {}});
    std::vector<uint8_t> packet;
    for (size_t at = 0; at < stream.size(); at += 8192) {
        size_t n = std::min<size_t>(8192, stream.size() - at);
        packet.assign(1, PACKET_MAP_CHUNK);
        packet.insert(packet.end(), stream.begin() + at, stream.begin() + at + n);
        network_dispatch(packet.data(), packet.size());
    }
    PacketStateData state{};
    state.gamemode = GAMEMODE_CTF;
    auto start = Clock::now();
    deliver(state);
    if (upload) {
        while (applied_chunks() < CHUNKS) {
            chunk_apply_results();
            std::this_thread::yield();
        }
    } else {
        std::vector<ChunkResult> batch;
        int taken = 0;
        while (taken < CHUNKS) {
            batch.clear();
            taken += chunk_take_results(&batch);
            for (ChunkResult& r : batch)
                chunk_result_free(&r);
            std::this_thread::yield();
        }
    }
    double seconds = seconds_since(start);
    forget_meshes();
    return seconds;
}

double best_of(int rounds, const std::function<double()>& run) {
    double best = 1e9;
    for (int i = 0; i < rounds; i++)
        best = std::min(best, run());
    return best;
}

}  // namespace

int main() {
    log_set_quiet(true);
    settings = config_defaults();
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "cragfire-network-bench";
    std::filesystem::create_directories(dir / "cache");
    std::filesystem::current_path(dir);  // the download is cached under cache/

    std::vector<uint8_t> vxl = mapgen_generate(1);
    std::vector<uint8_t> stream = compress(vxl);
    printf("generated map: %zu bytes of VXL, %zu bytes of zlib stream\n", vxl.size(), stream.size());

    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<uint8_t> out(vxl.size());
    double inflate = best_of(ROUNDS, [&] {
        auto start = Clock::now();
        size_t got = 0;
        libdeflate_zlib_decompress(d, stream.data(), stream.size(), out.data(), out.size(), &got);
        return seconds_since(start);
    });
    libdeflate_free_decompressor(d);
    double regrown = best_of(ROUNDS, [&] {
        auto start = Clock::now();
        size_t got = 0;
        free(map_download_inflate(stream.data(), stream.size(), &got));
        return seconds_since(start);
    });

    map_startup();
    chunk_init();
    if (!network_init()) {
        fprintf(stderr, "network_bench: no network host\n");
        return 1;
    }
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    chunk_start_workers(chunk_worker_count(cores));
    bool upload = open_window();
    double join = best_of(ROUNDS, [&] { return timed_join(stream, upload); });

    printf("libdeflate inflating the stream alone:        %8.2f ms\n", inflate * 1e3);
    printf("map_download_inflate (output grown in 1 MiB steps): %8.2f ms   ratio %.2f\n", regrown * 1e3, regrown / inflate);
    printf("last chunk to all %d meshes %s: %8.2f ms   ratio %.2f  (%d meshing workers)\n", CHUNKS,
           upload ? "applied" : "ready (no display)", join * 1e3, join / inflate, chunk_worker_count(cores));
    printf("FIGURE\tmap_download_inflate / libdeflate alone\t%.2f / %.2f ms\t%.2f\n", regrown * 1e3, inflate * 1e3,
           regrown / inflate);
    printf("FIGURE\tjoin to playable%s / inflate\t%.1f / %.2f ms\t%.2f x inflate\n", upload ? "" : " (no upload)",
           join * 1e3, inflate * 1e3, join / inflate);
    fflush(stdout);
    std::filesystem::current_path("/");
    std::filesystem::remove_all(dir);
    _exit(0);  // detached workers are still waiting on their queues
}
