// Bots on the dedicated server, seen by a client on loopback: they arrive as players, move by
// the shared movement and stay on the map, give a slot up to a real client, and shoot by the
// rules (hurting or harmless as configured).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "net_fixture.h"
#include "sv_bots.h"
#include "test_dir.h"

namespace {

// A server on loopback configured by command-line options, as cragfire-server reads them.
std::unique_ptr<sv::Server> bot_server(std::vector<const char*> options) {
    sv::ServerConfig config = test_server_config();
    options.insert(options.begin(), "cragfire-server");
    EXPECT_EQ(sv::sv_config_load(&config, static_cast<int>(options.size()), options.data()),
              sv::SERVER_CONFIG_OK);
    return start_test_server(config);
}

std::vector<PacketExistingPlayer> existing_players(const RawClient* c) {
    std::vector<PacketExistingPlayer> out;
    for (auto& p : c->with_id(PACKET_EXISTING_PLAYER)) {
        PacketExistingPlayer e;
        if (packet_decode(p.data() + 1, p.size() - 1, &e))
            out.push_back(e);
    }
    return out;
}

std::vector<WorldUpdateEntry> world_entries(const std::vector<uint8_t>& packet) {
    std::vector<WorldUpdateEntry> e(256);
    int n = packet_world_update_decode(packet.data() + 1, packet.size() - 1, e.data(), 256);
    e.resize(static_cast<size_t>(std::max(0, n)));
    return e;
}

}  // namespace

TEST(ServerBots, ClientSeesBotsMoveAndStayOnTheMap) {
    TestDir dir;  // no server.ini here
    auto server = bot_server({"--bots", "4"});
    ASSERT_TRUE(server);
    Joined watcher = join(server.get(), TEAM_SPECTATOR, WEAPON_RIFLE, "Watcher", true);
    RawClient* c = watcher.client.get();

    std::vector<PacketExistingPlayer> bots = existing_players(c);
    ASSERT_EQ(bots.size(), 4u) << "the joining client hears of every bot";
    for (size_t i = 0; i < bots.size(); i++) {
        EXPECT_EQ(std::string(bots[i].name), "Bot" + std::to_string(i + 1));
        EXPECT_EQ(bots[i].team, i % 2 ? TEAM_2 : TEAM_1) << "teams alternate";
    }

    // Every bot's position in the world updates moves away from where it was first seen, and
    // no update ever puts one outside the map.
    std::map<int, std::array<float, 3>> first;
    std::map<int, float> farthest;
    size_t read = 0;
    bool all_moved = pump(
        server.get(), {c},
        [&] {
            auto updates = c->with_id(PACKET_WORLD_UPDATE);
            for (; read < updates.size(); read++)
                for (const WorldUpdateEntry& e : world_entries(updates[read])) {
                    EXPECT_TRUE(e.pos[0] >= 0 && e.pos[0] <= 512 && e.pos[1] >= 0 && e.pos[1] <= 512 &&
                                e.pos[2] >= -16 && e.pos[2] <= 64)
                        << "bot " << int(e.player_id) << " at " << e.pos[0] << " " << e.pos[1] << " "
                        << e.pos[2];
                    if (!first.count(e.player_id))
                        first[e.player_id] = {e.pos[0], e.pos[1], e.pos[2]};
                    const auto& f = first[e.player_id];
                    farthest[e.player_id] =
                        std::max(farthest[e.player_id], std::hypot(e.pos[0] - f[0], e.pos[1] - f[1]));
                }
            int moved = 0;
            for (const PacketExistingPlayer& b : bots)
                moved += farthest.count(b.player_id) && farthest[b.player_id] > 3.0f;
            // Keys are sent when they change (a jump, a stop, a strafe), not with every step.
            return moved == 4 && !c->with_id(PACKET_INPUT_DATA).empty();
        },
        20.0);
    EXPECT_TRUE(all_moved) << "a bot stood still, or no bot's keys reached the client";
    sv_server_shutdown(server.get());
}

