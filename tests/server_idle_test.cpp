// The service loop as the program runs it (sv_server_service with the idle wait as its bound): an
// idle server still takes a connection at once, and a joined client receives the world updates
// at the configured rate, counted over a bounded window.
#include <gtest/gtest.h>

#include <chrono>

#include "net_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Runs the program's loop (one pass at a time, the idle wait as the bound) with the client
// serviced between passes, until `done` holds or `seconds` pass.
bool run_loop(sv::Server* server, RawClient* client, const std::function<bool()>& done, double seconds) {
    auto start = Clock::now();
    while (seconds_since(start) < seconds) {
        sv::sv_server_service(server, sv::SERVER_IDLE_WAIT_MS);
        client->service();
        if (done())
            return true;
    }
    return false;
}

TEST(ServerIdle, WorldUpdatesKeepTheirRateUnderTheProgramsLoop) {
    for (double rate : {10.0, 20.0}) {
        sv::ServerConfig config = test_server_config();
        config.world_update_rate = rate;
        auto server = start_test_server(config);
        ASSERT_TRUE(server);
        // Idle for a while: the loop sleeps until the next world update or a datagram.
        RawClient probe(server->config.port, 3);
        ASSERT_TRUE(run_loop(
            server.get(), &probe, [&] { return probe.connected; }, 3.0))
            << "an idle server answers a connection";
        enet_peer_reset(probe.peer);
        probe.disconnected = true;

        Joined j = join(server.get(), TEAM_1);
        RawClient* c = j.client.get();
        size_t first = c->with_id(PACKET_WORLD_UPDATE).size();
        auto start = Clock::now();
        const double window = 1.5;
        run_loop(
            server.get(), c, [] { return false; }, window);
        double elapsed = seconds_since(start);
        size_t got = c->with_id(PACKET_WORLD_UPDATE).size() - first;
        double expected = rate * elapsed;
        EXPECT_GE(static_cast<double>(got), expected * 0.8)
            << "rate " << rate << ": " << got << " in " << elapsed << " s";
        EXPECT_LE(static_cast<double>(got), expected * 1.2 + 1)
            << "rate " << rate << ": " << got << " in " << elapsed << " s";
        sv::sv_server_shutdown(server.get());
    }
}

}  // namespace
