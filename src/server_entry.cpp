#include "server_entry.h"

#include <cstring>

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
