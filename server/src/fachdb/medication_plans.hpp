#pragma once
// The `medication_plans` table: a patient's medication plan as uploaded
// files in numbered versions, of which the one stored last is the only
// current one. Versions are only ever added. Adding one renumbers nothing,
// clears the other versions' current mark and inserts in one savepoint, so a
// failed insert never leaves the patient without a current plan. Caller
// holds the server's one lock and has run ensure_fachdb_schema.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/medication_record.hpp"
#include "fachdb/stored_file.hpp"

namespace veltrano::fachdb {

// The new version as stored, now the patient's only current one.
FachResult<MedicationPlanRow> add_medication_plan_version(db::Connection& conn, const NewPlanVersion& v);
// Highest version number first; no file contents read.
FachResult<std::vector<MedicationPlanRow>> list_medication_plans(db::Connection& conn, const std::string& patient_id);
// Any version of this patient's plan; NotFound without a plan of this id
// and for a plan of another patient.
FachResult<StoredFile> get_medication_plan_file(db::Connection& conn, const std::string& patient_id,
                                                const std::string& plan_id);

}  // namespace veltrano::fachdb
