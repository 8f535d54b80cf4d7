#pragma once
// One relay run: publish the organisation's identity when that is due, deliver
// the outbox rows that are due, fetch the mailbox, apply what arrived and
// acknowledge what is done. The run takes the server-state lock itself, only
// in short steps, and never holds it across a network call; every step after
// a network call checks again that the server is still unlocked.
//
// Runs are not serialised: the loop's run, immediate runs and a forced run
// may overlap. A run claims the rows it seals (in the process's memory,
// ServerState::relay_runs) and an overlapping run leaves claimed rows alone,
// so each row has one sender. A row is deleted as soon as the relay has
// accepted it, and keeps its claim until then; when commits take longer
// than sends, the rows accepted during one commit go together in the next.
// Rows that waited behind another run's claim are taken on by the run that
// ends its listing after delivering something; a forced run (sync-now)
// waits for the rows it found claimed until their run has settled them, so
// that nothing sendable is left in the outbox when it answers. The
// receiving side applies a message once by its `message_id`, so a copy
// sent again after a crash costs only the wire.
//
// Order: rows are offered in queue order. A row waits while an older row
// about the same record and partner stays unsent (not due, failed, claimed
// by another run); rows about other records go on (relay/envelope_record.hpp).
//
// Failures: a call that finds the relay away (not reached, timed out, 5xx or
// 429) is the relay's failure, not the row's: the run sends no more, notes
// the text on the row without counting an attempt, warns at most once a
// minute per step while the relay stays away, and reports `relay_failed` so
// that the loop backs off. Once the relay could not be reached the run does
// not fetch either. Any other failure of a row (its partner unknown, the
// container refused with a 4xx) counts an attempt: the row then waits
// min(4 s * 2^(attempts-1), 1 h) after it, and after its 20th failure it is
// given up (with a warning) and stays in the table. A forced run offers
// waiting rows too, without counting a failure of a row that was not due.
//
// Outbox rows are read and sealed a few at a time, bounded by their size, so
// a queue of large file messages never sits in memory at once.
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
    bool relay_failed = false;   // a call found the relay away; the loop backs off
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
