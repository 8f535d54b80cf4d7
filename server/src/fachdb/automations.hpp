#pragma once
// Medication automations: recurring follow-up orders for one patient to one
// practice, due when active and their next run has come. `items_json` is kept
// and returned as given. Each function is one statement. Caller holds the
// server's one lock and has run ensure_fachdb_schema on the connection.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/automation_record.hpp"
#include "fachdb/error.hpp"

namespace veltrano::fachdb {

// Soonest next run first, paused ones included.
FachResult<std::vector<MedicationAutomationRow>> list_automations(db::Connection& conn);
// Active automations whose next run is not after now.
FachResult<std::vector<MedicationAutomationRow>> list_due_automations(db::Connection& conn);
FachResult<std::optional<MedicationAutomationRow>> get_automation(db::Connection& conn, const std::string& id);
// Status "aktiv"; a mode outside the two fails on the table's check.
FachResult<std::string> insert_automation(db::Connection& conn, const NewMedicationAutomation& a);
// An unknown id changes nothing; a value outside the two fails on the check.
FachResult<void> set_automation_status(db::Connection& conn, const std::string& id, const std::string& status);
FachResult<void> set_automation_next_run(db::Connection& conn, const std::string& id, const std::string& next_run);
// The number of automations deleted (0 or 1).
FachResult<std::int64_t> delete_automation(db::Connection& conn, const std::string& id);

// The local id of the first patient with this shared reference, for drafts
// that name the patient the way the order screen does; none without one.
FachResult<std::optional<std::string>> find_patient_id_by_remote_ref(db::Connection& conn,
                                                                    const std::string& remote_ref);

}  // namespace veltrano::fachdb
