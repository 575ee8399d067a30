// The ping thread against real UDP peers on loopback, driven by a test clock so that its
// timeouts run in a fraction of real time. Named for the ThreadSanitizer run.
#include "ping.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "log.h"
#include "loopback.h"
#include "serverlist.h"

namespace {

// Atomic because the ping thread reads the time through ping_clock while the test moves it. Time
// stands still until a test stores a new value, so the timeouts depend on these stores and not on
// how slowly the machine runs.
std::atomic<float> test_now{100.0f};
float test_clock() {
    return test_now.load();
}

// A UDP socket on 127.0.0.1 that a test answers from by hand.
struct Peer {
    int fd = -1;
    int port = 0;
    // Overwritten by each receive. A reply goes to whoever sent the last datagram, so a test has
    // to receive before it can reply.
    sockaddr_in last_sender{};

    Peer() { fd = loopback_udp_socket(&port); }
    ~Peer() { close(fd); }
    // The next datagram within `timeout_ms`, or "<none>".
    std::string receive(int timeout_ms = 2000) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return "<none>";
        char data[600];
        // recvfrom writes the actual address length back into n, so it must be set to the full
        // size before each call.
        socklen_t n = sizeof last_sender;
        ssize_t got = recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&last_sender), &n);
        return got < 0 ? "<error>" : std::string(data, got);
    }
    void reply(const std::string& text) {
        sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&last_sender),
               sizeof last_sender);
    }
};

// One callback call, kept by value so that the test can look at it after the callback has
// returned. A ping answer has no entry, only an identifier; a LAN reply has an entry, and its null
// or empty identifier is stored as "".
struct Result {
    bool has_entry;
    Server entry;
    float seconds;
    std::string identifier;
};
std::mutex results_lock;
std::vector<Result> results;

void record(const Server* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> lock(results_lock);
    results.push_back({entry != nullptr, entry ? *entry : Server{}, seconds, identifier ? identifier : ""});
}

// Returns a copy, so the caller can index it without the lock while further results come in.
std::vector<Result> results_now() {
    std::lock_guard<std::mutex> lock(results_lock);
    return results;
}

// Waits (bounded) until at least `n` results have arrived.
std::vector<Result> wait_results(size_t n) {
    // Gives up after about three seconds of real time and returns what is there, so callers must
    // check the size before they index.
    for (int i = 0; i < 3000 && results_now().size() < n; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return results_now();
}

// Lets the thread run a few passes at the current test time.
void settle() {
    // Real time, not test time: the thread gets to handle what was sent before the test moves the
    // clock or checks that nothing happened.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

struct PingConcurrency : ::testing::Test {
    Peer lan;  // stands in for the LAN ports
    TestDir logs{TestDir::STAY};
    FILE* log_file = nullptr;

    void SetUp() override {
        // The config list outlives a single test, so only the first one in the process sets it up.
        if (!list_is_ready(&config_entries))
            list_init(&config_entries, sizeof(IniEntry));
        config_set("client", PING_LAN_ADDRESS_KEY, "127.0.0.1");  // never the real broadcast
        ping_clock = test_clock;
        // The clock and the LAN port must be in place before ping_init, since starting up already
        // sends the first HELLOLAN.
        ping_lan_port_first = lan.port;
        ping_lan_port_count = 1;
        test_now = 100.0f;
        results.clear();
        log_file = fopen(logs.file("log").c_str(), "w");
        log_set_file(log_file);
        log_set_quiet(true);
        ASSERT_EQ(ping_init(), 1);
    }
    void TearDown() override {
        ping_reset();
        // The log lets go of the file before it is closed, so that no later message is written to
        // a closed stream.
        log_set_file(nullptr);
        log_set_quiet(false);
        fclose(log_file);
    }
    int warnings(const std::string& identifier) {
        // The text is read back through the file's name, so lines still in the stdio buffer would
        // be missed without the flush.
        fflush(log_file);
        std::string text = logs.read("log"), line = "Ping timeout on " + identifier + ", retrying";
        int count = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            count++;
        return count;
    }
};

TEST_F(PingConcurrency, AnsweredPingReportsTheTimeSinceTheHello) {
    EXPECT_EQ(lan.receive(), "HELLOLAN");
    Peer server;
    ping_start(record);
    ping_check("127.0.0.1", server.port, "cgf://game");
    ASSERT_EQ(server.receive(), "HELLO");
    // The clock may move only once the thread has noted the hello at 100.0; otherwise the measured
    // time could come out too short.
    settle();
    test_now = 100.03f;
    server.reply("HI");
    auto got = wait_results(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0].has_entry);
    EXPECT_EQ(got[0].identifier, "cgf://game");
    EXPECT_NEAR(got[0].seconds, 0.03f, 1e-4);
    // Through the server list's callback that becomes 30 ms.
    Server listed{};
    strcpy(listed.identifier, "cgf://game");
    // A start value other than the expected one, so that the 30 below can only come from the
    // callback.
    listed.ping = -1;
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        servers = static_cast<Server*>(realloc(servers, sizeof(Server)));
        servers[0] = listed;
        server_count = 1;
    }
    serverlist_ping_result(nullptr, got[0].seconds, got[0].identifier.c_str());
    std::lock_guard<std::mutex> lock(serverlist_lock);
    // In float 100.03 - 100 is about 0.029999, so 30 needs rounding to the nearest millisecond;
    // cutting off would give 29.
    EXPECT_EQ(servers[0].ping, 30);
}

