#pragma once
// The server browser's own data: favourites and history (files beside config.ini), the views
// of the one table (Internet, LAN, Favourites, History), its filters and search, the sort that
// stays put between refreshes, and the details of a server read from the list service's full
// document. Plain data and functions; the menu draws them. Main thread, except
// browser_ping_note, which the ping thread calls through the server list's callback.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server_entry.h"

constexpr const char* BROWSER_FAVOURITES_FILE = "favourites.txt";
constexpr const char* BROWSER_HISTORY_FILE = "history.txt";
constexpr int BROWSER_HISTORY_MAX = 20;
constexpr int BROWSER_FAVOURITES_MAX = 256;
constexpr int BROWSER_DETAILS_PLAYERS_MAX = 64;
// Protocol versions this client speaks, as a bit mask (bit n: version n).
constexpr unsigned BROWSER_PROTOCOLS_SUPPORTED = 1u << 3 | 1u << 4;

// [client] keys of config.ini that remember the browser's state.
constexpr const char* BROWSER_VIEW_KEY = "browser_view";
constexpr const char* BROWSER_SORT_KEY = "browser_sort";
constexpr const char* BROWSER_REVERSE_KEY = "browser_sort_reverse";
constexpr const char* BROWSER_HIDE_EMPTY_KEY = "filter_hide_empty";
constexpr const char* BROWSER_HIDE_FULL_KEY = "filter_hide_full";
constexpr const char* BROWSER_HIDE_PASSWORD_KEY = "filter_hide_password";
constexpr const char* BROWSER_COMPATIBLE_KEY = "filter_compatible";
constexpr const char* BROWSER_MAX_PING_KEY = "filter_max_ping";
constexpr const char* BROWSER_GAME_MODE_KEY = "filter_game_mode";
// The full list document (players, protocols, password); without the key it is the server
// list URL with "serverlist.json" replaced by "servers.json".
constexpr const char* BROWSER_DETAILS_URL_KEY = "servers_url";

enum BrowserView : int {
    BROWSER_VIEW_INTERNET = 0,
    BROWSER_VIEW_LAN = 1,
    BROWSER_VIEW_FAVOURITES = 2,
    BROWSER_VIEW_HISTORY = 3,
};
constexpr int BROWSER_VIEW_COUNT = 4;

enum BrowserColumn : int {
    BROWSER_SORT_DEFAULT = 0,
    BROWSER_SORT_PLAYERS = 1,
    BROWSER_SORT_NAME = 2,
    BROWSER_SORT_MAP = 3,
    BROWSER_SORT_MODE = 4,
    BROWSER_SORT_PING = 5,
};
constexpr int BROWSER_SORT_COUNT = 6;

// Seconds after the pings went out when a server still unmeasured has had every retry
// (four "HELLO"s 2 s apart, then 2 s more) and is shown as "no answer".
constexpr float BROWSER_NO_ANSWER_SECONDS = 8.5f;

// A remembered server: a favourite, or a visit in the history.
struct BrowserEntry {
    char identifier[32];   // "cgf://HOST:PORT"
    char name[32];         // as last seen, for a server no list names
    long long last_visit;  // Unix seconds; 0 for a favourite never joined
};

struct BrowserFilters {
    int hide_empty;
    int hide_full;
    int hide_password;
    int only_compatible;
    int max_ping;       // milliseconds; 0 for no limit (unanswered servers pass)
    char game_mode[8];  // "" for every mode
};

struct BrowserPlayer {
    char name[32];
    int score;
    char team[16];  // "" when the list does not say
};

// What the full list document says about one server.
struct BrowserDetails {
    char identifier[32];
    unsigned protocols;  // bit mask; 0 when the document gave none
    bool password;
    char version[16];
    int player_count;
    BrowserPlayer players[BROWSER_DETAILS_PLAYERS_MAX];
};

// One row of the table: the server as last heard of, and where it comes from.
struct BrowserRow {
    Server server;
    bool favourite;
    bool listed;  // in the list a service sent (or on the LAN)
    bool lan;
    long long last_visit;
    const BrowserDetails* details;  // null when the full document does not name it
};

