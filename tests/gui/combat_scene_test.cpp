// Players, tools, tracers and a grenade in the client's own frame on a generated map, in a real
// window: each team seen through the eyes of the other, a fire fight seen by a free spectator
// (with the names over the players), and a grenade going off against a wall. Asserts properties
// of the pixels and of the crosshair target, and saves the pictures (into
// $CRAGFIRE_SCREENSHOT_DIR as well when it is set).
#include <gtest/gtest.h>

#include <GL/glew.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera.h"
#include "client_fixture.h"
#include "game.h"
#include "grenade.h"
#include "main.h"
#include "map.h"
#include "map_debris.h"
#include "matrix.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "protocol.h"
#include "tesselator.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

namespace {

constexpr int WIDTH = 800, HEIGHT = 600;
constexpr float PI = 3.14159265f;
// The flat square the scenes play on, and its ground (the top of the block at GROUND).
constexpr int CX = 200, CZ = 300, HALF = 14;
constexpr int GROUND = 20;
constexpr float FEET = GROUND + 1.0f;
const int PLATFORM_COLOUR = 0x5A6E82;  // a blue-grey stone: neither team's colour

using client_fixture::remesh_dirty;

class CombatScene : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        client_fixture::start({WIDTH, HEIGHT});
        client_fixture::show_generated_map(1, build_platform);
        screen_ingame.shows_own_model = 1;
    }
    static void TearDownTestSuite() { client_fixture::stop(); }
    void SetUp() override {
        players_reset_all();
        particle_head = particle_tail = 0;
        tracer_head = tracer_tail = 0;
        memset(grenades, 0, sizeof grenades);
        local_player_id = 0;
        camera_follow = 0;
        last_ = win_clock();
    }

    // Flattens a square of the map at GROUND with open air above it.
    static void build_platform() {
        for (int x = CX - HALF; x <= CX + HALF; x++)
            for (int z = CZ - HALF; z <= CZ + HALF; z++) {
                for (int y = 1; y <= GROUND; y++)
                    map_put(x, y, z, PLATFORM_COLOUR + ((x + z) % 2) * 0x060606);
                for (int y = GROUND + 1; y < MAP_SIZE_Y; y++)
                    map_put(x, y, z, MAP_AIR);
            }
    }

    // A living player of `team` on the platform, looking along (dx, 0, dz).
    static Player* place(int id, uint8_t team, float x, float z, float dx, float dz, uint8_t tool,
                         uint8_t weapon = WEAPON_RIFLE) {
        Player* p = &players[id];
        player_reset(id);
        p->connected = p->alive = 1;
        p->team = team;
        p->weapon = weapon;
        p->held_item = tool;
        p->block[0] = 220, p->block[1] = 60, p->block[2] = 40;
        snprintf(p->name, sizeof p->name, "%s%d", team == TEAM_1 ? "Blue" : "Green", id);
        p->pos[0] = p->eye[0] = x;
        p->pos[1] = p->eye[1] = FEET + 1.25f;
        p->pos[2] = p->eye[2] = z;
        float length = sqrtf(dx * dx + dz * dz);
        p->orientation[0] = p->orientation_smooth[0] = dx / length;
        p->orientation[1] = p->orientation_smooth[1] = 0;
        p->orientation[2] = p->orientation_smooth[2] = dz / length;
        p->item_showup = p->item_disabled = p->items_show_start = -100;
        p->ammo = 30;
        return p;
    }

    // The local player in first-person mode, its camera at its eye looking along yaw a.
    static void first_person(Player* p, float a, float b) {
        camera_mode = CAMERA_FPS;
        camera_x = p->eye[0], camera_y = p->eye[1] + player_eye_height(p), camera_z = p->eye[2];
        camera_rot_x = a, camera_rot_y = b;
        camera_direction(a, b, p->orientation);
        memcpy(p->orientation_smooth, p->orientation, sizeof p->orientation);
        camera_model_eye_y = p->eye[1];
    }

    // Draws frames for `seconds` of real time, moving tracers, particles, grenades and debris as
    // the frame loop would, then reads the last frame back.
    void run(float seconds) {
        float start = win_clock();
        do {
            float now = win_clock();
            float dt = now - last_;
            last_ = now;
            if (step_max_ > 0 && dt > step_max_)
                dt = step_max_;
            for (fixed_time_ += dt; fixed_time_ >= 1 / 60.0f; fixed_time_ -= 1 / 60.0f)
                grenade_update(0.016666668f);
            tracer_update(dt);
            particle_update(dt);
            map_debris_update(dt);
            remesh_dirty();
            frame_render();
        } while (win_clock() - start < seconds);
        read();
    }
    void read() { pixels_ = client_fixture::read_frame(); }
    // Pixels whose channel `c` stands out from the other two by `margin`.
    int count_dominant(int c, int margin) const {
        int n = 0;
        for (size_t i = 0; i < pixels_.size(); i += 4) {
            int v = pixels_[i + c], o1 = pixels_[i + (c + 1) % 3], o2 = pixels_[i + (c + 2) % 3];
            n += v > o1 + margin && v > o2 + margin;
        }
        return n;
    }
    static int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); i += 4)
            n += abs(a[i] - b[i]) + abs(a[i + 1] - b[i + 1]) + abs(a[i + 2] - b[i + 2]) > 30;
        return n;
    }
    static void save(const std::string& name) { client_fixture::save(name); }

    // Five players of `team` in a row `distance` blocks ahead of the viewer, facing it, holding every
    // tool (the middle one the gun `weapon`, one more the SMG); the viewer of the other team in
    // first person with `own_weapon` in hand.
    void line_up(uint8_t team, uint8_t weapon, uint8_t own_weapon, float distance = 7) {
        const uint8_t tools[5] = {TOOL_SPADE, TOOL_BLOCK, TOOL_GUN, TOOL_GRENADE, TOOL_GUN};
        const uint8_t weapons[5] = {weapon, weapon, weapon, weapon, WEAPON_SMG};
        for (int i = 0; i < 5; i++)
            place(10 + i, team, CX + 0.5f + (i - 2) * 1.6f, CZ + 0.5f + distance, 0.02f, -1, tools[i],
                  weapons[i]);
        Player* me =
            place(0, team == TEAM_1 ? TEAM_2 : TEAM_1, CX + 0.5f, CZ + 0.5f, 0, 1, TOOL_GUN, own_weapon);
        first_person(me, 0.001f, PI / 2 + 0.06f);
        weapon_restock();  // the HUD shows the magazine and reserve
    }

    std::vector<uint8_t> pixels_;
    float last_ = 0, fixed_time_ = 0;  // the clocks of run()
    // When set, a slow frame moves the world by at most this much: software rendering on a busy
    // machine can take longer per frame than a fast object needs to pass what a test looks for.
    float step_max_ = 0;
};

}  // namespace

