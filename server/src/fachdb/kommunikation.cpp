/*
 * Stores and reads conversation threads and their messages through SQL statements whose column
 * lists, parameters and row readers come from the record types' column tables, so the three stay
 * in step. A thread is inserted directly or found by its case first, and messages are then added
 * under its id. Adding a message also moves the thread's `updated_at`, which decides its place in
 * the thread list. Read state lives only in each message's `gelesen_am`: null counts as unread.
 * Database errors go back to the caller as unexpected values.
 */
#include "fachdb/kommunikation.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// Unqualified: the statements that read threads as `t` have no other table
// beside it outside their subqueries.
const std::string kThreadColumns = column_names(KommunikationsThreadRow::columns());

db::DbResult<KommunikationsThreadRow> read_thread(const db::Row& row) {
    return read_columns<KommunikationsThreadRow>(row, KommunikationsThreadRow::columns());
}

// Reads by position: the thread's columns first, then last text, its time and the unread count, in
// the order `list_threads` selects them. A column added to or moved in one must follow in the
// other.
db::DbResult<ThreadListRow> read_thread_list_row(const db::Row& row) {
    ThreadListRow r;
    RowColumns c(row);
    read_columns_into(c, r.thread, KommunikationsThreadRow::columns());
    c.opt_text(r.letzte_nachricht);
    c.opt_text(r.letzte_nachricht_am);
    c.i64(r.ungelesen_anzahl);
    return c.finish(std::move(r));
}

db::DbResult<KommunikationsNachrichtRow> read_nachricht(const db::Row& row) {
    return read_columns<KommunikationsNachrichtRow>(row, KommunikationsNachrichtRow::columns());
}

}  // namespace

FachResult<KommunikationsThreadRow> get_thread(db::Connection& conn, const std::string& id) {
    return query_found<KommunikationsThreadRow>(
        conn, std::string("SELECT ") + kThreadColumns + " FROM kommunikations_threads t WHERE t.id = ?1", {id},
        read_thread);
}

FachResult<std::optional<KommunikationsThreadRow>> get_thread_by_remote_ref(db::Connection& conn,
                                                                            const std::string& remote_ref) {
    return query_optional<KommunikationsThreadRow>(
        conn, std::string("SELECT ") + kThreadColumns + " FROM kommunikations_threads t WHERE t.remote_ref = ?1",
        {remote_ref}, read_thread);
}

FachResult<std::string> insert_thread(db::Connection& conn, const NewThread& t) {
    KommunikationsThreadRow stored;
    // Copies the whole shared part by its base type, so a field added to `ThreadContent` is stored
    // without a change here. The reference, partner and times lie outside that part and are set
    // one by one.
    static_cast<ThreadContent&>(stored) = t;
    stored.id = new_uuid_v4();
    stored.remote_ref = fresh_remote_ref(t.remote_ref, stored.id);
    stored.partner_id = t.partner_id;
    stored.created_at = now_text();
    stored.updated_at = stored.created_at;
    // Built once, on the first call. Statement and parameters both come from `columns()`, which
    // keeps each value at its own placeholder.
    static const std::string insert = insert_statement("kommunikations_threads", KommunikationsThreadRow::columns());
    if (auto r = execute(conn, insert, column_params(stored, KommunikationsThreadRow::columns())); !r)
        return std::unexpected(r.error());
    return stored.id;
}

FachResult<KommunikationsThreadRow> get_or_create_thread(db::Connection& conn, const NewThread& t) {
    // Without a case id nothing is looked up, so two calls for a general conversation create two
    // threads.
    if (t.vorgang_id) {
        // Should several threads match, the oldest wins, and `rowid` decides between equal times,
        // so repeated calls give the same one. The title and reference in `t` are not used for a
        // thread that is found.
        auto found = query_optional<KommunikationsThreadRow>(
            conn,
            std::string("SELECT ") + kThreadColumns +
                " FROM kommunikations_threads t WHERE t.partner_id = ?1 AND t.vorgang_typ = ?2 AND t.vorgang_id = ?3 "
                "ORDER BY t.created_at ASC, t.rowid ASC LIMIT 1",
            {t.partner_id, t.vorgang_typ, *t.vorgang_id}, read_thread);
        if (!found) return std::unexpected(found.error());
        if (*found) return std::move(**found);
    }
    auto id = insert_thread(conn, t);
    if (!id) return std::unexpected(id.error());
    return get_thread(conn, *id);
}

