// The dedicated server's game rules, played by bare ENet clients on loopback: damage and kills,
// respawns, restocks, grenades, block counts, falls, the two game modes, and the hits and moves
// it refuses as impossible. The world is flat (ground at z = 62) so that distances are exact.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "mapgen.h"
#include "net_fixture.h"
#include "sv_combat.h"
#include "sv_game.h"
#include "sv_geometry.h"
#include "sv_modes.h"
#include "sv_physics.h"

using namespace sv;

namespace {

// z grows downwards: the ground layer is z = 62, GROUND - 1 is the first cell above it, and GROUND
// - 25 is 25 blocks up.
constexpr int GROUND = NET_FLAT_GROUND;
// A position lies BODY_FEET above the soles, so a player standing on any surface at z has its
// position at z - BODY_FEET. The tower and staircase tests use the same sum.
constexpr float STAND = GROUND - BODY_FEET;  // z of a standing player's position

// Holds one server and the clients joined to it. A test starts the server, adds players, acts
// through their clients and then reads the server's records directly. The helpers that send end in
// sync(), so that such a read sees the message already handled.
class Rules : public ::testing::Test {
  protected:
    // Declared before the players, so the clients are destroyed first; TearDown has already shut
    // the server down by then.
    std::unique_ptr<Server> server;
    // Tests name a player by its index here, which need not equal the id the server gave it.
    // Entries stay after a disconnect, so indexes remain valid.
    std::vector<Joined> players;
    // Numbers the chat lines of sync(), so that a line from an earlier call can't end a later
    // wait.
    int sync_count = 0;

    // With the default respawn time of 0 the dead come back at once. Tests that inspect a corpse
    // or its health pass 60 instead.
    void start(uint8_t mode = GAMEMODE_CTF, int respawn_time = 0, int capture_limit = 10,
               int capture_rate = 1) {
        start_with(mode, respawn_time, capture_limit, capture_rate, [](ServerConfig*) {});
    }
    // Builds the configuration on the flat map. `configure` runs after the parameters are filled
    // in, so it can override them as well as set fields that have no parameter.
    void start_with(uint8_t mode, int respawn_time, int capture_limit, int capture_rate,
                    const std::function<void(ServerConfig*)>& configure) {
        ServerConfig config = test_server_config();
        config.map_file = flat_map_file();
        config.gamemode = mode;
        config.respawn_time = respawn_time;
        config.capture_limit = capture_limit;
        config.capture_rate = capture_rate;
        // Several tests send messages the server must refuse. The limit is set far above their
        // number: the flood test sends at most about 4000 per hostile client (20 a pass, about 200
        // passes in two seconds).
        config.bad_message_limit = 100000;
        configure(&config);
        server = start_test_server(config);
        ASSERT_TRUE(server);
    }
    void TearDown() override {
        // The pointer is empty when a test never started a server or the start failed.
        if (server)
            sv_server_shutdown(server.get());
    }

