// What a hostile client may try against the dedicated server, each beside the honest play that
// must still pass: moves faster than running, positions inside blocks, reach stretched by held
// keys, more shots than the magazine holds, chat and names that draw as something else, chat
// before joining, connect floods, joins while blocks change and a crowd leaving at once. Bare
// ENet clients on loopback, on a flat world (ground at z = 62).
#include <libdeflate.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "log_capture.h"
#include "net_fixture.h"
#include "sv_combat.h"
#include "sv_game.h"
#include "sv_text.h"

using namespace sv;

namespace {

constexpr int GROUND = NET_FLAT_GROUND;
constexpr float STAND = GROUND - BODY_FEET;

class FairPlay : public ::testing::Test {
  protected:
    LogCapture log;
    std::unique_ptr<Server> server;
    std::vector<Joined> players;
    int sync_count = 0;

    void start(const std::function<void(ServerConfig*)>& configure = [](ServerConfig*) {}) {
        ServerConfig config = test_server_config();
        config.map_file = flat_map_file();
        config.respawn_time = 0;
        config.bad_message_limit = 100000;
        configure(&config);
        server = start_test_server(config);
        ASSERT_TRUE(server);
    }
    void TearDown() override {
        players.clear();
        if (server)
            sv_server_shutdown(server.get());
    }
    int add(uint8_t team, uint8_t weapon = WEAPON_RIFLE, const char* name = nullptr) {
        std::string fallback = "P" + std::to_string(players.size());
        players.push_back(join(server.get(), team, weapon, name ? name : fallback.c_str()));
        return static_cast<int>(players.size()) - 1;
    }
    uint8_t id(int player) const { return players[player].id; }
    RawClient* client(int player) const { return players[player].client.get(); }
    ServerPlayer& record(int player) const { return server->players[id(player)]; }
    GamePlayer& rules(int player) const { return server->game.players[id(player)]; }
    std::vector<RawClient*> clients() const {
        std::vector<RawClient*> out;
        for (const Joined& j : players)
            out.push_back(j.client.get());
        return out;
    }
    void clear_received() {
        for (Joined& j : players)
            j.client->received.clear();
    }
    bool until(const std::function<bool()>& done, double seconds = 5.0) {
        return pump(server.get(), clients(), done, seconds);
    }
    void wait(double seconds) {
        until([] { return false; }, seconds);
    }
    // Everything `player` sent has been handled and answered: a chat line after it came back.
    void sync(int player = 0) {
        std::string mark = "sync " + std::to_string(++sync_count);
        PacketChatMessage chat{id(player), CHAT_ALL, {}};
        protocol_copy_text(chat.text, sizeof chat.text, mark.c_str(), mark.size());
        client(player)->send_message(chat);
        ASSERT_TRUE(until([&] {
            for (const PacketChatMessage& m : decoded<PacketChatMessage>(client(player), PACKET_CHAT_MESSAGE))
                if (mark == m.text)
                    return true;
            return false;
        })) << mark;
    }
    void stand(int player, int x, int y, uint8_t tool = TOOL_GUN) {
        stand_at(server.get(), players[player], x, y, tool);
    }
    int corrections(int player) const {
        return static_cast<int>(client(player)->with_id(PACKET_POSITION_DATA).size());
    }
    void report(int player, float x, float y, float z) {
        client(player)->send_message(PacketPositionData{x, y, z});
    }
    // Reports `steps` positions `period` seconds apart from `position(step)`, serviced meanwhile.
    void report_path(int player, int steps, double period, const std::function<void(int, float*)>& position) {
        for (int i = 1; i <= steps; i++) {
            float pos[3];
            position(i, pos);
            report(player, pos[0], pos[1], pos[2]);
            wait(period);
        }
        sync(player);
    }
    void block(int x, int y, int z) { sv_map_put(&server->map, x, y, z, 0x808080); }
};

// A run at sprinting speed with jumps, then off a ledge 8 blocks down, passes without one
// correction; reports 15 blocks apart every 50 ms are stopped once the allowance is spent, and
// a single jump across the map is refused at once.
TEST_F(FairPlay, MovementAllowanceLetsRunningPassAndStopsTeleportChains) {
    start();
    int honest = add(TEAM_1), cheat = add(TEAM_2), watcher = add(TEAM_2);
    for (int z = GROUND - 8; z < GROUND; z++)
        for (int x = 100; x <= 120; x++)
            block(x, 200, z);  // a ledge 8 high, 21 long
    float top = GROUND - 8 - BODY_FEET;
    float start_pos[3] = {100.5f, 200.5f, top};
    sv_game_place_player(server.get(), id(honest), start_pos);
    stand(cheat, 100, 300);
    wait(0.2);
    clear_received();

    // 10.4 blocks a second in steps of 0.1 s, a jump 1.2 high every second, then off the end
    // and 8 blocks down as a body falls.
    report_path(honest, 30, 0.1, [&](int i, float* p) {
        float t = i * 0.1f, phase = std::fmod(t, 1.0f);
        p[0] = 100.5f + 10.4f * t, p[1] = 200.5f;
        p[2] = top - (phase < 0.6f ? 1.2f * 4.0f * phase * (0.6f - phase) / 0.36f : 0.0f);
        float edge = 121.3f;
        if (p[0] > edge) {
            float fall = (p[0] - edge) / 10.4f;
            p[2] = std::min(STAND, top + 16.0f * fall * fall);
        }
    });
    EXPECT_EQ(corrections(honest), 0) << "an honest run is never put back";
    EXPECT_NEAR(record(honest).pos[0], 100.5f + 31.2f, 0.01f);

    // The chain: 50 reports of 15 blocks each.
    float x = 100.5f;
    report_path(cheat, 50, 0.05, [&](int, float* p) {
        x += 15.0f;
        p[0] = std::min(x, 500.0f), p[1] = 300.5f, p[2] = STAND;
    });
    float crossed = record(cheat).pos[0] - 100.5f;
    EXPECT_LT(crossed, 16.0f + 14.0f * 2.5f + 10.0f) << "no more than a burst and running speed";
    EXPECT_GT(corrections(cheat), 0);
    EXPECT_TRUE(client(watcher)->with_id(PACKET_POSITION_DATA).empty())
        << "a correction went to another client";

    // A hundred blocks at once, even after a rest that refilled the allowance.
    wait(1.2);
    float before = record(cheat).pos[0];
    report(cheat, before + 100.0f, 300.5f, STAND);
    sync(cheat);
    EXPECT_FLOAT_EQ(record(cheat).pos[0], before);
    EXPECT_GT(log.count("Refused a move of #" + std::to_string(id(cheat))), 0);
}

// Positions whose body is inside solid cells are refused and never reach other clients; a body
// at a wall, under a low ceiling, on a block's top, in a cell built a moment ago, or where the
// block under it was just removed, passes.
TEST_F(FairPlay, PositionsInsideBlocksAreRefused) {
    start();
    int a = add(TEAM_1), watcher = add(TEAM_2);
    server->map.clock = server->now - 60;  // the rock and the ceiling stand since long ago
    for (int z = GROUND - 10; z < GROUND; z++)
        for (int y = 90; y < 110; y++)
            for (int x = 150; x < 170; x++)
                block(x, y, z);   // a rock 10 high
    block(120, 100, GROUND - 3);  // a ceiling a crouched body fits under
    server->map.clock = server->now;
    struct Case {
        const char* name;
        std::function<void()> setup;
        float from[3], to[3];
        bool accepted;
    };
    const Case cases[] = {
        {"6 blocks inside the rock", [] {}, {148.5f, 100.5f, STAND}, {156.5f, 100.5f, GROUND - 6.0f}, false},
        {"the head in the rock's side", [] {}, {148.5f, 100.5f, STAND}, {150.5f, 100.5f, STAND}, false},
        {"against the rock's side", [] {}, {148.5f, 100.5f, STAND}, {149.7f, 100.5f, STAND}, true},
        {"on the rock's top",
         [] {},
         {156.5f, 100.5f, GROUND - 10 - BODY_FEET},
         {157.5f, 100.5f, GROUND - 10 - BODY_FEET},
         true},
        {"crouched under the ceiling",
         [] {},
         {118.5f, 100.5f, STAND},
         {120.5f, 100.5f, GROUND - BODY_FEET_CROUCHED},
         true},
        {"a block built into the body a moment ago",
         [&] { block(130, 100, GROUND - 2); },
         {129.5f, 100.5f, STAND},
         {130.5f, 100.5f, STAND},
         true},
        {"the block under the feet dug away",
         [&] { sv_map_clear(&server->map, 140, 100, GROUND); },
         {139.5f, 100.5f, STAND},
         {140.5f, 100.5f, STAND + 0.5f},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sv_game_place_player(server.get(), id(a), c.from);
        server->map.clock = server->now;
        c.setup();
        wait(0.05);
        clear_received();
        report(a, c.to[0], c.to[1], c.to[2]);
        sync(a);
        EXPECT_EQ(record(a).pos[0] == c.to[0], c.accepted);
        EXPECT_EQ(corrections(a), c.accepted ? 0 : 1);
        EXPECT_EQ(client(watcher)->with_id(PACKET_POSITION_DATA).size(), 0u);
        // The next world update shows the player outside the rock.
        ASSERT_TRUE(until([&] { return !client(watcher)->with_id(PACKET_WORLD_UPDATE).empty(); }));
        if (!c.accepted) {
            const float* p = record(a).pos;
            EXPECT_FALSE(sv_game_position_in_solid(server.get(), p));
        }
    }
    EXPECT_GT(log.count("(inside blocks)"), 0);
}

// Jump held for 1.3 s without a report stretches no reach: a block 20 away is refused, as are
// 12 and 40 standing still; building at the edge of reach, standing or just after a run, passes.
TEST_F(FairPlay, ReachSlackFollowsTheRealSpeed) {
    start();
    int a = add(TEAM_1);
    auto build = [&](int x, int z) {
        client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_BUILD, x, 100, z});
        sync(a);
        return sv_map_solid(&server->map, x, 100, z);
    };
    stand(a, 100, 100, TOOL_BLOCK);
    // The eye is 1.1 above the position; a block against the ground 5.5 blocks ahead is at the
    // edge of the 5-block reach with the cell's own half-block.
    EXPECT_TRUE(build(105, GROUND - 1)) << "edge of reach, standing";
    EXPECT_FALSE(build(107, GROUND - 1));
    EXPECT_FALSE(build(112, GROUND - 1));
    EXPECT_FALSE(build(140, GROUND - 1));

