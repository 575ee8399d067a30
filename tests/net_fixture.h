#pragma once
// Test helpers for the network tests: a dedicated server on a free loopback port, either pumped
// by the test itself (`pump`) or running on its own thread (ServerThread), and a bare ENet
// client that records every packet it receives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <enet/enet.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "file.h"
#include "log.h"
#include "protocol.h"
#include "sv_server.h"
#include "voxel.h"

inline sv::ServerConfig test_server_config() {
    sv::ServerConfig config;
    config.port = 0;  // any free port
    config.bind_address = "127.0.0.1";
    config.lan = false;
    config.map_name = "testmap";
    // Tests mark their steps with chat lines and switch teams at will; the tests of these
    // limits set their own.
    config.chat_lines = 100000;
    config.team_change_interval = 0;
    config.max_connections_per_address = 255;  // every test client comes from 127.0.0.1
    return config;
}

// A map file whose colours do not compress: the floor and `layers` more layers, each with air
// below it so that all of them stay visible, in random colours; about 1 MiB of zlib stream per
// layer.
inline std::string write_noisy_map(const std::string& path, int layers, uint32_t seed = 1) {
    VoxelMap map;
    voxel_create(&map, 512, 512, 64, nullptr, 0);
    uint32_t state = seed;
    for (int layer = 0; layer < layers; layer++)
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++) {
                state = state * 1664525u + 1013904223u;
                voxel_put(&map, x, y, 62 - 2 * layer, state >> 8);
            }
    std::vector<uint8_t> vxl = voxel_write(&map);
    voxel_free(&map);
    EXPECT_EQ(file_write_atomic(path.c_str(), vxl.data(), vxl.size()), 1);
    return path;
}

inline std::unique_ptr<sv::Server> start_test_server(sv::ServerConfig config = test_server_config()) {
    log_set_quiet(true);
    std::unique_ptr<sv::Server> server = sv::sv_server_create(config);
    EXPECT_TRUE(server) << "server did not start";
    return server;
}

// A bare ENet client: connects with a version word and records what arrives.
struct RawClient {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false;
    bool disconnected = false;
    uint32_t disconnect_data = 0;
    std::vector<std::vector<uint8_t>> received;

