#pragma once
// Relay traffic that must survive failures and restarts: `outbox` holds each
// envelope for a partner until the relay service accepts it, counting failed
// attempts, with the time it is due (`due_at`: when it was queued, and after
// each failed attempt counted the end of its back-off), so that a relay run
// finds the rows that are due through an index on that time and never reads
// a row that waits; `partner_shares` remembers what of the records a partner
// gets only when they change (a WG's state, a patient's documents) has been
// queued for it; `processed_messages` remembers applied incoming message ids
// so a message delivered twice is applied once; `remote_deletions` remembers
// for a while the partner's deletions of records that had not arrived here
// yet, so that their creation, arriving late, does not bring them back.
// Caller holds the server's one lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// The relay runs stop offering an envelope after this many failed attempts.
// The index on the rows' due time holds the rows below it only, and so names
// the number itself (fachdb.cpp).
inline constexpr std::int64_t kOutboxAttemptLimit = 20;

// The record an envelope is about, as the relay runs keep its order: a
// family of kinds ("request", "hausbesuch", ...) and the record's
// `remote_ref`, or "rule" and the kind's tag for a rule broadcast. Envelopes
// about one record and partner go out in queue order; others never wait for
// them.
struct OutboxRecord {
    std::string family;
    std::string ref;
    friend bool operator==(const OutboxRecord&, const OutboxRecord&) = default;
};

struct OutboxRow {
    std::string id;
    std::string partner_id;
    std::string envelope_json;
    std::int64_t attempts = 0;
};

// By position: id, partner_id, envelope_json, attempts; all required.
db::DbResult<OutboxRow> read_outbox_row(const db::Row& row);

// Queues the envelope text as given, due at once; returns the new row's id.
// A row without its record (as rows queued by earlier versions) keeps its
// place among all rows of its partner. `needs`: the record of another family
// whose earlier rows the row waits behind as well (a patient's WG).
// The record's rows for the partner that were given up get one more
// attempt, due at once, ahead of the new row: a change of a record sends
// again what of it the partner has missed, and the record stays held up for
// one attempt at most when the cause has not gone.
FachResult<std::string> enqueue_outbox(db::Connection& conn, const std::string& partner_id,
                                       const std::string& envelope_json,
                                       const std::optional<OutboxRecord>& record = std::nullopt,
                                       const std::optional<OutboxRecord>& needs = std::nullopt);

// Entries with fewer than `attempt_limit` failed attempts, oldest first. An
// entry that reached the limit stays in the table but is never listed again.
FachResult<std::vector<OutboxRow>> list_pending_outbox(db::Connection& conn, std::int64_t attempt_limit);

// A row still offered, without its envelope text, which may be tens of
// megabytes: the relay run lists these and reads the texts a few at a time.
struct PendingOutboxEntry {
    std::string id;
    std::string partner_id;
    std::int64_t attempts = 0;
    std::optional<std::string> last_attempt_at;
    std::string due_at;
    // The row's place in the queue: the order of commits, which a clock that
    // was set back cannot turn round.
    std::int64_t position = 0;
    std::optional<OutboxRecord> record;
    std::optional<OutboxRecord> needs;
    // An older row still offered that this row waits behind (of its record,
    // of the record it needs, or of its partner where either has no record)
    // is due after it, so that a listing by due time reaches it later or
    // not at all.
    bool behind = false;
};

// Where a listing of due rows stands: the due time and place of the last row
// it took. The start is before every row.
struct OutboxPlace {
    std::string due_at;
    std::int64_t position = 0;
};

// Up to `limit` rows still offered (fewer than kOutboxAttemptLimit failed
// attempts) that are due by `due_by`, after `after`, by due time and then
// queue order. Read through the index on the due time, so that a row due
// later costs nothing, however many wait; the rows a listed row may wait
// behind are looked up through the index on the record.
FachResult<std::vector<PendingOutboxEntry>> list_due_outbox_entries(db::Connection& conn, const std::string& due_by,
                                                                    const OutboxPlace& after, std::int64_t limit);

