#pragma once
// Registration with list services. The game thread takes a snapshot of what the list shows
// (at start, every register_period and when the player count changes) and hands it to a
// worker thread, which POSTs it to every configured list; a list that stalls holds up only the
// worker, whose requests time out. A list proves the game port by sending a token datagram to
// it; the game port's intercept hands the token here and the next POST carries it.
#include <cstddef>
#include <cstdint>
#include <string>

namespace sv {

struct Server;

// Starts the worker when the config names list services; nothing otherwise.
void sv_register_start(Server* server);
// Game thread, every service pass: queues a registration when one is due.
void sv_register_update(Server* server);
// A raw datagram on the game port: true when it is a list's token (kept for the next POST).
bool sv_register_token(Server* server, const uint8_t* data, size_t length);
// Deletes the server from every list (bounded by a short timeout) and stops the worker.
void sv_register_stop(Server* server);
// The info object alone (name, map, mode, players, protocols, version, password, players' names
// and scores), as JSON text.
std::string sv_register_info(const Server* server);

}  // namespace sv
