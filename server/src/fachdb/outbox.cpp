#include "fachdb/outbox.hpp"

#include <chrono>

#include "core/util/time.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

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

FachResult<std::string> enqueue_outbox(db::Connection& conn, const std::string& partner_id,
                                       const std::string& envelope_json, const std::optional<OutboxRecord>& record,
                                       const std::optional<OutboxRecord>& needs) {
    std::string id = new_uuid_v4();
    auto r = execute(conn,
                     "INSERT INTO outbox (id, partner_id, envelope_json, created_at, attempts, record_family, "
                     "record_ref, needs_family, needs_ref) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, ?8)",
                     {id, partner_id, db::Param::TextView(envelope_json), now_text(),
                      record ? db::Param(record->family) : db::Param(nullptr),
                      record ? db::Param(record->ref) : db::Param(nullptr),
                      needs ? db::Param(needs->family) : db::Param(nullptr),
                      needs ? db::Param(needs->ref) : db::Param(nullptr)});
    if (!r) return std::unexpected(r.error());
    if (record) {
        auto again = execute(conn,
                             "UPDATE outbox SET attempts = ?1 - 1, last_attempt_at = NULL WHERE partner_id = ?2 "
                             "AND record_family = ?3 AND record_ref = ?4 AND attempts >= ?1",
                             {kOutboxAttemptLimit, partner_id, record->family, record->ref});
        if (!again) return std::unexpected(again.error());
    }
    return id;
}

FachResult<std::vector<OutboxRow>> list_pending_outbox(db::Connection& conn, std::int64_t attempt_limit) {
    return query_list<OutboxRow>(conn,
                                 "SELECT id, partner_id, envelope_json, attempts FROM outbox "
                                 "WHERE attempts < ?1 ORDER BY created_at ASC",
                                 {attempt_limit}, read_outbox_row);
}

FachResult<std::vector<PendingOutboxEntry>> list_pending_outbox_entries(db::Connection& conn,
                                                                        std::int64_t attempt_limit) {
    return query_list<PendingOutboxEntry>(
        conn,
        "SELECT id, partner_id, attempts, last_attempt_at, length(CAST(envelope_json AS BLOB)), record_family, "
        "record_ref, needs_family, needs_ref FROM outbox WHERE attempts < ?1 ORDER BY rowid ASC",
        {attempt_limit}, [](const db::Row& row) -> db::DbResult<PendingOutboxEntry> {
            auto id = row.text(0);
            if (!id) return std::unexpected(id.error());
            auto partner_id = row.text(1);
            if (!partner_id) return std::unexpected(partner_id.error());
            auto attempts = row.i64(2);
            if (!attempts) return std::unexpected(attempts.error());
            auto last_attempt_at = row.opt_text(3);
            if (!last_attempt_at) return std::unexpected(last_attempt_at.error());
            auto bytes = row.i64(4);
            if (!bytes) return std::unexpected(bytes.error());
            auto family = row.opt_text(5);
            if (!family) return std::unexpected(family.error());
            auto ref = row.opt_text(6);
            if (!ref) return std::unexpected(ref.error());
            auto needs_family = row.opt_text(7);
            if (!needs_family) return std::unexpected(needs_family.error());
            auto needs_ref = row.opt_text(8);
            if (!needs_ref) return std::unexpected(needs_ref.error());
            std::optional<OutboxRecord> record;
            if (*family && *ref) record = OutboxRecord{std::move(**family), std::move(**ref)};
            std::optional<OutboxRecord> needs;
            if (*needs_family && *needs_ref) needs = OutboxRecord{std::move(**needs_family), std::move(**needs_ref)};
            return PendingOutboxEntry{std::move(*id), std::move(*partner_id), *attempts,        std::move(*last_attempt_at),
                                      *bytes,         std::move(record),      std::move(needs)};
        });
}

FachResult<std::optional<std::string>> get_outbox_envelope(db::Connection& conn, const std::string& id) {
    return query_optional<std::string>(conn, "SELECT envelope_json FROM outbox WHERE id = ?1", {id},
                                       [](const db::Row& row) { return row.text(0); });
}

FachResult<OutboxSummary> summarize_outbox(db::Connection& conn) {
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
    return execute(conn, "UPDATE outbox SET last_error = ?1 WHERE id = ?2", {error, id});
}

FachResult<std::int64_t> record_outbox_failure(db::Connection& conn, const std::string& id, const std::string& error) {
    return execute(conn,
                   "UPDATE outbox SET attempts = attempts + 1, last_attempt_at = ?1, last_error = ?2 WHERE id = ?3",
                   {now_text(), error, id});
}

FachResult<std::optional<std::int64_t>> count_outbox_failure(db::Connection& conn, const std::string& id,
                                                             const std::string& error) {
    return query_optional<std::int64_t>(
        conn,
        "UPDATE outbox SET attempts = attempts + 1, last_attempt_at = ?1, last_error = ?2 WHERE id = ?3 "
        "RETURNING attempts",
        {now_text(), error, id}, [](const db::Row& row) { return row.i64(0); });
}

FachResult<bool> is_message_processed(db::Connection& conn, const std::string& message_id) {
    auto n = query_single<std::int64_t>(conn, "SELECT COUNT(*) FROM processed_messages WHERE message_id = ?1",
                                        {message_id}, [](const db::Row& row) { return row.i64(0); });
    if (!n) return std::unexpected(n.error());
    return *n > 0;
}

FachResult<std::int64_t> mark_message_processed(db::Connection& conn, const std::string& message_id,
                                                const std::optional<std::string>& sender_id,
                                                const std::optional<OutboxRecord>& changed) {
    std::optional<std::string> family, ref;
    if (changed) {
        family = changed->family;
        ref = changed->ref;
    }
    return execute(conn,
                   "INSERT OR IGNORE INTO processed_messages (message_id, processed_at, partner_id, record_family, "
                   "record_ref) VALUES (?1, ?2, ?3, ?4, ?5)",
                   {message_id, now_text(), changed ? sender_id : std::nullopt, family, ref});
}

namespace {

std::string remote_deletion_cutoff() { return rfc3339(now() - std::chrono::days(kRemoteDeletionDays)); }

}  // namespace

FachResult<void> remember_remote_deletion(db::Connection& conn, const std::string& partner_id,
                                          const OutboxRecord& record) {
    if (auto r = execute(conn, "DELETE FROM remote_deletions WHERE deleted_at < ?1", {remote_deletion_cutoff()}); !r)
        return std::unexpected(r.error());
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
    return query_single<bool>(conn,
                              "SELECT count(*) > 0 FROM remote_deletions WHERE partner_id = ?1 AND record_family = ?2 "
                              "AND remote_ref = ?3 AND deleted_at >= ?4",
                              {partner_id, record.family, record.ref, remote_deletion_cutoff()},
                              [](const db::Row& row) { return row.flag(0); });
}

}  // namespace veltrano::fachdb
