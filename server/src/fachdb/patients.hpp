#pragma once
// The patient register (`patients`), the shared living groups (`wgs`) and the
// employees responsible for a patient (`patient_responsibility`). A care
// service's own patients and groups carry no `source_partner_id`; a
// practice's mirrored copies carry the care service they came from, and both
// servers name one patient or group by the same `remote_ref`. Rows are never
// removed here: deleting sets `deleted`, and the single-row reads find
// deleted rows too. An erased patient stays as a tombstone (see
// patient_erasure.hpp), recognised by `is_erased_patient`.
// Each operation is one or two statements without a savepoint of its own;
// a caller that pairs a change with its envelopes wraps both in
// `in_savepoint`. Caller holds the server's one lock and has run
// ensure_fachdb_schema on the connection.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/store.hpp"
#include "fachdb/patient_record.hpp"

namespace veltrano::fachdb {

// What the patient list shows beside each patient, under the names its
// statement and its reply give them.
struct PatientListFigures {
    std::optional<std::string> wg_name;
    std::optional<std::string> last_request_at;
    std::int64_t open_request_count = 0;
    std::int64_t rueckfrage_count = 0;
    std::int64_t automation_count = 0;

    static constexpr auto fields() {
        using F = PatientListFigures;
        return std::tuple{json::field("wg_name", &F::wg_name), json::field("last_request_at", &F::last_request_at),
                          json::field("open_request_count", &F::open_request_count),
                          json::field("rueckfrage_count", &F::rueckfrage_count),
                          json::field("automation_count", &F::automation_count)};
    }
};

struct PatientListRow : PatientListFigures {
    PatientRow patient;
};

struct NewPatient : PatientKey {
    std::optional<std::string> wg_id;
    std::optional<std::string> remote_ref;  // none: a new patient with a fresh reference
    std::optional<std::string> assigned_partner_id;
    std::optional<std::string> source_partner_id;
    std::optional<std::string> aufnahme_notiz;
    std::optional<ZustimmungStatus> zustimmung_status;  // used only when the row is inserted
};

struct PatientResponsibility {
    std::string primary_employee_email;
    std::optional<std::string> deputy_employee_email;
};

struct PatientResponsibilityRow {
    std::string first_name;
    std::string last_name;
    std::string dob;
    std::string primary_employee_email;
    std::optional<std::string> deputy_employee_email;
};

// The name an erased patient or request carries in place of both names, and
// its date of birth.
inline constexpr std::string_view kErasedName = "[gelöscht]";
inline constexpr std::string_view kErasedDob = "0000-00-00";

// A tombstone left by the erasure: no partner message may bring it back.
inline bool is_erased_patient(const PatientRow& p) {
    return p.deleted && p.first_name == kErasedName && p.last_name == kErasedName && p.dob == kErasedDob;
}

db::DbResult<PatientRow> read_patient_row(const db::Row& row);
db::DbResult<WgRow> read_wg_row(const db::Row& row);

// ------------------------------------------------------------------ patients

// NotFound when no row has the id.
FachResult<PatientRow> get_patient(db::Connection& conn, const std::string& id);
FachResult<std::optional<PatientRow>> get_patient_by_remote_ref(db::Connection& conn, const std::string& remote_ref);

// By `remote_ref`: a known row (deleted or not) takes the given WG, names,
// date of birth, partners and note (none clears) and comes back undeleted,
// keeping its id, favourite mark, consent and insurance columns; otherwise a
// new row with "angefordert". Answers the patient's id. A `wg_id` that names
// no group fails on the foreign key and writes nothing.
FachResult<std::string> upsert_patient(db::Connection& conn, const NewPatient& p);

// Undeleted patients with their WG's name and figures over the requests and
// active automations that name their `remote_ref`; by last then first name
// without regard to ASCII case. A partner id keeps only its assigned patients.
FachResult<std::vector<PatientListRow>> list_patients_with_stats(db::Connection& conn,
                                                                 const std::optional<std::string>& partner_id);
FachResult<std::vector<PatientRow>> list_patients_in_wg(db::Connection& conn, const std::string& wg_id);
FachResult<std::vector<PatientRow>> list_patients_without_wg(db::Connection& conn);
// The same three lists one row at a time, each handed to `use` as SQLite
// holds it (store.hpp's RowUse): for a list written out as it is read. The
// rows have the columns of PatientRow::columns(), the first list's also
// those of PatientListFigures::fields().
FachResult<void> for_each_patient_with_stats(db::Connection& conn, const std::optional<std::string>& partner_id,
                                             const RowUse& use);
FachResult<void> for_each_patient_in_wg(db::Connection& conn, const std::string& wg_id, const RowUse& use);
FachResult<void> for_each_patient_without_wg(db::Connection& conn, const RowUse& use);

// NotFound when no row changed. The answers kept for Idempotency-Keys that
// name the patient go with it (fachdb/idempotency_keys.hpp).
FachResult<void> mark_patient_deleted(db::Connection& conn, const std::string& id);
FachResult<void> set_patient_favorite(db::Connection& conn, const std::string& id, bool favorite);

// These succeed for an unknown id and change nothing then.
FachResult<void> set_patient_consent(db::Connection& conn, const std::string& id, const std::string& status);
FachResult<void> request_insurance_check(db::Connection& conn, const std::string& id);
// Status "bestaetigt" with one time text in both the confirmation and
// updated_at; ends an emergency release.
FachResult<void> confirm_insurance(db::Connection& conn, const std::string& id);
FachResult<void> reject_insurance(db::Connection& conn, const std::string& id);
FachResult<void> set_insurance_override(db::Connection& conn, const std::string& id, const std::string& grund);
FachResult<void> clear_insurance_override(db::Connection& conn, const std::string& id);
// A practice's decision as it arrives at the care service: status and reason
// as sent (none clears the reason), the confirmation time untouched.
FachResult<void> set_insurance_status(db::Connection& conn, const std::string& id, const std::string& status,
                                      const std::optional<std::string>& grund);

// Every undeleted confirmation older than `cutoff` (a UTC time text compared
// as text; also those without a time) goes back to "angefordert" without a
// time; the release reason stays. Answers the rows as they were before.
FachResult<std::vector<PatientRow>> reset_quarterly_insurance(db::Connection& conn, const std::string& cutoff);

// The check time of the undeleted patients of one WG, else of one partner,
// else of all; updated_at stays. Answers the number of rows changed.
FachResult<std::int64_t> mark_documents_checked(db::Connection& conn, const std::optional<std::string>& wg_id,
                                                const std::optional<std::string>& partner_id);

// ------------------------------------------------------------------ living groups

FachResult<WgRow> get_wg(db::Connection& conn, const std::string& id);
FachResult<std::optional<WgRow>> get_wg_by_remote_ref(db::Connection& conn, const std::string& remote_ref);
// Same pattern as upsert_patient; a known group comes back undeleted.
FachResult<std::string> upsert_wg(db::Connection& conn, const NewWg& w);
// Undeleted groups by name without regard to ASCII case.
FachResult<std::vector<WgRow>> list_wgs(db::Connection& conn);
// The group's patients keep their wg_id. NotFound when no row changed.
FachResult<void> mark_wg_deleted(db::Connection& conn, const std::string& id);

// ------------------------------------------------------------------ responsibility

// The patient key is matched byte for byte.
FachResult<std::optional<PatientResponsibility>> get_patient_responsibility(db::Connection& conn,
                                                                            const std::string& first_name,
                                                                            const std::string& last_name,
                                                                            const std::string& dob);
// One row per key; a second call replaces both e-mails (none clears the
// deputy), updated_by and updated_at, and keeps the row's id.
FachResult<void> upsert_patient_responsibility(db::Connection& conn, const std::string& first_name,
                                               const std::string& last_name, const std::string& dob,
                                               const std::string& primary_email,
                                               const std::optional<std::string>& deputy_email,
                                               const std::string& updated_by);
FachResult<std::vector<PatientResponsibilityRow>> list_patient_responsibilities(db::Connection& conn);

// ------------------------------------------------------------------ lookups of the patient routes

// The care service to tell about a change to a patient: its own source
// partner, else its WG's when the WG can be read; none otherwise, never an
// error.
std::optional<std::string> care_service_of_patient(db::Connection& conn, const PatientRow& patient);

}  // namespace veltrano::fachdb
