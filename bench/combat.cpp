// Costs of the per-frame gameplay work: a full particle ring stepping over the map, every grenade
// slot in flight, placing one player's parts against a ray, and a hit test through a crowd of
// players standing in the shot's cone. Run from the repository root (it reads run/kv6/).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstring>

#include "camera.h"
#include "grenade.h"
#include "hit.h"
#include "log.h"
#include "map.h"
#include "model.h"
#include "particle.h"
#include "player.h"

namespace {

bool setup() {
    static bool ready = [] {
        log_set_quiet(true);
        if (chdir("run") != 0)
            return false;
        kv6_init();
        map_startup();
        particle_init();
        return true;
    }();
    return ready;
}

// A field of pillars, so that particles and grenades meet blocks as well as air.
void pillars() {
    map_replace(nullptr, 0);
    for (int x = 200; x < 260; x += 4)
        for (int z = 200; z < 260; z += 4)
            for (int y = 1; y < 6; y++)
                map_put(x, y, z, 0x808080);
}

// Count players side by side 10 blocks along +x from (200, 10, 230), facing the shooter.
void crowd(int count) {
    players_reset_all();
    camera_mode = CAMERA_SPECTATOR;
    camera_follow = 0;
    for (int i = 0; i < count; i++) {
        Player& p = players[i + 1];
        p.connected = p.alive = 1;
        p.team = TEAM_2;
        p.pos[0] = p.eye[0] = 210.5f + (i % 4) * 2;
        p.pos[1] = p.eye[1] = 10.25f;
        p.pos[2] = p.eye[2] = 230.5f + (i / 4 - 4) * 1.2f;
        p.orientation[0] = p.orientation_smooth[0] = -1;
    }
}

void BM_ParticleRingStep(benchmark::State& state) {
    if (!setup())
        return state.SkipWithError("run from the repository root");
    pillars();
    particle_head = particle_tail = 0;
    for (int i = 0; i < PARTICLES_MAX - 1; i++)
        particle_create(0x40A0FF, 200 + (i % 60), 4 + (i % 7), 200 + (i / 60) % 60, 2.5f, 1, 1, 0.1f, 0.25f);
    for (auto _ : state)
        particle_update(1.0f / 60);
    state.SetItemsProcessed(state.iterations() * (PARTICLES_MAX - 1));
}
BENCHMARK(BM_ParticleRingStep)->Unit(benchmark::kMicrosecond);

void BM_GrenadeTableStep(benchmark::State& state) {
    if (!setup())
        return state.SkipWithError("run from the repository root");
    pillars();
    memset(grenades, 0, sizeof grenades);
    for (int i = 0; i < GRENADES_MAX; i++) {
        const float pos[3] = {200.0f + i % 60, 8.0f, 200.0f + (i / 60) * 4.0f};
        const float v[3] = {0.3f * sinf(i), 0.2f, 0.3f * cosf(i)};
        grenade_add(1, 1e9f, pos, v);
    }
    for (auto _ : state)
        grenade_update(0.016666668f);
    state.SetItemsProcessed(state.iterations() * GRENADES_MAX);
}
BENCHMARK(BM_GrenadeTableStep)->Unit(benchmark::kMicrosecond);

void BM_PlayerPartsAgainstARay(benchmark::State& state) {
    if (!setup())
        return state.SkipWithError("run from the repository root");
    crowd(1);
    Ray ray{{200.5f, 11.0f, 230.5f}, {1, 0, 0}};
    for (auto _ : state) {
        BodyPartHits hits{};
        player_render(&players[1], 1, &ray, 0, &hits);
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(BM_PlayerPartsAgainstARay);

void BM_HitTestThroughACrowd(benchmark::State& state) {
    if (!setup())
        return state.SkipWithError("run from the repository root");
    map_replace(nullptr, 0);
    crowd(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        RayHit hit;
        hit_test(&hit, 0, 200.5f, 11.0f, 230.52f, 1, -0.01f, 0, 128);
        benchmark::DoNotOptimize(hit);
    }
}
BENCHMARK(BM_HitTestThroughACrowd)->Arg(1)->Arg(8)->Arg(32);

}  // namespace

BENCHMARK_MAIN();
