// The client's real frame on a live game: frames per second at the default settings (view
// distance 128, 800 x 600) on the generated map, looking at 32 bots of our own server on loopback
// against the same view on a server without bots; the client's peak memory (VmHWM) once the
// map is loaded and meshed; and the server's CPU time per second of play with and without the
// bots. Both servers run at once; the client joins each in turn as a spectator, so the rounds
// alternate and load from elsewhere hits both alike. A round's rate is taken from its median
// frame time, and each figure is the median of the rounds: a frame or a round slowed by other
// work on the machine moves neither (the best round, taken before, swung from run to run with
// whatever else was running). Needs a display (run under xvfb-run).
//
// Usage, from the repository root: bench_client_frame SERVER_BINARY [SCREENSHOT.png]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "grenade.h"
#include "hud.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_debris.h"
#include "map_download.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "serverlist.h"
#include "sound.h"
#include "tracer.h"
#include "window.h"

#include "bench_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int BOTS = 32;
constexpr int AREA_X = 256, AREA_Y = 256;  // wire frame column the bots roam around
constexpr int CHUNKS = CHUNK_COUNT_X * CHUNK_COUNT_Y;
constexpr int ROUNDS = 5;
constexpr double MEASURE_SECONDS = 4.0;
constexpr double WARM_UP_SECONDS = 1.0;
constexpr double PLAYERS_WAIT_SECONDS = 20.0;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A field of /proc/self/status in KiB: VmHWM (the peak resident set) or VmRSS (now).
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    size_t n = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, n, field) == 0)
            return atol(line.c_str() + n);
    return 0;
}

// The first three fields of /proc/loadavg, for reading a run against what else was running.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

long peak_kib() {
    return status_kib("VmHWM:");
}

// Where the resident set is, from /proc/self/smaps: the main heap, anonymous mappings (blocks
// mapped on their own, the worker threads' arenas, stacks), LLVM's and the GL driver's pages and
// every other library's. KiB each, in the order of RESIDENT_GROUPS.
const char* const RESIDENT_GROUPS[] = {"main heap", "anonymous", "libLLVM", "GL driver", "other files"};
constexpr int RESIDENT_GROUP_COUNT = sizeof RESIDENT_GROUPS / sizeof RESIDENT_GROUPS[0];

void resident_breakdown(long out[RESIDENT_GROUP_COUNT]) {
    std::fill(out, out + RESIDENT_GROUP_COUNT, 0);
    std::ifstream in("/proc/self/smaps");
    std::string line;
    int group = 1;
    while (std::getline(in, line)) {
        unsigned long from = 0, to = 0;
        char name[512] = "";
        if (sscanf(line.c_str(), "%lx-%lx %*s %*s %*s %*s %511[^\n]", &from, &to, name) >= 2 &&
            line.find(':') > line.find(' ')) {
            std::string n = name;
            group = n == "[heap]"                            ? 0
                    : n.empty() || n[0] == '['               ? 1
                    : n.find("libLLVM") != std::string::npos ? 2
                    : n.find("_dri.so") != std::string::npos ? 3
                                                             : 4;
        } else if (line.compare(0, 4, "Rss:") == 0) {
            out[group] += atol(line.c_str() + 4);
        }
    }
}

// The client's frame loop body, as the program runs it.
FrameClock frame_clock;
double previous_time = 0;
// The last frame's time in frame_render (the GL calls: vertices placed and binned on this
// thread) and in win_present (the rasteriser threads finish the frame, then it is shown).
double render_seconds = 0, present_seconds = 0;

void run_frame(void (*place_camera)()) {
    double now = win_clock();
    double dt = now - previous_time;
    previous_time = now;
    FrameSteps steps = frame_clock_advance(&frame_clock, dt);
    for (int i = 0; i < steps.fixed_steps; i++) {
        player_update(static_cast<float>(FRAME_FIXED_STEP), 1);
        grenade_update(static_cast<float>(FRAME_FIXED_STEP));
    }
    for (int i = 0; i < steps.variable_steps; i++) {
        player_update(steps.slice, 0);
        camera_update(steps.slice);
        tracer_update(steps.slice);
        particle_update(steps.slice);
        map_debris_update(steps.slice);
    }
    if (place_camera)
        place_camera();
    auto render_start = Clock::now();
    frame_render();
    render_seconds = seconds_since(render_start);
    sound_update();
    network_update();
    auto present_start = Clock::now();
    win_present();
    present_seconds = seconds_since(present_start);
}

// The top of the ground in a column (client frame, y up).
float ground_at(int x, int z) {
    for (int y = 63; y > 0; y--)
        if (!map_is_empty(x, y, z))
            return static_cast<float>(y);
    return 0;
}

