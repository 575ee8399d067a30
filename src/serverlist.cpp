#include "serverlist.h"

#include <cjson/cJSON.h>
#include <lodepng.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config.h"
#include "http.h"
#include "log.h"
#include "network.h"
#include "ping.h"
#include "window.h"

std::mutex serverlist_lock;
Server* servers = nullptr;
int server_count = 0;
int player_count = 0;
char serverlist_address[SERVERLIST_ADDRESS_SIZE];

HttpRequest* serverlist_request = nullptr;
HttpRequest* serverlist_version_request = nullptr;
HttpRequest* serverlist_news_request = nullptr;
bool news_loaded = false;
bool version_outdated = false;
NewsItem news_first;

static float serverlist_retry_at = -1;  // clock time of the next try after a failed list

// ---- settings ----------------------------------------------------------------------------

const char* serverlist_setting(const char* key, const char* fallback) {
    if (!list_is_ready(&config_entries))
        return fallback;
    for (int i = 0; i < list_count(&config_entries); i++) {
        const IniEntry* entry = list_get<IniEntry>(&config_entries, i);
        if (strcmp(entry->section, "client") == 0 && strcmp(entry->key, key) == 0)
            return entry->value;
    }
    return fallback;
}

// ---- comparators -----------------------------------------------------------------------

static const Server* as_server(const void* p) {
    return static_cast<const Server*>(p);
}

static int compare_int(int a, int b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

int server_compare_players(const void* a, const void* b) {
    return compare_int(as_server(b)->players_current, as_server(a)->players_current);
}

int server_compare_name(const void* a, const void* b) {
    return strcmp(as_server(a)->name, as_server(b)->name);
}

int server_compare_map(const void* a, const void* b) {
    return strcmp(as_server(a)->map, as_server(b)->map);
}

int server_compare_mode(const void* a, const void* b) {
    return strcmp(as_server(a)->game_mode, as_server(b)->game_mode);
}

int server_compare_ping(const void* a, const void* b) {
    return compare_int(as_server(a)->ping, as_server(b)->ping);
}

// Local servers first; then more players, lower ping (-1, unmeasured, first) and name. Two
// local servers are ordered by the same keys, so the order stays consistent for the sort.
int server_compare_default(const void* a, const void* b) {
    bool a_lan = strcmp(as_server(a)->country, "LAN") == 0;
    bool b_lan = strcmp(as_server(b)->country, "LAN") == 0;
    if (a_lan != b_lan)
        return a_lan ? -1 : 1;
    if (int c = server_compare_players(a, b))
        return c;
    if (int c = server_compare_ping(a, b))
        return c;
    return server_compare_name(a, b);
}

void serverlist_sort(int (*compare)(const void* a, const void* b)) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    if (server_count > 1)
        qsort(servers, server_count, sizeof(Server), compare);
}

// ---- JSON readers ------------------------------------------------------------------------

static void json_text(const cJSON* object, const char* name, char* out, size_t size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    snprintf(out, size, "%s", cJSON_IsString(item) && item->valuestring ? item->valuestring : "");
}

static double json_number(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) ? item->valuedouble : 0;
}

static int json_int(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) ? item->valueint : 0;  // truncated, saturated by cJSON
}

int serverlist_parse(const char* text, unsigned size, Server** out, int* players) {
    cJSON* root = cJSON_ParseWithLength(text, size);
    int count = cJSON_IsArray(root) ? cJSON_GetArraySize(root) : 0;
    if (count > 0) {
        Server* grown = static_cast<Server*>(realloc(*out, (size_t)count * sizeof(Server)));
        if (!grown)
            log_out_of_memory(__FILE__, "hud_serverlist_render", __LINE__);
        *out = grown;
    }
    int k = 0;
    const cJSON* element;
    cJSON_ArrayForEach(element, root) {
        if (k >= count)
            break;
        Server* s = &(*out)[k++];
        *s = Server{};
        s->players_current = json_int(element, "players_current");
        s->players_max = json_int(element, "players_max");
        json_text(element, "name", s->name, sizeof s->name);
        json_text(element, "map", s->map, sizeof s->map);
        json_text(element, "game_mode", s->game_mode, sizeof s->game_mode);
        s->ping = -1;
        json_text(element, "identifier", s->identifier, sizeof s->identifier);
        json_text(element, "country", s->country, sizeof s->country);
        // Held in range: a list may claim any player counts.
        long long sum = (long long)*players + s->players_current;
        *players = (int)std::clamp(sum, (long long)INT_MIN, (long long)INT_MAX);
    }
    cJSON_Delete(root);
    return count;
}

