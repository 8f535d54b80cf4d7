#include "fachdb/kommunikation.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

constexpr const char* kThreadColumns =
    "t.id, t.remote_ref, t.partner_id, t.vorgang_typ, t.vorgang_id, t.vorgang_remote_ref, t.patient_first_name, "
    "t.patient_last_name, t.patient_dob, t.titel, t.created_at, t.updated_at";

void read_thread_columns(RowColumns& c, KommunikationsThreadRow& r) {
    c.text(r.id);
    c.text(r.remote_ref);
    c.text(r.partner_id);
    c.text(r.vorgang_typ);
    c.opt_text(r.vorgang_id);
    c.opt_text(r.vorgang_remote_ref);
    c.opt_text(r.patient_first_name);
    c.opt_text(r.patient_last_name);
    c.opt_text(r.patient_dob);
    c.text(r.titel);
    c.text(r.created_at);
    c.text(r.updated_at);
}

db::DbResult<KommunikationsThreadRow> read_thread(const db::Row& row) {
    KommunikationsThreadRow r;
    RowColumns c(row);
    read_thread_columns(c, r);
    return c.finish(std::move(r));
}

db::DbResult<ThreadListRow> read_thread_list_row(const db::Row& row) {
    ThreadListRow r;
    RowColumns c(row);
    read_thread_columns(c, r.thread);
    c.opt_text(r.letzte_nachricht);
    c.opt_text(r.letzte_nachricht_am);
    c.i64(r.ungelesen_anzahl);
    return c.finish(std::move(r));
}

db::DbResult<KommunikationsNachrichtRow> read_nachricht(const db::Row& row) {
    KommunikationsNachrichtRow r;
    RowColumns c(row);
    c.text(r.id);
    c.text(r.remote_ref);
    c.text(r.thread_id);
    c.text(r.richtung);
    c.text(r.text);
    c.text(r.gesendet_von);
    c.text(r.gesendet_am);
    c.opt_text(r.gelesen_am);
    return c.finish(std::move(r));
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
    const std::string id = new_uuid_v4();
    const std::string at = now_text();
    auto r = execute(conn,
                     "INSERT INTO kommunikations_threads (id, remote_ref, partner_id, vorgang_typ, vorgang_id, "
                     "vorgang_remote_ref, patient_first_name, patient_last_name, patient_dob, titel, created_at, "
                     "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?11)",
                     {id, fresh_remote_ref(t.remote_ref, id), t.partner_id, t.vorgang_typ, t.vorgang_id, t.vorgang_remote_ref,
                      t.patient_first_name, t.patient_last_name, t.patient_dob, t.titel, at});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<KommunikationsThreadRow> get_or_create_thread(db::Connection& conn, const NewThread& t) {
    if (t.vorgang_id) {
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
    const std::string id = new_uuid_v4();
    const std::string at = now_text();
    const std::optional<std::string> gelesen = richtung == "eigene" ? std::optional<std::string>(at) : std::nullopt;
    auto r = execute(conn,
                     "INSERT INTO kommunikations_nachrichten (id, remote_ref, thread_id, richtung, text, gesendet_von, "
                     "gesendet_am, gelesen_am) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                     {id, fresh_remote_ref(remote_ref, id), thread_id, richtung, text, gesendet_von, at, gelesen});
    if (!r) return std::unexpected(r.error());
    if (auto u = execute(conn, "UPDATE kommunikations_threads SET updated_at = ?1 WHERE id = ?2", {at, thread_id}); !u)
        return std::unexpected(u.error());
    return id;
}

FachResult<std::vector<KommunikationsNachrichtRow>> list_nachrichten(db::Connection& conn,
                                                                      const std::string& thread_id) {
    return query_list<KommunikationsNachrichtRow>(
        conn,
        "SELECT id, remote_ref, thread_id, richtung, text, gesendet_von, gesendet_am, gelesen_am "
        "FROM kommunikations_nachrichten WHERE thread_id = ?1 ORDER BY gesendet_am ASC, rowid ASC",
        {thread_id}, read_nachricht);
}

FachResult<std::int64_t> mark_thread_read(db::Connection& conn, const std::string& thread_id) {
    return execute(conn,
                   "UPDATE kommunikations_nachrichten SET gelesen_am = ?1 WHERE thread_id = ?2 AND gelesen_am IS NULL",
                   {now_text(), thread_id});
}

FachResult<std::vector<KommunikationsThreadRow>> list_threads_of_patients(db::Connection& conn,
                                                                          const CarePatientSet& set) {
    db::Params params;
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
