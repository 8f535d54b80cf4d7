/*
 * Queues envelopes for partners in the outbox table and keeps the records around it: the state
 * last queued per partner and record, the incoming messages already processed, and recent remote
 * deletions. A row starts with no attempts and is due at once; the listings offer it until it is
 * deleted, and a counted failure raises its attempts and can move its due time. At the attempt
 * limit a row stays in the table but is no longer offered, until a newer envelope for the same
 * record revives it. Some functions run several statements and open no transaction themselves.
 */
#include "fachdb/outbox.hpp"

#include <chrono>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

// Expects id, partner_id, envelope_json and attempts in this order, as list_pending_outbox selects
// them.
db::DbResult<OutboxRow> read_outbox_row(const db::Row& row) {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto partner_id = row.text(1);
    if (!partner_id) return std::unexpected(partner_id.error());
    auto envelope_json = row.text(2);
    if (!envelope_json) return std::unexpected(envelope_json.error());
    auto attempts = row.i64(3);
    if (!attempts) return std::unexpected(attempts.error());
    return OutboxRow{std::move(*id), std::move(*partner_id), std::move(*envelope_json), *attempts};
}

// `record` names what the envelope is about and `needs` another record whose older rows should go
// out first. Both feed the waiting flag in kDueEntry; `record` also decides which given-up rows
// are revived below. Returns the id of the new row.
FachResult<std::string> enqueue_outbox(db::Connection& conn, const std::string& partner_id,
                                       const std::string& envelope_json, const std::optional<OutboxRecord>& record,
                                       const std::optional<OutboxRecord>& needs) {
    std::string id = new_uuid_v4();
    // One stamp serves the new row and the revived ones. With equal due times the listing falls
    // back to rowid, so the older envelopes of the record come before the new one.
    const std::string at = now_text();
    // ?4 is both created_at and due_at, which makes the row due immediately. The branches that
    // give NULL are wrapped in db::Param so that both sides of each conditional have the same
    // type.
    auto r = execute(conn,
                     "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts, record_family, "
                     "record_ref, needs_family, needs_ref, due_at) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8, ?4)",
                     {id, partner_id, db::Param::TextView(envelope_json), at,
                      record ? db::Param(record->family) : db::Param(nullptr),
                      record ? db::Param(record->ref) : db::Param(nullptr),
                      needs ? db::Param(needs->family) : db::Param(nullptr),
                      needs ? db::Param(needs->ref) : db::Param(nullptr)});
    if (!r) return std::unexpected(r.error());
    if (record) {
        // Older rows of this record that had used up their attempts get exactly one more: with the
        // limit of 20, a row at 20 goes to 19, and its next counted failure takes it out again.
        // The new row has 0 attempts and is not touched. Without this the newer envelope would go
        // out while the earlier ones stayed behind.
        auto again = execute(conn,
                             "UPDATE outbox SET attempts = ?1 - 1, last_attempt_at = NULL, due_at = ?5 "
                             "WHERE partner_id = ?2 AND record_family = ?3 AND record_ref = ?4 AND attempts >= ?1",
                             {kOutboxAttemptLimit, partner_id, record->family, record->ref, at});
        if (!again) return std::unexpected(again.error());
    }
    return id;
}

FachResult<std::vector<OutboxRow>> list_pending_outbox(db::Connection& conn, std::int64_t attempt_limit) {
    // Looks only at the attempts and not at due_at, so rows still waiting out their back-off are
    // included. Each row carries its full envelope, unlike the entries of list_due_outbox_entries.
    return query_list<OutboxRow>(conn,
                                 "SELECT id, partner_id, envelope_json, attempts FROM outbox "
                                 "WHERE attempts < ?1 ORDER BY created_at ASC",
                                 {attempt_limit}, read_outbox_row);
}

