// The list service and registration with it, with real parts on loopback: cragfire-list,
// cragfire-server processes registering with it, the client's server list reading it, and
// hostile peers.
#include <gtest/gtest.h>

#include <enet/enet.h>

#include <atomic>
#include <cmath>

#include "config.h"
#include "http.h"
#include "list_registry.h"
#include "log.h"
#include "list_service.h"
#include "list_support.h"
#include "serverlist.h"
#include "sv_lan.h"
#include "sv_register.h"
#include "sv_server.h"

namespace {

const char SECRET[] = "0123456789abcdef0123";

// Waits for the token datagram on `socket`; its 32 digits, empty when none came in time.
std::string receive_token(int socket, int from_port) {
    pollfd p = {socket, POLLIN, 0};
    while (poll(&p, 1, 3000) > 0) {
        char data[128];
        sockaddr_in from{};
        socklen_t n = sizeof from;
        ssize_t got = recvfrom(socket, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &n);
        std::string text(data, got > 0 ? static_cast<size_t>(got) : 0);
        // It must leave from the list's own UDP port, where a game server may expect it.
        if (ntohs(from.sin_port) == from_port && text.rfind(LIST_TOKEN_PREFIX, 0) == 0)
            return text.substr(strlen(LIST_TOKEN_PREFIX));
    }
    return "";
}

cJSON* find_server(cJSON* array, const std::string& identifier) {
    cJSON* entry;
    cJSON_ArrayForEach(entry, array) {
        cJSON* id = cJSON_GetObjectItemCaseSensitive(entry, "identifier");
        if (cJSON_IsString(id) && identifier == id->valuestring)
            return entry;
    }
    return nullptr;
}

}  // namespace

// Two game servers register; the client's server list module reads both with the right fields;
// a server that deletes itself goes at once, one that dies goes after the expiry.
TEST(ListService, TwoServersListedReadByTheClientThenDeletedAndExpired) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--expiry", "3"}));
    RegisteringServer alpha, bravo;
    ASSERT_TRUE(alpha.start({list.url()}, "Alpha"));
    ASSERT_TRUE(bravo.start({list.url()}, "Bravo \"quoted\"", "--mode tc --max-players 12 --protocols 3,4"));
    // The first registration goes out at start and the token comes back at once: listed well
    // within one registration period (15 s by default).
    ASSERT_TRUE(wait_until(5, [&] { return list_has(list, alpha.port) && list_has(list, bravo.port); }))
        << list.get("/serverlist.json").body;

    // The client reads the list as it reads any list service.
    if (!list_is_ready(&config_entries))
        list_init(&config_entries, sizeof(IniEntry));
    config_set("client", SERVERLIST_URL_KEY, (list.url() + "/serverlist.json").c_str());
    serverlist_refresh();
    ASSERT_TRUE(wait_until(5, [] {
        serverlist_poll();
        return !serverlist_request;
    }));
    config_set("client", SERVERLIST_URL_KEY, "http://127.0.0.1:1/");
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        ASSERT_EQ(server_count, 2);
        for (int k = 0; k < server_count; k++) {
            const Server& s = servers[k];
            bool is_alpha = std::string(s.identifier) == loopback_identifier(alpha.port);
            EXPECT_EQ(s.identifier, loopback_identifier(is_alpha ? alpha.port : bravo.port));
            EXPECT_STREQ(s.name, is_alpha ? "Alpha" : "Bravo \"quoted\"");
            EXPECT_STREQ(s.game_mode, is_alpha ? "ctf" : "tc");
            EXPECT_STREQ(s.map, "generated-1");
            EXPECT_EQ(s.players_current, 0);
            EXPECT_EQ(s.players_max, is_alpha ? 32 : 12);
            EXPECT_STREQ(s.country, "");
        }
    }
    // The full document carries what the browser's array leaves out.
    cJSON* full = cJSON_Parse(list.get("/servers.json").body.c_str());
    cJSON* entry =
        find_server(cJSON_GetObjectItemCaseSensitive(full, "servers"), loopback_identifier(bravo.port));
    ASSERT_TRUE(entry);
    char* protocols = cJSON_PrintUnformatted(cJSON_GetObjectItemCaseSensitive(entry, "protocols"));
    EXPECT_STREQ(protocols, "[3,4]");
    cJSON_free(protocols);
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "version")), CRAGFIRE_VERSION);
    EXPECT_TRUE(cJSON_IsFalse(cJSON_GetObjectItemCaseSensitive(entry, "password")));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(entry, "players")), 0);
    cJSON_Delete(full);

    // A clean shutdown deletes: gone before the process has exited, long before the expiry.
    ASSERT_TRUE(bravo.terminate(5));
    EXPECT_FALSE(list_has(list, bravo.port));
    EXPECT_TRUE(list_has(list, alpha.port));
    // A server that dies silently stays until the expiry, then goes.
    kill(alpha.process.pid, SIGKILL);
    EXPECT_TRUE(list_has(list, alpha.port));
    EXPECT_TRUE(wait_until(6, [&] { return !list_has(list, alpha.port); }));
}

