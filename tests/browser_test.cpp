// The server browser's data: favourites and history files, views, filters, search, the sort
// that stays put, and the full list document's details.
#include "browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config.h"
#include "log.h"
#include "loopback.h"
#include "test_dir.h"

namespace {

// Fields not set below stay zero from the value initialisation, and snprintf cuts an overlong text
// to its field while keeping the terminator. A ping of -1 stands for a server that has not
// answered, as the filter and sort tests use it.
Server server(const char* id, const char* name, int players, int max, int ping, const char* mode = "ctf",
              const char* map = "hills", const char* country = "DE") {
    Server s{};
    snprintf(s.identifier, sizeof s.identifier, "%s", id);
    snprintf(s.name, sizeof s.name, "%s", name);
    snprintf(s.map, sizeof s.map, "%s", map);
    snprintf(s.game_mode, sizeof s.game_mode, "%s", mode);
    snprintf(s.country, sizeof s.country, "%s", country);
    s.players_current = players;
    s.players_max = max;
    s.ping = ping;
    return s;
}

// The default visit of 0 suits favourites, where these tests give no visit time; history entries
// pass one so that the value can be followed through.
BrowserEntry entry(const char* id, const char* name, long long visit = 0) {
    BrowserEntry e{};
    snprintf(e.identifier, sizeof e.identifier, "%s", id);
    snprintf(e.name, sizeof e.name, "%s", name);
    e.last_visit = visit;
    return e;
}

// Reduces rows to their names in row order, so one vector comparison checks both which rows are
// present and how they are ordered.
std::vector<std::string> names(const std::vector<BrowserRow>& rows) {
    std::vector<std::string> out;
    for (const BrowserRow& r : rows)
        out.push_back(r.server.name);
    return out;
}

// Identifiers rather than names are compared because a saved name may change on the way to the
// file, while an identifier must come back exactly.
std::vector<std::string> ids(const std::vector<BrowserEntry>& entries) {
    std::vector<std::string> out;
    for (const BrowserEntry& e : entries)
        out.push_back(e.identifier);
    return out;
}

// Makes a row without going through browser_rows, so the sort test depends on browser_sort alone.
// The row starts as no favourite and with no visit.
BrowserRow row_of(const Server& s) {
    BrowserRow r{};
    r.server = s;
    r.listed = true;
    return r;
}

}  // namespace

TEST(BrowserFiles, EntriesRoundTripThroughTheirFile) {
    TestDir dir;
    // The three addresses cover a host as a plain number, a host name and a dotted address. The
    // names cover ordinary text, an empty text that must still give a readable line, and the two
    // characters that would break the line format.
    std::vector<BrowserEntry> saved = {entry("cgf://16777343:32887", "Friday night", 1700000000),
                                       entry("cgf://example.org:40000", "", 0),
                                       entry("cgf://10.0.0.2:32887", "Tabs\tand\nbreaks", 5)};
    ASSERT_EQ(browser_entries_save("favourites.txt", saved), 1);
    auto loaded = browser_entries_load("favourites.txt", BROWSER_FAVOURITES_MAX);
    // A name's tab or line break would split its line: they are written as '?'.
    ASSERT_EQ(ids(loaded), ids(saved));
    EXPECT_STREQ(loaded[2].name, "Tabs?and?breaks");
    EXPECT_STREQ(loaded[0].name, "Friday night");
    EXPECT_EQ(loaded[0].last_visit, 1700000000);
    EXPECT_STREQ(loaded[1].name, "");
    // With the tab and the line break replaced, each entry is one readable line, so this load must
    // not take the path that moves a damaged file aside.
    EXPECT_FALSE(std::filesystem::exists("favourites.txt.damaged"));
    // Written through a temporary file renamed over it: nothing else is left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()),
              1);
    // A missing file is no favourites and no warning.
    EXPECT_TRUE(browser_entries_load("missing.txt", 10).empty());
}

