/*
 * Reads and writes patients, living groups and the employees responsible for a patient on the
 * caller's SQLite connection. No function opens a transaction, so grouping several statements is
 * up to the caller. Patient and group rows are read through the column lists of PatientRow and
 * WgRow. The upserts look a row up by remote_ref first, and deletion sets a flag, so the lookups
 * by id or remote_ref still return deleted rows while the lists leave them out. Responsibility
 * entries hang on first name, last name and date of birth instead of a patient id.
 */
#include "fachdb/patients.hpp"

#include "core/util/uuid.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "fachdb/record_columns.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

namespace {

// Reads columns by name and keeps the first failure, so a row reader lists
// its fields once instead of checking each.
class Columns {
public:
    // Keeps a reference to the row, so a Columns object must not outlive the row callback it is
    // made in.
    explicit Columns(const db::Row& row) : row_(row) {}
    std::string text(std::string_view name) { return take(row_.text(name), std::string()); }
    std::optional<std::string> opt_text(std::string_view name) { return take(row_.opt_text(name), {}); }
    bool flag(std::string_view name) { return take(row_.flag(name), false); }
    std::int64_t i64(std::string_view name) { return take(row_.i64(name), std::int64_t{0}); }
    const std::optional<db::DbError>& error() const { return error_; }

private:
    // A failed column yields the fallback, so the caller can still build its whole struct. The
    // result means nothing until finish() has looked at error(). Later failures are dropped in
    // favour of the first.
    template <class T>
    T take(db::DbResult<T>&& r, T fallback) {
        if (r) return std::move(*r);
        if (!error_) error_ = r.error();
        return fallback;
    }
    const db::Row& row_;
    std::optional<db::DbError> error_;
};

// Turns a value built through Columns into a result, or into the first column error. T is deduced
// from the argument, so callers pass std::move(r); an lvalue would make T a reference type.
template <class T>
db::DbResult<T> finish(const Columns& c, T&& value) {
    if (c.error()) return std::unexpected(*c.error());
    return std::forward<T>(value);
}

// One joined row fills two parts of the result: the columns of p.* go into r.patient, the aliased
// figures into the row's PatientListFigures part. Each alias in kPatientListSelect must therefore
// match a name in PatientListFigures::fields().
db::DbResult<PatientListRow> read_patient_list_row(const db::Row& row) {
    PatientListRow r;
    if (auto read = read_named_columns_into(row, r.patient, PatientRow::columns()); !read)
        return std::unexpected(read.error());
    // The cast binds to the figures part of r itself, so the values land in r and not in a copy.
    if (auto read = read_named_columns_into(row, static_cast<PatientListFigures&>(r), PatientListFigures::fields());
        !read)
        return std::unexpected(read.error());
    return r;
}

// Turns an update that matched no row into not_found. SQLite counts a matched row even when its
// values stay the same, so setting a flag to the value it already has still succeeds.
FachResult<void> expect_changed(FachResult<std::int64_t> changed) {
    if (!changed) return std::unexpected(changed.error());
    if (*changed == 0) return std::unexpected(FachDbError::not_found());
    return {};
}

// Passes on database errors but drops the count, so an update for an unknown id succeeds without
// doing anything.
FachResult<void> ignore_count(FachResult<std::int64_t> changed) {
    if (!changed) return std::unexpected(changed.error());
    return {};
}

// The figures of the patient list come from one pass over requests and one
// over automations, grouped by patient reference, instead of four correlated
// subqueries per patient.
constexpr const char* kPatientListSelect =
    "SELECT p.*, w.name AS wg_name, r.last_request_at AS last_request_at, "
    "COALESCE(r.open_count, 0) AS open_request_count, COALESCE(r.info_count, 0) AS rueckfrage_count, "
    "COALESCE(a.active_count, 0) AS automation_count "
    "FROM patients p "
    "LEFT JOIN wgs w ON w.id = p.wg_id "
    "LEFT JOIN (SELECT patient_remote_ref, MAX(created_at) AS last_request_at, "
    "  SUM(status NOT IN ('issued', 'rejected', 'completed')) AS open_count, "
    "  SUM(status = 'info_requested') AS info_count "
    "  FROM requests WHERE patient_remote_ref IS NOT NULL GROUP BY patient_remote_ref) r "
    "  ON r.patient_remote_ref = p.remote_ref "
    "LEFT JOIN (SELECT patient_remote_ref, COUNT(*) AS active_count FROM medication_automations "
    "  WHERE status = 'aktiv' AND patient_remote_ref IS NOT NULL GROUP BY patient_remote_ref) a "
    "  ON a.patient_remote_ref = p.remote_ref "
    "WHERE p.deleted = 0";

// Begins with a space because it is appended directly to a WHERE clause. NOCASE folds ASCII
// letters only.
constexpr const char* kPatientListOrder = " ORDER BY p.last_name COLLATE NOCASE, p.first_name COLLATE NOCASE";

// kPatientListSelect ends inside its WHERE clause, so a further condition can be joined with AND
// before the order is added. ?1 exists only when partner_id is set; callers must bind one value in
// that case and none otherwise.
std::string patient_list_sql(const std::optional<std::string>& partner_id) {
    if (partner_id) return std::string(kPatientListSelect) + " AND p.assigned_partner_id = ?1" + kPatientListOrder;
    return std::string(kPatientListSelect) + kPatientListOrder;
}

// Shared by the list and the for_each variant, so both give the same rows in the same order.
// Patients without a group need the second query, since wg_id = ?1 does not match NULL in SQL.
constexpr const char* kPatientsInWg =
    "SELECT * FROM patients WHERE wg_id = ?1 AND deleted = 0 ORDER BY last_name COLLATE NOCASE";
constexpr const char* kPatientsWithoutWg =
    "SELECT * FROM patients WHERE wg_id IS NULL AND deleted = 0 ORDER BY last_name COLLATE NOCASE";

}  // namespace

