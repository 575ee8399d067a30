#pragma once
// One server as a list service or the LAN query describes it, and its sort orders: plain data
// that the list, the browser's views and the ping service share.

// One entry of the server array.
struct Server {
    int players_current;
    int players_max;
    char name[32];
    char map[21];
    char game_mode[8];
    int ping;             // milliseconds, -1 until measured
    char identifier[32];  // "cgf://<IPv4 as a decimal number>:<port>"
    char country[4];      // two-letter code, or "LAN"
};

// Sort orders over two Server records (qsort comparators).
int server_compare_default(const void* a, const void* b);
int server_compare_players(const void* a, const void* b);
int server_compare_name(const void* a, const void* b);
int server_compare_map(const void* a, const void* b);
int server_compare_mode(const void* a, const void* b);
int server_compare_ping(const void* a, const void* b);
