#pragma once
// The client brought up inside a GUI test process the way the program starts itself: a fresh run
// directory (the committed config.ini, the generated data linked in), the settings, and the
// program's own start-up (window, GL functions and state, every module, the meshing workers),
// then, when asked, a generated map meshed whole with the in-game screen in front. A test
// program's main is client_fixture::run_tests_and_exit: the detached meshing and collapse
// workers wait on their queues until the process ends.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "mapgen.h"
#include "serverlist.h"
#include "test_dir.h"

namespace client_fixture {

struct Options {
    int width = 800;
    int height = 600;
    // Keep the settings of the committed config.ini instead of the defaults.
    bool committed_settings = false;
};

// The run directory the client works in, from start to stop.
inline std::unique_ptr<TestDir> run_dir;
inline Options started;

// Starts the client in a fresh run directory: config.ini and the data directories of the run
// directory, the settings (the defaults unless asked otherwise, the window size of `options`,
// no vsync, no multisampling) and main_startup. The server list is asked of a closed loopback
// port: none is served here. Fails the test when the GL functions could not be loaded.
inline void start(const Options& options = {}) {
    namespace fs = std::filesystem;
    log_set_quiet(getenv("CRAGFIRE_VERBOSE") == nullptr);
    setenv("ALSOFT_DRIVERS", "null", 0);  // no sound card here
    started = options;
    run_dir = std::make_unique<TestDir>();
    const fs::path data = CRAGFIRE_RUN_DIR;
    fs::copy_file(data / "config.ini", "config.ini");
    for (const char* name : {"png", "kv6", "wav", "fonts"})
        if (fs::exists(data / name))
            fs::create_directory_symlink(data / name, name);

    settings = config_defaults();
    config_reload();  // the bindings and the [client] entries, such as the LAN address
    for (const char* key : {SERVERLIST_URL_KEY, SERVERLIST_VERSION_URL_KEY, SERVERLIST_NEWS_URL_KEY})
        config_set("client", key, "http://127.0.0.1:9/");
    config_set("client", "lan_address", "127.0.0.1");  // the shipped file asks the whole network
    if (!options.committed_settings)
        settings = config_defaults();
    settings.window_width = options.width;
    settings.window_height = options.height;
    settings.vsync = 0;
    settings.multisamples = 0;
    ASSERT_EQ(main_startup(), 1) << "the GL functions could not be loaded";
    glReadBuffer(GL_BACK);
}

// Leaves the run directory and removes it.
inline void stop() {
    run_dir.reset();
}

// Waits for `jobs` meshing results, then lets the frame's own call apply them.
inline void apply_meshes(int jobs) {
    std::vector<ChunkResult> results(static_cast<size_t>(jobs));
    for (ChunkResult& r : results)
        queue_pop(&chunk_result_queue, &r);
    for (ChunkResult& r : results)
        queue_push(&chunk_result_queue, &r);
    while (queue_count(&chunk_result_queue) > 0)  // a frame uploads a bounded number of quads
        chunk_apply_results();
}

// Sends the chunks that block changes made stale to the workers and applies their meshes.
inline void remesh_dirty() {
    int jobs;
    {
        std::lock_guard<std::mutex> guard(chunk_dirty_lock);
        jobs = static_cast<int>(chunk_dirty_set.count);
    }
    chunk_queue_dirty();
    apply_meshes(jobs);
}

// Loads the generated map of `seed`, lets `shape` change it when given, meshes it whole and
// puts the in-game screen in front.
inline void show_generated_map(int seed, void (*shape)() = nullptr) {
    std::vector<uint8_t> vxl = mapgen_generate(seed);
    map_replace(vxl.data(), vxl.size());  // queues the whole map's meshes
    apply_meshes(CHUNK_COUNT_X * CHUNK_COUNT_Y);
    if (shape) {
        shape();
        chunk_rebuild_all();
        apply_meshes(CHUNK_COUNT_X * CHUNK_COUNT_Y);
    }
    screen_switch(&screen_ingame);
}

// The frame just drawn, RGBA, row 0 at the bottom.
inline std::vector<uint8_t> read_frame() {
    glFinish();
    std::vector<uint8_t> pixels(static_cast<size_t>(started.width) * started.height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, started.width, started.height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// Draws one frame seen from (x, y, z) along yaw `a` and angle from straight up `b`, and reads it.
inline std::vector<uint8_t> view(float x, float y, float z, float a, float b, int mode = CAMERA_SPECTATOR) {
    camera_mode = mode;
    camera_follow = 0;
    camera_x = x, camera_y = y, camera_z = z;
    camera_rot_x = a, camera_rot_y = b;
    frame_render();
    return read_frame();
}

// Saves the frame just drawn as name.png in the run directory and, when it is set, in
// $CRAGFIRE_SCREENSHOT_DIR for the docs.
inline void save(const std::string& name) {
    EXPECT_EQ(screenshot_write((name + ".png").c_str(), started.width, started.height), 1) << name;
    if (const char* out = getenv("CRAGFIRE_SCREENSHOT_DIR"))
        screenshot_write((std::string(out) + "/" + name + ".png").c_str(), started.width, started.height);
}

// A test program's main: runs the tests, then ends the process at once without waiting for the
// detached workers.
[[noreturn]] inline void run_tests_and_exit(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int status = RUN_ALL_TESTS();
    fflush(stdout);
    _exit(status);
}

}  // namespace client_fixture