// Still bots, as the frame bench watches them: every world update puts each where it was first
// seen, around the bot area, facing a way of its own (not all the spawn's), and none walks,
// jumps or fires at the enemies standing a few blocks away.
TEST(ServerBots, StillBotsStandApartFacingTheirOwnWays) {
    TestDir dir;
    auto server = bot_server({"--bots", "6", "--bot-area", "256,256", "--bot-still", "yes"});
    ASSERT_TRUE(server);
    Joined watcher = join(server.get(), TEAM_SPECTATOR, WEAPON_RIFLE, "Watcher", true);
    RawClient* c = watcher.client.get();
    std::vector<int> bots;
    for (const PacketExistingPlayer& b : existing_players(c))
        bots.push_back(b.player_id);
    ASSERT_EQ(bots.size(), 6u);
    std::map<int, WorldUpdateEntry> first;
    size_t read = 0;
    int updates_seen = 0;
    bool watched = pump(
        server.get(), {c},
        [&] {
            auto updates = c->with_id(PACKET_WORLD_UPDATE);
            for (; read < updates.size(); read++, updates_seen++)
                for (const WorldUpdateEntry& e : world_entries(updates[read])) {
                    if (std::find(bots.begin(), bots.end(), e.player_id) == bots.end())
                        continue;  // the watcher
                    auto [at, fresh] = first.emplace(e.player_id, e);
                    if (fresh)
                        continue;
                    const WorldUpdateEntry& f = at->second;
                    EXPECT_NEAR(std::hypot(e.pos[0] - f.pos[0], e.pos[1] - f.pos[1]), 0.0f, 1e-3f)
                        << "bot " << int(e.player_id) << " moved";
                    EXPECT_NEAR(e.pos[2], f.pos[2], 0.5f) << "bot " << int(e.player_id);
                    for (int k = 0; k < 3; k++)
                        EXPECT_NEAR(e.orientation[k], f.orientation[k], 1e-3f) << "bot " << int(e.player_id);
                }
            return updates_seen >= 30;
        },
        20.0);
    ASSERT_TRUE(watched);
    ASSERT_EQ(first.size(), 6u);
    std::vector<float> yaws;
    for (const auto& [id, e] : first) {
        EXPECT_LT(std::hypot(e.pos[0] - 256.5f, e.pos[1] - 256.5f), 16.0f) << "bot " << id;
        float yaw = std::atan2(e.orientation[1], e.orientation[0]);
        bool new_way =
            std::none_of(yaws.begin(), yaws.end(), [&](float y) { return std::fabs(y - yaw) < 0.05f; });
        if (new_way)
            yaws.push_back(yaw);
    }
    EXPECT_GE(yaws.size(), 4u) << "the still bots face the same few ways";
    for (const PacketInputData& k : decoded<PacketInputData>(c, PACKET_INPUT_DATA))
        EXPECT_EQ(k.keys, 0) << "bot " << int(k.player_id) << " pressed keys";
    for (const PacketWeaponInput& w : decoded<PacketWeaponInput>(c, PACKET_WEAPON_INPUT))
        EXPECT_EQ(w.input, 0) << "bot " << int(w.player_id) << " fired";
    sv_server_shutdown(server.get());
}

TEST(ServerBots, BotGivesItsSlotToAPlayerAndComesBack) {
    TestDir dir;
    auto server = bot_server({"--bots", "4", "--max-players", "4"});
    ASSERT_TRUE(server);
    EXPECT_EQ(sv::sv_bots_count(server.get()), 4);
    Joined player = join(server.get(), TEAM_1, WEAPON_RIFLE, "Player");
    EXPECT_EQ(existing_players(player.client.get()).size(), 3u);
    EXPECT_EQ(sv::sv_bots_count(server.get()), 3);
    EXPECT_EQ(sv::sv_server_player_count(server.get()), 4);

    enet_peer_disconnect(player.client->peer, 0);
    EXPECT_TRUE(pump(server.get(), {player.client.get()}, [&] {
        return sv::sv_bots_count(server.get()) == 4;
    })) << "the bot comes back once the slot is free";
    sv_server_shutdown(server.get());
}

