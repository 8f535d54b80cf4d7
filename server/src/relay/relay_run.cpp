#include "relay/relay_run.hpp"

#include "core/sessions.hpp"

namespace veltrano::relay {

Result<RelaySyncResult> run_relay_pass(SharedState& shared, bool /*force_publish*/) {
    auto state = shared.lock();
    if (!state->relay_url) return RelaySyncResult{};
    expire_idle_sessions(*state);
    return RelaySyncResult{};
}

}  // namespace veltrano::relay