// The port proof: only the holder of the game port learns the token. A port where nothing
// listens, or where another program receives the token but does not carry it back, is never
// listed; carrying it back lists the server.
TEST(ListService, PortProofListsOnlyWhoCarriesTheTokenBack) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--expiry", "3"}));
    int silent_port = loopback_free_udp_port();
    int other_port = 0;
    int other = loopback_udp_socket(&other_port);

    struct Case {
        const char* what;
        int port;
        const char* tokens;
    };
    const Case cases[] = {
        {"nothing listens", silent_port, "[]"},
        {"a guessed token", silent_port, "[\"00000000000000000000000000000000\"]"},
        {"another program has the port", other_port, "[\"deadbeefdeadbeefdeadbeefdeadbeef\"]"},
    };
    for (const Case& c : cases)
        for (int round = 0; round < 3; round++) {
            HttpReply r = list.post(list_body(c.port, SECRET, "Nope", c.tokens));
            EXPECT_EQ(r.status, 202) << c.what << ": " << r.body;
        }
    std::string token = receive_token(other, list.udp_port);
    ASSERT_EQ(token.size(), LIST_TOKEN_LENGTH);
    EXPECT_FALSE(list_has(list, silent_port));
    EXPECT_FALSE(list_has(list, other_port));

    // The token with another run's secret proves nothing either.
    EXPECT_EQ(list.post(list_body(other_port, "ffffffffffffffffffff", "Nope", "[\"" + token + "\"]")).status,
              202);
    EXPECT_FALSE(list_has(list, other_port));
    // A new secret started a new proof; its token lists the server.
    std::string second = token;
    while (second == token)  // the first proof's token was sent once per registration
        second = receive_token(other, list.udp_port);
    ASSERT_EQ(second.size(), LIST_TOKEN_LENGTH);
    // Near misses of the right token prove nothing: its last digit changed, one digit short.
    std::string last_changed = second;
    last_changed.back() = last_changed.back() == '0' ? '1' : '0';
    for (const std::string& near : {last_changed, second.substr(0, second.size() - 1)})
        EXPECT_EQ(
            list.post(list_body(other_port, "ffffffffffffffffffff", "Nope", "[\"" + near + "\"]")).status,
            202)
            << near;
    EXPECT_FALSE(list_has(list, other_port));
    HttpReply listed =
        list.post(list_body(other_port, "ffffffffffffffffffff", "Proven", "[\"" + second + "\"]"));
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_TRUE(list_has(list, other_port));
    close(other);

    // Later registrations of the run need no token; one overtaken by a newer serial (a slow
    // retry) does not bring its older info back.
    auto with_serial = [&](int serial, const char* name) {
        std::string body = list_body(other_port, "ffffffffffffffffffff", name);
        body.replace(body.find("\"serial\":1"), 10, "\"serial\":" + std::to_string(serial));
        return list.post(body).status;
    };
    EXPECT_EQ(with_serial(5, "Newer"), 200);
    EXPECT_EQ(with_serial(3, "Older"), 200);
    std::string doc = list.get("/serverlist.json").body;
    EXPECT_NE(doc.find("Newer"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("Older"), std::string::npos) << doc;
}

