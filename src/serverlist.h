#pragma once
// The data side of the server browser: the public server list, the newest-version check and
// the news tiles fetched over HTTP, the server array with its sort orders, and the callback
// through which the ping service adds latencies and servers found on the local network.
// Main thread, except serverlist_ping_result, which the ping thread calls.
#include <mutex>
#include <string>
#include <vector>

#include "server_entry.h"
#include "texture.h"

struct HttpRequest;

constexpr const char* SERVERLIST_VERSION = "v0.1.4";

// Settings in the [client] section of config.ini, with their defaults.
// The list URLs: this key and SERVERLIST_URL_KEY "_2" to "_8", each holding one URL or several
// separated by spaces, tried in that order until one answers with a list.
constexpr const char* SERVERLIST_URL_KEY = "serverlist_url";
constexpr int SERVERLIST_URL_KEYS = 8;
constexpr int SERVERLIST_URL_LIMIT = 16;  // URLs taken from all the keys together
// No public service exists yet: the defaults name a list service on this machine, and an
// operator points the keys at the real hosts.
constexpr const char* SERVERLIST_URL_DEFAULT = "http://127.0.0.1:32880/serverlist.json";
constexpr const char* SERVERLIST_VERSION_URL_KEY = "version_url";
constexpr const char* SERVERLIST_VERSION_URL_DEFAULT = "http://127.0.0.1:32880/cf/version/";
constexpr const char* SERVERLIST_NEWS_URL_KEY = "news_url";
constexpr const char* SERVERLIST_NEWS_URL_DEFAULT = "http://127.0.0.1:32880/cf/news/";
constexpr const char* SERVERLIST_DOWNLOAD_URL_KEY = "download_url";
constexpr const char* SERVERLIST_DOWNLOAD_URL_DEFAULT = "http://127.0.0.1:32880/download/";
// The news page opened in the browser when the game ends (with show_news set).
constexpr const char* SERVERLIST_NEWS_PAGE_URL_KEY = "news_page_url";
constexpr const char* SERVERLIST_NEWS_PAGE_URL_DEFAULT = "http://127.0.0.1:32880/news/";

// An extra bundle of trusted certificate authorities (PEM), beside the system's: for a list
// service with a certificate of its own, such as one on a LAN party's network.
constexpr const char* SERVERLIST_CA_FILE_KEY = "http_ca_file";
// Seconds a request may take before it fails (a server that accepts and then says nothing).
constexpr const char* SERVERLIST_TIMEOUT_KEY = "http_timeout";

// A failed server list is fetched again after this pause rather than on the very next frame.
constexpr float SERVERLIST_RETRY_SECONDS = 5.0f;
extern float serverlist_retry_seconds;  // SERVERLIST_RETRY_SECONDS; tests shorten it
extern float (*serverlist_clock)();     // win_clock; tests without a window pass their own

// The last list a service answered with, shown (marked old) while no list service answers.
constexpr const char* SERVERLIST_CACHE_FILE = "cache/serverlist.json";
extern const char* serverlist_cache_path;  // SERVERLIST_CACHE_FILE; tests point it elsewhere
// True while the array holds the saved list rather than one a service answered with now.
extern bool serverlist_list_old;

// True after a refresh in which no list service answered (what is shown stays shown).
extern bool serverlist_refresh_failed;
// The full list document's request (players, protocols, password flags), after each list.
extern HttpRequest* serverlist_details_request;
// Counts installed lists: the browser sorts its rows anew when it changes.
extern int serverlist_generation;
// Clock time the last batch of pings went out (-1 before any).
extern float serverlist_pinged_at;

// One news tile; the first item is static, the others follow in a linked list.
struct NewsItem {
    Texture texture;
    char caption[65];
    char url[129];    // a server address or a web page
    float tile_size;  // width relative to height
    int color;        // red + 256 green + 65536 blue
    NewsItem* next;
};

// Text of the server browser's address box: the table's filter and the address to join.
constexpr int SERVERLIST_ADDRESS_SIZE = 128;
extern char serverlist_address[SERVERLIST_ADDRESS_SIZE];

// Guarded by serverlist_lock: the array, its count and its order.
extern std::mutex serverlist_lock;
extern Server* servers;
extern int server_count;
extern int player_count;  // sum of players_current over the list as received

extern HttpRequest* serverlist_request;
extern HttpRequest* serverlist_version_request;
extern HttpRequest* serverlist_news_request;
extern bool news_loaded;
extern bool version_outdated;
extern NewsItem news_first;  // valid while news_loaded

// As at start: every request released, the list, the news and the address box empty, no list
// marked old or failed, and the retry pause, clock and cache path back to their defaults.
// Main thread.
void serverlist_reset();
// Entering the server list: drops waiting pings, leaves any game, shows the cursor with the
// default title, empties the list and starts the requests (news only until it has loaded).
void serverlist_refresh();
// Once per frame: consumes the news, version and server list responses as they complete.
void serverlist_poll();
// The ping service's callback. With an entry (a local server): appends a copy of it. Without:
// sets the ping of every server with `identifier` to seconds x 1000 rounded up (a listed server
// that also answered the LAN query is in the array twice). Then sorts with the default order.
// Takes the list lock.
void serverlist_ping_result(const Server* entry, float seconds, const char* identifier);
// Pings the favourites and visited servers (listed or not) once more; their results reach the
// list and the browser's own table of pings.
void serverlist_ping_remembered();
// Sorts the array once with a comparator below, under the list lock.
void serverlist_sort(int (*compare)(const void* a, const void* b));

// Reads a JSON array of servers into `out` (resized with realloc; *out may be null). Returns the
// count (0 for anything that is not an array) and adds up players_current into *players;
// *is_list, when given, tells whether the text was a JSON array at all.
int serverlist_parse(const char* text, unsigned size, Server** out, int* players, bool* is_list = nullptr);
// Appends the URLs in `text` (separated by blanks) to `out`, up to SERVERLIST_URL_LIMIT in all.
void serverlist_split_urls(const char* text, std::vector<std::string>* out);
// Reads a JSON array of news items into the static first item and the list behind it, freeing
// any list there was. Images are decoded to pixels; `upload` makes textures of them (off in
// tests without GL). Returns the number of items.
int serverlist_news_parse(const char* text, unsigned size, bool upload);
// Frees the news items after the first and their textures.
void serverlist_news_free();
// Decodes standard Base64 in place, up to the first '=' or the end; other bytes are skipped.
// Returns the decoded length.
int serverlist_base64_decode(char* text);