int serverlist_base64_decode(char* text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned bits = 0;
    int bit_count = 0, length = 0;
    for (const char* p = text; *p && *p != '='; p++) {
        const char* at = strchr(alphabet, *p);
        if (!at)
            continue;  // line breaks and other bytes outside the alphabet
        bits = (bits << 6) | (unsigned)(at - alphabet);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            text[length++] = (char)((bits >> bit_count) & 0xff);
        }
    }
    return length;
}

// The item's picture from a Base64 PNG. With `upload` it becomes a linear-filtered texture,
// else the decoded pixels are only kept in the record. An image that does not decode leaves
// the texture empty.
static void news_image(NewsItem* item, char* base64, bool upload) {
    int length = serverlist_base64_decode(base64);
    unsigned char* pixels = nullptr;
    unsigned width = 0, height = 0;
    unsigned error = lodepng_decode32(&pixels, &width, &height, reinterpret_cast<unsigned char*>(base64), length);
    if (error) {
        LOG_WARN("news image of '%s' did not decode: %s", item->caption, lodepng_error_text(error));
        free(pixels);
        return;
    }
    if (!upload) {
        item->texture.width = (int)width;
        item->texture.height = (int)height;
        item->texture.pixels = reinterpret_cast<uint32_t*>(pixels);
        return;
    }
    texture_create_buffer(&item->texture, (int)width, (int)height, reinterpret_cast<uint32_t*>(pixels), 1);
    texture_filter(&item->texture, TEXTURE_FILTER_LINEAR);
}

void serverlist_news_free() {
    NewsItem* item = news_first.next;
    while (item) {
        NewsItem* next = item->next;
        texture_delete(&item->texture);
        free(item);
        item = next;
    }
    texture_delete(&news_first.texture);
    news_first = NewsItem{};
}

int serverlist_news_parse(const char* text, unsigned size, bool upload) {
    serverlist_news_free();
    cJSON* root = cJSON_ParseWithLength(text, size);
    int count = 0;
    NewsItem* previous = nullptr;
    cJSON* items = cJSON_IsArray(root) ? root : nullptr;
    cJSON* element;
    cJSON_ArrayForEach(element, items) {
        NewsItem* item = previous ? static_cast<NewsItem*>(calloc(1, sizeof(NewsItem))) : &news_first;
        CHECK_ALLOCATION(item);
        if (previous)
            previous->next = item;
        json_text(element, "caption", item->caption, sizeof item->caption);
        json_text(element, "url", item->url, sizeof item->url);
        item->tile_size = (float)json_number(element, "tilesize");
        item->color = json_int(element, "color");
        cJSON* image = cJSON_GetObjectItemCaseSensitive(element, "image");
        if (cJSON_IsString(image) && image->valuestring)
            news_image(item, image->valuestring, upload);  // decoded in place
        previous = item;
        count++;
    }
    cJSON_Delete(root);
    return count;
}

// ---- requests ----------------------------------------------------------------------------

static void request_restart(HttpRequest** request, const char* key, const char* fallback) {
    http_release(*request);
    const char* url = serverlist_setting(key, fallback);
    *request = http_get(url);
    if (!*request)
        LOG_WARN("Could not request %s", url);
}

// Starts the list and version requests, and the news while they have not loaded.
static void serverlist_start_requests() {
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        player_count = 0;
        server_count = 0;
    }
    version_outdated = false;
    serverlist_retry_at = -1;
    // The local servers found at start join the emptied list at once: LAN discovery runs once a
    // run, and without a reachable list server they would never be shown.
    ping_start(serverlist_ping_result);
    request_restart(&serverlist_request, SERVERLIST_URL_KEY, SERVERLIST_URL_DEFAULT);
    request_restart(&serverlist_version_request, SERVERLIST_VERSION_URL_KEY, SERVERLIST_VERSION_URL_DEFAULT);
    if (!news_loaded)
        request_restart(&serverlist_news_request, SERVERLIST_NEWS_URL_KEY, SERVERLIST_NEWS_URL_DEFAULT);
}

