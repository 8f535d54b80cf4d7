/*
 * Stores and reads home visits, their history and their documents through SQL on the caller's
 * connection. A visit's select list, row reader, insert statement and bound values all come from
 * HausbesuchRow::columns(), while the history and document queries spell out their columns and
 * depend on readers that take them in the same order. Inserting a visit also writes its first
 * history entry; the later status changes write none, so a caller that wants them recorded calls
 * add_hausbesuch_verlauf itself. Failures come back as errors in the result, and no function here
 * undoes a statement that has already run.
 */
#include "fachdb/hausbesuche.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// Built from the same column list that read_hausbesuch walks, so a column added to
// HausbesuchRow::columns() reaches the SELECTs and the reader together.
const std::string kHausbesuchColumns = column_names(HausbesuchRow::columns());

db::DbResult<HausbesuchRow> read_hausbesuch(const db::Row& row) {
    return read_columns<HausbesuchRow>(row, HausbesuchRow::columns());
}

// The calls name no column: each takes the next one of the row, so their order must stay that of
// the SELECT in list_hausbesuch_verlauf. The single calls are not checked; finish gives the result
// for the whole row.
db::DbResult<HausbesuchVerlaufRow> read_verlauf(const db::Row& row) {
    HausbesuchVerlaufRow r;
    RowColumns c(row);
    c.text(r.id);
    c.text(r.hausbesuch_id);
    c.text(r.aktion);
    c.opt_text(r.detail);
    c.text(r.akteur);
    c.text(r.erstellt_am);
    return c.finish(std::move(r));
}

// Matches the SELECT of list_hausbesuch_dokumente column by column. file_blob is not among them,
// so listing documents loads no file contents; size_bytes tells the size instead.
db::DbResult<HausbesuchDokumentRow> read_dokument(const db::Row& row) {
    HausbesuchDokumentRow r;
    RowColumns c(row);
    c.text(r.id);
    c.text(r.remote_ref);
    c.text(r.hausbesuch_id);
    c.text(r.file_name);
    c.text(r.mime_type);
    c.i64(r.size_bytes);
    c.opt_text(r.notiz);
    c.text(r.uploaded_by);
    c.text(r.uploaded_at);
    return c.finish(std::move(r));
}

}  // namespace

FachResult<HausbesuchRow> get_hausbesuch(db::Connection& conn, const std::string& id) {
    return query_found<HausbesuchRow>(
        conn, std::string("SELECT ") + kHausbesuchColumns + " FROM hausbesuche WHERE id = ?1", {id}, read_hausbesuch);
}

FachResult<std::optional<HausbesuchRow>> get_hausbesuch_by_remote_ref(db::Connection& conn,
                                                                      const std::string& remote_ref) {
    // No match is a normal outcome here and gives an empty optional, where get_hausbesuch reports
    // NotFound. A row marked deleted is still found.
    return query_optional<HausbesuchRow>(
        conn, std::string("SELECT ") + kHausbesuchColumns + " FROM hausbesuche WHERE remote_ref = ?1", {remote_ref},
        read_hausbesuch);
}

FachResult<std::vector<HausbesuchRow>> list_hausbesuche(db::Connection& conn,
                                                         const std::optional<std::string>& partner_id,
                                                         const std::optional<std::string>& direction) {
    // The fixed condition lets each optional filter below simply append an AND.
    std::string sql = std::string("SELECT ") + kHausbesuchColumns + " FROM hausbesuche WHERE deleted = 0";
    db::Params params;
    if (partner_id) {
        // The value is pushed before its placeholder is numbered, so params.size() is its index:
        // with both filters partner_id is ?1 and direction ?2, with direction alone direction is
        // ?1.
        params.emplace_back(*partner_id);
        sql += " AND partner_id = ?" + std::to_string(params.size());
    }
    if (direction) {
        params.emplace_back(*direction);
        sql += " AND direction = ?" + std::to_string(params.size());
    }
    sql += " ORDER BY created_at DESC";
    return query_list<HausbesuchRow>(conn, sql, params, read_hausbesuch);
}