namespace {

// The partial index on the due time (fachdb.cpp) holds the rows with fewer
// attempts than this, and the planner takes it only for a statement that
// names the same bound.
static_assert(kOutboxAttemptLimit == 20, "idx_outbox_due and the statements below name the attempt limit");

// A due row and whether it waits behind an older row that is still offered
// and due after it: of its record, of the record it needs, or of its partner
// without a record; a row without a record waits behind any older row of its
// partner. The partner's rows without a record come from before rows knew
// their record and stand at the queue's start, so that one is looked up by
// its place, not through all of its partner's rows.
constexpr std::string_view kDueEntry =
    "SELECT o.rowid, o.id, o.partner_id, o.attempts, o.last_attempt_at, o.due_at, o.record_family, o.record_ref, "
    "o.needs_family, o.needs_ref, CASE WHEN o.record_family IS NULL OR o.record_ref IS NULL THEN "
    "EXISTS (SELECT 1 FROM outbox b WHERE +b.partner_id = o.partner_id AND b.rowid < o.rowid AND b.attempts < 20 "
    "AND +b.due_at > o.due_at) "
    "ELSE EXISTS (SELECT 1 FROM outbox b WHERE b.partner_id = o.partner_id AND b.record_family = o.record_family "
    "AND b.record_ref = o.record_ref AND b.rowid < o.rowid AND b.attempts < 20 AND b.due_at > o.due_at) "
    "OR EXISTS (SELECT 1 FROM outbox b WHERE b.partner_id = o.partner_id AND b.record_family = o.needs_family "
    "AND b.record_ref = o.needs_ref AND b.rowid < o.rowid AND b.attempts < 20 AND b.due_at > o.due_at) "
    "OR EXISTS (SELECT 1 FROM outbox b WHERE b.partner_id = o.partner_id AND b.record_family IS NULL "
    "AND b.rowid < o.rowid AND b.attempts < 20 AND b.due_at > o.due_at) END "
    "FROM outbox o WHERE o.attempts < 20 AND ";

// Reads the eleven columns of kDueEntry by position; column 0 is the rowid, which callers hand
// back as the position in OutboxPlace. The envelope is not among them, so a listing stays small
// and get_outbox_envelope fetches the text by id.
db::DbResult<PendingOutboxEntry> read_due_entry(const db::Row& row) {
    auto position = row.i64(0);
    if (!position) return fail_with(position);
    auto id = row.text(1);
    if (!id) return fail_with(id);
    auto partner_id = row.text(2);
    if (!partner_id) return fail_with(partner_id);
    auto attempts = row.i64(3);
    if (!attempts) return fail_with(attempts);
    auto last_attempt_at = row.opt_text(4);
    if (!last_attempt_at) return fail_with(last_attempt_at);
    auto due_at = row.text(5);
    if (!due_at) return fail_with(due_at);
    auto family = row.opt_text(6);
    if (!family) return fail_with(family);
    auto ref = row.opt_text(7);
    if (!ref) return fail_with(ref);
    auto needs_family = row.opt_text(8);
    if (!needs_family) return fail_with(needs_family);
    auto needs_ref = row.opt_text(9);
    if (!needs_ref) return fail_with(needs_ref);
    auto behind = row.flag(10);
    if (!behind) return fail_with(behind);
    // A record exists only when both halves are present, the same test that kDueEntry uses to
    // choose its branch. The first star unwraps the read result, the second the optional column.
    std::optional<OutboxRecord> record;
    if (*family && *ref) record = OutboxRecord{std::move(**family), std::move(**ref)};
    std::optional<OutboxRecord> needs;
    if (*needs_family && *needs_ref) needs = OutboxRecord{std::move(**needs_family), std::move(**needs_ref)};
    // The field order differs from the column order: position is read first but comes sixth, after
    // due_at.
    return PendingOutboxEntry{std::move(*id),   std::move(*partner_id), *attempts,         std::move(*last_attempt_at),
                              std::move(*due_at), *position,            std::move(record), std::move(needs),
                              *behind};
}

}  // namespace

// Returns up to `limit` entries that follow `after`, ordered by due time and then rowid; the last
// entry of a page gives the `after` of the next. The first range does not look at due_by, so
// after.due_at must not be later than due_by.
FachResult<std::vector<PendingOutboxEntry>> list_due_outbox_entries(db::Connection& conn, const std::string& due_by,
                                                                    const OutboxPlace& after, std::int64_t limit) {
    // The rest of the due time the listing stands at, then the later ones:
    // two ranges of the index, since one statement over both would read
    // every row due at that time again for each page.
    static const std::string same_time =
        std::string(kDueEntry) + "o.due_at = ?1 AND o.rowid > ?2 ORDER BY o.rowid LIMIT ?3";
    // ?2 means something else in each statement: a rowid above, the latest due time here. The
    // parameter lists below follow that.
    static const std::string later =
        std::string(kDueEntry) + "o.due_at > ?1 AND o.due_at <= ?2 ORDER BY o.due_at, o.rowid LIMIT ?3";
    auto rows = query_list<PendingOutboxEntry>(conn, same_time, {after.due_at, after.position, limit}, read_due_entry);
    // Besides passing on an error, this stops at a full page, so the remainder used below is at
    // least 1. That matters because SQLite reads a negative LIMIT as no limit.
    if (!rows || static_cast<std::int64_t>(rows->size()) >= limit) return rows;
    // With a limit of 3 and two rows left at the time of `after`, this asks for one more row from
    // the later times.
    auto more = query_list<PendingOutboxEntry>(
        conn, later, {after.due_at, due_by, limit - static_cast<std::int64_t>(rows->size())}, read_due_entry);
    if (!more) return std::unexpected(more.error());
    // Everything in the second range is due later than the first, so appending keeps the order
    // without a sort.
    for (auto& e : *more) rows->push_back(std::move(e));
    return rows;
}

