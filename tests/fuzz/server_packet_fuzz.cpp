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
VoxelMap pristine;  // the world every input starts from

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
    sv_combat_arm(s, slot);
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
    // The empty world (a flat floor) is enough to dig and build on: every column the same, so one
    // column is written and repeated.
    VoxelMap column;
    voxel_create(&column, 1, 1, VOXEL_MAP_Z, nullptr, 0);
    std::vector<uint8_t> one = voxel_write(&column);
    voxel_free(&column);
    std::vector<uint8_t> vxl(one.size() * VOXEL_MAP_X * VOXEL_MAP_Y);
    for (size_t i = 0; i < vxl.size(); i += one.size())
        memcpy(vxl.data() + i, one.data(), one.size());
    std::string path = (std::filesystem::temp_directory_path() / "cragfire-server-fuzz.vxl").string();
    if (!file_write_atomic(path.c_str(), vxl.data(), vxl.size()))
        abort();
    ServerConfig config;
    config.lan = false;
    config.map_file = path;
    config.bad_message_limit = 1 << 30;
    static std::unique_ptr<Server> server = sv_server_create(config, false);
    fuzz_server = server.get();
    if (!fuzz_server)
        abort();
    voxel_create(&pristine, VOXEL_MAP_X, VOXEL_MAP_Y, VOXEL_MAP_Z, vxl.data(), vxl.size());
    return 0;
}

namespace {

// Puts back what the last input changed: its players, its cells (from the map's ring of recent
// changes, or the whole world when it changed more than the ring holds) and the block messages
// kept for joining clients. Resetting every slot and the whole world made up most of the time.
// Only the two seated slots and slots an input took (bots, below the player limit) are looked
// at: a free slot is still as the last reset left it. Their texts must still end inside their
// fields.
void undo_input(Server* s, uint64_t changes_before) {
    for (int slot = 0, end = sv_server_slots(s); slot < end; slot++) {
        ServerPlayer& p = s->players[slot];
        if (slot >= 2 && p.state == SV_PLAYER_FREE)
            continue;
        if (strnlen(p.name, sizeof p.name) >= sizeof p.name ||
            strnlen(p.client_os, sizeof p.client_os) >= sizeof p.client_os)
            abort();
        p = ServerPlayer{};
    }
    uint64_t changed = s->map.changes - changes_before;
    if (changed > SV_MAP_RECENT) {
        voxel_copy(&s->map.voxels, &pristine);
    } else {
        for (const ServerMapChange& c : s->map.recent) {
            VoxelMap* world = &s->map.voxels;
            if (voxel_solid(&pristine, c.x, c.y, c.z))
                voxel_put(world, c.x, c.y, c.z, voxel_colour(&pristine, c.x, c.y, c.z));
            else
                voxel_clear(world, c.x, c.y, c.z);
        }
    }
    s->map.recent.clear();
    s->map.recent_next = 0;
    s->block_log.clear();
    s->game.grenades.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Server* s = fuzz_server;
    uint64_t changes_before = s->map.changes;
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
    s->sent_log = &sent;
    seat(s, 0, TEAM_1);
    seat(s, 1, TEAM_2);
    s->players[0].echo_pending = true;

    fuzz_each_packet(data, size, [s](const uint8_t* packet, size_t length) {
        sv_server_handle_packet(s, 0, packet, length);
    });
    // The timed rules: the grenades thrown explode, the dead respawn.
    s->now += 4.0;
    sv_game_update(s);
    for (const auto& [slot, packet] : sent)
        check_sent(packet);
    s->sent_log = nullptr;
    undo_input(s, changes_before);
    return 0;
}
