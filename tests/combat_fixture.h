#pragma once
// Test helpers for the weapons, grenades, particles and the player model: a small world on the
// empty map, the generated models and sounds, a held clock that only the tests move, and a
// loopback ENet peer that the client's real network
// layer connects to and that records every message the client sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <enet/enet.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "camera.h"
#include "chunk.h"
#include "config.h"
#include "game.h"
#include "grenade.h"
#include "log.h"
#include "main.h"
#include "map.h"
#include "model.h"
#include "network.h"
#include "particle.h"
#include "player.h"
#include "protocol.h"
#include "sound.h"
#include "test_dir.h"
#include "tracer.h"
#include "weapon.h"
#include "window.h"

namespace combat {

// Moves the game clock (win_clock, held by the fixture) forward by `dt` seconds.
inline void advance(float dt) {
    win_clock_advance(dt);
}

// A loopback ENet host that accepts one connection and records every packet it receives.
class PacketRecorder {
  public:
    PacketRecorder() {
        ENetAddress address{};
        enet_address_set_host_ip(&address, "127.0.0.1");
        address.port = 0;
        host_ = enet_host_create(&address, 1, 1, 0, 0);
        if (!host_)
            return;
        enet_host_compress_with_range_coder(host_);
        thread_ = std::thread([this] { run(); });
    }
    ~PacketRecorder() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (host_)
            enet_host_destroy(host_);
    }
    PacketRecorder(const PacketRecorder&) = delete;
    PacketRecorder& operator=(const PacketRecorder&) = delete;

    bool ok() const { return host_ != nullptr; }
    uint16_t port() const { return host_->address.port; }
    std::string address() const { return "cgf://127.0.0.1:" + std::to_string(port()); }

