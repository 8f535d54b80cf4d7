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
#include <chrono>
#include <memory>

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

// The body of an immediate run: one run; a failure only logs
// "Sofort-Synchronisation fehlgeschlagen (nächster Takt versucht es erneut): {}".
void run_immediate_relay_pass(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::relay
