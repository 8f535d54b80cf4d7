#pragma once
// Relay traffic that must survive failures and restarts: `outbox` holds each
// envelope for a partner until the relay service accepts it, counting failed
// attempts; `partner_shares` remembers what of the records a partner gets
// only when they change (a WG's state, a patient's documents) has been
// queued for it; `processed_messages` remembers applied incoming message ids
// so a message delivered twice is applied once; `remote_deletions` remembers
// for a while the partner's deletions of records that had not arrived here
// yet, so that their creation, arriving late, does not bring them back.
// Caller holds the server's one lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// The relay runs stop offering an envelope after this many failed attempts.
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

// Queues the envelope text as given; returns the new row's id. A row
// without its record (as rows queued by earlier versions) keeps its place
// among all rows of its partner. `needs`: the record of another family
// whose earlier rows the row waits behind as well (a patient's WG).
// The record's rows for the partner that were given up get one more
// attempt, ahead of the new row: a change of a record sends again what of
// it the partner has missed, and the record stays held up for one attempt
// at most when the cause has not gone.
FachResult<std::string> enqueue_outbox(db::Connection& conn, const std::string& partner_id,
                                       const std::string& envelope_json,
                                       const std::optional<OutboxRecord>& record = std::nullopt,
                                       const std::optional<OutboxRecord>& needs = std::nullopt);

// Entries with fewer than `attempt_limit` failed attempts, oldest first. An
// entry that reached the limit stays in the table but is never listed again.
FachResult<std::vector<OutboxRow>> list_pending_outbox(db::Connection& conn, std::int64_t attempt_limit);

// A pending entry without its envelope text, which may be tens of megabytes:
// the relay run lists these and reads the texts a few at a time.
struct PendingOutboxEntry {
    std::string id;
    std::string partner_id;
    std::int64_t attempts = 0;
    std::optional<std::string> last_attempt_at;
    std::int64_t envelope_bytes = 0;  // length of the envelope text in bytes
    std::optional<OutboxRecord> record;
    std::optional<OutboxRecord> needs;
};

// As list_pending_outbox, in the order the rows were queued: the order of
// commits, which a clock that was set back cannot turn round.
FachResult<std::vector<PendingOutboxEntry>> list_pending_outbox_entries(db::Connection& conn,
                                                                        std::int64_t attempt_limit);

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
// row's back-off (from its last counted attempt) stays as it was.
FachResult<std::int64_t> note_outbox_relay_failure(db::Connection& conn, const std::string& id,
                                                   const std::string& error);

// Counts one failed attempt and keeps only the latest error text and time.
FachResult<std::int64_t> record_outbox_failure(db::Connection& conn, const std::string& id, const std::string& error);

// The same, answering the entry's attempts after this one; none when the
// entry is gone (another run delivered it meanwhile).
FachResult<std::optional<std::int64_t>> count_outbox_failure(db::Connection& conn, const std::string& id,
                                                             const std::string& error);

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
