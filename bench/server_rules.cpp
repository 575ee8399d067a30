// Costs of the server's game rules: the ground search after a dig (worst on a long bridge,
// which it walks to a pillar), a grenade's explosion on the generated world, and one pass of the
// timed rules with a full game of players.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "log.h"
#include "sv_combat.h"
#include "sv_geometry.h"
#include "sv_server.h"

using namespace sv;

namespace {

std::unique_ptr<Server> offline_server(uint8_t mode = GAMEMODE_CTF) {
    log_set_quiet(true);
    ServerConfig config;
    config.lan = false;
    config.gamemode = mode;
    return sv_server_create(config, false);
}

// A bridge of `length` blocks at z = 20 between two pillars standing in the open air above the
// generated world's north edge; each iteration digs out its middle block and puts it back.
void BM_CollapseAcrossABridge(benchmark::State& state) {
    auto server = offline_server();
    ServerMap* map = &server->map;
    int length = static_cast<int>(state.range(0));
    int x0 = 100, y = 2;
    for (int x = x0; x <= x0 + length + 1; x++)
        sv_map_put(map, x, y, 20, 0x808080);
    for (int x : {x0, x0 + length + 1})
        for (int z = 21; z < VOXEL_MAP_Z - 1; z++)
            sv_map_put(map, x, y, z, 0x808080);
    int32_t middle[1][3] = {{x0 + length / 2, y, 20}};
    for (auto _ : state) {
        sv_map_clear(map, middle[0][0], y, 20);
        benchmark::DoNotOptimize(sv_geometry_collapse(map, middle, 1));
        sv_map_put(map, middle[0][0], y, 20, 0x808080);
    }
}
BENCHMARK(BM_CollapseAcrossABridge)->Arg(16)->Arg(128)->Arg(500);

// Explosions on the surface of the generated world, at spots spread over the map.
void BM_GrenadeOnTheGeneratedWorld(benchmark::State& state) {
    auto server = offline_server();
    uint32_t seed = 1;
    for (auto _ : state) {
        seed = seed * 1664525u + 1013904223u;
        int x = static_cast<int>(seed >> 8) % VOXEL_MAP_X, y = static_cast<int>(seed >> 18) % VOXEL_MAP_Y;
        float pos[3] = {x + 0.5f, y + 0.5f, sv_map_top(&server->map, x, y) - 0.5f};
        sv_combat_explode(server.get(), 0, pos);
    }
}
BENCHMARK(BM_GrenadeOnTheGeneratedWorld);

// One pass of the timed rules with 32 living players spread over the map.
void BM_TimedRules32Players(benchmark::State& state) {
    auto server = offline_server(static_cast<uint8_t>(state.range(0)));
    for (int slot = 0; slot < 32; slot++) {
        ServerPlayer& p = server->players[slot];
        p.state = SV_PLAYER_JOINED;
        p.team = static_cast<uint8_t>(slot % 2);
        p.alive = true;
        strcpy(p.name, "bench");
        p.pos[0] = 16.0f * slot, p.pos[1] = 256.0f, p.pos[2] = 30.0f;
        sv_combat_arm(server.get(), slot);
    }
    for (auto _ : state) {
        server->now += 0.01;
        sv_game_update(server.get());
    }
}
BENCHMARK(BM_TimedRules32Players)->Arg(GAMEMODE_CTF)->Arg(GAMEMODE_TC);

}  // namespace

BENCHMARK_MAIN();
