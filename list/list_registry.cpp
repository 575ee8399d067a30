/*
 * Decides which servers are listed and renders the list as JSON. Registering and unregistering
 * both pass admit, which normalises and rate-limits the address, then the body parser, before they
 * touch a server's record. A new server is first kept under a "pend:" key while a random token
 * goes by UDP to the port it claims; a later registration with that token and the same secret
 * moves it to a "srv:" key. Records expire unless they are renewed by further registrations.
 * list_document builds its text from the "srv:" records and caches it under cache_lock.
 */
#include "list_registry.h"

#include <arpa/inet.h>
#include <cJSON.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

#include "log.h"

// The registry holds one of these only after MMDB_open succeeded; a null geo means that no
// countries are looked up.
struct ListGeo {
    MMDB_s db;
};

namespace {

// Deletes the whole tree, so an item that has been added to another tree must no longer be held by
// a Json.
struct JsonFree {
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonFree>;

// Steady time, so that setting the system clock cannot make the cached list look younger or older.
// Only differences between two values mean anything.
double now_seconds() {
    using namespace std::chrono;
    return duration_cast<duration<double>>(steady_clock::now().time_since_epoch()).count();
}

// Counts nested arrays and objects, the item itself included: a plain number gives 0, [] gives 1
// and {"info":{"players":[{}]}} gives 4.
int depth_of(const cJSON* item) {
    int deepest = 0;
    for (const cJSON* c = item ? item->child : nullptr; c; c = c->next)
        deepest = std::max(deepest, depth_of(c));
    return item && (cJSON_IsArray(item) || cJSON_IsObject(item)) ? deepest + 1 : deepest;
}

// A whole number in [low, high].
bool whole(const cJSON* item, double low, double high, int64_t* out) {
    // A missing member arrives as null and is refused here too, so callers need no check of their
    // own.
    if (!cJSON_IsNumber(item))
        return false;
    // cJSON keeps numbers as doubles: 3.0 passes and 3.5 does not. The range is checked before the
    // cast, because converting a double that does not fit is undefined.
    double v = item->valuedouble;
    if (!std::isfinite(v) || v != std::floor(v) || v < low || v > high)
        return false;
    *out = static_cast<int64_t>(v);
    return true;
}

// A string member of at most `limit` bytes without control characters; `need` false lets it
// be missing (empty).
bool text(const cJSON* object, const char* key, size_t limit, bool need, std::string* out,
          std::string* error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // Only a missing member may be optional; a JSON null is present but not a string, and is
    // refused below.
    if (!item) {
        if (need)
            *error = std::string("no \"") + key + "\"";
        out->clear();
        return !need;
    }
    if (!cJSON_IsString(item)) {
        *error = std::string("\"") + key + "\" is not a string";
        return false;
    }
    // The limit counts bytes, not characters: an accented letter in UTF-8 takes two or more.
    size_t n = strlen(item->valuestring);
    if (n > limit) {
        *error = std::string("\"") + key + "\" is longer than " + std::to_string(limit) + " bytes";
        return false;
    }
    // The cast matters where char is signed: the bytes of non-ASCII UTF-8 would be negative, hence
    // below 32, and such names would be refused.
    for (size_t i = 0; i < n; i++)
        if (static_cast<unsigned char>(item->valuestring[i]) < 32) {
            *error = std::string("\"") + key + "\" holds a control character";
            return false;
        }
    out->assign(item->valuestring, n);
    return true;
}

// isalnum is undefined for negative values other than EOF, hence the cast. A low of 1 or more also
// refuses the empty string.
bool alnum_text(const std::string& s, size_t low, size_t high) {
    if (s.size() < low || s.size() > high)
        return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Fills *out step by step and stops at the first fault, so on false the contents are incomplete.
// Protocols and players are appended, so *out must start empty.
bool parse_info(const cJSON* info, ListInfo* out, std::string* error) {
    if (!cJSON_IsObject(info)) {
        *error = "no \"info\" object";
        return false;
    }
    if (!text(info, "name", LIST_NAME_MAX, true, &out->name, error) ||
        !text(info, "map", LIST_MAP_MAX, true, &out->map, error) ||
        !text(info, "game_mode", LIST_MODE_MAX, true, &out->game_mode, error) ||
        !text(info, "version", LIST_VERSION_MAX, false, &out->version, error))
        return false;
    int64_t current = 0, max = 0;
    // The maximum is read first because it is the upper bound for the current count: with
    // players_max 16, a players_current of 17 is refused.
    if (!whole(cJSON_GetObjectItemCaseSensitive(info, "players_max"), 1, LIST_PLAYERS_MAX, &max) ||
        !whole(cJSON_GetObjectItemCaseSensitive(info, "players_current"), 0, static_cast<double>(max),
               &current)) {
        *error = "\"players_current\" and \"players_max\" must be whole numbers, 0 <= current <= max <= 256";
        return false;
    }
    out->players_current = static_cast<int>(current);
    out->players_max = static_cast<int>(max);
    const cJSON* password = cJSON_GetObjectItemCaseSensitive(info, "password");
    if (password && !cJSON_IsBool(password)) {
        *error = "\"password\" is not true or false";
        return false;
    }
    // False for a missing member as well, so leaving "password" out means that there is none.
    out->password = cJSON_IsTrue(password);
    const cJSON* protocols = cJSON_GetObjectItemCaseSensitive(info, "protocols");
    if (protocols) {
        if (!cJSON_IsArray(protocols) ||
            static_cast<size_t>(cJSON_GetArraySize(protocols)) > LIST_PROTOCOLS_MAX) {
            *error = "\"protocols\" must be an array of at most 8 numbers";
            return false;
        }
        const cJSON* p;
        cJSON_ArrayForEach(p, protocols) {
            int64_t v;
            if (!whole(p, 0, 255, &v)) {
                *error = "a protocol version is not a number from 0 to 255";
                return false;
            }
            out->protocols.push_back(static_cast<int>(v));
        }
    }
    const cJSON* players = cJSON_GetObjectItemCaseSensitive(info, "players");
    if (players) {
        // The limit is players_max; the array's length is not compared with players_current.
        if (!cJSON_IsArray(players) || cJSON_GetArraySize(players) > out->players_max) {
            *error = "\"players\" must be an array no longer than \"players_max\"";
            return false;
        }
        const cJSON* p;
        cJSON_ArrayForEach(p, players) {
            ListPlayer player;
            int64_t score;
            if (!cJSON_IsObject(p) || !text(p, "name", LIST_PLAYER_NAME_MAX, true, &player.name, error) ||
                !whole(cJSON_GetObjectItemCaseSensitive(p, "score"), -1e9, 1e9, &score) ||
                !text(p, "team", LIST_TEAM_NAME_MAX, false, &player.team, error)) {
                // The general message also replaces a narrower one that text may have left, such
                // as no "name".
                if (error->empty() || cJSON_IsObject(p))
                    *error =
                        "a player must be {\"name\": text, \"score\": number, \"team\": text (optional)}";
                return false;
            }
            // The bounds of one thousand million either way fit in a 32-bit int, so the cast loses
            // nothing.
            player.score = static_cast<int>(score);
            out->players.push_back(player);
        }
    }
    return true;
}

// Builds the object from the parsed fields, so unknown members of the request are neither stored
// nor published. The caller owns the result. list_document picks members by these names, so a
// renamed one would drop out of its short form.
cJSON* info_json(const ListInfo& info) {
    cJSON* o = cJSON_CreateObject();
    cJSON_AddStringToObject(o, "name", info.name.c_str());
    cJSON_AddStringToObject(o, "map", info.map.c_str());
    cJSON_AddStringToObject(o, "game_mode", info.game_mode.c_str());
    cJSON_AddNumberToObject(o, "players_current", info.players_current);
    cJSON_AddNumberToObject(o, "players_max", info.players_max);
    cJSON* protocols = cJSON_AddArrayToObject(o, "protocols");
    for (int p : info.protocols)
        cJSON_AddItemToArray(protocols, cJSON_CreateNumber(p));
    cJSON_AddStringToObject(o, "version", info.version.c_str());
    cJSON_AddBoolToObject(o, "password", info.password);
    cJSON* players = cJSON_AddArrayToObject(o, "players");
    for (const ListPlayer& p : info.players) {
        cJSON* player = cJSON_CreateObject();
        cJSON_AddStringToObject(player, "name", p.name.c_str());
        cJSON_AddNumberToObject(player, "score", p.score);
        if (!p.team.empty())
            cJSON_AddStringToObject(player, "team", p.team.c_str());
        cJSON_AddItemToArray(players, player);
    }
    return o;
}

// The text comes from cJSON's allocator and goes back through cJSON_free. It is checked first,
// because a std::string cannot be made from null.
std::string print(const cJSON* j) {
    char* s = cJSON_PrintUnformatted(j);
    CHECK_ALLOCATION(s);
    std::string out(s);
    cJSON_free(s);
    return out;
}

ListAnswer answer(int status, const char* key, const std::string& value) {
    Json o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), key, value.c_str());
    return ListAnswer{status, print(o.get())};
}

// Reports the expiry along with the state, so the sender can tell how soon it must register again.
ListAnswer status_answer(const ListRegistry* r, int status, const char* state) {
    Json o(cJSON_CreateObject());
    cJSON_AddStringToObject(o.get(), "status", state);
    cJSON_AddNumberToObject(o.get(), "expiry", r->config.expiry);
    return ListAnswer{status, print(o.get())};
}

// Each draw gives eight digits and the surplus is cut off: 20 digits would take three draws, 24
// digits, of which the last 4 go. The lock is there because all threads share one device.
std::string random_hex(size_t digits) {
    static std::mutex lock;
    static std::random_device device;
    std::lock_guard<std::mutex> guard(lock);
    std::string out;
    while (out.size() < digits) {
        unsigned v = device();
        char part[9];
        snprintf(part, sizeof part, "%08x", v);
        out += part;
    }
    return out.substr(0, digits);
}

// Returns an empty string when there is no database, no entry or no usable code; a missing country
// never stops a registration.
std::string country_of(ListRegistry* r, uint32_t host) {
    if (!r->geo)
        return "";
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = host;
    int error = 0;
    MMDB_lookup_result_s result = MMDB_lookup_sockaddr(&r->geo->db, reinterpret_cast<sockaddr*>(&a), &error);
    if (error != MMDB_SUCCESS || !result.found_entry)
        return "";
    MMDB_entry_data_s data;
    if (MMDB_get_value(&result.entry, &data, "country", "iso_code", NULL) != MMDB_SUCCESS || !data.has_data ||
        data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size > 3)
        return "";
    // The database's strings are not zero-terminated, so the length has to be given.
    return std::string(data.utf8_string, data.data_size);
}

// The token goes to the address the request came from and the port it claims, so sending it back
// shows that the sender can receive there. The result is not checked: a lost datagram is made good
// by the next registration, which sends the same token while the record is pending.
void send_token(ListRegistry* r, uint32_t host, int port, const std::string& token) {
    if (r->udp_socket < 0)
        return;
    std::string datagram = LIST_TOKEN_PREFIX + token;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = host;
    to.sin_port = htons(static_cast<uint16_t>(port));
    sendto(r->udp_socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The configured expiry is in seconds: 2.5 becomes 2500.
int64_t ttl_ms(const ListRegistry* r) {
    return static_cast<int64_t>(r->config.expiry * 1000.0);
}

// Checks the peer and its rate; on refusal fills *refused. `peer` becomes the address's one
// dotted form, so that its keys are the same however it was written.
bool admit(ListRegistry* r, std::string* peer_text, uint32_t* host, ListAnswer* refused) {
    if (!list_address_parse(*peer_text, host)) {
        *refused = answer(403, "error", "only IPv4 servers can be listed");
        return false;
    }
    char dotted[INET_ADDRSTRLEN];
    in_addr a{};
    a.s_addr = *host;
    inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    *peer_text = dotted;
    // Bound after the rewrite above, so the log lines and the rate key use the dotted form.
    const std::string& peer = *peer_text;
    if (!r->config.allow_private && list_address_private(*host)) {
        LOG_INFO("Refused %s: a private or loopback address on a public list", peer.c_str());
        *refused = answer(403, "error", "private and loopback addresses are not listed here");
        return false;
    }
    // The minute's number is part of the key, so each clock minute starts a new count: second 119
    // falls in minute 1, second 120 in minute 2. The 61 seconds let a counter outlast its minute
    // and then expire by itself.
    int64_t minute = static_cast<int64_t>(time(nullptr) / 60);
    int64_t n = r->store->count_up("rate:" + peer + ":" + std::to_string(minute), 61000);
    // A negative count is a store failure; the request is refused rather than let through
    // uncounted.
    if (n < 0) {
        *refused = answer(503, "error", "the list's store is unavailable");
        return false;
    }
    // With a limit of 10, request 10 passes, 11 is refused and logged, and 12 onwards are refused
    // without a log line, so one address cannot flood the log.
    if (n > r->config.registrations_per_minute) {
        if (n == r->config.registrations_per_minute + 1)
            LOG_WARN("Refusing %s for the rest of the minute: more than %d requests", peer.c_str(),
                     r->config.registrations_per_minute);
        *refused = answer(429, "error", "too many registrations from this address; wait a minute");
        return false;
    }
    return true;
}

// The kind brings its own colon, giving "srv:" + address + ":" + port. One address and port thus
// has at most one record of each kind.
std::string key_of(const char* kind, const std::string& peer, int port) {
    return std::string(kind) + peer + ":" + std::to_string(port);
}

// Servers listed or waiting for their proof: from `peer` (with a non-empty peer) or from all.
size_t count_servers(ListRegistry* r, const std::string& peer) {
    std::vector<std::pair<std::string, std::string>> found;
    size_t n = 0;
    // The closing colon keeps the prefix to one address: without it, a search for one ending in .4
    // would also count those ending in .45.
    std::string suffix = peer.empty() ? "" : peer + ":";
    // Pending records count too, so registrations that were never proven also use up the limits
    // until they expire.
    for (const char* kind : {"srv:", "pend:"}) {
        if (r->store->scan(kind + suffix, &found))
            n += found.size();
    }
    return n;
}

// Secrets and tokens are compared in time that does not depend on where they differ, so that
// the answer's timing tells nothing of how much of a guess was right.
bool same_secret(const std::string& given, const char* stored) {
    size_t n = strlen(stored);
    // A difference in length alone makes diff nonzero; the loop then covers the shared part and
    // gathers every differing bit. "abc" against "abd" leaves 0x63 ^ 0x64 = 7, so they are
    // unequal.
    unsigned diff = given.size() != n;
    for (size_t i = 0; i < given.size() && i < n; i++)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(given[i]) ^
                                      static_cast<unsigned char>(stored[i]));
    return diff == 0;
}

}  // namespace

// With need_info false only the port and the secret are read, which is what unregistering needs.
// *out is reset first; on false it may be partly filled and *error says why.
bool list_registration_parse(const char* body, size_t length, bool need_info, ListRegistration* out,
                             std::string* error) {
    error->clear();
    *out = ListRegistration{};
    // Checked before parsing, so an oversized body costs no parsing work.
    if (length > LIST_BODY_MAX) {
        *error = "the body is larger than " + std::to_string(LIST_BODY_MAX) + " bytes";
        return false;
    }
    Json root(cJSON_ParseWithLength(body, length));
    if (!root || !cJSON_IsObject(root.get())) {
        *error = "the body is not a JSON object";
        return false;
    }
    if (depth_of(root.get()) > LIST_JSON_DEPTH_MAX) {
        *error = "the body is nested too deeply";
        return false;
    }
    int64_t port = 0;
    if (!whole(cJSON_GetObjectItemCaseSensitive(root.get(), "port"), 1, 65535, &port)) {
        *error = "\"port\" must be a number from 1 to 65535";
        return false;
    }
    out->port = static_cast<int>(port);
    if (!text(root.get(), "secret", LIST_SECRET_MAX, true, &out->secret, error))
        return false;
    if (!alnum_text(out->secret, LIST_SECRET_MIN, LIST_SECRET_MAX)) {
        *error = "\"secret\" must be 16 to 64 letters and digits";
        return false;
    }
    if (!need_info)
        return true;
    const cJSON* serial = cJSON_GetObjectItemCaseSensitive(root.get(), "serial");
    // The bound is 2^53 - 1: up to there a double holds every whole number exactly, and the serial
    // is stored and compared as a double. A missing serial keeps its default.
    if (serial && !whole(serial, 0, 9007199254740991.0, &out->serial)) {
        *error = "\"serial\" must be a whole number";
        return false;
    }
    const cJSON* tokens = cJSON_GetObjectItemCaseSensitive(root.get(), "tokens");
    if (tokens) {
        // Several tokens may be sent; list_register needs just one of them to match.
        if (!cJSON_IsArray(tokens) || static_cast<size_t>(cJSON_GetArraySize(tokens)) > LIST_TOKENS_MAX) {
            *error = "\"tokens\" must be an array of at most 16 texts";
            return false;
        }
        const cJSON* t;
        cJSON_ArrayForEach(t, tokens) {
            // The type is checked first, because valuestring is null for anything but a string.
            if (!cJSON_IsString(t) || !alnum_text(t->valuestring, 1, LIST_TOKEN_LENGTH)) {
                *error = "a token is not a text of letters and digits";
                return false;
            }
            out->tokens.push_back(t->valuestring);
        }
    }
    // A missing "info" is passed on as null, which parse_info refuses with its own message.
    return parse_info(cJSON_GetObjectItemCaseSensitive(root.get(), "info"), &out->info, error);
}

// An IPv6 socket reports an IPv4 peer as "::ffff:" plus the dotted form; those 7 characters are
// cut off. Other IPv6 text fails in inet_pton. *host is in network order and is written only on
// success.
bool list_address_parse(const std::string& text, uint32_t* host) {
    std::string t = text;
    if (t.rfind("::ffff:", 0) == 0 && t.find('.') != std::string::npos)
        t = t.substr(7);
    in_addr a{};
    if (inet_pton(AF_INET, t.c_str(), &a) != 1)
        return false;
    *host = a.s_addr;
    return true;
}

bool list_address_private(uint32_t host) {
    // The table is in host order, so the address has to be converted before comparing.
    uint32_t h = ntohl(host);
    struct Range {
        uint32_t base;
        // Must be from 1 to 32: with 0 the comparison would shift a 32-bit number by 32, which is
        // undefined.
        int bits;
    };
    static const Range ranges[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4},
    };
    // Compares only the leading bits. For base 0xAC100000 with 12 bits both sides are shifted by
    // 20: 0xAC140101 gives 0xAC1 and matches, 0xAC200001 gives 0xAC2 and does not.
    for (const Range& r : ranges)
        if ((h >> (32 - r.bits)) == (r.base >> (32 - r.bits)))
            return true;
    return false;
}

