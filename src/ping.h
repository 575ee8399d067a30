#pragma once
// Latency of listed servers by a tiny UDP exchange ("HELLO" answered by "HI") and discovery of
// servers on the local network by one broadcast ("HELLOLAN" answered by a JSON object).
// A background thread does all receiving, resending and reporting; the main thread queues
// requests (ping_check) and sends each first "HELLO". Results reach the callback installed
// with ping_start, on the ping thread.
#include <cstdint>

#include "server_entry.h"

constexpr int PING_LAN_PORT_FIRST = 32882;
constexpr int PING_LAN_PORT_COUNT = 10;
constexpr float PING_TIMEOUT = 2.0f;     // seconds before a "HELLO" is sent again
constexpr int PING_RESENDS = 3;          // then the server is given up
constexpr float PING_LAN_WINDOW = 8.0f;  // LAN replies are always read for this long
constexpr int PING_DATAGRAM_SIZE = 512;
constexpr int PING_LAN_FOUND_MAX = 64;  // local servers remembered for later batches

// Where the LAN query goes: the [client] setting "lan_address" (a dotted address), by default
// the broadcast address. Read by ping_init.
constexpr const char* PING_LAN_ADDRESS_KEY = "lan_address";
constexpr const char* PING_LAN_ADDRESS_DEFAULT = "255.255.255.255";
// The first of the LAN query's ports: the [client] setting "lan_port" (1..65526), by default
// PING_LAN_PORT_FIRST. Read by ping_init; a test points it where no server listens.
constexpr const char* PING_LAN_PORT_KEY = "lan_port";

// A ping in flight. host, port and the two zero bytes after it form the 8-byte table key.
struct PingRequest {
    uint32_t host;  // IPv4 in network byte order
    uint16_t port;
    uint16_t zero;
    char identifier[64];
    float time_sent;  // clock time of the last "HELLO"
    int retries;      // resends and unexpected replies so far
};

// (entry, seconds, identifier): a LAN server arrives as an entry without identifier, a ping
// result as no entry with the seconds measured and the identifier given to ping_check.
using PingCallback = void (*)(const Server* entry, float seconds, const char* identifier);

// The clock every time stamp of this module comes from; win_clock unless a test sets another.
extern float (*ping_clock)();
// The LAN query's ports; tests move them off the real range.
extern int ping_lan_port_first;
extern int ping_lan_port_count;

// Creates the queue and the two sockets and starts the thread, which sends the LAN query to
// the configured address on the LAN ports. 1 on success, 0 when a socket could not be made.
[[nodiscard]] int ping_init();
// Stops the thread (it finishes its pass) and closes both sockets. Safe without ping_init.
void ping_deinit();
// As at start: ping_deinit, no callback, the LAN servers found forgotten, and the clock and
// the LAN ports back to win_clock and PING_LAN_PORT_FIRST/_COUNT.
void ping_reset();
// Drops every waiting request and installs the callback. LAN servers already found are
// reported to it again (a refresh keeps the local servers).
void ping_start(PingCallback callback);
// Sends the LAN query again (a server started since the last one answers it); its replies are
// read for PING_LAN_WINDOW seconds from now.
void ping_lan_query();
// Drops every waiting request; pings already in flight go on.
void ping_stop();
// Queues a ping of host:port (dotted address or name) for `identifier` and sends its "HELLO".
void ping_check(const char* host, int port, const char* identifier);

// True when a reply's bytes answer "HELLO": its first min(length, 3) bytes equal "HI\0".
bool ping_reply_matches(const char* data, int length);
// Reads a LAN reply (a JSON object of at most PING_DATAGRAM_SIZE bytes) into `out`, zeroing it
// first; ping and identifier are the caller's. False when the bytes are not a JSON object.
bool ping_parse_lan(const char* data, int length, Server* out);
// "cgf://<host as an unsigned number, first octet lowest>:<port>" into out (32 bytes).
void ping_lan_identifier(uint32_t host_network_order, uint16_t port, char* out);