    client(a)->send_message(PacketInputData{id(a), INPUT_JUMP});
    wait(1.3);
    EXPECT_FALSE(build(static_cast<int>(record(a).pos[0]) + 20, GROUND - 1)) << "jumping in place";
    client(a)->send_message(PacketInputData{id(a), 0});
    sync(a);

    // A run: the server's movement follows the keys between the reports.
    stand(a, 200, 100, TOOL_BLOCK);
    client(a)->send_message(PacketInputData{id(a), INPUT_FORWARD | INPUT_SPRINT});
    wait(0.6);
    client(a)->send_message(PacketInputData{id(a), 0});
    sync(a);
    float* p = record(a).pos;
    report(a, p[0], p[1], p[2]);
    int edge = static_cast<int>(std::floor(p[0] + 5.0f));
    EXPECT_TRUE(build(edge, GROUND - 1)) << "edge of reach after a run";
}

// The SMG fires its 30 and no more until a reload, which takes its 2.5 s; then 30 again.
TEST_F(FairPlay, MagazineIsCountedAndRefilledAfterTheReloadTime) {
    start();
    int a = add(TEAM_1, WEAPON_SMG);
    stand(a, 100, 100);
    for (int x = 101; x <= 140; x++)
        block(x, 100, GROUND - 1);
    int next = 101;
    auto fire = [&](int shots) {
        int hit = 0;
        for (int i = 0; i < shots; i++) {
            int x = next++;
            client(a)->send_message(PacketBlockAction{id(a), BLOCK_ACTION_DESTROY, x, 100, GROUND - 1});
            wait(0.105);  // just slower than the SMG's rate
            hit += !sv_map_solid(&server->map, x, 100, GROUND - 1);
        }
        sync(a);
        return hit;
    };
    // Blocks in a row along x; the player steps along so that all stay in gun range anyway.
    EXPECT_EQ(fire(31), 30) << "one magazine";
    client(a)->send_message(PacketWeaponReload{id(a), 0, 120});
    sync(a);
    PacketWeaponReload answer{};
    ASSERT_TRUE(client(a)->last(PACKET_WEAPON_RELOAD, &answer));
    EXPECT_EQ(answer.ammo, 30);
    EXPECT_EQ(answer.reserve, 90);
    EXPECT_EQ(fire(1), 0) << "still reloading";
    next = 101;
    for (int x = 101; x <= 140; x++)
        block(x, 100, GROUND - 1);
    wait(2.5);
    EXPECT_EQ(fire(30), 30) << "a full magazine after the reload";
    EXPECT_EQ(fire(1), 0);
    EXPECT_EQ(rules(a).reserve, 90);
}

