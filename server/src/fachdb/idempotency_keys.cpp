/*
 * Keeps answers by owner and key, together with an index of the names that occur in them, and
 * removes them by age, by bound or by name. keep_answer inserts the answer, indexes its names with
 * SQL that walks the JSON body, and prunes the owner's older answers, all in one savepoint. The
 * forget functions look names up in that index, so they find an answer only by what was indexed
 * when it was kept or upgraded. The keyed-write functions at the end open and close the outer
 * transaction in which this is meant to happen.
 */
#include "fachdb/idempotency_keys.hpp"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "core/json/writer.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// The names in the bodies of the kept answers that `which` selects (of
// `idempotency_keys k`), where a body is JSON: every record id and reference
// (a text under "id", "remote_ref" or a key ending in "_id" or "_ref"), and
// every patient key, as json_array(first name, last name, date of birth),
// under the names of a patient's own fields or of a record that names one.
std::string names_in_bodies(std::string_view which) {
    // json_tree raises an error on malformed JSON, which would fail the whole statement. A body
    // that is not JSON is read as 'null' instead, whose single node matches neither half of the
    // query below.
    const std::string rows = std::string(" FROM idempotency_keys k, json_tree(CASE WHEN json_valid(k.body) "
                                         "THEN k.body ELSE 'null' END) t");
    // The first half takes texts by key, the second builds a patient key per object, with p as ''
    // or 'patient_'. A body
    // {"patient_id":"a1","patient_first_name":"Eva","patient_last_name":"Ott","patient_dob":"1950-02-03"}
    // gives a1 and ["Eva","Ott","1950-02-03"]. The underscore is escaped because LIKE takes a bare
    // one for any character, so "paid" would count as ending in _id. `which` is pasted into both
    // halves, so its parameters must be numbered.
    return "SELECT k.owner, k.idempotency_key, t.atom" + rows + " WHERE " + std::string(which) +
           " AND t.type = 'text' AND (t.key IN ('id', 'remote_ref') OR t.key LIKE '%\\_id' ESCAPE '\\' "
           "OR t.key LIKE '%\\_ref' ESCAPE '\\')"
           " UNION SELECT k.owner, k.idempotency_key, json_array(json_extract(t.value, '$.' || p || 'first_name'), "
           "json_extract(t.value, '$.' || p || 'last_name'), json_extract(t.value, '$.' || p || 'dob'))" +
           rows + ", (SELECT '' AS p UNION ALL SELECT 'patient_') WHERE " + std::string(which) +
           " AND t.type = 'object' AND json_type(t.value, '$.' || p || 'first_name') = 'text' "
           "AND json_type(t.value, '$.' || p || 'last_name') = 'text' "
           "AND json_type(t.value, '$.' || p || 'dob') = 'text'";
}

constexpr std::string_view kInsertNames = "INSERT OR IGNORE INTO idempotency_key_names (owner, idempotency_key, name) ";

// The names of the answer just kept (?1, ?2): its body's, and its
// request's path parameters (?3, a JSON array).
const std::string& name_answer() {
    // UNION drops duplicates, so an id that is both a path parameter and in the body gives one
    // row.
    static const std::string sql = std::string(kInsertNames) +
                                   "SELECT ?1, ?2, value FROM json_each(?3) WHERE type = 'text' UNION " +
                                   names_in_bodies("k.owner = ?1 AND k.idempotency_key = ?2");
    return sql;
}

// The owner's answers, newest first, past the first `?2` or past `?3` bytes
// together; the newest never. Read from the owner's index alone.
constexpr const char* kPruneOwner =
    "DELETE FROM idempotency_keys WHERE rowid IN ("
    " SELECT rowid FROM ("
    "  SELECT rowid, row_number() OVER newest AS place, sum(size) OVER newest AS total "
    "  FROM idempotency_keys WHERE owner = ?1 "
    "  WINDOW newest AS (ORDER BY created_at DESC ROWS UNBOUNDED PRECEDING)) "
    " WHERE place > 1 AND (place > ?2 OR total > ?3))";

std::string text_array(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (const auto& t : texts) {
        // Beyond the opening bracket means that an element has been written. No texts give "[]",
        // from which json_each yields no rows.
        if (out.size() > 1) out.push_back(',');
        json::write_string(out, t);
    }
    out.push_back(']');
    return out;
}

}  // namespace

FachResult<std::optional<KeptAnswer>> find_kept_answer(db::Connection& conn, const std::string& owner,
                                                       const std::string& key) {
    return query_optional<KeptAnswer>(
        conn,
        "SELECT route, digest, status, content_type, headers, body FROM idempotency_keys "
        "WHERE owner = ?1 AND idempotency_key = ?2",
        {owner, key}, [](const db::Row& row) -> db::DbResult<KeptAnswer> {
            // Read by position, in the order of the SELECT above.
            KeptAnswer a;
            RowColumns c(row);
            c.text(a.route);
            c.text(a.digest);
            c.i64(a.status);
            c.text(a.content_type);
            c.text(a.headers);
            c.text(a.body);
            return c.finish(std::move(a));
        });
}

