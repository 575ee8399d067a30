// Arbitrary packets into the client's dispatch, as if a server sent them in that order (the
// input format of fuzz_packets.h). Nothing may crash, and every text taken from a message must
// still end inside its field.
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

// What the current input changed in the world (store frame): the columns whose cells it set or
// cleared, and the chunks whose records that may have changed (a cell's own and those of its
// side neighbours, which gain or lose records as it is buried or exposed). Only the main thread
// changes the map: collapse searches run inline.
std::vector<int> changed_columns;
std::vector<int> changed_chunks;
std::vector<char> chunk_changed;
bool world_replaced = false;

void note_chunk(int x, int y) {
    if (x < 0 || y < 0 || x >= VOXEL_MAP_X || y >= VOXEL_MAP_Y)
        return;
    int chunk = static_cast<int>(voxel_chunk_at(&pristine, x, y) - pristine.colour_chunks);
    if (!chunk_changed[static_cast<size_t>(chunk)]) {
        chunk_changed[static_cast<size_t>(chunk)] = 1;
        changed_chunks.push_back(chunk);
    }
}

void note_change(int x, int y, int z) {
    (void)y;
    if (x < 0) {
        world_replaced = true;
        return;
    }
    int sx = x, sy = z;  // the store's horizontal axes
    changed_columns.push_back(sx + sy * VOXEL_MAP_X);
    note_chunk(sx, sy);
    note_chunk(sx - 1, sy);
    note_chunk(sx + 1, sy);
    note_chunk(sx, sy - 1);
    note_chunk(sx, sy + 1);
}

// The start world's bitmap is one block repeated (the floor under air, column by column):
// after a whole map was loaded it is put back from this block, which stays in the cache,
// instead of read again from the start world. Empty when the bitmap does not repeat it.
std::vector<uint32_t> bitmap_block;
constexpr size_t BITMAP_BLOCK_WORDS = 16384;

void find_bitmap_block() {
    size_t words = voxel_solid_words(&pristine);
    if (words % BITMAP_BLOCK_WORDS != 0)
        return;
    for (size_t at = BITMAP_BLOCK_WORDS; at < words; at += BITMAP_BLOCK_WORDS)
        if (memcmp(pristine.solid + at, pristine.solid, BITMAP_BLOCK_WORDS * sizeof(uint32_t)) != 0)
            return;
    bitmap_block.assign(pristine.solid, pristine.solid + BITMAP_BLOCK_WORDS);
}

// The start world's records of one chunk; false (nothing changed) when the world's array has
// not the room.
bool restore_chunk(int chunk) {
    const VoxelChunk& from = pristine.colour_chunks[chunk];
    VoxelChunk& to = world.colour_chunks[chunk];
    if (to.capacity < from.count)
        return false;
    memcpy(to.records, from.records, sizeof(VoxelRecord) * static_cast<size_t>(from.count));
    to.count = from.count;
    return true;
}

// Puts back what the input changed: the bits of its columns and the records of its chunks, or
// after a whole map was loaded the whole world. True when it was.
bool restore_changed_cells() {
    bool replaced = world_replaced;
    world_replaced = false;
    std::unique_lock<MapLock> map_guard(map_lock);
    bool copied = false;
    if (replaced && !bitmap_block.empty() && world.solid && world.width == pristine.width &&
        world.height == pristine.height && world.depth == pristine.depth) {
        size_t words = voxel_solid_words(&world);
        for (size_t at = 0; at < words; at += BITMAP_BLOCK_WORDS)
            memcpy(world.solid + at, bitmap_block.data(), BITMAP_BLOCK_WORDS * sizeof(uint32_t));
        copied = true;
        for (int chunk = 0; chunk < voxel_chunks_x(&pristine) * voxel_chunks_y(&pristine) && copied; chunk++)
            copied = restore_chunk(chunk);
    } else if (!replaced) {
        constexpr size_t words = VOXEL_MAP_Z / 32;  // one column of the bitmap
        for (int column : changed_columns)
            memcpy(world.solid + words * static_cast<size_t>(column),
                   pristine.solid + words * static_cast<size_t>(column), words * sizeof(uint32_t));
        copied = true;
        for (size_t i = 0; i < changed_chunks.size() && copied; i++)
            copied = restore_chunk(changed_chunks[i]);
    }
    if (!copied)
        voxel_copy(&world, &pristine);
    for (int chunk : changed_chunks)
        chunk_changed[static_cast<size_t>(chunk)] = 0;
    changed_chunks.clear();
    changed_columns.clear();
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
// input). Touched slots are found by halving the range that differs, a few comparisons for the
// few slots an input touches. A touched slot's name must still end inside its field.
Player players_after_reset[PLAYERS_MAX];

void check_and_reset_touched_players(int first = 0, int count = PLAYERS_MAX) {
    if (memcmp(&players[first], &players_after_reset[first], sizeof(Player) * static_cast<size_t>(count)) == 0)
        return;
    if (count > 1) {
        check_and_reset_touched_players(first, count / 2);
        check_and_reset_touched_players(first + count / 2, count - count / 2);
        return;
    }
    if (!ends_inside(players[first].name, sizeof players[first].name))
        abort();
    player_reset(first);
    players[first].score = 0;
    memcpy(&players_after_reset[first], &players[first], sizeof(Player));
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
    find_bitmap_block();
    chunk_changed.assign(static_cast<size_t>(voxel_chunks_x(&pristine) * voxel_chunks_y(&pristine)), 0);
    map_change_hook = note_change;
    map_collapse_inline = true;
    map_download_store_inline = true;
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