// Chat texts keep only what the font draws: a line break cannot start a forged line on the
// clients or in the log; a client that has not joined cannot chat at all.
TEST_F(FairPlay, ChatCarriesOnlyDrawnTextFromJoinedPlayers) {
    start();
    int a = add(TEAM_1, WEAPON_RIFLE, "Alice"), b = add(TEAM_2, WEAPON_RIFLE, "OtherPlayer");
    struct Case {
        const char* sent;
        const char* relayed;  // nullptr: nothing
    };
    const Case cases[] = {
        {"ok\nOtherPlayer (Green): I am cheating", "ok OtherPlayer (Green): I am cheating"},
        {"tab\there\r", "tab here "},
        {"caf\xc3\xa9 \x7f\x80\xff!", "caf !"},
        {"\n\n\t", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        clear_received();
        PacketChatMessage chat{id(a), CHAT_ALL, {}};
        protocol_copy_text(chat.text, sizeof chat.text, c.sent, strlen(c.sent));
        client(a)->send_message(chat);
        sync(a);
        std::vector<PacketChatMessage> got = decoded<PacketChatMessage>(client(b), PACKET_CHAT_MESSAGE);
        ASSERT_TRUE(until([&] {
            got = decoded<PacketChatMessage>(client(b), PACKET_CHAT_MESSAGE);
            return !got.empty();
        }));
        EXPECT_EQ(got[0].text == std::string(c.relayed ? c.relayed : "sync " + std::to_string(sync_count)),
                  true)
            << got[0].text;
    }
    std::string text = log.text();
    EXPECT_EQ(text.find("\nOtherPlayer (Green): I am cheating"), std::string::npos) << "no forged log line";
    EXPECT_NE(text.find("<Alice> ok OtherPlayer (Green): I am cheating"), std::string::npos);

    // A client with the map and the game state that has not joined a team.
    RawClient waiting(server->config.port, 3);
    ASSERT_TRUE(until([&] {
        waiting.service();
        return !waiting.with_id(PACKET_MAP_START).empty();
    }));
    waiting.send_message(PacketMapCached{0});
    PacketStateData state{};
    ASSERT_TRUE(until([&] {
        waiting.service();
        return waiting.last(PACKET_STATE_DATA, &state);
    }));
    clear_received();
    PacketChatMessage chat{state.player_id, CHAT_ALL, {}};
    protocol_copy_text(chat.text, sizeof chat.text, "from nowhere", 12);
    waiting.send_message(chat);
    wait(0.2);
    sync(a);
    for (const PacketChatMessage& m : decoded<PacketChatMessage>(client(b), PACKET_CHAT_MESSAGE))
        EXPECT_STRNE(m.text, "from nowhere");
    EXPECT_EQ(log.count("from nowhere"), 0);
}

// Names are drawn text, unique as they look: another player's name with a byte the font does
// not draw, in other case, or with lookalike characters gets a number.
TEST_F(FairPlay, NamesAreUniqueAsDrawn) {
    start();
    add(TEAM_1, WEAPON_RIFLE, "Oscar");
    struct Case {
        const char* requested;
        const char* given;
    };
    const Case cases[] = {
        {"Oscar\x80", "Oscar2"},
        {"oscar", "oscar3"},
        {"0SCAR", "0SCAR4"},
        {"Osc ar", "Osc ar"},
        {"Bi\nll", "Bi ll"},
        {"  Long   name  ", "Long name"},
        {"\xc3\xa9\x01", "Player"},
        {"FifteenCharsAbc", "FifteenCharsAbc"},
        {"fifteencharsabc", "fifteencharsab2"},
        {"Iris", "Iris"},
        {"1ris", "1ris2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        int p = add(TEAM_2, WEAPON_RIFLE, c.requested);
        EXPECT_STREQ(record(p).name, c.given);
    }
}

// A thousand connect requests from one address that never answer hold at most the per-address
// cap of slots; a player from another address joins at once.
TEST_F(FairPlay, ConnectFloodFromOneAddressLocksNobodyOut) {
    start([](ServerConfig* c) { c->max_connections_per_address = 3; });
    ENetAddress server_address{};
    enet_address_set_host_ip(&server_address, "127.0.0.1");
    server_address.port = server->config.port;
    ENetHost* flood = enet_host_create(nullptr, 1000, 1, 0, 0);
    ASSERT_TRUE(flood);
    for (int i = 0; i < 1000; i++)
        enet_host_connect(flood, &server_address, 1, 3);
    enet_host_flush(flood);
    wait(0.3);
    int held = 0;
    for (size_t i = 0; i < server->host->peerCount; i++)
        held += server->host->peers[i].state != ENET_PEER_STATE_DISCONNECTED;
    EXPECT_LE(held, 3);

    // Another address of this machine.
    ENetAddress local{};
    enet_address_set_host_ip(&local, "127.0.0.2");
    ENetHost* other = enet_host_create(&local, 1, 1, 0, 0);
    ASSERT_TRUE(other) << "cannot bind 127.0.0.2";
    enet_host_compress_with_range_coder(other);
    enet_host_connect(other, &server_address, 1, 3);
    bool started = false;
    EXPECT_TRUE(until(
        [&] {
            ENetEvent event;
            while (enet_host_service(other, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                    started = started || event.packet->data[0] == PACKET_MAP_START;
                    enet_packet_destroy(event.packet);
                }
            return started;
        },
        3.0))
        << "the other address got no map";
    enet_host_destroy(other);
    enet_host_destroy(flood);
}

// 32 players leaving at once: the notice of each goes only to those still connected, without
// one failed send.
TEST_F(FairPlay, CrowdLeavingAtOnceSendsNoticesOnlyToConnectedPeers) {
    start();
    for (int i = 0; i < 32; i++)
        add(i % 2 ? TEAM_1 : TEAM_2);
    sync(0);
    for (Joined& j : players) {
        enet_peer_disconnect(j.client->peer, 0);
        enet_host_flush(j.client->host);
    }
    EXPECT_TRUE(until([&] { return sv_server_player_count(server.get()) == 0; }, 10.0));
    EXPECT_EQ(log.count("Could not send message"), 0);
    EXPECT_EQ(log.count(") left"), 32);
}

}  // namespace

namespace {

// A client's own copy of the world: the downloaded stream, then the block messages after it.
struct JoinerWorld {
    std::vector<uint8_t> zlib;
    bool has_state = false;
    std::vector<PacketBlockAction> after;
};

void follow(const RawClient& c, JoinerWorld* w) {
    w->zlib.clear();
    w->after.clear();
    w->has_state = false;
    for (const auto& p : c.received) {
        if (p[0] == PACKET_MAP_CHUNK && !w->has_state) {
            w->zlib.insert(w->zlib.end(), p.begin() + 1, p.end());
        } else if (p[0] == PACKET_STATE_DATA) {
            w->has_state = true;
        } else if (p[0] == PACKET_BLOCK_ACTION && w->has_state) {
            PacketBlockAction m{};
            if (packet_decode(p.data() + 1, p.size() - 1, &m))
                w->after.push_back(m);
        }
    }
}

// Blocks toggled in a patch of the map, 20 cells every service pass, each told to everyone.
void build_burst(Server* s, int* round) {
    for (int i = 0; i < 20; i++) {
        int n = (*round)++;
        int x = 200 + n % 40, y = 200 + (n / 40) % 40, z = 5;
        bool solid = sv_map_solid(&s->map, x, y, z);
        if (solid)
            sv_map_clear(&s->map, x, y, z);
        else
            sv_map_put(&s->map, x, y, z, 0x3060C0);
        PacketBlockAction m{0, static_cast<uint8_t>(solid ? BLOCK_ACTION_DESTROY : BLOCK_ACTION_BUILD), x, y,
                            z};
        uint8_t buffer[32];
        sv_server_broadcast_block_change(s, buffer, packet_encode(m, buffer, sizeof buffer));
    }
}

// Seconds the calling thread has waited, ready to run, for a processor (0 where the kernel keeps
// no such count). A gap the server caused is told from one a loaded machine caused by it.
double runqueue_wait_seconds() {
    FILE* f = fopen("/proc/thread-self/schedstat", "r");
    unsigned long long running = 0, waiting = 0;
    bool read = f && fscanf(f, "%llu %llu", &running, &waiting) == 2;
    if (f)
        fclose(f);
    return read ? static_cast<double>(waiting) / 1e9 : 0.0;
}

}  // namespace

// 16 clients join the generated map while blocks change on every pass: the world updates keep
// their rate (no gap of 0.3 s in the release build, not counting the time the server's thread
// waited for a processor held by others) and each joiner's world, the stream and the messages
// after it, ends up as the server's.
TEST(FairPlayJoin, JoinsDuringBuildingNeverStallWorldUpdates) {
    ServerConfig config = test_server_config();
    config.seed = 3;
    ServerThread st(start_test_server(config));
    ASSERT_TRUE(st.server);
    std::atomic<bool> building{false};
    std::mutex times_lock;
    std::vector<double> updates;  // server times of the world updates
    std::vector<double> waits;    // the server thread's wait for a processor at each of them
    int round = 0;
    double seen_next = -1;
    std::function<void(Server*)> pass = [&](Server* s) {
        if (building)
            build_burst(s, &round);
        if (s->next_world_update != seen_next) {
            seen_next = s->next_world_update;
            std::lock_guard<std::mutex> guard(times_lock);
            updates.push_back(s->now);
            waits.push_back(runqueue_wait_seconds());
        }
        std::lock_guard<std::mutex> guard(st.lock);
        st.jobs.push_back(pass);
    };
    // The server's thread stops before what its recurring job refers to goes.
    struct StopFirst {
        ServerThread& st;
        ~StopFirst() { st.stop(); }
    } stop_first{st};
    st.run([&](Server* s) {
        pass(s);
        return 0;
    });

    // A player in the game, so that world updates go out.
    RawClient observer(st.port(), 3);
    ASSERT_TRUE(pump(
        nullptr, {&observer}, [&] { return !observer.with_id(PACKET_MAP_START).empty(); }, 10));
    observer.send_message(PacketMapCached{0});
    PacketStateData state{};
    ASSERT_TRUE(pump(
        nullptr, {&observer}, [&] { return observer.last(PACKET_STATE_DATA, &state); }, 20));
    PacketExistingPlayer e{state.player_id, TEAM_1, WEAPON_RIFLE, TOOL_GUN, 0, 0, "Observer"};
    observer.send_message(e);
    ASSERT_TRUE(pump(
        nullptr, {&observer}, [&] { return !observer.with_id(PACKET_WORLD_UPDATE).empty(); }, 10));

    building = true;
    ASSERT_TRUE(pump(
        nullptr, {&observer}, [&] { return round > 2000; }, 10))
        << "the building did not start";
    double measure_from = st.run([](Server* s) { return s->now; });
    std::vector<std::unique_ptr<RawClient>> joiners;
    std::vector<RawClient*> all = {&observer};
    for (int i = 0; i < 16; i++) {
        joiners.push_back(std::make_unique<RawClient>(st.port(), 3));
        all.push_back(joiners.back().get());
    }
    std::vector<bool> answered(16, false);
    auto everyone_has_state = [&] {
        bool all_in = true;
        for (int i = 0; i < 16; i++) {
            RawClient* c = joiners[i].get();
            if (!answered[i] && !c->with_id(PACKET_MAP_START).empty()) {
                c->send_message(PacketMapCached{0});
                answered[i] = true;
            }
            all_in = all_in && !c->with_id(PACKET_STATE_DATA).empty();
        }
        return all_in;
    };
    ASSERT_TRUE(pump(nullptr, all, everyone_has_state, 60)) << "not every joiner got the map";
    // A little more building after the joins, then quiet, and everything delivered.
    pump(
        nullptr, all, [] { return false; }, 0.3);
    building = false;
    double measure_to = st.run([](Server* s) { return s->now; });
    int final_round = st.run([&](Server*) { return round; });
    int last = final_round - 1;
    auto has_last = [&](const RawClient* c) {
        PacketBlockAction m{};
        return c->last(PACKET_BLOCK_ACTION, &m) && m.x == 200 + last % 40 && m.y == 200 + (last / 40) % 40;
    };
    EXPECT_TRUE(pump(
        nullptr, all,
        [&] {
            for (const auto& j : joiners)
                if (!has_last(j.get()))
                    return false;
            return true;
        },
        20))
        << "the last block change did not reach every joiner";

    double worst = 0, worst_wall = 0;
    {
        std::lock_guard<std::mutex> guard(times_lock);
        for (size_t i = 1; i < updates.size(); i++)
            if (updates[i] >= measure_from && updates[i - 1] <= measure_to) {
                double gap = updates[i] - updates[i - 1];
                worst_wall = std::max(worst_wall, gap);
                worst = std::max(worst, gap - (waits[i] - waits[i - 1]));
            }
    }
    RecordProperty("worst_world_update_gap_ms", static_cast<int>(worst * 1000));
    printf(
        "worst world update gap during the joins: %.0f ms (%.0f ms with the waits for a processor), "
        "%d block changes\n",
        worst * 1000, worst_wall * 1000, final_round);
    // Sanitizer builds run the server several times slower: there the joiners' worlds are
    // checked, the rate only in the release build.
    if (!SANITIZED) {
        EXPECT_LT(worst, 0.3);
    }

    std::vector<uint32_t> server_solid = st.run([](Server* s) {
        return std::vector<uint32_t>(s->map.voxels.solid,
                                     s->map.voxels.solid + voxel_solid_words(&s->map.voxels));
    });
    for (int i : {0, 7, 15}) {
        SCOPED_TRACE("joiner " + std::to_string(i));
        JoinerWorld w;
        follow(*joiners[i], &w);
        ASSERT_TRUE(w.has_state);
        PacketMapStart start{};
        ASSERT_TRUE(joiners[i]->last(PACKET_MAP_START, &start));
        std::vector<uint8_t> vxl(4 << 20);
        libdeflate_decompressor* d = libdeflate_alloc_decompressor();
        size_t got = 0;
        ASSERT_EQ(libdeflate_zlib_decompress(d, w.zlib.data(), w.zlib.size(), vxl.data(), vxl.size(), &got),
                  LIBDEFLATE_SUCCESS);
        libdeflate_free_decompressor(d);
        EXPECT_EQ(libdeflate_crc32(0, vxl.data(), got), start.crc);
        VoxelMap world;
        ASSERT_EQ(voxel_create(&world, 512, 512, 64, vxl.data(), got), 1);
        for (const PacketBlockAction& m : w.after)
            m.action == BLOCK_ACTION_BUILD ? voxel_put(&world, m.x, m.y, m.z, 0x3060C0)
                                           : voxel_clear(&world, m.x, m.y, m.z);
        EXPECT_EQ(memcmp(world.solid, server_solid.data(), server_solid.size() * 4), 0)
            << "the joiner's world differs";
        voxel_free(&world);
    }
}
