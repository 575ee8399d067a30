#pragma once
// The list service's rules, apart from HTTP: reading a game server's registration, the proof
// of its port by a UDP token, the bounds on what one address may do, expiry, and the two JSON
// documents it publishes. The HTTP side (list_service) only hands bodies and peer addresses in.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "list_store.h"

// Bounds on what comes from outside.
constexpr size_t LIST_BODY_MAX = 16384;      // bytes of a request body
constexpr size_t LIST_NAME_MAX = 31;         // bytes of a server name
constexpr size_t LIST_MAP_MAX = 20;          // bytes of a map name
constexpr size_t LIST_MODE_MAX = 7;          // bytes of a game mode
constexpr size_t LIST_VERSION_MAX = 31;      // bytes of a version text
constexpr size_t LIST_PLAYER_NAME_MAX = 31;  // bytes of a player's name
constexpr size_t LIST_TEAM_NAME_MAX = 15;    // bytes of a player's team name (optional)
constexpr int LIST_PLAYERS_MAX = 256;        // players in one registration, and the largest maximum
constexpr size_t LIST_PROTOCOLS_MAX = 8;     // accepted protocol versions, each 0..255
constexpr size_t LIST_TOKENS_MAX = 16;       // tokens carried in one registration
constexpr size_t LIST_SECRET_MIN = 16, LIST_SECRET_MAX = 64;  // letters and digits
constexpr int LIST_JSON_DEPTH_MAX = 4;                        // nesting of a registration body

// The datagram that proves a port: this text and LIST_TOKEN_LENGTH hex digits.
constexpr const char* LIST_TOKEN_PREFIX = "CGFTOKEN";
constexpr size_t LIST_TOKEN_LENGTH = 32;

struct ListConfig {
    int port = 32880;              // HTTP
    int udp_port = -1;             // where tokens come from; -1: the HTTP port
    std::string bind = "0.0.0.0";  // IPv4 address of the HTTP socket
    std::string udp_bind;          // of the token socket; empty: `bind` (behind a proxy the
                                   // HTTP side binds loopback, the tokens must reach out)
    bool allow_private = false;    // list loopback, private and link-local addresses
    std::string redis;             // empty: this process keeps the list
    double expiry = 45;            // seconds after the last valid registration (tests: shorter)
    int max_servers = 5000;        // listed and waiting, all addresses
    int max_servers_per_address = 16;
    int registrations_per_minute = 120;  // per address, registrations and deletes together
    double cache_seconds = 1;            // how long a shared (Redis) list is reused before reading again
    int max_age = 5;                     // Cache-Control max-age of the published lists
    std::string geoip;                   // a MaxMind DB (country) file; empty: no countries
    std::string version_file;            // served at /cf/version/
    std::string news_file;               // served at /cf/news/
    std::vector<std::string> trusted_proxies;  // peers whose X-Real-IP names the real client
    std::string log_file;                      // dated copy of the log
    int threads = 16;                          // HTTP worker threads
    int io_timeout = 5;  // seconds a peer may stall mid-request or idle between requests
};

enum ListConfigResult {
    LIST_CONFIG_OK = 0,
    LIST_CONFIG_HELP = 1,     // print the usage, exit 0
    LIST_CONFIG_VERSION = 2,  // print the version, exit 0
    LIST_CONFIG_ERROR = 3,    // a message was logged; exit 1
};

// Reads "--config FILE" (INI, section [list]) first, then the command line over it.
ListConfigResult list_config_load(ListConfig* config, int argc, const char* const* argv);
// One option by its file name (the command line uses "--" and dashes for underscores).
bool list_config_set(ListConfig* config, const std::string& key, const std::string& value);
const char* list_config_usage();

struct ListPlayer {
    std::string name;
    int score = 0;
    std::string team;  // empty when the server did not say
};

struct ListInfo {
    std::string name, map, game_mode, version;
    int players_current = 0, players_max = 0;
    std::vector<int> protocols;
    bool password = false;
    std::vector<ListPlayer> players;
};

struct ListRegistration {
    int port = 0;
    std::string secret;
    int64_t serial = 0;
    std::vector<std::string> tokens;
    ListInfo info;
};

// Reads a registration body (with `need_info` false: a delete, port and secret only). False,
// with the reason in *error, for anything outside the bounds above.
bool list_registration_parse(const char* body, size_t length, bool need_info, ListRegistration* out,
                             std::string* error);

// IPv4 text to a host number in network order; false for anything else (IPv6 included).
bool list_address_parse(const std::string& text, uint32_t* host);
// Loopback, private, link-local, shared, multicast, reserved or "this network".
bool list_address_private(uint32_t host);
// The identifier clients join: "cgf://", the host as a number with the first octet in the
// lowest byte, ":" and the port.
std::string list_identifier(uint32_t host, int port);

struct ListGeo;

struct ListRegistry {
    ListConfig config;
    std::unique_ptr<ListStore> store;
    int udp_socket = -1;  // tokens leave from here; -1: none sent (tests of the rules alone)
    ListGeo* geo = nullptr;
    std::mutex cache_lock;
    struct Cached {
        std::string text;
        uint64_t generation = 0;
        double made = -1;
    } cache[2];  // the plain list and the full one
    ~ListRegistry();
};

struct ListAnswer {
    int status = 200;
    std::string body;  // JSON
};

// Opens the store (memory or Redis), the GeoIP database and the token socket as configured.
// nullptr, with a logged error, when one of them fails.
std::unique_ptr<ListRegistry> list_registry_create(const ListConfig& config, bool open_udp);
// POST /register from `peer` (IPv4 text): lists, refreshes, or starts the token proof.
ListAnswer list_register(ListRegistry* registry, const std::string& peer, const std::string& body);
// DELETE /register: removes the server of `peer` at the body's port when the secret matches.
ListAnswer list_unregister(ListRegistry* registry, const std::string& peer, const std::string& body);
// The published documents: `full` false gives the client's array, true the richer object.
std::string list_document(ListRegistry* registry, bool full);