    // `local`: the loopback address to send from (127.0.0.2 and on tell clients apart by address);
    // `server_ip`: where the server listens.
    RawClient(uint16_t port, uint32_t version, const char* local = nullptr,
              const char* server_ip = "127.0.0.1") {
        ENetAddress from{};
        if (local)
            enet_address_set_host_ip(&from, local);
        host = enet_host_create(local ? &from : nullptr, 1, 1, 0, 0);
        enet_host_compress_with_range_coder(host);
        ENetAddress address{};
        enet_address_set_host_ip(&address, server_ip);
        address.port = port;
        peer = enet_host_connect(host, &address, 1, version);
    }
    ~RawClient() {
        if (peer && connected && !disconnected)
            enet_peer_reset(peer);
        enet_host_destroy(host);
    }
    void service() {
        ENetEvent event;
        while (enet_host_service(host, &event, 0) > 0) {
            if (event.type == ENET_EVENT_TYPE_CONNECT) {
                connected = true;
            } else if (event.type == ENET_EVENT_TYPE_DISCONNECT) {
                disconnected = true;
                disconnect_data = event.data;
            } else if (event.type == ENET_EVENT_TYPE_RECEIVE) {
                received.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
    }
    void send(const uint8_t* data, size_t length) {
        ENetPacket* packet = enet_packet_create(data, length, ENET_PACKET_FLAG_RELIABLE);
        enet_peer_send(peer, 0, packet);
        enet_host_flush(host);
    }
    template <class T> void send_message(const T& message) {
        uint8_t buffer[600];
        send(buffer, packet_encode(message, buffer, sizeof buffer));
    }
    // Received packets with this id, in order.
    std::vector<std::vector<uint8_t>> with_id(uint8_t id) const {
        std::vector<std::vector<uint8_t>> out;
        for (const auto& p : received)
            if (!p.empty() && p[0] == id)
                out.push_back(p);
        return out;
    }
    template <class T> bool last(uint8_t id, T* out) const {
        auto all = with_id(id);
        return !all.empty() && packet_decode(all.back().data() + 1, all.back().size() - 1, out);
    }
};

// Runs `step`, then asks `done`, about every millisecond until `done` holds or `seconds` pass;
// false on time-out.
inline bool poll_until(const std::function<void()>& step, const std::function<bool()>& done, double seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        step();
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Services the server and the clients until `done` holds or `seconds` pass; false on time-out.
inline bool pump(sv::Server* server, std::vector<RawClient*> clients, const std::function<bool()>& done,
                 double seconds = 5.0) {
    auto service = [&] {
        if (server)
            sv::sv_server_service(server, 0);
        for (RawClient* c : clients)
            c->service();
    };
    return poll_until(service, done, seconds);
}

// A server serviced on its own thread, for tests whose client blocks (the real client's
// connect). The test touches the server only through run(), or after stop().
struct ServerThread {
    std::unique_ptr<sv::Server> server;
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::vector<std::function<void(sv::Server*)>> jobs;
    std::thread thread;

    explicit ServerThread(std::unique_ptr<sv::Server> s) : server(std::move(s)) {
        thread = std::thread([this] {
            while (!stopping) {
                sv::sv_server_service(server.get(), 5);
                std::vector<std::function<void(sv::Server*)>> due;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    due.swap(jobs);
                }
                for (auto& job : due)
                    job(server.get());
            }
        });
    }
    uint16_t port() const { return server->config.port; }
    // Runs `job` on the server's thread and waits for it.
    template <class F> auto run(F job) -> decltype(job(static_cast<sv::Server*>(nullptr))) {
        using R = decltype(job(static_cast<sv::Server*>(nullptr)));
        auto task = std::make_shared<std::packaged_task<R(sv::Server*)>>(job);
        std::future<R> result = task->get_future();
        {
            std::lock_guard<std::mutex> guard(lock);
            jobs.emplace_back([task](sv::Server* s) { (*task)(s); });
        }
        return result.get();
    }
    void stop() {
        if (thread.joinable()) {
            stopping = true;
            thread.join();
        }
    }
    ~ServerThread() {
        stop();
        sv::sv_server_shutdown(server.get());
    }
};

// A client that has joined the game, and its player id.
struct Joined {
    std::unique_ptr<RawClient> client;
    uint8_t id = 0;
};

// Connects, downloads the map (saying it has none cached) and joins `team` with `weapon`;
// returns once the client has heard of its own player.
inline Joined join(sv::Server* server, uint8_t team, uint8_t weapon = WEAPON_RIFLE,
                   const char* name = "Tester", bool with_extensions = false, const char* local = nullptr) {
    Joined j;
    j.client = std::make_unique<RawClient>(server->config.port, 3, local);
    RawClient* c = j.client.get();
    EXPECT_TRUE(pump(server, {c}, [&] { return !c->with_id(PACKET_MAP_START).empty(); }));
    c->send_message(PacketMapCached{0});
    EXPECT_TRUE(pump(server, {c}, [&] { return !c->with_id(PACKET_STATE_DATA).empty(); }));
    PacketStateData state;
    EXPECT_TRUE(c->last(PACKET_STATE_DATA, &state));
    j.id = state.player_id;
    if (with_extensions)
        c->send_message(PacketExtInfo{1, {{EXTENSION_PLAYERS_256, 1}}});
    PacketExistingPlayer e{j.id, team, weapon, TOOL_GUN, 0, 0x00FF00, {}};
    protocol_copy_text(e.name, sizeof e.name, name, sizeof e.name);
    c->send_message(e);
    EXPECT_TRUE(pump(server, {c}, [&] {
        for (auto& p : c->with_id(PACKET_CREATE_PLAYER))
            if (p[1] == j.id)
                return true;
        return false;
    }));
    return j;
}

// Stands the joined player on the ground of column (x, y) (as if it had walked there) with
// `tool` in hand, and waits until the server has taken the tool.
inline void stand_at(sv::Server* server, const Joined& j, int x, int y, uint8_t tool = TOOL_GUN) {
    float pos[3] = {x + 0.5f, y + 0.5f, sv::sv_map_top(&server->map, x, y) - sv::BODY_FEET};
    sv::sv_game_place_player(server, j.id, pos);
    j.client->send_message(PacketSetTool{j.id, tool});
    EXPECT_TRUE(pump(server, {j.client.get()}, [&] { return server->players[j.id].tool == tool; }));
}

// The messages of kind `id` a test client received, decoded; those that do not decode are left out.
template <class T> std::vector<T> decoded(const RawClient* c, uint8_t id) {
    std::vector<T> out;
    for (const auto& p : c->with_id(id)) {
        T m{};
        if (packet_decode(p.data() + 1, p.size() - 1, &m))
            out.push_back(m);
    }
    return out;
}

// The top cell of the flat test world's ground (wire frame, z down).
constexpr int NET_FLAT_GROUND = 62;

// A 512 x 512 world whose ground is one layer at NET_FLAT_GROUND, as a VXL file written once per
// test run and removed at its end.
struct NetFlatMap {
    std::string dir, file;
    NetFlatMap() {
        char pattern[] = "/tmp/cragfire-flat-XXXXXX";
        dir = mkdtemp(pattern) ? pattern : "/tmp";
        file = dir + "/flat.vxl";
        VoxelMap map;
        voxel_create(&map, 512, 512, 64, nullptr, 0);
        for (int y = 0; y < 512; y++)
            for (int x = 0; x < 512; x++)
                voxel_put(&map, x, y, NET_FLAT_GROUND, 0x408040);
        std::vector<uint8_t> vxl = voxel_write(&map);
        voxel_free(&map);
        file_write_atomic(file.c_str(), vxl.data(), vxl.size());
    }
    ~NetFlatMap() {
        remove(file.c_str());
        rmdir(dir.c_str());
    }
};

inline const std::string& flat_map_file() {
    static NetFlatMap map;
    return map.file;
}

// Sanitizer builds run several times slower: tests of timing bounds hold them in release builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif
