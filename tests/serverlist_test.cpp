// Server list, version check and news: JSON readers, sort orders, ping results, and the whole
// refresh against the loopback HTTP server.
#include "serverlist.h"

#include <gtest/gtest.h>
#include <lodepng.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "http.h"
#include "log.h"
#include "loopback.h"
#include "ping.h"
#include "window.h"

namespace {

Server make(const char* name, int players, int ping, const char* country = "DE", int max = 32) {
    Server s{};
    snprintf(s.name, sizeof s.name, "%s", name);
    s.players_current = players;
    s.players_max = max;
    s.ping = ping;
    snprintf(s.country, sizeof s.country, "%s", country);
    snprintf(s.identifier, sizeof s.identifier, "cgf://%s", name);
    return s;
}

// Puts `list` into the module's array (as a received list would). Plain arrays throughout:
// the dedicated server, linked into the same test binary, has a type of the same name.
template <size_t N> void set_servers(const Server (&list)[N]) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    servers = static_cast<Server*>(realloc(servers, N * sizeof(Server)));
    memcpy(servers, list, N * sizeof(Server));
    server_count = (int)N;
}

std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    std::vector<std::string> out;
    for (int k = 0; k < server_count; k++)
        out.push_back(servers[k].name);
    return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (unsigned char b : bytes) {
        bits = bits << 8 | b;
        for (count += 8; count >= 6; count -= 6)
            out += alphabet[(bits >> (count - 6)) & 63];
    }
    if (count > 0)
        out += alphabet[(bits << (6 - count)) & 63];
    while (out.size() % 4)
        out += '=';
    return out;
}

// A 2 x 1 PNG: a red and a blue pixel.
std::string png_base64() {
    unsigned char pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    unsigned char* png = nullptr;
    size_t size = 0;
    lodepng_encode32(&png, &size, pixels, 2, 1);
    std::string out = base64(std::vector<unsigned char>(png, png + size));
    free(png);
    return out;
}

TEST(ServerList, DefaultOrderPutsLocalServersFirstThenPlayersPingAndName) {
    const Server list[] = {
        make("b", 5, 80),      make("a", 5, 80),          make("lan", 0, 120, "LAN"),
        make("full", 12, 200), make("unmeasured", 5, -1),
    };
    set_servers(list);
    serverlist_sort(server_compare_default);
    EXPECT_EQ(names(), (std::vector<std::string>{"lan", "full", "unmeasured", "a", "b"}));
}

TEST(ServerList, ColumnOrdersSortOnceByTheirKey) {
    Server list[] = {make("m", 3, 50), make("z", 9, 10), make("a", 1, 300)};
    strcpy(list[0].map, "hills");
    strcpy(list[1].map, "arena");
    strcpy(list[2].map, "cliffs");
    strcpy(list[0].game_mode, "tc");
    strcpy(list[1].game_mode, "ctf");
    strcpy(list[2].game_mode, "babel");
    struct Case {
        int (*compare)(const void*, const void*);
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {server_compare_players, {"z", "m", "a"}}, {server_compare_name, {"a", "m", "z"}},
        {server_compare_map, {"z", "a", "m"}},     {server_compare_mode, {"a", "z", "m"}},
        {server_compare_ping, {"z", "m", "a"}},
    };
    for (const Case& c : cases) {
        set_servers(list);
        serverlist_sort(c.compare);
        EXPECT_EQ(names(), c.order) << c.order[0];
    }
}

TEST(ServerList, PingResultsRoundUpToWholeMillisecondsAndResort) {
    struct Case {
        float seconds;
        int ping;
    };
    const Case cases[] = {{0.030f, 30}, {0.0301f, 31}, {0.12f, 120}, {0.0004f, 1}, {0, 0}};
    for (const Case& c : cases) {
        const Server two[] = {make("x", 1, -1), make("y", 1, 50)};
        set_servers(two);
        serverlist_ping_result(nullptr, c.seconds, "cgf://y");
        std::lock_guard<std::mutex> lock(serverlist_lock);
        EXPECT_EQ(servers[0].ping, -1);  // x, still unmeasured, sorts first
        EXPECT_EQ(servers[1].ping, c.ping) << c.seconds;
    }
    // An identifier that matches nothing changes no ping but sorts the list all the same.
    const Server equal[] = {make("b", 1, 10), make("a", 1, 10)};
    set_servers(equal);
    serverlist_ping_result(nullptr, 0.5f, "cgf://nowhere");
    EXPECT_EQ(names(), (std::vector<std::string>{"a", "b"}));
    // A local server is appended (and sorts first); the player count stays as received.
    player_count = 2;
    Server lan = make("lan", 4, 120, "LAN");
    serverlist_ping_result(&lan, 0.12f, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"lan", "a", "b"}));
    EXPECT_EQ(player_count, 2);
    // A listed server that also answered the LAN query is there twice: both get the ping.
    Server listed = make("listed", 4, -1), local = make("local", 0, 5, "LAN");
    strcpy(local.identifier, listed.identifier);
    const Server twice[] = {local, listed};
    set_servers(twice);
    serverlist_ping_result(nullptr, 0.125f, listed.identifier);
    std::lock_guard<std::mutex> lock(serverlist_lock);
    EXPECT_EQ(servers[0].ping, 125);
    EXPECT_EQ(servers[1].ping, 125);
}

