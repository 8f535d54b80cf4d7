/*
 * Shapes partner data into the JSON replies of the partner routes. For the listing, `of` moves a
 * database row into a flat record; `json_fields` then tells the JSON layer which key belongs to
 * which member. Members, field tuple and the positional initialiser in `of` describe the same
 * record, so a change to one needs the others checked too.
 */
#pragma once
// Reply records of the partner routes, written with their keys in the
// order declared here. The small replies that a route assembles list their
// keys in ascending byte order, as every assembled object does.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/partners.hpp"

namespace veltrano::api {

// One element of GET /partners; the keys are not part of it.
struct PartnerListRow {
    std::string id;
    std::string name;
    fachdb::OrgType org_type;
    std::string fingerprint;
    std::string created_at;
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_info;
    std::int64_t shared_patient_count = 0;
    std::int64_t open_request_count = 0;
    std::optional<std::string> last_activity_at;
    std::string updated_at;

    // Takes the row by value and empties its strings into the reply. The initialiser fills members
    // by position: most neighbours are strings, so swapping `p.id` and `p.name` would still
    // compile and put the name under the key `id`.
    static PartnerListRow of(fachdb::PartnerListRow row) {
        auto& p = row.partner;
        return {std::move(p.id),           std::move(p.name),         std::move(p.org_type),
                std::move(p.fingerprint),  std::move(p.created_at),   std::move(p.contact_name),
                std::move(p.contact_info), row.shared_patient_count,  row.open_request_count,
                std::move(row.last_activity_at), std::move(p.updated_at)};
    }

    // `S` is the reply record of this namespace, not the `fachdb` row of the same name that `of`
    // takes.
    static constexpr auto json_fields() {
        using S = PartnerListRow;
        return std::tuple{json::field("id", &S::id),
                          json::field("name", &S::name),
                          json::field("org_type", &S::org_type),
                          json::field("fingerprint", &S::fingerprint),
                          json::field("created_at", &S::created_at),
                          json::field("contact_name", &S::contact_name),
                          json::field("contact_info", &S::contact_info),
                          json::field("shared_patient_count", &S::shared_patient_count),
                          json::field("open_request_count", &S::open_request_count),
                          json::field("last_activity_at", &S::last_activity_at),
                          json::field("updated_at", &S::updated_at)};
    }
};

// POST /partners.
struct PartnerAddedReply {
    std::string fingerprint;
    std::string id;
    static constexpr auto json_fields() {
        // Byte order puts "fingerprint" before "id"; a new key such as "created_at" would have to
        // go first.
        return std::tuple{json::field("fingerprint", &PartnerAddedReply::fingerprint),
                          json::field("id", &PartnerAddedReply::id)};
    }
};

// POST /partners/lookup.
struct PartnerFoundReply {
    std::string fingerprint;
    std::string id;
    std::string name;
    fachdb::OrgType org_type;
    // A longer form of the reply above, kept sorted by hand: f, i, n, o.
    static constexpr auto json_fields() {
        return std::tuple{json::field("fingerprint", &PartnerFoundReply::fingerprint),
                          json::field("id", &PartnerFoundReply::id), json::field("name", &PartnerFoundReply::name),
                          json::field("org_type", &PartnerFoundReply::org_type)};
    }
};

}  // namespace veltrano::api
