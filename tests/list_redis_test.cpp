// Two list instances sharing one list through a real Redis on loopback: a server registered
// through one is read through the other, and it leaves through the key's time to live.
#include <gtest/gtest.h>

#include "list_support.h"

namespace {

// redis-server on a free loopback port in a temporary directory, keeping nothing on disk.
struct RedisProcess {
    TestDir dir{TestDir::STAY};
    ChildProcess process;
    int port = 0;

    bool start() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
        close(fd);
        if (!process.start({"redis-server", "--port", std::to_string(port), "--bind", "127.0.0.1", "--dir",
                            dir.path().string(), "--save", "", "--appendonly", "no", "--protected-mode", "no"}))
            return false;
        for (int i = 0; i < 50; i++) {
            std::string line = process.read_line(5000);
            if (line.find("Ready to accept connections") != std::string::npos)
                return true;
            if (line.empty())
                return false;
        }
        return false;
    }
};

}  // namespace

TEST(ListRedis, TwoInstancesShareOneListAndExpireThroughTheTtl) {
    if (access("/usr/bin/redis-server", X_OK) != 0)
        GTEST_SKIP() << "redis-server is not installed (scripts/setup.sh installs it)";
    RedisProcess redis;
    ASSERT_TRUE(redis.start());
    std::string url = "redis://127.0.0.1:" + std::to_string(redis.port);
    ListProcess first, second;
    ASSERT_TRUE(first.start({"--allow-private", "--expiry", "2", "--redis", url, "--cache-seconds", "0.2"}));
    ASSERT_TRUE(second.start({"--allow-private", "--expiry", "2", "--redis", url, "--cache-seconds", "0.2"}));

    RegisteringServer server;
    ASSERT_TRUE(server.start({first.url()}, "Shared"));
    ASSERT_TRUE(wait_until(3, [&] { return list_has(second, server.port); })) << second.get("/servers.json").body;
    EXPECT_NE(second.get("/servers.json").body.find("\"name\":\"Shared\""), std::string::npos);
    EXPECT_TRUE(list_has(first, server.port));

    // A silent death leaves the keys to their time to live, on every instance.
    kill(server.process.pid, SIGKILL);
    EXPECT_TRUE(list_has(second, server.port));
    EXPECT_TRUE(wait_until(5, [&] { return !list_has(second, server.port) && !list_has(first, server.port); }));
}

// With Redis gone the service stays up and refuses registrations with a clear answer.
TEST(ListRedis, AStoreThatGoesAwayIsReportedNotFatal) {
    if (access("/usr/bin/redis-server", X_OK) != 0)
        GTEST_SKIP() << "redis-server is not installed (scripts/setup.sh installs it)";
    RedisProcess redis;
    ASSERT_TRUE(redis.start());
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--redis", "redis://127.0.0.1:" + std::to_string(redis.port)}));
    EXPECT_EQ(list.post(list_body(4000, "0123456789abcdef0123")).status, 202);
    redis.process.stop();
    HttpReply r = list.post(list_body(4001, "0123456789abcdef0123"));
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(list.get("/serverlist.json").status, 200);
    EXPECT_EQ(kill(list.process.pid, 0), 0);
}