FachResult<std::string> insert_hausbesuch(db::Connection& conn, const NewHausbesuch& h) {
    HausbesuchRow stored;
    // Copies just the content part that both types share; the fields outside it are set one by one
    // below.
    static_cast<HausbesuchContent&>(stored) = h;
    stored.id = new_uuid_v4();
    // Needs the new id, so the id has to be made first.
    stored.remote_ref = fresh_remote_ref(h.remote_ref, stored.id);
    stored.partner_id = h.partner_id;
    stored.direction = h.direction;
    stored.status = "neu_angefragt";
    stored.created_by = h.created_by;
    stored.created_at = now_text();
    // Reuses the stamp instead of asking the clock again, so a fresh row has equal created_at and
    // updated_at.
    stored.updated_at = stored.created_at;
    // Built once, on the first call. The statement and the bound values walk the same columns(),
    // which keeps placeholders and values in step.
    static const std::string insert = insert_statement("hausbesuche", HausbesuchRow::columns());
    auto inserted = execute(conn, insert, column_params(stored, HausbesuchRow::columns()));
    if (!inserted) return std::unexpected(inserted.error());
    // Comes second because the entry refers to the visit by id. The creator is its akteur, and
    // there is no detail.
    if (auto v = add_hausbesuch_verlauf(conn, stored.id, "angefragt", std::nullopt, h.created_by); !v)
        return std::unexpected(v.error());
    return stored.id;
}

