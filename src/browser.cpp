/*
 * Holds the data side of the server browser: the remembered servers, the filter and sort settings,
 * and the rows built from them and the server list. browser_init loads the files and settings into
 * the global `browser`. Rows then come from browser_rows, can be tested with browser_row_passes,
 * and are ordered either by browser_sort, which stores the resulting order, or by browser_arrange,
 * which keeps to the stored one. Details parsed from JSON and the separately noted pings are
 * looked up by identifier while the rows are built.
 */
#include "browser.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "config.h"
#include "file.h"
#include "log.h"
#include "network.h"

Browser browser;
// The ping functions below take this lock themselves, and browser_rows reaches it through
// row_unlisted. The mutex is not recursive, so none of them may be called with it held.
std::mutex browser_ping_lock;

static const char BROWSER_FILE_HEADING[] = "# cragfire servers 1";
static std::map<std::string, int> browser_pings;  // guarded by browser_ping_lock

// The position of a name is its view number, and the text is what the settings store. Renaming an
// entry makes an older stored setting fall back to the internet view.
static const char* const BROWSER_VIEW_NAMES[BROWSER_VIEW_COUNT] = {"internet", "lan", "favourites",
                                                                   "history"};
static const char* const BROWSER_COLUMN_NAMES[BROWSER_SORT_COUNT] = {"default", "players", "name",
                                                                     "map",     "mode",    "ping"};

// ---- files -------------------------------------------------------------------------------

static bool is_address(const char* identifier) {
    // Besides the scheme, an address needs a host and a port from 1 to 65535. Loading a file,
    // setting a favourite and noting a visit all go through this test.
    char host[64];
    int port;
    // The address reader finds the scheme anywhere in the text; a remembered one starts with it.
    return strncmp(identifier, "cgf://", 6) == 0 &&
           network_parse_address(identifier, host, sizeof host, &port) && host[0] && port > 0 && port < 65536;
}

// One "IDENTIFIER<TAB>LAST_VISIT<TAB>NAME" line; false when it does not read as one.
static bool entry_parse(const std::string& line, BrowserEntry* out) {
    *out = BrowserEntry{};
    // When the first tab is missing, tab2 takes over npos, so the one check below covers both
    // tabs. An identifier too long for its field makes the line bad instead of being cut to a
    // different address.
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos || tab1 >= sizeof out->identifier)
        return false;
    std::string identifier = line.substr(0, tab1);
    std::string visit = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string name = line.substr(tab2 + 1);
    // Digits only: an empty field, a sign or a blank makes the whole line bad.
    if (visit.empty() || visit.size() > 19 || visit.find_first_not_of("0123456789") != std::string::npos)
        return false;
    snprintf(out->identifier, sizeof out->identifier, "%s", identifier.c_str());
    if (!is_address(out->identifier))
        return false;
    out->last_visit = atoll(visit.c_str());
    // Names are shown as text: control bytes would only garble the row.
    for (char& c : name)
        if ((unsigned char)c < 32 || c == 127)
            c = '?';
    snprintf(out->name, sizeof out->name, "%s", name.c_str());
    return true;
}

