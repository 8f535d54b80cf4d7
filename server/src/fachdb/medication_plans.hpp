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
#include "fachdb/stored_file.hpp"

namespace veltrano::fachdb {

// A version without its file.
struct MedicationPlanRow {
    std::string id;
    std::string remote_ref;
    std::string patient_id;
    std::int64_t version_number = 0;
    bool is_current = false;
    std::string file_name;
    std::string mime_type;
    std::string uploaded_by;
    std::string uploaded_at;
};

struct NewPlanVersion {
    std::string patient_id{};
    std::string file_name{};
    std::string mime_type{};
    std::vector<std::uint8_t> bytes{};
    std::string uploaded_by{};
    std::optional<std::string> remote_ref{};    // none: a fresh one
    std::optional<std::int64_t> version_number{};  // none: one above the patient's highest, 1 for the first
};

struct AddedPlanVersion {
    std::string id;
    std::int64_t version_number = 0;
};
// The new version, now the patient's only current one.
FachResult<AddedPlanVersion> add_medication_plan_version(db::Connection& conn, const NewPlanVersion& v);
// Highest version number first; no file contents read.
FachResult<std::vector<MedicationPlanRow>> list_medication_plans(db::Connection& conn, const std::string& patient_id);
// Any version of this patient's plan; NotFound without a plan of this id
// and for a plan of another patient.
FachResult<StoredFile> get_medication_plan_file(db::Connection& conn, const std::string& patient_id,
                                                const std::string& plan_id);

}  // namespace veltrano::fachdb
