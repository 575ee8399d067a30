// Games against our dedicated server on loopback: the client's real network layer, physics and
// weapon rules on one side, a bare ENet client on the other. The client shoots the other player
// dead (the kill feed names both and the rifle, the score rises); then the other player, back
// from its respawn, shoots the client dead (death camera, kill feed) and the client respawns
// after the server's respawn time. A spade dig and a grenade change the map on both clients, and
// a tree cut at its trunk falls and breaks into particles.
#include <cmath>
#include <cstring>

#include "combat_fixture.h"
#include "hud.h"
#include "map_debris.h"
#include "map_download.h"
#include "net_fixture.h"
#include "player.h"
#include "sv_game.h"
#include "sv_map.h"

using namespace combat;

namespace {

constexpr float STEP = 1.0f / 60.0f;
constexpr int RESPAWN_SECONDS = 2;

class CombatSession : public CombatTest {
  protected:
    void SetUp() override {
        CombatTest::SetUp();
        sv::ServerConfig config = test_server_config();
        config.respawn_time = RESPAWN_SECONDS;
        server_ = std::make_unique<ServerThread>(start_test_server(config));
        strcpy(settings.name, "Shooter");
    }
    void TearDown() override {
        CombatTest::TearDown();
        other_.reset();
        server_.reset();
    }

    // One frame of the client as its loop runs it, in real time: fixed physics steps, the tool
    // rules of the frame and the network; the held game clock moves a step.
    void frame() {
        player_update(STEP, 1);
        particle_update(STEP);
        map_debris_update(STEP);
        tool_frame_actions();
        for (int i = 0; i < PLAYERS_MAX; i++)
            spade_update(i);  // the player pass's spade rules
        network_update();
        if (other_)
            other_->service();
        advance(STEP);
        std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
    template <class F> bool frames_until(F done, float seconds = 10) {
        for (int i = 0; i * STEP < seconds; i++) {
            frame();
            if (done())
                return true;
        }
        return false;
    }

    // The bare client joins the second team, serviced by the test while the server runs on its
    // own thread.
    void join_other() {
        other_ = std::make_unique<RawClient>(server_->port(), 3);
        RawClient* c = other_.get();
        ASSERT_TRUE(frames_until([&] { return !c->with_id(PACKET_MAP_START).empty(); }));
        c->send_message(PacketMapCached{0});
        ASSERT_TRUE(frames_until([&] { return !c->with_id(PACKET_STATE_DATA).empty(); }));
        PacketStateData state;
        ASSERT_TRUE(c->last(PACKET_STATE_DATA, &state));
        other_id_ = state.player_id;
        PacketExistingPlayer e{other_id_, TEAM_2, WEAPON_RIFLE, TOOL_GUN, 0, 0x00FF00, "Target"};
        c->send_message(e);
        ASSERT_TRUE(frames_until([&] { return players[other_id_].connected && players[other_id_].alive; }));
    }

    // Stands both players on flat ground four blocks apart along x, the client to the west, as
    // if they had walked there; the client learns both places from the server.
    void face_off() {
        int me = local_player_id, other = other_id_;
        server_->run([me, other](sv::Server* s) {
            for (int y = 100; y < 400; y++)
                for (int x = 100; x < 400; x++) {
                    int top = sv::sv_map_top(&s->map, x, y);
                    bool flat = top > 10;
                    for (int k = -1; k <= 6 && flat; k++)
                        for (int dy = -1; dy <= 1 && flat; dy++)
                            flat = sv::sv_map_top(&s->map, x + k, y + dy) == top;
                    if (!flat)
                        continue;
                    float a[3] = {x + 0.5f, y + 0.5f, top - sv::BODY_FEET};
                    float b[3] = {x + 4.5f, y + 0.5f, top - sv::BODY_FEET};
                    sv::sv_game_place_player(s, me, a);
                    sv::sv_game_place_player(s, other, b);
                    return;
                }
        });
        // The client's own place arrives as a position message, the other's with the world updates.
        float x = 0;
        ASSERT_TRUE(frames_until([&] {
            x = players[local_player_id].pos[0];
            return fabsf(players[other_id_].pos[0] - x - 4) < 0.2f && !players[local_player_id].airborne;
        }));
        frames_until([] { return false; }, 0.3f);  // both settle on the ground
    }

    // The client connects, takes the map and joins the first team with the rifle.
    void join_me() {
        ASSERT_TRUE(network_connect(("cgf://127.0.0.1:" + std::to_string(server_->port())).c_str()));
        ASSERT_TRUE(frames_until([] { return !map_download.downloading && map_download.received > 0; }));
        EXPECT_FALSE(network_choose_team(TEAM_1));
        network_choose_weapon(WEAPON_RIFLE);
        selection_mode = SELECTION_NONE;  // the in-game screen closes it on the choice
        ASSERT_TRUE(frames_until([] { return network_joined; }));
        weapon_restock();  // the magazine and reserve of the new player
    }

    // Keeps the client's view on the other player's belly (well below the head).
    void aim() {
        Player* me = &players[local_player_id];
        const Player* target = &players[other_id_];
        float from[3] = {me->eye[0], me->eye[1] + player_eye_height(me), me->eye[2]};
        look(me, target->eye[0] - from[0], target->eye[1] + 0.2f - from[1], target->eye[2] + 0.03f - from[2]);
    }

    std::unique_ptr<ServerThread> server_;
    std::unique_ptr<RawClient> other_;
    uint8_t other_id_ = 0;
};

}  // namespace

TEST_F(CombatSession, ShootUntilDeathAndRespawn) {
    join_me();
    int me = local_player_id;
    EXPECT_EQ(camera_mode, CAMERA_FPS);
    join_other();
    face_off();

    // The client fires the rifle at the other player until the server reports the kill.
    aim();
    players[me].input_buttons = WEAPON_INPUT_PRIMARY;
    ASSERT_TRUE(frames_until([&] {
        aim();
        return !players[other_id_].alive;
    })) << "the server's kill";
    players[me].input_buttons = 0;
    EXPECT_STREQ(chat[1][0], "Shooter killed Target (Rifle)");
    EXPECT_EQ(chat_color[1][0], 255) << "the local player's own kill";
    EXPECT_EQ(players[me].score, 1u);
    std::vector<PacketKillAction> kills;
    for (const auto& p : other_->with_id(PACKET_KILL_ACTION)) {
        PacketKillAction k;
        if (packet_decode(p.data() + 1, p.size() - 1, &k))
            kills.push_back(k);
    }
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0].killer_id, me);
    EXPECT_EQ(kills[0].kill_type, KILL_WEAPON);
    EXPECT_GE(local_player_ammo, 10 - 4) << "a few rifle shots";

    // The other player comes back after its respawn time and returns the favour.
    ASSERT_TRUE(frames_until([&] { return players[other_id_].alive; }, RESPAWN_SECONDS + 2));
    face_off();
    int hits = 0;
    ASSERT_TRUE(frames_until([&] {
        if (players[me].alive && (++hits % 36) == 0)
            other_->send_message(PacketHit{static_cast<uint8_t>(me), HIT_TORSO});
        return !players[me].alive;
    })) << "the client's own death";
    EXPECT_EQ(camera_mode, CAMERA_DEATH);
    EXPECT_STREQ(chat[1][0], "Target killed Shooter (Rifle)");
    EXPECT_EQ(players[other_id_].score, 1u);
    EXPECT_LT(local_player_health, 100);
    EXPECT_EQ(local_player_respawn_time, RESPAWN_SECONDS);

    // Back in first person in the team's area once the respawn time has passed.
    float died = 0;
    ASSERT_TRUE(frames_until(
        [&] {
            died += STEP;
            return players[me].alive != 0;
        },
        RESPAWN_SECONDS + 2));
    EXPECT_GT(died, RESPAWN_SECONDS - 0.5f);
    EXPECT_EQ(camera_mode, CAMERA_FPS);
    EXPECT_EQ(local_player_health, 100);
    EXPECT_EQ(server_->run([](sv::Server* s) { return s->bad_messages; }), 0u)
        << "every shot the client reported was well-formed";
}