struct Browser {
    std::vector<BrowserEntry> favourites;  // in the order added
    std::vector<BrowserEntry> history;     // newest first, at most BROWSER_HISTORY_MAX
    std::vector<BrowserDetails> details;
    BrowserFilters filters;
    int view;         // BrowserView
    int sort_column;  // BrowserColumn
    bool sort_reverse;
    std::vector<std::string> order;  // identifiers in the order shown, until the next sort
    char selected[32];               // identifier of the row in the details panel
};

extern Browser browser;
// Pings of servers no list names (favourites, history), by identifier; the ping thread writes.
extern std::mutex browser_ping_lock;

// Reads favourites or history from `path`: one "IDENTIFIER<TAB>LAST_VISIT<TAB>NAME" per line
// after the heading line. A damaged file (bad heading or line) gives the lines that read well;
// the file itself is renamed to PATH.damaged and a warning logged. A missing file is empty.
// Returns the entries, in file order, at most `limit`.
std::vector<BrowserEntry> browser_entries_load(const char* path, int limit);
// Writes entries to `path` through a temporary file renamed over it. 1 on success, else 0.
int browser_entries_save(const char* path, const std::vector<BrowserEntry>& entries);

// Loads the favourites, history and (from config.ini) the filters, view and sort.
void browser_init();
// Writes the filters, view and sort into config.ini's entries and saves it.
void browser_settings_save();

bool browser_is_favourite(const char* identifier);
// Adds (or with `on` false removes) a favourite and saves the file. Adding a known one renames
// it. Returns false when the identifier is not a server address.
bool browser_favourite_set(const char* identifier, const char* name, bool on);
// Records a visit at `now` (Unix seconds): moves the server to the front, cuts the history at
// BROWSER_HISTORY_MAX and saves the file.
void browser_history_visit(const char* identifier, const char* name, long long now);
// Puts a visit into a history list, newest first, without saving (the rule of the above).
void browser_history_add(std::vector<BrowserEntry>* history, const char* identifier, const char* name,
                         long long now);

// The rows of `view` from a snapshot of the server array: every server in the Internet view
// (local ones too), only the local ones in the LAN view, every favourite in the Favourites view, the visits
// in the History view; favourites no list names join the Internet view, marked not listed. Filters and search
// are not applied here.
std::vector<BrowserRow> browser_rows(const Browser& b, const Server* list, int count, int view);
// True when the row passes the filters and the search text (case-insensitive substring of name,
// map, mode or address; empty passes all).
bool browser_row_passes(const BrowserRow& row, const BrowserFilters& filters, const char* search);
// True when `text` contains `needle`, ignoring ASCII case.
bool browser_contains(const char* text, const char* needle);
// The sort order: favourites first, then the column (reversed on request); by ping, servers that
// have not answered come after those that have in either direction. Ties keep the default order.
bool browser_row_before(const BrowserRow& a, const BrowserRow& b, int column, bool reverse);
// Sorts the rows and stores their identifiers as the order shown.
void browser_sort(Browser* b, std::vector<BrowserRow>* rows);
// Arranges rows in the stored order; rows the order does not know yet follow in their own order
// (and join the stored order). Rows change in place, never move.
void browser_arrange(Browser* b, std::vector<BrowserRow>* rows);
// A click on a column header: the same column reverses, another sorts ascending by it.
void browser_header_click(Browser* b, int column);

// Reads the full list document ({"servers":[...]}) into b->details. Returns the count, -1 when
// the text is not such a document (then the details stay as they were).
int browser_details_parse(Browser* b, const char* text, unsigned size);
const BrowserDetails* browser_details_find(const Browser& b, const char* identifier);
// The full document's URL for a server list URL ("" when it has no "serverlist.json").
std::string browser_details_url(const std::string& list_url);

// A ping result (milliseconds) for a server no list names.
void browser_ping_note(const char* identifier, int ms);
// The last ping noted for `identifier`, -1 when none.
int browser_ping_of(const char* identifier);
// Drops the noted pings (a refresh measures them again).
void browser_ping_clear();

// "cgf://HOST:PORT" with the dotted host, for the clipboard. False when not an address.
bool browser_copy_text(const char* identifier, char* out, size_t size);
// Parses and sorts view names and columns for config.ini.
const char* browser_view_name(int view);
int browser_view_parse(const char* text);
const char* browser_column_name(int column);
int browser_column_parse(const char* text);
