/*
 * Gathers the relay's backlog from two sources: the outbox table, read only when the server is
 * unlocked, and the relay runs' memory in `state`. A database error ends the call without a
 * partial result.
 */
#include "relay/backlog.hpp"

#include <tuple>

#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/outbox.hpp"

namespace veltrano::relay {

fachdb::FachResult<RelayBacklog> relay_backlog(ServerState& state) {
    RelayBacklog b;
    if (state.unlocked) {
        db::Connection& conn = state.unlocked->data_db;
        // Comes before the summary, which reads the tables this call ensures.
        if (auto r = fachdb::ensure_fachdb_schema(conn); !r) return std::unexpected(r.error());
        auto outbox = fachdb::summarize_outbox(conn);
        if (!outbox) return std::unexpected(outbox.error());
        b.waiting = outbox->waiting;
        b.oldest_waiting_since = std::move(outbox->oldest_waiting_since);
        b.given_up = outbox->given_up;
    }
    const auto& held = state.relay_runs.held_back;
    b.held_back = static_cast<std::int64_t>(held.size());
    // Points into `held`, so the map must not change before the fields are copied below. Equal
    // `since` values are decided by the smaller `place`.
    const RelayRunsMemory::HeldBackMessage* oldest = nullptr;
    // The first held back, and of those held back together the first in
    // the mailbox: the others mostly wait behind it.
    for (const auto& [key, m] : held)
        if (!oldest || std::tie(m.since, m.place) < std::tie(oldest->since, oldest->place)) oldest = &m;
    if (oldest) {
        b.oldest_held_back_since = rfc3339(oldest->since);
        b.held_back_reason = oldest->reason;
        b.held_back_waits_for = oldest->waits_for;
    }
    if (const auto& at = state.relay_runs.reached_at) b.reached_at = rfc3339(*at);
    if (const auto& since = state.relay_runs.away_since) b.unreachable_since = rfc3339(*since);
    return b;
}

}  // namespace veltrano::relay