// A file that does not exist gives an empty list without a warning, as on a first start. Lines
// past `limit` are still parsed and can count as bad, but their entries are dropped.
std::vector<BrowserEntry> browser_entries_load(const char* path, int limit) {
    std::vector<BrowserEntry> entries;
    if (!file_exists(path))
        return entries;
    size_t size = 0;
    uint8_t* data = file_try_load(path, &size);
    if (!data) {
        LOG_WARN("Could not read %s", path);
        return entries;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    free(data);
    // An empty file fails this comparison as well and is treated as damaged. Without the heading
    // no line is read at all.
    bool damaged = text.compare(0, sizeof BROWSER_FILE_HEADING - 1, BROWSER_FILE_HEADING) != 0;
    size_t at = text.find('\n');
    at = at == std::string::npos ? text.size() : at + 1;
    int bad_lines = 0;
    while (!damaged && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        BrowserEntry entry;
        if (!entry_parse(line, &entry)) {
            bad_lines++;
            continue;
        }
        if ((int)entries.size() < limit)
            entries.push_back(entry);
    }
    if (damaged || bad_lines) {
        // The rename takes the file away from `path`, so a later save writes a new file there and
        // does not overwrite the damaged one. The entries that did parse are still returned.
        std::string aside = std::string(path) + ".damaged";
        if (rename(path, aside.c_str()) == 0)
            LOG_WARN("%s is damaged (%s); kept as %s, %i entries read", path,
                     damaged ? "no heading" : "bad lines", aside.c_str(), (int)entries.size());
        else
            LOG_WARN("%s is damaged and could not be kept aside as %s", path, aside.c_str());
    }
    return entries;
}

int browser_entries_save(const char* path, const std::vector<BrowserEntry>& entries) {
    std::string text = BROWSER_FILE_HEADING;
    text += "\n";
    for (const BrowserEntry& e : entries) {
        // A tab or line break in a name would split its line: control bytes become '?'.
        char name[sizeof e.name];
        snprintf(name, sizeof name, "%s", e.name);
        for (char* c = name; *c; c++)
            if ((unsigned char)*c < 32 || *c == 127)
                *c = '?';
        char line[128];
        snprintf(line, sizeof line, "%s\t%lld\t%s\n", e.identifier, e.last_visit, name);
        text += line;
    }
    // The whole text is built first and handed over in one call, so a failure is reported once for
    // the complete list. The result is 1 on success and 0 on failure.
    if (!file_write_atomic(path, text.data(), text.size())) {
        LOG_WARN("Could not write %s", path);
        return 0;
    }
    return 1;
}

// ---- settings ----------------------------------------------------------------------------

const char* browser_view_name(int view) {
    // A view number out of range gets the first name, so the array is not read outside its bounds.
    return view >= 0 && view < BROWSER_VIEW_COUNT ? BROWSER_VIEW_NAMES[view] : BROWSER_VIEW_NAMES[0];
}

int browser_view_parse(const char* text) {
    for (int i = 0; i < BROWSER_VIEW_COUNT; i++)
        if (strcmp(text, BROWSER_VIEW_NAMES[i]) == 0)
            return i;
    return BROWSER_VIEW_INTERNET;
}

const char* browser_column_name(int column) {
    return column >= 0 && column < BROWSER_SORT_COUNT ? BROWSER_COLUMN_NAMES[column]
                                                      : BROWSER_COLUMN_NAMES[0];
}

int browser_column_parse(const char* text) {
    for (int i = 0; i < BROWSER_SORT_COUNT; i++)
        if (strcmp(text, BROWSER_COLUMN_NAMES[i]) == 0)
            return i;
    return BROWSER_SORT_DEFAULT;
}

// Only text that atoi reads as a nonzero number switches a flag on; "true" reads as 0 and leaves
// it off.
static int setting_flag(const char* key) {
    return atoi(serverlist_setting(key, "0")) != 0;
}

void browser_init() {
    browser.favourites = browser_entries_load(BROWSER_FAVOURITES_FILE, BROWSER_FAVOURITES_MAX);
    browser.history = browser_entries_load(BROWSER_HISTORY_FILE, BROWSER_HISTORY_MAX);
    BrowserFilters& f = browser.filters;
    f.hide_empty = setting_flag(BROWSER_HIDE_EMPTY_KEY);
    f.hide_full = setting_flag(BROWSER_HIDE_FULL_KEY);
    f.hide_password = setting_flag(BROWSER_HIDE_PASSWORD_KEY);
    f.only_compatible = setting_flag(BROWSER_COMPATIBLE_KEY);
    // A stored "-5" becomes 0, which browser_row_passes takes as no limit, and "12000" becomes
    // 9999.
    f.max_ping = std::clamp(atoi(serverlist_setting(BROWSER_MAX_PING_KEY, "0")), 0, 9999);
    snprintf(f.game_mode, sizeof f.game_mode, "%s", serverlist_setting(BROWSER_GAME_MODE_KEY, ""));
    browser.view = browser_view_parse(serverlist_setting(BROWSER_VIEW_KEY, "internet"));
    browser.sort_column = browser_column_parse(serverlist_setting(BROWSER_SORT_KEY, "default"));
    browser.sort_reverse = setting_flag(BROWSER_REVERSE_KEY);
    // An empty order holds no places from an earlier sort.
    browser.order.clear();
}

// Each value is written in the form browser_init reads back: names for view and column, "1" or "0"
// for flags. The config is saved once, after all keys are set.
void browser_settings_save() {
    const BrowserFilters& f = browser.filters;
    char number[16];
    config_set("client", BROWSER_VIEW_KEY, browser_view_name(browser.view));
    config_set("client", BROWSER_SORT_KEY, browser_column_name(browser.sort_column));
    config_set("client", BROWSER_REVERSE_KEY, browser.sort_reverse ? "1" : "0");
    config_set("client", BROWSER_HIDE_EMPTY_KEY, f.hide_empty ? "1" : "0");
    config_set("client", BROWSER_HIDE_FULL_KEY, f.hide_full ? "1" : "0");
    config_set("client", BROWSER_HIDE_PASSWORD_KEY, f.hide_password ? "1" : "0");
    config_set("client", BROWSER_COMPATIBLE_KEY, f.only_compatible ? "1" : "0");
    snprintf(number, sizeof number, "%i", f.max_ping);
    config_set("client", BROWSER_MAX_PING_KEY, number);
    config_set("client", BROWSER_GAME_MODE_KEY, f.game_mode);
    config_save();
}

// ---- favourites and history ----------------------------------------------------------------

static std::vector<BrowserEntry>::iterator entry_find(std::vector<BrowserEntry>* list,
                                                      const char* identifier) {
    return std::find_if(list->begin(), list->end(),
                        [&](const BrowserEntry& e) { return strcmp(e.identifier, identifier) == 0; });
}

bool browser_is_favourite(const char* identifier) {
    return entry_find(&browser.favourites, identifier) != browser.favourites.end();
}

// True means the list is now as asked, even if nothing had to change: removing an address that is
// not there returns early without writing the file. False means an unusable address or a full
// list. A failed save is only logged and does not change the result.
bool browser_favourite_set(const char* identifier, const char* name, bool on) {
    if (!is_address(identifier) || strlen(identifier) >= sizeof(BrowserEntry::identifier))
        return false;
    auto it = entry_find(&browser.favourites, identifier);
    if (!on) {
        if (it == browser.favourites.end())
            return true;
        browser.favourites.erase(it);
    } else if (it != browser.favourites.end()) {
        // An empty or null name keeps the one already stored.
        if (name && name[0])
            snprintf(it->name, sizeof it->name, "%s", name);
    } else {
        if ((int)browser.favourites.size() >= BROWSER_FAVOURITES_MAX) {
            LOG_WARN("Favourites are full (%i), %s not added", BROWSER_FAVOURITES_MAX, identifier);
            return false;
        }
        BrowserEntry e{};
        snprintf(e.identifier, sizeof e.identifier, "%s", identifier);
        snprintf(e.name, sizeof e.name, "%s", name ? name : "");
        browser.favourites.push_back(e);
    }
    browser_entries_save(BROWSER_FAVOURITES_FILE, browser.favourites);
    return true;
}

// Moves a known server to the front or inserts a new one there, so the list runs from the latest
// visit to the oldest: visiting C in A, B, C gives C, A, B. `identifier` and `name` must not point
// into `history`, because the erase shifts its entries before both are copied.
void browser_history_add(std::vector<BrowserEntry>* history, const char* identifier, const char* name,
                         long long now) {
    BrowserEntry e{};
    auto it = entry_find(history, identifier);
    if (it != history->end()) {
        // The copy has to come before the erase, which invalidates the iterator. It also carries
        // the old name over for a visit that brings none.
        e = *it;
        history->erase(it);
    }
    snprintf(e.identifier, sizeof e.identifier, "%s", identifier);
    if (name && name[0])
        snprintf(e.name, sizeof e.name, "%s", name);
    e.last_visit = now;
    history->insert(history->begin(), e);
    // The newest entry sits in front, so shrinking drops the oldest one.
    if ((int)history->size() > BROWSER_HISTORY_MAX)
        history->resize(BROWSER_HISTORY_MAX);
}

void browser_history_visit(const char* identifier, const char* name, long long now) {
    if (!is_address(identifier))
        return;
    browser_history_add(&browser.history, identifier, name, now);
    browser_entries_save(BROWSER_HISTORY_FILE, browser.history);
}

// ---- rows --------------------------------------------------------------------------------

static BrowserRow row_unlisted(const BrowserEntry& e) {
    BrowserRow row{};
    snprintf(row.server.identifier, sizeof row.server.identifier, "%s", e.identifier);
    snprintf(row.server.name, sizeof row.server.name, "%s", e.name[0] ? e.name : e.identifier);
    row.server.players_current = -1;  // shown as "-": nobody told us
    row.server.ping = browser_ping_of(e.identifier);
    return row;
}

std::vector<BrowserRow> browser_rows(const Browser& b, const Server* list, int count, int view) {
    std::vector<BrowserRow> rows;
    // An address counts as found only on the side asked for: with `lan` false, entries whose
    // country is "LAN" are passed over, and with it true only those are considered.
    auto listed = [&](const char* identifier, bool lan) -> const Server* {
        for (int k = 0; k < count; k++)
            if ((strcmp(list[k].country, "LAN") == 0) == lan && strcmp(list[k].identifier, identifier) == 0)
                return &list[k];
        return nullptr;
    };
    auto add = [&](const Server& s, bool is_listed) {
        BrowserRow row{};
        row.server = s;
        row.listed = is_listed;
        row.lan = strcmp(s.country, "LAN") == 0;
        for (const BrowserEntry& f : b.favourites)
            row.favourite |= strcmp(f.identifier, s.identifier) == 0;
        for (const BrowserEntry& h : b.history)
            if (strcmp(h.identifier, s.identifier) == 0)
                row.last_visit = h.last_visit;
        // This points into b.details. browser_details_parse replaces that vector when it succeeds,
        // so rows built earlier must not be used after it.
        row.details = browser_details_find(b, s.identifier);
        rows.push_back(row);
    };
    // A remembered server as the list (or the LAN) sees it, else as we last saw it.
    auto add_entry = [&](const BrowserEntry& e) {
        // The internet entry wins when an address appears both there and on the LAN.
        const Server* s = listed(e.identifier, false);
        if (!s)
            s = listed(e.identifier, true);
        if (s)
            add(*s, true);
        else
            add(row_unlisted(e).server, false);
    };
    switch (view) {
        case BROWSER_VIEW_INTERNET:  // everything found: the local servers lead it
            for (int k = 0; k < count; k++)
                add(list[k], true);
            // Favourites missing from the internet list are appended, so they stay visible when
            // the list does not name them or is empty.
            for (const BrowserEntry& f : b.favourites)
                if (!listed(f.identifier, false))
                    add(row_unlisted(f).server, false);
            break;
        case BROWSER_VIEW_LAN:
            for (int k = 0; k < count; k++)
                if (strcmp(list[k].country, "LAN") == 0)
                    add(list[k], true);
            break;
        case BROWSER_VIEW_FAVOURITES:
            for (const BrowserEntry& f : b.favourites)
                add_entry(f);
            break;
        case BROWSER_VIEW_HISTORY:
            for (const BrowserEntry& h : b.history)
                add_entry(h);
            break;
    }
    return rows;
}

// Searches without regard to case. An empty needle matches any text, even an empty one. The test
// of p[i] ends the inner loop at the text's terminator, so a needle longer than the rest is not
// compared past it.
bool browser_contains(const char* text, const char* needle) {
    if (!needle[0])
        return true;
    size_t n = strlen(needle);
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i] && tolower((unsigned char)p[i]) == tolower((unsigned char)needle[i]))
            i++;
        if (i == n)
            return true;
    }
    return false;
}