// Looking down at the bots' area from 32 blocks west, 24 above the ground there and clear of the
// ground below the camera.
void bot_view() {
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    float ground = ground_at(AREA_X, AREA_Y);
    camera_x = AREA_X - 32.0f;
    camera_y = std::min(std::max(ground + 24.0f, ground_at(AREA_X - 32, AREA_Y) + 8.0f), 62.0f);
    camera_z = AREA_Y + 0.5f;
    camera_rot_x = 1.5708f;                                         // along +x
    camera_rot_y = 1.5708f + std::atan2(camera_y - ground, 32.0f);  // down towards the area
}

int applied_chunks() {
    int n = 0;
    for (auto& row : chunks)
        for (Chunk& c : row)
            n += c.created;
    return n;
}

// Is the straight line from the camera to (x, y, z) clear of the ground (client frame, y up)?
bool in_sight(float x, float y, float z) {
    float v[3] = {x - camera_x, y - camera_y, z - camera_z};
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    int steps = static_cast<int>(length / 0.25f);
    for (int i = 1; i < steps; i++) {
        float t = static_cast<float>(i) / static_cast<float>(steps);
        if (!map_is_empty(static_cast<int>(std::floor(camera_x + t * v[0])),
                          static_cast<int>(std::floor(camera_y + t * v[1])),
                          static_cast<int>(std::floor(camera_z + t * v[2]))))
            return false;
    }
    return true;
}

// Players other than the local one that are drawn (alive, in a team) and in view: within a
// cone of the vertical field of view around the view direction, inside the view distance. Their
// distances from the camera go to `distances` when given, and how many of them the ground
// leaves in sight (head or middle) to `sighted`.
int players_in_view(std::vector<float>* distances = nullptr, int* sighted = nullptr) {
    float dir[3] = {std::sin(camera_rot_x) * std::sin(camera_rot_y), std::cos(camera_rot_y),
                    std::cos(camera_rot_x) * std::sin(camera_rot_y)};
    float half = settings.camera_fov * 0.5f * 3.14159265f / 180.0f;
    int n = 0;
    for (int i = 0; i < PLAYERS_MAX; i++) {
        const Player& p = players[i];
        if (i == local_player_id || !p.connected || !p.alive || p.team == TEAM_SPECTATOR)
            continue;
        float v[3] = {p.pos[0] - camera_x, p.pos[1] - camera_y, p.pos[2] - camera_z};
        float d = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        float along = (v[0] * dir[0] + v[1] * dir[1] + v[2] * dir[2]) / std::max(d, 1e-3f);
        bool seen = d < settings.view_distance && along > std::cos(half);
        n += seen;
        if (seen && distances)
            distances->push_back(d);
        if (seen && sighted)
            *sighted +=
                in_sight(p.pos[0], p.pos[1], p.pos[2]) || in_sight(p.pos[0], p.pos[1] - 1.2f, p.pos[2]);
    }
    return n;
}

// The meshes of the last game go, so that the wait below sees this map's.
void forget_meshes() {
    for (auto& row : chunks)
        for (Chunk& c : row)
            if (c.created) {
                geometry_buffer_free(&c.buffer);
                c.created = 0;
            }
}

// Connects, joins as a spectator and waits until every chunk of the map is meshed. False on
// time-out.
bool join(int port) {
    char address[64];
    snprintf(address, sizeof address, "cgf://127.0.0.1:%d", port);
    network_disconnect();
    forget_meshes();
    if (!network_connect(address))
        return false;
    screen_switch(&screen_ingame);
    bool chose = false;
    auto start = Clock::now();
    while (seconds_since(start) < 60) {
        run_frame(nullptr);
        if (!chose && network_connected && !map_download.downloading && camera_mode == CAMERA_SELECTION &&
            map_download.size > 0) {
            // As the in-game selection does when the spectator key is pressed.
            selection_mode = network_choose_team(TEAM_SPECTATOR) ? SELECTION_NONE : SELECTION_WEAPON;
            chose = true;
        }
        if (network_joined && applied_chunks() == CHUNKS)
            return true;
    }
    return false;
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(middle), values.end());
    double upper = values[middle];
    if (values.size() % 2)
        return upper;
    return (*std::max_element(values.begin(), values.begin() + static_cast<long>(middle)) + upper) / 2;
}

