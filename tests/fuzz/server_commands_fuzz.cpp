// Arbitrary command lines into the server's command dispatch, by a player of any role and by
// the console, and arbitrary bans files into their parser. Nothing may crash; every message the
// server sends in answer must be one a client can read; a bans file read back from what was
// written must give the same list, with no ban wider than allowed and no reason that breaks a
// line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "file.h"
#include "log.h"
#include "sv_bans.h"
#include "sv_combat.h"
#include "sv_commands.h"
#include "sv_server.h"
#include "voxel.h"

using namespace sv;

namespace {

Server* fuzz_server = nullptr;

void seat(Server* s, int slot, uint8_t team) {
    ServerPlayer& p = s->players[slot];
    p = ServerPlayer{};
    p.state = SV_PLAYER_JOINED;
    p.team = team;
    p.alive = true;
    strcpy(p.name, slot == 0 ? "fuzz" : "watch");
    p.pos[0] = p.pos[1] = 256;
    p.pos[2] = 20;
    s->game.players[slot] = GamePlayer{};
    sv_combat_arm(s, slot);
    sv_admin_on_connect(s, slot);
}

void check_bans(const std::string& text) {
    BanList list;
    int skipped = 0;
    sv_bans_list_parse(&list, text, &skipped);
    for (const Ban& b : list.bans)
        if (b.prefix < BAN_PREFIX_MIN || b.prefix > 32 || b.reason.size() > BAN_REASON_MAX ||
            b.reason.find_first_of("\r\n") != std::string::npos)
            abort();
    std::string written = sv_bans_list_format(list);
    BanList again;
    sv_bans_list_parse(&again, written, &skipped);
    if (skipped || sv_bans_list_format(again) != written)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    log_set_quiet(true);
    log_set_level(LOG_LEVEL_FATAL);
    VoxelMap flat;
    voxel_create(&flat, VOXEL_MAP_X, VOXEL_MAP_Y, VOXEL_MAP_Z, nullptr, 0);
    std::vector<uint8_t> vxl = voxel_write(&flat);
    voxel_free(&flat);
    std::string path = (std::filesystem::temp_directory_path() / "cragfire-commands-fuzz.vxl").string();
    if (!file_write_atomic(path.c_str(), vxl.data(), vxl.size()))
        abort();
    ServerConfig config;
    config.lan = false;
    config.map_file = path;
    config.admin_password = "admin";
    config.moderator_password = "mod";
    config.password = "match";
    config.maps = path + ", " + path;
    static std::unique_ptr<Server> server = sv_server_create(config, false);
    fuzz_server = server.get();
    if (!fuzz_server)
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 0x80) {
        check_bans(text);
        return 0;
    }
    Server* s = fuzz_server;
    std::vector<std::pair<int, std::vector<uint8_t>>> sent;
    s->sent_log = &sent;
    s->admin.bans.bans.clear();
    s->admin.vote = AdminVote{};
    s->admin.logins.clear();
    for (int slot = 0; slot < 3; slot++)
        seat(s, slot, slot == 2 ? TEAM_2 : TEAM_1);
    AdminRole role = static_cast<AdminRole>(data[0] & 3);
    int slot = role == ROLE_CONSOLE ? -1 : 0;
    if (slot == 0)
        s->admin.players[0].role = role;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        // Chat lines reach the dispatch through the chat handler, as a client sends them.
        if (slot == 0 && (data[0] & 0x40)) {
            PacketChatMessage chat{0, CHAT_ALL, {}};
            protocol_copy_text(chat.text, sizeof chat.text, line.c_str(), line.size());
            uint8_t buffer[PROTOCOL_CHAT_SIZE + 8];
            sv_server_handle_packet(s, 0, buffer, packet_encode(chat, buffer, sizeof buffer));
        } else {
            sv_commands_run(s, slot, role, line);
        }
        s->now += 1.0;
        sv_commands_vote_update(s);
    }
    s->admin.change_pending = false;  // a map change would encode the map for every input
    for (const auto& [to, packet] : sent) {
        int min = packet.empty() ? -1 : protocol_min_payload_from_server(packet[0]);
        if (min < 0 || packet.size() - 1 < static_cast<size_t>(min))
            abort();
    }
    s->sent_log = nullptr;
    return 0;
}