// Each filter rejects a row only on a known value; what is unknown passes. A server without
// details is kept by the password and protocol filters, a negative ping by the ping limit, and a
// players_max of 0 by the full filter.
bool browser_row_passes(const BrowserRow& row, const BrowserFilters& f, const char* search) {
    const Server& s = row.server;
    if (f.hide_empty && s.players_current == 0)
        return false;
    if (f.hide_full && s.players_max > 0 && s.players_current >= s.players_max)
        return false;
    if (f.hide_password && row.details && row.details->password)
        return false;
    // A server whose protocols nobody told us is given the benefit of the doubt.
    if (f.only_compatible && row.details && row.details->protocols &&
        !(row.details->protocols & BROWSER_PROTOCOLS_SUPPORTED))
        return false;
    if (f.max_ping > 0 && s.ping >= 0 && s.ping > f.max_ping)
        return false;
    // Equal length plus containment amounts to equality without regard to case: the filter "ctf"
    // accepts "CTF" but not "ctf2".
    if (f.game_mode[0] &&
        !(strlen(s.game_mode) == strlen(f.game_mode) && browser_contains(s.game_mode, f.game_mode)))
        return false;
    return browser_contains(s.name, search) || browser_contains(s.map, search) ||
           browser_contains(s.game_mode, search) || browser_contains(s.identifier, search);
}

