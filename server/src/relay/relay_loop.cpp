#include "relay/relay_loop.hpp"

#include <thread>

#include "core/sessions.hpp"
#include "core/util/log.hpp"

namespace veltrano::relay {

namespace {
void schedule(std::shared_ptr<SharedState> shared, TaskRuntime& runtime) {
    runtime.post_after(kRelayInterval, [shared, &runtime] {
        if (auto r = run_relay_pass(*shared, false); !r)
            log::warn(log::kServer, "Relay-Synchronisation fehlgeschlagen: {}", r.error().message);
        schedule(shared, runtime);
    });
}
}  // namespace

void run_relay_loop(std::shared_ptr<SharedState> shared, TaskRuntime& runtime) { schedule(std::move(shared), runtime); }

void trigger_immediate_relay_pass(std::shared_ptr<SharedState> shared) {
    // Runs after the reply has been handed to the connection (Response::after_send),
    // so doing the work here keeps it off the request's path.
    if (auto r = run_relay_pass(*shared, false); !r)
        log::warn(log::kServer, "Relay-Synchronisation fehlgeschlagen: {}", r.error().message);
}

}  // namespace veltrano::relay
