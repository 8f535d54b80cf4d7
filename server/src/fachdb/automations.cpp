#include "fachdb/automations.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

constexpr const char* kColumns =
    "SELECT id, patient_first_name, patient_last_name, patient_dob, patient_remote_ref, partner_id, name, "
    "items_json, intervall_tage, sicherheitsmodus, status, naechste_ausfuehrung, created_by, created_at, updated_at "
    "FROM medication_automations";

db::DbResult<MedicationAutomationRow> read_automation(const db::Row& row) {
    MedicationAutomationRow a;
    std::optional<db::DbError> error;
    int i = 0;
    auto text = [&](std::string& out) {
        if (error) return;
        auto t = row.text(i++);
        if (!t) error = t.error(); else out = std::move(*t);
    };
    text(a.id);
    text(a.patient_first_name);
    text(a.patient_last_name);
    text(a.patient_dob);
    if (!error) {
        auto ref = row.opt_text(i++);
        if (!ref) error = ref.error(); else a.patient_remote_ref = std::move(*ref);
    }
    text(a.partner_id);
    text(a.name);
    text(a.items_json);
    if (!error) {
        auto days = row.i64(i++);
        if (!days) error = days.error(); else a.intervall_tage = *days;
    }
    text(a.sicherheitsmodus);
    text(a.status);
    text(a.naechste_ausfuehrung);
    text(a.created_by);
    text(a.created_at);
    text(a.updated_at);
    if (error) return std::unexpected(*error);
    return a;
}

FachResult<void> as_void(FachResult<std::int64_t>&& r) {
    if (!r) return std::unexpected(r.error());
    return {};
}

}  // namespace

FachResult<std::vector<MedicationAutomationRow>> list_automations(db::Connection& conn) {
    return query_list<MedicationAutomationRow>(conn, std::string(kColumns) + " ORDER BY naechste_ausfuehrung ASC", {},
                                               read_automation);
}

FachResult<std::vector<MedicationAutomationRow>> list_due_automations(db::Connection& conn) {
    return query_list<MedicationAutomationRow>(
        conn, std::string(kColumns) + " WHERE status = 'aktiv' AND naechste_ausfuehrung <= ?1", {now_text()},
        read_automation);
}

FachResult<std::optional<MedicationAutomationRow>> get_automation(db::Connection& conn, const std::string& id) {
    return query_optional<MedicationAutomationRow>(conn, std::string(kColumns) + " WHERE id = ?1", {id},
                                                   read_automation);
}

FachResult<std::string> insert_automation(db::Connection& conn, const NewMedicationAutomation& a) {
    const std::string id = new_uuid_v4();
    auto r = execute(conn,
                     "INSERT INTO medication_automations (id, patient_first_name, patient_last_name, patient_dob, "
                     "patient_remote_ref, partner_id, name, items_json, intervall_tage, sicherheitsmodus, status, "
                     "naechste_ausfuehrung, created_by, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                     "?8, ?9, ?10, 'aktiv', ?11, ?12, ?13, ?13)",
                     {id, a.patient_first_name, a.patient_last_name, a.patient_dob, a.patient_remote_ref,
                      a.partner_id, a.name, a.items_json, a.intervall_tage, a.sicherheitsmodus,
                      a.naechste_ausfuehrung, a.created_by, now_text()});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<void> set_automation_status(db::Connection& conn, const std::string& id, const std::string& status) {
    return as_void(execute(conn, "UPDATE medication_automations SET status = ?1, updated_at = ?2 WHERE id = ?3",
                           {status, now_text(), id}));
}

FachResult<void> set_automation_next_run(db::Connection& conn, const std::string& id, const std::string& next_run) {
    return as_void(execute(conn,
                           "UPDATE medication_automations SET naechste_ausfuehrung = ?1, updated_at = ?2 WHERE id = ?3",
                           {next_run, now_text(), id}));
}

FachResult<std::int64_t> delete_automation(db::Connection& conn, const std::string& id) {
    return execute(conn, "DELETE FROM medication_automations WHERE id = ?1", {id});
}

FachResult<std::optional<std::string>> find_patient_id_by_remote_ref(db::Connection& conn,
                                                                    const std::string& remote_ref) {
    return query_optional<std::string>(conn, "SELECT id FROM patients WHERE remote_ref = ?1 ORDER BY rowid LIMIT 1",
                                       {remote_ref}, [](const db::Row& row) { return row.text(0); });
}

}  // namespace veltrano::fachdb