// A registration from one address can neither list nor remove a server of another: the body's
// claims of an address are ignored, the token goes to the sender's own address, and a delete
// needs the run's secret from the server's own address.
TEST(ListService, ForgedRegistrationsForAnotherAddressAreRefused) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--expiry", "3"}));
    RegisteringServer real;
    ASSERT_TRUE(real.start({list.url()}, "Real"));
    ASSERT_TRUE(wait_until(2.5, [&] { return list_has(list, real.port); }));

    // Another address cannot delete it.
    EXPECT_EQ(
        http_call(list.port, "DELETE", "/register",
                  "{\"port\":" + std::to_string(real.port) + ",\"secret\":\"" + SECRET + "\"}", "127.0.0.2")
            .status,
        404);
    // 127.0.0.2 claims the real server's address and port: the token goes to 127.0.0.2.
    std::string forged =
        list_body(real.port, SECRET, "Forged", "[]",
                  ",\"identifier\":\"cgf://16777343:1\",\"address\":\"127.0.0.1\",\"host\":\"127.0.0.1\"");
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(list.post(forged, "127.0.0.2").status, 202) << list.post(forged, "127.0.0.2").body;
    // From the server's own address, a delete without its secret removes nothing.
    EXPECT_EQ(http_call(list.port, "DELETE", "/register",
                        "{\"port\":" + std::to_string(real.port) + ",\"secret\":\"" + SECRET + "\"}")
                  .status,
              404);
    std::string body = list.get("/serverlist.json").body;
    EXPECT_EQ(list_identifiers(body), std::vector<std::string>{loopback_identifier(real.port)}) << body;
    EXPECT_EQ(body.find("Forged"), std::string::npos);
}

// Hostile bodies are refused with a reason; the service stays up, lists nothing and keeps its
// memory bounded through floods; one address gets only its share.
TEST(ListService, HostileInputIsRefusedAndBounded) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--expiry", "5", "--registrations-per-minute", "100",
                            "--max-servers-per-address", "4"}));
    std::string deep(3000, '[');
    std::string long_name(200, 'x');
    std::string many_players = "[";
    for (int i = 0; i < 300; i++)
        many_players += std::string(i ? "," : "") + "{\"name\":\"p\",\"score\":1}";
    many_players += "]";
    auto info = [](const std::string& members) {
        return "{\"port\":4000,\"secret\":\"" + std::string(SECRET) + "\",\"info\":{" + members + "}}";
    };
    const std::string base = "\"name\":\"x\",\"map\":\"m\",\"game_mode\":\"ctf\"";
    struct Case {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"junk", "\x01\x02garbage{{{"},
        {"an array", "[1,2,3]"},
        {"deep nesting", deep},
        {"deep but valid", "{\"port\":4000,\"secret\":\"" + std::string(SECRET) +
                               "\",\"info\":{\"x\":[[[[[[[[[[[[1]]]]]]]]]]]]}}"},
        {"no secret", "{\"port\":4000,\"info\":{}}"},
        {"short secret", "{\"port\":4000,\"secret\":\"abc\",\"info\":{}}"},
        {"port out of range", "{\"port\":70000,\"secret\":\"" + std::string(SECRET) + "\"}"},
        {"port not whole", "{\"port\":4000.5,\"secret\":\"" + std::string(SECRET) + "\"}"},
        {"huge player count", info(base + ",\"players_current\":1e18,\"players_max\":1e18")},
        {"more players than slots", info(base + ",\"players_current\":9,\"players_max\":8")},
        {"too many player records",
         info(base + ",\"players_current\":1,\"players_max\":256,\"players\":" + many_players)},
        {"long name", info("\"name\":\"" + long_name +
                           "\",\"map\":\"m\",\"game_mode\":\"ctf\","
                           "\"players_current\":0,\"players_max\":8")},
        {"control character", info("\"name\":\"a\\u0007b\",\"map\":\"m\",\"game_mode\":\"ctf\","
                                   "\"players_current\":0,\"players_max\":8")},
        {"too many protocols", info(base + ",\"players_current\":0,\"players_max\":8,"
                                           "\"protocols\":[1,2,3,4,5,6,7,8,9]")},
        {"password not a flag", info(base + ",\"players_current\":0,\"players_max\":8,\"password\":\"yes\"")},
    };
    for (const Case& c : cases) {
        HttpReply r = list.post(c.body);
        EXPECT_EQ(r.status, 400) << c.what << ": " << r.body;
        cJSON* answer = cJSON_Parse(r.body.c_str());
        EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItemCaseSensitive(answer, "error"))) << c.what;
        cJSON_Delete(answer);
    }
    // Larger than the body limit: refused before it is read whole.
    EXPECT_EQ(list.post(std::string(LIST_BODY_MAX + 4096, ' ')).status, 413);
    // A request line that is no HTTP at all, and a stalled half request, harm no one else.
    std::string junk = "\x16\x03\x01 not http\r\n\r\n";
    http_call(list.port, "", "", "", "127.0.0.1", &junk);
    int stalled = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(list.port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const char half[] = "POST /register HTTP/1.1\r\nContent-Length: 900\r\n\r\n{\"po";
    send(stalled, half, sizeof half - 1, MSG_NOSIGNAL);
    EXPECT_EQ(list.get("/serverlist.json").status, 200);

    // One address may wait on only so many ports.
    for (int port = 5000; port < 5004; port++)
        EXPECT_EQ(list.post(list_body(port, SECRET)).status, 202);
    EXPECT_EQ(list.post(list_body(5004, SECRET)).status, 429);
    EXPECT_EQ(list.post(list_body(5004, SECRET), "127.0.0.3").status,
              202);  // another address has its own share

    // A flood of junk and oversized bodies: memory stays bounded.
    long before = list.rss_kib();
    std::string big = "{\"port\":4000,\"secret\":\"" + std::string(SECRET) + "\",\"info\":{\"name\":\"" +
                      std::string(LIST_BODY_MAX - 100, 'y') + "\"}}";
    int refused = 0;
    for (int i = 0; i < 300; i++)
        refused += (i % 3 ? list.post(i % 2 ? big : deep, "127.0.0.4")
                          : list.post(list_body(6000 + i, SECRET), "127.0.0.4"))
                       .status == 429;
    long after = list.rss_kib();
#ifndef __SANITIZE_ADDRESS__  // its quarantine keeps what was freed; the release build measures
    EXPECT_LT(after - before, 16 * 1024) << before << " KiB before, " << after << " KiB after";
#endif
    // Past its rate the address is refused, well-formed registrations too (at most two minutes'
    // worth pass should the minute turn during the flood).
    EXPECT_GE(refused, 100);
    EXPECT_EQ(list_identifiers(list.get("/serverlist.json").body), std::vector<std::string>{});
    close(stalled);
    EXPECT_EQ(kill(list.process.pid, 0), 0);
}

