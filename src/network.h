#pragma once
// The client's side of a game connection: address parsing, connecting with protocol-version
// fallback, servicing once per frame, the handlers of every received message, the local
// player's state sent back, joining and leaving. What the server says is kept by the areas it
// belongs to (game.h, player.h, map_download.h, the map); the handlers write it there. Main thread
// only.
#include <cstddef>
#include <cstdint>

#include "connect.h"
#include "protocol.h"

// --- Connection --------------------------------------------------------------------------------

// One second of traffic: record 0 of the ring is the current second.
struct NetworkStats {
    int outgoing;  // bytes sent
    int incoming;  // bytes received
    int ping;      // round-trip time in ms when the second started
};
constexpr int NETWORK_STATS_SECONDS = 40;
extern NetworkStats network_stats[NETWORK_STATS_SECONDS];
extern float network_stats_time;  // win_clock when record 0 was started

extern bool network_connected;  // between a confirmed connect and the disconnect
extern bool network_joined;     // the server created the local player; gates periodic sending
extern char network_kick_reason[PROTOCOL_KICK_REASON_LENGTH + 1];  // replaces the reason table when set

// What the connection hands to the screens: after the server disconnected, the screen for the
// server list comes to the front (`joining`: a join being confirmed was refused, and a browser
// already in front stays as it is). Filled in by the client's start-up; a null entry does nothing.
struct NetworkHandlers {
    void (*disconnected)(bool joining);
};
// Sets the handlers the later calls use; none are set before the first call.
void network_set_handlers(const NetworkHandlers& handlers);

// Initialises ENet, creates the client host (one peer, one channel, range-coder compression) and
// fills the handler table and the outbox's sinks. Returns false when ENet or the host cannot be
// set up.
[[nodiscard]] bool network_init();
// Splits "cgf://<host>[:<port>]" into a host text (at most `host_size` - 1 characters, cut) and
// a port. A host of decimal digits only encodes an IPv4 address with the first octet in its
// lowest byte; any other host (a dotted address or a name) is kept as written. Without ':' the
// port is 32887. False when the text has no "cgf://".
bool network_parse_address(const char* address, char* host, size_t host_size, int* port);
// What a player typed as a server address: "cgf://HOST[:PORT]" as it is, "HOST:PORT" with the
// scheme put in front (surrounding blanks dropped). HOST is a name, a dotted address or the
// decimal form; PORT 1..65535. False for any other text, with the reason to show the player in
// `why`.
bool network_address_from_text(const char* text, char* out, size_t out_size, const char** why);
// Joins the address without holding the frame: parses it, starts the lookup of a host name and
// steps the join as far as it goes at once (connect.h has the steps: version 3, then 4, each
// waiting for the connect event and keeping the connection for 1 s). The frame loop then calls
// network_join_poll once a frame after network_update. False, with the reason logged (and shown
// for a bad port), when no join started: not an address, no network, or a join already pending.
[[nodiscard]] bool network_join_start(const char* address);
// Steps the pending join with what happened since the last call; returns its phase. Shows
// "No response" and the other refusals as pop-ups as they come.
ConnectPhase network_join_poll();
// Gives up the pending join at once (nothing waits for the server); nothing when none is pending.
void network_join_abort();
// A join refused as full (CONNECT_FULL) tries again every few seconds until a slot is free.
void network_join_retry_when_free();
// The pending join, or the last one until network_join_forget.
const ConnectState& network_join_state();
// Whole seconds since the pending join began, and until its next round while it retries
// (0 when there is none).
int network_join_seconds();
int network_join_retry_in();
// Forgets a join that ended, so that its phase reads CONNECT_IDLE; a pending one is kept.
void network_join_forget();
// The phases' times of the next joins (tests use short ones).
void network_join_times(const ConnectTimes& times);
// Joins as network_join_start does and waits here until the join ends, servicing the connection
// meanwhile: for start-up, before the frame loop runs. A full server ends the wait. True when
// joined.
[[nodiscard]] bool network_connect(const char* address);
// Leaves the server gracefully (disconnect with data word 0, waiting for its confirmation).
void network_disconnect();
// Services the connection: handles every received message, sends the local player's changed
// state, hands the changed chunks to the meshing workers. False when the server disconnected
// during this call, otherwise true.
bool network_update();
// The peer's round-trip estimate in ms; 0 when not connected.
int network_ping();
// Sends one message: the id byte and `length` payload bytes, reliable, on channel 0. Does
// nothing when not connected or when the payload exceeds 511 bytes.
void network_send(uint8_t id, const void* data, size_t length);
// Encodes a message with the protocol's encoder and sends it as network_send does. False when
// it does not encode; nothing is sent then.
template <class T> bool network_send_message(const T& message) {
    return packet_encode_send(message, network_send);
}
// Sends PacketWeaponInput with the local player's weapon-input bits (primary and secondary only)
// when they differ from the bits last sent, by a shot or by the periodic send, and remembers
// them. True when it sent.
bool network_send_weapon_input(uint8_t buttons);
// Dispatches one received packet (id byte and payload) to its handler, as the service does;
// also used for the local player's own grenades. Unknown ids are logged and ignored.
void network_dispatch(const uint8_t* packet, size_t length);

// --- Joining (called by the in-game team and weapon selection) ---------------------------------

// The player picked a team (TEAM_1, TEAM_2 or TEAM_SPECTATOR). Returns true when the selection
// closes, false when the weapon selection comes next.
bool network_choose_team(uint8_t team);
// The player picked a weapon; the selection closes.
void network_choose_weapon(uint8_t weapon);

// --- Forgetting the game ------------------------------------------------------------------------

// Forgets what the last server set: the players, the game mode with its intels, bases and
// territories, the teams, the local player's counters and the grenades in flight. The offline
// view of a map file starts from this.
void network_forget_game();