// A damaged file: the lines that read are kept, the file itself is moved aside (not lost) with
// a warning, and the next save writes a good one.
TEST(BrowserFiles, DamagedFileIsKeptAsideWithAWarning) {
    // The text is the raw file as found on disk; kept lists the identifiers that must survive the
    // load, in file order.
    struct Case {
        const char* text;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"# cragfire servers 1\ncgf://16777343:1\t0\tGood\nnot a line\ncgf://16777343:2\tx\tBad visit\n"
         "cgf://16777343:3\t7\tAlso good\r\n",
         {"cgf://16777343:1", "cgf://16777343:3"}},
        {"garbage without heading\ncgf://16777343:1\t0\tGood\n", {}},
        {"# cragfire servers 1\nhttp://16777343:1\t0\tNot a server address\n", {}},
        {"# cragfire servers 1\ncgf://16777343:99999\t0\tPort out of range\n", {}},
        {"# cragfire servers 1\n7343:3cgf://2887\t0\tScheme inside\n", {}},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps the ".damaged" file of one case from satisfying the
        // checks of the next.
        TestDir dir;
        dir.write("favourites.txt", c.text);
        // The capture has to exist before the load, since the warning is logged during it.
        LogCapture log;
        auto loaded = browser_entries_load("favourites.txt", BROWSER_FAVOURITES_MAX);
        EXPECT_EQ(ids(loaded), c.kept) << c.text;
        EXPECT_TRUE(log.has("favourites.txt is damaged")) << c.text << log.text();
        // The whole text is compared, including the lines that did not read, so nothing the player
        // had in the file is lost by the move.
        EXPECT_EQ(dir.read("favourites.txt.damaged"), c.text);
        EXPECT_FALSE(std::filesystem::exists("favourites.txt"));
    }
}

TEST(BrowserFiles, FavouritesToggleAndPersistBesideConfig) {
    TestDir dir;
    // browser_favourite_set and browser_is_favourite take no Browser argument and work on this
    // global, so favourites left by another test would show up in the lists below.
    browser = Browser{};
    EXPECT_TRUE(browser_favourite_set("cgf://16777343:40001", "One", true));
    EXPECT_TRUE(browser_favourite_set("cgf://127.0.0.1:40002", "Two", true));
    EXPECT_TRUE(browser_favourite_set("cgf://16777343:40001", "One renamed", true));  // no second copy
    // A text that is no server address is refused with false, and the load below shows that it did
    // not reach the file either.
    EXPECT_FALSE(browser_favourite_set("not an address", "x", true));
    EXPECT_TRUE(browser_is_favourite("cgf://127.0.0.1:40002"));
    // No save is called here: the entries can be in the file only because browser_favourite_set
    // writes it on each change. The repeated address kept its first place and took the newer name.
    auto loaded = browser_entries_load(BROWSER_FAVOURITES_FILE, BROWSER_FAVOURITES_MAX);
    ASSERT_EQ(ids(loaded), (std::vector<std::string>{"cgf://16777343:40001", "cgf://127.0.0.1:40002"}));
    EXPECT_STREQ(loaded[0].name, "One renamed");
    // Removing goes by the address alone, so a null name is allowed here. The file is rewritten
    // for a removal too, as the load two checks further down shows.
    EXPECT_TRUE(browser_favourite_set("cgf://16777343:40001", nullptr, false));
    EXPECT_FALSE(browser_is_favourite("cgf://16777343:40001"));
    EXPECT_EQ(ids(browser_entries_load(BROWSER_FAVOURITES_FILE, 10)),
              std::vector<std::string>{"cgf://127.0.0.1:40002"});
    browser = Browser{};
}

