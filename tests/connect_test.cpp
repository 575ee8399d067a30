// The steps of a join, driven by hand: the version fallback, "No response", a refusal in the
// held second, a full server and its retry rounds, the lookup, and an abort in every phase.
#include "connect.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol.h"

namespace {

// Actions are bits joined with | and compared for equality, so a step fails on an extra action as
// much as on a missing one. NONE asserts that the input asked for nothing at all.
constexpr unsigned NONE = 0;
constexpr unsigned REQUEST = CONNECT_DO_REQUEST;
constexpr unsigned NO_ANSWER = CONNECT_DO_RESET | CONNECT_DO_NO_RESPONSE;
// The timeout of a request with another version left to try: the old request is reset and the next
// one starts in the same step. After the last version the tables expect NO_ANSWER | FAILED
// instead.
constexpr unsigned NO_ANSWER_NEXT = NO_ANSWER | CONNECT_DO_REQUEST;
constexpr unsigned FAILED = CONNECT_DO_FAILED;
constexpr unsigned UNRESOLVED = CONNECT_DO_UNRESOLVED | CONNECT_DO_FAILED;

// One input and the whole state expected right after it. The steps of a case run on one
// ConnectState, so an expectation holds only after the steps before it, and inserting or removing
// a step can shift the later ones.
struct Step {
    ConnectInput input;
    // Seconds on the same clock as connect_begin, not since the previous step. A limit therefore
    // counts from the moment its phase began: an answer at 0.03 with the 1 s hold is still held at
    // 1.02 and done at 1.031.
    double at;
    unsigned actions;     // expected
    ConnectPhase phase;   // expected afterwards
    // Read after the step, so a drop that leads to a new request already shows the new version:
    // dropped on 3, the step expects 4. A retry round starts again at 3.
    uint32_t version;     // expected of the current or next request
    // Requests made over the whole join. A retry round does not set it back: the first round ends
    // at 2, and the next goes on with 3 and 4 although its versions are 3 and 4 again.
    int attempts;         // expected
    uint32_t reason = 0;  // with CONNECT_DROPPED
};

struct Case {
    const char* what;
    std::vector<Step> steps;
};

// FULL and WRONG are reasons that go in with a drop, not action bits. One FULL in a round is
// enough for the offer to wait: FULL on version 3 followed by WRONG on 4 still ends in
// CONNECT_FULL, while a kick and a ban end in CONNECT_FAILED.
const uint32_t FULL = DISCONNECT_SERVER_FULL;
const uint32_t WRONG = DISCONNECT_WRONG_PROTOCOL;

// Steps at the end of a phase come a little after it: the times are sums of doubles.
// Times: lookup 3 s, connect event 2.5 s, hold 1 s, retry 5 s (the defaults).
const Case CASES[] = {
    {"a silent server: no answer to 3, then none to 4",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_TICK, 2.49, NONE, CONNECT_WAITING, 3, 1},
      {CONNECT_TICK, 2.5, NO_ANSWER_NEXT, CONNECT_WAITING, 4, 2},
      {CONNECT_TICK, 4.99, NONE, CONNECT_WAITING, 4, 2},
      {CONNECT_TICK, 5.0, NO_ANSWER | FAILED, CONNECT_FAILED, 4, 2},
      {CONNECT_TICK, 20, NONE, CONNECT_FAILED, 4, 2}}},
    {"a first event other than the connect counts as no answer",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_OTHER, 0.1, NO_ANSWER_NEXT, CONNECT_WAITING, 4, 2},
      {CONNECT_EVENT_CONNECT, 0.2, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_TICK, 1.201, NONE, CONNECT_DONE, 4, 2}}},
    {"version 3 dropped in the held second, 4 holds",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.01, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_DROPPED, 0.02, REQUEST, CONNECT_WAITING, 4, 2, WRONG},
      {CONNECT_EVENT_CONNECT, 0.03, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_TICK, 1.02, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_TICK, 1.031, NONE, CONNECT_DONE, 4, 2}}},
    {"full on 3, refused version on 4: still a full server, the player decides",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.01, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_DROPPED, 0.02, REQUEST, CONNECT_WAITING, 4, 2, FULL},
      {CONNECT_EVENT_CONNECT, 0.03, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_DROPPED, 0.04, NONE, CONNECT_FULL, 4, 2, WRONG},
      {CONNECT_TICK, 60, NONE, CONNECT_FULL, 4, 2}}},
    {"retry when a slot is free: a round every 5 s, again full, then joined",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.01, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_DROPPED, 0.02, REQUEST, CONNECT_WAITING, 4, 2, FULL},
      {CONNECT_EVENT_CONNECT, 0.03, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_DROPPED, 0.04, NONE, CONNECT_FULL, 4, 2, FULL},
      {CONNECT_RETRY_WHEN_FREE, 1, NONE, CONNECT_RETRY_WAIT, 4, 2},
      {CONNECT_TICK, 5.99, NONE, CONNECT_RETRY_WAIT, 4, 2},
      {CONNECT_TICK, 6, REQUEST, CONNECT_WAITING, 3, 3},
      {CONNECT_EVENT_CONNECT, 6.01, NONE, CONNECT_HOLDING, 3, 3},
      {CONNECT_DROPPED, 6.02, REQUEST, CONNECT_WAITING, 4, 4, FULL},
      {CONNECT_EVENT_CONNECT, 6.03, NONE, CONNECT_HOLDING, 4, 4},
      {CONNECT_DROPPED, 6.04, NONE, CONNECT_RETRY_WAIT, 4, 4, FULL},  // no second question
      {CONNECT_TICK, 11.041, REQUEST, CONNECT_WAITING, 3, 5},
      {CONNECT_EVENT_CONNECT, 11.05, NONE, CONNECT_HOLDING, 3, 5},
      {CONNECT_TICK, 12.051, NONE, CONNECT_DONE, 3, 5}}},
    {"retrying, a round that gets no answer at all ends the join",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.01, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_DROPPED, 0.02, REQUEST, CONNECT_WAITING, 4, 2, FULL},
      {CONNECT_EVENT_CONNECT, 0.03, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_DROPPED, 0.04, NONE, CONNECT_FULL, 4, 2, FULL},
      {CONNECT_RETRY_WHEN_FREE, 0.05, NONE, CONNECT_RETRY_WAIT, 4, 2},
      {CONNECT_TICK, 5.051, REQUEST, CONNECT_WAITING, 3, 3},
      {CONNECT_TICK, 7.551, NO_ANSWER_NEXT, CONNECT_WAITING, 4, 4},
      {CONNECT_TICK, 10.052, NO_ANSWER | FAILED, CONNECT_FAILED, 4, 4}}},
    {"a kick in the held second of both versions fails without an offer",
     {{CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.01, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_DROPPED, 0.02, REQUEST, CONNECT_WAITING, 4, 2, DISCONNECT_KICKED},
      {CONNECT_EVENT_CONNECT, 0.03, NONE, CONNECT_HOLDING, 4, 2},
      {CONNECT_DROPPED, 0.04, FAILED, CONNECT_FAILED, 4, 2, DISCONNECT_BANNED},
      {CONNECT_RETRY_WHEN_FREE, 0.05, NONE, CONNECT_FAILED, 4, 2}}},
    {"a host without an address", {{CONNECT_UNRESOLVED, 0.5, UNRESOLVED, CONNECT_FAILED, 3, 0}}},
    {"a lookup that never ends is given up after 3 s",
     {{CONNECT_TICK, 2.99, NONE, CONNECT_RESOLVING, 3, 0},
      {CONNECT_TICK, 3.0, UNRESOLVED, CONNECT_FAILED, 3, 0}}},
    {"inputs out of their phase change nothing",
     {{CONNECT_EVENT_CONNECT, 0, NONE, CONNECT_RESOLVING, 3, 0},
      {CONNECT_DROPPED, 0, NONE, CONNECT_RESOLVING, 3, 0, FULL},
      {CONNECT_RESOLVED, 0, REQUEST, CONNECT_WAITING, 3, 1},
      {CONNECT_DROPPED, 0.1, NONE, CONNECT_WAITING, 3, 1, FULL},
      {CONNECT_RETRY_WHEN_FREE, 0.1, NONE, CONNECT_WAITING, 3, 1},
      {CONNECT_RESOLVED, 0.1, NONE, CONNECT_WAITING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.2, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_EVENT_CONNECT, 0.3, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_EVENT_OTHER, 0.3, NONE, CONNECT_HOLDING, 3, 1},
      {CONNECT_TICK, 1.201, NONE, CONNECT_DONE, 3, 1},
      {CONNECT_DROPPED, 1.3, NONE, CONNECT_DONE, 3, 1, FULL},
      {CONNECT_ABORT, 1.3, NONE, CONNECT_DONE, 3, 1}}},
};