namespace {

// A tree of the generated map, found in the server's world (wire frame, z down): its trunk is
// one block wide for at least three blocks above the ground at `ground`, and the ground two and
// one blocks west of it is as high, for a player to stand there.
struct Tree {
    int x, y, ground;
};

bool find_tree(sv::Server* s, Tree* out) {
    auto alone = [s](int x, int y, int z) {
        return sv::sv_map_solid(&s->map, x, y, z) && !sv::sv_map_solid(&s->map, x - 1, y, z) &&
               !sv::sv_map_solid(&s->map, x + 1, y, z) && !sv::sv_map_solid(&s->map, x, y - 1, z) &&
               !sv::sv_map_solid(&s->map, x, y + 1, z);
    };
    for (int y = 20; y < 490; y++)
        for (int x = 20; x < 490; x++) {
            int ground = sv::sv_map_top(&s->map, x - 1, y);
            if (ground < 20 || sv::sv_map_top(&s->map, x - 2, y) != ground ||
                sv::sv_map_top(&s->map, x - 3, y) != ground || !sv::sv_map_solid(&s->map, x, y, ground))
                continue;
            bool trunk = true;
            for (int z = ground - 1; z >= ground - 4 && trunk; z--)
                trunk = alone(x, y, z);
            if (trunk && sv::sv_map_solid(&s->map, x, y, ground - 5)) {
                *out = Tree{x, y, ground};
                return true;
            }
        }
    return false;
}

}  // namespace

