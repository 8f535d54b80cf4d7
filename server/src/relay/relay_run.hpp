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
// so each row has one sender. What the relay answers is settled a stretch of
// sends at a time, not send by send: the accepted rows are deleted together
// in one transaction (a few per run: at the end of each sealed batch, and
// between whenever a fifth of a second has passed, or more when commits are
// slow), and a row keeps its claim until its deletion has committed. The
// receiving side applies a message once by its `message_id`, so a copy sent
// again after a crash costs only the wire. A run that ends its listing after
// delivering something lists the outbox once more, and so takes on rows
// queued meanwhile and rows that waited behind another run's claim; a forced
// run (sync-now) waits for the rows it found claimed until their run has
// settled them, so that nothing sendable is left in the outbox when it
// answers.
//
// Order: rows are offered by the time they are due, rows due at the same
// time in queue order. A row waits while an older row about the same record
// and partner, or about the record its envelope needs applied first (a
// patient's WG), stays unsent (due later, refused, claimed by another run)
// or is still in flight; rows about other records go on
// (relay/envelope_record.hpp, relay/send_window.hpp). What arrives is applied
// in the mailbox's order, and a deferred message holds back the later
// messages of its record (relay/inbound.hpp).
//
// Sends overlap: up to kSendWindow are in flight at once in a run, each on
// its own connection, so that a queue is not sent one round trip after
// another (why per run: relay/send_window.hpp). The run's first sends go one
// at a time; then a busy refusal halves the sends in flight and each send
// answered otherwise lets one more go, up to kSendWindow. The relay's
// answers are noted in the order they come, on the run's own thread, without
// the lock.
//
// Failures: a send the relay refuses as busy (5xx or 429) is that send's
// failure. The row is put back without counting an attempt, with the text
// noted on it, and waits a moment of its own (refused_row_wait, or the
// relay's Retry-After up to 30 s; relay/relay_backoff.hpp) for a later run,
// while this run goes on with the other rows; the record's later rows, and
// the rows that need the record, wait behind it. The relay
// counts as away when it cannot be reached or times out, when it refuses
// everything (the run's first kRefusalsMeaningAway sends, or once sends got
// through kRefusalsMeaningAwayAfterAccepted in a row; a share refused at
// random among accepted sends is no outage), or when no call of the run got
// through: the run then sends no more (after an unreachable relay it does
// not fetch either) and reports `relay_away`, and the loop backs off.
// The relay's own failures warn at most once a minute per step while they
// last. Any other failure of a row (its partner unknown, the container
// refused with a 4xx) counts an attempt: the row then waits
// min(4 s * 2^(attempts-1), 1 h) after it, and after its 20th failure it is
// given up (with a warning) and stays in the table. A forced run offers rows
// waiting out that back-off too, without counting a failure of a row that
// was not due; the relay's own waits it keeps. When what the relay answered
// cannot be recorded (the transaction fails), the run logs it, sends no
// more and counts nothing; the rows go again, with their notes, later.
//
// Outbox rows are read a page at a time through the outbox's index on the
// time they are due (fachdb/outbox.hpp), so that a run reads the rows that
// are due, and the few it looks up to keep a record's order, however many
// wait out their back-off: a save during a partner's outage costs what it
// costs without one. They are sealed a few at a time, bounded by their size,
// so a queue of large file messages never sits in memory at once; while the
// relay is away, a run's first batch holds no more than its first sends,
// which find it still away.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/error.hpp"
#include "core/util/time.hpp"
#include "keystore/state.hpp"
#include "relay/relay_backoff.hpp"

namespace veltrano::relay {

struct RelaySyncResult {
    bool published = false;   // the publication call of this run succeeded
    std::uint64_t sent = 0;   // outbox rows the relay accepted in this run
    std::uint64_t received = 0;  // fetched messages applied (or found applied before) in this run
    // Some call was answered as a busy or absent relay answers: not reached,
    // timed out, 5xx or 429.
    bool relay_failed = false;
    // The relay looked away as a whole (see above); the run stopped sending.
    bool relay_away = false;
    // The run stopped sending with rows left: refused in a row, or not yet
    // offered.
    bool rows_left = false;
    // How long until the first row refused as busy that this run refused
    // or passed by may be offered again (none: no such row waits); rows
    // another run is sending are that run's to report.
    std::optional<std::chrono::milliseconds> refused_row_due_in;
};

// Blocks until the run is over. The only failure is the domain schema step
// at the start (its text); relay failures are logged and leave the counts
// as they stand. `force_publish` is set by the sync-now route alone.
Result<RelaySyncResult> run_relay_pass(SharedState& shared, bool force_publish);

}  // namespace veltrano::relay