TEST(ServerList, ParsingReadsMembersCutsTextsAndDefaultsMissingOnes) {
    const char* json = R"([
        {"name": "A very long server name that goes on and on", "players_current": 7.9,
         "players_max": 32, "map": "a map name of more than twenty", "game_mode": "ctf-long-mode",
         "identifier": "cgf://16777343:32887", "country": "DEU"},
        {"players_current": -1, "name": 12},
        "not an object"
    ])";
    Server* list = nullptr;
    int players = 0;
    ASSERT_EQ(serverlist_parse(json, (unsigned)strlen(json), &list, &players), 3);
    EXPECT_STREQ(list[0].name, "A very long server name that go");
    EXPECT_STREQ(list[0].map, "a map name of more t");
    EXPECT_STREQ(list[0].game_mode, "ctf-lon");
    EXPECT_STREQ(list[0].identifier, "cgf://16777343:32887");
    EXPECT_STREQ(list[0].country, "DEU");
    EXPECT_EQ(list[0].players_current, 7);
    EXPECT_EQ(list[0].ping, -1);
    EXPECT_STREQ(list[1].name, "");  // not a string
    EXPECT_EQ(list[1].players_current, -1);
    EXPECT_EQ(list[1].players_max, 0);
    EXPECT_STREQ(list[2].identifier, "");
    EXPECT_EQ(players, 6);

    // Claimed player counts add up without overflowing.
    const char* huge =
        R"([{"players_current": 2147483647}, {"players_current": 1e12}, {"players_current": -5}])";
    players = 0;
    ASSERT_EQ(serverlist_parse(huge, (unsigned)strlen(huge), &list, &players), 3);
    EXPECT_EQ(players, 2147483642);
    for (const char* other : {"{}", "[]", "not json", "", "[1, 2"}) {
        players = 0;
        EXPECT_EQ(serverlist_parse(other, (unsigned)strlen(other), &list, &players), 0) << other;
    }
    free(list);
}

TEST(ServerList, Base64DecodesUpToThePadding) {
    struct Case {
        const char* text;
        std::string decoded;
    };
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVs\nbG8h", "hello!"},  // a line break is skipped
        {"aGk=ignored", "hi"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string buffer = c.text;
        int n = serverlist_base64_decode(buffer.data());
        EXPECT_EQ(std::string(buffer.data(), n), c.decoded) << c.text;
    }
}

TEST(ServerList, NewsItemsKeepOrderAndDecodeTheirPictures) {
    std::string json = R"([{"caption": "With picture", "url": "cgf://16777343:32887", "tilesize": 1.5,
                            "color": 65280, "image": ")" +
                       png_base64() + R"("},
                           {"caption": "No picture", "url": "http://example.com/", "tilesize": 2},
                           {"caption": "Broken picture", "image": "bm90IGEgcG5n"}])";
    ASSERT_EQ(serverlist_news_parse(json.c_str(), (unsigned)json.size(), false), 3);
    const NewsItem* first = &news_first;
    EXPECT_STREQ(first->caption, "With picture");
    EXPECT_STREQ(first->url, "cgf://16777343:32887");
    EXPECT_FLOAT_EQ(first->tile_size, 1.5f);
    EXPECT_EQ(first->color, 65280);
    ASSERT_EQ(first->texture.width, 2);
    ASSERT_EQ(first->texture.height, 1);
    const unsigned char* rgba = reinterpret_cast<const unsigned char*>(first->texture.pixels);
    EXPECT_EQ(std::vector<int>(rgba, rgba + 8), (std::vector<int>{255, 0, 0, 255, 0, 0, 255, 255}));
    const NewsItem* second = first->next;
    ASSERT_TRUE(second);
    EXPECT_STREQ(second->caption, "No picture");
    EXPECT_EQ(second->texture.width, 0);
    EXPECT_EQ(second->texture.pixels, nullptr);
    ASSERT_TRUE(second->next);
    EXPECT_STREQ(second->next->caption, "Broken picture");
    EXPECT_EQ(second->next->texture.pixels, nullptr);
    EXPECT_EQ(second->next->next, nullptr);
    EXPECT_EQ(serverlist_news_parse("{}", 2, false), 0);
    EXPECT_STREQ(news_first.caption, "");
}

