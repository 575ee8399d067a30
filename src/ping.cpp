/*
 * Measures the latency of game servers and finds servers on the local network, using a background
 * thread and two UDP sockets. The main thread queues a request and sends the first greeting
 * itself; the thread moves requests into a table keyed by sender address, matches replies, resends
 * after a timeout and reports through the callback, which therefore runs on the ping thread. Local
 * servers answer a separate query and are remembered, so that a later ping_start can report them
 * again. The threads share the blocking queue and a few atomics. Sockets are opened before the
 * thread starts and closed only after it is joined.
 */
#include "ping.h"

#include <cjson/cJSON.h>
#include <enet/enet.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "config.h"
#include "hashtable.h"
#include "log.h"
#include "queue.h"
#include "window.h"

// Both threads read this clock: ping_check stamps a request with it and the thread subtracts that
// stamp, so it may change only while the thread is not running.
float (*ping_clock)() = win_clock;
int ping_lan_port_first = PING_LAN_PORT_FIRST;
int ping_lan_port_count = PING_LAN_PORT_COUNT;

constexpr int PING_WAKE = -1;  // `retries` of a queue record that only wakes the thread

static BlockingQueue ping_queue;
// Stays true after ping_deinit, because the queue is only emptied there and the next ping_init
// uses it again.
static bool ping_queue_ready = false;
static ENetSocket ping_socket = ENET_SOCKET_NULL;
static ENetSocket lan_socket = ENET_SOCKET_NULL;
// Written before the thread starts and only read afterwards, so it needs no lock.
static uint32_t lan_host;  // where the LAN query goes, network byte order
static std::atomic<PingCallback> ping_callback{nullptr};
static std::atomic<int> ping_generation{0};  // bumped by every ping_start
static std::atomic<bool> ping_stopping{false};
static std::atomic<bool> ping_lan_again{false};  // set by ping_lan_query
static std::thread ping_thread;

// Everything the thread owns.
struct PingThread {
    HashTable pending;  // 8-byte key -> PingRequest
    float lan_start;
    // Every local server seen, reported again on ping_start. A plain array: the dedicated
    // server has a type of the same name, so no library template is instantiated on this one.
    Server lan_found[PING_LAN_FOUND_MAX];
    int lan_found_count;
    int generation;
    PingCallback callback;  // this pass's callback
};

// ---- helpers shared with the tests -----------------------------------------------------

bool ping_reply_matches(const char* data, int length) {
    // A reply shorter than three bytes is compared only as far as it goes, so "HI" without its
    // terminator passes; bytes after the third are ignored.
    int n = length < 3 ? length : 3;
    return memcmp(data, "HI", n) == 0;  // "HI" and its terminator
}

// A missing or non-text field becomes an empty string, and a text too long for the field is cut
// but still terminated.
static void json_text(const cJSON* object, const char* name, char* out, size_t size) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    snprintf(out, size, "%s", cJSON_IsString(item) && item->valuestring ? item->valuestring : "");
}

static int json_int(const cJSON* object, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) ? item->valueint : 0;  // cJSON truncates and saturates
}

bool ping_parse_lan(const char* data, int length, Server* out) {
    *out = Server{};
    // The datagram has no terminator, so the parser is given its length. Malformed text yields a
    // null root, which fails the object test and is accepted by cJSON_Delete.
    cJSON* root = cJSON_ParseWithLength(data, length);
    bool ok = cJSON_IsObject(root);
    if (ok) {
        json_text(root, "name", out->name, sizeof out->name);
        json_text(root, "game_mode", out->game_mode, sizeof out->game_mode);
        json_text(root, "map", out->map, sizeof out->map);
        out->players_current = json_int(root, "players_current");
        out->players_max = json_int(root, "players_max");
        strcpy(out->country, "LAN");
    }
    cJSON_Delete(root);
    return ok;
}