void serverlist_refresh() {
    ping_stop();
    network_disconnect();
    win_set_title(nullptr);
    win_set_cursor_captured(1);
    serverlist_start_requests();
    serverlist_address[0] = 0;
}

// Polls one request; true when it is done (then released and cleared), with *ok telling how.
static bool request_done(HttpRequest** request, bool* ok) {
    if (!*request)
        return false;
    int status = http_process(*request);
    if (status == HTTP_STATUS_PENDING)
        return false;
    *ok = status == HTTP_STATUS_COMPLETED;
    return true;
}

static void request_clear(HttpRequest** request) {
    http_release(*request);
    *request = nullptr;
}

static void poll_news() {
    bool ok;
    if (!request_done(&serverlist_news_request, &ok))
        return;
    if (ok) {
        serverlist_news_parse(serverlist_news_request->response_data, serverlist_news_request->response_size, true);
        news_loaded = true;
    }
    request_clear(&serverlist_news_request);
}

static void poll_version() {
    bool ok;
    if (!request_done(&serverlist_version_request, &ok))
        return;
    if (ok) {
        const char* newest = serverlist_version_request->response_data;
        LOG_INFO("newest game version: %.63s", newest);
        LOG_INFO("current game version: %s", SERVERLIST_VERSION);
        // Compared whole: a trailing newline makes it a different version.
        version_outdated = strcmp(newest, SERVERLIST_VERSION) != 0;
    }
    request_clear(&serverlist_version_request);
}

// Queues the first ping of every listed server whose identifier is a server address.
static void queue_pings() {
    for (int k = 0; k < server_count; k++) {
        char host[64];
        int port;
        if (network_parse_address(servers[k].identifier, host, sizeof host, &port))
            ping_check(host, port, servers[k].identifier);
    }
}

static void poll_list() {
    bool ok;
    if (!request_done(&serverlist_request, &ok))
        return;
    if (ok) {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        ping_start(serverlist_ping_result);
        player_count = 0;
        server_count = serverlist_parse(serverlist_request->response_data, serverlist_request->response_size,
                                        &servers, &player_count);
        queue_pings();
        LOG_INFO("Server list: %i servers, %i players", server_count, player_count);
        if (server_count > 1)
            qsort(servers, server_count, sizeof(Server), server_compare_default);
    } else {
        serverlist_retry_at = win_clock() + SERVERLIST_RETRY_SECONDS;
    }
    request_clear(&serverlist_request);
}

void serverlist_poll() {
    poll_news();
    poll_version();
    poll_list();
    if (serverlist_retry_at >= 0 && win_clock() >= serverlist_retry_at)
        serverlist_start_requests();
}

void serverlist_ping_result(const Server* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    if (entry) {
        // The ping thread reports its local servers again with every new batch; one that is
        // listed already (reported before the list was rebuilt) is brought up to date instead.
        for (int k = 0; k < server_count; k++) {
            if (strcmp(servers[k].country, "LAN") == 0 && strcmp(servers[k].identifier, entry->identifier) == 0) {
                servers[k] = *entry;
                entry = nullptr;
                break;
            }
        }
    }
    if (entry) {
        Server* grown = static_cast<Server*>(realloc(servers, (size_t)(server_count + 1) * sizeof(Server)));
        CHECK_ALLOCATION(grown);
        servers = grown;
        servers[server_count++] = *entry;
    } else if (identifier) {
        // Every match: the local entry sorts first and would hide the listed one's ping.
        for (int k = 0; k < server_count; k++)
            if (strcmp(servers[k].identifier, identifier) == 0)
                servers[k].ping = (int)std::ceil(seconds * 1000.0);
    }
    if (server_count > 1)
        qsort(servers, server_count, sizeof(Server), server_compare_default);
}