TEST(ServerList, UrlSettingsSplitAtBlanks) {
    struct Case {
        const char* text;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"http://a/serverlist.json", {"http://a/serverlist.json"}},
        {"  http://a/x \t https://b/y\r\n", {"http://a/x", "https://b/y"}},
        {"", {}},
        {" \t ", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> urls;
        serverlist_split_urls(c.text, &urls);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
    // However many a setting names, no more than the limit are tried.
    std::string many;
    for (int k = 0; k < 40; k++)
        many += "http://127.0.0.1:1/" + std::to_string(k) + " ";
    std::vector<std::string> urls = {"http://first/"};
    serverlist_split_urls(many.c_str(), &urls);
    ASSERT_EQ(urls.size(), (size_t)SERVERLIST_URL_LIMIT);
    EXPECT_EQ(urls[0], "http://first/");
    EXPECT_EQ(urls[1], "http://127.0.0.1:1/0");
}

// The whole refresh against the loopback HTTP server.
struct ServerListRefresh : ::testing::Test {
    LoopbackHttp http;
    TestDir cache{TestDir::STAY};
    std::string cache_file = cache.file("serverlist.json");

    void SetUp() override {
        // A refresh keeps what is shown: each test starts from an empty table.
        serverlist_reset();
        serverlist_cache_path = cache_file.c_str();
        ASSERT_TRUE(http.start());
        if (!list_is_ready(&config_entries))
            list_init(&config_entries, sizeof(IniEntry));
        config_set("client", SERVERLIST_URL_KEY, http.url("/serverlist.json").c_str());
        config_set("client", SERVERLIST_VERSION_URL_KEY, http.url("/cf/version/").c_str());
        config_set("client", SERVERLIST_NEWS_URL_KEY, http.url("/cf/news/").c_str());
    }
    void TearDown() override {
        for (const char* key : {SERVERLIST_URL_KEY, SERVERLIST_VERSION_URL_KEY, SERVERLIST_NEWS_URL_KEY})
            config_set("client", key, "http://127.0.0.1:1/");
        for (const char* key : {"serverlist_url_2", SERVERLIST_CA_FILE_KEY, SERVERLIST_TIMEOUT_KEY})
            config_set("client", key, "");
        serverlist_reset();
        http_settings = HttpSettings{"", HTTP_TIMEOUT_MS, HTTP_RESPONSE_LIMIT, HTTP_REDIRECT_LIMIT};
    }
    // Refreshes and polls until every request is done (bounded).
    void refresh() {
        serverlist_refresh();
        for (int i = 0; i < 5000; i++) {
            serverlist_poll();
            if (!serverlist_request && !serverlist_version_request && !serverlist_news_request)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        FAIL() << "requests still pending";
    }
};

TEST_F(ServerListRefresh, FetchesSortsAndCountsTheList) {
    http.root.write("serverlist.json", R"([
        {"name": "Quiet", "players_current": 0, "players_max": 32, "identifier": "cgf://16777343:40001",
         "country": "FR", "map": "hills", "game_mode": "ctf"},
        {"name": "Busy", "players_current": 20, "players_max": 32, "identifier": "cgf://16777343:40002",
         "country": "DE", "map": "arena", "game_mode": "tc"},
        {"name": "Middle", "players_current": 8, "players_max": 16, "identifier": "cgf://16777343:40003",
         "country": "US", "map": "cliffs", "game_mode": "ctf"}])");
    http.root.write("cf/version/index.html", "v0.1.4");
    strcpy(serverlist_address, "typed");
    refresh();
    EXPECT_EQ(names(), (std::vector<std::string>{"Busy", "Middle", "Quiet"}));
    EXPECT_EQ(player_count, 28);
    EXPECT_FALSE(version_outdated);
    EXPECT_STREQ(serverlist_address, "");  // entering the list clears the address box
    EXPECT_FALSE(news_loaded);             // no news page here: 404
}

TEST_F(ServerListRefresh, VersionWithTrailingNewlineCountsAsNewer) {
    struct Case {
        const char* body;
        bool outdated;
    };
    const Case cases[] = {{"v0.1.4", false}, {"v0.1.4\n", true}, {"v0.1.5", true}, {"v0.1", true}};
    http.root.write("serverlist.json", "[]");
    for (const Case& c : cases) {
        http.root.write("cf/version/index.html", c.body);
        refresh();
        EXPECT_EQ(version_outdated, c.outdated) << c.body;
    }
    // A failed version request shows no notice.
    remove(http.root.file("cf/version/index.html").c_str());
    remove(http.root.file("cf/version").c_str());  // else a directory listing is served
    refresh();
    EXPECT_FALSE(version_outdated);
}

// Pictures become GL textures here, so this list has none (decoding is tested above).
TEST_F(ServerListRefresh, NewsLoadsOnceAndIsNotFetchedAgain) {
    http.root.write("serverlist.json", "[]");
    http.root.write("cf/news/index.html", R"([{"caption": "First", "tilesize": 1}, {"caption": "Second"}])");
    refresh();
    ASSERT_TRUE(news_loaded);
    EXPECT_STREQ(news_first.caption, "First");
    ASSERT_TRUE(news_first.next);
    EXPECT_STREQ(news_first.next->caption, "Second");
    http.root.write("cf/news/index.html", R"([{"caption": "Changed"}])");
    refresh();
    EXPECT_STREQ(news_first.caption, "First");
}

// Several list services: the first in order that answers with a list gives it; dead ones,
// errors and bodies that are no list pass on to the next.
TEST_F(ServerListRefresh, SeveralUrlsTakeTheFirstThatAnswersWithAList) {
    http.root.write("serverlist.json", R"([{"name": "Good"}])");
    http.root.write("other.json", R"([{"name": "Other"}])");
    http.root.write("page.html", "<html>a portal page</html>");
    http.root.write("cf/version/index.html", "v0.1.4");
    std::string good = http.url("/serverlist.json");
    struct Case {
        std::string first_key;
        std::string second_key;  // serverlist_url_2
        const char* listed;
    };
    const Case cases[] = {
        {"http://127.0.0.1:1/serverlist.json " + good, "", "Good"},
        {http.url("/missing.json") + " " + good, "", "Good"},
        {http.url("/page.html") + "  " + good, "", "Good"},
        {"not-a-url " + good, "", "Good"},
        {"http://127.0.0.1:1/serverlist.json", good, "Good"},
        {good + " " + http.url("/other.json"), "", "Good"},
        {http.url("/other.json"), good, "Other"},
    };
    for (const Case& c : cases) {
        config_set("client", SERVERLIST_URL_KEY, c.first_key.c_str());
        config_set("client", "serverlist_url_2", c.second_key.c_str());
        refresh();
        EXPECT_EQ(names(), std::vector<std::string>{c.listed}) << c.first_key << " | " << c.second_key;
        EXPECT_FALSE(serverlist_list_old);
    }
}

// The list over HTTPS from a server whose certificate the test made, trusted through the
// setting; without it the certificate is refused and the list stays empty.
TEST_F(ServerListRefresh, HttpsListNeedsATrustedCertificate) {
    LoopbackTls tls;
    ASSERT_TRUE(tls.start());
    tls.root.write("serverlist.json", R"([{"name": "Secure", "players_current": 3, "players_max": 8,
                                           "identifier": "cgf://16777343:40001", "country": "NL"}])");
    config_set("client", SERVERLIST_URL_KEY, tls.url("/serverlist.json").c_str());
    {
        LogCapture log;
        refresh();
        EXPECT_EQ(names(), std::vector<std::string>{});
        EXPECT_TRUE(log.has("http: certificate of " + tls.url("/serverlist.json") + " refused"))
            << log.text();
    }
    config_set("client", SERVERLIST_CA_FILE_KEY, tls.authority().c_str());
    refresh();
    EXPECT_EQ(names(), std::vector<std::string>{"Secure"});
    EXPECT_EQ(player_count, 3);
}

