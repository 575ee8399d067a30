#pragma once
// The steps of joining a server as plain data: look the host up, ask for protocol version 3
// and then 4 (each request waits for the connect event, then the connection must last a
// second), and, when the server said it is full, wait for the player's word to try again
// every few seconds. The network module runs the requests and feeds what happened back in;
// nothing here touches ENet, the clock or the screen, so every path can be stepped by hand.
#include <cstdint>

enum ConnectPhase : uint8_t {
    CONNECT_IDLE,        // no join asked for
    CONNECT_RESOLVING,   // the host name is being looked up
    CONNECT_WAITING,     // a request is out: the connect event is due within `wait` seconds
    CONNECT_HOLDING,     // connected: the connection must last `hold` seconds
    CONNECT_FULL,        // every request was refused and one said "Server full": the player decides
    CONNECT_RETRY_WAIT,  // full, retrying: the next round starts `retry` seconds after the last
    CONNECT_DONE,        // joined
    CONNECT_FAILED,      // no answer, an unknown host or a refusal other than a full server
    CONNECT_ABORTED,     // the player gave up
};

// What the network module saw since the last step.
enum ConnectInput : uint8_t {
    CONNECT_TICK,             // time passed, nothing else happened
    CONNECT_RESOLVED,         // the host has an address
    CONNECT_UNRESOLVED,       // it has none
    CONNECT_EVENT_CONNECT,    // the first event after a request is the connect event
    CONNECT_EVENT_OTHER,      // the first event after a request is anything else
    CONNECT_DROPPED,          // the connection ended while it was held (with a reason)
    CONNECT_ABORT,            // the player aborted
    CONNECT_RETRY_WHEN_FREE,  // the player asked to retry until a slot is free
};

// What the network module does after a step; several may be set, in this order.
enum : unsigned {
    CONNECT_DO_RESET = 1u << 0,        // drop the pending request (reset the peer)
    CONNECT_DO_NO_RESPONSE = 1u << 1,  // say "No response"
    CONNECT_DO_CLOSE = 1u << 2,        // the player aborted: end the request or connection at once
    CONNECT_DO_REQUEST = 1u << 3,      // send a connect request for connect_version()
    CONNECT_DO_UNRESOLVED = 1u << 4,   // say that the host cannot be resolved
    CONNECT_DO_FAILED = 1u << 5,       // the join has just failed (CONNECT_FAILED)
};

constexpr uint32_t CONNECT_NO_REASON = UINT32_MAX;
constexpr int CONNECT_VERSIONS = 2;  // 3, then 4

// Seconds each phase may take; tests pass short ones.
struct ConnectTimes {
    double resolve = 3.0;  // a name lookup
    double wait = 2.5;     // the connect event after a request
    double hold = 1.0;     // a connection that must last before it counts
    double retry = 5.0;    // between the rounds of "retry when a slot is free"
};

struct ConnectState {
    ConnectPhase phase = CONNECT_IDLE;
    ConnectTimes times;
    int version_index = 0;                     // the version asked for: 0 for 3, 1 for 4
    int attempts = 0;                          // requests sent since the join began
    double started = 0;                        // when the join began
    double phase_start = 0;                    // when the current phase began
    uint32_t last_reason = CONNECT_NO_REASON;  // why the last held connection ended
    bool round_full = false;                   // a request of this round was refused as full
    bool retrying = false;                     // "retry when a slot is free" is on
};

// A join beginning at `now` with its host to look up: the state is CONNECT_RESOLVING.
ConnectState connect_begin(double now, ConnectTimes times = {});
// Applies one input at time `now` (`reason` only for CONNECT_DROPPED) and returns the
// CONNECT_DO_* flags to carry out. Inputs that do not fit the phase change nothing and return 0.
unsigned connect_step(ConnectState* s, ConnectInput input, uint32_t reason, double now);
// The protocol version of the current or next request: 3 or 4.
uint32_t connect_version(const ConnectState& s);
// True while the join goes on by itself (resolving, waiting, holding, waiting to retry).
bool connect_running(const ConnectState& s);
// True from the beginning until the join is done, failed or aborted: running, or full and
// waiting for the player.
bool connect_pending(const ConnectState& s);
// Whole seconds, rounded up, until the next round while retrying; 0 otherwise.
int connect_retry_in(const ConnectState& s, double now);
// A short name of the phase for log lines ("waiting", "full", ...).
const char* connect_phase_name(ConnectPhase phase);
