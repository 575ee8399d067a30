// Honest play over a bad link: the server in one network namespace, a test client in another,
// between them a hub and a wire filter that delay each direction by 150 ms with 30 ms of
// jitter. For 60 s the client runs, jumps, falls off a ledge, builds at the edge of reach,
// digs and fires full magazines, and the server neither corrects nor refuses any of it; then
// the cheats are still refused over the same link. Needs root (namespaces, taps); skipped
// otherwise, and in sanitizer builds (the release run covers it).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "net_fixture.h"
#include "sv_combat.h"
#include "sv_game.h"

using namespace sv;

namespace {

constexpr int GROUND = NET_FLAT_GROUND;
constexpr float STAND = GROUND - BODY_FEET;
constexpr const char* SERVER_IP = "10.217.0.1";
constexpr const char* CLIENT_IP = "10.217.0.2";

bool run(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Three namespaces of this test alone: the server's, the client's, and the link's, which holds
// a bridge for each side and the hub and wire filter between them.
struct BadLink {
    std::string tag, server_ns, client_ns, link_ns, dir;
    bool up = false;

    BadLink() {
        tag = "cfbl" + std::to_string(getpid());
        server_ns = tag + "s", client_ns = tag + "c", link_ns = tag + "l";
        char pattern[] = "/tmp/cragfire-badlink-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "";
    }
    bool start(int delay_ms, int jitter_ms) {
        std::string L = "ip netns exec " + link_ns + " ";
        const std::vector<std::string> steps = {
            "ip netns add " + server_ns,
            "ip netns add " + client_ns,
            "ip netns add " + link_ns,
            L + "ip link add br0 type bridge",
            L + "ip link add br1 type bridge",
            L + "ip link set br0 up",
            L + "ip link set br1 up",
            "ip link add s0 netns " + server_ns + " type veth peer name s0p netns " + link_ns,
            "ip link add c0 netns " + client_ns + " type veth peer name c0p netns " + link_ns,
            L + "ip link set s0p master br0",
            L + "ip link set c0p master br1",
            L + "ip link set s0p up",
            L + "ip link set c0p up",
            L + "ip tuntap add tapa mode tap",
            L + "ip tuntap add tapb mode tap",
            L + "ip link set tapa master br1",
            L + "ip link set tapb master br0",
            L + "ip link set tapa up",
            L + "ip link set tapb up",
            "ip netns exec " + server_ns + " ip addr add " + SERVER_IP + "/24 dev s0",
            "ip netns exec " + client_ns + " ip addr add " + CLIENT_IP + "/24 dev c0",
            "ip netns exec " + server_ns + " ip link set s0 up",
            "ip netns exec " + client_ns + " ip link set c0 up",
            "ip netns exec " + server_ns + " ip link set lo up",
            "ip netns exec " + client_ns + " ip link set lo up",
            L + "vde_switch --daemon --hub --tap tapa --sock " + dir + "/sw --pidfile " + dir +
                "/sw.pid </dev/null >" + dir + "/sw.log 2>&1",
            L + "setsid -f sh -c 'echo $$ >" + dir + "/wf.pid; sleep infinity | wirefilter -v " + dir +
                "/sw:tap://tapb -d " + std::to_string(delay_ms) + "+" + std::to_string(jitter_ms) +
                "' </dev/null >" + dir + "/wf.log 2>&1",
        };
        up = true;
        for (const std::string& step : steps)
            if (system((step + (step.find(">") == std::string::npos ? " >/dev/null 2>&1" : "")).c_str()) !=
                0) {
                ADD_FAILURE() << "failed: " << step;
                return false;
            }
        return true;  // the client's connect waits until the link carries it
    }
    static int read_pid(const std::string& path) {
        std::ifstream in(path);
        int pid = 0;
        in >> pid;
        return pid;
    }
    ~BadLink() {
        if (up) {
            if (int pid = read_pid(dir + "/wf.pid"); pid > 0)
                kill(-pid, SIGTERM);
            if (int pid = read_pid(dir + "/sw.pid"); pid > 0)
                kill(pid, SIGTERM);
            for (const std::string& ns : {server_ns, client_ns, link_ns})
                run("ip netns del " + ns);
        }
        if (!dir.empty())
            run("rm -rf " + dir);
    }
};

// Runs `job` on a thread that has entered the namespace: sockets made there belong to it.
template <class F> void in_namespace(const std::string& ns, F job) {
    std::thread t([&] {
        int fd = open(("/var/run/netns/" + ns).c_str(), O_RDONLY);
        if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
            ADD_FAILURE() << "cannot enter " << ns;
            if (fd >= 0)
                close(fd);
            return;
        }
        close(fd);
        job();
    });
    t.join();
}

std::string flat_world_with_ledge(const std::string& dir) {
    VoxelMap map;
    voxel_create(&map, 512, 512, 64, nullptr, 0);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++)
            voxel_put(&map, x, y, GROUND, 0x408040);
    // Stairs of one-block steps from x = 92 up to a ledge 8 high at x = 100..110.
    for (int y = 195; y <= 205; y++)
        for (int x = 92; x <= 110; x++)
            for (int z = GROUND - std::min(8, x - 91); z < GROUND; z++)
                voxel_put(&map, x, y, z, 0x808080);
    std::vector<uint8_t> vxl = voxel_write(&map);
    voxel_free(&map);
    std::string file = dir + "/ledge.vxl";
    file_write_atomic(file.c_str(), vxl.data(), vxl.size());
    return file;
}