    // Every packet the client sent before this call: the client's queue is flushed with a marker
    // message behind it, and the packets up to the marker are taken (and forgotten here).
    std::vector<std::vector<uint8_t>> take() {
        PacketChatMessage marker{0, CHAT_SYSTEM, "end of test messages"};
        uint8_t buffer[300];
        size_t n = packet_encode(marker, buffer, sizeof buffer);
        network_send(buffer[0], buffer + 1, n - 1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            network_update();
            {
                std::lock_guard<std::mutex> guard(lock_);
                for (size_t i = 0; i < packets_.size(); i++) {
                    const std::vector<uint8_t>& p = packets_[i];
                    if (p.size() == n && memcmp(p.data(), buffer, n) == 0) {
                        std::vector<std::vector<uint8_t>> out(packets_.begin(), packets_.begin() + i);
                        packets_.erase(packets_.begin(), packets_.begin() + i + 1);
                        return out;
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the marker message never arrived";
        return {};
    }

  private:
    void run() {
        while (!stop_) {
            ENetEvent event;
            while (enet_host_service(host_, &event, 2) > 0) {
                if (event.type != ENET_EVENT_TYPE_RECEIVE)
                    continue;
                std::lock_guard<std::mutex> guard(lock_);
                packets_.emplace_back(event.packet->data, event.packet->data + event.packet->dataLength);
                enet_packet_destroy(event.packet);
            }
        }
    }

    ENetHost* host_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::vector<uint8_t>> packets_;
};

// The packets with message id `id`, decoded.
template <class T> std::vector<T> messages(const std::vector<std::vector<uint8_t>>& packets, uint8_t id) {
    std::vector<T> out;
    for (const std::vector<uint8_t>& p : packets) {
        T m{};
        if (!p.empty() && p[0] == id && packet_decode(p.data() + 1, p.size() - 1, &m))
            out.push_back(m);
    }
    return out;
}

inline int count_id(const std::vector<std::vector<uint8_t>>& packets, uint8_t id) {
    int n = 0;
    for (const std::vector<uint8_t>& p : packets)
        n += !p.empty() && p[0] == id;
    return n;
}

// Game colour from its channels.
inline int colour(int r, int g, int b) {
    return r | g << 8 | b << 16;
}

// The world, players and rings every combat test starts from: the clock held at 0, the empty
// map (its floor at height 0), no players, every stateful area reset, the local player in
// slot 0 alive in first-person mode, the generated
// models loaded from the run directory and the particle and tracer rings empty.
class CombatTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_set_quiet(true);
        for (const char* data : {"kv6", "wav"})
            std::filesystem::create_directory_symlink(
                std::filesystem::path(CRAGFIRE_SOURCE_DIR) / "run" / data, data);
        static bool started = [] {
            map_startup();
            chunk_init();
            kv6_init();
            particle_init();
            tracer_init();
            return network_init();
        }();
        ASSERT_TRUE(started);
        win_clock_hold(0);
        map_replace(nullptr, 0);
        players_reset_all();
        local_player_reset();
        grenade_reset();
        particle_reset();
        tracer_reset();
        weapon_reset();
        camera_reset();
        settings = config_defaults();
        camera_mode = CAMERA_FPS;
        spawn(0, TEAM_1, 100.5f, 1.0f, 100.5f);
        players[0].weapon = WEAPON_RIFLE;
        weapon_restock();
        weapon_last_shot = weapon_reload_start = win_clock() - 100;
        gamemode.mode = GAMEMODE_CTF;
        gamemode.ctf.intel_flags = 0;
    }

    // Starts OpenAL on its null device (once per process), so that sounds take pool slots.
    static void start_sound() {
        static bool started = [] {
            setenv("ALSOFT_DRIVERS", "null", 1);
            sound_init();
            sound_player_motion = player_motion;  // as the client's start-up does
            return true;
        }();
        (void)started;
    }

    // Connects the client's network layer to a fresh recorder.
    void connect_recorder() {
        recorder_ = std::make_unique<PacketRecorder>();
        ASSERT_TRUE(recorder_->ok());
        ASSERT_TRUE(network_connect(recorder_->address().c_str()));
        recorder_->take();  // nothing the connection itself sent counts
    }
    std::vector<std::vector<uint8_t>> sent() { return recorder_->take(); }

    void TearDown() override {
        network_disconnect();
        recorder_.reset();
        win_clock_release();
    }

    // A living player standing on the surface at height `feet` (the top of the block below it):
    // the client frame's points sit one block below the blocks' cells, so `pos` is 1.25 above.
    static Player* spawn(int id, uint8_t team, float x, float feet, float z) {
        Player* p = &players[id];
        *p = Player{};
        player_reset(id);
        p->connected = p->alive = 1;
        p->team = team;
        p->held_item = TOOL_GUN;
        p->pos[0] = p->eye[0] = x;
        p->pos[1] = p->eye[1] = feet + 1.25f;
        p->pos[2] = p->eye[2] = z;
        look(p, 1, 0, 0);
        p->item_showup = p->item_disabled = p->items_show_start = win_clock() - 100;
        p->spade_use_timer = p->last_shot = win_clock() - 100;
        return p;
    }
    // Turns a player (and, for the local one, the camera) to look along (x, y, z).
    static void look(Player* p, float x, float y, float z) {
        float length = sqrtf(x * x + y * y + z * z);
        p->orientation[0] = p->orientation_smooth[0] = x / length;
        p->orientation[1] = p->orientation_smooth[1] = y / length;
        p->orientation[2] = p->orientation_smooth[2] = z / length;
        if (p == &players[local_player_id]) {
            camera_rot_x = atan2f(x / length, z / length);
            if (camera_rot_x < 0)
                camera_rot_x += 6.283f;
            camera_rot_y = acosf(y / length);
            camera_x = p->eye[0];
            camera_y = p->eye[1] + player_eye_height(p);
            camera_z = p->eye[2];
        }
    }
    // A column of blocks at (x, z) from height y0 to y1.
    static void column(int x, int z, int y0, int y1, int c = colour(200, 100, 50)) {
        for (int y = y0; y <= y1; y++)
            map_put(x, y, z, c);
    }

    TestDir dir_;
    std::unique_ptr<PacketRecorder> recorder_;
};

}  // namespace combat