FachResult<void> update_hausbesuch_status(db::Connection& conn, const std::string& id, const std::string& status,
                                          const HausbesuchStatusValues& v) {
    // An absent value binds as NULL, and COALESCE then keeps the column. With just
    // bestaetigter_termin given, ?4 replaces that column while ?2, ?3, ?5 and ?6 leave theirs
    // alone. It follows that this function can set or replace these values but cannot clear one.
    auto r = execute(conn,
                     "UPDATE hausbesuche SET status = ?1, vorgeschlagen_von = COALESCE(?2, vorgeschlagen_von), "
                     "vorgeschlagener_termin = COALESCE(?3, vorgeschlagener_termin), "
                     "bestaetigter_termin = COALESCE(?4, bestaetigter_termin), "
                     "ablehnungsgrund = COALESCE(?5, ablehnungsgrund), "
                     "durchfuehrung_notiz = COALESCE(?6, durchfuehrung_notiz), updated_at = ?7 WHERE id = ?8",
                     {status, v.vorgeschlagen_von, v.vorgeschlagener_termin, v.bestaetigter_termin, v.ablehnungsgrund,
                      v.durchfuehrung_notiz, now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

// The row stays, with its dates and notes as they were; `deleted` is not set either, so
// list_hausbesuche goes on returning a cancelled visit.
FachResult<void> cancel_hausbesuch(db::Connection& conn, const std::string& id) {
    auto r = execute(conn, "UPDATE hausbesuche SET status = 'storniert', updated_at = ?1 WHERE id = ?2",
                     {now_text(), id});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<void> add_hausbesuch_verlauf(db::Connection& conn, const std::string& hausbesuch_id,
                                        VerlaufAktion aktion, const std::optional<std::string>& detail,
                                        const std::string& akteur) {
    auto r = execute(conn,
                     "INSERT INTO hausbesuch_verlauf (id, hausbesuch_id, aktion, detail, akteur, erstellt_am) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                     {new_uuid_v4(), hausbesuch_id, aktion.str(), detail, akteur, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::vector<HausbesuchVerlaufRow>> list_hausbesuch_verlauf(db::Connection& conn,
                                                                       const std::string& hausbesuch_id) {
    // rowid keeps entries of the same stamp in the order they were written.
    return query_list<HausbesuchVerlaufRow>(
        conn,
        "SELECT id, hausbesuch_id, aktion, detail, akteur, erstellt_am FROM hausbesuch_verlauf "
        "WHERE hausbesuch_id = ?1 ORDER BY erstellt_am ASC, rowid ASC",
        {hausbesuch_id}, read_verlauf);
}

FachResult<std::string> insert_hausbesuch_dokument(db::Connection& conn, const std::string& hausbesuch_id,
                                                   const std::string& file_name, const std::string& mime_type,
                                                   const std::vector<std::uint8_t>& content,
                                                   const std::optional<std::string>& notiz,
                                                   const std::string& uploaded_by,
                                                   const std::optional<std::string>& remote_ref) {
    const std::string id = new_uuid_v4();
    // size_bytes is taken from the content itself, and ?6 serves twice: as the stored size and as
    // the test for an empty file. Zero bytes give size_bytes 0 and a zero-length BLOB rather than
    // NULL.
    auto r = execute(conn,
                     "INSERT INTO hausbesuch_dokumente (id, remote_ref, hausbesuch_id, file_name, mime_type, "
                     "size_bytes, file_blob, notiz, uploaded_by, uploaded_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                     // An empty vector binds as NULL; an empty file is still a BLOB.
                     "CASE WHEN ?6 = 0 THEN zeroblob(0) ELSE ?7 END, ?8, ?9, ?10)",
                     {id, fresh_remote_ref(remote_ref, id), hausbesuch_id, file_name, mime_type,
                      static_cast<std::int64_t>(content.size()), db::Param::BlobView(content), notiz, uploaded_by, now_text()});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<std::vector<HausbesuchDokumentRow>> list_hausbesuch_dokumente(db::Connection& conn,
                                                                          const std::string& hausbesuch_id) {
    // rowid settles equal stamps, so of two files uploaded at the same stamp the later insert
    // comes first.
    return query_list<HausbesuchDokumentRow>(
        conn,
        "SELECT id, remote_ref, hausbesuch_id, file_name, mime_type, size_bytes, notiz, uploaded_by, uploaded_at "
        "FROM hausbesuch_dokumente WHERE hausbesuch_id = ?1 ORDER BY uploaded_at DESC, rowid DESC",
        {hausbesuch_id}, read_dokument);
}

FachResult<StoredFile> get_hausbesuch_dokument_file(db::Connection& conn, const std::string& hausbesuch_id,
                                                    const std::string& dokument_id) {
    // The numbers follow the argument order, not the order in the text: ?1 is the visit and ?2 the
    // document. The three columns are in the order read_stored_file is given them.
    return query_found<StoredFile>(
        conn, "SELECT file_name, mime_type, file_blob FROM hausbesuch_dokumente WHERE id = ?2 AND hausbesuch_id = ?1",
        {hausbesuch_id, dokument_id}, read_stored_file);
}

FachResult<std::vector<HausbesuchRow>> list_hausbesuche_of_patients(db::Connection& conn, const CarePatientSet& set) {
    db::Params params;
    // Returns the condition text and fills params with its values, so it must run before the query
    // is put together. No deleted = 0 is added here, unlike in list_hausbesuche.
    const std::string where = care_patient_condition(set, true, params);
    return query_list<HausbesuchRow>(conn,
                                     std::string("SELECT ") + kHausbesuchColumns + " FROM hausbesuche" + where +
                                         " ORDER BY created_at ASC, rowid ASC",
                                     params, read_hausbesuch);
}

FachResult<std::int64_t> delete_hausbesuche_of_patients(db::Connection& conn, const CarePatientSet& set) {
    db::Params params;
    // Takes the same arguments as list_hausbesuche_of_patients, so both pick the same visits;
    // change them together. The DELETE names hausbesuche alone, so what happens to history and
    // files is decided by the schema.
    const std::string where = care_patient_condition(set, true, params);
    return execute(conn, "DELETE FROM hausbesuche" + where, params);
}

}  // namespace veltrano::fachdb