// Both last-message subqueries sort alike, so text and time come from the same message. With
// messages at 08:00 (read) and 09:00 (unread), the row shows the 09:00 text and time and a count
// of 1; a thread without messages gets null, null and 0.
FachResult<std::vector<ThreadListRow>> list_threads(db::Connection& conn, const std::optional<std::string>& partner_id) {
    std::string sql = std::string("SELECT ") + kThreadColumns +
                      ", (SELECT n.text FROM kommunikations_nachrichten n WHERE n.thread_id = t.id "
                      "ORDER BY n.gesendet_am DESC, n.rowid DESC LIMIT 1), "
                      "(SELECT n.gesendet_am FROM kommunikations_nachrichten n WHERE n.thread_id = t.id "
                      "ORDER BY n.gesendet_am DESC, n.rowid DESC LIMIT 1), "
                      "(SELECT COUNT(*) FROM kommunikations_nachrichten n WHERE n.thread_id = t.id "
                      "AND n.gelesen_am IS NULL) "
                      "FROM kommunikations_threads t WHERE 1 = 1";
    db::Params params;
    // `?1` enters the text only together with its parameter; `1 = 1` lets the condition be
    // appended with AND.
    if (partner_id) {
        params.emplace_back(*partner_id);
        sql += " AND t.partner_id = ?1";
    }
    sql += " ORDER BY t.updated_at DESC";
    return query_list<ThreadListRow>(conn, sql, params, read_thread_list_row);
}

FachResult<std::string> insert_nachricht(db::Connection& conn, const std::string& thread_id, const std::string& text,
                                         const std::string& gesendet_von, const std::string& richtung,
                                         const std::optional<std::string>& remote_ref) {
    KommunikationsNachrichtRow stored;
    stored.id = new_uuid_v4();
    stored.remote_ref = fresh_remote_ref(remote_ref, stored.id);
    stored.thread_id = thread_id;
    stored.richtung = NachrichtRichtung::as_read(richtung);
    stored.text = text;
    stored.gesendet_von = gesendet_von;
    stored.gesendet_am = now_text();
    // An own message is stored as read, so it neither adds to the unread count nor is touched by
    // `mark_thread_read`.
    if (richtung == "eigene") stored.gelesen_am = stored.gesendet_am;
    static const std::string insert =
        insert_statement("kommunikations_nachrichten", KommunikationsNachrichtRow::columns());
    if (auto r = execute(conn, insert, column_params(stored, KommunikationsNachrichtRow::columns())); !r)
        return std::unexpected(r.error());
    const std::string& at = stored.gesendet_am;
    // Runs after the insert as a statement of its own: if it fails, the message row stays unless
    // the caller rolls back.
    if (auto u = execute(conn, "UPDATE kommunikations_threads SET updated_at = ?1 WHERE id = ?2", {at, thread_id}); !u)
        return std::unexpected(u.error());
    return stored.id;
}

FachResult<std::vector<KommunikationsNachrichtRow>> list_nachrichten(db::Connection& conn,
                                                                      const std::string& thread_id) {
    return query_list<KommunikationsNachrichtRow>(
        conn,
        "SELECT " + column_names(KommunikationsNachrichtRow::columns()) +
            " FROM kommunikations_nachrichten WHERE thread_id = ?1 ORDER BY gesendet_am ASC, rowid ASC",
        {thread_id}, read_nachricht);
}

// The null test keeps earlier read times, so a second call with no new message marks 0.
// `updated_at` stays as it is, so reading a thread does not move it in the list.
FachResult<std::int64_t> mark_thread_read(db::Connection& conn, const std::string& thread_id) {
    return execute(conn,
                   "UPDATE kommunikations_nachrichten SET gelesen_am = ?1 WHERE thread_id = ?2 AND gelesen_am IS NULL",
                   {now_text(), thread_id});
}

FachResult<std::vector<KommunikationsThreadRow>> list_threads_of_patients(db::Connection& conn,
                                                                          const CarePatientSet& set) {
    db::Params params;
    // Fills `params` while building the text, so it must run before the query. The same call in
    // `delete_threads_of_patients` makes both pick the same threads. The condition serves a table
    // with alias `t` here and one without there, so its columns must stay unqualified.
    const std::string where = care_patient_condition(set, false, params);
    return query_list<KommunikationsThreadRow>(
        conn,
        std::string("SELECT ") + kThreadColumns + " FROM kommunikations_threads t" + where +
            " ORDER BY t.created_at ASC, t.rowid ASC",
        params, read_thread);
}

FachResult<std::int64_t> delete_threads_of_patients(db::Connection& conn, const CarePatientSet& set) {
    db::Params params;
    const std::string where = care_patient_condition(set, false, params);
    return execute(conn, "DELETE FROM kommunikations_threads" + where, params);
}

}  // namespace veltrano::fachdb