// Brings forward the rows due after `due_after`, which cuts their back-off short. Due times are
// compared as text, so both arguments must be in the format the column holds.
FachResult<void> make_outbox_rows_due(db::Connection& conn, const std::string& due_after, const std::string& at) {
    // Looks first and writes only if a row qualifies, so a call with nothing to bring forward runs
    // no UPDATE.
    auto found = query_single<bool>(conn, "SELECT EXISTS (SELECT 1 FROM outbox WHERE attempts < 20 AND due_at > ?1)",
                                    {due_after}, [](const db::Row& row) { return row.flag(0); });
    if (!found) return std::unexpected(found.error());
    if (!*found) return {};
    // The attempts stay as they are, so no row gains extra tries. All moved rows share one due
    // time, and rowid then puts the older ones first.
    auto r = execute(conn, "UPDATE outbox SET due_at = ?2 WHERE attempts < 20 AND due_at > ?1", {due_after, at});
    if (!r) return std::unexpected(r.error());
    return {};
}

// The optional is empty when the row is gone, which can happen between listing an entry and
// fetching its text.
FachResult<std::optional<std::string>> get_outbox_envelope(db::Connection& conn, const std::string& id) {
    return query_optional<std::string>(conn, "SELECT envelope_json FROM outbox WHERE id = ?1", {id},
                                       [](const db::Row& row) { return row.text(0); });
}

FachResult<OutboxSummary> summarize_outbox(db::Connection& conn) {
    // One pass over the table gives all three figures. Rows with 0, 19 and 20 attempts count as
    // two waiting and one given up. An aggregate without GROUP BY returns one row even for an
    // empty table; the counts are then 0 and the oldest time is NULL, hence the optional read.
    return query_single<OutboxSummary>(
        conn,
        "SELECT count(*) FILTER (WHERE attempts < ?1), min(created_at) FILTER (WHERE attempts < ?1), "
        "count(*) FILTER (WHERE attempts >= ?1) FROM outbox",
        {kOutboxAttemptLimit}, [](const db::Row& row) -> db::DbResult<OutboxSummary> {
            auto waiting = row.i64(0);
            if (!waiting) return std::unexpected(waiting.error());
            auto oldest = row.opt_text(1);
            if (!oldest) return std::unexpected(oldest.error());
            auto given_up = row.i64(2);
            if (!given_up) return std::unexpected(given_up.error());
            return OutboxSummary{*waiting, std::move(*oldest), *given_up};
        });
}

FachResult<bool> state_queued_for(db::Connection& conn, const std::string& partner_id, const OutboxRecord& record,
                                  const std::string& state) {
    // True when this state is the last one noted for the partner and record and none of the
    // record's rows has given up. A row at the limit turns the answer to false, so a caller that
    // then queues the state again also revives that row through enqueue_outbox. A row already
    // delivered and deleted does not matter.
    return query_single<bool>(
        conn,
        "SELECT EXISTS (SELECT 1 FROM partner_shares WHERE partner_id = ?1 AND record_family = ?2 "
        "AND remote_ref = ?3 AND state = ?4) AND NOT EXISTS (SELECT 1 FROM outbox WHERE partner_id = ?1 "
        "AND record_family = ?2 AND record_ref = ?3 AND attempts >= ?5)",
        {partner_id, record.family, record.ref, state, kOutboxAttemptLimit},
        [](const db::Row& row) { return row.flag(0); });
}

