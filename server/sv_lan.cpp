/*
 * Recognises two raw UDP queries by their exact bytes, decides whether each gets an answer and
 * sends it. Deciding and sending are split: sv_lan_reply fills a string, sv_lan_answer puts it on
 * the wire. sv_lan_open settles whether the game port or a separate LAN socket hears the
 * broadcasts, and sv_lan_poll has nothing to read until it has bound one. The separate socket only
 * receives; its answers go out through the host's socket.
 */
#include "sv_lan.h"

#include <arpa/inet.h>
#include <cJSON.h>
#include <cstdio>

#include <cstring>

#include "log.h"
#include "protocol.h"
#include "sv_admin.h"
#include "sv_server.h"

namespace sv {

namespace {

const char PING[] = "HELLO";
const char PING_REPLY[] = "HI";
const char LAN_QUERY[] = "HELLOLAN";
constexpr size_t LAN_REPLY_MAX = 512;

// The lengths must match because "HELLO" is also the start of "HELLOLAN"; a prefix test would take
// one for the other.
bool is(const uint8_t* data, size_t length, const char* text) {
    return length == strlen(text) && memcmp(data, text, length) == 0;
}

void send_to(ENetSocket socket, const ENetAddress* to, const void* data, size_t length) {
    ENetBuffer buffer;
    buffer.data = const_cast<void*>(data);
    buffer.dataLength = length;
    enet_socket_send(socket, to, &buffer, 1);
}

}  // namespace

std::string sv_lan_json(const Server* s) {
    cJSON* o = cJSON_CreateObject();
    CHECK_ALLOCATION(o);
    // The client keeps 31 characters of the name and 20 of the map.
    cJSON_AddStringToObject(o, "name", s->config.name.substr(0, 31).c_str());
    cJSON_AddStringToObject(o, "game_mode", s->config.gamemode == GAMEMODE_TC ? "tc" : "ctf");
    cJSON_AddStringToObject(o, "map", s->map.name.substr(0, 20).c_str());
    cJSON_AddNumberToObject(o, "players_current", sv_server_player_count(s));
    cJSON_AddNumberToObject(o, "players_max", s->config.max_players);
    cJSON_AddBoolToObject(o, "password", !s->config.password.empty());
    char* text = cJSON_PrintUnformatted(o);
    cJSON_Delete(o);
    CHECK_ALLOCATION(text);
    std::string json = text;
    cJSON_free(text);
    return json;
}

bool sv_lan_reply(Server* s, uint32_t source, const uint8_t* data, size_t length, std::string* reply) {
    reply->clear();
    // Answers go to the claimed source: without limits the server would reflect floods at
    // forged addresses, the LAN answer at several times the query's size.
    if (is(data, length, PING)) {
        if (sv_admin_query_allowed(s, source))
            *reply = PING_REPLY;
        // True even with an empty reply: the datagram was a query and is used up, answered or not.
        return true;
    }
    if (is(data, length, LAN_QUERY)) {
        // The limiter is asked last, so a query refused by the setting or the address never
        // reaches it.
        if (!s->config.lan || !sv_admin_local_address(source) || !sv_admin_query_allowed(s, source))
            return true;
        std::string json = sv_lan_json(s);
        // A longer object is dropped whole, since a cut one would not parse as JSON.
        if (json.size() <= LAN_REPLY_MAX)
            *reply = json;
        return true;
    }
    return false;
}

bool sv_lan_answer(Server* s, ENetSocket socket, const ENetAddress* to, const uint8_t* data, size_t length) {
    std::string reply;
    // ENet keeps the host in network byte order, while sv_lan_reply takes host order.
    if (!sv_lan_reply(s, ntohl(to->host), data, length, &reply))
        return false;
    if (!reply.empty())
        send_to(socket, to, reply.data(), reply.size());
    return true;
}

bool sv_lan_open(Server* s) {
    if (s->config.port >= PROTOCOL_LAN_PORT_FIRST && s->config.port <= PROTOCOL_LAN_PORT_LAST) {
        s->lan_port = s->config.port;  // the game port's intercept answers
        return true;
    }
    for (uint16_t port = PROTOCOL_LAN_PORT_FIRST; port <= PROTOCOL_LAN_PORT_LAST; port++) {
        ENetSocket socket = enet_socket_create(ENET_SOCKET_TYPE_DATAGRAM);
        if (socket == ENET_SOCKET_NULL)
            break;
        ENetAddress address{};
        address.host = ENET_HOST_ANY;
        address.port = port;
        if (enet_socket_bind(socket, &address) == 0) {
            // sv_lan_poll reads until nothing is waiting, so a blocking socket would stall the
            // server there.
            enet_socket_set_option(socket, ENET_SOCKOPT_NONBLOCK, 1);
            s->lan_socket = socket;
            s->lan_port = port;
            LOG_INFO("Answering LAN discovery on UDP port %u", port);
            return true;
        }
        enet_socket_destroy(socket);
    }
    LOG_WARN("Every LAN discovery port (%u to %u) is taken; LAN discovery is off", PROTOCOL_LAN_PORT_FIRST,
             PROTOCOL_LAN_PORT_LAST);
    return true;
}

void sv_lan_close(Server* s) {
    if (s->lan_socket != -1)
        enet_socket_destroy(s->lan_socket);
    // Back to -1, the mark for no socket, so a second close does nothing and sv_lan_poll returns
    // at once.
    s->lan_socket = -1;
}

void sv_lan_poll(Server* s) {
    if (s->lan_socket == -1 || !s->host)
        return;
    // At most 16 datagrams a call, so that a flood cannot hold the caller here.
    for (int i = 0; i < 16; i++) {
        uint8_t data[64];
        ENetBuffer buffer;
        buffer.data = data;
        buffer.dataLength = sizeof data;
        ENetAddress from{};
        int n = enet_socket_receive(s->lan_socket, &from, &buffer, 1);
        if (n <= 0)
            return;
        if (is(data, static_cast<size_t>(n), LAN_QUERY))
            sv_lan_answer(s, s->host->socket, &from, data, static_cast<size_t>(n));
    }
}

}  // namespace sv
