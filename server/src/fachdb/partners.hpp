#pragma once
// The partner organisations (`partners`) and the employees assigned to them
// (`partner_assignments`). A partner is known by the fingerprint of its two
// public keys; the stored fingerprint is always the one of the stored keys,
// and neither ever changes after the first registration, so an incoming
// message is attributed by its keys and an outgoing one sealed for them.
// Caller holds the server's one lock and has run ensure_fachdb_schema.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/util/sqlite.hpp"
#include "fachdb/error.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::fachdb {

using PublicKey = std::array<std::uint8_t, 32>;

// One `partners` row without its keys, read by column name.
struct PartnerRow {
    std::string id;
    std::string name;
    OrgType org_type;
    std::string fingerprint;
    std::string created_at;
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_info;
    std::string updated_at;  // the version a save of the contact names
};

// A partner as listed, with figures over its requests and shared patients.
struct PartnerListRow {
    PartnerRow partner;
    std::int64_t shared_patient_count = 0;
    std::int64_t open_request_count = 0;
    std::optional<std::string> last_activity_at;
};

struct PartnerKeys {
    PublicKey x25519{};
    PublicKey ed25519{};
};

db::DbResult<PartnerRow> read_partner_row(const db::Row& row);
db::DbResult<PartnerListRow> read_partner_list_row(const db::Row& row);
// Column 0 as required text: the lists of single texts.
db::DbResult<std::string> first_text_column(const db::Row& row);

// NotFound for an unknown id and for a stored key that is not 32 bytes long.
FachResult<PartnerKeys> get_partner_keys(db::Connection& conn, const std::string& partner_id);

// By name without regard to ASCII case.
FachResult<std::vector<PartnerRow>> list_partners(db::Connection& conn);

FachResult<std::optional<PartnerRow>> get_partner(db::Connection& conn, const std::string& partner_id);

// The sender of an incoming message; none when no partner has that fingerprint.
FachResult<std::optional<PartnerRow>> find_partner_by_fingerprint(db::Connection& conn,
                                                                  const std::string& fingerprint);

// A known fingerprint keeps its id, keys, created_at and contact and takes
// the new name and org type; an unknown one is inserted. The caller passes
// the fingerprint of the given keys. An org type the table refuses is a
// database error and nothing changes.
FachResult<std::string> upsert_partner(db::Connection& conn, const std::string& name, const std::string& org_type,
                                       const PublicKey& x25519, const PublicKey& ed25519,
                                       const std::string& fingerprint);

// Ordered as list_partners; counts over undeleted assigned patients and the
// partner's unfinished requests of either direction.
FachResult<std::vector<PartnerListRow>> list_partners_with_stats(db::Connection& conn);

// Both contact fields at once (none as NULL); the number of changed rows.
FachResult<std::int64_t> set_partner_contact(db::Connection& conn, const std::string& partner_id,
                                             const std::optional<std::string>& contact_name,
                                             const std::optional<std::string>& contact_info);

// An existing pair stays as it is (first assigner and time); an unknown
// partner id fails on the foreign key.
FachResult<void> add_partner_assignment(db::Connection& conn, const std::string& partner_id,
                                        const std::string& employee_email, const std::string& assigned_by);
// No such pair is no error.
FachResult<void> remove_partner_assignment(db::Connection& conn, const std::string& partner_id,
                                           const std::string& employee_email);
// Byte order of the e-mails.
FachResult<std::vector<std::string>> list_partner_employees(db::Connection& conn, const std::string& partner_id);
// Exact byte match of the e-mail; no defined order.
FachResult<std::vector<std::string>> list_employee_partners(db::Connection& conn, const std::string& employee_email);

}  // namespace veltrano::fachdb
