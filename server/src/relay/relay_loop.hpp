#pragma once
// The relay runs: a regular run every 2 seconds on the main runtime, and
// immediate runs that route handlers start after a change.
#include <memory>

#include "core/state.hpp"
#include "core/util/error.hpp"
#include "core/util/runtime.hpp"
#include "relay/relay_run.hpp"

namespace veltrano::relay {

inline constexpr auto kRelayInterval = std::chrono::seconds(2);

// Schedules the regular runs on `runtime`, the first one 2 seconds from now.
void run_relay_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime);

// Starts one run in the background and returns at once; its outcome is only
// logged, a failed run is left to the next regular one.
void trigger_immediate_relay_pass(std::shared_ptr<SharedState> shared);

}  // namespace veltrano::relay