    // Joins a player and returns its index in `players`.
    int add(uint8_t team, uint8_t weapon = WEAPON_RIFLE) {
        // Named from the index it is about to get: P0, P1 and so on, unique within a test.
        std::string name = "P" + std::to_string(players.size());
        players.push_back(join(server.get(), team, weapon, name.c_str()));
        return static_cast<int>(players.size()) - 1;
    }
    // The id in messages and in the server's tables. A slot can be reused after a player leaves,
    // so two entries in `players` may share one id.
    uint8_t id(int player) const { return players[player].id; }
    RawClient* client(int player) const { return players[player].client.get(); }
    // A live reference into the server's own table, looked up by id on each call. Writing through
    // it changes the game without a message, as the dead shooter case does.
    ServerPlayer& record(int player) const { return server->players[id(player)]; }
    // Built anew on each call because `players` grows during a test. Every client is included, not
    // just the one acting.
    std::vector<RawClient*> clients() const {
        std::vector<RawClient*> out;
        for (const Joined& j : players)
            out.push_back(j.client.get());
        return out;
    }
    // Tests call this after their set-up, so that the counts and the last message they check come
    // from the act under test. It drops the packets of joining and spawning too.
    void clear_received() {
        for (Joined& j : players)
            j.client->received.clear();
    }
    // Runs the server and the clients until `done` holds, and returns false when the time runs
    // out. It doesn't fail the test itself; callers that depend on the outcome assert it.
    bool until(const std::function<bool()>& done, double seconds = 5.0) {
        return pump(server.get(), clients(), done, seconds);
    }
    // Waits until the server has handled everything `player` sent so far and every connected
    // client has received what the server sent in answer: a chat line goes through after it.
    void sync(int player = 0) {
        std::string mark = "sync " + std::to_string(++sync_count);
        // Sent to all rather than to the team, since the wait below needs the line to reach both
        // sides.
        PacketChatMessage chat{id(player), CHAT_ALL, {}};
        protocol_copy_text(chat.text, sizeof chat.text, mark.c_str(), mark.size());
        client(player)->send_message(chat);
        ASSERT_TRUE(until([&] {
            for (const Joined& j : players) {
                // A client that has left can't receive the line, and waiting for it would run into
                // the time limit. The test with the departed thrower relies on this.
                if (j.client->disconnected)
                    continue;
                bool seen = false;
                // Looks through all chat lines received, not just the last. The whole text must
                // match, so "sync 1" isn't taken for "sync 12".
                for (const PacketChatMessage& m :
                     decoded<PacketChatMessage>(j.client.get(), PACKET_CHAT_MESSAGE))
                    seen = seen || mark == m.text;
                if (!seen)
                    return false;
            }
            return true;
        })) << mark;
    }
    // Takes a cell and puts the player at its centre: x = 100 gives position 100.5. The tool
    // defaults to the gun, so calling it again also undoes an earlier change of tool.
    void stand(int player, int x, int y, uint8_t tool = TOOL_GUN) {
        stand_at(server.get(), players[player], x, y, tool);
    }
    // The sync makes sure the server knows the new tool before the next action is judged by it.
    void hold(int player, uint8_t tool) {
        client(player)->send_message(PacketSetTool{id(player), tool});
        sync(player);
    }
    // The message names the target and the body part but not the shooter, which is the client that
    // sends it. Several hits go out back to back with one sync at the end, so they reach the
    // server as a burst.
    void hit(int shooter, int target, uint8_t type, int times = 1) {
        for (int i = 0; i < times; i++)
            client(shooter)->send_message(PacketHit{id(target), type});
        sync(shooter);
    }
    // Sends one position as a moving client would. Its consequences, such as fall damage, a
    // pickup, a capture or a refusal, have taken place when this returns.
    void report(int player, float x, float y, float z) {
        client(player)->send_message(PacketPositionData{x, y, z});
        sync(player);
    }
    // The kill actions every client heard of, as the first client saw them.
    std::vector<PacketKillAction> kills() const {
        return decoded<PacketKillAction>(client(0), PACKET_KILL_ACTION);
    }
};

// One target takes the hits of each case from full health, so the health left shows the damage: 40
// left after a rifle shot to the torso means 60.
TEST_F(Rules, DamageByWeaponAndBodyPart) {
    start();
    int rifle = add(TEAM_1, WEAPON_RIFLE), smg = add(TEAM_1, WEAPON_SMG),
        shotgun = add(TEAM_1, WEAPON_SHOTGUN);
    int target = add(TEAM_2);
    struct Case {
        const char* name;
        int shooter;
        uint8_t tool, part;
        int hits;
        int health;  // left afterwards; 0 is a kill
    };
    // Damage per hit follows from 100: rifle arms 35, SMG legs 15, SMG head 40, spade 80. The
    // shotgun sends one hit per pellet, and eight at 10 each leave 20.
    const Case cases[] = {
        {"rifle torso", rifle, TOOL_GUN, HIT_TORSO, 1, 40},
        {"rifle arms", rifle, TOOL_GUN, HIT_ARMS, 1, 65},
        {"rifle head kills", rifle, TOOL_GUN, HIT_HEAD, 1, 0},
        {"SMG legs", smg, TOOL_GUN, HIT_LEGS, 1, 85},
        {"SMG head", smg, TOOL_GUN, HIT_HEAD, 1, 60},
        {"every pellet of a shotgun shot", shotgun, TOOL_GUN, HIT_LEGS, 8, 20},
        {"spade", rifle, TOOL_SPADE, HIT_MELEE, 1, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // After a case that killed, the target must be back before it can be placed; the sync then
        // lets the messages of its new life arrive before they are cleared.
        until([&] { return record(target).alive; });
        sync(target);
        stand(c.shooter, 100, 100, c.tool);
        stand(target, 102, 100);  // two blocks away: in reach of the spade too
        // Refills health to 100, so that no case depends on the damage of the one before.
        sv_game_restock(server.get(), id(target));
        clear_received();
        hit(c.shooter, target, c.part, c.hits);
        if (c.health > 0) {  // the dead respawn at once here
            EXPECT_EQ(record(target).health, c.health);
        }
        // The target hears of each hit separately, the deadly one included, which reports 0. This
        // makes the kill checkable although the server's record may already show the next life.
        std::vector<PacketSetHP> hp = decoded<PacketSetHP>(client(target), PACKET_SET_HP);
        ASSERT_EQ(hp.size(), static_cast<size_t>(c.hits));
        EXPECT_EQ(hp.back().health, c.health);
        EXPECT_EQ(hp.back().type, DAMAGE_HIT);
        EXPECT_FLOAT_EQ(hp.back().source[0], 100.5f) << "the damage comes from the shooter";
        EXPECT_EQ(kills().size(), c.health == 0 ? 1u : 0u);
    }
}

// Runs seven ways to die through the same checks. When nobody else caused the death, the victim's
// own id stands as the killer and the killer's count must stay as it was.
TEST_F(Rules, KillTypesNameHowThePlayerDied) {
    start(GAMEMODE_CTF, 0);
    int killer = add(TEAM_1), victim = add(TEAM_2);
    struct Case {
        const char* name;
        // Run later, inside the loop, after both players have been placed and the received
        // messages cleared.
        std::function<void()> kill;
        uint8_t type;
        bool by_killer;
    };
    // The hit counts are the fewest that kill from 100: two torso shots of 60, one headshot, two
    // spade blows of 80.
    const Case cases[] = {
        {"body shots", [&] { hit(killer, victim, HIT_TORSO, 2); }, KILL_WEAPON, true},
        {"headshot", [&] { hit(killer, victim, HIT_HEAD); }, KILL_HEADSHOT, true},
        {"spade",
         [&] {
             hold(killer, TOOL_SPADE);
             hit(killer, victim, HIT_MELEE, 2);
         },
         KILL_MELEE, true},
        {"grenade",
         [&] {
             // Bursts at the victim's position directly, without a thrown grenade, its flight or
             // its fuse.
             sv_combat_explode(server.get(), id(killer), record(victim).pos);
             sync();
         },
         KILL_GRENADE, true},
        {"fall",
         [&] {
             // A tower of 25 blocks, z = 37 to 61. It is left standing, which doesn't disturb the
             // other cases: they play at y = 100.
             for (int z = GROUND - 25; z < GROUND; z++)
                 sv_map_put(&server->map, 150, 150, z, 0x808080);
             float top[3] = {150.5f, 150.5f, GROUND - 25 - BODY_FEET};
             // Sets the position on the server itself, as no client could report such a jump. The
             // report that follows is one cell to the side and on the ground, hence a fall of 25
             // blocks.
             sv_game_place_player(server.get(), id(victim), top);
             report(victim, 151.5f, 150.5f, STAND);
         },
         KILL_FALL, false},
        {"team change",
         [&] {
             client(victim)->send_message(PacketChangeTeam{id(victim), TEAM_1});
             sync(victim);
         },
         KILL_TEAM_CHANGE, false},
        {"weapon change",
         [&] {
             client(victim)->send_message(PacketChangeWeapon{id(victim), WEAPON_SMG});
             sync(victim);
         },
         KILL_WEAPON_CHANGE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (record(victim).team == TEAM_1)  // back to the other side after the team change
            client(victim)->send_message(PacketChangeTeam{id(victim), TEAM_2});
        // Changing back also kills the victim, so both conditions matter: it must be on the other
        // side and alive again before it can be placed.
        until([&] { return record(victim).alive && record(victim).team == TEAM_2; });
        stand(killer, 100, 100);
        stand(victim, 103, 100);
        // The killer stands three blocks from the grenade's burst and takes about 78 (125 * 5 /
        // 8). It survives that only from near full health, and a second death would break the
        // count of one kill.
        sv_game_restock(server.get(), id(killer));
        // Lets the kill message of a change back to the other team arrive now, so that the
        // clearing below removes it.
        sync(victim);
        clear_received();
        // The count runs on through the cases, so each one compares with its own starting value.
        uint32_t kills_before = record(killer).kills;
        c.kill();
        std::vector<PacketKillAction> k = kills();
        ASSERT_EQ(k.size(), 1u);
        EXPECT_EQ(k[0].victim_id, id(victim));
        EXPECT_EQ(k[0].killer_id, c.by_killer ? id(killer) : id(victim));
        EXPECT_EQ(k[0].kill_type, c.type);
        EXPECT_EQ(record(killer).kills, kills_before + (c.by_killer ? 1 : 0));
    }
}

// Follows one death from the kill message to the new life, checking the delay on the server's
// clock and the place, team, weapon and health of the new player.
TEST_F(Rules, RespawnAfterTheRespawnTimeInTheTeamsArea) {
    start(GAMEMODE_CTF, 1);
    int killer = add(TEAM_1), victim = add(TEAM_2, WEAPON_SHOTGUN);
    stand(killer, 100, 100);
    stand(victim, 110, 100);
    clear_received();
    hit(killer, victim, HIT_HEAD);
    // Taken from the server's record on the same clock as server->now, so the comparison below
    // doesn't depend on the test's own timing.
    double died = record(victim).death_time;
    ASSERT_EQ(kills().size(), 1u);
    EXPECT_EQ(kills()[0].respawn_time, 1);

    // Watches the other player's client, which shows that a new life is announced to more than its
    // owner. The join's own message was cleared before the shot.
    auto created = [&] {
        for (const PacketCreatePlayer& c : decoded<PacketCreatePlayer>(client(killer), PACKET_CREATE_PLAYER))
            if (c.player_id == id(victim))
                return true;
        return false;
    };
    ASSERT_TRUE(until(created));
    EXPECT_GE(server->now - died, 1.0) << "not before the respawn time";
    PacketCreatePlayer c{};
    ASSERT_TRUE(client(victim)->last(PACKET_CREATE_PLAYER, &c));
    EXPECT_EQ(c.player_id, id(victim));
    EXPECT_EQ(c.team, TEAM_2);
    EXPECT_EQ(c.weapon, WEAPON_SHOTGUN);
    MapgenArea area = mapgen_team_area(TEAM_2);
    EXPECT_GE(c.pos[0], area.x0);
    // The area's bounds are cells and both ends belong to it: a player in cell x1 stands at x1 +
    // 0.5, hence the + 1.
    EXPECT_LE(c.pos[0], area.x1 + 1);
    EXPECT_GE(c.pos[1], area.y0);
    EXPECT_LE(c.pos[1], area.y1 + 1);
    EXPECT_FLOAT_EQ(c.pos[2], GROUND - 2.4f) << "standing just above the ground";
    EXPECT_TRUE(record(victim).alive);
    EXPECT_EQ(record(victim).health, 100);
}

TEST_F(Rules, FixedSpawnColumnsPlaceEveryLifeOfATeam) {
    // The first index is the team and the second the axis. Only the first team gets a column; the
    // second keeps what the test configuration holds.
    start_with(GAMEMODE_CTF, 0, 10, 1, [](ServerConfig* c) { c->spawn[0][0] = 250, c->spawn[0][1] = 256; });
    int fixed = add(TEAM_1), free = add(TEAM_2);
    // The player's lives as it was told of them.
    auto spawns_of = [&](int player) {
        // Nothing is cleared in this test, so the list begins with the life given on joining, and
        // one death makes it two.
        std::vector<PacketCreatePlayer> out;
        for (const PacketCreatePlayer& c : decoded<PacketCreatePlayer>(client(player), PACKET_CREATE_PLAYER))
            if (c.player_id == id(player))
                out.push_back(c);
        return out;
    };
    ASSERT_TRUE(until([&] { return !spawns_of(fixed).empty(); }));
    MapgenArea area = mapgen_team_area(TEAM_2);
    EXPECT_GE(record(free).pos[0], area.x0) << "a team without a column spawns in its area";
    EXPECT_LE(record(free).pos[0], area.x1 + 1);
    stand(fixed, 100, 100);  // walks off; the next life starts on the column again
    stand(free, 110, 100);
    hit(free, fixed, HIT_HEAD);
    ASSERT_TRUE(until([&] { return spawns_of(fixed).size() == 2; }));
    for (const PacketCreatePlayer& c : spawns_of(fixed)) {
        EXPECT_FLOAT_EQ(c.pos[0], 250.5f);
        EXPECT_FLOAT_EQ(c.pos[1], 256.5f);
        EXPECT_FLOAT_EQ(c.pos[2], GROUND - 2.4f) << "standing on the ground";
    }
}

// Uses the block count as the sign of a restock: it drops by one for each block built and returns
// to GAME_BLOCKS when the server restocks the player.
TEST_F(Rules, RestockAtTheOwnBase) {
    start();
    int a = add(TEAM_1), b = add(TEAM_2);
    const float* base = server->game.ctf.base[TEAM_1];
    int bx = static_cast<int>(base[0]), by = static_cast<int>(base[1]);
    // Spend a block near the enemy's base: no restock there.
    const float* enemy_base = server->game.ctf.base[TEAM_2];
    // Stands two cells off in y, so that the block can be built in the base's own column without
    // the player in the way.
    stand(a, static_cast<int>(enemy_base[0]), static_cast<int>(enemy_base[1]) + 2, TOOL_BLOCK);
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_BUILD, static_cast<int32_t>(enemy_base[0]),
                                              static_cast<int32_t>(enemy_base[1]), GROUND - 1});
    sync(a);
    EXPECT_EQ(server->game.players[id(a)].blocks, GAME_BLOCKS - 1);
    EXPECT_TRUE(client(a)->with_id(PACKET_RESTOCK).empty());

    stand(a, bx + 1, by, TOOL_BLOCK);
    ASSERT_TRUE(until([&] { return !client(a)->with_id(PACKET_RESTOCK).empty(); }));
    PacketRestock restock{};
    ASSERT_TRUE(client(a)->last(PACKET_RESTOCK, &restock));
    EXPECT_EQ(restock.player_id, id(a));
    EXPECT_EQ(server->game.players[id(a)].blocks, GAME_BLOCKS);
    EXPECT_TRUE(client(b)->with_id(PACKET_RESTOCK).empty()) << "only the restocked player hears of it";

    // Standing on at the base restocks again only after a while.
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_BUILD, bx + 1, by + 2, GROUND - 1});
    sync(a);
    EXPECT_EQ(server->game.players[id(a)].blocks, GAME_BLOCKS - 1);
    // The condition never holds, so this simply runs the server and the clients for 0.2 seconds.
    pump(
        server.get(), clients(), [] { return false; }, 0.2);
    EXPECT_EQ(client(a)->with_id(PACKET_RESTOCK).size(), 1u);
}

