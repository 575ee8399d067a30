// Two list instances sharing one list through a real Redis on loopback: a server registered
// through one is read through the other, and it leaves through the key's time to live; and the
// README's deployment, nginx in front of two instances, with the client's address passed on.
#include <gtest/gtest.h>

#include <regex>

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
                            dir.path().string(), "--save", "", "--appendonly", "no", "--protected-mode",
                            "no"}))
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

// A free TCP port on 127.0.0.1.
int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

// A UDP socket bound to `address` at `port`.
int udp_socket_at(const char* address, int port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The token a list sent to `socket`; empty when none came within 3 s.
std::string token_at(int socket) {
    pollfd p = {socket, POLLIN, 0};
    char data[128];
    if (poll(&p, 1, 3000) <= 0)
        return "";
    ssize_t n = recv(socket, data, sizeof data, 0);
    std::string text(data, n > 0 ? static_cast<size_t>(n) : 0);
    return text.rfind("CGFTOKEN", 0) == 0 ? text.substr(8) : "";
}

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
    ASSERT_TRUE(wait_until(3, [&] { return list_has(second, server.port); }))
        << second.get("/servers.json").body;
    EXPECT_NE(second.get("/servers.json").body.find("\"name\":\"Shared\""), std::string::npos);
    EXPECT_TRUE(list_has(first, server.port));

    // A silent death leaves the keys to their time to live, on every instance.
    kill(server.process.pid, SIGKILL);
    EXPECT_TRUE(list_has(second, server.port));
    EXPECT_TRUE(
        wait_until(5, [&] { return !list_has(second, server.port) && !list_has(first, server.port); }));
}

// With Redis gone the service stays up and refuses registrations with a clear answer.
TEST(ListRedis, AStoreThatGoesAwayIsReportedNotFatal) {
    if (access("/usr/bin/redis-server", X_OK) != 0)
        GTEST_SKIP() << "redis-server is not installed (scripts/setup.sh installs it)";
    RedisProcess redis;
    ASSERT_TRUE(redis.start());
    ListProcess list;
    ASSERT_TRUE(
        list.start({"--allow-private", "--redis", "redis://127.0.0.1:" + std::to_string(redis.port)}));
    EXPECT_EQ(list.post(list_body(4000, "0123456789abcdef0123")).status, 202);
    redis.process.stop();
    HttpReply r = list.post(list_body(4001, "0123456789abcdef0123"));
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_EQ(list.get("/serverlist.json").status, 200);
    EXPECT_EQ(kill(list.process.pid, 0), 0);
}

// The nginx configuration of the README, run as written (ports and the cache directory moved to
// the test's), in front of two instances sharing Redis: a registration through it is proven at
// the client's own address (X-Real-IP from the trusted proxy), the list is read through it;
// an untrusted peer's X-Real-IP is ignored.
TEST(ListRedis, TheReadmeDeploymentBehindNginx) {
    if (access("/usr/bin/redis-server", X_OK) != 0 || access("/usr/sbin/nginx", X_OK) != 0)
        GTEST_SKIP() << "redis-server or nginx is not installed (scripts/setup.sh installs them)";
    std::ifstream readme(std::string(CRAGFIRE_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << readme.rdbuf();
    std::smatch found;
    std::string all = text.str();
    ASSERT_TRUE(std::regex_search(all, found, std::regex("```nginx\n([^`]*)```")))
        << "no nginx block in README.md";
    std::string site = found[1];

    RedisProcess redis;
    ASSERT_TRUE(redis.start());
    std::string url = "redis://127.0.0.1:" + std::to_string(redis.port);
    ListProcess first, second;
    for (ListProcess* list : {&first, &second})
        ASSERT_TRUE(list->start({"--allow-private", "--expiry", "5", "--redis", url, "--trusted-proxy",
                                 "127.0.0.1", "--cache-seconds", "0.2", "--max-age", "1"}));
    TestDir dir(TestDir::STAY);
    int port = free_tcp_port();
    auto replace = [&site](const std::string& from, const std::string& to) {
        size_t at = site.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        site.replace(at, from.size(), to);
    };
    replace("listen 80;", "listen 127.0.0.1:" + std::to_string(port) + ";");
    replace("127.0.0.1:32881", "127.0.0.1:" + std::to_string(first.port));
    replace("127.0.0.1:32882", "127.0.0.1:" + std::to_string(second.port));
    replace("/var/cache/nginx/cragfire", dir.file("cache"));
    std::string d = dir.path().string();
    dir.write("nginx.conf", "daemon off;\nmaster_process off;\npid " + d + "/nginx.pid;\nerror_log " + d +
                                "/error.log;\nevents {}\nhttp {\naccess_log off;\nclient_body_temp_path " +
                                d + "/body;\nproxy_temp_path " + d + "/proxy;\nfastcgi_temp_path " + d +
                                "/fastcgi;\nuwsgi_temp_path " + d + "/uwsgi;\nscgi_temp_path " + d +
                                "/scgi;\n" + site + "}\n");
    ChildProcess nginx;
    ASSERT_TRUE(nginx.start({"/usr/sbin/nginx", "-p", d, "-c", dir.file("nginx.conf")}));
    ASSERT_TRUE(wait_until(5, [&] { return http_call(port, "GET", "/serverlist.json", "").status == 200; }))
        << dir.read("error.log");

    // A game "server" at 127.0.0.7 registers through nginx: the token reaches 127.0.0.7.
    int game_port = loopback_free_udp_port();
    int game = udp_socket_at("127.0.0.7", game_port);
    ASSERT_GE(game, 0);
    const std::string secret = "0123456789abcdef0123";
    EXPECT_EQ(
        http_call(port, "POST", "/register", list_body(game_port, secret, "Proxied"), "127.0.0.7").status,
        202);
    std::string token = token_at(game);
    ASSERT_EQ(token.size(), 32u);
    HttpReply listed = http_call(port, "POST", "/register",
                                 list_body(game_port, secret, "Proxied", "[\"" + token + "\"]"), "127.0.0.7");
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::string identifier = "cgf://117440639:" + std::to_string(game_port);  // 127.0.0.7
    auto listed_at = [&](int at) {
        std::vector<std::string> ids = list_identifiers(http_call(at, "GET", "/serverlist.json", "").body);
        return std::find(ids.begin(), ids.end(), identifier) != ids.end();
    };
    EXPECT_TRUE(wait_until(3, [&] { return listed_at(port); }));  // through the proxy's cache
    EXPECT_TRUE(listed_at(first.port) && listed_at(second.port));
    EXPECT_EQ(http_call(port, "DELETE", "/serverlist.json", "").status, 403);  // lists are read-only there

    // Straight to an instance, a peer that is not the proxy cannot pick its address by header.
    int other_port = loopback_free_udp_port();
    int claimed = udp_socket_at("127.0.0.9", other_port), real = udp_socket_at("127.0.0.8", other_port);
    ASSERT_GE(claimed, 0);
    ASSERT_GE(real, 0);
    std::string raw =
        "POST /register HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Real-IP: 127.0.0.9\r\n"
        "Content-Length: ";
    std::string body = list_body(other_port, secret, "Claimed");
    raw += std::to_string(body.size()) + "\r\n\r\n" + body;
    EXPECT_EQ(http_call(first.port, "", "", "", "127.0.0.8", &raw).status, 202);
    EXPECT_EQ(token_at(real).size(), 32u);
    pollfd p = {claimed, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a token went to the address named in the header";  // one is sent
    for (int fd : {game, claimed, real})
        close(fd);
}
