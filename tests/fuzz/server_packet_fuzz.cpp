// Arbitrary packets into the dedicated server's dispatch, from a joined, living player while
// another one watches (the input format of fuzz_packets.h). Nothing may crash; every message
// the server sends in answer must be one a client can read, and every text the server keeps
// must still end inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <filesystem>
#include <string>

#include "file.h"
#include "fuzz_packets.h"
#include "log.h"
#include "sv_combat.h"
#include "sv_server.h"
#include "voxel.h"

using namespace sv;

namespace {

Server* fuzz_server = nullptr;

// A player in the game without a download (a changed map would be encoded again on every join).
void seat(Server* s, int slot, uint8_t team) {
    ServerPlayer& p = s->players[slot];
    p.state = SV_PLAYER_JOINED;
    p.team = team;
    p.alive = true;
    strcpy(p.name, slot == 0 ? "fuzz" : "watch");
    p.pos[0] = p.pos[1] = 256;
    p.pos[2] = 20;
    s->game.players[slot] = GamePlayer{};
    combat_arm(s, slot);
    sv_admin_on_connect(s, slot);  // the chat allowance: chat and commands reach their handlers
}

void check_sent(const std::vector<uint8_t>& packet) {
    if (packet.empty())
        abort();
    int min = protocol_min_payload_from_server(packet[0]);
    if (min < 0 || packet.size() - 1 < static_cast<size_t>(min))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_quiet(true);
    log_set_level(LOG_LEVEL_FATAL);
    // The empty world (a flat floor) is enough to dig and build on, and loads in no time.
    VoxelMap flat;
    voxel_create(&flat, SV_MAP_X, SV_MAP_Y, SV_MAP_Z, nullptr, 0);
    std::vector<uint8_t> vxl = voxel_write(&flat);
    voxel_free(&flat);
    std::string path = (std::filesystem::temp_directory_path() / "cragfire-server-fuzz.vxl").string();
    if (!file_write_atomic(path.c_str(), vxl.data(), vxl.size()))
        abort();
    ServerConfig config;
    config.lan = false;
    config.map_file = path;
    config.bad_message_limit = 1 << 30;
    static std::unique_ptr<Server> server = server_create(config, false);
    fuzz_server = server.get();
    if (!fuzz_server)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server* s = fuzz_server;
    for (ServerPlayer& p : s->players)
        p = ServerPlayer{};
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
    s->sent_log = &sent;
    seat(s, 0, TEAM_1);
    seat(s, 1, TEAM_2);
    s->players[0].echo_pending = true;
    s->game.grenades.clear();

    fuzz_each_packet(data, size, [s](const uint8_t* packet, size_t length) {
        server_handle_packet(s, 0, packet, length);
    });
    // The timed rules: the grenades thrown explode, the dead respawn.
    s->now += 4.0;
    game_update(s);
    for (const auto& [slot, packet] : sent)
        check_sent(packet);
    for (const ServerPlayer& p : s->players)
        if (strnlen(p.name, sizeof p.name) >= sizeof p.name || strnlen(p.client_os, sizeof p.client_os) >= sizeof p.client_os)
            abort();
    s->sent_log = nullptr;
    return 0;
}