// Newest first, a visit again moves to the front with its new time, at most 20 kept.
TEST(BrowserHistory, NewestFirstMovedOnRevisitAndCappedAtTwenty) {
    std::vector<BrowserEntry> history;
    // Ports run from 40000 to 40024 with rising visit times. With room for 20, adding 25 must push
    // out 40000 to 40004 and leave 40005 as the oldest.
    for (int i = 0; i < 25; i++) {
        std::string id = "cgf://16777343:" + std::to_string(40000 + i);
        browser_history_add(&history, id.c_str(), ("S" + std::to_string(i)).c_str(), 1000 + i);
    }
    ASSERT_EQ((int)history.size(), BROWSER_HISTORY_MAX);
    EXPECT_STREQ(history.front().identifier, "cgf://16777343:40024");
    EXPECT_STREQ(history.back().identifier, "cgf://16777343:40005");  // the five oldest dropped
    // 40010 sits in the middle of the full list. Moving it must neither grow the list nor drop the
    // oldest entry to make room, so the size stays at the limit.
    browser_history_add(&history, "cgf://16777343:40010", "", 5000);
    ASSERT_EQ((int)history.size(), BROWSER_HISTORY_MAX);
    EXPECT_STREQ(history.front().identifier, "cgf://16777343:40010");
    EXPECT_STREQ(history.front().name, "S10");  // a visit without a name keeps the one known
    EXPECT_EQ(history.front().last_visit, 5000);
    // The entry that was in front slides back by one place; the order of the others is not
    // disturbed by the move.
    EXPECT_STREQ(history[1].identifier, "cgf://16777343:40024");
    int copies = 0;
    for (const BrowserEntry& e : history)
        copies += strcmp(e.identifier, "cgf://16777343:40010") == 0;
    EXPECT_EQ(copies, 1);
}

TEST(BrowserRows, ViewsOfOneTable) {
    Browser b{};
    // In each list one address is also in the server list (ports 2 and 3) and one is not (ports 9
    // and 8), so every view meets both kinds.
    b.favourites = {entry("cgf://16777343:2", "Fav listed"), entry("cgf://16777343:9", "Fav gone")};
    b.history = {entry("cgf://16777343:3", "Visited", 200), entry("cgf://16777343:8", "Old visit", 100)};
    const Server list[] = {server("cgf://16777343:1", "Plain", 3, 16, 50),
                           server("cgf://16777343:2", "Fav listed", 1, 16, 40),
                           server("cgf://16777343:3", "Visited", 0, 16, 30),
                           server("cgf://16777343:4", "Local", 2, 8, 1, "ctf", "hills", "LAN")};
    // The rows follow the list's own order, then come favourites that the list lacks. A history
    // entry missing from the list gets no row here, which is why "Old visit" is absent although
    // "Fav gone" is shown.
    auto internet = browser_rows(b, list, 4, BROWSER_VIEW_INTERNET);
    EXPECT_EQ(names(internet),
              (std::vector<std::string>{"Plain", "Fav listed", "Visited", "Local", "Fav gone"}));
    EXPECT_TRUE(internet[1].favourite);
    EXPECT_TRUE(internet[4].favourite);
    EXPECT_FALSE(internet[4].listed);  // shown marked "not listed"
    // Without a list entry the player count is unknown. It is -1 and not 0, so that it cannot be
    // read as an empty server.
    EXPECT_EQ(internet[4].server.players_current, -1);
    // The visit time is joined to the listed row by identifier, whichever view is asked for.
    EXPECT_EQ(internet[2].last_visit, 200);
    // "Local" is the row whose country is "LAN". The unlisted favourite does not join this view as
    // it does the internet one.
    EXPECT_EQ(names(browser_rows(b, list, 4, BROWSER_VIEW_LAN)), std::vector<std::string>{"Local"});
    auto favourites = browser_rows(b, list, 4, BROWSER_VIEW_FAVOURITES);
    EXPECT_EQ(names(favourites), (std::vector<std::string>{"Fav listed", "Fav gone"}));
    EXPECT_TRUE(favourites[0].listed);
    // Here the history gives the rows and their order, with the listed server's data filled in
    // where there is any.
    auto history = browser_rows(b, list, 4, BROWSER_VIEW_HISTORY);
    EXPECT_EQ(names(history), (std::vector<std::string>{"Visited", "Old visit"}));
    EXPECT_EQ(history[1].last_visit, 100);
}