// Rows still offered that are due only after `due_after` become due at `at`.
// A relay run calls it with the longest back-off ahead of its clock: a row
// due later than that waited out a back-off reckoned by a clock since set
// back, which gives no ground for waiting. Finds them through the index on
// the due time; writes nothing when there are none.
FachResult<void> make_outbox_rows_due(db::Connection& conn, const std::string& due_after, const std::string& at);

// The envelope text of one entry; none when the entry is gone.
FachResult<std::optional<std::string>> get_outbox_envelope(db::Connection& conn, const std::string& id);

// What waits in the outbox: rows still offered (`waiting`), the queue time
// of the oldest of them, and rows given up at kOutboxAttemptLimit.
struct OutboxSummary {
    std::int64_t waiting = 0;
    std::optional<std::string> oldest_waiting_since;
    std::int64_t given_up = 0;
};
FachResult<OutboxSummary> summarize_outbox(db::Connection& conn);

// Whether `state` of `record` has been queued for the partner and no row of
// the record waits given up there: the partner then has it, or will.
FachResult<bool> state_queued_for(db::Connection& conn, const std::string& partner_id, const OutboxRecord& record,
                                  const std::string& state);
// Remembers that `state` of `record` was queued for the partner.
FachResult<void> note_state_queued(db::Connection& conn, const std::string& partner_id, const OutboxRecord& record,
                                   const std::string& state);

// Removes a delivered entry; 0 when no row has the id (no failure).
FachResult<std::int64_t> delete_outbox_entry(db::Connection& conn, const std::string& id);

// Keeps the error text of an attempt that failed because the relay was away:
// such an attempt says nothing about the row, so it is not counted and the
// row's back-off (from its last counted attempt) stays as it was. A text the
// row holds already is not written again: a relay away for hours changes
// nothing while each run finds it away. The rows changed (0 or 1).
FachResult<std::int64_t> note_outbox_relay_failure(db::Connection& conn, const std::string& id,
                                                   const std::string& error);

// Counts one failed attempt and keeps only the latest error text and time;
// the row's due time stays as it was.
FachResult<std::int64_t> record_outbox_failure(db::Connection& conn, const std::string& id, const std::string& error);

// How long a row waits after its failed attempt number `attempts`.
using OutboxRetryWait = std::chrono::seconds (*)(std::int64_t attempts);

// Counts one failed attempt, keeps only the latest error text and time, and
// makes the row due `retry_wait(its attempts now)` from now; answers the
// entry's attempts after this one, none when the entry is gone (another run
// delivered it meanwhile).
FachResult<std::optional<std::int64_t>> count_outbox_failure(db::Connection& conn, const std::string& id,
                                                             const std::string& error, OutboxRetryWait retry_wait);

FachResult<bool> is_message_processed(db::Connection& conn, const std::string& message_id);

// 1 for the first marking, 0 afterwards; the first marking's time stays.
// `changed`: the record whose row the message changed, kept with its sender
// so that a save refused for a newer version can name the partner
// (record_versions.hpp).
FachResult<std::int64_t> mark_message_processed(db::Connection& conn, const std::string& message_id,
                                                const std::optional<std::string>& sender_id = std::nullopt,
                                                const std::optional<OutboxRecord>& changed = std::nullopt);

// How long a deletion of a record not (yet) known here is remembered.
inline constexpr int kRemoteDeletionDays = 30;

// Remembers that `partner_id` deleted or cancelled its record `ref` of
// `family` before it arrived here; older memories go at the same time.
FachResult<void> remember_remote_deletion(db::Connection& conn, const std::string& partner_id,
                                          const OutboxRecord& record);

// Whether such a deletion arrived within the last kRemoteDeletionDays.
FachResult<bool> remote_deletion_known(db::Connection& conn, const std::string& partner_id,
                                       const OutboxRecord& record);

}  // namespace veltrano::fachdb
