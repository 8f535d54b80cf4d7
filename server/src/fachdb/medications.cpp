#include "fachdb/medications.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

constexpr const char* kMedicationColumns =
    "id, remote_ref, patient_id, name, wirkstoff, staerke, darreichungsform, dosierung, hinweis, pzn, status, "
    "created_at, updated_at, created_by";

db::DbResult<MedicationRow> read_medication(const db::Row& row) {
    MedicationRow m;
    RowColumns c(row);
    c.text(m.id);
    c.text(m.remote_ref);
    c.text(m.patient_id);
    c.text(m.name);
    c.opt_text(m.wirkstoff);
    c.opt_text(m.staerke);
    c.opt_text(m.darreichungsform);
    c.opt_text(m.dosierung);
    c.opt_text(m.hinweis);
    c.opt_text(m.pzn);
    c.text(m.status);
    c.text(m.created_at);
    c.text(m.updated_at);
    c.text(m.created_by);
    if (c.error()) return std::unexpected(*c.error());
    return m;
}

std::string select_medications(const char* tail) {
    return std::string("SELECT ") + kMedicationColumns + " FROM medications " + tail;
}

}  // namespace

FachResult<MedicationRow> get_medication(db::Connection& conn, const std::string& id) {
    return query_found<MedicationRow>(conn, select_medications("WHERE id = ?1"), {id}, read_medication);
}

FachResult<std::optional<MedicationRow>> find_medication_by_remote_ref(db::Connection& conn,
                                                                       const std::string& remote_ref) {
    return query_optional<MedicationRow>(conn, select_medications("WHERE remote_ref = ?1"), {remote_ref},
                                         read_medication);
}

FachResult<std::vector<MedicationRow>> list_patient_medications(db::Connection& conn, const std::string& patient_id) {
    return query_list<MedicationRow>(
        conn, select_medications("WHERE patient_id = ?1 ORDER BY status ASC, name COLLATE NOCASE ASC"), {patient_id},
        read_medication);
}

FachResult<std::string> upsert_medication(db::Connection& conn, const NewMedication& m) {
    std::string remote_ref;
    if (m.remote_ref) {
        auto existing = find_medication_by_remote_ref(conn, *m.remote_ref);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            auto r = execute(conn,
                             "UPDATE medications SET name = ?2, wirkstoff = ?3, staerke = ?4, darreichungsform = ?5, "
                             "dosierung = ?6, hinweis = ?7, pzn = ?8, updated_at = ?9 WHERE id = ?1",
                             {(*existing)->id, m.name, m.wirkstoff, m.staerke, m.darreichungsform, m.dosierung,
                              m.hinweis, m.pzn, now_text()});
            if (!r) return std::unexpected(r.error());
            return (*existing)->id;
        }
        remote_ref = *m.remote_ref;
    } else {
        remote_ref = new_uuid_v4();
    }
    const std::string id = new_uuid_v4();
    const std::string now = now_text();
    auto r = execute(conn,
                     "INSERT INTO medications (id, remote_ref, patient_id, name, wirkstoff, staerke, darreichungsform, "
                     "dosierung, hinweis, pzn, status, created_at, updated_at, created_by) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 'aktiv', ?11, ?11, ?12)",
                     {id, remote_ref, m.patient_id, m.name, m.wirkstoff, m.staerke, m.darreichungsform, m.dosierung,
                      m.hinweis, m.pzn, now, m.created_by});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<void> set_medication_status(db::Connection& conn, const std::string& id, const std::string& status) {
    auto n = execute(conn, "UPDATE medications SET status = ?2, updated_at = ?3 WHERE id = ?1", {id, status, now_text()});
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(FachDbError::not_found());
    return {};
}

FachResult<std::vector<MedicationSuggestion>> suggest_medications(db::Connection& conn, const std::string& text) {
    return query_list<MedicationSuggestion>(
        conn,
        "SELECT name, MAX(wirkstoff), staerke, COUNT(*) AS haeufigkeit FROM medications "
        "WHERE like_any_case(name, ?1) OR like_any_case(coalesce(wirkstoff, ''), ?1) "
        "GROUP BY name, staerke ORDER BY haeufigkeit DESC, name COLLATE NOCASE LIMIT 20",
        {"%" + text + "%"}, [](const db::Row& row) -> db::DbResult<MedicationSuggestion> {
            MedicationSuggestion s;
            RowColumns c(row);
            c.text(s.name);
            c.opt_text(s.wirkstoff);
            c.opt_text(s.staerke);
            if (c.error()) return std::unexpected(*c.error());
            return s;
        });
}

}  // namespace veltrano::fachdb