// ---- sort --------------------------------------------------------------------------------

static int column_compare(const Server& a, const Server& b, int column) {
    // The result is negative, zero or positive as with strcmp, always for the ascending direction;
    // browser_row_before applies the reversal.
    switch (column) {
        case BROWSER_SORT_PLAYERS:
            return server_compare_players(&a, &b);
        case BROWSER_SORT_NAME:
            return strcasecmp(a.name, b.name);
        case BROWSER_SORT_MAP:
            return strcasecmp(a.map, b.map);
        case BROWSER_SORT_MODE:
            return strcasecmp(a.game_mode, b.game_mode);
        case BROWSER_SORT_PING:
            return a.ping < b.ping ? -1 : a.ping > b.ping ? 1 : 0;
        default:
            return server_compare_default(&a, &b);
    }
}

// The order of the tests decides what reversing affects. Favourites come first and, in the ping
// column, servers that answered come before those that did not, in both directions. Only the
// column comparison is turned round: with pings 40, 90 and -1, reverse gives 90, 40, -1.
bool browser_row_before(const BrowserRow& a, const BrowserRow& b, int column, bool reverse) {
    if (a.favourite != b.favourite)
        return a.favourite;
    if (column == BROWSER_SORT_PING) {
        bool a_answered = a.server.ping >= 0, b_answered = b.server.ping >= 0;
        if (a_answered != b_answered)
            return a_answered;
    }
    // For equal rows this must end in false whichever way round they are passed, as
    // std::stable_sort needs a strict ordering. That is why reversing tests c > 0 and does not
    // negate c < 0.
    int c = column_compare(a.server, b.server, column);
    if (c != 0)
        return reverse ? c > 0 : c < 0;
    // Ties keep the default order in either direction.
    return column != BROWSER_SORT_DEFAULT && server_compare_default(&a.server, &b.server) < 0;
}