TEST_F(Rules, GrenadeRemovesBlocksAndDamagesByDistance) {
    // The long respawn time keeps the dead down, so that health 0 can still be read after the
    // burst.
    start(GAMEMODE_CTF, 60);
    int thrower = add(TEAM_1), mate = add(TEAM_1);
    int near = add(TEAM_2), middle = add(TEAM_2), far = add(TEAM_2), sheltered = add(TEAM_2);
    stand(thrower, 202, 200, TOOL_GRENADE);  // 2 blocks from the burst
    // About 2.8 blocks from the burst and in plain view, yet expected unhurt below: a grenade
    // spares the thrower's team mates, though not the thrower.
    stand(mate, 198, 202);
    stand(near, 200, 201);       // 1 block
    stand(middle, 195, 200);     // 5 blocks
    stand(far, 200, 209);        // 9 blocks: out of reach
    stand(sheltered, 200, 194);  // 6 blocks, behind a wall
    // The grenade bursts in cell (200, 200, 59), under a slab two blocks thick, beside a wall.
    for (int z = 57; z <= 58; z++)
        for (int y = 199; y <= 201; y++)
            for (int x = 199; x <= 201; x++)
                sv_map_put(&server->map, x, y, z, 0x808080);
    // Five blocks high and across y = 196 and 197, between the burst at y = 200 and the sheltered
    // player at y = 194, who would otherwise be within the reach of 8 blocks.
    for (int z = 57; z < GROUND; z++)
        for (int y = 196; y <= 197; y++)
            for (int x = 197; x <= 203; x++)
                sv_map_put(&server->map, x, y, z, 0x808080);
    for (int x = 199; x <= 201; x++)  // the slab hangs on the wall, so its top stays up
        sv_map_put(&server->map, x, 198, 57, 0x808080);
    clear_received();

    // The second value is the time to the burst. With 0 and no velocity the grenade goes off where
    // it is, so the distances above hold.
    PacketGrenade g{id(thrower), 0.0f, {200.5f, 200.5f, 59.5f}, {0, 0, 0}};
    client(thrower)->send_message(g);
    // The block message marks the burst itself; the sync then collects the damage and kill
    // messages that go with it.
    ASSERT_TRUE(until([&] { return !client(middle)->with_id(PACKET_BLOCK_ACTION).empty(); }));
    sync(thrower);

    PacketGrenade relayed{};
    EXPECT_FALSE(client(thrower)->last(PACKET_GRENADE, &relayed)) << "the thrower has its own grenade";
    ASSERT_TRUE(client(far)->last(PACKET_GRENADE, &relayed));
    EXPECT_EQ(relayed.player_id, id(thrower));

    PacketBlockAction blast{};
    ASSERT_TRUE(client(middle)->last(PACKET_BLOCK_ACTION, &blast));
    EXPECT_EQ(blast.action, BLOCK_ACTION_GRENADE);
    EXPECT_EQ(blast.player_id, id(thrower));
    EXPECT_EQ(blast.x, 200);
    EXPECT_EQ(blast.y, 200);
    // The burst at z = 59.5 lies in cell 59 and clears the cells one above it, at z = 58. The
    // slab's upper layer at z = 57 is out of its range.
    EXPECT_EQ(blast.z, 59);
    for (int y = 199; y <= 201; y++)
        for (int x = 199; x <= 201; x++) {
            EXPECT_FALSE(sv_map_solid(&server->map, x, y, 58)) << x << "," << y << " in the blast";
            EXPECT_TRUE(sv_map_solid(&server->map, x, y, 57)) << x << "," << y << " above it";
        }

    // 125 at the centre, falling linearly to nothing at 8 blocks.
    struct Expect {
        int player;
        int health;
    };
    // Damage is 125 * (8 - distance) / 8. The thrower at 2 blocks loses 93.75 and keeps 6, the
    // near player at 1 block would lose 109 and dies, the middle one at 5 blocks loses 46.9 and
    // keeps 53.
    const Expect expected[] = {{thrower, 6}, {mate, 100}, {near, 0},
                               {middle, 53}, {far, 100},  {sheltered, 100}};
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.player);
        EXPECT_EQ(record(e.player).health, e.health);
        EXPECT_EQ(record(e.player).alive, e.health > 0);
    }
    ASSERT_EQ(kills().size(), 1u);
    EXPECT_EQ(kills()[0].kill_type, KILL_GRENADE);
    EXPECT_EQ(kills()[0].killer_id, id(thrower));

    // Three grenades per life; the fourth is neither relayed nor simulated.
    for (int i = 0; i < 3; i++) {
        // A fuse of 2.5 seconds keeps these in flight while they are counted.
        PacketGrenade more{id(thrower), 2.5f, {202.5f, 200.5f, 58.0f}, {0, 0, 0}};
        client(thrower)->send_message(more);
    }
    sync(thrower);
    // The first has burst already and the fourth was refused, which leaves two in the air. The far
    // client has heard of three: the burst one and these two.
    EXPECT_EQ(server->game.grenades.size(), 2u);
    EXPECT_EQ(decoded<PacketGrenade>(client(far), PACKET_GRENADE).size(), 3u);
}

