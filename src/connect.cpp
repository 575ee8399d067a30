/*
 * Moves a join forward one input at a time: connect_step looks at the phase, changes it through
 * enter and hands back the work to do as flag bits. A round begins in new_round at version index
 * 0, and next_or_end either requests the next version or closes the round. What round_full
 * gathered over the round then decides between waiting on a full server and failing. The state
 * lives in the caller's ConnectState, begun by connect_begin, and time comes in through `now`, so
 * each call must use the same clock.
 */
#include "connect.h"

#include <cmath>

#include "protocol.h"  // DISCONNECT_SERVER_FULL

// Phase and start time change together, so every limit is measured from the latest entry. Entering
// CONNECT_WAITING again for the second version gives that request its own full wait.
static void enter(ConnectState* s, ConnectPhase phase, double now) {
    s->phase = phase;
    s->phase_start = now;
}

// A request for the version at `version_index`.
static unsigned request(ConnectState* s, int version_index, double now) {
    s->version_index = version_index;
    // Counts over the whole join: new_round leaves it alone, so two rounds of two requests bring
    // it to 4.
    s->attempts++;
    enter(s, CONNECT_WAITING, now);
    return CONNECT_DO_REQUEST;
}

// A round ends on version 3 by asking for 4; after 4, a full server waits for the player (or
// for the next round while retrying) and anything else fails.
static unsigned next_or_end(ConnectState* s, double now) {
    // With two versions, index 0 gives 1 < 2 and asks again, while index 1 gives 2 < 2 and ends
    // the round.
    if (s->version_index + 1 < CONNECT_VERSIONS)
        return request(s, s->version_index + 1, now);
    if (!s->round_full) {
        enter(s, CONNECT_FAILED, now);
        return CONNECT_DO_FAILED;
    }
    // `retrying` stays set once the player has asked, so later full rounds go straight back to the
    // wait without asking again.
    enter(s, s->retrying ? CONNECT_RETRY_WAIT : CONNECT_FULL, now);
    return 0;
}

static unsigned new_round(ConnectState* s, double now) {
    // Cleared for each round, so a server that was full earlier but no longer answers ends in
    // CONNECT_FAILED instead of another wait.
    s->round_full = false;
    s->last_reason = CONNECT_NO_REASON;
    return request(s, 0, now);
}

ConnectState connect_begin(double now, ConnectTimes times) {
    ConnectState s;
    s.times = times;
    s.started = now;
    enter(&s, CONNECT_RESOLVING, now);
    return s;
}

unsigned connect_step(ConnectState* s, ConnectInput input, uint32_t reason, double now) {
    if (input == CONNECT_ABORT) {
        if (!connect_pending(*s))
            return 0;
        // Read before enter overwrites the phase. The other pending phases have no request or
        // connection to close.
        bool out = s->phase == CONNECT_WAITING || s->phase == CONNECT_HOLDING;
        enter(s, CONNECT_ABORTED, now);
        return out ? (unsigned)CONNECT_DO_CLOSE : 0u;
    }
    double spent = now - s->phase_start;
    switch (s->phase) {
        case CONNECT_RESOLVING:
            if (input == CONNECT_RESOLVED)
                return new_round(s, now);
            if (input == CONNECT_UNRESOLVED || (input == CONNECT_TICK && spent >= s->times.resolve)) {
                enter(s, CONNECT_FAILED, now);
                return CONNECT_DO_UNRESOLVED | CONNECT_DO_FAILED;
            }
            return 0;
        case CONNECT_WAITING:
            if (input == CONNECT_EVENT_CONNECT) {
                enter(s, CONNECT_HOLDING, now);
                return 0;
            }
            // A timeout on the first version returns reset, no response and request in one value;
            // the reset must be carried out before the new request.
            if (input == CONNECT_EVENT_OTHER || (input == CONNECT_TICK && spent >= s->times.wait))
                return CONNECT_DO_RESET | CONNECT_DO_NO_RESPONSE | next_or_end(s, now);
            return 0;
        case CONNECT_HOLDING:
            if (input == CONNECT_DROPPED) {
                // Dropped within the hold: a refused version, a full server, a kick.
                s->last_reason = reason;
                // Accumulates over the round: full on the first version and silence on the second
                // still counts as full.
                s->round_full |= reason == DISCONNECT_SERVER_FULL;
                return next_or_end(s, now);
            }
            if (input == CONNECT_TICK && spent >= s->times.hold)
                enter(s, CONNECT_DONE, now);
            return 0;
        case CONNECT_FULL:
            if (input == CONNECT_RETRY_WHEN_FREE) {
                // No request goes out yet; the first retry comes after a full `retry` interval.
                s->retrying = true;
                enter(s, CONNECT_RETRY_WAIT, now);
            }
            return 0;
        case CONNECT_RETRY_WAIT:
            if (input == CONNECT_TICK && spent >= s->times.retry)
                return new_round(s, now);
            return 0;
        default:
            return 0;
    }
}

uint32_t connect_version(const ConnectState& s) {
    return s.version_index == 0 ? PROTOCOL_VERSION_FIRST : PROTOCOL_VERSION_SECOND;
}

bool connect_running(const ConnectState& s) {
    return s.phase == CONNECT_RESOLVING || s.phase == CONNECT_WAITING || s.phase == CONNECT_HOLDING ||
           s.phase == CONNECT_RETRY_WAIT;
}

bool connect_pending(const ConnectState& s) {
    return connect_running(s) || s.phase == CONNECT_FULL;
}

int connect_retry_in(const ConnectState& s, double now) {
    if (s.phase != CONNECT_RETRY_WAIT)
        return 0;
    // With retry 5.0 and 1.2 seconds spent, 3.8 is left and 4 is shown. An overdue wait, before
    // the next tick, gives 0.
    double left = s.times.retry - (now - s.phase_start);
    return left > 0 ? (int)std::ceil(left) : 0;
}

const char* connect_phase_name(ConnectPhase phase) {
    switch (phase) {
        case CONNECT_IDLE:
            return "idle";
        case CONNECT_RESOLVING:
            return "resolving";
        case CONNECT_WAITING:
            return "waiting";
        case CONNECT_HOLDING:
            return "holding";
        case CONNECT_FULL:
            return "full";
        case CONNECT_RETRY_WAIT:
            return "retry wait";
        case CONNECT_DONE:
            return "done";
        case CONNECT_FAILED:
            return "failed";
        case CONNECT_ABORTED:
            return "aborted";
    }
    return "?";
}