void ping_lan_identifier(uint32_t host, uint16_t port, char* out) {
    const uint8_t* octets = reinterpret_cast<const uint8_t*>(&host);
    // Built octet by octet, the number is the same on any byte order, with the first octet lowest:
    // octets 10, 0, 0 and 2 give 10 + 2 * 16777216 = 33554442.
    uint32_t number = octets[0] | octets[1] << 8 | octets[2] << 16 | (uint32_t)octets[3] << 24;
    // The caller's buffer must hold 32 bytes; the longest result is 22 characters and a
    // terminator.
    snprintf(out, 32, "cgf://%u:%u", number, (unsigned)port);
}

// ---- the thread ------------------------------------------------------------------------

static void send_text(ENetSocket socket, uint32_t host, uint16_t port, const char* text) {
    ENetAddress address = {host, port};
    ENetBuffer buffer;
    buffer.data = const_cast<char*>(text);
    // The terminating zero is not sent.
    buffer.dataLength = strlen(text);
    // The result is not looked at: a greeting that did not leave is treated like one lost on the
    // way and is resent by timeout_visit.
    enet_socket_send(socket, &address, &buffer, 1);
}

static void pending_insert(PingThread* t, const PingRequest& request) {
    if (request.retries != PING_WAKE)
        ht_insert(&t->pending, &request, &request);  // the key is the first 8 bytes
}

// Drains the queue without waiting, then blocks only if no request is pending and the LAN window
// has passed. Before that the thread must keep running, to check timeouts and read LAN replies.
static void collect(PingThread* t) {
    PingRequest request;
    while (queue_try_pop(&ping_queue, &request))
        pending_insert(t, request);
    if (ht_is_empty(&t->pending) && ping_clock() - t->lan_start >= PING_LAN_WINDOW) {
        queue_pop(&ping_queue, &request);  // idle: sleep until there is work (or a wake)
        pending_insert(t, request);
    }
}

static void receive_replies(PingThread* t) {
    char data[PING_DATAGRAM_SIZE];
    while (true) {
        ENetAddress from;
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = sizeof data;
        int n = enet_socket_receive(ping_socket, &from, &buffer, 1);
        if (n == 0)
            break;
        // Everything except host and port is zero, as in the records ping_check builds, so the
        // first 8 bytes are equal for the same address.
        PingRequest key{from.host, from.port, 0, {}, 0, 0};
        auto* request = static_cast<PingRequest*>(ht_lookup(&t->pending, &key));
        if (!request && n > 0) {
            // The reply may have overtaken the thread's last look at the queue.
            PingRequest queued;
            while (queue_try_pop(&ping_queue, &queued))
                pending_insert(t, queued);
            request = static_cast<PingRequest*>(ht_lookup(&t->pending, &key));
        }
        if (n < 0) {
            ht_erase(&t->pending, &key);
            break;
        }
        if (!request)
            continue;
        if (!ping_reply_matches(data, n)) {
            // A wrong answer uses up one of the resends but leaves the request waiting for a
            // proper one.
            request->retries++;
            continue;
        }
        // A null server marks a plain ping result. The latency counts from the latest send,
        // because a resend renews time_sent.
        if (t->callback)
            t->callback(nullptr, ping_clock() - request->time_sent, request->identifier);
        // Erased only after the callback, since the identifier handed over lies inside this table
        // entry.
        ht_erase(&t->pending, &key);
    }
}

// Returns true to have the entry removed. A silent server is greeted once by ping_check and
// PING_RESENDS more times here, then dropped without a callback.
static bool timeout_visit(const void*, void* value, void*) {
    auto* request = static_cast<PingRequest*>(value);
    float now = ping_clock();
    if (now - request->time_sent <= PING_TIMEOUT)
        return false;
    if (request->retries >= PING_RESENDS)
        return true;
    send_text(ping_socket, request->host, request->port, "HELLO");
    request->retries++;
    request->time_sent = now;
    LOG_WARN("Ping timeout on %s, retrying", request->identifier);
    return false;
}

// A server already listed is replaced by its newest answer. When the list is full a new server is
// not kept for later reports, though receive_lan still reports it once.
static void remember_lan(PingThread* t, const Server& server) {
    for (int i = 0; i < t->lan_found_count; i++) {
        if (strcmp(t->lan_found[i].identifier, server.identifier) == 0) {
            t->lan_found[i] = server;
            return;
        }
    }
    if (t->lan_found_count < PING_LAN_FOUND_MAX)
        t->lan_found[t->lan_found_count++] = server;
}

