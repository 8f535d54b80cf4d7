#pragma once
// The `medications` table: a patient's medication list, kept by the practice
// and mirrored to the care service under the same `remote_ref`. A medication
// is created "aktiv", changes its texts by `upsert_medication` and its status
// only by `set_medication_status`; nothing here deletes one. Caller holds the
// server's one lock and has run ensure_fachdb_schema on the connection.
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/medication_record.hpp"

namespace veltrano::fachdb {

struct MedicationSuggestion {
    std::string name;
    std::optional<std::string> wirkstoff;
    std::optional<std::string> staerke;
};

// NotFound without a row of this id.
FachResult<MedicationRow> get_medication(db::Connection& conn, const std::string& id);
// None without a row of this reference.
FachResult<std::optional<MedicationRow>> find_medication_by_remote_ref(db::Connection& conn,
                                                                       const std::string& remote_ref);
// Discontinued ("abgesetzt") before active, then by name without ASCII case.
FachResult<std::vector<MedicationRow>> list_patient_medications(db::Connection& conn, const std::string& patient_id);
// Updates the texts of the row with the given `remote_ref` (absent ones
// become NULL; status, patient, creator and creation time stay) or inserts
// a new "aktiv" row, under a fresh reference when none is given. The
// medication's id. Callers that must not change another patient's
// medication check `find_medication_by_remote_ref` first.
FachResult<std::string> upsert_medication(db::Connection& conn, const NewMedication& m);
// Stores the text as given; NotFound when no row has the id.
FachResult<void> set_medication_status(db::Connection& conn, const std::string& id, const std::string& status);
// At most 20 (name, strength) groups whose name or active ingredient
// contains `text` in any case of every letter, most frequent first. The
// caller trims the user's text; "%" and "_" in it keep their LIKE meaning.
FachResult<std::vector<MedicationSuggestion>> suggest_medications(db::Connection& conn, const std::string& text);

}  // namespace veltrano::fachdb