FachResult<void> keep_answer(db::Connection& conn, const std::string& owner, const std::string& key,
                             const KeptAnswer& answer, const std::vector<std::string>& path_params,
                             KeptAnswerBound bound) {
    return in_savepoint(conn, [&]() -> FachResult<void> {
        // Counts bytes of headers and body, the measure that upgrade_kept_answers applies to older
        // rows and that the byte bound is compared with.
        const auto size = static_cast<std::int64_t>(answer.headers.size() + answer.body.size());
        auto kept = execute(conn,
                            "INSERT OR IGNORE INTO idempotency_keys (owner, idempotency_key, route, digest, status, "
                            "content_type, headers, body, created_at, size) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                            {owner, key, answer.route, answer.digest, answer.status, answer.content_type,
                             answer.headers, answer.body, now_text(), size});
        if (!kept) return std::unexpected(kept.error());
        // The key already has an answer, which stays. Going on would file this request's path
        // parameters under that older answer.
        if (*kept == 0) return {};
        if (auto named = execute(conn, name_answer(), {owner, key, text_array(path_params)}); !named)
            return std::unexpected(named.error());
        // With a bound of 2 answers and 100 bytes and sizes 60, 30 and 20 from the newest back,
        // the third goes, being in place 3 with a running total of 110. A single answer of 500
        // bytes stays, being in place 1, but every older one then exceeds the total.
        return as_void(execute(conn, kPruneOwner, {owner, bound.answers, bound.bytes}));
    });
}

FachResult<std::int64_t> forget_answers_before(db::Connection& conn, const std::string& cutoff) {
    // Compares as text, which is time order as long as cutoff has the form of now_text(). An
    // answer stamped exactly at cutoff stays.
    return execute(conn, "DELETE FROM idempotency_keys WHERE created_at < ?1", {cutoff});
}

FachResult<void> forget_answers_naming(db::Connection& conn, const std::vector<std::string>& names,
                                       const std::optional<PatientKey>& key) {
    // All four parameters are bound either way. Without a key ?2 is NULL, and the condition on it
    // in the statement drops the patient row.
    const db::Params params = key ? db::Params{text_array(names), key->first_name, key->last_name, key->dob}
                                  : db::Params{text_array(names), nullptr, nullptr, nullptr};
    // SQLite's json_array builds the patient key here as it did when the names were kept, so equal
    // names and dates give equal text.
    return as_void(execute(conn,
                           "DELETE FROM idempotency_keys WHERE (owner, idempotency_key) IN ("
                           " SELECT owner, idempotency_key FROM idempotency_key_names "
                           " WHERE name IN (SELECT value FROM json_each(?1) "
                           "  UNION ALL SELECT json_array(?2, ?3, ?4) WHERE ?2 IS NOT NULL))",
                           params));
}

FachResult<void> forget_answers_naming_patient(db::Connection& conn, const std::string& patient_id) {
    // Reads the reference and the key from the patients row, so it has to run before that row is
    // deleted or changed; afterwards just the id would still match.
    return as_void(execute(conn,
                           "DELETE FROM idempotency_keys WHERE (owner, idempotency_key) IN ("
                           " SELECT owner, idempotency_key FROM idempotency_key_names WHERE name IN ("
                           "  SELECT ?1 UNION ALL SELECT remote_ref FROM patients WHERE id = ?1 "
                           "  UNION ALL SELECT json_array(first_name, last_name, dob) FROM patients WHERE id = ?1))",
                           {patient_id}));
}

FachResult<void> upgrade_kept_answers(db::Connection& conn) {
    // The order matters: the column must exist before it is filled, and the set-up answers go
    // before any names are taken from them. The casts make length count bytes, as keep_answer
    // does: "ü" is 1 as text but 2 as a BLOB. The condition "1" selects every answer left.
    static const std::string script =
        "ALTER TABLE idempotency_keys ADD COLUMN size INTEGER NOT NULL DEFAULT 0;"
        "DELETE FROM idempotency_keys WHERE route IN ('POST /setup', 'POST /mfa/setup') AND body <> '';"
        "UPDATE idempotency_keys SET size = length(CAST(headers AS BLOB)) + length(CAST(body AS BLOB));" +
        std::string(kInsertNames) + names_in_bodies("1");
    return run_script(conn, script);
}

FachResult<void> begin_keyed_write(db::Connection& conn) { return run_script(conn, "BEGIN"); }

// SQLite turns autocommit off while a transaction is open, so zero means open.
bool keyed_write_open(db::Connection& conn) { return sqlite3_get_autocommit(conn.handle()) == 0; }

FachResult<void> commit_keyed_write(db::Connection& conn) {
    if (auto r = run_script(conn, "COMMIT"); !r) {
        // A COMMIT can fail and leave the transaction open, for instance when the database is
        // busy; the next BEGIN would then fail. The caller gets the error of the commit, not of
        // the rollback.
        roll_back_keyed_write(conn);
        return r;
    }
    return {};
}

void roll_back_keyed_write(db::Connection& conn) {
    // ROLLBACK without an open transaction is an error, so the check allows this call after SQLite
    // has already rolled back by itself.
    if (keyed_write_open(conn)) (void)conn.execute_script("ROLLBACK");
}

}  // namespace veltrano::fachdb