// A list service that accepts and then says nothing: the request fails after the configured
// time and the next URL gives the list.
TEST_F(ServerListRefresh, StalledServiceTimesOutAndTheNextOneAnswers) {
    int port = 0;
    int silent = loopback_silent_listener(&port);
    http.root.write("serverlist.json", R"([{"name": "Patient"}])");
    std::string urls =
        "http://127.0.0.1:" + std::to_string(port) + "/serverlist.json " + http.url("/serverlist.json");
    config_set("client", SERVERLIST_URL_KEY, urls.c_str());
    config_set("client", SERVERLIST_TIMEOUT_KEY, "0.3");
    LogCapture log;
    refresh();
    EXPECT_EQ(names(), std::vector<std::string>{"Patient"});
    EXPECT_TRUE(log.has("timed out after 300 ms")) << log.text();
    close(silent);
}

float test_now = 0;
float test_clock() {
    return test_now;
}

// Each answered list is saved; when no service answers, the saved one is shown, marked old,
// until a retry gets a list again.
TEST_F(ServerListRefresh, LastGoodListShownMarkedOldWhileNoServiceAnswers) {
    serverlist_clock = test_clock;
    serverlist_retry_seconds = 5;
    test_now = 100;
    const char* list = R"([{"name": "Saved", "players_current": 4, "players_max": 16,
                            "identifier": "cgf://16777343:40001", "country": "FR"}])";
    http.root.write("serverlist.json", list);
    refresh();
    ASSERT_EQ(names(), std::vector<std::string>{"Saved"});
    EXPECT_FALSE(serverlist_list_old);
    EXPECT_EQ(cache.read("serverlist.json"), list);
    // Written through a temporary file renamed over it: nothing else is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache.path()),
                            std::filesystem::directory_iterator()),
              1);

    // Every service down: the saved list, marked old, with its counts.
    config_set("client", SERVERLIST_URL_KEY, "http://127.0.0.1:1/serverlist.json");
    config_set("client", "serverlist_url_2", http.url("/gone.json").c_str());
    {
        LogCapture log;
        refresh();
        EXPECT_EQ(names(), std::vector<std::string>{"Saved"});
        EXPECT_TRUE(serverlist_list_old);
        EXPECT_EQ(player_count, 4);
        EXPECT_TRUE(log.has("showing the saved list (old): 1 servers, 4 players")) << log.text();
    }
    // The retry after the pause keeps it shown while it asks again, and a list that comes
    // back replaces it (without a refresh by the player).
    config_set("client", "serverlist_url_2", http.url("/serverlist.json").c_str());
    http.root.write("serverlist.json", R"([{"name": "Fresh"}])");
    test_now = 104;
    serverlist_poll();
    EXPECT_EQ(serverlist_request, nullptr);  // not yet
    test_now = 105;
    serverlist_poll();
    ASSERT_NE(serverlist_request, nullptr);
    EXPECT_EQ(names(), std::vector<std::string>{"Saved"});
    for (int i = 0; i < 5000 && serverlist_request; i++) {
        serverlist_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(names(), std::vector<std::string>{"Fresh"});
    EXPECT_FALSE(serverlist_list_old);
    EXPECT_EQ(cache.read("serverlist.json"), R"([{"name": "Fresh"}])");
}