std::string list_identifier(uint32_t host, int port) {
    // The host as stored in network order: its first octet is the number's lowest byte.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&host);
    // Put together byte by byte, so the result is the same on machines of either byte order. The
    // last octet is cast because 128 or more shifted by 24 does not fit in a signed int.
    uint32_t number = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return "cgf://" + std::to_string(number) + ":" + std::to_string(port);
}

ListRegistry::~ListRegistry() {
    if (udp_socket >= 0)
        close(udp_socket);
    if (geo) {
        MMDB_close(&geo->db);
        delete geo;
    }
}

// Returns null on any failure; the registry's destructor then releases whatever had been opened by
// that point.
std::unique_ptr<ListRegistry> list_registry_create(const ListConfig& config, bool open_udp) {
    auto r = std::make_unique<ListRegistry>();
    r->config = config;
    r->store = config.redis.empty() ? list_store_memory() : list_store_redis(config.redis);
    if (!r->store)
        return nullptr;
    if (!config.geoip.empty()) {
        r->geo = new ListGeo;
        int status = MMDB_open(config.geoip.c_str(), MMDB_MODE_MMAP, &r->geo->db);
        if (status != MMDB_SUCCESS) {
            LOG_ERROR("Cannot open the GeoIP database '%s': %s", config.geoip.c_str(), MMDB_strerror(status));
            // Cleared here because the destructor would otherwise call MMDB_close on a database
            // that was never opened.
            delete r->geo;
            r->geo = nullptr;
            return nullptr;
        }
        LOG_INFO("Countries from '%s'", config.geoip.c_str());
    }
    if (open_udp) {
        r->udp_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        // A negative udp_port means the same number as config.port, and an empty udp_bind the same
        // address as config.bind. TCP and UDP ports are separate, so sharing a number is no
        // conflict.
        a.sin_port = htons(static_cast<uint16_t>(config.udp_port >= 0 ? config.udp_port : config.port));
        const std::string& address = config.udp_bind.empty() ? config.bind : config.udp_bind;
        if (r->udp_socket < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            bind(r->udp_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            LOG_ERROR("Cannot open UDP port %u on %s for the port tokens", ntohs(a.sin_port),
                      address.c_str());
            return nullptr;
        }
    }
    return r;
}

// Answers 202 while the port is still to be proven and 200 once the server is listed. The same
// call also renews a listed server.
ListAnswer list_register(ListRegistry* r, const std::string& from, const std::string& body) {
    uint32_t host = 0;
    ListAnswer refused;
    std::string peer = from;
    // Comes before parsing, so malformed bodies count against the address's rate as well.
    if (!admit(r, &peer, &host, &refused))
        return refused;
    ListRegistration reg;
    std::string error;
    if (!list_registration_parse(body.data(), body.size(), true, &reg, &error)) {
        LOG_INFO("Refused a registration from %s: %s", peer.c_str(), error.c_str());
        return answer(400, "error", error);
    }
    std::string listed_key = key_of("srv:", peer, reg.port), pending_key = key_of("pend:", peer, reg.port);
    std::string stored, stored_listed;
    // A missing or unreadable record becomes null, and cJSON's lookups and type checks accept
    // null, so both cases count as not listed.
    Json listed(r->store->get(listed_key, &stored_listed) ? cJSON_Parse(stored_listed.c_str()) : nullptr);
    const cJSON* listed_secret = cJSON_GetObjectItemCaseSensitive(listed.get(), "secret");
    // The secret of the listed record stands in for the token, so a renewal needs no new proof.
    // With another secret the port must be proven again, and the old record stays until it is
    // replaced or expires.
    bool same_run = cJSON_IsString(listed_secret) && same_secret(reg.secret, listed_secret->valuestring);

    if (!same_run) {
        Json pending(r->store->get(pending_key, &stored) ? cJSON_Parse(stored.c_str()) : nullptr);
        const cJSON* secret = cJSON_GetObjectItemCaseSensitive(pending.get(), "secret");
        const cJSON* token = cJSON_GetObjectItemCaseSensitive(pending.get(), "token");
        bool waiting =
            cJSON_IsString(secret) && cJSON_IsString(token) && same_secret(reg.secret, secret->valuestring);
        bool proven = false;
        // Every token is compared, even after a match, because proven stands on the right of the
        // ||. When waiting is false the left side stops early, so a null token is not read.
        for (const std::string& t : reg.tokens)
            proven = (waiting && same_secret(t, token->valuestring)) || proven;
        if (!proven) {
            // A retry gets the token already waiting, so a datagram still on its way remains
            // valid.
            std::string new_token = waiting ? std::string(token->valuestring) : random_hex(LIST_TOKEN_LENGTH);
            // The limits apply only to an address and port without a record; one that is listed or
            // waiting already holds its place.
            if (!waiting && !listed) {
                if (count_servers(r, peer) >= static_cast<size_t>(r->config.max_servers_per_address)) {
                    LOG_INFO("Refused a registration from %s: %d servers from that address already",
                             peer.c_str(), r->config.max_servers_per_address);
                    return answer(429, "error", "too many servers from this address");
                }
                // Done last, as it scans the records of the whole list.
                if (count_servers(r, "") >= static_cast<size_t>(r->config.max_servers)) {
                    LOG_WARN("Refused a registration from %s: the list is full (%d servers)", peer.c_str(),
                             r->config.max_servers);
                    return answer(503, "error", "the list is full");
                }
            }
            Json record(cJSON_CreateObject());
            cJSON_AddStringToObject(record.get(), "secret", reg.secret.c_str());
            cJSON_AddStringToObject(record.get(), "token", new_token.c_str());
            // Stored before it is sent, so a quick reply with the token finds the record. Each put
            // also restarts the pending record's time to live.
            if (!r->store->put(pending_key, print(record.get()), ttl_ms(r)))
                return answer(503, "error", "the list's store is unavailable");
            send_token(r, host, reg.port, new_token);
            if (!waiting)
                LOG_INFO("Sent a port token to %s:%d", peer.c_str(), reg.port);
            return status_answer(r, 202, "pending");
        }
        // The token has served its purpose; without its record it cannot prove anything again.
        r->store->remove(pending_key);
        LOG_INFO("Listed %s as %s (\"%s\")", list_identifier(host, reg.port).c_str(),
                 (peer + ":" + std::to_string(reg.port)).c_str(), reg.info.name.c_str());
    }
    if (same_run) {
        // A registration overtaken by a newer one of the same run (a slow retry) only keeps the
        // server listed; its info is older than what the list shows.
        const cJSON* serial = cJSON_GetObjectItemCaseSensitive(listed.get(), "serial");
        // With 7 stored, an incoming 6 is overtaken, while another 7 replaces the record.
        if (cJSON_IsNumber(serial) && static_cast<double>(reg.serial) < serial->valuedouble) {
            // Writes the stored text back unchanged; the point is the fresh time to live.
            if (!r->store->put(listed_key, stored_listed, ttl_ms(r)))
                return answer(503, "error", "the list's store is unavailable");
            return status_answer(r, 200, "listed");
        }
    }
    Json record(cJSON_CreateObject());
    cJSON_AddStringToObject(record.get(), "secret", reg.secret.c_str());
    cJSON_AddStringToObject(record.get(), "identifier", list_identifier(host, reg.port).c_str());
    cJSON_AddStringToObject(record.get(), "country", country_of(r, host).c_str());
    cJSON_AddNumberToObject(record.get(), "serial", static_cast<double>(reg.serial));
    // The record takes ownership of the tree that info_json returns.
    cJSON_AddItemToObject(record.get(), "info", info_json(reg.info));
    if (!r->store->put(listed_key, print(record.get()), ttl_ms(r)))
        return answer(503, "error", "the list's store is unavailable");
    return status_answer(r, 200, "listed");
}

// Removes both the listed and the pending record, each only if its own secret matches. A wrong
// secret and an unknown server get the same 404, so the answer does not tell them apart.
ListAnswer list_unregister(ListRegistry* r, const std::string& from, const std::string& body) {
    uint32_t host = 0;
    ListAnswer refused;
    std::string peer = from;
    if (!admit(r, &peer, &host, &refused))
        return refused;
    ListRegistration reg;
    std::string error;
    if (!list_registration_parse(body.data(), body.size(), false, &reg, &error))
        return answer(400, "error", error);
    bool removed = false;
    for (const char* kind : {"srv:", "pend:"}) {
        std::string key = key_of(kind, peer, reg.port), stored;
        if (!r->store->get(key, &stored))
            continue;
        Json record(cJSON_Parse(stored.c_str()));
        const cJSON* secret = cJSON_GetObjectItemCaseSensitive(record.get(), "secret");
        if (cJSON_IsString(secret) && same_secret(reg.secret, secret->valuestring)) {
            r->store->remove(key);
            removed = true;
        }
    }
    if (!removed)
        return answer(404, "error", "no server of this address, port and secret");
    LOG_INFO("Removed %s:%d at its request", peer.c_str(), reg.port);
    return answer(200, "status", "removed");
}

// With full false the text is a plain array of short entries; with full true it is an object
// holding the expiry and the complete entries.
std::string list_document(ListRegistry* r, bool full) {
    // Read before the scan: a change during the scan then leaves the text under the older number,
    // and the next call rebuilds it. Read afterwards, it could mark outdated text as current.
    uint64_t generation = r->store->generation();
    double now = now_seconds();
    {
        // Held only for the lookup, not while scanning and printing. Two callers may therefore
        // build the same text at once, and the later one's stays in the cache.
        std::lock_guard<std::mutex> guard(r->cache_lock);
        ListRegistry::Cached& c = r->cache[full];
        // A store with a change counter is matched exactly; for one that returns 0, as the Redis
        // store does, the text is used until it is cache_seconds old.
        bool fresh = generation ? c.generation == generation : now - c.made < r->config.cache_seconds;
        if (c.made >= 0 && fresh)
            return c.text;
    }
    std::vector<std::pair<std::string, std::string>> records;
    r->store->scan("srv:", &records);
    Json list(cJSON_CreateArray());
    for (const auto& [key, value] : records) {
        Json record(cJSON_Parse(value.c_str()));
        cJSON* info = cJSON_GetObjectItemCaseSensitive(record.get(), "info");
        const cJSON* identifier = cJSON_GetObjectItemCaseSensitive(record.get(), "identifier");
        const cJSON* country = cJSON_GetObjectItemCaseSensitive(record.get(), "country");
        if (!cJSON_IsObject(info) || !cJSON_IsString(identifier) || !cJSON_IsString(country))
            continue;
        cJSON* entry;
        if (full) {
            // Detached, not just pointed to, because the record is deleted at the end of this
            // round while the entry lives on in the list.
            entry = cJSON_DetachItemFromObjectCaseSensitive(record.get(), "info");
        } else {
            entry = cJSON_CreateObject();
            // The record still owns these values, so copies are added. They are plain texts and
            // numbers, so a shallow copy is enough.
            for (const char* k : {"name", "game_mode", "map", "players_current", "players_max"}) {
                cJSON* v = cJSON_GetObjectItemCaseSensitive(info, k);
                if (v)
                    cJSON_AddItemToObject(entry, k, cJSON_Duplicate(v, false));
            }
        }
        cJSON_AddStringToObject(entry, "identifier", identifier->valuestring);
        cJSON_AddStringToObject(entry, "country", country->valuestring);
        cJSON_AddItemToArray(list.get(), entry);
    }
    std::string text;
    if (full) {
        Json doc(cJSON_CreateObject());
        cJSON_AddNumberToObject(doc.get(), "expiry", r->config.expiry);
        // release hands the array over to doc; if list kept it too, it would be deleted twice.
        cJSON_AddItemToObject(doc.get(), "servers", list.release());
        text = print(doc.get());
    } else {
        text = print(list.get());
    }
    std::lock_guard<std::mutex> guard(r->cache_lock);
    r->cache[full] = ListRegistry::Cached{text, generation, now};
    return text;
}
