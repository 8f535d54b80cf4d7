#pragma once
// How relay runs start: the loop's run 2 seconds after the previous one
// ended (so the loop's own runs never overlap), and immediate runs after a
// change, on a few relay threads of their own so that a run waiting for the
// relay never holds up an HTTP worker or the maintenance jobs. A trigger
// while an immediate run is waiting to start joins that run: it will see the
// caller's change, since it takes the state lock only when it starts.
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