// Bots of both teams in one spot find each other. Their shots reach the clients as a
// client's would (the held button, the reload after a magazine); with damage on they kill and
// the dead respawn, with damage off a whole magazine hurts nobody.
TEST(ServerBots, ShotsHurtOnlyWithBotDamage) {
    struct Case {
        const char* damage;
        bool kills;
    } cases[] = {{"yes", true}, {"no", false}};
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string("bot damage ") + t.damage);
        TestDir dir;
        auto server = bot_server(
            {"--bots", "6", "--bot-area", "256,256", "--bot-damage", t.damage, "--respawn-time", "1"});
        ASSERT_TRUE(server);
        Joined watcher = join(server.get(), TEAM_SPECTATOR, WEAPON_RIFLE, "Watcher");
        RawClient* c = watcher.client.get();
        auto weapon_kills = [&] {
            int n = 0;
            for (const PacketKillAction& k : decoded<PacketKillAction>(c, PACKET_KILL_ACTION))
                n += k.kill_type == KILL_WEAPON || k.kill_type == KILL_HEADSHOT;
            return n;
        };
        // A respawn: the victim of a kill created again after it.
        auto respawned = [&] {
            std::vector<int> dead;
            for (auto& p : c->received) {
                if (p[0] == PACKET_KILL_ACTION)
                    dead.push_back(p[1]);
                else if (p[0] == PACKET_CREATE_PLAYER &&
                         std::find(dead.begin(), dead.end(), p[1]) != dead.end())
                    return true;
            }
            return false;
        };
        bool seen = pump(
            server.get(), {c},
            [&] {
                bool fired = false;
                for (const PacketWeaponInput& w : decoded<PacketWeaponInput>(c, PACKET_WEAPON_INPUT))
                    fired = fired || (w.input & WEAPON_INPUT_PRIMARY);
                if (t.kills)
                    return fired && weapon_kills() > 0 && respawned();
                return fired && !c->with_id(PACKET_WEAPON_RELOAD).empty();
            },
            30.0);
        EXPECT_TRUE(seen);
        if (!t.kills) {
            EXPECT_EQ(weapon_kills(), 0);
        }
        sv_server_shutdown(server.get());
    }
}

TEST(ServerBots, BotOptionsAreChecked) {
    TestDir dir;
    log_set_quiet(true);
    struct Case {
        const char* key;
        const char* value;
        bool ok;
    } cases[] = {
        {"bots", "32", true},        {"bots", "256", false},         {"bots", "-1", false},
        {"bot-area", "0,511", true}, {"bot-area", "512,10", false},  {"bot-area", "10", false},
        {"bot-damage", "no", true},  {"bot-damage", "maybe", false}, {"bot-still", "yes", true},
        {"bot-still", "2", false},
    };
    for (const Case& t : cases) {
        sv::ServerConfig config;
        EXPECT_EQ(sv::sv_config_set(&config, t.key, t.value), t.ok) << t.key << " " << t.value;
    }
    // From a server config file as from the command line.
    std::ofstream("server.ini") << "bots = 6\nbot_area = 100,200\nbot_damage = off\nbot_still = yes\n";
    sv::ServerConfig config;
    const char* argv[] = {"cragfire-server"};
    ASSERT_EQ(sv::sv_config_load(&config, 1, argv), sv::SERVER_CONFIG_OK);
    EXPECT_EQ(config.bots, 6);
    EXPECT_EQ(config.bot_area[0], 100);
    EXPECT_EQ(config.bot_area[1], 200);
    EXPECT_FALSE(config.bot_damage);
    EXPECT_TRUE(config.bot_still);
}
