#pragma once
// How relay runs start: the loop's run 2 seconds after the previous one
// ended (so the loop's own runs never overlap), and immediate runs after a
// change, on a few relay threads of their own so that a run waiting for the
// relay never holds up an HTTP worker or the maintenance jobs. A trigger
// while an immediate run is waiting to start joins that run: it will see the
// caller's change, since it takes the state lock only when it starts.
//
// While the relay is away the loop backs off on its own: after a run that
// found the relay away the pause is the interval, then twice that, doubling
// up to 30 seconds, each with a little jitter; the first run that gets a
// delivery through, or finds the relay well, brings the interval back.
// Immediate runs are not held: a change is always tried at once.
//
// A run is followed sooner than the interval, by the loop and by an
// immediate run alike: at once when it got rows through and stopped with
// rows left, and, unless the relay is away, as soon as the first row it
// left waiting after a refusal as busy may go again. So a queue drains at
// the relay's pace; the followers end with it, since a row refused again
// and again soon waits longer than the interval.
#include <chrono>
#include <memory>
#include <optional>

#include "core/http/types.hpp"
#include "core/util/error.hpp"
#include "core/util/runtime.hpp"
#include "keystore/state.hpp"
#include "relay/relay_run.hpp"

namespace veltrano::relay {

inline constexpr auto kRelayInterval = std::chrono::seconds(2);
// A test setting: whole seconds between the loop's runs in place of the 2,
// so that a test can tell an immediate run from the loop's.
inline constexpr const char* kRelayIntervalVariable = "ORG_TEST_RELAY_INTERVAL_SECS";

// kRelayInterval, or the positive whole seconds of ORG_TEST_RELAY_INTERVAL_SECS
// when that is set; read when called.
std::chrono::steady_clock::duration relay_interval();
// The longest pause of the loop while the relay stays away.
inline constexpr auto kRelayRetryCeiling = std::chrono::seconds(30);

// The loop's pause after `failures` runs in a row found the relay away (0:
// the interval). `jitter` in [-0.1, 0.1] stretches the pause by that share;
// the second form draws it at random.
std::chrono::steady_clock::duration relay_retry_pause(std::chrono::steady_clock::duration interval, unsigned failures,
                                                      double jitter);
std::chrono::steady_clock::duration relay_retry_pause(std::chrono::steady_clock::duration interval,
                                                      unsigned failures);

// What a run leaves to the one after it, in the loop or in a line of
// immediate runs: how many runs in a row found the relay away without a
// delivery (the one run right after a delivery not counted), and whether
// the last run got rows through.
struct RunsBefore {
    unsigned failures = 0;
    bool delivered = false;
    RunsBefore after(const RelaySyncResult& r) const;
};

// When the next run is to follow one that ended with `r`, ahead of the
// loop's own pace or back-off (see above); none when it is not. A run that
// found the relay away right after a run that got rows through is followed
// once more at once: a relay that refuses a share of sends at random
// refuses three in a row now and then, and only a second such run in a row
// says it is away.
std::optional<std::chrono::steady_clock::duration> next_run_follows(const RelaySyncResult& r, RunsBefore before,
                                                                     std::chrono::steady_clock::duration interval);

// The loop's pause after a run (none: the run failed), and what it leaves to
// the next; `jitter` as for relay_retry_pause.
struct LoopStep {
    std::chrono::steady_clock::duration pause;
    RunsBefore before;
};
LoopStep next_loop_step(const std::optional<RelaySyncResult>& r, RunsBefore before,
                        std::chrono::steady_clock::duration interval, double jitter);

// Immediate runs in progress at the same time, at most.
inline constexpr unsigned kRelayThreads = 2;

// Schedules the regular runs on `runtime`, the first one relay_interval() from now.
// A failed run logs "Relay-Synchronisation fehlgeschlagen: {}".
void run_relay_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime);

// Starts one immediate run on a relay thread, or joins the one that waits to
// start, and returns at once. Call it after releasing the state lock.
void trigger_immediate_relay_pass(std::shared_ptr<SharedState> shared);

// `reply`, followed once it is sent by an immediate run for the envelopes a
// route has just queued; the reply never waits for the relay.
http::Response with_immediate_relay_pass(http::Response reply, const std::shared_ptr<SharedState>& shared);

// The body of an immediate run: one run, and the runs that follow it as
// next_run_follows says; a failure only logs
// "Sofort-Synchronisation fehlgeschlagen (nächster Takt versucht es erneut): {}".
void run_immediate_relay_pass(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::relay