template <class T> int count_id(const RawClient& c, uint8_t id) {
    return static_cast<int>(c.with_id(id).size());
}

}  // namespace

TEST(BadLink, HonestPlayPassesAndCheatsAreRefusedOverADelayedLink) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for network namespaces and tap devices";
    if (SANITIZED)
        GTEST_SKIP() << "runs in the release build only";
    if (!run("command -v vde_switch") || !run("command -v wirefilter"))
        GTEST_SKIP() << "vde_switch and wirefilter are not installed (vde2)";
    BadLink link;
    ASSERT_TRUE(link.start(150, 30));

    ServerConfig config = test_server_config();
    config.bind_address = SERVER_IP;
    config.map_file = flat_world_with_ledge(link.dir);
    config.respawn_time = 0;
    config.spawn[0][0] = 90, config.spawn[0][1] = 200;
    std::unique_ptr<Server> server;
    in_namespace(link.server_ns, [&] { server = start_test_server(config); });
    ASSERT_TRUE(server);
    std::unique_ptr<RawClient> c;
    in_namespace(link.client_ns,
                 [&] { c = std::make_unique<RawClient>(server->config.port, 3, nullptr, SERVER_IP); });
    auto until = [&](const std::function<bool()>& done, double seconds) {
        return pump(server.get(), {c.get()}, done, seconds);
    };
    ASSERT_TRUE(until([&] { return !c->with_id(PACKET_MAP_START).empty(); }, 20))
        << "nothing crossed the link";
    c->send_message(PacketMapCached{0});
    PacketStateData state{};
    ASSERT_TRUE(until([&] { return c->last(PACKET_STATE_DATA, &state); }, 30));
    uint8_t me = state.player_id;
    PacketExistingPlayer e{me, TEAM_1, WEAPON_SMG, TOOL_GUN, 0, 0x00FF00, "Lagged"};
    c->send_message(e);
    ASSERT_TRUE(until([&] { return server->players[me].alive; }, 10));
    ServerPlayer& p = server->players[me];
    GamePlayer& g = server->game.players[me];

    // The client's own clock of play: reports every 100 ms, as a client in motion sends them.
    float pos[3] = {p.pos[0], p.pos[1], p.pos[2]};
    auto tick = [&](double seconds) { until([] { return false; }, seconds); };
    auto report = [&] { c->send_message(PacketPositionData{pos[0], pos[1], pos[2]}); };
    auto hold = [&](uint8_t tool) {
        c->send_message(PacketSetTool{me, tool});
        tick(0.1);
    };
    int sent_actions = 0;
    auto echoes = [&] {
        int n = 0;
        for (const auto& m : c->with_id(PACKET_BLOCK_ACTION))
            n += m.size() > 1 && m[1] == me;
        return n;
    };
    // Walks to (x, y) on the ground at running speed, a jump each second.
    auto run_to = [&](float x, float y, float ground_z) {
        float dx = x - pos[0], dy = y - pos[1];
        int steps = std::max(1, static_cast<int>(std::ceil(std::hypot(dx, dy) / 1.0f)));
        for (int i = 1; i <= steps; i++) {
            pos[0] += dx / steps, pos[1] += dy / steps;
            float phase = std::fmod(i * 0.1f, 1.0f);
            pos[2] = ground_z - (phase < 0.6f ? 1.2f * 4.0f * phase * (0.6f - phase) / 0.36f : 0.0f);
            report();
            tick(0.1);
        }
        pos[2] = ground_z;
        report();
        tick(0.6);  // stands: the server catches up across the delay
    };
    // The ground under column x on the way: the stairs, the ledge, then the plain.
    auto ground_at = [](float x) {
        int column = static_cast<int>(std::floor(x));
        int height = column >= 92 && column <= 110 ? std::min(8, column - 91) : 0;
        return GROUND - height - BODY_FEET;
    };
    c->received.clear();
    auto started = std::chrono::steady_clock::now();
    int round = 0;
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        SCOPED_TRACE("round " + std::to_string(round));
        int32_t row = 150 + 8 * (round++ % 6);
        // Back round the stairs to their foot, up them and along the ledge.
        run_to(90.5f, 190.5f, STAND);
        run_to(90.5f, 200.5f, STAND);
        for (float x = 91.5f; x <= 110.5f; x += 1.0f) {
            pos[0] = x, pos[2] = ground_at(x);
            report();
            tick(0.1);
        }
        // Off the end: a fall of 8 blocks, running on.
        float fall_from = pos[2];
        for (int i = 1; pos[2] < STAND; i++) {
            pos[0] += 1.0f;
            pos[2] = std::min(STAND, fall_from + 16.0f * (i * 0.1f) * (i * 0.1f));
            report();
            tick(0.1);
        }
        // Into the open: a block at the edge of reach, one nearer that is dug away again, and a
        // full magazine fired at blocks, then the reload.
        run_to(130.5f, row + 0.5f, STAND);
        hold(TOOL_BLOCK);
        for (int32_t x : {135, 133}) {
            c->send_message(PacketBlockAction{me, BLOCK_ACTION_BUILD, x, row, GROUND - 1});
            sent_actions++;
            tick(0.2);
        }
        hold(TOOL_SPADE);
        tick(0.3);
        c->send_message(PacketBlockAction{me, BLOCK_ACTION_SPADE, 133, row, GROUND - 1});
        sent_actions++;
        tick(0.3);
        hold(TOOL_GUN);
        tick(0.5);
        for (int shot = 0; shot < 30; shot++) {
            int32_t x = 140 + shot % 10, y = row + 2 + shot / 10;
            sv_map_put(&server->map, x, y, GROUND - 1, 0x808080);  // something to shoot away
            c->send_message(PacketBlockAction{me, BLOCK_ACTION_DESTROY, x, y, GROUND - 1});
            sent_actions++;
            tick(0.105);
        }
        c->send_message(PacketWeaponReload{me, 0, static_cast<uint8_t>(std::min(255, g.reserve))});
        tick(3.0);
        if (g.reserve < 30 || g.blocks < 10)
            sv_game_restock(server.get(), me);
    }
    tick(1.0);
    EXPECT_GE(round, 3);
    EXPECT_EQ(count_id<PacketPositionData>(*c, PACKET_POSITION_DATA), 0) << "a correction of honest play";
    EXPECT_EQ(g.refused_moves, 0);
    EXPECT_EQ(echoes(), sent_actions) << "an honest action was refused";
    EXPECT_TRUE(p.alive);

    // The cheats, over the same link.
    c->received.clear();
    float x = pos[0];
    for (int i = 0; i < 20; i++) {
        x += 15.0f;
        c->send_message(PacketPositionData{x, pos[1], STAND});
        tick(0.05);
    }
    tick(1.0);
    EXPECT_GT(count_id<PacketPositionData>(*c, PACKET_POSITION_DATA), 0)
        << "the chain of jumps was not refused";
    EXPECT_LT(p.pos[0] - pos[0], 16.0f + 14.0f * 2.0f);
    sv_game_place_player(server.get(), me, pos);
    hold(TOOL_BLOCK);
    c->send_message(PacketInputData{me, INPUT_JUMP});
    tick(1.3);
    int before = echoes();
    c->send_message(PacketBlockAction{me, BLOCK_ACTION_BUILD, static_cast<int32_t>(pos[0]) + 20,
                                      static_cast<int32_t>(pos[1]), GROUND - 1});
    tick(1.0);
    EXPECT_EQ(echoes(), before) << "a build 20 blocks away went through";
    c->send_message(PacketInputData{me, 0});
    sv_server_shutdown(server.get());
}
