// Arbitrary packets into the client's dispatch, as if a server sent them in that order (the
// input format of fuzz_packets.h). Nothing may crash, and every text taken from a message must
// still end inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "chunk.h"
#include "file.h"
#include "fuzz_packets.h"
#include "game.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "map_download.h"
#include "network.h"
#include "player.h"
#include "tesselator.h"

namespace {

bool ends_inside(const char* text, size_t size) {
    return strnlen(text, size) < size;
}

void check_fields() {
    for (const Player& p : players)
        if (!ends_inside(p.name, sizeof p.name))
            abort();
    if (!ends_inside(team_1.name, sizeof team_1.name) || !ends_inside(team_2.name, sizeof team_2.name) ||
        !ends_inside(network_kick_reason, sizeof network_kick_reason) || !ends_inside(chat_popup, sizeof chat_popup))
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
// directory of its own. The corpus directories and the artifact prefix are made absolute first
// (libFuzzer reads its arguments after this hook).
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
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "cragfire-client-fuzz";
    std::filesystem::create_directories(dir / "cache");
    std::filesystem::current_path(dir);
    log_set_quiet(true);
    log_set_level(LOG_LEVEL_FATAL);
    map_startup();
    chunk_init();
    if (!network_init())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    players_reset_all();
    local_player_id = 0;
    fuzz_each_packet(data, size, network_dispatch);
    chunk_queue_dirty();
    check_fields();
    // Nothing meshes or drops debris here: empty the queues so memory stays flat.
    queue_clear(&chunk_work_queue);
    Debris debris;
    while (queue_try_pop(&debris_queue, &debris)) {
        ht_destroy(&debris.blocks);
        tesselator_free(&debris.mesh);
    }
    return 0;
}
