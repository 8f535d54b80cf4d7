/*
 * Describes what clients may send to the account routes, one record per body. Each record pairs
 * its members with a json_fields tuple, which ties a key to a member pointer and says whether the
 * key must be present. The decoder works from that tuple, so a member missing from it would never
 * be filled, and reordering the tuple changes the accepted array form even if the members stay
 * put. Decoding settles shape and type only; the meaning of a plain string is left to the handler.
 */
#pragma once
// Request bodies of the accounts and administration routes. Field order is
// the order of the array form and decides which missing key is named.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"

namespace veltrano::api {

// POST /setup
struct SetupRequest {
    std::string org_name;
    // Has a type of its own from the value sets, unlike `role` in AddUserRequest, which is plain
    // text.
    fachdb::OrgType org_type;
    std::string admin_email;
    std::string admin_name;
    std::string admin_password;
    static constexpr std::string_view json_name = "SetupRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("org_name", &SetupRequest::org_name),
                          json::required("org_type", &SetupRequest::org_type),
                          json::required("admin_email", &SetupRequest::admin_email),
                          json::required("admin_name", &SetupRequest::admin_name),
                          json::required("admin_password", &SetupRequest::admin_password)};
    }
};

// POST /login; no `totp_code` (absent or null) means no code was typed.
struct LoginRequest {
    std::string email;
    std::string password;
    // Text, not a number, because a code may begin with zeros: "012345" read as a number would
    // become 12345.
    std::optional<std::string> totp_code;
    static constexpr std::string_view json_name = "LoginRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("email", &LoginRequest::email),
                          json::required("password", &LoginRequest::password),
                          json::optional("totp_code", &LoginRequest::totp_code)};
    }
};

// POST /recover
struct RecoverRequest {
    std::string recovery_code;
    static constexpr std::string_view json_name = "RecoverRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("recovery_code", &RecoverRequest::recovery_code)};
    }
};

// POST /users
struct AddUserRequest {
    std::string email;
    std::string display_name;
    // Decoding takes any string here, so whether the role exists has to be checked later.
    std::string role;
    std::string password;
    static constexpr std::string_view json_name = "AddUserRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("email", &AddUserRequest::email),
                          json::required("display_name", &AddUserRequest::display_name),
                          json::required("role", &AddUserRequest::role),
                          json::required("password", &AddUserRequest::password)};
    }
};

// PUT /users/{email}/active
struct SetUserActiveRequest {
    // Carries the wanted state, not a toggle, so sending it twice asks for the same result. The
    // key is required: an empty object is refused and does not fall back to this false.
    bool active = false;
    static constexpr std::string_view json_name = "SetUserActiveRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("active", &SetUserActiveRequest::active)};
    }
};

// PUT /users/{email}/password
struct SetUserPasswordRequest {
    // The account comes from the path; the body holds nothing but the password to set.
    std::string password;
    static constexpr std::string_view json_name = "SetUserPasswordRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("password", &SetUserPasswordRequest::password)};
    }
};

// POST /mfa/enable
struct MfaEnableRequest {
    std::string code;
    static constexpr std::string_view json_name = "MfaEnableRequest";
    static constexpr auto json_fields() { return std::tuple{json::required("code", &MfaEnableRequest::code)}; }
};

// POST /mfa/disable
struct MfaDisableRequest {
    // Switching off asks for the password, whereas switching on asks for a code.
    std::string password;
    static constexpr std::string_view json_name = "MfaDisableRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("password", &MfaDisableRequest::password)};
    }
};

// POST /backup-restore
struct RestoreBackupRequest {
    // Just text after decoding; whether it names an existing snapshot is not yet known.
    std::string snapshot_dir;
    static constexpr std::string_view json_name = "RestoreBackupRequest";
    static constexpr auto json_fields() {
        return std::tuple{json::required("snapshot_dir", &RestoreBackupRequest::snapshot_dir)};
    }
};

}  // namespace veltrano::api