db::DbResult<PatientRow> read_patient_row(const db::Row& row) {
    return read_named_columns<PatientRow>(row, PatientRow::columns());
}

db::DbResult<WgRow> read_wg_row(const db::Row& row) { return read_named_columns<WgRow>(row, WgRow::columns()); }

// ------------------------------------------------------------------ patients

FachResult<PatientRow> get_patient(db::Connection& conn, const std::string& id) {
    // There is no filter on deleted: a deleted patient is returned with its flag set, and callers
    // that want living records must check it.
    return query_found<PatientRow>(conn, "SELECT * FROM patients WHERE id = ?1", {id}, read_patient_row);
}

// Finds deleted rows too. upsert_patient relies on this to bring such a row back instead of
// inserting a second one with the same remote_ref.
FachResult<std::optional<PatientRow>> get_patient_by_remote_ref(db::Connection& conn, const std::string& remote_ref) {
    return query_optional<PatientRow>(conn, "SELECT * FROM patients WHERE remote_ref = ?1", {remote_ref},
                                      read_patient_row);
}

// Updates the row that carries p.remote_ref or inserts a new one, and returns the local id either
// way. Without a remote_ref nothing is looked up, so two calls with the same name and date of
// birth create two patients.
FachResult<std::string> upsert_patient(db::Connection& conn, const NewPatient& p) {
    std::string id;
    std::string remote_ref;
    if (p.remote_ref) {
        auto existing = get_patient_by_remote_ref(conn, *p.remote_ref);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            const std::string found = (*existing)->id;
            // Every column listed here is overwritten, even when the new value is absent, and a
            // deleted row becomes visible again. Consent, insurance, favourite and document check
            // are not listed and keep their state, so p.zustimmung_status takes effect on insert
            // only.
            auto r = execute(conn,
                             "UPDATE patients SET wg_id = ?2, first_name = ?3, last_name = ?4, dob = ?5, "
                             "updated_at = ?6, deleted = 0, assigned_partner_id = ?7, source_partner_id = ?8, "
                             "aufnahme_notiz = ?9 WHERE id = ?1",
                             {found, p.wg_id, p.first_name, p.last_name, p.dob, now_text(), p.assigned_partner_id,
                              p.source_partner_id, p.aufnahme_notiz});
            if (!r) return std::unexpected(r.error());
            return found;
        }
        // The id is local, but the given remote_ref is stored unchanged, so that the next upsert
        // with the same reference finds this row.
        id = new_uuid_v4();
        remote_ref = *p.remote_ref;
    } else {
        id = new_uuid_v4();
        remote_ref = new_uuid_v4();
    }
    const std::string now = now_text();
    // Eleven values fill fourteen columns: ?7 serves both created_at and updated_at, while deleted
    // and versicherung_status are literals. From ?8 on, a placeholder's number therefore no longer
    // matches its column's position.
    auto r = execute(conn,
                     "INSERT INTO patients (id, remote_ref, wg_id, first_name, last_name, dob, created_at, updated_at, "
                     "deleted, assigned_partner_id, source_partner_id, aufnahme_notiz, zustimmung_status, "
                     "versicherung_status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 0, ?8, ?9, ?10, ?11, 'angefordert')",
                     {id, remote_ref, p.wg_id, p.first_name, p.last_name, p.dob, now, p.assigned_partner_id,
                      p.source_partner_id, p.aufnahme_notiz, p.zustimmung_status});
    if (!r) return std::unexpected(r.error());
    return id;
}