TEST_F(CombatScene, EachTeamSeenByTheOtherWithEveryTool) {
    struct Case {
        uint8_t team;
        uint8_t weapon, own_weapon;
        int colour_channel;  // the team's colour: blue for the first team, green for the second
        const char* name;
    } cases[] = {
        {TEAM_1, WEAPON_RIFLE, WEAPON_SHOTGUN, 2, "combat_blue_seen_by_green"},
        {TEAM_2, WEAPON_SHOTGUN, WEAPON_RIFLE, 1, "combat_green_seen_by_blue"},
    };
    for (const Case& c : cases) {
        line_up(c.team, c.weapon, c.own_weapon);
        run(0.3f);
        EXPECT_GT(count_dominant(c.colour_channel, 60), 2000) << c.name << ": the team's uniforms";
        EXPECT_EQ(camera_target_player, 12) << c.name << ": the one in the middle is under the crosshair";
        EXPECT_NE(camera_target_part, -1) << c.name;
        // The viewer's own gun is drawn in front of the camera, its muzzle stored.
        const Player* me = &players[0];
        float dx = me->gun_pos[0] - camera_x, dy = me->gun_pos[1] - camera_y, dz = me->gun_pos[2] - camera_z;
        EXPECT_LT(dx * dx + dy * dy + dz * dz, 4.0f) << c.name;
        EXPECT_GT(players[12].gun_pos[2], CZ + 6.0f) << c.name << ": the others' muzzles where they stand";
        save(c.name);
    }
}

TEST_F(CombatScene, FireFightSeenByAFreeSpectator) {
    // Three of each team sixteen blocks apart, all firing, watched by a free spectator from the
    // side: names over the players, a blue one carrying the green intel, a green one crouching
    // and a green corpse on the ground.
    for (int i = 0; i < 3; i++) {
        place(20 + i, TEAM_1, CX - 7.5f, CZ - 2.5f + i * 2.5f, 1, 0.03f * (i - 1), TOOL_GUN,
              static_cast<uint8_t>(i));
        place(30 + i, TEAM_2, CX + 8.5f, CZ - 2.5f + i * 2.5f, -1, -0.03f * (i - 1), TOOL_GUN,
              static_cast<uint8_t>(2 - i));
    }
    players[31].input_keys = INPUT_CROUCH;
    place(35, TEAM_2, CX + 4.5f, CZ + 4.5f, -1, 0.5f, TOOL_GUN)->alive = 0;
    players[35].pos[1] = FEET + 0.1f;
    gamemode.mode = GAMEMODE_CTF;
    gamemode.ctf.intel_flags = 1 << TEAM_2;
    gamemode.ctf.intel_holder[TEAM_2] = 20;
    place(0, TEAM_SPECTATOR, CX, CZ - 30, 0, 1, TOOL_GUN)->connected = 0;
    camera_mode = CAMERA_SPECTATOR;
    camera_x = CX + 0.5f, camera_y = FEET + 4.0f, camera_z = CZ - 14.0f;
    camera_rot_x = 0.001f, camera_rot_y = PI / 2 + 0.22f;
    run(0.1f);  // the models are built on their first draw
    for (int i = 20; i < 33; i++)
        if (players[i].connected && players[i].alive)
            players[i].input_buttons = WEAPON_INPUT_PRIMARY;
    // The first volley in flight: at least four tracers, a few blocks out of their guns.
    int live = 0;
    float flown = 0;
    for (int frame = 0; frame < 200 && !(live >= 4 && flown > 3); frame++) {
        run(0.0f);
        live = 0;
        flown = 0;
        for (int i = tracer_tail; i != tracer_head; i = (i + 1) % TRACERS_MAX) {
            const Tracer& t = tracers[i];
            if (!t.active)
                continue;
            live++;
            flown = fmaxf(flown, fabsf(t.pos[0] - t.start[0]));
        }
    }
    EXPECT_GE(live, 4);
    std::vector<uint8_t> with_tracers = pixels_;
    save("combat_spectator");
    tracer_tail = tracer_head;  // the same frame without them
    frame_render();
    read();
    EXPECT_GT(differing(with_tracers, pixels_), 20) << "the tracers are drawn";
    gamemode.ctf.intel_flags = 0;
}