static void receive_lan(PingThread* t) {
    char data[PING_DATAGRAM_SIZE];
    ENetAddress from;
    ENetBuffer buffer;
    buffer.data = data;
    buffer.dataLength = sizeof data;
    // One datagram is read per pass; further answers wait in the socket for the next pass.
    int n = enet_socket_receive(lan_socket, &from, &buffer, 1);
    Server server;
    if (n <= 0 || !ping_parse_lan(data, n, &server))
        return;
    float seconds = ping_clock() - t->lan_start;
    // Rounded up to whole milliseconds, so 0.0123 seconds is stored as 13 and a fast local server
    // does not show as 0.
    server.ping = (int)std::ceil(seconds * 1000.0);
    ping_lan_identifier(from.host, from.port, server.identifier);
    remember_lan(t, server);
    LOG_INFO("Found local server '%s' at %s", server.name, server.identifier);
    // The server is a local variable of this function, so the callback must copy what it wants to
    // keep.
    if (t->callback)
        t->callback(&server, seconds, nullptr);
}

// A new batch (or the first callback at all): the local servers found so far join it.
static void report_lan_again(PingThread* t) {
    int generation = ping_generation.load();
    // Without a callback the generation is not marked as handled, so the report is made in a later
    // pass once there is one.
    if (generation == t->generation || !t->callback)
        return;
    t->generation = generation;
    for (int i = 0; i < t->lan_found_count; i++)
        t->callback(&t->lan_found[i], t->lan_found[i].ping / 1000.0f, nullptr);
}

// The LAN query, on every LAN port; its time is where LAN latencies count from.
static void lan_query_send(PingThread* t) {
    t->lan_start = ping_clock();  // taken first: no reply can come before it
    for (int i = 0; i < ping_lan_port_count; i++)
        send_text(lan_socket, lan_host, (uint16_t)(ping_lan_port_first + i), "HELLOLAN");
}

