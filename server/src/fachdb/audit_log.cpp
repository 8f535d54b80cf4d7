/*
 * Stores audit entries as a hash chain and reads them back as lists or for checking. Each entry's
 * hash is computed from the previous entry's hash, its own seq and six of its fields, so a changed
 * entry no longer matches its hash. Appending continues from the entry with the highest seq, while
 * the back-fill gives older rows without seq their place behind the chain. A table that holds only
 * rows without seq needs the back-fill before the first append, because the append reads the last
 * row's seq as a required value. One list result is also remembered between calls.
 */
#include "fachdb/audit_log.hpp"

#include "core/util/list_head.hpp"
#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

struct ChainEnd {
    std::int64_t seq = 0;
    std::string hash;
};

// The last entry by seq. For an append there is no other condition: rows
// without seq sort last in descending order and are never taken while a
// chained row exists, and a NULL seq or hash read there is an error. The
// back-fill looks only at chained rows.
FachResult<ChainEnd> chain_end(db::Connection& conn, bool chained_only) {
    const std::string_view sql = chained_only
                                     ? "SELECT seq, hash FROM audit_log WHERE seq IS NOT NULL ORDER BY seq DESC LIMIT 1"
                                     : "SELECT seq, hash FROM audit_log ORDER BY seq DESC LIMIT 1";
    auto last = query_optional<ChainEnd>(conn, sql, {},
                                         [](const db::Row& row) -> db::DbResult<ChainEnd> {
                                             auto seq = row.i64(0);
                                             if (!seq) return std::unexpected(seq.error());
                                             auto hash = row.text(1);
                                             if (!hash) return std::unexpected(hash.error());
                                             return ChainEnd{*seq, std::move(*hash)};
                                         });
    if (!last) return std::unexpected(last.error());
    // An empty table is no error: the chain starts from the genesis value with seq 0, so the first
    // entry gets seq 1.
    if (!*last) return ChainEnd{0, std::string(keystore::kAuditChainGenesis)};
    return std::move(**last);
}

// The order here is part of the stored hashes and has to match the columns 2 to 7 that the chain
// check selects. Changing it, or adding a field, would make existing entries fail the check. The
// row's id is not covered by the hash.
keystore::ChainFields chain_fields(const AuditLogRow& e) {
    return {e.actor, e.action, e.target_type, e.target_id, e.detail, e.at};
}

}  // namespace

// Reads by position, so each query that uses it has to select id, actor, action, target_type,
// target_id, detail, at in this order. Only the two target columns and the detail may be NULL.
db::DbResult<AuditLogRow> read_audit_log_row(const db::Row& row) {
    auto id = row.text(0);
    if (!id) return std::unexpected(id.error());
    auto actor = row.text(1);
    if (!actor) return std::unexpected(actor.error());
    auto action = row.text(2);
    if (!action) return std::unexpected(action.error());
    auto target_type = row.opt_text(3);
    if (!target_type) return std::unexpected(target_type.error());
    auto target_id = row.opt_text(4);
    if (!target_id) return std::unexpected(target_id.error());
    auto detail = row.opt_text(5);
    if (!detail) return std::unexpected(detail.error());
    auto at = row.text(6);
    if (!at) return std::unexpected(at.error());
    return AuditLogRow{std::move(*id),        std::move(*actor),  std::move(*action), std::move(*target_type),
                       std::move(*target_id), std::move(*detail), std::move(*at)};
}

db::DbResult<AuditChainRow> read_audit_chain_row(const db::Row& row) {
    AuditChainRow r;
    auto seq = row.i64(0);
    if (!seq) return std::unexpected(seq.error());
    auto hash = row.text(1);
    if (!hash) return std::unexpected(hash.error());
    r.seq = *seq;
    r.hash = std::move(*hash);
    r.fields.reserve(6);
    // All six fields are read as optional, so a NULL is passed on to the check as a missing value
    // and does not stop the load.
    for (int i = 2; i < 8; ++i) {
        auto f = row.opt_text(i);
        if (!f) return std::unexpected(f.error());
        r.fields.push_back(std::move(*f));
    }
    return r;
}