// A public list refuses loopback and private addresses; the option lets them in.
TEST(ListService, PrivateAddressesOnlyWithTheOption) {
    ListProcess open_list, public_list;
    ASSERT_TRUE(public_list.start({}));
    ASSERT_TRUE(open_list.start({"--allow-private"}));
    EXPECT_EQ(public_list.post(list_body(4000, SECRET)).status, 403);
    EXPECT_EQ(open_list.post(list_body(4000, SECRET)).status, 202);
    struct Case {
        const char* address;
        bool is_private;
    };
    const Case cases[] = {{"127.0.0.1", true},   {"10.1.2.3", true},    {"172.16.0.1", true},
                          {"172.32.0.1", false}, {"192.168.1.1", true}, {"169.254.1.1", true},
                          {"100.64.0.1", true},  {"224.0.0.1", true},   {"0.1.2.3", true},
                          {"8.8.8.8", false},    {"81.2.69.160", false}};
    for (const Case& c : cases) {
        uint32_t host = 0;
        ASSERT_TRUE(list_address_parse(c.address, &host));
        EXPECT_EQ(list_address_private(host), c.is_private) << c.address;
    }
    uint32_t host = 0;
    EXPECT_FALSE(list_address_parse("::1", &host));
    ASSERT_TRUE(list_address_parse("::ffff:1.2.3.4", &host));
    EXPECT_EQ(list_identifier(host, 32887), "cgf://67305985:32887");
}

// The version and news bodies come from the files given; the lists say how long to cache them.
TEST(ListService, ServesVersionAndNewsFilesAndCacheHeaders) {
    TestDir files(TestDir::STAY);
    std::string version = files.write("version.txt", "v0.1.4");
    std::string news = files.write("news.json", "[{\"caption\":\"Hello\"}]");
    std::string config = files.write("list.ini", "[list]\nallow_private = yes\nversion_file = " + version +
                                                     "\nnews_file = " + news + "\nmax_age = 7\n");
    ListProcess list;
    ASSERT_TRUE(list.start({"--config", config}));
    EXPECT_EQ(list.get("/cf/version/").body, "v0.1.4");
    EXPECT_EQ(list.get("/cf/news/").body, "[{\"caption\":\"Hello\"}]");
    EXPECT_EQ(list.get("/nothing").status, 404);
    std::string raw = "GET /serverlist.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(list.port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    EXPECT_NE(text.find("Cache-Control: public, max-age=7"), std::string::npos) << text;
}