// The thrower leaves while its grenade is in the air, and another player gets its slot and so its
// id. A kill credited by id alone would go to the newcomer.
TEST_F(Rules, GrenadeOfAPlayerWhoLeftKillsForNobody) {
    start(GAMEMODE_CTF, 60);
    int thrower = add(TEAM_1), victim = add(TEAM_2);
    stand(thrower, 200, 200, TOOL_GRENADE);
    stand(victim, 201, 202);
    // Bursts one block from the victim, which is deadly from full health (109), and 0.3 seconds
    // after the throw.
    client(thrower)->send_message(PacketGrenade{id(thrower), 0.3f, {201.5f, 201.5f, 59.5f}, {0, 0, 0}});
    sync(thrower);
    uint8_t slot = id(thrower);
    enet_peer_disconnect(client(thrower)->peer, 0);
    // Waits for both ends: the server must have freed the slot, and the client must know it is
    // disconnected, or the later sync would wait for it.
    ASSERT_TRUE(until(
        [&] { return server->players[slot].state == SV_PLAYER_FREE && client(thrower)->disconnected; }));
    int newcomer = add(TEAM_1);  // takes the free slot
    ASSERT_EQ(id(newcomer), slot);
    ASSERT_TRUE(until([&] { return !record(victim).alive; }));
    sync(victim);
    PacketKillAction kill{};
    ASSERT_TRUE(client(victim)->last(PACKET_KILL_ACTION, &kill));
    EXPECT_EQ(kill.kill_type, KILL_GRENADE);
    // With the thrower gone the victim's own id stands as the killer, as it does for a fall.
    EXPECT_EQ(kill.killer_id, id(victim)) << "not the newcomer's kill";
    EXPECT_EQ(record(newcomer).kills, 0u);
}

TEST_F(Rules, GrenadeFliesAndBouncesLikeTheClientsOne) {
    start();
    // A slow grenade dropped onto the ground: it falls, then rests on the ground layer.
    const PhysicsMap physics = sv_physics_map(&server->map);
    // Both arrays are changed in place by each step. The loop runs 180 steps of a sixtieth, three
    // seconds in all, straight on the server's map without any player or message.
    float pos[3] = {300.5f, 300.5f, 58.0f}, velocity[3] = {0.2f, 0, 0};
    int bounces = 0;
    for (int step = 0; step < 180; step++)
        bounces += physics_grenade_step(&physics, pos, velocity, 1.0f / 60.0f) == PHYSICS_GRENADE_BOUNCED;
    EXPECT_GE(bounces, 1);
    EXPECT_LT(pos[2], GROUND) << "it stays above the ground";
    EXPECT_GT(pos[2], GROUND - 0.5f);
    EXPECT_GT(pos[0], 300.5f) << "it rolled on";
    // Across the map's edge it is tested against the far side: a wall at x = 0 stops one that
    // leaves at x = 511.
    for (int z = 40; z < GROUND; z++)
        sv_map_put(&server->map, 0, 10, z, 0x808080);
    // The map is 512 wide, so x = 512 wraps round to the wall at x = 0, while x = 511 is an
    // ordinary empty column. The physics map was made before the wall was built and still sees it.
    EXPECT_TRUE(physics_grenade_clip(&physics, 512, 10, 50));
    EXPECT_FALSE(physics_grenade_clip(&physics, 511, 10, 50));
    EXPECT_TRUE(physics_grenade_clip(&physics, 10, 10, 63)) << "the water layer is tested as the one above";
    EXPECT_FALSE(physics_grenade_clip(&physics, 10, 10, -3)) << "above the map";
}

// Follows one player's block count through lines, single blocks and digging. The steps build on
// each other: later ones dig in the line laid first and rely on the exact count left.
TEST_F(Rules, BlockCountsAndDiggingCredit) {
    start();
    int a = add(TEAM_1);
    stand(a, 100, 100, TOOL_BLOCK);
    auto blocks = [&] { return server->game.players[id(a)].blocks; };
    // Lays a line on the ground along x, both ends included: from 110 to 101 is 10 blocks.
    auto line = [&](int from_x, int to_x, int y) {
        client(a)->send_message(PacketBlockLine{id(a), {from_x, y, GROUND - 1}, {to_x, y, GROUND - 1}});
        sync(a);
    };
    // Costs 140 - 101 + 1 = 40 of the 50 blocks a player starts with. The far end is 40 cells
    // away, so a line isn't refused for that when it ends beside the player.
    line(140, 101, 101);  // 40 blocks, ending beside the player
    EXPECT_EQ(blocks(), 10);
    EXPECT_TRUE(sv_map_solid(&server->map, 140, 101, GROUND - 1));
    // A line is built whole or not at all: with 10 left, a line of 11 costs nothing and leaves no
    // block, not even in the middle.
    line(111, 101, 99);  // 11 blocks: more than are left
    EXPECT_EQ(blocks(), 10);
    EXPECT_FALSE(sv_map_solid(&server->map, 105, 99, GROUND - 1));
    line(110, 101, 99);  // exactly what is left
    EXPECT_EQ(blocks(), 0);
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_BUILD, 100, 102, GROUND - 1});
    sync(a);
    EXPECT_FALSE(sv_map_solid(&server->map, 100, 102, GROUND - 1)) << "none left";

    // A block dug out with the spade can be built again; one shot away cannot.
    hold(a, TOOL_SPADE);
    // A block of the first line, so there is something to dig; the next one along is shot away
    // below.
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_DESTROY, 101, 101, GROUND - 1});
    sync(a);
    EXPECT_EQ(blocks(), 1);
    hold(a, TOOL_GUN);
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_DESTROY, 102, 101, GROUND - 1});
    sync(a);
    EXPECT_FALSE(sv_map_solid(&server->map, 102, 101, GROUND - 1));
    EXPECT_EQ(blocks(), 1);
    hold(a, TOOL_BLOCK);
    // The same cell that was refused above for want of blocks now takes the block earned by
    // digging.
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_BUILD, 100, 102, GROUND - 1});
    sync(a);
    EXPECT_TRUE(sv_map_solid(&server->map, 100, 102, GROUND - 1));
    EXPECT_EQ(blocks(), 0);

    // Out of reach, floating in the air, with the wrong tool, or into the ground: refused.
    sv_game_restock(server.get(), id(a));
    struct Case {
        const char* name;
        uint8_t tool;
        PacketBlockAction action;
    };
    // Each case breaks one rule. The dig targets at x = 103 and 130 are still standing blocks of
    // the first line, and the build at GROUND - 4 has three empty cells beneath it.
    const Case refused[] = {
        {"build far away", TOOL_BLOCK, {id(a), BLOCK_ACTION_BUILD, 120, 100, GROUND - 1}},
        {"build in the air", TOOL_BLOCK, {id(a), BLOCK_ACTION_BUILD, 101, 100, GROUND - 4}},
        {"build with the gun", TOOL_GUN, {id(a), BLOCK_ACTION_BUILD, 101, 103, GROUND - 1}},
        {"dig far away", TOOL_SPADE, {id(a), BLOCK_ACTION_DESTROY, 130, 101, GROUND - 1}},
        {"dig with the block", TOOL_BLOCK, {id(a), BLOCK_ACTION_DESTROY, 103, 101, GROUND - 1}},
        {"dig the ground layer", TOOL_SPADE, {id(a), BLOCK_ACTION_DESTROY, 100, 101, GROUND}},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        hold(a, c.tool);
        // Comparing with the state before serves both kinds: a refused build leaves the cell
        // empty, a refused dig leaves it solid.
        bool solid_before = sv_map_solid(&server->map, c.action.x, c.action.y, c.action.z);
        client(a)->send_message(c.action);
        sync(a);
        EXPECT_EQ(sv_map_solid(&server->map, c.action.x, c.action.y, c.action.z), solid_before);
    }
}

