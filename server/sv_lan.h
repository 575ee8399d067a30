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
bool sv_lan_answer(Server* server, ENetSocket socket, const ENetAddress* to, const uint8_t* data, size_t length);
// The JSON object of a LAN answer: name, game mode, map, players now and at most, and whether
// joining needs a password.
std::string sv_lan_json(const Server* server);

}  // namespace sv