TEST_F(PingConcurrency, SilentServerIsAskedFourTimesThenDropped) {
    struct Case {
        const char* reply;  // sent once after the first HELLO; null for none
        int hellos;
        int warnings;
    };
    // An unexpected reply counts as one of the retries.
    const Case cases[] = {{nullptr, 4, 3}, {"NO", 3, 2}};
    for (const Case& c : cases) {
        Peer server;
        // Both cases write to the same log, so each needs its own identifier for its warnings to
        // be counted apart.
        std::string id = std::string("cgf://silent-") + (c.reply ? c.reply : "none");
        ping_start(record);
        float start = test_now.load();
        ping_check("127.0.0.1", server.port, id.c_str());
        int hellos = server.receive() == "HELLO" ? 1 : 0;
        if (c.reply) {
            server.reply(c.reply);
            settle();
        }
        for (int step = 1; step <= 6; step++) {
            // Each step of 2.1 s outlasts one timeout. Without a reply, steps 1 to 3 bring a
            // warning and another HELLO each (1 + 3 = 4), and step 4 drops the server. After "NO"
            // one retry is already used up, so only steps 1 and 2 resend (1 + 2 = 3). The last
            // steps check that it stays quiet, with a short wait as nothing should come.
            test_now = start + 2.1f * step;
            if (server.receive(step <= 4 ? 1000 : 100) == "HELLO")
                hellos++;
        }
        EXPECT_EQ(hellos, c.hellos) << id;
        EXPECT_EQ(warnings(id), c.warnings) << id;
        EXPECT_TRUE(results_now().empty()) << id;
        test_now = start + 20;
    }
}

TEST_F(PingConcurrency, StopLeavesPingsInFlightToReachTheNewBatch) {
    Peer old_server, new_server;
    ping_start(record);
    ping_check("127.0.0.1", old_server.port, "cgf://old");
    ASSERT_EQ(old_server.receive(), "HELLO");
    settle();  // now pending in the thread
    ping_stop();
    ping_start(record);
    ping_check("127.0.0.1", new_server.port, "cgf://new");
    ASSERT_EQ(new_server.receive(), "HELLO");
    old_server.reply("HI");
    new_server.reply("HI");
    auto got = wait_results(2);
    ASSERT_EQ(got.size(), 2u);
    std::vector<std::string> ids = {got[0].identifier, got[1].identifier};
    // The answers come from two sockets, so their order of arrival is not fixed.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"cgf://new", "cgf://old"}));
}

TEST_F(PingConcurrency, EarlyLanRepliesWaitForTheCallback) {
    ASSERT_EQ(lan.receive(), "HELLOLAN");
    test_now = 100.125f;  // exact in binary: 125 ms after the query
    lan.reply("this is not json");
    lan.reply(R"({"name": "Local game", "game_mode": "ctf", "map": "hills", "players_current": 3,
                 "players_max": 16})");
    settle();
    EXPECT_TRUE(results_now().empty());  // no callback yet: nothing handed over
    ping_start(record);
    auto got = wait_results(1);
    // Exactly one: the reply that was not JSON is dropped without a result and does not stop the
    // next one from being read.
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].has_entry);
    const Server& s = got[0].entry;
    EXPECT_STREQ(s.name, "Local game");
    EXPECT_STREQ(s.game_mode, "ctf");
    EXPECT_STREQ(s.map, "hills");
    EXPECT_EQ(s.players_current, 3);
    EXPECT_EQ(s.players_max, 16);
    EXPECT_STREQ(s.country, "LAN");
    EXPECT_EQ(s.ping, 125);
    EXPECT_EQ(s.identifier, "cgf://16777343:" + std::to_string(lan.port));
    EXPECT_EQ(got[0].identifier, "");
    // A new batch (a refresh of the list) is told about it again.
    ping_start(record);
    EXPECT_EQ(wait_results(2).size(), 2u);
    settle();
    // Results are not cleared in between, so two means the server was told once to each batch and
    // not repeated within the second.
    EXPECT_EQ(results_now().size(), 2u);
}