// A row's key in the stored order: its identifier and, for a list that names one address
// twice, which of them it is.
static std::vector<std::string> row_keys(const std::vector<BrowserRow>& rows) {
    // The counter starts at 0 for a new identifier and rises after each use, so two rows with
    // address X get "X#0" and "X#1". The keys within one set of rows are therefore unique.
    std::map<std::string, int> seen;
    std::vector<std::string> keys;
    for (const BrowserRow& row : rows) {
        std::string id = row.server.identifier;
        keys.push_back(id + "#" + std::to_string(seen[id]++));
    }
    return keys;
}

// Sorts by the current column and direction, then records the resulting keys in b->order, which
// browser_arrange uses to put rebuilt rows back in the same places.
void browser_sort(Browser* b, std::vector<BrowserRow>* rows) {
    int column = b->sort_column;
    bool reverse = b->sort_reverse;
    std::stable_sort(rows->begin(), rows->end(), [&](const BrowserRow& x, const BrowserRow& y) {
        return browser_row_before(x, y, column, reverse);
    });
    b->order = row_keys(*rows);
}

// Puts the rows in the stored order without comparing their contents, so a changed ping or player
// count does not make them jump. With the order A, B, C and the rows C, D, A, the ranks are 2, 3
// and 0, which gives A, C, D. Stored keys without a row stay in the order, so a server that comes
// back regains its place.
void browser_arrange(Browser* b, std::vector<BrowserRow>* rows) {
    std::map<std::string, size_t> rank;
    for (size_t i = 0; i < b->order.size(); i++)
        rank.emplace(b->order[i], i);
    std::vector<std::string> keys = row_keys(*rows);
    std::vector<std::pair<size_t, size_t>> places;  // (rank, index)
    for (size_t i = 0; i < rows->size(); i++) {
        auto it = rank.find(keys[i]);
        if (it == rank.end()) {
            // The rank is the size before the push, which is the index the key then gets in
            // b->order. Changing the two steps round would leave rank and index one apart.
            it = rank.emplace(keys[i], b->order.size()).first;
            b->order.push_back(keys[i]);
        }
        places.emplace_back(it->second, i);
    }
    std::sort(places.begin(), places.end());
    std::vector<BrowserRow> arranged;
    for (const auto& place : places)
        arranged.push_back((*rows)[place.second]);
    *rows = std::move(arranged);
}

// A second click on the same column turns the direction round; another column starts ascending.
void browser_header_click(Browser* b, int column) {
    if (b->sort_column == column)
        b->sort_reverse = !b->sort_reverse;
    else {
        b->sort_column = column;
        b->sort_reverse = false;
    }
    b->order.clear();  // the next frame sorts anew
}

// ---- details -----------------------------------------------------------------------------

static void json_copy(const cJSON* object, const char* name, char* out, size_t size) {
    // A missing member or one that is not a string gives an empty text, and a longer one is cut to
    // fit `out`.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    snprintf(out, size, "%s", cJSON_IsString(item) && item->valuestring ? item->valuestring : "");
}