// A saved file that is damaged, empty or no list shows nothing (and no service answers).
TEST_F(ServerListRefresh, DamagedSavedListShowsNothing) {
    config_set("client", SERVERLIST_URL_KEY, "http://127.0.0.1:1/serverlist.json");
    for (const char* saved : {"[{\"name\": \"cut", "", "{\"name\": \"object\"}", "[]"}) {
        cache.write("serverlist.json", saved);
        refresh();
        EXPECT_EQ(names(), std::vector<std::string>{}) << saved;
        EXPECT_FALSE(serverlist_list_old) << saved;
    }
    remove(cache_file.c_str());
    refresh();
    EXPECT_EQ(names(), std::vector<std::string>{});
}

// A refresh that gets no list keeps what is shown and says so; an empty list is a list.
TEST_F(ServerListRefresh, FailedRefreshKeepsTheListShownAndSaysSo) {
    http.root.write("cf/version/index.html", "v0.1.4");
    struct Case {
        const char* body;  // null: 404
        std::vector<std::string> shown;
        bool failed;
    };
    const Case cases[] = {{nullptr, {"stale"}, true},
                          {"{\"not\": \"a list\"}", {"stale"}, true},
                          {"garbage", {"stale"}, true},
                          {"[]", {}, false}};
    for (const Case& c : cases) {
        const Server stale[] = {make("stale", 3, 10)};
        set_servers(stale);
        remove(http.root.file("serverlist.json").c_str());
        if (c.body)
            http.root.write("serverlist.json", c.body);
        refresh();
        EXPECT_EQ(names(), c.shown) << (c.body ? c.body : "404");
        EXPECT_EQ(serverlist_refresh_failed, c.failed) << (c.body ? c.body : "404");
    }
}

