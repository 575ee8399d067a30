#include "serverlist.h"

#include <cjson/cJSON.h>
#include <lodepng.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "browser.h"
#include "config.h"
#include "file.h"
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

float serverlist_retry_seconds = SERVERLIST_RETRY_SECONDS;
float (*serverlist_clock)() = win_clock;
const char* serverlist_cache_path = SERVERLIST_CACHE_FILE;
bool serverlist_list_old = false;
bool serverlist_refresh_failed = false;
HttpRequest* serverlist_details_request = nullptr;
int serverlist_generation = 0;
float serverlist_pinged_at = -1;

static float serverlist_retry_at = -1;      // clock time of the next try after a failed list
static std::vector<std::string> list_urls;  // this round's list URLs, in the order tried
static size_t list_url_index = 0;           // the one serverlist_request fetches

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

int serverlist_parse(const char* text, unsigned size, Server** out, int* players, bool* is_list) {
    cJSON* root = cJSON_ParseWithLength(text, size);
    if (is_list)
        *is_list = cJSON_IsArray(root);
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

void serverlist_split_urls(const char* text, std::vector<std::string>* out) {
    const char* blanks = " \t\r\n";
    for (const char* p = text + strspn(text, blanks); *p && out->size() < (size_t)SERVERLIST_URL_LIMIT;) {
        size_t n = strcspn(p, blanks);
        out->emplace_back(p, n);
        p += n;
        p += strspn(p, blanks);
    }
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
    unsigned error =
        lodepng_decode32(&pixels, &width, &height, reinterpret_cast<unsigned char*>(base64), length);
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

// The HTTP settings of config.ini, copied into the HTTP module before each round of requests.
static void http_settings_apply() {
    snprintf(http_settings.ca_file, sizeof http_settings.ca_file, "%s",
             serverlist_setting(SERVERLIST_CA_FILE_KEY, ""));
    double seconds = atof(serverlist_setting(SERVERLIST_TIMEOUT_KEY, ""));
    http_settings.timeout_ms = seconds > 0 ? (int)std::min(seconds * 1000.0, 600000.0) : HTTP_TIMEOUT_MS;
    if (http_settings.timeout_ms < 1)
        http_settings.timeout_ms = 1;
}

static std::vector<std::string> list_urls_configured() {
    std::vector<std::string> urls;
    serverlist_split_urls(serverlist_setting(SERVERLIST_URL_KEY, SERVERLIST_URL_DEFAULT), &urls);
    for (int k = 2; k <= SERVERLIST_URL_KEYS; k++) {
        std::string key = std::string(SERVERLIST_URL_KEY) + "_" + std::to_string(k);
        serverlist_split_urls(serverlist_setting(key.c_str(), ""), &urls);
    }
    return urls;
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

// Favourites and visited servers are pinged too, listed or not: a favourite no list names
// still shows whether it answers. A listed one is asked once (same address, same request).
static void queue_remembered_pings() {
    serverlist_pinged_at = serverlist_clock();
    for (const auto* entries : {&browser.favourites, &browser.history}) {
        for (const BrowserEntry& e : *entries) {
            char host[64];
            int port;
            if (network_parse_address(e.identifier, host, sizeof host, &port))
                ping_check(host, port, e.identifier);
        }
    }
}

void serverlist_ping_remembered() {
    queue_remembered_pings();
}

// Puts a parsed list in place of the array, pings its servers and sorts it.
static void list_install(Server* list, int count, int players, bool old) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    ping_start(serverlist_ping_result);
    free(servers);
    servers = list;
    server_count = count;
    player_count = players;
    serverlist_list_old = old;
    queue_pings();
    queue_remembered_pings();
    serverlist_generation++;
    if (server_count > 1)
        qsort(servers, server_count, sizeof(Server), server_compare_default);
}

// Shows the saved list, marked old; false when there is none to show.
static bool list_show_saved() {
    size_t size = 0;
    if (file_size(serverlist_cache_path) > HTTP_RESPONSE_LIMIT)
        return false;
    uint8_t* text = file_try_load(serverlist_cache_path, &size);
    if (!text)
        return false;
    Server* list = nullptr;
    int players = 0;
    bool is_list = false;
    int count =
        serverlist_parse(reinterpret_cast<const char*>(text), (unsigned)size, &list, &players, &is_list);
    free(text);
    if (!is_list)
        LOG_WARN("Saved server list %s is not a list, not shown", serverlist_cache_path);
    if (count < 1) {
        free(list);
        return false;
    }
    list_install(list, count, players, true);
    LOG_INFO("Server list: no list service answered, showing the saved list (old): %i servers, %i players",
             count, players);
    return true;
}

// Starts the list request at the first URL from `index` on that makes one; when none is left,
// shows the saved list and schedules the next round.
static void list_request_from(size_t index) {
    http_release(serverlist_request);
    serverlist_request = nullptr;
    for (list_url_index = index; list_url_index < list_urls.size(); list_url_index++) {
        serverlist_request = http_get(list_urls[list_url_index].c_str());
        if (serverlist_request)
            return;
        LOG_WARN("Could not request %s", list_urls[list_url_index].c_str());
    }
    // What is shown stays: the saved list only replaces a list that is not there. The
    // remembered servers are pinged once a refresh, not again on every retry.
    bool first_failure = !serverlist_refresh_failed;
    serverlist_refresh_failed = true;
    if (!serverlist_list_old && !list_show_saved() && first_failure)
        queue_remembered_pings();
    if (!list_urls.empty())
        serverlist_retry_at = serverlist_clock() + serverlist_retry_seconds;
}

// Starts the list and version requests, and the news while they have not loaded. The list
// shown stays until a new one arrives; `ask_lan` sends the LAN query again.
static void serverlist_start_requests(bool ask_lan) {
    version_outdated = false;
    serverlist_retry_at = -1;
    http_settings_apply();
    // The local servers found at start join the emptied list at once: LAN discovery runs once a
    // run, and without a reachable list server they would never be shown.
    ping_start(serverlist_ping_result);
    if (ask_lan)
        ping_lan_query();
    list_urls = list_urls_configured();
    if (list_urls.empty())
        LOG_WARN("No server list URL is set (%s)", SERVERLIST_URL_KEY);
    list_request_from(0);
    request_restart(&serverlist_version_request, SERVERLIST_VERSION_URL_KEY, SERVERLIST_VERSION_URL_DEFAULT);
    if (!news_loaded)
        request_restart(&serverlist_news_request, SERVERLIST_NEWS_URL_KEY, SERVERLIST_NEWS_URL_DEFAULT);
}

void serverlist_refresh() {
    static bool lan_asked = false;  // the ping thread asks the LAN once as it starts
    ping_stop();
    network_disconnect();
    win_set_title(nullptr);
    win_set_cursor_captured(1);
    serverlist_refresh_failed = false;
    browser_ping_clear();
    serverlist_start_requests(lan_asked);
    lan_asked = true;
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

void serverlist_reset() {
    for (HttpRequest** request : {&serverlist_request, &serverlist_version_request, &serverlist_news_request,
                                  &serverlist_details_request})
        request_clear(request);
    {
        std::lock_guard<std::mutex> lock(serverlist_lock);
        free(servers);
        servers = nullptr;
        server_count = player_count = 0;
    }
    serverlist_news_free();
    news_loaded = version_outdated = false;
    serverlist_list_old = serverlist_refresh_failed = false;
    serverlist_address[0] = 0;
    serverlist_pinged_at = serverlist_retry_at = -1;
    list_urls.clear();
    list_url_index = 0;
    serverlist_retry_seconds = SERVERLIST_RETRY_SECONDS;
    serverlist_clock = win_clock;
    serverlist_cache_path = SERVERLIST_CACHE_FILE;
}

static void poll_news() {
    bool ok;
    if (!request_done(&serverlist_news_request, &ok))
        return;
    if (ok) {
        serverlist_news_parse(serverlist_news_request->response_data, serverlist_news_request->response_size,
                              true);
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

// A list service answered with a JSON array: it becomes the list and the saved list.
static void list_answered(const HttpRequest* request, Server* list, int count, int players) {
    const std::string& url = list_urls[list_url_index];
    LOG_INFO("Server list from %s", url.c_str());
    list_install(list, count, players, false);
    LOG_INFO("Server list: %i servers, %i players", count, players);
    if (!file_write_atomic(serverlist_cache_path, request->response_data, request->response_size))
        LOG_WARN("Could not save the server list to %s", serverlist_cache_path);
}

// The full document of the service that gave the list: players, protocols, password flags.
static void details_request_start(const std::string& list_url) {
    request_clear(&serverlist_details_request);
    std::string url = serverlist_setting(BROWSER_DETAILS_URL_KEY, "");
    if (url.empty())
        url = browser_details_url(list_url);
    if (url.empty())
        return;
    serverlist_details_request = http_get(url.c_str());
    if (!serverlist_details_request)
        LOG_WARN("Could not request %s", url.c_str());
}

static void poll_details() {
    bool ok;
    if (!request_done(&serverlist_details_request, &ok))
        return;
    if (ok) {
        int count = browser_details_parse(&browser, serverlist_details_request->response_data,
                                          serverlist_details_request->response_size);
        if (count < 0)
            LOG_WARN("Server details are not a list document; details not shown");
        else
            LOG_INFO("Server details: %i servers", count);
    }
    request_clear(&serverlist_details_request);
}

static void poll_list() {
    bool ok;
    if (!request_done(&serverlist_request, &ok))
        return;
    bool is_list = false;
    if (ok) {
        Server* list = nullptr;
        int players = 0;
        int count = serverlist_parse(serverlist_request->response_data, serverlist_request->response_size,
                                     &list, &players, &is_list);
        if (is_list) {
            serverlist_refresh_failed = false;
            list_answered(serverlist_request, list, count, players);
            details_request_start(list_urls[list_url_index]);
            request_clear(&serverlist_request);
            return;
        }
        free(list);
        LOG_WARN("Server list from %s is not a JSON array", list_urls[list_url_index].c_str());
    }
    // This URL gave no list: the next one is asked at once.
    list_request_from(list_url_index + 1);
}

void serverlist_poll() {
    poll_news();
    poll_version();
    poll_list();
    poll_details();
    if (serverlist_retry_at >= 0 && serverlist_clock() >= serverlist_retry_at)
        serverlist_start_requests(false);
}

void serverlist_ping_result(const Server* entry, float seconds, const char* identifier) {
    std::lock_guard<std::mutex> lock(serverlist_lock);
    if (entry) {
        // The ping thread reports its local servers again with every new batch; one that is
        // listed already (reported before the list was rebuilt) is brought up to date instead.
        for (int k = 0; k < server_count; k++) {
            if (strcmp(servers[k].country, "LAN") == 0 &&
                strcmp(servers[k].identifier, entry->identifier) == 0) {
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
        int ms = (int)std::ceil(seconds * 1000.0);
        for (int k = 0; k < server_count; k++)
            if (strcmp(servers[k].identifier, identifier) == 0)
                servers[k].ping = ms;
        browser_ping_note(identifier, ms);  // favourites and visits no list names
    }
    if (server_count > 1)
        qsort(servers, server_count, sizeof(Server), server_compare_default);
}