FachResult<void> note_state_queued(db::Connection& conn, const std::string& partner_id, const OutboxRecord& record,
                                   const std::string& state) {
    // One row per partner and record, holding the latest state only: after noting A and then B,
    // state_queued_for answers false for A. This does not queue anything itself.
    auto r = execute(conn,
                     "INSERT INTO partner_shares (partner_id, record_family, remote_ref, state, queued_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (partner_id, record_family, remote_ref) "
                     "DO UPDATE SET state = excluded.state, queued_at = excluded.queued_at",
                     {partner_id, record.family, record.ref, state, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::int64_t> delete_outbox_entry(db::Connection& conn, const std::string& id) {
    return execute(conn, "DELETE FROM outbox WHERE id = ?1", {id});
}

FachResult<std::int64_t> note_outbox_relay_failure(db::Connection& conn, const std::string& id,
                                                   const std::string& error) {
    // Leaves attempts and due_at alone, so such a failure uses up no try. IS NOT also treats NULL
    // as different from a text, so the first error is stored, while repeating the same error
    // changes no row.
    return execute(conn, "UPDATE outbox SET last_error = ?1 WHERE id = ?2 AND last_error IS NOT ?1", {error, id});
}

// Counts the attempt but keeps due_at, so the row stays due; count_outbox_failure is the variant
// that also sets the next due time.
FachResult<std::int64_t> record_outbox_failure(db::Connection& conn, const std::string& id, const std::string& error) {
    return execute(conn,
                   "UPDATE outbox SET attempts = attempts + 1, last_attempt_at = ?1, last_error = ?2 WHERE id = ?3",
                   {now_text(), error, id});
}

// Returns the attempts including this failure, or an empty optional if no row has the id.
FachResult<std::optional<std::int64_t>> count_outbox_failure(db::Connection& conn, const std::string& id,
                                                             const std::string& error, OutboxRetryWait retry_wait) {
    const std::string stamp = now_text();
    // RETURNING gives the count after the increment: a row at 3 yields 4, and retry_wait is asked
    // for 4. The wait comes from a C++ function of that count, so the due time needs a second
    // statement.
    auto attempts = query_optional<std::int64_t>(
        conn,
        "UPDATE outbox SET attempts = attempts + 1, last_attempt_at = ?1, last_error = ?2 WHERE id = ?3 "
        "RETURNING attempts",
        {stamp, error, id}, [](const db::Row& row) { return row.i64(0); });
    // Leaves on an error and also when the row no longer exists, since there is no count to reckon
    // a wait from.
    if (!attempts || !*attempts) return attempts;
    // From the stamp as written, so that the due time and the back-off
    // reckoned from the stamp agree to the nanosecond.
    const std::string due = rfc3339(parse_rfc3339(stamp).value_or(now()) + retry_wait(**attempts));
    // Also runs when the count has just reached the limit; the due time is then stored, but the
    // listings skip the row because of its attempts.
    if (auto r = execute(conn, "UPDATE outbox SET due_at = ?1 WHERE id = ?2", {due, id}); !r)
        return std::unexpected(r.error());
    return attempts;
}

FachResult<bool> is_message_processed(db::Connection& conn, const std::string& message_id) {
    // The message id alone decides, whoever sent it. This only looks; mark_message_processed makes
    // the entry.
    auto n = query_single<std::int64_t>(conn, "SELECT COUNT(*) FROM processed_messages WHERE message_id = ?1",
                                        {message_id}, [](const db::Row& row) { return row.i64(0); });
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

FachResult<std::int64_t> mark_message_processed(db::Connection& conn, const std::string& message_id,
                                                const std::optional<std::string>& sender_id,
                                                const std::optional<OutboxRecord>& changed) {
    // Both stay empty when the message changed no record and are then stored as NULL.
    std::optional<std::string> family, ref;
    if (changed) {
        family = changed->family;
        ref = changed->ref;
    }
    // A second call with the same id is ignored, so the first processing time and record remain.
    // The sender is stored only together with a changed record; otherwise partner_id is NULL even
    // if a sender was given.
    return execute(conn,
                   "INSERT OR IGNORE INTO processed_messages (message_id, processed_at, partner_id, record_family, "
                   "record_ref) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {message_id, now_text(), changed ? sender_id : std::nullopt, family, ref});
}

namespace {

// Reckoned anew on each call, so the window moves with the clock. The result is compared with
// deleted_at as text, which works as long as both are written in the same format.
std::string remote_deletion_cutoff() { return rfc3339(now() - std::chrono::days(kRemoteDeletionDays)); }

}  // namespace

FachResult<void> remember_remote_deletion(db::Connection& conn, const std::string& partner_id,
                                          const OutboxRecord& record) {
    // Expired entries are removed only when a new deletion is remembered, so they can linger for a
    // while; that is why remote_deletion_known checks the age as well.
    if (auto r = execute(conn, "DELETE FROM remote_deletions WHERE deleted_at < ?1", {remote_deletion_cutoff()}); !r)
        return std::unexpected(r.error());
    // A repeated deletion of the same record renews its time, and the window starts again from
    // there.
    auto r = execute(conn,
                     "INSERT INTO remote_deletions (partner_id, record_family, remote_ref, deleted_at) "
                     "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (partner_id, record_family, remote_ref) "
                     "DO UPDATE SET deleted_at = excluded.deleted_at",
                     {partner_id, record.family, record.ref, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<bool> remote_deletion_known(db::Connection& conn, const std::string& partner_id,
                                       const OutboxRecord& record) {
    // Uses >= where the clean-up uses <, so an entry exactly at the cutoff is still known and each
    // entry falls on one side only.
    return query_single<bool>(conn,
                              "SELECT count(*) > 0 FROM remote_deletions WHERE partner_id = ?1 AND record_family = ?2 "
                              "AND remote_ref = ?3 AND deleted_at >= ?4",
                              {partner_id, record.family, record.ref, remote_deletion_cutoff()},
                              [](const db::Row& row) { return row.flag(0); });
}

}  // namespace veltrano::fachdb