TEST(Connect, StepsThroughEveryPath) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.what);
        ConnectState s = connect_begin(0);
        // The tables assume a lookup in progress at time 0. An ASSERT leaves the test here, since
        // the steps would only report follow-on failures from any other start.
        ASSERT_EQ(s.phase, CONNECT_RESOLVING);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step& step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i + 1));
            // Has to come before the checks below, which read the state it changes. Note the
            // argument order: the reason goes before the time, the reverse of their order in Step.
            EXPECT_EQ(connect_step(&s, step.input, step.reason, step.at), step.actions);
            // Compared by name so that a failure prints readable phases instead of enum numbers.
            EXPECT_STREQ(connect_phase_name(s.phase), connect_phase_name(step.phase));
            EXPECT_EQ(connect_version(s), step.version);
            EXPECT_EQ(s.attempts, step.attempts);
        }
    }
}

// An abort ends every pending phase; only a request or connection in flight needs closing.
TEST(Connect, AbortEndsEveryPendingPhase) {
    struct {
        // Inputs with their drop reasons, played from a fresh lookup; an empty list stays in
        // CONNECT_RESOLVING. They carry no times because the loop gives them all the same one.
        std::vector<std::pair<ConnectInput, uint32_t>> to_reach;
        ConnectPhase reached;
        // Expected of the abort itself, not of the inputs leading up to it. CONNECT_FULL and
        // CONNECT_RETRY_WAIT expect NONE because the server has already dropped the connection by
        // then.
        unsigned actions;
    } cases[] = {
        {{}, CONNECT_RESOLVING, NONE},
        {{{CONNECT_RESOLVED, 0}}, CONNECT_WAITING, CONNECT_DO_CLOSE},
        {{{CONNECT_RESOLVED, 0}, {CONNECT_EVENT_CONNECT, 0}}, CONNECT_HOLDING, CONNECT_DO_CLOSE},
        {{{CONNECT_RESOLVED, 0},
          {CONNECT_EVENT_CONNECT, 0},
          {CONNECT_DROPPED, FULL},
          {CONNECT_EVENT_CONNECT, 0},
          {CONNECT_DROPPED, FULL}},
         CONNECT_FULL,
         NONE},
        {{{CONNECT_RESOLVED, 0},
          {CONNECT_EVENT_CONNECT, 0},
          {CONNECT_DROPPED, FULL},
          {CONNECT_EVENT_CONNECT, 0},
          {CONNECT_DROPPED, FULL},
          {CONNECT_RETRY_WHEN_FREE, 0}},
         CONNECT_RETRY_WAIT,
         NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(connect_phase_name(c.reached));
        ConnectState s = connect_begin(0);
        // The returned actions are ignored, as the table test above covers them. At 0.5 s the 3 s
        // lookup, the 2.5 s wait and the 1 s hold have not run out, so the inputs alone decide the
        // phase.
        for (const auto& [input, reason] : c.to_reach)
            connect_step(&s, input, reason, 0.5);
        // Without this stop, a wrong path would test the abort of some other phase under this
        // one's name.
        ASSERT_EQ(s.phase, c.reached);
        EXPECT_TRUE(connect_pending(s));
        EXPECT_EQ(connect_step(&s, CONNECT_ABORT, 0, 0.6), c.actions);
        EXPECT_EQ(s.phase, CONNECT_ABORTED);
        EXPECT_FALSE(connect_pending(s));
        // 100 s is past all the default limits, so a timer that survived the abort, such as a
        // retry due at 5.5 s, would show up as an action here.
        EXPECT_EQ(connect_step(&s, CONNECT_TICK, 0, 100), NONE) << "nothing after the abort";
        EXPECT_EQ(s.phase, CONNECT_ABORTED);
    }
}

// The pop-up's countdown to the next round, with the short times a test uses.
TEST(Connect, RetryCountdownUsesTheGivenTimes) {
    // Only the retry and hold times are replaced; the other limits keep their defaults.
    ConnectTimes quick;
    quick.retry = 2.0;
    quick.hold = 0.1;
    // Starting at 10 instead of 0 shows that the times are measured from the given clock value and
    // not from zero.
    ConnectState s = connect_begin(10, quick);
    connect_step(&s, CONNECT_RESOLVED, 0, 10);
    EXPECT_EQ(connect_retry_in(s, 10), 0) << "not retrying";
    // Both versions have to be refused as full before the retry input counts; in an earlier phase
    // it would change nothing. The round that follows is due at 10 + 2 = 12.
    connect_step(&s, CONNECT_EVENT_CONNECT, 0, 10);
    connect_step(&s, CONNECT_DROPPED, FULL, 10);
    connect_step(&s, CONNECT_EVENT_CONNECT, 0, 10);
    connect_step(&s, CONNECT_DROPPED, FULL, 10);
    connect_step(&s, CONNECT_RETRY_WHEN_FREE, 0, 10);
    EXPECT_TRUE(connect_running(s));
    EXPECT_EQ(connect_retry_in(s, 10.0), 2);
    // 1.5 s remain, shown as 2; at 11.5 the remaining 0.5 s shows as 1, so the countdown does not
    // reach 0 while there is still time to wait.
    EXPECT_EQ(connect_retry_in(s, 10.5), 2) << "rounded up";
    EXPECT_EQ(connect_retry_in(s, 11.5), 1);
    // Exactly on the limit is enough. 10, 2 and 12 are exact as doubles, so no margin is needed.
    EXPECT_EQ(connect_step(&s, CONNECT_TICK, 0, 12.0), REQUEST);
    connect_step(&s, CONNECT_EVENT_CONNECT, 0, 12.0);
    // 0.1 has no exact double, hence the extra millisecond after 12.1. With the default hold of 1
    // s the phase would still be CONNECT_HOLDING at this time.
    connect_step(&s, CONNECT_TICK, 0, 12.101);
    EXPECT_EQ(s.phase, CONNECT_DONE) << "the short hold";
    EXPECT_FALSE(connect_pending(s));
}

}  // namespace