// A refresh asks the LAN again: a server that comes up after the first query answers the second,
// its latency counted from that one. Past the first LAN window the thread is idle until asked.
TEST_F(PingConcurrency, LanQueryAskedAgainReachesALateServer) {
    ASSERT_EQ(lan.receive(), "HELLOLAN");
    ping_start(record);
    test_now = 150.0f;  // the first window is long over
    settle();
    EXPECT_EQ(lan.receive(200), "<none>");  // nothing more without being asked
    ping_lan_query();
    ASSERT_EQ(lan.receive(), "HELLOLAN");
    test_now = 150.25f;
    lan.reply(R"({"name": "Late game", "players_current": 1, "players_max": 8})");
    auto got = wait_results(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_TRUE(got[0].has_entry);
    EXPECT_STREQ(got[0].entry.name, "Late game");
    // Counted from the second query at 150.0; from the first, at 100.0, it would be 50250.
    EXPECT_EQ(got[0].entry.ping, 250);
}

// The project's own server answers both queries.
TEST(PingConcurrencyDedicated, ServerAnswersPingAndLanQuery) {
    if (!DedicatedServer::available())
        GTEST_SKIP() << "no cragfire-server built";
    DedicatedServer server;
    ASSERT_TRUE(server.start("Loop server"));
    if (!server.lan_port)
        GTEST_SKIP() << "every LAN port is taken by other servers";
    if (!list_is_ready(&config_entries))
        list_init(&config_entries, sizeof(IniEntry));
    config_set("client", PING_LAN_ADDRESS_KEY, "127.0.0.1");
    // No one moves the clock in this test, so a slow server cannot run into a ping timeout or out
    // of the LAN window.
    ping_clock = test_clock;
    ping_lan_port_first = server.lan_port;
    ping_lan_port_count = 1;
    results.clear();
    ASSERT_EQ(ping_init(), 1);
    ping_start(record);
    ping_check("127.0.0.1", server.port, "cgf://dedicated");
    auto got = wait_results(2);
    // Comes before the ASSERT, which leaves the test at once on failure and would skip the
    // shutdown.
    ping_deinit();
    ASSERT_EQ(got.size(), 2u);
    bool pinged = false, found = false;
    for (const Result& r : got) {
        if (!r.has_entry) {
            pinged = r.identifier == "cgf://dedicated";
        } else {
            found = true;
            EXPECT_STREQ(r.entry.name, "Loop server");
            EXPECT_STREQ(r.entry.country, "LAN");
            // rfind from position 0 tests only for the prefix; the port after it is left open.
            EXPECT_EQ(std::string(r.entry.identifier).rfind("cgf://16777343:", 0), 0u) << r.entry.identifier;
        }
    }
    EXPECT_TRUE(pinged);
    EXPECT_TRUE(found);
}

TEST(Ping, ReplyMatchingAndLanReplyReading) {
    struct Case {
        std::string bytes;
        bool matches;
    };
    // A reply matches when it is a beginning of "HI" with its closing zero byte, so a lone "H"
    // passes and anything longer or different fails. The case with the zero byte needs its length
    // given, or the string would end before it.
    const Case cases[] = {{"HI", true},  {std::string("HI\0", 3), true},
                          {"H", true},   {"HIX", false},
                          {"HO", false}, {"HIHI", false}};
    for (const Case& c : cases)
        EXPECT_EQ(ping_reply_matches(c.bytes.data(), (int)c.bytes.size()), c.matches) << c.bytes;

    Server s;
    const std::string long_reply =
        R"({"name": "A name that is longer than thirty-one bytes", "game_mode": 5})";
    ASSERT_TRUE(ping_parse_lan(long_reply.data(), (int)long_reply.size(), &s));
    // 31 characters are kept, which with the closing zero fill 32 bytes. A field of the wrong type
    // reads as empty and a missing number as 0, so neither rejects the reply.
    EXPECT_STREQ(s.name, "A name that is longer than thir");
    EXPECT_STREQ(s.game_mode, "");
    EXPECT_EQ(s.players_current, 0);
    for (const char* bad : {"[1]", "\"text\"", "{", ""})
        EXPECT_FALSE(ping_parse_lan(bad, (int)strlen(bad), &s)) << bad;

    char identifier[32];
    uint32_t host;
    // inet_pton stores the octets in network order, so on a little-endian machine the first one is
    // the low byte of the number.
    inet_pton(AF_INET, "192.168.1.20", &host);
    ping_lan_identifier(host, 32887, identifier);
    EXPECT_STREQ(identifier, "cgf://335653056:32887");  // 192 + 168 * 256 + 1 * 65536 + 20 * 2^24
}

}  // namespace