struct Measure {
    double fps = 0;         // from the median frame time
    double mean_fps = 0;    // frames over the wall time
    double server_cpu = 0;  // seconds per second
    int players = 0;        // fewest players in view during the run
    // Distances of the players in view from the camera at the round's end: nearest, median,
    // farthest.
    float nearest = 0, middle = 0, farthest = 0;
    int sighted = 0;  // of the players in view at the round's end, those the ground does not hide
    double render_ms = 0, present_ms = 0;  // medians of the frames' render_seconds, present_seconds
};

// A round: warm-up, then frames for MEASURE_SECONDS. The warm-up lasts until `expected` players
// are in view too (at most PLAYERS_WAIT_SECONDS): on the first join the bots are still being
// created.
Measure measure(const BenchServer& server, const char* screenshot, int expected) {
    auto warm = Clock::now();
    while (seconds_since(warm) < WARM_UP_SECONDS ||
           (players_in_view() < expected && seconds_since(warm) < PLAYERS_WAIT_SECONDS))
        run_frame(bot_view);
    if (screenshot)
        screenshot_write(screenshot, settings.window_width, settings.window_height);
    Measure m;
    m.players = players_in_view();
    double cpu = bench_server_cpu_seconds(server);
    auto start = Clock::now();
    std::vector<double> frame_seconds, render, present;
    auto last = start;
    while (seconds_since(start) < MEASURE_SECONDS) {
        run_frame(bot_view);
        auto now = Clock::now();
        frame_seconds.push_back(std::chrono::duration<double>(now - last).count());
        render.push_back(render_seconds);
        present.push_back(present_seconds);
        last = now;
        m.players = std::min(m.players, players_in_view());
    }
    double wall = seconds_since(start);
    m.mean_fps = static_cast<double>(frame_seconds.size()) / wall;
    m.fps = 1.0 / median(frame_seconds);
    m.render_ms = median(render) * 1e3;
    m.present_ms = median(present) * 1e3;
    m.server_cpu = (bench_server_cpu_seconds(server) - cpu) / wall;
    std::vector<float> distances;
    players_in_view(&distances, &m.sighted);
    if (!distances.empty()) {
        std::sort(distances.begin(), distances.end());
        m.nearest = distances.front();
        m.middle = distances[distances.size() / 2];
        m.farthest = distances.back();
    }
    return m;
}