TEST(ListService, OptionsFromTheCommandLineAndTheConfigFile) {
    TestDir files(TestDir::STAY);
    std::string ini =
        files.write("list.ini", "[list]\nport = 4100\nexpiry = 30\ntrusted_proxy = 127.0.0.1\n");
    std::string bad = files.write("bad.ini", "[list]\nexpiry = soon\n");
    struct Case {
        std::vector<const char*> args;
        ListConfigResult result;
        int port, udp_port;
        double expiry;
    };
    const Case cases[] = {
        {{"--help"}, LIST_CONFIG_HELP, 32880, -1, 45},
        {{"--port", "1", "--version"}, LIST_CONFIG_VERSION, 32880, -1, 45},
        {{"--port", "4000", "--udp-port", "4001"}, LIST_CONFIG_OK, 4000, 4001, 45},
        {{"--config", ini.c_str(), "--port", "4200"}, LIST_CONFIG_OK, 4200, -1, 30},
        {{"--config", bad.c_str()}, LIST_CONFIG_ERROR, 32880, -1, 45},
        {{"--port", "70000"}, LIST_CONFIG_ERROR, 32880, -1, 45},
        {{"--port"}, LIST_CONFIG_ERROR, 32880, -1, 45},
        {{"--frobnicate", "1"}, LIST_CONFIG_ERROR, 32880, -1, 45},
        {{"stray"}, LIST_CONFIG_ERROR, 32880, -1, 45},
    };
    for (const Case& c : cases) {
        ListConfig config;
        std::vector<const char*> argv = {"cragfire-list"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(list_config_load(&config, static_cast<int>(argv.size()), argv.data()), c.result)
            << c.args[0];
        if (c.result != LIST_CONFIG_OK)
            continue;
        EXPECT_EQ(config.port, c.port);
        EXPECT_EQ(config.udp_port, c.udp_port);
        EXPECT_EQ(config.expiry, c.expiry);
    }
    ChildProcess version;
    ASSERT_TRUE(version.start({list_binary(), "--version"}));
    EXPECT_EQ(version.read_line(), std::string("cragfire-list ") + CRAGFIRE_VERSION);
}

// A list service that accepts and never answers stalls only the registration worker: the game
// port keeps answering at once, and the shutdown still ends within the delete's timeout.
TEST(ServerRegistration, AStalledListNeverStallsTheGame) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));

    RegisteringServer server;
    ASSERT_TRUE(server.start({url}, "Stalled", "--query-rate 100"));  // five pings in quick succession
    pollfd p = {listener, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 5000), 0);  // the registration is under way, and will get no answer
    int held = accept(listener, nullptr, nullptr);

    int ping_port = 0;
    int ping = loopback_udp_socket(&ping_port);
    sockaddr_in game{};
    game.sin_family = AF_INET;
    game.sin_port = htons(static_cast<uint16_t>(server.port));
    inet_pton(AF_INET, "127.0.0.1", &game.sin_addr);
    for (int i = 0; i < 5; i++) {
        sendto(ping, "HELLO", 5, 0, reinterpret_cast<sockaddr*>(&game), sizeof game);
        pollfd reply = {ping, POLLIN, 0};
        ASSERT_GT(poll(&reply, 1, 500), 0) << "ping " << i << " unanswered while the list stalls";
        char data[16];
        EXPECT_EQ(recv(ping, data, sizeof data, 0), 2);
    }
    // The shutdown aborts the stalled request and gives the delete two seconds at most.
    EXPECT_TRUE(server.terminate(6));
    close(ping);
    if (held >= 0)
        close(held);
    close(listener);
}