// Returns the number of servers read, or -1 when the text has no "servers" array; the earlier
// details then stay in place. An empty array is valid: it clears them and returns 0.
int browser_details_parse(Browser* b, const char* text, unsigned size) {
    cJSON* root = cJSON_ParseWithLength(text, size);
    const cJSON* list = cJSON_IsObject(root) ? cJSON_GetObjectItemCaseSensitive(root, "servers") : nullptr;
    if (!cJSON_IsArray(list)) {
        cJSON_Delete(root);
        return -1;
    }
    std::vector<BrowserDetails> details;
    const cJSON* element;
    cJSON_ArrayForEach(element, list) {
        // Elements that are not objects are skipped, and so is everything after the first 4096
        // accepted servers.
        if (!cJSON_IsObject(element) || details.size() >= 4096)
            continue;
        BrowserDetails d{};
        json_copy(element, "identifier", d.identifier, sizeof d.identifier);
        // Details are found by identifier only, so an element without one would be of no use.
        if (!d.identifier[0])
            continue;
        json_copy(element, "version", d.version, sizeof d.version);
        d.password = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(element, "password"));
        const cJSON* p;
        cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(element, "protocols")) {
            // Each protocol number sets one bit, so [3, 4] gives 8 | 16 = 24. The range check
            // keeps the shift below the 32 bits of the mask; other numbers are ignored.
            if (cJSON_IsNumber(p) && p->valuedouble >= 0 && p->valuedouble < 32)
                d.protocols |= 1u << (int)p->valuedouble;
        }
        cJSON_ArrayForEach(p, cJSON_GetObjectItemCaseSensitive(element, "players")) {
            // Players past the array's capacity are left out, so player_count does not exceed
            // BROWSER_DETAILS_PLAYERS_MAX and equals the number of filled slots.
            if (d.player_count >= BROWSER_DETAILS_PLAYERS_MAX || !cJSON_IsObject(p))
                continue;
            BrowserPlayer& player = d.players[d.player_count++];
            json_copy(p, "name", player.name, sizeof player.name);
            const cJSON* score = cJSON_GetObjectItemCaseSensitive(p, "score");
            player.score = cJSON_IsNumber(score) ? score->valueint : 0;
            json_copy(p, "team", player.team, sizeof player.team);
        }
        details.push_back(d);
    }
    // The strings were copied into the details, so the tree can be freed before they are stored.
    cJSON_Delete(root);
    b->details = std::move(details);
    return (int)b->details.size();
}

const BrowserDetails* browser_details_find(const Browser& b, const char* identifier) {
    for (const BrowserDetails& d : b.details)
        if (strcmp(d.identifier, identifier) == 0)
            return &d;
    return nullptr;
}

// Swaps the file name at the end of the list's address: "lists/serverlist.json" becomes
// "lists/servers.json". Any other ending, including one with a query after it, gives an empty
// string.
std::string browser_details_url(const std::string& list_url) {
    const std::string tail = "serverlist.json";
    if (list_url.size() < tail.size() ||
        list_url.compare(list_url.size() - tail.size(), tail.size(), tail) != 0)
        return "";
    return list_url.substr(0, list_url.size() - tail.size()) + "servers.json";
}

// ---- pings of unlisted servers -------------------------------------------------------------

void browser_ping_note(const char* identifier, int ms) {
    std::lock_guard<std::mutex> lock(browser_ping_lock);
    // The map stops taking new identifiers at 1024, but one already in it is still updated.
    if (browser_pings.size() < 1024 || browser_pings.count(identifier))
        browser_pings[identifier] = ms;
}

int browser_ping_of(const char* identifier) {
    std::lock_guard<std::mutex> lock(browser_ping_lock);
    auto it = browser_pings.find(identifier);
    // -1 stands for no ping noted, the negative value that the filter and the sort treat as
    // unanswered.
    return it == browser_pings.end() ? -1 : it->second;
}

void browser_ping_clear() {
    std::lock_guard<std::mutex> lock(browser_ping_lock);
    browser_pings.clear();
}

bool browser_copy_text(const char* identifier, char* out, size_t size) {
    char host[64];
    int port;
    // The address is rebuilt from its parsed host and port, so the copied text has one form
    // whatever was passed in. On failure `out` is left untouched.
    if (!network_parse_address(identifier, host, sizeof host, &port) || !host[0])
        return false;
    snprintf(out, size, "cgf://%s:%i", host, port);
    return true;
}