// Checks which blocks the server removes by itself when a dig cuts them off from the ground. A
// block stays as long as some chain of solid neighbours still leads down.
TEST_F(Rules, WhatIsDugLooseFallsAsOnTheClients) {
    start();
    int a = add(TEAM_1);
    // Two beams at the top of pillars five blocks high: one on a single pillar, one resting on
    // two. Digging out a pillar's lowest block drops only what no longer reaches the ground.
    auto pillar = [&](int x) {
        for (int z = 57; z < GROUND; z++)
            sv_map_put(&server->map, x, 300, z, 0x808080);
    };
    pillar(300);
    pillar(310);
    pillar(314);
    // The first beam hangs from the pillar at x = 300 alone; the second joins the pillars at x =
    // 310 and x = 314.
    for (int x = 301; x <= 305; x++)
        sv_map_put(&server->map, x, 300, 57, 0x808080);
    for (int x = 311; x <= 313; x++)
        sv_map_put(&server->map, x, 300, 57, 0x808080);
    stand(a, 302, 302, TOOL_SPADE);
    // Takes out z = 61 under the single pillar. Its other four blocks and the whole beam then have
    // no way to the ground and must go.
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_DESTROY, 300, 300, GROUND - 1});
    sync(a);
    for (int z = 57; z < GROUND; z++)
        EXPECT_FALSE(sv_map_solid(&server->map, 300, 300, z)) << "pillar " << z;
    for (int x = 301; x <= 305; x++)
        EXPECT_FALSE(sv_map_solid(&server->map, x, 300, 57)) << "beam " << x;

    stand(a, 312, 302, TOOL_SPADE);
    // This action digs three cells at once, the named one and those above and below it: z = 59, 60
    // and 61.
    client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_SPADE, 310, 300, GROUND - 2});
    sync(a);
    for (int z = GROUND - 3; z < GROUND; z++)
        EXPECT_FALSE(sv_map_solid(&server->map, 310, 300, z)) << "dug " << z;
    // What is left at the top of this pillar still reaches the ground through the beam and the
    // pillar at x = 314.
    EXPECT_TRUE(sv_map_solid(&server->map, 310, 300, 57)) << "held by the beam";
    EXPECT_TRUE(sv_map_solid(&server->map, 312, 300, 57));
}