// Requests and automations are matched through the patient's remote_ref. For example, three
// requests with status issued, info_requested and rejected give an open_request_count of 1 and a
// rueckfrage_count of 1, while last_request_at is the newest of all three. A patient without
// requests gets zeros and no last_request_at.
FachResult<std::vector<PatientListRow>> list_patients_with_stats(db::Connection& conn,
                                                                 const std::optional<std::string>& partner_id) {
    return query_list<PatientListRow>(conn, patient_list_sql(partner_id),
                                      partner_id ? db::Params{*partner_id} : db::Params{}, read_patient_list_row);
}

FachResult<std::vector<PatientRow>> list_patients_in_wg(db::Connection& conn, const std::string& wg_id) {
    return query_list<PatientRow>(conn, kPatientsInWg, {wg_id}, read_patient_row);
}

FachResult<std::vector<PatientRow>> list_patients_without_wg(db::Connection& conn) {
    return query_list<PatientRow>(conn, kPatientsWithoutWg, {}, read_patient_row);
}

// Runs the same statement as list_patients_with_stats but hands the rows to use instead of
// collecting them in a vector.
FachResult<void> for_each_patient_with_stats(db::Connection& conn, const std::optional<std::string>& partner_id,
                                             const RowUse& use) {
    return for_each_row(conn, patient_list_sql(partner_id), partner_id ? db::Params{*partner_id} : db::Params{}, use);
}

FachResult<void> for_each_patient_in_wg(db::Connection& conn, const std::string& wg_id, const RowUse& use) {
    return for_each_row(conn, kPatientsInWg, {wg_id}, use);
}

FachResult<void> for_each_patient_without_wg(db::Connection& conn, const RowUse& use) {
    return for_each_row(conn, kPatientsWithoutWg, {}, use);
}

// Sets the flag and leaves the rest of the patient's data in place. An unknown id ends here with
// not_found, before any kept answers are touched; a patient already marked deleted counts as
// found.
FachResult<void> mark_patient_deleted(db::Connection& conn, const std::string& id) {
    if (auto r = expect_changed(execute(conn, "UPDATE patients SET deleted = 1, updated_at = ?2 WHERE id = ?1",
                                        {id, now_text()}));
        !r)
        return r;
    // Runs after the update, so answers are dropped only once the patient is marked. Its failure
    // is returned although the mark has already been written; a caller that needs both or neither
    // must wrap the call.
    return forget_answers_naming_patient(conn, id);
}

// Unlike the consent and insurance setters below, this one reports an unknown id as not_found.
FachResult<void> set_patient_favorite(db::Connection& conn, const std::string& id, bool favorite) {
    return expect_changed(execute(conn, "UPDATE patients SET is_favorite = ?2, updated_at = ?3 WHERE id = ?1",
                                  {id, favorite, now_text()}));
}

