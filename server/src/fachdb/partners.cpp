/*
 * Keeps partner organisations and their assigned employees in two tables, handing SQL statements
 * to query helpers together with the reader that turns a row into its result. Registration looks a
 * partner up by fingerprint and then updates or inserts it; these are two statements, so the
 * caller's lock must cover both. The key bytes enter through that registration and leave through a
 * separate lookup by partner id, while the listings and single lookups build rows without them.
 */
#include "fachdb/partners.hpp"

#include <algorithm>

#include "core/util/uuid.hpp"
#include "fachdb/store.hpp"

namespace veltrano::fachdb {

// Looks columns up by name, so it works on `SELECT *` and on `p.*` with further columns behind it.
// The first column that fails ends the reading with its error, and only the contact fields and
// `updated_at` may be NULL.
db::DbResult<PartnerRow> read_partner_row(const db::Row& row) {
    PartnerRow p;
    auto id = row.text("id");
    if (!id) return fail_with(id);
    auto name = row.text("name");
    if (!name) return fail_with(name);
    auto org_type = row.text("org_type");
    if (!org_type) return fail_with(org_type);
    auto fingerprint = row.text("fingerprint");
    if (!fingerprint) return fail_with(fingerprint);
    auto created_at = row.text("created_at");
    if (!created_at) return fail_with(created_at);
    auto contact_name = row.opt_text("contact_name");
    if (!contact_name) return fail_with(contact_name);
    auto contact_info = row.opt_text("contact_info");
    if (!contact_info) return fail_with(contact_info);
    // A row written without the column (by an older program) is as new as
    // its creation.
    auto updated_at = row.opt_text("updated_at");
    if (!updated_at) return fail_with(updated_at);
    // Takes a copy of `created_at` before the return below moves it away. With `updated_at` NULL
    // and `created_at` at 10:00 the version is 10:00 too; with `updated_at` at 12:00 it is 12:00.
    std::string version = updated_at->value_or(*created_at);
    return PartnerRow{std::move(*id),         std::move(*name),         OrgType::as_read(*org_type),
                      std::move(*fingerprint), std::move(*created_at),  std::move(*contact_name),
                      std::move(*contact_info), std::move(version)};
}

// The three figures are read by the aliases that list_partners_with_stats gives its subqueries, so
// both must be renamed together. A COUNT is 0 when nothing matches and may be required, whereas
// MAX over no requests is NULL, which leaves a partner without requests with no last activity.
db::DbResult<PartnerListRow> read_partner_list_row(const db::Row& row) {
    auto partner = read_partner_row(row);
    if (!partner) return fail_with(partner);
    auto shared = row.i64("shared_patient_count");
    if (!shared) return fail_with(shared);
    auto open = row.i64("open_request_count");
    if (!open) return fail_with(open);
    auto last = row.opt_text("last_activity_at");
    if (!last) return fail_with(last);
    return PartnerListRow{std::move(*partner), *shared, *open, std::move(*last)};
}

db::DbResult<std::string> first_text_column(const db::Row& row) { return row.text(0); }

FachResult<PartnerKeys> get_partner_keys(db::Connection& conn, const std::string& partner_id) {
    using Blobs = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;
    // Both keys have the same type and length, so swapping the columns here or in the reader would
    // pass every check and hand out each key in the other's place.
    auto blobs = query_found<Blobs>(conn, "SELECT x25519, ed25519 FROM partners WHERE id = ?1", {partner_id},
                                    [](const db::Row& row) -> db::DbResult<Blobs> {
                                        auto x = row.blob(0);
                                        if (!x) return fail_with(x);
                                        auto e = row.blob(1);
                                        if (!e) return fail_with(e);
                                        return Blobs{std::move(*x), std::move(*e)};
                                    });
    if (!blobs) return std::unexpected(blobs.error());
    // A key of another length cannot seal or verify anything; to the callers
    // such a partner is as good as unknown.
    if (blobs->first.size() != 32 || blobs->second.size() != 32) return std::unexpected(FachDbError::not_found());
    // Each array holds exactly 32 bytes and std::copy checks no bounds, so the length test has to
    // stay ahead of the copies.
    PartnerKeys keys;
    std::copy(blobs->first.begin(), blobs->first.end(), keys.x25519.begin());
    std::copy(blobs->second.begin(), blobs->second.end(), keys.ed25519.begin());
    return keys;
}

FachResult<std::vector<PartnerRow>> list_partners(db::Connection& conn) {
    return query_list<PartnerRow>(conn, "SELECT * FROM partners ORDER BY name COLLATE NOCASE", {}, read_partner_row);
}

FachResult<std::optional<PartnerRow>> get_partner(db::Connection& conn, const std::string& partner_id) {
    return query_optional<PartnerRow>(conn, "SELECT * FROM partners WHERE id = ?1", {partner_id}, read_partner_row);
}

FachResult<std::optional<PartnerRow>> find_partner_by_fingerprint(db::Connection& conn,
                                                                  const std::string& fingerprint) {
    return query_optional<PartnerRow>(conn, "SELECT * FROM partners WHERE fingerprint = ?1", {fingerprint},
                                      read_partner_row);
}

FachResult<std::string> upsert_partner(db::Connection& conn, const std::string& name, const std::string& org_type,
                                       const PublicKey& x25519, const PublicKey& ed25519,
                                       const std::string& fingerprint) {
    auto existing = query_optional<std::string>(conn, "SELECT id FROM partners WHERE fingerprint = ?1",
                                                {fingerprint}, first_text_column);
    if (!existing) return std::unexpected(existing.error());
    // The outer result tells whether the query worked, the inner optional whether a row was found;
    // `**existing` is the id itself.
    if (*existing) {
        // The keys stay as first stored: a fingerprint names one key pair.
        auto r = execute(conn, "UPDATE partners SET name = ?1, org_type = ?2, updated_at = ?3 WHERE id = ?4",
                         {name, org_type, now_text(), **existing});
        if (!r) return std::unexpected(r.error());
        return std::move(**existing);
    }
    std::string id = new_uuid_v4();
    auto r = execute(conn,
                     "INSERT INTO partners (id, name, org_type, x25519, ed25519, fingerprint, created_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)",
                     {id, name, org_type, db::Param::Blob(x25519.begin(), x25519.end()),
                      db::Param::Blob(ed25519.begin(), ed25519.end()), fingerprint, now_text()});
    if (!r) return std::unexpected(r.error());
    return id;
}

FachResult<std::vector<PartnerListRow>> list_partners_with_stats(db::Connection& conn) {
    // Each figure has its own subquery, since joining both tables would multiply rows: a partner
    // with 3 patients and 2 requests would count 6 of each. A partner with neither still gets its
    // row, with counts of 0.
    return query_list<PartnerListRow>(
        conn,
        "SELECT p.*, "
        "(SELECT COUNT(*) FROM patients pt WHERE pt.assigned_partner_id = p.id AND pt.deleted = 0) "
        "AS shared_patient_count, "
        "(SELECT COUNT(*) FROM requests r WHERE r.partner_id = p.id "
        "AND r.status NOT IN ('issued', 'rejected', 'completed')) AS open_request_count, "
        "(SELECT MAX(r.updated_at) FROM requests r WHERE r.partner_id = p.id) AS last_activity_at "
        "FROM partners p ORDER BY p.name COLLATE NOCASE",
        {}, read_partner_list_row);
}

// A field passed as none is cleared, not left alone, so a caller that changes one must pass the
// other's present value as well. `updated_at` moves on even when both values are the same as
// before. An unknown id changes 0 rows and is no error.
FachResult<std::int64_t> set_partner_contact(db::Connection& conn, const std::string& partner_id,
                                             const std::optional<std::string>& contact_name,
                                             const std::optional<std::string>& contact_info) {
    return execute(conn, "UPDATE partners SET contact_name = ?1, contact_info = ?2, updated_at = ?3 WHERE id = ?4",
                   {contact_name, contact_info, now_text(), partner_id});
}

// OR IGNORE passes over the insert when the pair is there already, and the row count is dropped,
// so the caller is not told which case it was. The clause does not cover foreign keys.
FachResult<void> add_partner_assignment(db::Connection& conn, const std::string& partner_id,
                                        const std::string& employee_email, const std::string& assigned_by) {
    auto r = execute(conn,
                     "INSERT OR IGNORE INTO partner_assignments (id, partner_id, employee_email, assigned_by, "
                     "assigned_at) VALUES (?1, ?2, ?3, ?4, ?5)",
                     {new_uuid_v4(), partner_id, employee_email, assigned_by, now_text()});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<void> remove_partner_assignment(db::Connection& conn, const std::string& partner_id,
                                           const std::string& employee_email) {
    auto r = execute(conn, "DELETE FROM partner_assignments WHERE partner_id = ?1 AND employee_email = ?2",
                     {partner_id, employee_email});
    if (!r) return std::unexpected(r.error());
    return {};
}

FachResult<std::vector<std::string>> list_partner_employees(db::Connection& conn, const std::string& partner_id) {
    return query_list<std::string>(
        conn, "SELECT employee_email FROM partner_assignments WHERE partner_id = ?1 ORDER BY employee_email",
        {partner_id}, first_text_column);
}

FachResult<std::vector<std::string>> list_employee_partners(db::Connection& conn, const std::string& employee_email) {
    return query_list<std::string>(conn, "SELECT partner_id FROM partner_assignments WHERE employee_email = ?1",
                                   {employee_email}, first_text_column);
}

}  // namespace veltrano::fachdb