void set_up_run_directory(const fs::path& dir, const fs::path& data) {
    fs::create_directories(dir);
    fs::copy_file(data / "config.ini", dir / "config.ini", fs::copy_options::overwrite_existing);
    for (const char* name : {"png", "kv6", "wav", "fonts"})
        if (fs::exists(data / name) && !fs::exists(dir / name))
            fs::create_directory_symlink(data / name, dir / name);
    fs::current_path(dir);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s SERVER_BINARY [SCREENSHOT.png]\n", argv[0]);
        return 2;
    }
    std::string server_binary = fs::absolute(argv[1]).string();
    std::string screenshot = argc > 2 ? fs::absolute(argv[2]).string() : "";
    fs::path data = fs::absolute("run");
    fs::path root = fs::temp_directory_path() / ("cragfire-client-frame-" + std::to_string(getpid()));

    BenchServer busy, empty;
    std::string bots = std::to_string(BOTS), area = std::to_string(AREA_X) + "," + std::to_string(AREA_Y);
    bool started = bench_server_start(&busy, server_binary, root / "busy",
                                      {"--bots", bots, "--max-players", std::to_string(BOTS + 1),
                                       "--bot-area", area, "--bot-damage", "no", "--bot-still", "yes"}) &&
                   bench_server_start(&empty, server_binary, root / "empty", {});
    if (!started) {
        fprintf(stderr, "the servers did not start (%s)\n", server_binary.c_str());
        bench_server_stop(&busy);
        bench_server_stop(&empty);
        return 1;
    }

    log_set_quiet(getenv("CRAGFIRE_VERBOSE") == nullptr);
    setenv("ALSOFT_DRIVERS", "null", 0);
    set_up_run_directory(root / "client", data);
    settings = config_defaults();
    config_reload();
    for (const char* key : {SERVERLIST_URL_KEY, SERVERLIST_VERSION_URL_KEY, SERVERLIST_NEWS_URL_KEY})
        config_set("client", key, "http://127.0.0.1:9/");
    config_set("client", "lan_address", "127.0.0.1");  // the shipped file asks the whole network
    settings = config_defaults();
    if (!main_startup()) {
        fprintf(stderr, "no GL (run under xvfb-run)\n");
        bench_server_stop(&busy);
        bench_server_stop(&empty);
        return 1;
    }
    previous_time = win_clock();

    long peak = 0, resident = 0, groups[RESIDENT_GROUP_COUNT] = {};
    Measure with[ROUNDS], without[ROUNDS];
    bool ok = true;
    for (int round = 0; round < ROUNDS && ok; round++) {
        ok = join(busy.port);
        if (!ok)
            break;
        with[round] = measure(busy, round == 0 && !screenshot.empty() ? screenshot.c_str() : nullptr, BOTS);
        if (round == 0) {
            peak = peak_kib();  // the map loaded and meshed, 32 players known and drawn
            resident = status_kib("VmRSS:");
            resident_breakdown(groups);

            if (const char* out = getenv("CRAGFIRE_SMAPS")) {  // where the memory is, for a closer look
                std::ifstream in("/proc/self/smaps");
                std::ofstream(out) << in.rdbuf();
            }
        }
        ok = join(empty.port);
        if (ok)
            without[round] = measure(empty, nullptr, 0);
    }
    network_disconnect();
    bench_server_stop(&busy);
    bench_server_stop(&empty);
    if (!ok) {
        fprintf(stderr, "joining a server on loopback failed\n");
        return 1;
    }

    std::vector<double> rates_with, rates_without;
    for (int round = 0; round < ROUNDS; round++) {
        rates_with.push_back(with[round].fps);
        rates_without.push_back(without[round].fps);
    }
    const double fps_with = median(rates_with), fps_without = median(rates_without);
    // CPU time is not disturbed by other load as the frame rate is: the mean of all rounds.
    double cpu_with = 0, cpu_without = 0;
    int fewest = BOTS;
    for (int round = 0; round < ROUNDS; round++) {
        cpu_with += with[round].server_cpu / ROUNDS;
        cpu_without += without[round].server_cpu / ROUNDS;
        fewest = std::min(fewest, with[round].players);
    }
    printf(
        "client frame, %dx%d, view distance %.0f, generated map, %d rounds of %.0f s each, load average %s\n",
        settings.window_width, settings.window_height, settings.view_distance, ROUNDS, MEASURE_SECONDS,
        load_average().c_str());
    for (int round = 0; round < ROUNDS; round++)
        printf(
            "  round %d: %5.1f fps (mean %5.1f) with %d players in view (%d in sight, %.0f to %.0f blocks "
            "away, median %.0f; render %.1f ms, present %.1f), %5.1f fps (mean %5.1f) with %d (render %.1f, "
            "present %.1f), ratio %.2f\n",
            round + 1, with[round].fps, with[round].mean_fps, with[round].players, with[round].sighted,
            with[round].nearest, with[round].farthest, with[round].middle, with[round].render_ms,
            with[round].present_ms, without[round].fps, without[round].mean_fps, without[round].players,
            without[round].render_ms, without[round].present_ms,
            without[round].fps > 0 ? with[round].fps / without[round].fps : 0.0);
    printf("frames per second (median of the rounds), %d players in view: %.1f, none: %.1f, ratio %.2f\n",
           fewest, fps_with, fps_without, fps_with / fps_without);
    printf(
        "client peak memory (VmHWM), map loaded and meshed, %d players drawn: %.1f MiB (resident then %.1f "
        "MiB)\n",
        BOTS, peak / 1024.0, resident / 1024.0);
    printf("  resident then:");
    for (int i = 0; i < RESIDENT_GROUP_COUNT; i++)
        printf("%s %s %.1f MiB", i ? "," : "", RESIDENT_GROUPS[i], groups[i] / 1024.0);
    printf("\n");
    printf("server CPU per second of play: %.1f ms with %d bots, %.1f ms without, ratio %.2f\n",
           cpu_with * 1e3, BOTS, cpu_without * 1e3, cpu_without > 0 ? cpu_with / cpu_without : 0.0);
    printf("FIGURE\tclient frames per second, %d players in view / none\t%.1f / %.1f fps, >= %d seen\t%.2f\n",
           BOTS, fps_with, fps_without, fewest, fps_with / fps_without);
    printf("FIGURE\tclient peak resident memory, %d players in view\t%.1f MiB\t%s (goal <= 170 MiB)\n", BOTS,
           peak / 1024.0, peak / 1024.0 <= 170 ? "met" : "NOT MET");
    printf("FIGURE\tserver CPU per second, %d bots / none\t%.1f / %.1f ms\t%.2f (%.1f%% of a core)\n", BOTS,
           cpu_with * 1e3, cpu_without * 1e3, cpu_without > 0 ? cpu_with / cpu_without : 0.0, cpu_with * 100);
    fflush(stdout);
    fs::current_path("/");
    std::error_code ignored;
    fs::remove_all(root, ignored);
    _exit(0);  // detached workers are still waiting on their queues
}