// The LAN answer is built by a JSON writer: quotes, backslashes and control characters in the
// name stay a valid document that reads back as the (cut) name, and the password flag is told.
TEST(ServerRegistration, LanAnswerIsValidJsonWithThePasswordFlag) {
    struct Case {
        std::string name;
        std::string password;
    };
    const Case cases[] = {
        {"Plain", ""}, {"Quote \" and \\ back", "secret"}, {"Tab\tand\x01", ""}, {std::string(40, 'n'), ""}};
    std::unique_ptr<sv::Server> server = sv::sv_server_create(sv::ServerConfig{}, false);
    ASSERT_TRUE(server);
    for (const Case& c : cases) {
        server->config.name = c.name;
        server->config.password = c.password;
        std::string json = sv::sv_lan_json(server.get());
        EXPECT_LE(json.size(), 512u);
        cJSON* root = cJSON_Parse(json.c_str());
        ASSERT_TRUE(cJSON_IsObject(root)) << json;
        EXPECT_EQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(root, "name")), c.name.substr(0, 31));
        EXPECT_EQ(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(root, "password")), !c.password.empty());
        EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(root, "players_max")), 32);
        cJSON_Delete(root);
    }
}

// Each player's team goes from the server's registration through the list's reader: a team's
// name as the server calls it (cut to the 10 characters players see), spectators as such.
TEST(ServerRegistration, PlayersCarryTheirTeamsToTheList) {
    sv::ServerConfig config;
    config.team[0].name = "Blue";
    config.team[1].name = "Green team of the hills";
    std::unique_ptr<sv::Server> server = sv::sv_server_create(config, false);
    ASSERT_TRUE(server);
    const struct {
        const char* name;
        uint8_t team;
        const char* listed;
    } players[] = {
        {"Deuce", TEAM_1, "Blue"}, {"Zed", TEAM_2, "Green team"}, {"Eve", TEAM_SPECTATOR, "Spectator"}};
    for (int i = 0; i < 3; i++) {
        server->players[i].state = sv::SV_PLAYER_JOINED;
        snprintf(server->players[i].name, sizeof server->players[i].name, "%s", players[i].name);
        server->players[i].team = players[i].team;
    }
    std::string body = "{\"port\":4000,\"secret\":\"" + std::string(SECRET) +
                       "\",\"serial\":1,\"info\":" + sv::sv_register_info(server.get()) + "}";
    ListRegistration reg;
    std::string error;
    ASSERT_TRUE(list_registration_parse(body.data(), body.size(), true, &reg, &error)) << error << "\n"
                                                                                       << body;
    ASSERT_EQ(reg.info.players.size(), 3u);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(reg.info.players[i].name, players[i].name);
        EXPECT_EQ(reg.info.players[i].team, players[i].listed);
    }
    // A team is optional (servers that do not say), but when given it is a short text.
    for (const char* team : {"7", "\"a name far too long for a team\"", "\"tab\\there\""}) {
        std::string bad = list_body(4000, SECRET);
        bad.replace(bad.find("\"score\":3"), 9, std::string("\"score\":3,\"team\":") + team);
        EXPECT_FALSE(list_registration_parse(bad.data(), bad.size(), true, &reg, &error)) << team;
    }
    std::string plain = list_body(4000, SECRET);
    ASSERT_TRUE(list_registration_parse(plain.data(), plain.size(), true, &reg, &error)) << error;
    EXPECT_EQ(reg.info.players.at(0).team, "");
}