// status is written as given, but the row is read back into a ZustimmungStatus, so callers must
// pass one of that set's stored texts.
FachResult<void> set_patient_consent(db::Connection& conn, const std::string& id, const std::string& status) {
    return ignore_count(execute(conn, "UPDATE patients SET zustimmung_status = ?2, updated_at = ?3 WHERE id = ?1",
                                {id, status, now_text()}));
}

// Changes the status alone: an override reason and an earlier confirmation time both stay.
FachResult<void> request_insurance_check(db::Connection& conn, const std::string& id) {
    return ignore_count(execute(
        conn, "UPDATE patients SET versicherung_status = 'angefordert', updated_at = ?2 WHERE id = ?1", {id, now_text()}));
}

// ?2 is bound once for both times. versicherung_bestaetigt_am is what reset_quarterly_insurance
// later compares with its cutoff. A real confirmation also makes an override pointless, so its
// reason is cleared.
FachResult<void> confirm_insurance(db::Connection& conn, const std::string& id) {
    return ignore_count(execute(conn,
                                "UPDATE patients SET versicherung_status = 'bestaetigt', "
                                "versicherung_override_grund = NULL, versicherung_bestaetigt_am = ?2, "
                                "updated_at = ?2 WHERE id = ?1",
                                {id, now_text()}));
}

// The time of an earlier confirmation stays in the row, so versicherung_bestaetigt_am alone does
// not show that the insurance is confirmed; the status has to be read with it.
FachResult<void> reject_insurance(db::Connection& conn, const std::string& id) {
    return ignore_count(execute(conn,
                                "UPDATE patients SET versicherung_status = 'abgelehnt', "
                                "versicherung_override_grund = NULL, updated_at = ?2 WHERE id = ?1",
                                {id, now_text()}));
}

// The reason stands beside the status and does not change it: a patient with 'abgelehnt' keeps
// that status. A later confirm_insurance or reject_insurance removes the reason again.
FachResult<void> set_insurance_override(db::Connection& conn, const std::string& id, const std::string& grund) {
    return ignore_count(execute(conn,
                                "UPDATE patients SET versicherung_override_grund = ?2, updated_at = ?3 WHERE id = ?1",
                                {id, grund, now_text()}));
}

FachResult<void> clear_insurance_override(db::Connection& conn, const std::string& id) {
    return ignore_count(execute(
        conn, "UPDATE patients SET versicherung_override_grund = NULL, updated_at = ?2 WHERE id = ?1", {id, now_text()}));
}

// Writes status and reason together, so an absent grund removes an existing one. The confirmation
// time is not set: 'bestaetigt' written here on a row without one counts as due in
// reset_quarterly_insurance.
FachResult<void> set_insurance_status(db::Connection& conn, const std::string& id, const std::string& status,
                                      const std::optional<std::string>& grund) {
    return ignore_count(execute(conn,
                                "UPDATE patients SET versicherung_status = ?2, versicherung_override_grund = ?3, "
                                "updated_at = ?4 WHERE id = ?1",
                                {id, status, grund, now_text()}));
}

// Puts confirmed patients whose confirmation is older than cutoff, or has no time, back to
// 'angefordert'. The comparison is on text, so cutoff must have the format of now_text(). It is
// strict: a confirmation exactly at the cutoff stays valid.
FachResult<std::vector<PatientRow>> reset_quarterly_insurance(db::Connection& conn, const std::string& cutoff) {
    constexpr const char* kDue =
        "deleted = 0 AND versicherung_status = 'bestaetigt' AND "
        "(versicherung_bestaetigt_am IS NULL OR versicherung_bestaetigt_am < ?1)";
    // The rows must be read before the update, because afterwards they no longer match kDue.
    // Callers therefore get them as they were, still with 'bestaetigt' and the old confirmation
    // time.
    auto due = query_list<PatientRow>(conn, std::string("SELECT * FROM patients WHERE ") + kDue, {cutoff},
                                      read_patient_row);
    // Covers both a failed query and an empty list; in either case nothing is written.
    if (!due || due->empty()) return due;
    // Reuses kDue with the same ?1, so the update hits the rows just listed as long as nothing
    // else writes in between.
    auto r = execute(conn,
                     std::string("UPDATE patients SET versicherung_status = 'angefordert', "
                                 "versicherung_bestaetigt_am = NULL, updated_at = ?2 WHERE ") +
                         kDue,
                     {cutoff, now_text()});
    if (!r) return std::unexpected(r.error());
    return due;
}