TEST_F(CombatSession, DigAndGrenadeChangeTheMapOnBothClientsAndACutTreeFalls) {
    join_me();
    join_other();
    int me = local_player_id;
    Tree tree{};
    ASSERT_TRUE(server_->run([&](sv::Server* s) { return find_tree(s, &tree); }));
    int trunk_x = tree.x, trunk_z = tree.y, ground_y = 63 - tree.ground;  // client frame
    ASSERT_FALSE(map_is_empty(trunk_x, ground_y + 2, trunk_z)) << "the client has the same map";
    server_->run([&](sv::Server* s) {
        float pos[3] = {tree.x - 1.5f, tree.y + 0.5f, tree.ground - sv::BODY_FEET};
        sv::sv_game_place_player(s, me, pos);
        return 0;
    });
    ASSERT_TRUE(frames_until([&] { return fabsf(players[me].pos[0] - (trunk_x - 1.5f)) < 0.01f; }));
    frames_until([] { return false; }, 0.3f);

    // The spade's dig at the trunk, two blocks above the ground: three blocks go on both clients,
    // the crown loses its hold and falls apart into particles.
    Player* p = &players[me];
    p->held_item = TOOL_SPADE;
    p->item_disabled = p->item_showup = win_clock() - 1;
    float eye_y = p->eye[1] + player_eye_height(p);
    look(p, trunk_x + 0.5f - p->eye[0], ground_y + 2.5f - eye_y, trunk_z + 0.3f - p->eye[2]);
    p->input_buttons = WEAPON_INPUT_SECONDARY;
    ASSERT_TRUE(frames_until([&] { return map_is_empty(trunk_x, ground_y + 2, trunk_z); }, 4)) << "the dig";
    p->input_buttons = 0;
    for (int y = ground_y + 1; y <= ground_y + 3; y++)
        EXPECT_TRUE(map_is_empty(trunk_x, y, trunk_z)) << "height " << y;
    EXPECT_FALSE(map_is_empty(trunk_x, ground_y, trunk_z)) << "the ground stays";
    ASSERT_TRUE(frames_until(
        [&] {
            for (const auto& m : other_->with_id(PACKET_BLOCK_ACTION))
                if (m[2] == BLOCK_ACTION_SPADE)
                    return true;
            return false;
        },
        2))
        << "the other client heard of it";
    ASSERT_TRUE(frames_until(
        [&] { return map_is_empty(trunk_x, ground_y + 4, trunk_z) && debris_table.count > 0; }, 3))
        << "the cut-off crown falls";
    ASSERT_TRUE(frames_until([&] { return debris_table.count == 0; }, 6)) << "and settles";
    EXPECT_GT(particle_count(), 0) << "in pieces";

    // A grenade thrown at the ground in front, its pin pulled 2.6 s before: the server's blast
    // takes the blocks around it on both clients.
    p->held_item = TOOL_GRENADE;
    p->item_disabled = p->item_showup = win_clock() - 1;
    look(p, -0.2f, -1, 0.3f);
    frames_until([] { return false; }, 0.2f);  // the server learns the tool
    // What is solid around the player before the throw.
    const int x0 = static_cast<int>(p->pos[0]), z0 = static_cast<int>(p->pos[2]);
    std::vector<int> solid_before;
    for (int x = x0 - 12; x <= x0 + 12; x++)
        for (int z = z0 - 12; z <= z0 + 12; z++)
            for (int y = 0; y < 64; y++)
                solid_before.push_back(!map_is_empty(x, y, z));
    auto was_solid = [&](int x, int y, int z) {
        if (abs(x - x0) > 12 || abs(z - z0) > 12 || y < 0 || y > 63)
            return false;
        return solid_before[((x - x0 + 12) * 25 + (z - z0 + 12)) * 64 + y] != 0;
    };
    ASSERT_EQ(grenade_pin(), 1);
    p->start_lmb = win_clock() - 2.6f;
    ASSERT_EQ(grenade_throw(), 1);
    EXPECT_EQ(local_player_grenades, 2);
    auto blasts = [&] {
        int n = 0;
        for (const auto& m : other_->with_id(PACKET_BLOCK_ACTION))
            n += m[2] == BLOCK_ACTION_GRENADE;
        return n;
    };
    ASSERT_TRUE(frames_until([&] { return blasts() > 0; }, 3)) << "the blast reached the other client";
    PacketBlockAction blast{};
    for (const auto& m : other_->with_id(PACKET_BLOCK_ACTION))
        if (m[2] == BLOCK_ACTION_GRENADE) {
            EXPECT_TRUE(packet_decode(m.data() + 1, m.size() - 1, &blast));
        }
    frames_until([] { return false; }, 0.3f);
    int removed = 0, kept = 0;
    for (int dz = -1; dz <= 1; dz++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
                int x = blast.x + dx, y = 63 - (blast.z + dz), z = blast.y + dy;
                if (y > 1 && was_solid(x, y, z))
                    (map_is_empty(x, y, z) ? removed : kept)++;
            }
    EXPECT_GT(removed, 0) << "the blast took blocks on this client too";
    EXPECT_EQ(kept, 0) << "every block of the 3 x 3 x 3 above the ground layers";
    EXPECT_EQ(server_->run([](sv::Server* s) { return s->bad_messages; }), 0u);
}