// Each filter alone and all together on one table of servers; and the search.
TEST(BrowserRows, FiltersAndCaseInsensitiveSearch) {
    Browser b{};
    // Password and protocols are not part of the list entries; browser_rows takes them from the
    // details with the same identifier. Bit n of protocols stands for protocol n, so "Locked"
    // speaks 3 and passes as compatible, while "Ancient" speaks 2 alone and does not.
    BrowserDetails locked{}, old_protocol{};
    snprintf(locked.identifier, sizeof locked.identifier, "cgf://16777343:4");
    locked.password = true;
    locked.protocols = 1u << 3;
    snprintf(old_protocol.identifier, sizeof old_protocol.identifier, "cgf://16777343:5");
    old_protocol.protocols = 1u << 2;
    b.details = {locked, old_protocol};
    // Each of the first five servers is made to fail one particular filter. "Fine" and "Silent"
    // have no details and must pass the password and compatibility filters: what is not known does
    // not hide a server.
    const Server list[] = {
        server("cgf://16777343:1", "Empty", 0, 16, 40),
        server("cgf://16777343:2", "Full", 16, 16, 40),
        server("cgf://16777343:3", "Far", 5, 16, 300, "tc"),
        server("cgf://16777343:4", "Locked", 5, 16, 40),
        server("cgf://16777343:5", "Ancient", 5, 16, 40),
        server("cgf://16777343:6", "Fine", 5, 16, 40, "tc"),
        server("cgf://16777343:7", "Silent", 5, 16, -1, "ctf"),
    };
    auto rows = browser_rows(b, list, 7, BROWSER_VIEW_INTERNET);
    // Filters the same rows anew for each case and keeps their order. The rows are built once, so
    // a difference between two cases can come only from the filters or the search text.
    auto passing = [&](BrowserFilters f, const char* search = "") {
        std::vector<std::string> out;
        for (const BrowserRow& r : rows)
            if (browser_row_passes(r, f, search))
                out.push_back(r.server.name);
        return out;
    };
    using V = std::vector<std::string>;
    const V all = {"Empty", "Full", "Far", "Locked", "Ancient", "Fine", "Silent"};
    struct Case {
        const char* what;
        BrowserFilters filters;
        V shown;
    };
    // The values are hide empty, hide full, hide password, only compatible, maximum ping and mode;
    // a ping of 0 and an empty mode set no limit. With everything on, "Fine" falls to the mode,
    // "Far" to its ping of 300, and "Silent" is left because a ping of -1 passes the limit of 100.
    const Case cases[] = {
        {"none", {}, all},
        {"hide empty", {1, 0, 0, 0, 0, ""}, {"Full", "Far", "Locked", "Ancient", "Fine", "Silent"}},
        {"hide full", {0, 1, 0, 0, 0, ""}, {"Empty", "Far", "Locked", "Ancient", "Fine", "Silent"}},
        {"hide password", {0, 0, 1, 0, 0, ""}, {"Empty", "Full", "Far", "Ancient", "Fine", "Silent"}},
        {"compatible", {0, 0, 0, 1, 0, ""}, {"Empty", "Full", "Far", "Locked", "Fine", "Silent"}},
        {"max ping 100 (unanswered pass)",
         {0, 0, 0, 0, 100, ""},
         {"Empty", "Full", "Locked", "Ancient", "Fine", "Silent"}},
        {"mode TC, any case", {0, 0, 0, 0, 0, "TC"}, {"Far", "Fine"}},
        {"all together", {1, 1, 1, 1, 100, "ctf"}, {"Silent"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passing(c.filters), c.shown) << c.what;
    // The search: any case, over name, map, mode and address.
    struct Search {
        const char* text;
        V shown;
    };
    // "HILLS" finds every row through the default map name. "TC" finds the two servers of that
    // mode but not "ctf", which does not contain those letters side by side. An empty search hides
    // nothing.
    const Search searches[] = {{"fInE", {"Fine"}},         {"HILLS", all},  {"TC", {"Far", "Fine"}},
                               {"16777343:7", {"Silent"}}, {"nothing", {}}, {"", all}};
    for (const Search& s : searches)
        EXPECT_EQ(passing({}, s.text), s.shown) << s.text;
}

// Every column ascending and reversed; favourites stay first and servers that have not
// answered stay after those that have, in either direction.
TEST(BrowserSort, ColumnsAndReverse) {
    Browser b{};
    // Capitals are mixed in on purpose: compared byte by byte, "Beach" would come before "arena",
    // so the map order below holds only when case is ignored.
    std::vector<BrowserRow> base = {row_of(server("cgf://a:1", "bravo", 4, 16, 90, "tc", "cliffs")),
                                    row_of(server("cgf://a:2", "Alpha", 9, 16, -1, "ctf", "arena")),
                                    row_of(server("cgf://a:3", "charlie", 1, 16, 20, "babel", "dunes")),
                                    row_of(server("cgf://a:4", "delta", 6, 16, 300, "ctf", "Beach"))};
    using V = std::vector<std::string>;
    struct Case {
        int column;
        V ascending;
        V reversed;
    };
    // For players the unreversed order is the fullest first: 9, 6, 4, 1. In the mode column
    // "Alpha" and "delta" tie on "ctf" and keep that order in both directions, so reversing is not
    // the same as reading the sorted list backwards. "Alpha" with ping -1 is last both ways.
    const Case cases[] = {
        {BROWSER_SORT_PLAYERS,
         {"Alpha", "delta", "bravo", "charlie"},
         {"charlie", "bravo", "delta", "Alpha"}},
        {BROWSER_SORT_NAME, {"Alpha", "bravo", "charlie", "delta"}, {"delta", "charlie", "bravo", "Alpha"}},
        {BROWSER_SORT_MAP, {"Alpha", "delta", "bravo", "charlie"}, {"charlie", "bravo", "delta", "Alpha"}},
        {BROWSER_SORT_MODE, {"charlie", "Alpha", "delta", "bravo"}, {"bravo", "Alpha", "delta", "charlie"}},
        {BROWSER_SORT_PING, {"charlie", "bravo", "delta", "Alpha"}, {"delta", "bravo", "charlie", "Alpha"}},
    };
    for (const Case& c : cases) {
        // Going back to the default column makes the next click the first one on this header. The
        // reversed flag is still set from the case before, so the unreversed result also shows
        // that a click on another column clears it.
        b.sort_column = BROWSER_SORT_DEFAULT;
        browser_header_click(&b, c.column);
        // Each sort starts from an untouched copy, so no result can lean on the order the previous
        // sort left.
        auto rows = base;
        browser_sort(&b, &rows);
        EXPECT_EQ(names(rows), c.ascending) << browser_column_name(c.column);
        browser_header_click(&b, c.column);  // the same header again reverses
        EXPECT_TRUE(b.sort_reverse);
        rows = base;
        browser_sort(&b, &rows);
        EXPECT_EQ(names(rows), c.reversed) << browser_column_name(c.column) << " reversed";
    }
    // A favourite leads whatever the order.
    auto rows = base;
    // Row 3 is "delta", the last by name, so only the favourite rule can bring it to the front.
    rows[3].favourite = true;
    b.sort_column = BROWSER_SORT_NAME;
    b.sort_reverse = false;
    browser_sort(&b, &rows);
    EXPECT_EQ(names(rows), (V{"delta", "Alpha", "bravo", "charlie"}));
}

// A ping answer while sorted by ping changes the row in place; the order waits for the next
// sort. New rows (a LAN answer) join at the end.
TEST(BrowserSort, PingAnswerLeavesTheOrderUntilTheNextSort) {
    Browser b{};
    b.sort_column = BROWSER_SORT_PING;
    Server list[] = {server("cgf://a:1", "Slow", 4, 16, 150), server("cgf://a:2", "Quick", 4, 16, 30),
                     server("cgf://a:3", "Unknown", 4, 16, -1)};
    auto rows = browser_rows(b, list, 3, BROWSER_VIEW_INTERNET);
    browser_sort(&b, &rows);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Quick", "Slow", "Unknown"}));
    list[2].ping = 5;   // the unknown one answers fastest
    list[0].ping = 10;  // and the slow one again, faster now
    // The fresh list carries the new pings of 10 and 5 and a fourth server whose ping of 1 would
    // put it first if anything were sorted now.
    Server grown[] = {list[0], list[1], list[2], server("cgf://a:4", "Newcomer", 1, 16, 1)};
    rows = browser_rows(b, grown, 4, BROWSER_VIEW_INTERNET);
    // browser_sort leaves its order in b, and browser_arrange puts freshly built rows back into
    // that order by address without comparing pings. Without this step the rows would come out in
    // list order.
    browser_arrange(&b, &rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Quick", "Slow", "Unknown", "Newcomer"}));
    EXPECT_EQ(rows[2].server.ping, 5);  // the row itself is up to date
    // Now the current pings count: 1, 5, 10 and 30.
    browser_sort(&b, &rows);
    EXPECT_EQ(names(rows), (std::vector<std::string>{"Newcomer", "Unknown", "Slow", "Quick"}));
}

// A list may name one address twice (two entries of one host): both rows keep their places.
TEST(BrowserSort, RowsOfOneAddressKeepTheirPlaces) {
    Browser b{};
    b.sort_column = BROWSER_SORT_NAME;
    // "Zulu" and "Alpha" share one address and sort to opposite ends, with "Mike" between them.
    Server list[] = {server("cgf://a:9", "Zulu", 1, 16, -1), server("cgf://a:1", "Mike", 1, 16, -1),
                     server("cgf://a:9", "Alpha", 1, 16, -1)};
    auto rows = browser_rows(b, list, 3, BROWSER_VIEW_INTERNET);
    browser_sort(&b, &rows);
    ASSERT_EQ(names(rows), (std::vector<std::string>{"Alpha", "Mike", "Zulu"}));
    rows = browser_rows(b, list, 3, BROWSER_VIEW_INTERNET);
    browser_arrange(&b, &rows);
    // Neither of the two rows may be merged or lost. Which of them comes first is not checked, as
    // the address alone cannot tell them apart.
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(names(rows)[1], "Mike");  // not pushed aside by the two that share an address
}

TEST(BrowserDetails, FullDocumentGivesPlayersProtocolsAndPassword) {
    Browser b{};
    // Good and bad values are mixed: the entry without an identifier and the bare 7 are skipped,
    // leaving a count of 2. Of the four players the text "junk" is dropped, while the one with
    // only a score stays with an empty name.
    const std::string doc = R"({"expiry":45,"servers":[
        {"name":"A","identifier":"cgf://16777343:1","protocols":[3,4],"password":true,"version":"0.9.0",
         "players":[{"name":"Zed","score":12,"team":"Blue"},{"name":"Amy","score":-3,"team":7},{"score":1},"junk"]},
        {"name":"B","identifier":"cgf://16777343:2","protocols":[99,-1,"x",4.5]},
        {"name":"no identifier"}, 7]})";
    ASSERT_EQ(browser_details_parse(&b, doc.data(), (unsigned)doc.size()), 2);
    const BrowserDetails* a = browser_details_find(b, "cgf://16777343:1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->protocols, 1u << 3 | 1u << 4);
    EXPECT_TRUE(a->password);
    EXPECT_STREQ(a->version, "0.9.0");
    ASSERT_EQ(a->player_count, 3);
    EXPECT_STREQ(a->players[0].name, "Zed");
    EXPECT_EQ(a->players[1].score, -3);
    EXPECT_STREQ(a->players[0].team, "Blue");
    EXPECT_STREQ(a->players[1].team, "");  // not a text
    EXPECT_STREQ(a->players[2].name, "");
    const BrowserDetails* bd = browser_details_find(b, "cgf://16777343:2");
    ASSERT_TRUE(bd);
    // 4.5 is a number and is cut to 4, which sets the one bit here; 99 has no bit in the mask.
    EXPECT_EQ(bd->protocols, 1u << 4);  // out of range and non-numbers dropped
    EXPECT_FALSE(bd->password);
    // Not the document: the details known stay.
    for (const char* bad : {"[]", "{\"servers\":{}}", "not json", ""})
        EXPECT_EQ(browser_details_parse(&b, bad, (unsigned)strlen(bad)), -1) << bad;
    EXPECT_EQ(b.details.size(), 2u);
    // The address of the full document is made by swapping the file name of the short list. A list
    // address with another ending has no known counterpart and gives an empty text.
    EXPECT_EQ(browser_details_url("http://127.0.0.1:5/serverlist.json"), "http://127.0.0.1:5/servers.json");
    EXPECT_EQ(browser_details_url("http://127.0.0.1:5/list"), "");
}

TEST(BrowserSettings, FiltersViewAndSortRoundTripThroughConfig) {
    TestDir dir;
    // The entry list is shared by the whole test program and may have been set up by an earlier
    // test, so it is initialised only when that has not happened.
    if (!list_is_ready(&config_entries))
        list_init(&config_entries, sizeof(IniEntry));
    browser = Browser{};
    browser.view = BROWSER_VIEW_HISTORY;
    browser.sort_column = BROWSER_SORT_MAP;
    browser.sort_reverse = true;
    // hide_full alone is off among the switches, so a mix-up with a neighbouring field would show
    // after loading.
    browser.filters = {1, 0, 1, 1, 150, "tc"};
    browser_settings_save();
    EXPECT_NE(dir.read(CONFIG_FILE).find("filter_max_ping                = 150"), std::string::npos)
        << dir.read(CONFIG_FILE);
    // Clearing the global first means that the values checked below can come only from what was
    // saved.
    browser = Browser{};
    browser_init();
    EXPECT_EQ(browser.view, BROWSER_VIEW_HISTORY);
    EXPECT_EQ(browser.sort_column, BROWSER_SORT_MAP);
    EXPECT_TRUE(browser.sort_reverse);
    EXPECT_EQ(browser.filters.hide_empty, 1);
    EXPECT_EQ(browser.filters.hide_full, 0);
    EXPECT_EQ(browser.filters.hide_password, 1);
    EXPECT_EQ(browser.filters.only_compatible, 1);
    EXPECT_EQ(browser.filters.max_ping, 150);
    EXPECT_STREQ(browser.filters.game_mode, "tc");
    // Put back as shipped for the tests that follow.
    browser = Browser{};
    browser_settings_save();
}

TEST(BrowserCopy, AddressTextForTheClipboard) {
    char text[64];
    // The number is the address with its first part in the lowest byte: 16777343 = 127 + 1 *
    // 16777216, which reads 127.0.0.1. A host name, as below, is copied unchanged.
    ASSERT_TRUE(browser_copy_text("cgf://16777343:32887", text, sizeof text));
    EXPECT_STREQ(text, "cgf://127.0.0.1:32887");
    ASSERT_TRUE(browser_copy_text("cgf://example.org:40000", text, sizeof text));
    EXPECT_STREQ(text, "cgf://example.org:40000");
    EXPECT_FALSE(browser_copy_text("junk", text, sizeof text));
}