namespace {

// A MaxMind DB (format 2.0, IPv4, 24-bit records) that maps one prefix to {"country":
// {"iso_code": CODE}}, written byte by byte: the smallest database the GeoIP lookup reads.
std::string mmdb_one_prefix(uint32_t prefix, int bits, const std::string& code) {
    auto text = [](const std::string& s) { return std::string(1, static_cast<char>(0x40 | s.size())) + s; };
    auto uint16 = [](unsigned v) {
        return std::string{'\xa2', static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto map = [](int n) { return std::string(1, static_cast<char>(0xe0 | n)); };
    const uint32_t nodes = static_cast<uint32_t>(bits);
    std::string tree;
    auto record = [&tree](uint32_t v) {
        tree += static_cast<char>(v >> 16);
        tree += static_cast<char>(v >> 8);
        tree += static_cast<char>(v);
    };
    for (int i = 0; i < bits; i++) {
        bool one = (prefix >> (31 - i)) & 1;
        uint32_t next =
            i + 1 < bits ? static_cast<uint32_t>(i + 1) : nodes + 16;  // the last: data at offset 0
        record(one ? nodes : next);                                    // left (bit 0)
        record(one ? next : nodes);                                    // right (bit 1)
    }
    std::string data = map(1) + text("country") + map(1) + text("iso_code") + text(code);
    std::string meta = map(9) + text("node_count") + std::string{'\xc1', static_cast<char>(nodes)} +
                       text("record_size") + uint16(24) + text("ip_version") + uint16(4) +
                       text("database_type") + text("Test-Country") + text("binary_format_major_version") +
                       uint16(2) + text("binary_format_minor_version") + uint16(0) + text("build_epoch") +
                       std::string{'\x01', '\x02', '\x01'} + text("languages") + std::string{'\x00', '\x04'} +
                       text("description") + map(0);
    return tree + std::string(16, '\0') + data + "\xab\xcd\xefMaxMind.com" + meta;
}

}  // namespace

// With a GeoIP database the country of the registering address is listed; an address outside
// its ranges, or no database, gives an empty country; a database that does not open stops the
// service at start with the reason.
TEST(ListService, CountriesComeFromTheGeoIpDatabase) {
    TestDir files(TestDir::STAY);
    std::string db = files.write("country.mmdb", mmdb_one_prefix(0x7f000000, 24, "DE"));  // 127.0.0.0/24
    std::string junk = files.write("junk.mmdb", "not a database");
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--geoip", db}));
    struct Case {
        const char* address;
        const char* country;
    };
    const Case cases[] = {{"127.0.0.1", "DE"}, {"127.0.1.1", ""}};
    for (const Case& c : cases) {
        int port = loopback_free_udp_port();
        int game = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, c.address, &a.sin_addr);
        ASSERT_EQ(bind(game, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(list.post(list_body(port, SECRET), c.address).status, 202);
        std::string token = receive_token(game, list.udp_port);
        ASSERT_EQ(list.post(list_body(port, SECRET, "Test", "[\"" + token + "\"]"), c.address).status, 200);
        close(game);
        cJSON* root = cJSON_Parse(list.get("/serverlist.json").body.c_str());
        uint32_t host = 0;
        list_address_parse(c.address, &host);
        cJSON* entry = find_server(root, list_identifier(host, port));
        ASSERT_TRUE(entry) << c.address;
        EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItemCaseSensitive(entry, "country")), c.country)
            << c.address;
        cJSON_Delete(root);
    }
    ListProcess broken;
    EXPECT_FALSE(broken.start({"--geoip", junk}));
    ChildProcess failing;
    ASSERT_TRUE(failing.start({list_binary(), "--bind", "127.0.0.1", "--port", "0", "--geoip", junk}));
    EXPECT_NE(failing.read_line().find("Cannot open the GeoIP database"), std::string::npos);
}

// A player's arrival is registered at once, not a period later: with a period far longer than
// the test, the list shows the new count within seconds.
TEST(ServerRegistration, APlayerCountChangeRegistersAtOnce) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private"}));
    RegisteringServer server;
    ASSERT_TRUE(server.start({list.url()}, "Counting", "--register-period 300"));
    ASSERT_TRUE(wait_until(5, [&] { return list_has(list, server.port); }));
    auto players = [&] {
        cJSON* root = cJSON_Parse(list.get("/serverlist.json").body.c_str());
        cJSON* entry = find_server(root, loopback_identifier(server.port));
        double n =
            entry ? cJSON_GetNumberValue(cJSON_GetObjectItemCaseSensitive(entry, "players_current")) : -1;
        cJSON_Delete(root);
        return static_cast<int>(n);
    };
    EXPECT_EQ(players(), 0);

    enet_initialize();
    ENetHost* client = enet_host_create(nullptr, 1, 1, 0, 0);
    ASSERT_TRUE(client);
    enet_host_compress_with_range_coder(client);  // as the server sends
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<uint16_t>(server.port);
    ENetPeer* peer = enet_host_connect(client, &address, 1, 3);  // protocol version 3
    ASSERT_TRUE(peer);
    bool counted = wait_until(5, [&] {
        ENetEvent event;
        while (enet_host_service(client, &event, 0) > 0)
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
        return players() == 1;
    });
    EXPECT_TRUE(counted) << list.get("/servers.json").body;
    enet_peer_reset(peer);
    enet_host_destroy(client);
}