// The server gets positions only and has to work out the height of a fall from them and the map.
// The cases cover a plain drop, water, stairs and a fall reported in two parts.
TEST_F(Rules, FallDamageFromReportedPositions) {
    start(GAMEMODE_CTF, 60);
    int a = add(TEAM_1);
    // Towers of several heights, a staircase of one-block steps and a pool of water.
    auto tower = [&](int x, int height) {
        for (int z = GROUND - height; z < GROUND; z++)
            sv_map_put(&server->map, x, 150, z, 0x808080);
    };
    // Steps at x = 200 to 214: the first is 15 blocks high and each next one a block lower, down
    // to a single block.
    for (int step = 0; step < 15; step++)
        for (int z = GROUND - 15 + step; z < GROUND; z++)
            sv_map_put(&server->map, 200 + step, 160, z, 0x808080);
    // Opens a hole in the ground layer beside the last tower, so that the player lands in the
    // water beneath it.
    sv_map_clear(&server->map, 121, 150, GROUND);
    struct Case {
        const char* name;
        int height;     // the tower the player stands on, at x
        int x, land_x;  // where it lands
        int health;
    };
    // The towers stand in separate columns because they are never removed. From 12 to 16 blocks
    // the loss grows from 30 to 70, and 20 blocks into water cost nothing.
    const Case cases[] = {
        {"8 blocks: unhurt", 8, 100, 101, 100},
        {"12 blocks", 12, 105, 106, 70},
        {"16 blocks", 16, 110, 111, 30},
        {"into water", 20, 120, 121, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sv_game_restock(server.get(), id(a));
        tower(c.x, c.height);
        float top[3] = {c.x + 0.5f, 150.5f, GROUND - c.height - BODY_FEET};
        // Puts the player on top without a climb. The landing is then a single report one cell to
        // the side, so the height of the tower is the height of the fall.
        sv_game_place_player(server.get(), id(a), top);
        clear_received();
        float land_z = c.land_x == 121 ? GROUND + 2 - BODY_FEET : STAND;  // sunk through the water layer
        report(a, c.land_x + 0.5f, 150.5f, land_z);
        EXPECT_EQ(record(a).health, c.health);
        std::vector<PacketSetHP> hp = decoded<PacketSetHP>(client(a), PACKET_SET_HP);
        // No health message is sent when the landing doesn't hurt.
        EXPECT_EQ(hp.size(), c.health < 100 ? 1u : 0u);
        if (!hp.empty()) {
            EXPECT_EQ(hp[0].type, 0) << "taken silently: the client plays its own landing";
        }
    }

    // The same height walked down step by step, and a fall seen halfway through.
    sv_game_restock(server.get(), id(a));
    float stairs_top[3] = {200.5f, 160.5f, GROUND - 15 - BODY_FEET};
    sv_game_place_player(server.get(), id(a), stairs_top);
    // Fourteen cells along and fourteen blocks down in a single report. Taken as a drop this would
    // hurt, as 12 blocks already do, so the ground in between has to count.
    report(a, 214.5f, 160.5f, GROUND - 1 - BODY_FEET);
    report(a, 215.5f, 160.5f, STAND);
    EXPECT_EQ(record(a).health, 100) << "a staircase is no fall";

    tower(130, 20);
    float high[3] = {130.5f, 150.5f, GROUND - 20 - BODY_FEET};
    sv_game_place_player(server.get(), id(a), high);
    // Ten blocks down with nothing underfoot: the fall isn't over, so no damage is due yet, but
    // the server must remember where it began.
    report(a, 131.5f, 150.5f, GROUND - 10 - BODY_FEET);  // in the air beside the tower
    EXPECT_EQ(record(a).health, 100);
    // Counted from the last report alone this would be 10 blocks, and even 12 cost just 30. Only
    // the full 20 from the tower's top leave 0.
    report(a, 131.5f, 150.5f, STAND);
    EXPECT_EQ(record(a).health, 0) << "20 blocks in all";
    ASSERT_EQ(kills().size(), 1u);
    EXPECT_EQ(kills()[0].kill_type, KILL_FALL);
}

// A refused move leaves the server's position as it was and sends that position back to the
// sender. The other client isn't told.
TEST_F(Rules, ImpossibleMovesAreRefusedAndCorrected) {
    start();
    int a = add(TEAM_1), b = add(TEAM_2);
    stand(a, 100, 100);
    clear_received();
    report(a, 101.5f, 100.5f, STAND);  // a step
    EXPECT_FLOAT_EQ(record(a).pos[0], 101.5f);
    // 199 blocks in one report; the record must still hold the position of the accepted step.
    report(a, 300.5f, 100.5f, STAND);  // across the map at once
    EXPECT_FLOAT_EQ(record(a).pos[0], 101.5f);
    PacketPositionData back{};
    ASSERT_TRUE(client(a)->last(PACKET_POSITION_DATA, &back)) << "the client is put back";
    EXPECT_FLOAT_EQ(back.x, 101.5f);
    EXPECT_TRUE(client(b)->with_id(PACKET_POSITION_DATA).empty());
}

TEST_F(Rules, ImplausibleHitsAreIgnored) {
    start(GAMEMODE_CTF, 60);
    int shooter = add(TEAM_1), target = add(TEAM_2), mate = add(TEAM_1);
    // Builds or removes a wall five blocks high, two thick and eleven wide, halfway between the
    // shooter at x = 100 and the target at x = 120.
    auto wall = [&](bool solid) {
        for (int z = GROUND - 5; z < GROUND; z++)
            for (int y = 95; y <= 105; y++)
                for (int x = 110; x <= 111; x++)
                    solid ? sv_map_put(&server->map, x, y, z, 0x808080) : sv_map_clear(&server->map, x, y, z);
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        int victim;
        uint8_t part;
        size_t applied;
    };
    // The first case is the control: with nothing changed the hit counts and takes 60. Each later
    // one spoils the same situation in one way, for instance by moving the target 140 blocks off.
    const Case cases[] = {
        {"plausible", [] {}, target, HIT_TORSO, 1},
        {"out of range", [&] { stand(target, 240, 100); }, target, HIT_TORSO, 0},
        {"team mate", [] {}, mate, HIT_TORSO, 0},
        {"melee from afar", [&] { hold(shooter, TOOL_SPADE); }, target, HIT_MELEE, 0},
        {"melee without the spade", [] {}, target, HIT_MELEE, 0},
        {"gun hit while holding the spade",
         [&] {
             hold(shooter, TOOL_SPADE);
             stand(target, 101, 100);
         },
         target, HIT_TORSO, 0},
        {"through a wall", [&] { wall(true); }, target, HIT_TORSO, 0},
        {"from a dead shooter",
         [&] {
             // The wall from the case before is still up and would stop the hit by itself, so it
             // goes first.
             wall(false);
             record(shooter).alive = false;
         },
         target, HIT_TORSO, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Places everyone and puts the gun back in the shooter's hand, undoing the set-up of the
        // previous case.
        stand(shooter, 100, 100);
        stand(target, 120, 100);
        stand(mate, 102, 100);
        c.setup();
        // Comes after the set-up and applies to this case's victim, who is the team mate in one of
        // them.
        sv_game_restock(server.get(), id(c.victim));
        clear_received();
        hit(shooter, c.victim, c.part);
        EXPECT_EQ(client(c.victim)->with_id(PACKET_SET_HP).size(), c.applied);
        EXPECT_EQ(record(c.victim).health, c.applied ? 40 : 100);
        // Undoes the change made for the dead shooter; in the other cases it is already true.
        record(shooter).alive = true;
    }

    // Ten hits at once from a rifle: the shots it can fire in a burst count, and once the
    // target is dead nothing more does.
    pump(
        server.get(), clients(), [] { return false; }, 1.6);  // the shots come back
    stand(shooter, 100, 100);
    stand(target, 120, 100);
    sv_game_restock(server.get(), id(target));
    clear_received();
    hit(shooter, target, HIT_LEGS, 10);
    std::vector<PacketSetHP> hp = decoded<PacketSetHP>(client(target), PACKET_SET_HP);
    // At 35 a hit the health goes 100, 65, 30, 0. The third hit kills, and the remaining seven
    // send no health message.
    ASSERT_EQ(hp.size(), 3u);
    EXPECT_EQ(hp[0].health, 65);
    EXPECT_EQ(hp[2].health, 0);
    EXPECT_EQ(kills().size(), 1u);
    EXPECT_FALSE(record(target).alive);
}

// The client states its counts and the server answers with those it accepts. The rows run in
// order, since the server holds a claim against what it last knew.
TEST_F(Rules, ReloadIsAnsweredWithTheCountsItAllows) {
    start();
    int rifle = add(TEAM_1, WEAPON_RIFLE), shotgun = add(TEAM_1, WEAPON_SHOTGUN);
    struct Case {
        const char* name;
        int player;
        uint8_t ammo, reserve;  // as the client says before the reload
        uint8_t after_ammo, after_reserve;
    };
    // The rifle holds 10: from 4 it takes 6 of the 20 in reserve, and from 2 it takes just the 3
    // there are. The claim of 200 gets 5 and 0, the result of the row before, not a full magazine.
    const Case cases[] = {
        {"rifle from 4 and 20", rifle, 4, 20, 10, 14},
        {"rifle with little reserve", rifle, 2, 3, 5, 0},
        {"more than the rifle holds", rifle, 200, 200, 5, 0},
        {"the shotgun carries on shell by shell", shotgun, 2, 40, 2, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear_received();
        client(c.player)->send_message(PacketWeaponReload{id(c.player), c.ammo, c.reserve});
        sync(c.player);
        PacketWeaponReload answer{};
        ASSERT_TRUE(client(c.player)->last(PACKET_WEAPON_RELOAD, &answer));
        EXPECT_EQ(answer.ammo, c.after_ammo);
        EXPECT_EQ(answer.reserve, c.after_reserve);
    }
}

TEST_F(Rules, CaptureTheFlagPickupDropCaptureAndWin) {
    // No respawn delay, and two captures win the round.
    start(GAMEMODE_CTF, 0, 2);
    int runner = add(TEAM_1), second = add(TEAM_1), guard = add(TEAM_2);
    // A reference to the live state, so the checks below see each change without fetching it
    // again.
    CtfState& ctf = server->game.ctf;
    const float* intel = ctf.intel_pos[TEAM_2];
    int ix = static_cast<int>(intel[0]), iy = static_cast<int>(intel[1]);
    // Copied, because `intel` points into the live state and follows the intel when it is dropped
    // elsewhere.
    float home[3] = {intel[0], intel[1], intel[2]};

    // Running across the enemy's intel picks it up.
    stand(runner, ix - 5, iy);
    clear_received();
    report(runner, ix + 3.5f, iy + 0.5f, STAND);
    PacketIntelPickup pickup{};
    ASSERT_TRUE(client(guard)->last(PACKET_INTEL_PICKUP, &pickup));
    EXPECT_EQ(pickup.player_id, id(runner));
    // One bit for each team's intel, set while somebody carries it; the holder is stored
    // separately.
    EXPECT_EQ(ctf.intel_flags, 1 << TEAM_2);
    EXPECT_EQ(ctf.intel_holder[TEAM_2], id(runner));

    // The carrier dies: the intel falls where it stood; its team takes it home by touch.
    stand(guard, ix + 10, iy);
    hit(guard, runner, HIT_HEAD);
    PacketIntelDrop drop{};
    ASSERT_TRUE(client(second)->last(PACKET_INTEL_DROP, &drop));
    EXPECT_EQ(drop.player_id, id(runner));
    // Dropped at the carrier's last reported x, but on the ground and not at the height of the
    // player's position.
    EXPECT_FLOAT_EQ(drop.pos[0], ix + 3.5f);
    EXPECT_FLOAT_EQ(drop.pos[2], GROUND);
    EXPECT_EQ(ctf.intel_flags, 0);
    // One block from the dropped intel. A touch by its own team returns it, where a touch by the
    // other team picks it up.
    report(guard, ix + 4.5f, iy + 0.5f, STAND);
    PacketMoveObject back{};
    ASSERT_TRUE(client(second)->last(PACKET_MOVE_OBJECT, &back));
    EXPECT_EQ(back.object_id, CTF_INTEL_2);
    EXPECT_FLOAT_EQ(back.pos[0], home[0]);

    // Two captures at the own base win the round.
    const float* base = ctf.base[TEAM_1];
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        clear_received();
        // One cell beside the intel is near enough, so placing the player there already picks it
        // up.
        stand(second, ix, iy + 1);
        EXPECT_EQ(ctf.intel_holder[TEAM_2], id(second));
        stand(second, static_cast<int>(base[0]) - 5, static_cast<int>(base[1]));
        report(second, base[0], base[1], STAND);
        PacketIntelCapture capture{};
        ASSERT_TRUE(client(guard)->last(PACKET_INTEL_CAPTURE, &capture));
        EXPECT_EQ(capture.player_id, id(second));
        // The capture limit is 2, so the flag must be unset in the first round and set in the
        // second.
        EXPECT_EQ(capture.winning, round == 2);
        ASSERT_TRUE(client(guard)->last(PACKET_MOVE_OBJECT, &back)) << "the intel goes home";
        EXPECT_EQ(back.object_id, CTF_INTEL_2);
        EXPECT_EQ(ctf.intel_flags, 0);
    }
    // A player's own count outlives the new round, while the team scores checked next start again
    // from 0.
    EXPECT_EQ(record(second).kills, 20u) << "ten for each capture";
    EXPECT_EQ(ctf.score[0], 0) << "a new round";
    EXPECT_EQ(ctf.score[1], 0);
    for (int p : {runner, second, guard}) {
        bool respawned = false;
        // The messages were cleared at the top of the second round, so lives from earlier in the
        // test can't satisfy this.
        for (const PacketCreatePlayer& c : decoded<PacketCreatePlayer>(client(guard), PACKET_CREATE_PLAYER))
            respawned = respawned || c.player_id == id(p);
        EXPECT_TRUE(respawned) << "everyone starts again: " << p;
    }

    // A late joiner learns the score and where the intels are.
    PacketStateData state{};
    // Connects without joining a team: the state is sent before that. The other clients aren't
    // serviced meanwhile.
    RawClient late(server->config.port, 3);
    ASSERT_TRUE(pump(server.get(), {&late}, [&] { return late.last(PACKET_STATE_DATA, &state); }));
    EXPECT_EQ(state.ctf.capture_limit, 2);
    EXPECT_FLOAT_EQ(state.ctf.intel_pos[TEAM_2][0], home[0]);
}

TEST_F(Rules, FixedIntelAndBaseColumnsAreWherePlayersTouchThem) {
    start_with(GAMEMODE_CTF, 0, 10, 1, [](ServerConfig* c) {
        c->intel[1][0] = 260, c->intel[1][1] = 250;
        c->base[0][0] = 240, c->base[0][1] = 256;
    });
    int runner = add(TEAM_1), guard = add(TEAM_2);
    CtfState& ctf = server->game.ctf;
    // A configured column is a cell, and the object stands at its centre on the ground: 260
    // becomes 260.5.
    const float intel_at[3] = {260.5f, 250.5f, GROUND}, base_at[3] = {240.5f, 256.5f, GROUND};
    for (int i = 0; i < 3; i++) {
        EXPECT_FLOAT_EQ(ctf.intel_pos[TEAM_2][i], intel_at[i]) << i;
        EXPECT_FLOAT_EQ(ctf.base[TEAM_1][i], base_at[i]) << i;
    }
    MapgenArea area = mapgen_team_area(TEAM_2);
    EXPECT_GE(ctf.base[TEAM_2][0], area.x0) << "a base without a column stays in its team's area";
    EXPECT_LE(ctf.base[TEAM_2][0], area.x1 + 1);

    // The pickup and the capture happen there, and the captured intel goes back to its column.
    stand(runner, 255, 250);
    // Ends one block short of the intel's centre, and the capture below ends one block from the
    // base's, so both are touches and not exact hits.
    report(runner, 259.5f, 250.5f, STAND);
    EXPECT_EQ(ctf.intel_flags, 1 << TEAM_2);
    stand(runner, 245, 256);
    // Clears the pickup's messages, so that the object move checked at the end is the intel's
    // return.
    clear_received();
    report(runner, 241.5f, 256.5f, STAND);
    PacketIntelCapture capture{};
    ASSERT_TRUE(client(guard)->last(PACKET_INTEL_CAPTURE, &capture));
    EXPECT_EQ(capture.player_id, id(runner));
    EXPECT_EQ(ctf.score[TEAM_1], 1);
    PacketMoveObject back{};
    ASSERT_TRUE(client(guard)->last(PACKET_MOVE_OBJECT, &back));
    EXPECT_EQ(back.object_id, CTF_INTEL_2);
    EXPECT_FLOAT_EQ(back.pos[0], intel_at[0]);
    EXPECT_FLOAT_EQ(back.pos[1], intel_at[1]);
}

TEST_F(Rules, TerritoryIsCapturedByPresence) {
    start(GAMEMODE_TC, 0, 10, 40);  // 40 twentieths: two per second for one player
    // Two players on one team and one on the other, so the test can make it one against none, one
    // against one and two against one.
    int a = add(TEAM_1), b = add(TEAM_2), a2 = add(TEAM_1);
    stand(a2, 100, 100);  // far from every territory
    TcState& tc = server->game.tc;
    // Teams are 0 and 1; the value 2 marks a territory nobody holds.
    ASSERT_EQ(tc.territory[2].team, 2) << "a neutral territory";
    // The offset keeps the players in separate cells while they are all near the same territory.
    auto stand_on_territory = [&](int player, int index, int dx) {
        stand(player, static_cast<int>(tc.territory[index].pos[0]) + dx,
              static_cast<int>(tc.territory[index].pos[1]));
    };

    // One attacker: the bar runs at its rate; a defender of the other team stops it.
    clear_received();
    stand_on_territory(b, 2, 2);
    ASSERT_TRUE(until([&] { return !client(b)->with_id(PACKET_PROGRESS_BAR).empty(); }));
    PacketProgressBar bar{};
    ASSERT_TRUE(client(b)->last(PACKET_PROGRESS_BAR, &bar));
    EXPECT_EQ(bar.territory, 2);
    EXPECT_EQ(bar.team, TEAM_2);
    EXPECT_EQ(bar.rate, 40);
    // One against one: the bar stops at rate 0 but still belongs to the team that began it.
    stand_on_territory(a, 2, -2);
    ASSERT_TRUE(until([&] { return client(a)->last(PACKET_PROGRESS_BAR, &bar) && bar.rate == 0; }));
    EXPECT_EQ(bar.team, TEAM_2);
    ASSERT_TRUE(client(b)->last(PACKET_PROGRESS_BAR, &bar));
    EXPECT_EQ(bar.rate, 0) << "the attacker is told too";
    EXPECT_TRUE(client(a2)->with_id(PACKET_PROGRESS_BAR).empty()) << "nobody far away";

    // Two against one turn it back, then take it.
    stand_on_territory(a2, 2, 0);
    ASSERT_TRUE(until([&] { return !client(a)->with_id(PACKET_TERRITORY_CAPTURE).empty(); }));
    PacketTerritoryCapture capture{};
    ASSERT_TRUE(client(b)->last(PACKET_TERRITORY_CAPTURE, &capture));
    EXPECT_EQ(capture.territory, 2);
    EXPECT_EQ(capture.team, TEAM_1);
    EXPECT_EQ(capture.winning, 0);
    EXPECT_EQ(tc.territory[2].team, TEAM_1);

    // The last territory the other team holds wins the round, which starts again.
    for (int i = 0; i < tc.count; i++)
        if (i != 7)
            tc.territory[i].team = TEAM_1;
    // Moves the other two far off, so that nobody defends and a single player does the capturing.
    stand(b, 100, 110);
    stand(a2, 100, 120);
    stand_on_territory(a, 7, 0);
    // Without this the capture of territory 2 would end the wait below at once.
    clear_received();
    ASSERT_TRUE(until([&] { return client(b)->last(PACKET_TERRITORY_CAPTURE, &capture); }, 10.0));
    EXPECT_EQ(capture.territory, 7);
    EXPECT_EQ(capture.winning, 1);
    // The new round restores the starting owners, including those the test overwrote, and every
    // territory is announced once more.
    EXPECT_EQ(tc.territory[2].team, 2);
    EXPECT_EQ(tc.territory[7].team, TEAM_2);
    EXPECT_EQ(decoded<PacketMoveObject>(client(b), PACKET_MOVE_OBJECT).size(), static_cast<size_t>(tc.count));
}

// Clients sending random and hostile messages for a while: the server stays up, honest players
// still play, and nothing it should refuse is applied.
TEST_F(Rules, HostileClientsChangeNothingTheyShouldNot) {
    start();
    int honest = add(TEAM_1), victim = add(TEAM_2);
    std::vector<int> hostile;
    for (int i = 0; i < 4; i++)
        hostile.push_back(add(i % 2 ? TEAM_1 : TEAM_2));
    stand(honest, 100, 100);
    stand(victim, 110, 100);
    // `h` is the index in `players`, 2 to 5, which spreads them over x = 320 to 350, more than 200
    // blocks from the honest pair.
    for (int h : hostile)
        stand(h, 300 + 10 * h, 300);
    // Taken once everyone is in place; the map is written out again at the end and must match byte
    // for byte.
    std::vector<uint8_t> map_before = voxel_write(&server->map.voxels);

    // The fixed seed gives the same draws in the same order on each run, though how many are used
    // depends on the clock.
    std::mt19937 rng(7);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    auto random_message = [&](int h) {
        // Between 1 and 40 random bytes, never empty, so that the first byte can be overwritten
        // below. The shaped cases replace this or build on it.
        std::vector<uint8_t> packet(1 + rng() % 40);
        for (uint8_t& b : packet)
            b = byte();
        uint8_t me = id(h);
        // Six of the nine values give a shaped message, and the other three, a third of the draws,
        // fall through to noise.
        switch (rng() % 9) {
            case 0:  // a hit on the honest players from across the map
                packet = {PACKET_HIT, id(victim), static_cast<uint8_t>(rng() % 5)};
                break;
            case 1:  // blocks outside the map, or far from the sender
                // Only the first three bytes are set. The coordinates keep the random bytes, or
                // zeros where the packet had to grow.
                packet.resize(14);
                packet[0] = PACKET_BLOCK_ACTION, packet[1] = me, packet[2] = static_cast<uint8_t>(rng() % 4);
                break;
            case 2: {  // somebody else's id on a message that carries one
                static const uint8_t WITH_ID[] = {PACKET_INPUT_DATA,    PACKET_SET_TOOL,
                                                  PACKET_BLOCK_ACTION,  PACKET_CHANGE_TEAM,
                                                  PACKET_CHANGE_WEAPON, PACKET_GRENADE};
                packet.resize(30);
                // The 6 is the length of the list above and has to follow it when a type is added.
                packet[0] = WITH_ID[rng() % 6];
                packet[1] = id(victim);
                break;
            }
            case 3: {  // a grenade at the honest players
                PacketGrenade g{me, 0.0f, {110.5f, 100.5f, STAND}, {0, 0, 0}};
                packet.resize(64);
                // Encoded into a buffer of 64 bytes, then cut to the length that was written. The
                // message is well formed, so it must be refused for its content.
                packet.resize(packet_encode(g, packet.data(), packet.size()));
                break;
            }
            case 4: {  // a jump across the map
                PacketPositionData p{110.5f, 100.5f, STAND};
                packet.resize(16);
                packet.resize(packet_encode(p, packet.data(), packet.size()));
                break;
            }
            case 5:  // an impossible reload
                packet = {PACKET_WEAPON_RELOAD, me, 255, 255};
                break;
            default:  // noise, often with a valid id byte first
                if (rng() % 2)
                    packet[0] = static_cast<uint8_t>(rng() % 61);
                break;
        }
        // Sends the raw bytes, as send_message would need a proper message.
        client(h)->send(packet.data(), packet.size());
    };

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int honest_hits = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        for (int h : hostile)
            for (int n = 0; n < 20; n++)  // a flood
                random_message(h);
        // Scatters the two honest shots among the flood, at a chance of 1 in 50 per pass.
        if (honest_hits < 2 && rng() % 50 == 0) {
            client(honest)->send_message(PacketHit{id(victim), HIT_LEGS});
            honest_hits++;
        }
        pump(
            server.get(), clients(), [] { return false; }, 0.01);
    }
    // Makes up the shots the draws didn't bring, so that exactly two are sent on each run. A third
    // would kill the victim.
    while (honest_hits < 2) {
        client(honest)->send_message(PacketHit{id(victim), HIT_LEGS});
        honest_hits++;
    }
    sync(honest);

    EXPECT_FALSE(client(honest)->disconnected);
    EXPECT_FALSE(client(victim)->disconnected);
    // Two hits to the legs at 35 leave 30, so a single accepted hit from a hostile client would
    // show here.
    EXPECT_EQ(record(victim).health, 100 - 2 * 35) << "only the honest hits count";
    EXPECT_TRUE(record(victim).alive);
    EXPECT_EQ(record(victim).team, TEAM_2);
    EXPECT_FLOAT_EQ(record(victim).pos[0], 110.5f);
    EXPECT_EQ(record(honest).health, 100);
    EXPECT_EQ(voxel_write(&server->map.voxels), map_before) << "no block changed";
    // The hostile grenades have no fuse and might have burst already; the unchanged health and map
    // above cover that case.
    EXPECT_TRUE(server->game.grenades.empty());
    // The honest players still play: a reply to a chat line and a world update go through.
    clear_received();
    sync(honest);
    ASSERT_TRUE(until([&] { return !client(victim)->with_id(PACKET_WORLD_UPDATE).empty(); }));
}

}  // namespace