FachResult<void> append_audit_entry(db::Connection& conn, const std::string& actor, AuditAction action,
                                    const std::optional<std::string>& target_type,
                                    const std::optional<std::string>& target_id,
                                    const std::optional<std::string>& detail) {
    // Id and time are fixed once in `entry`, so the hash covers the very same text of `at` that
    // the insert stores.
    AuditLogRow entry{new_uuid_v4(), actor, action.str(), target_type, target_id, detail, now_text()};
    // The end is read and the entry inserted in two statements. No other append may come between
    // them, or both entries would follow the same predecessor with the same seq.
    auto end = chain_end(conn, false);
    if (!end) return std::unexpected(end.error());
    const std::int64_t seq = end->seq + 1;
    const std::string hash = keystore::audit_chain_hash(end->hash, seq, chain_fields(entry));
    auto r = execute(conn,
                     "INSERT INTO audit_log (id, actor, action, target_type, target_id, detail, at, seq, hash) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                     {entry.id, entry.actor, entry.action, entry.target_type, entry.target_id, entry.detail, entry.at,
                      seq, hash});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::vector<AuditLogRow>> list_audit_log(db::Connection& conn, std::int64_t limit,
                                                    const std::optional<std::string>& target_id) {
    if (target_id) {
        return query_list<AuditLogRow>(conn,
                                       "SELECT id, actor, action, target_type, target_id, detail, at FROM audit_log "
                                       "WHERE 1=1 AND target_id = ? ORDER BY at DESC LIMIT ?",
                                       {*target_id, limit}, read_audit_log_row);
    }
    return query_list<AuditLogRow>(conn,
                                   "SELECT id, actor, action, target_type, target_id, detail, at FROM audit_log "
                                   "WHERE 1=1 ORDER BY at DESC LIMIT ?",
                                   {limit}, read_audit_log_row);
}

namespace {

// The one list result kept for the whole process; a query for another target replaces it.
struct RememberedPage {
    std::uint64_t generation = 0;  // none: no connection has generation 0
    std::optional<std::string> target_id;
    ListHead<AuditLogRow> head;
};

// Used under the server's one lock only.
RememberedPage& remembered_page() {
    static RememberedPage page;
    return page;
}

}  // namespace

FachResult<std::vector<AuditLogRow>> list_audit_log_after_guard(db::Connection& conn, std::int64_t limit,
                                                                const std::optional<std::string>& target_id) {
    RememberedPage& page = remembered_page();
    // The remembered rows answer only if the connection still reports the generation they were
    // stored under, the target is the same (no target counts as a value of its own) and the kept
    // head can serve this limit. Otherwise the database is asked again.
    if (page.generation == conn.quiet_generation() && page.target_id == target_id && page.head.answers(limit))
        return page.head.first(limit);
    auto rows = list_audit_log(conn, limit, target_id);
    if (!rows) return rows;
    // Stored only after a successful query, so a failure leaves the earlier page in place. `*rows`
    // is passed without a move because the same result is still returned to the caller.
    page = RememberedPage{conn.quiet_generation(), target_id, {*rows, limit}};
    return rows;
}

// Rows that have no seq yet are left out, so the result speaks only for the chained part of the
// log. The ascending order matters, since each hash builds on the one before it.
FachResult<keystore::ChainCheckResult> load_audit_chain(db::Connection& conn) {
    auto rows = query_list<AuditChainRow>(conn,
                                          "SELECT seq, hash, actor, action, target_type, target_id, detail, at "
                                          "FROM audit_log WHERE seq IS NOT NULL ORDER BY seq ASC",
                                          {}, read_audit_chain_row);
    if (!rows) return std::unexpected(rows.error());
    return keystore::verify_audit_chain(*rows);
}

FachResult<void> backfill_audit_chain(db::Connection& conn) {
    // Counting first lets a log that is already fully chained return without opening a savepoint
    // or loading rows.
    auto unchained = query_single<std::int64_t>(conn, "SELECT count(*) FROM audit_log WHERE seq IS NULL", {},
                                                [](const db::Row& row) { return row.i64(0); });
    if (!unchained) return std::unexpected(unchained.error());
    if (*unchained == 0) return {};

    // All updates share one savepoint, and the first error ends the loop and is returned from it,
    // so no later row is chained onto one whose update failed.
    return in_savepoint(conn, [&]() -> FachResult<void> {
        // The id breaks ties between rows of the same time, which makes the order definite. The
        // rows are loaded in full before the loop because its updates set seq, the column this
        // query filters on.
        auto rows = query_list<AuditLogRow>(conn,
                                            "SELECT id, actor, action, target_type, target_id, detail, at FROM "
                                            "audit_log WHERE seq IS NULL ORDER BY at ASC, id ASC",
                                            {}, read_audit_log_row);
        if (!rows) return std::unexpected(rows.error());
        // Rows without seq still exist here, so only chained ones may be considered. The
        // back-filled rows go behind that end, even if their `at` is older than that of chained
        // entries.
        auto end = chain_end(conn, true);
        if (!end) return std::unexpected(end.error());
        std::int64_t seq = end->seq;
        std::string previous = std::move(end->hash);
        for (const AuditLogRow& row : *rows) {
            ++seq;
            std::string hash = keystore::audit_chain_hash(previous, seq, chain_fields(row));
            auto r = execute(conn, "UPDATE audit_log SET seq = ?1, hash = ?2 WHERE id = ?3", {seq, hash, row.id});
            if (!r) return std::unexpected(r.error());
            // The next row builds on the hash just stored: with the chain ending at seq 7, two
            // rows get 8 and 9, and the hash of 9 covers that of 8.
            previous = std::move(hash);
        }
        return {};
    });
}

}  // namespace veltrano::fachdb
