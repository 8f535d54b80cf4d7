#include "fachdb/idempotency_keys.hpp"

#include <sqlite3.h>

#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

FachResult<std::optional<KeptAnswer>> find_kept_answer(db::Connection& conn, const std::string& owner,
                                                       const std::string& key) {
    return query_optional<KeptAnswer>(
        conn,
        "SELECT route, digest, status, content_type, headers, body FROM idempotency_keys "
        "WHERE owner = ?1 AND idempotency_key = ?2",
        {owner, key}, [](const db::Row& row) -> db::DbResult<KeptAnswer> {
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
                             const KeptAnswer& answer) {
    return as_void(execute(conn,
                           "INSERT OR IGNORE INTO idempotency_keys (owner, idempotency_key, route, digest, status, "
                           "content_type, headers, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                           {owner, key, answer.route, answer.digest, answer.status, answer.content_type,
                            answer.headers, answer.body, now_text()}));
}

FachResult<std::int64_t> forget_answers_before(db::Connection& conn, const std::string& cutoff) {
    return execute(conn, "DELETE FROM idempotency_keys WHERE created_at < ?1", {cutoff});
}

FachResult<void> begin_keyed_write(db::Connection& conn) { return run_script(conn, "BEGIN"); }

bool keyed_write_open(db::Connection& conn) { return sqlite3_get_autocommit(conn.handle()) == 0; }

FachResult<void> commit_keyed_write(db::Connection& conn) {
    if (auto r = run_script(conn, "COMMIT"); !r) {
        roll_back_keyed_write(conn);
        return r;
    }
    return {};
}

void roll_back_keyed_write(db::Connection& conn) {
    if (keyed_write_open(conn)) (void)conn.execute_script("ROLLBACK");
}

}  // namespace veltrano::fachdb
