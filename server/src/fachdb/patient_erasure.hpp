#pragma once
// What the organisation holds about one patient key (first name, last name,
// date of birth, compared byte for byte) beyond its requests, for the data
// protection export, and the erasure of all of it.
//
// The erasure runs every statement inside one savepoint of its own: either
// all of the patient's traces go or none does. Requests keep their status
// and history under the erased name; register rows stay as tombstones (id
// and remote_ref only, see is_erased_patient) so that a partner's later
// message about them is refused rather than applied or left waiting.
// Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/care_patient_set.hpp"
#include "fachdb/error.hpp"
#include "fachdb/medication_plans.hpp"
#include "fachdb/medications.hpp"
#include "fachdb/patient_documents.hpp"
#include "fachdb/patients.hpp"

namespace veltrano::fachdb {

struct PatientExportRow {
    PatientRow patient;
    std::optional<WgRow> wg;                        // the living group the patient lives in, as get_wg
    std::vector<PatientDocumentRow> documents;     // as list_patient_documents
    std::vector<MedicationPlanRow> medication_plans; // as list_medication_plans
    std::vector<MedicationRow> medications;          // as list_patient_medications
};

// Register rows with exactly this key, deleted ones included, oldest first,
// each with its living group and the metadata of its documents, plans and
// medications (no file contents).
FachResult<std::vector<PatientExportRow>> export_register_rows(db::Connection& conn, const PatientKey& key);

struct ErasureResult {
    std::int64_t requests_anonymised = 0;
};

// Everything stored under the key, in one savepoint:
// - requests with the key, or naming an erased patient's remote_ref, get the
//   erased name and date of birth; their files go unless a file also serves
//   a request that is not erased;
// - register rows with the key become tombstones without documents, plans
//   and medications;
// - the responsibility, the automations, the draft entries (an emptied draft
//   goes), the home visits, calendar entries and threads (with their history,
//   files and messages) and the outbox rows that carry the key or an erased
//   remote_ref are removed;
// - so are the answers kept for Idempotency-Keys that name the patient or
//   any of these rows (fachdb/idempotency_keys.hpp).
FachResult<ErasureResult> erase_patient_data(db::Connection& conn, const PatientKey& key);

}  // namespace veltrano::fachdb