static void ping_thread_main() {
    PingThread t{};
    lan_query_send(&t);
    // Matches the value ping_init stores, so the first ping_start counts as a new batch.
    t.generation = 0;
    ht_setup(&t.pending, 8, sizeof(PingRequest), 64);
    while (!ping_stopping.load()) {
        collect(&t);
        // Reads and clears the flag in one operation, so a query asked for at the same moment is
        // not lost.
        if (ping_lan_again.exchange(false))
            lan_query_send(&t);
        // One callback for the whole pass: results and reports of a pass go to the same place.
        t.callback = ping_callback.load();
        report_lan_again(&t);
        receive_replies(&t);
        // Runs after the replies are read, so an answer already waiting in the socket is counted
        // before its request can time out.
        ht_each_remove(&t.pending, nullptr, timeout_visit);
        receive_lan(&t);
        // The sockets do not block, so without this pause the loop would use a whole processor
        // core while requests are pending.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ht_destroy(&t.pending);
}

// ---- main thread -----------------------------------------------------------------------

static ENetSocket socket_open(bool broadcast) {
    ENetSocket s = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
    if (s == ENET_SOCKET_NULL)
        return s;
    // The thread polls both sockets in turn; a blocking receive on one would hold up the other and
    // the timeouts.
    enet_socket_set_option(s, ENET_SOCKOPT_NONBLOCK, 1);
    if (broadcast)
        enet_socket_set_option(s, ENET_SOCKOPT_BROADCAST, 1);
    return s;
}

int ping_init() {
    if (ping_thread.joinable())
        return 1;
    if (!ping_queue_ready && !queue_init(&ping_queue, sizeof(PingRequest), 64))
        return 0;
    ping_queue_ready = true;
    ping_socket = socket_open(false);
    lan_socket = socket_open(true);
    if (ping_socket == ENET_SOCKET_NULL || lan_socket == ENET_SOCKET_NULL) {
        LOG_ERROR("Could not create the ping sockets");
        // Closes whichever of the two sockets did open.
        ping_deinit();
        return 0;
    }
    ENetAddress lan = {0, 0};
    const char* address = serverlist_setting(PING_LAN_ADDRESS_KEY, PING_LAN_ADDRESS_DEFAULT);
    if (enet_address_set_host_ip(&lan, address) != 0) {
        LOG_WARN("lan_address '%s' is not a dotted address; using %s", address, PING_LAN_ADDRESS_DEFAULT);
        enet_address_set_host_ip(&lan, PING_LAN_ADDRESS_DEFAULT);
    }
    lan_host = lan.host;
    const char* port = serverlist_setting(PING_LAN_PORT_KEY, "");
    if (port[0]) {
        int first = atoi(port);
        // The last port of the range must still fit in 16 bits: with 10 ports the highest first
        // port is 65526, which ends at 65535. Text that is not a number reads as 0 and is refused.
        if (first >= 1 && first <= 65536 - ping_lan_port_count)
            ping_lan_port_first = first;
        else
            LOG_WARN("lan_port '%s' is not a port; using %i", port, ping_lan_port_first);
    }
    // Reset before the thread is created, so it cannot see the stop flag or callback of an earlier
    // run.
    ping_stopping = false;
    ping_callback = nullptr;
    ping_generation = 0;
    ping_thread = std::thread(ping_thread_main);
    return 1;
}

static void ping_wake() {
    PingRequest wake{};
    wake.retries = PING_WAKE;
    queue_push(&ping_queue, &wake);
}

void ping_deinit() {
    if (ping_thread.joinable()) {
        // The flag is set before the wake, so a thread sleeping in queue_pop finds it at the end
        // of that pass.
        ping_stopping = true;
        ping_wake();
        ping_thread.join();  // within a pass: nothing of the thread outlives the sockets
    }
    if (ping_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(ping_socket);
    if (lan_socket != ENET_SOCKET_NULL)
        enet_socket_destroy(lan_socket);
    ping_socket = lan_socket = ENET_SOCKET_NULL;
    if (ping_queue_ready)
        queue_clear(&ping_queue);
}

void ping_reset() {
    // Joining the thread first also lets the plain clock and port variables below be changed
    // without a lock.
    ping_deinit();  // the thread's LAN servers go with it
    ping_callback = nullptr;
    ping_lan_again = false;
    ping_clock = win_clock;
    ping_lan_port_first = PING_LAN_PORT_FIRST;
    ping_lan_port_count = PING_LAN_PORT_COUNT;
}

void ping_start(PingCallback callback) {
    if (!ping_queue_ready)
        return;
    // Drops only requests still in the queue. Those the thread has already taken stay pending, and
    // their results go to the new callback.
    queue_clear(&ping_queue);
    ping_callback = callback;
    ping_generation++;
    // An idle thread would otherwise sleep on and not report the known local servers to the new
    // callback.
    ping_wake();
}

void ping_lan_query() {
    if (!ping_queue_ready || !ping_thread.joinable())
        return;
    // Set before the wake: a thread woken first could find the flag clear and go back to sleep
    // without sending the query.
    ping_lan_again = true;
    ping_wake();
}

// Requests already in the thread's table are not cancelled and can still reach the callback.
void ping_stop() {
    if (ping_queue_ready)
        queue_clear(&ping_queue);
}

void ping_check(const char* host, int port, const char* identifier) {
    if (!ping_queue_ready || ping_socket == ENET_SOCKET_NULL)
        return;
    PingRequest request{};
    request.port = (uint16_t)port;
    request.time_sent = ping_clock();
    snprintf(request.identifier, sizeof request.identifier, "%s", identifier);
    ENetAddress address = {0, 0};
    enet_address_set_host(&address, host);  // an unresolvable host leaves 0: it times out
    request.host = address.host;
    // Queued before the greeting is sent, so when a reply arrives its request is already in the
    // queue or the table, where receive_replies looks for it.
    queue_push(&ping_queue, &request);
    send_text(ping_socket, request.host, request.port, "HELLO");
}