// Peers that stall mid-request hold a worker each, but only for the I/O timeout: with every
// worker held, the next reader is still answered once they are dropped, and they are closed.
TEST(ListService, StallingPeersAreDroppedAfterTheTimeout) {
    ListProcess list;
    ASSERT_TRUE(list.start({"--allow-private", "--threads", "2", "--io-timeout", "1"}));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(list.port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    std::vector<int> stalled;
    for (int i = 0; i < 2; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        const char half[] = "POST /register HTTP/1.1\r\nContent-Length: 900\r\n\r\n{\"po";
        send(fd, half, sizeof half - 1, MSG_NOSIGNAL);
        stalled.push_back(fd);
    }
    EXPECT_EQ(list.get("/serverlist.json").status, 200);  // waits at most the timeout
    for (int fd : stalled) {
        pollfd p = {fd, POLLIN, 0};
        char data[256];
        ASSERT_GT(poll(&p, 1, 5000), 0);
        ssize_t n = recv(fd, data, sizeof data, 0);
        std::string reply(data, n > 0 ? static_cast<size_t>(n) : 0);
        // Closed, or refused: never taken as a registration.
        EXPECT_TRUE(n <= 0 || reply.rfind("HTTP/1.1 4", 0) == 0) << reply;
        close(fd);
    }
}

// The threads of both sides at once, in one process (the ThreadSanitizer build runs this): the
// game thread serving and catching the token, the registration worker posting, the list's HTTP
// workers registering, and readers of the list.
TEST(ServerRegistration, ConcurrentRegistrationTokensAndReaders) {
    ListConfig list_config;
    list_config.bind = "127.0.0.1";
    list_config.port = 0;
    list_config.udp_port = 0;
    list_config.allow_private = true;
    std::unique_ptr<ListService> list = list_service_start(list_config);
    ASSERT_TRUE(list);
    sv::ServerConfig config;
    config.port = 0;
    config.bind_address = "127.0.0.1";
    config.lan = false;
    config.register_period = 1;
    config.register_urls = {"http://127.0.0.1:" + std::to_string(list->port)};
    std::unique_ptr<sv::Server> server = sv::sv_server_create(config);
    ASSERT_TRUE(server);
    std::string identifier = loopback_identifier(server->config.port);
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done)
            http_call(list->port, "GET", "/servers.json", "");
    });
    bool listed = wait_until(10, [&] {
        sv::sv_server_service(server.get(), 5);
        return list_document(list->registry.get(), false).find(identifier) != std::string::npos;
    });
    EXPECT_TRUE(listed);
    sv::sv_server_shutdown(server.get());  // deletes itself from the list on the way
    EXPECT_EQ(list_document(list->registry.get(), false).find(identifier), std::string::npos);
    done = true;
    reader.join();
    list_service_stop(list.get());
}

TEST(ServerRegistration, RegisterOptionsOnTheCommandLineAndInTheFile) {
    TestDir files(TestDir::STAY);
    std::string ini =
        files.write("server.ini", "register = http://file.example:32880\nregister_period = 20\n");
    struct Case {
        std::vector<const char*> args;
        bool ok;
        std::vector<std::string> urls;
        double period;
    };
    const Case cases[] = {
        {{}, true, {}, 15},
        {{"--register", "http://a:1", "--register", "https://b"}, true, {"http://a:1", "https://b"}, 15},
        {{"--config", ini.c_str()}, true, {"http://file.example:32880"}, 20},
        {{"--config", ini.c_str(), "--register", "no"}, true, {}, 20},
        {{"--config", ini.c_str(), "--register", "no", "--register", "http://c"}, true, {"http://c"}, 20},
        {{"--register", "ftp://a"}, false, {}, 15},
        {{"--register", "list.example"}, false, {}, 15},
        {{"--register-period", "0"}, false, {}, 15},
    };
    log_set_quiet(true);
    for (const Case& c : cases) {
        sv::ServerConfig config;
        std::vector<const char*> argv = {"cragfire-server"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        bool ok =
            sv::sv_config_load(&config, static_cast<int>(argv.size()), argv.data()) == sv::SERVER_CONFIG_OK;
        EXPECT_EQ(ok, c.ok) << (c.args.empty() ? "(none)" : c.args.back());
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(config.register_urls, c.urls);
        EXPECT_EQ(config.register_period, c.period);
    }
    log_set_quiet(false);
}
