/*
 * Stores recurring medication orders in `medication_automations` and reads them back. The select
 * list, the row reader and the insert are all built from MedicationAutomationRow::columns(), so a
 * column's position agrees between SQL and record without being written twice. The two updates
 * name their columns by hand and set `updated_at` themselves. A database error travels back to the
 * caller in the FachResult.
 */
#include "fachdb/automations.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

const std::string& select_columns() {
    static const std::string sql =
        "SELECT " + column_names(MedicationAutomationRow::columns()) + " FROM medication_automations";
    return sql;
}

db::DbResult<MedicationAutomationRow> read_automation(const db::Row& row) {
    return read_columns<MedicationAutomationRow>(row, MedicationAutomationRow::columns());
}

}  // namespace

FachResult<std::vector<MedicationAutomationRow>> list_automations(db::Connection& conn) {
    return query_list<MedicationAutomationRow>(conn, select_columns() + " ORDER BY naechste_ausfuehrung ASC", {},
                                               read_automation);
}

FachResult<std::vector<MedicationAutomationRow>> list_due_automations(db::Connection& conn) {
    // Stored text is compared with the text of now_text(), so this finds the due rows only while
    // `naechste_ausfuehrung` is kept in the same sortable form.
    return query_list<MedicationAutomationRow>(
        conn, select_columns() + " WHERE status = 'aktiv' AND naechste_ausfuehrung <= ?1", {now_text()},
        read_automation);
}

FachResult<std::optional<MedicationAutomationRow>> get_automation(db::Connection& conn, const std::string& id) {
    return query_optional<MedicationAutomationRow>(conn, select_columns() + " WHERE id = ?1", {id},
                                                   read_automation);
}

FachResult<std::string> insert_automation(db::Connection& conn, const NewMedicationAutomation& a) {
    MedicationAutomationRow row;
    // Assigning through the base copies just the shared content fields. Next run and creator sit
    // outside AutomationContent and are copied by hand below, as a further column of the row would
    // have to be.
    static_cast<AutomationContent&>(row) = a;
    row.id = new_uuid_v4();
    row.status = "aktiv";
    row.naechste_ausfuehrung = a.naechste_ausfuehrung;
    row.created_by = a.created_by;
    row.created_at = now_text();
    // Copied instead of asking the clock again, so a new row starts with two equal times.
    row.updated_at = row.created_at;
    static const std::string sql = insert_statement("medication_automations", MedicationAutomationRow::columns());
    auto r = execute(conn, sql, column_params(row, MedicationAutomationRow::columns()));
    if (!r) return std::unexpected(r.error());
    return row.id;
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
    // When several patients carry the same reference, the lowest rowid wins, so repeated calls
    // pick the same patient.
    return query_optional<std::string>(conn, "SELECT id FROM patients WHERE remote_ref = ?1 ORDER BY rowid LIMIT 1",
                                       {remote_ref}, [](const db::Row& row) { return row.text(0); });
}

}  // namespace veltrano::fachdb
