// Players drawn from merged meshes and coarser levels look as they do drawn one quad per voxel
// face: a player close to the camera pixel for pixel (but for the last bit of a few pixels where
// the per-vertex fog is interpolated over a larger quad), a group of distant ones differing
// only below a pixel. Frames of the client on a generated map, both ways in one run; the frames are
// saved (speed-*.png) for the docs.
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "client_fixture.h"
#include "map.h"
#include "model.h"
#include "player.h"
#include "protocol.h"

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
// A flat strip along +z, clear of everything above its ground, for a free view of the players.
constexpr int STRIP_X0 = 240, STRIP_X1 = 272, STRIP_Z0 = 236, STRIP_Z1 = 380, GROUND = 30;

void build_strip() {
    for (int x = STRIP_X0; x <= STRIP_X1; x++)
        for (int z = STRIP_Z0; z <= STRIP_Z1; z++) {
            for (int y = 1; y <= GROUND; y++)
                map_put(x, y, z, 0x5A6E82 + ((x + z) % 2) * 0x060606);
            for (int y = GROUND + 1; y < MAP_SIZE_Y; y++)
                map_put(x, y, z, MAP_AIR);
        }
}

float ground_at(int x, int z) {
    for (int y = 63; y > 0; y--)
        if (!map_is_empty(x, y, z))
            return static_cast<float>(y + 1);
    return 1;
}

// A standing player of `team` holding a rifle at column (x, z), facing along `yaw`.
void place_player(int id, float x, float z, float yaw, uint8_t team) {
    Player& p = players[id];
    p.connected = 1;
    p.alive = 1;
    p.team = team;
    p.weapon = WEAPON_RIFLE;
    p.held_item = TOOL_GUN;
    snprintf(p.name, sizeof p.name, "p%d", id);
    float feet = ground_at(static_cast<int>(x), static_cast<int>(z));
    p.pos[0] = x;
    p.pos[1] = feet + 2.25f;
    p.pos[2] = z;
    memcpy(p.eye, p.pos, sizeof p.eye);
    const float f[3] = {std::sin(yaw), 0, std::cos(yaw)};
    memcpy(p.orientation, f, sizeof f);
    memcpy(p.orientation_smooth, f, sizeof f);
}

class ModelDetail : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        client_fixture::start({WIDTH, HEIGHT});
        client_fixture::show_generated_map(1, build_strip);
    }
    static void TearDownTestSuite() {
        kv6_mesh_style = KV6_MESH_MERGED;
        client_fixture::stop();
    }
    void TearDown() override {
        players_reset_all();
        kv6_mesh_style = KV6_MESH_MERGED;
        kv6_free_all();
    }
    // The frame seen from the camera with the players drawn in `style` (built on a first frame).
    std::vector<uint8_t> frame(int style, float x, float y, float z, float a, float b,
                               const std::string& name) {
        kv6_mesh_style = style;
        kv6_free_all();
        client_fixture::view(x, y, z, a, b);  // builds the meshes
        std::vector<uint8_t> pixels = client_fixture::view(x, y, z, a, b);
        client_fixture::save(name);
        return pixels;
    }
};

int channel_difference(const uint8_t* a, const uint8_t* b) {
    int most = 0;
    for (int k = 0; k < 3; k++)
        most = std::max(most, std::abs(int(a[k]) - int(b[k])));
    return most;
}

// Pixels of `b` that differ from the same pixel of `a`, the largest channel difference, and of
// those pixels the ones with no pixel of nearly the same colour in `a` within one pixel around:
// a difference more than sub-pixel.
void compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int* differ, int* beyond,
             int* largest = nullptr) {
    *differ = *beyond = 0;
    if (largest)
        *largest = 0;
    for (int y = 0; y < HEIGHT; y++)
        for (int x = 0; x < WIDTH; x++) {
            const uint8_t* pb = &b[(size_t(y) * WIDTH + x) * 4];
            int d = channel_difference(&a[(size_t(y) * WIDTH + x) * 4], pb);
            if (d == 0)
                continue;
            if (largest)
                *largest = std::max(*largest, d);
            (*differ)++;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; dy++)
                for (int dx = -1; dx <= 1 && !near; dx++) {
                    int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= WIDTH || ny >= HEIGHT)
                        continue;
                    near = channel_difference(&a[(size_t(ny) * WIDTH + nx) * 4], pb) <= 24;
                }
            *beyond += !near;
        }
}

// Pixels that differ between the frame with players and the frame without: how much of the
// frame the models cover.
int covered(const std::vector<uint8_t>& with, const std::vector<uint8_t>& without) {
    int n = 0;
    for (size_t i = 0; i < with.size(); i += 4)
        n += channel_difference(&with[i], &without[i]) > 0;
    return n;
}

TEST_F(ModelDetail, ClosePlayerIsDrawnPixelForPixelAsBefore) {
    const float x = 256.5f, z = 250.5f;
    for (int team : {TEAM_1, TEAM_2}) {
        players_reset_all();
        local_player_id = 0;
        place_player(1, x, z + 4.0f, 0.6f + team, static_cast<uint8_t>(team));
        const Player& p = players[1];
        const float cy = p.pos[1] - 0.8f;
        const float a = 0.0f, b = 1.5708f;  // along +z, level
        std::string suffix = team == TEAM_1 ? "" : "-team-2";
        auto before = frame(KV6_MESH_FACES, x, cy, z, a, b, "speed-near-before" + suffix);
        auto after = frame(KV6_MESH_MERGED, x, cy, z, a, b, "speed-near-after" + suffix);
        players_reset_all();
        auto empty = client_fixture::view(x, cy, z, a, b);
        int model = covered(before, empty);
        ASSERT_GT(model, WIDTH * HEIGHT / 40) << "the player fills a good part of the frame";
        int differ = 0, beyond = 0, largest = 0;
        compare(before, after, &differ, &beyond, &largest);
        printf("close player, team %d: %d pixels of the model, %d differ, by at most %d\n", team, model,
               differ, largest);
        EXPECT_LE(largest, 1) << "team " << team;
        EXPECT_LE(differ, model / 1000) << "team " << team;
    }
}