// The filters do not combine: wg_id wins and partner_id is then ignored. With neither, every
// patient not deleted is marked. Returns the number of rows, where zero is no error, and leaves
// updated_at alone.
FachResult<std::int64_t> mark_documents_checked(db::Connection& conn, const std::optional<std::string>& wg_id,
                                                const std::optional<std::string>& partner_id) {
    const std::string now = now_text();
    if (wg_id)
        return execute(conn, "UPDATE patients SET dokumente_geprueft_am = ?1 WHERE deleted = 0 AND wg_id = ?2",
                       {now, *wg_id});
    if (partner_id)
        return execute(conn,
                       "UPDATE patients SET dokumente_geprueft_am = ?1 WHERE deleted = 0 AND assigned_partner_id = ?2",
                       {now, *partner_id});
    return execute(conn, "UPDATE patients SET dokumente_geprueft_am = ?1 WHERE deleted = 0", {now});
}

// ------------------------------------------------------------------ living groups

FachResult<WgRow> get_wg(db::Connection& conn, const std::string& id) {
    return query_found<WgRow>(conn, "SELECT * FROM wgs WHERE id = ?1", {id}, read_wg_row);
}

FachResult<std::optional<WgRow>> get_wg_by_remote_ref(db::Connection& conn, const std::string& remote_ref) {
    return query_optional<WgRow>(conn, "SELECT * FROM wgs WHERE remote_ref = ?1", {remote_ref}, read_wg_row);
}

