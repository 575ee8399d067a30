#pragma once
// The server's answers to the two raw UDP queries: "HELLO" on the game port (answered "HI") and
// the LAN discovery broadcast "HELLOLAN" on one of the LAN ports (answered with a JSON object).
// Answers always leave from the game port, because clients take the sender's port as the
// address to join.
#include <cstddef>
#include <cstdint>
#include <string>

#include <enet/enet.h>

namespace sv {

struct Server;

// Listens for LAN queries: the game port answers them itself when it lies in the LAN range;
// otherwise the first free LAN port is bound. False when none of them is free.
bool sv_lan_open(Server* server);
void sv_lan_close(Server* server);
// Answers the LAN queries waiting on the LAN port; never blocks.
void sv_lan_poll(Server* server);
// Answers a raw datagram when it is one of the two queries, from `socket` to `to`. True when it
// was a query (answered), false for anything else.
bool sv_lan_answer(Server* server, ENetSocket socket, const ENetAddress* to, const uint8_t* data,
                   size_t length);
// The answer to a raw datagram from `source` (IPv4, host byte order): true when it was one of
// the queries, with *reply empty when none goes out: over the rate limits of sv_admin, or a
// LAN query from an address that is neither private, loopback nor link-local.
bool sv_lan_reply(Server* server, uint32_t source, const uint8_t* data, size_t length, std::string* reply);
// The JSON object of a LAN answer: name, game mode, map, players now and at most, and whether
// joining needs a password.
std::string sv_lan_json(const Server* server);

}  // namespace sv