float steady_seconds() {
    using namespace std::chrono;
    return duration<float>(steady_clock::now().time_since_epoch()).count();
}

// The ping service pointed at one dedicated server's LAN port on loopback, for one test.
struct LanPing {
    explicit LanPing(int lan_port) {
        config_set("client", PING_LAN_ADDRESS_KEY, "127.0.0.1");
        ping_clock = steady_seconds;
        ping_lan_port_first = lan_port;
        ping_lan_port_count = 1;
        started = ping_init() == 1;
    }
    ~LanPing() {
        ping_deinit();
        ping_clock = win_clock;
        ping_lan_port_first = PING_LAN_PORT_FIRST;
        ping_lan_port_count = PING_LAN_PORT_COUNT;
    }
    bool started;
};

std::vector<Server> listed_servers() {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    return std::vector<Server>(servers, servers + server_count);
}

// With no list server to reach, the browser still shows the server on this machine, once, and
// again after a refresh (the LAN query is sent only once a run).
TEST_F(ServerListRefresh, LocalServerShownWithoutListServerAndAfterRefresh) {
    if (!DedicatedServer::available())
        GTEST_SKIP() << "no cragfire-server built";
    DedicatedServer server;
    ASSERT_TRUE(server.start("Loop server"));
    if (!server.lan_port)
        GTEST_SKIP() << "every LAN port is taken by other servers";
    config_set("client", SERVERLIST_URL_KEY, "http://127.0.0.1:1/serverlist.json");
    LanPing lan(server.lan_port);
    ASSERT_TRUE(lan.started);
    for (int pass = 0; pass < 2; pass++) {
        serverlist_refresh();
        std::vector<Server> got;
        for (int i = 0; i < 3000 && got.empty(); i++) {
            serverlist_poll();
            got = listed_servers();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_FALSE(got.empty()) << "pass " << pass << ": the local server is not listed";
        // Later reports of the same server (each new batch repeats them) do not add a row.
        serverlist_ping_result(&got[0], 0.01f, nullptr);
        got = listed_servers();
        ASSERT_EQ(got.size(), 1u) << "pass " << pass;
        EXPECT_STREQ(got[0].name, "Loop server");
        EXPECT_STREQ(got[0].country, "LAN");
    }
}

// The list as the browser gets it from our own server: the listed entry measured by its
// "HELLO", and the same server's LAN answer appended with country "LAN", first in the order.
// The local entry holds the same identifier, so the ping must reach the listed one as well.
TEST_F(ServerListRefresh, ConcurrentPingAndLanReplyOfOurServerReachTheList) {
    if (!DedicatedServer::available())
        GTEST_SKIP() << "no cragfire-server built";
    DedicatedServer server;
    ASSERT_TRUE(server.start("Loop server"));
    if (!server.lan_port)
        GTEST_SKIP() << "every LAN port is taken by other servers";
    std::string ours = "cgf://16777343:" + std::to_string(server.port);
    int silent = loopback_free_udp_port();
    http.root.write("serverlist.json", R"([
        {"name": "Silent", "players_current": 9, "players_max": 16, "identifier": "cgf://16777343:)" +
                                           std::to_string(silent) + R"(", "country": "FR"},
        {"name": "Loop server", "players_current": 3, "players_max": 32, "identifier": ")" +
                                           ours + R"(", "country": "DE"}])");
    http.root.write("cf/version/index.html", "v0.1.4");
    LanPing lan(server.lan_port);
    ASSERT_TRUE(lan.started);
    refresh();
    std::vector<Server> got;
    for (int i = 0; i < 3000; i++) {
        got = listed_servers();
        if (got.size() == 3 && got[2].ping >= 0)  // the listed entry, last by players
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_STREQ(got[0].country, "LAN");
    EXPECT_STREQ(got[0].name, "Loop server");
    EXPECT_EQ(got[0].identifier, ours);
    EXPECT_GE(got[0].ping, 0);
    EXPECT_STREQ(got[1].name, "Silent");  // then by players: 9 before 3
    EXPECT_EQ(got[1].ping, -1);
    EXPECT_STREQ(got[2].name, "Loop server");
    EXPECT_STREQ(got[2].country, "DE");
    EXPECT_GE(got[2].ping, 0);
    EXPECT_EQ(player_count, 12);  // the local entry adds no players
}

}  // namespace