// Works like upsert_patient: a known remote_ref updates the group and clears its deleted flag, an
// unknown one is kept for the new row, and a missing one is generated. Absent address parts
// overwrite stored ones.
FachResult<std::string> upsert_wg(db::Connection& conn, const NewWg& w) {
    std::string id;
    std::string remote_ref;
    if (w.remote_ref) {
        auto existing = get_wg_by_remote_ref(conn, *w.remote_ref);
        if (!existing) return std::unexpected(existing.error());
        if (*existing) {
            const std::string found = (*existing)->id;
            auto r = execute(conn,
                             "UPDATE wgs SET name = ?2, strasse = ?3, plz = ?4, ort = ?5, updated_at = ?6, "
                             "deleted = 0, source_partner_id = ?7 WHERE id = ?1",
                             {found, w.name, w.strasse, w.plz, w.ort, now_text(), w.source_partner_id});
            if (!r) return std::unexpected(r.error());
            return found;
        }
        id = new_uuid_v4();
        remote_ref = *w.remote_ref;
    } else {
        id = new_uuid_v4();
        remote_ref = new_uuid_v4();
    }
    // As in upsert_patient, ?7 fills both created_at and updated_at, so eight values serve ten
    // columns.
    auto r = execute(conn,
                     "INSERT INTO wgs (id, remote_ref, name, strasse, plz, ort, created_at, updated_at, deleted, "
                     "source_partner_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, 0, ?8)",
                     {id, remote_ref, w.name, w.strasse, w.plz, w.ort, now_text(), w.source_partner_id});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<std::vector<WgRow>> list_wgs(db::Connection& conn) {
    return query_list<WgRow>(conn, "SELECT * FROM wgs WHERE deleted = 0 ORDER BY name COLLATE NOCASE", {},
                             read_wg_row);
}

// Changes the group's row only. Its patients keep their wg_id, so list_patients_in_wg still
// returns them and list_patients_without_wg does not.
FachResult<void> mark_wg_deleted(db::Connection& conn, const std::string& id) {
    return expect_changed(execute(conn, "UPDATE wgs SET deleted = 1, updated_at = ?2 WHERE id = ?1", {id, now_text()}));
}

// ------------------------------------------------------------------ responsibility

FachResult<std::optional<PatientResponsibility>> get_patient_responsibility(db::Connection& conn,
                                                                            const std::string& first_name,
                                                                            const std::string& last_name,
                                                                            const std::string& dob) {
    // The three parts must match the stored key exactly; "Anna" and "anna" are different patients
    // here. When upsert_patient changes a name or date of birth, the entry stays under the old
    // key.
    return query_optional<PatientResponsibility>(
        conn,
        "SELECT primary_employee_email, deputy_employee_email FROM patient_responsibility "
        "WHERE patient_first_name = ?1 AND patient_last_name = ?2 AND patient_dob = ?3",
        {first_name, last_name, dob}, [](const db::Row& row) -> db::DbResult<PatientResponsibility> {
            Columns c(row);
            // Braced initialisers are evaluated left to right, so if both columns fail, the error
            // reported is that of the primary address.
            PatientResponsibility r{c.text("primary_employee_email"), c.opt_text("deputy_employee_email")};
            return finish(c, std::move(r));
        });
}

// Keeps one entry per key. ON CONFLICT needs a unique index over exactly these three columns, or
// SQLite refuses the statement. For an existing entry the new uuid is discarded and the old id
// stays, while an absent deputy_email replaces the stored deputy.
FachResult<void> upsert_patient_responsibility(db::Connection& conn, const std::string& first_name,
                                               const std::string& last_name, const std::string& dob,
                                               const std::string& primary_email,
                                               const std::optional<std::string>& deputy_email,
                                               const std::string& updated_by) {
    return ignore_count(execute(
        conn,
        "INSERT INTO patient_responsibility (id, patient_first_name, patient_last_name, patient_dob, "
        "primary_employee_email, deputy_employee_email, updated_by, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
        "ON CONFLICT (patient_first_name, patient_last_name, patient_dob) DO UPDATE SET "
        "primary_employee_email = excluded.primary_employee_email, "
        "deputy_employee_email = excluded.deputy_employee_email, updated_by = excluded.updated_by, "
        "updated_at = excluded.updated_at",
        {new_uuid_v4(), first_name, last_name, dob, primary_email, deputy_email, updated_by, now_text()}));
}

// Without an ORDER BY the order is not fixed, and entries appear whether or not the register has a
// patient with that key.
FachResult<std::vector<PatientResponsibilityRow>> list_patient_responsibilities(db::Connection& conn) {
    return query_list<PatientResponsibilityRow>(
        conn,
        "SELECT patient_first_name, patient_last_name, patient_dob, primary_employee_email, deputy_employee_email "
        "FROM patient_responsibility",
        {}, [](const db::Row& row) -> db::DbResult<PatientResponsibilityRow> {
            Columns c(row);
            PatientResponsibilityRow r{c.text("patient_first_name"), c.text("patient_last_name"),
                                       c.text("patient_dob"), c.text("primary_employee_email"),
                                       c.opt_text("deputy_employee_email")};
            return finish(c, std::move(r));
        });
}

// ------------------------------------------------------------------ lookups of the patient routes

std::optional<std::string> care_service_of_patient(db::Connection& conn, const PatientRow& patient) {
    // The patient's own partner takes precedence over the group's: with A on the patient and B on
    // the group, the result is A.
    if (patient.source_partner_id) return patient.source_partner_id;
    if (!patient.wg_id) return std::nullopt;
    // get_wg also returns deleted groups, so their partner still counts. A failed lookup ends in
    // nullopt like a group without a partner; callers cannot tell the two apart.
    auto wg = get_wg(conn, *patient.wg_id);
    if (wg && wg->source_partner_id) return wg->source_partner_id;
    return std::nullopt;
}

}  // namespace veltrano::fachdb
