// Arbitrary packets into the client's dispatch, as if a server sent them in that order (the
// input format of fuzz_packets.h). Nothing may crash, and every text taken from a message must
// still end inside its field.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "fuzz_packets.h"
#include "game.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_download.h"
#include "map_store.h"
#include "network.h"
#include "player.h"
#include "tesselator.h"

namespace {

VoxelMap pristine;  // the world every input starts from

// The cells the current input changed (game frame). Only the main thread changes the map:
// collapse searches run inline.
std::vector<std::array<int, 3>> changed_cells;
bool world_replaced = false;

void note_change(int x, int y, int z) {
    if (x < 0)
        world_replaced = true;
    else
        changed_cells.push_back({x, y, z});
}

// Puts the cells the input changed back as they were before it; after a whole map was loaded
// the world is copied back whole. True when it was.
bool restore_changed_cells() {
    bool replaced = world_replaced;
    world_replaced = false;
    std::unique_lock<MapLock> map_guard(map_lock);
    if (replaced) {
        voxel_copy(&world, &pristine);
    } else {
        for (const auto& c : changed_cells) {
            int x = c[0], y = c[2], z = MAP_SIZE_Y - 1 - c[1];  // the store frame
            if (voxel_solid(&pristine, x, y, z))
                voxel_put(&world, x, y, z, voxel_colour(&pristine, x, y, z));
            else
                voxel_clear(&world, x, y, z);
        }
    }
    changed_cells.clear();
    return replaced;
}

std::filesystem::path fuzz_dir;

// A map loaded from a download was also stored in the cache: each input starts with it empty,
// so that none finds what an earlier one stored.
void empty_map_cache() {
    std::error_code error;
    std::filesystem::remove_all(fuzz_dir / "cache", error);
    std::filesystem::create_directories(fuzz_dir / "cache", error);
}

bool ends_inside(const char* text, size_t size) {
    return strnlen(text, size) < size;
}

// The player table as the last reset left it: a slot whose bytes still match was not touched
// and needs neither a look nor a reset (clearing all 256 slots made up a large share of each
// input). A touched slot's name must still end inside its field.
Player players_after_reset[PLAYERS_MAX];

void check_and_reset_touched_players() {
    if (memcmp(players, players_after_reset, sizeof players) == 0)
        return;
    for (int slot = 0; slot < PLAYERS_MAX; slot++)
        if (memcmp(&players[slot], &players_after_reset[slot], sizeof(Player)) != 0) {
            if (!ends_inside(players[slot].name, sizeof players[slot].name))
                abort();
            player_reset(slot);
            players[slot].score = 0;
            memcpy(&players_after_reset[slot], &players[slot], sizeof(Player));
        }
}

void check_fields() {
    if (!ends_inside(team_1.name, sizeof team_1.name) || !ends_inside(team_2.name, sizeof team_2.name) ||
        !ends_inside(network_kick_reason, sizeof network_kick_reason) ||
        !ends_inside(chat_popup, sizeof chat_popup))
        abort();
    for (const auto& channel : chat)
        for (const auto& line : channel)
            if (!ends_inside(line, sizeof line))
                abort();
    if (gamemode.tc.count > PROTOCOL_TERRITORIES)
        abort();
    if (map_download.data && map_download.received > map_download.capacity)
        abort();
}

}  // namespace

// Downloaded maps are cached under cache/ in the working directory, so the target runs in a
// directory of its own, one per process, removed at exit. Storing a map syncs and renames its
// file, which on a disk took longer than the rest of the input: the directory is in memory
// where the system has a tmpfs. The corpus directories and the artifact prefix are made
// absolute first (libFuzzer reads its arguments after this hook).
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> arguments;
    static std::vector<char*> pointers;
    std::filesystem::path start = std::filesystem::current_path();
    bool has_prefix = false;
    for (int i = 0; i < *argc; i++) {
        std::string a = (*argv)[i];
        has_prefix |= a.rfind("-artifact_prefix=", 0) == 0;
        arguments.push_back(i > 0 && a[0] != '-' ? std::filesystem::absolute(a).string() : a);
    }
    if (!has_prefix)
        arguments.push_back("-artifact_prefix=" + start.string() + "/");
    for (std::string& a : arguments)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);
    *argc = static_cast<int>(arguments.size());
    *argv = pointers.data();
    std::error_code error;
    std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0
            ? std::filesystem::path("/dev/shm")
            : std::filesystem::temp_directory_path();
    fuzz_dir = base / ("cragfire-client-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(fuzz_dir / "cache");
    std::filesystem::current_path(fuzz_dir);
    atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(fuzz_dir, ignored);
    });
    log_set_quiet(true);
    log_set_level(LOG_LEVEL_FATAL);
    map_startup();
    chunk_init();
    {
        std::unique_lock<MapLock> guard(map_lock);
        voxel_copy(&pristine, &world);
    }
    map_change_hook = note_change;
    map_collapse_inline = true;
    if (!network_init())
        abort();
    players_reset_all();
    memcpy(players_after_reset, players, sizeof players);
    return 0;
}

// Each input starts from the same state and puts back only what it changed: the cells it
// changed, the download it started. The collapse searches its block changes ask for run
// inside the input, on this thread, so that what one input allocates it frees (an allocation
// left over makes the fuzzer look for a leak across the whole heap, the map included), and no
// search runs over what earlier inputs built.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    local_player_id = 0;
    fuzz_each_packet(data, size, network_dispatch);
    if (!map_collapse_idle())
        abort();
    chunk_queue_dirty();
    check_fields();
    check_and_reset_touched_players();
    if (restore_changed_cells())
        empty_map_cache();
    // Nothing meshes or drops debris here: empty the queues so memory stays flat.
    queue_clear(&chunk_work_queue);
    Debris debris;
    while (queue_try_pop(&debris_queue, &debris)) {
        ht_destroy(&debris.blocks);
        tesselator_free(&debris.mesh);
    }
    map_download_reset();
    return 0;
}
