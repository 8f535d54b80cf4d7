#pragma once
// One relay run: publish the organisation's identity when that is due, deliver
// the outbox rows that are due, fetch the mailbox, apply what arrived and
// acknowledge what is done. The run takes the server-state lock itself, only
// in short steps, and never holds it across a network call; every step after
// a network call checks again that the server is still unlocked.
//
// Runs are not serialised: the loop's run, immediate runs and a forced run
// may overlap. The outbox keeps each row until the relay accepted it, and the
// receiving side applies a message once by its `message_id`, so an overlap
// costs at most a second copy on the wire.
//
// Outbox rows are read and sealed a few at a time, bounded by their size, so
// a queue of large file messages never sits in memory at once. A failed row
// waits min(4 s * 2^(attempts-1), 1 h) after its last attempt before it is
// offered again; after its 20th failure it is given up (and stays in the
// table). A forced run offers waiting rows too, without counting a failure of
// a row that was not due. A partner's rows go out in queue order: while one
// waits or has failed in this run, the partner's later rows wait too. Once a
// delivery finds the relay unreachable, the run calls it no more (no further
// delivery, no fetch).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "keystore/state.hpp"

namespace veltrano::relay {

struct RelaySyncResult {
    bool published = false;   // the publication call of this run succeeded
    std::uint64_t sent = 0;   // outbox rows the relay accepted in this run
    std::uint64_t received = 0;  // fetched messages applied (or found applied before) in this run
};

// Blocks until the run is over. The only failure is the domain schema step
// at the start (its text); relay failures are logged and leave the counts
// as they stand. `force_publish` is set by the sync-now route alone.
Result<RelaySyncResult> run_relay_pass(SharedState& shared, bool force_publish);

// How long a row that failed `attempts` times waits after its last attempt:
// 4 s, 8 s, 16 s, ... and at most one hour, so that 20 failures take about
// ten hours of outage.
std::chrono::seconds outbox_retry_wait(std::int64_t attempts);
// Whether such a row is offered at `at` (a stamp ahead of `at` waits no more).
bool outbox_row_due(std::int64_t attempts, const std::optional<std::string>& last_attempt_at, TimePoint at);

}  // namespace veltrano::relay
