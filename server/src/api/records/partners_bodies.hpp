#pragma once
// Request bodies of the partner routes. Field order is the order of the
// array form and decides which missing key is named.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// POST /partners; the keys are checked by the route.
struct AddPartnerRequest {
    std::string name;
    fachdb::OrgType org_type;
    std::string x25519_hex;
    std::string ed25519_hex;
    static constexpr std::string_view json_name = "AddPartnerRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("name", &AddPartnerRequest::name),
                          json::required("org_type", &AddPartnerRequest::org_type),
                          json::required("x25519_hex", &AddPartnerRequest::x25519_hex),
                          json::required("ed25519_hex", &AddPartnerRequest::ed25519_hex)};
    }
};

// PUT /partners/{id}/contact; absent and null both clear a field.
struct SetPartnerContactRequest {
    std::optional<std::string> contact_name;
    std::optional<std::string> contact_info;
    static constexpr std::string_view json_name = "SetPartnerContactRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("contact_name", &SetPartnerContactRequest::contact_name),
                          json::optional("contact_info", &SetPartnerContactRequest::contact_info)};
    }
};

// POST /partners/lookup; the fingerprint goes to the directory as typed.
struct LookupPartnerRequest {
    std::string fingerprint;
    static constexpr std::string_view json_name = "LookupPartnerRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("fingerprint", &LookupPartnerRequest::fingerprint)};
    }
};

// POST /partners/{id}/assignments; the e-mail is stored byte for byte.
struct PartnerAssignmentRequest {
    std::string employee_email;
    static constexpr std::string_view json_name = "PartnerAssignmentRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("employee_email", &PartnerAssignmentRequest::employee_email)};
    }
};

// PUT /partners/{id}/request-limit; absent and null both mean no limit.
struct SetPartnerRequestLimitRequest {
    std::optional<std::int64_t> max_open_requests;
    static constexpr std::string_view json_name = "SetPartnerRequestLimitRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::optional("max_open_requests", &SetPartnerRequestLimitRequest::max_open_requests)};
    }
};

}  // namespace veltrano::api