TEST_F(CombatScene, OwnShotsFlyAsTracersWithTheGunKicking) {
    // Firing the SMG in first person at the green line, which fires back; far enough for a
    // tracer to be seen in flight for a few frames.
    line_up(TEAM_2, WEAPON_RIFLE, WEAPON_SMG, 20);
    weapon_last_shot = -100;
    run(0.1f);
    float rot_y = camera_rot_y;
    players[0].input_buttons = WEAPON_INPUT_PRIMARY;
    players[12].input_buttons = players[14].input_buttons = WEAPON_INPUT_PRIMARY;
    // Until one of the local player's tracers is a few blocks out of the gun. A tracer covers
    // 256 blocks a second, so each frame moves it by 1/60 s at most, under 5 blocks.
    step_max_ = 1 / 60.0f;
    bool flying = false;
    for (int frame = 0; frame < 200 && !flying; frame++) {
        run(0.0f);
        for (int i = tracer_tail; i != tracer_head; i = (i + 1) % TRACERS_MAX) {
            const Tracer& t = tracers[i];
            float out = t.pos[2] - (CZ + 0.5f);
            flying |= t.active && t.type == WEAPON_SMG && t.dir[2] > 0 && out > 3 && out < 14;
        }
    }
    ASSERT_TRUE(flying);
    EXPECT_LT(local_player_ammo, 30);
    EXPECT_LT(camera_rot_y, rot_y) << "the recoil lifts the view";
    save("combat_tracers");
    players[0].input_buttons = 0;
}

TEST_F(CombatScene, GrenadeBlastThrowsFragments) {
    // A wall of 5 x 4 blocks with a grenade coming to rest at its foot.
    for (int x = CX - 2; x <= CX + 2; x++)
        for (int y = GROUND + 1; y <= GROUND + 4; y++)
            map_put(x, y, CZ + 6, 0x3050A0);
    remesh_dirty();
    place(0, TEAM_SPECTATOR, CX, CZ - 30, 0, 1, TOOL_GUN)->connected = 0;
    camera_mode = CAMERA_SPECTATOR;
    camera_x = CX + 3.5f, camera_y = FEET + 3.0f, camera_z = CZ - 3.0f;
    camera_rot_x = -0.35f + 2 * PI, camera_rot_y = PI / 2 + 0.2f;
    const float pos[3] = {CX + 0.5f, FEET + 0.3f, CZ + 5.2f}, v[3] = {0.05f, 0.1f, 0};
    Grenade* g = grenade_add(20, 0.4f, pos, v);
    run(0.2f);
    EXPECT_TRUE(g->active);
    std::vector<uint8_t> before = pixels_;
    run(0.35f);
    ASSERT_FALSE(g->active) << "its fuse ran out";
    // What the server's answer does: the 3 x 3 x 3 blast removes the wall's middle.
    int cell[3] = {static_cast<int>(g->pos[0]), static_cast<int>(g->pos[1]) + 1,
                   static_cast<int>(g->pos[2]) + 1};
    PacketBlockAction blast{20, BLOCK_ACTION_GRENADE, cell[0], cell[2], MAP_SIZE_Y - 1 - cell[1]};
    uint8_t bytes[32];
    network_dispatch(bytes, packet_encode(blast, bytes, sizeof bytes));
    EXPECT_TRUE(map_is_empty(CX, GROUND + 2, CZ + 6)) << "the middle of the wall went";
    run(0.05f);
    EXPECT_GT(particle_count(), 30) << "fragments still flying";
    save("combat_grenade");
    EXPECT_GT(differing(before, pixels_), 500);
}

int main(int argc, char** argv) {
    client_fixture::run_tests_and_exit(argc, argv);
}