// Players a few pixels per voxel away are placed and lit on the CPU: their faces take the
// colours GL's lighting gave them, each team's and a held block's, with no more than an edge
// pixel moved here and there.
TEST_F(ModelDetail, PlayersPlacedOnTheCpuAreLitAsGlLightsThem) {
    players_reset_all();
    local_player_id = 0;
    const float cx = 256.5f, cz = 250.5f;
    const float distance[3] = {12.0f, 14.0f, 16.0f};
    for (int i = 0; i < 3; i++)
        place_player(1 + i, cx + 2.0f * (i - 1), cz + distance[i], 0.9f + 1.7f * i,
                     static_cast<uint8_t>(i % 2));
    Player& builder = players[3];
    builder.held_item = TOOL_BLOCK;
    builder.block[0] = 200, builder.block[1] = 90, builder.block[2] = 30;
    float cy = players[1].pos[1] + 0.3f;
    const float a = 0.0f, b = 1.5708f + 0.05f;
    ASSERT_LT(kv6_voxel_pixels(model_player_torso.scale, distance[0]), KV6_STREAM_PIXELS)
        << "all placed on the CPU";
    auto lit = frame(KV6_MESH_FACES, cx, cy, cz, a, b, "speed-mid-before");
    auto placed = frame(KV6_MESH_MERGED, cx, cy, cz, a, b, "speed-mid-after");
    players_reset_all();
    auto empty = client_fixture::view(cx, cy, cz, a, b);
    int models = covered(lit, empty);
    ASSERT_GT(models, 1500) << "the three are in view";
    int differ = 0, beyond = 0;
    compare(lit, placed, &differ, &beyond);
    printf("players placed on the CPU: %d pixels of models, %d differ, %d beyond a pixel\n", models, differ,
           beyond);
    EXPECT_LE(differ, models / 100);
    EXPECT_EQ(beyond, 0);
}

// Twenty held-block colours in one frame, all folded into the one stream's vertex colours: each
// still comes out in its own colour.
TEST_F(ModelDetail, ManyBlockColoursInOneStreamKeepTheirColours) {
    players_reset_all();
    local_player_id = 0;
    const float cx = 256.5f, cz = 250.5f;
    constexpr int HOLDERS = 20;
    for (int i = 0; i < HOLDERS; i++) {
        place_player(1 + i, cx + 1.0f * (i - 9.5f), cz + 14.0f, 3.4f,
                     static_cast<uint8_t>(i % 2));  // one row
        Player& p = players[1 + i];
        p.held_item = TOOL_BLOCK;
        p.block[0] = static_cast<uint8_t>(40 + 10 * i), p.block[1] = static_cast<uint8_t>(240 - 9 * i);
        p.block[2] = static_cast<uint8_t>(i % 3 * 100);
    }
    float cy = players[1].pos[1] + 0.3f;
    const float a = 0.0f, b = 1.5708f + 0.05f;
    auto lit = frame(KV6_MESH_FACES, cx, cy, cz, a, b, "speed-blocks-before");
    auto placed = frame(KV6_MESH_MERGED, cx, cy, cz, a, b, "speed-blocks-after");
    players_reset_all();
    auto empty = client_fixture::view(cx, cy, cz, a, b);
    int models = covered(lit, empty);
    ASSERT_GT(models, 5000) << "the twenty are in view";
    int differ = 0, beyond = 0;
    compare(lit, placed, &differ, &beyond);
    printf("twenty block colours: %d pixels of models, %d differ, %d beyond a pixel\n", models, differ,
           beyond);
    EXPECT_LE(differ, models / 100);
    EXPECT_EQ(beyond, 0);
}

TEST_F(ModelDetail, DistantPlayersDifferOnlyBelowAPixel) {
    players_reset_all();
    local_player_id = 0;
    // Twelve players 45 to 110 blocks away, in two teams, turned every way.
    const float cx = 256.5f, cz = 240.5f;
    for (int i = 0; i < 12; i++) {
        float d = 45.0f + 6.0f * i;
        float side = (i % 2 ? 1.0f : -1.0f) * (1.0f + i * 1.2f);
        place_player(1 + i, cx + side, cz + d, 0.5f * i, static_cast<uint8_t>(i % 2));
    }
    float cy = players[1].pos[1] + 0.5f;
    const float a = 0.0f, b = 1.5708f + 0.01f;  // along +z
    auto before = frame(KV6_MESH_FACES, cx, cy, cz, a, b, "speed-far-before");
    auto after = frame(KV6_MESH_MERGED, cx, cy, cz, a, b, "speed-far-after");
    players_reset_all();
    auto empty = client_fixture::view(cx, cy, cz, a, b);
    int models = covered(before, empty);
    ASSERT_GT(models, 300) << "the group is in view";
    int differ = 0, beyond = 0;
    compare(before, after, &differ, &beyond);
    printf("distant group: %d pixels of models, %d differ, %d beyond a pixel\n", models, differ, beyond);
    // Colours of a coarse cell are one voxel's of the cell: now and then one that was smaller than
    // a pixel before and not drawn.
    EXPECT_LE(beyond, models * 3 / 100);
}

}  // namespace

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
