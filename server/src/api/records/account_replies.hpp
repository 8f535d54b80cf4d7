/*
 * Gives the replies of these routes their JSON shape. A handler fills the plain members, and
 * json_fields lists which member is written under which key, so a member left out of the tuple
 * would silently be missing from the reply. The relay status and the sync result both inherit the
 * backlog record and join its fields behind their own, which keeps the backlog keys identical in
 * the two replies.
 */
#pragma once
// Reply records of the accounts and administration routes, the relay
// status, settings and synchronisation routes and the identity route. Each
// is written with its keys in the order declared here; absent optional
// values are written as null, never left out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "relay/backlog.hpp"

namespace veltrano::api {

struct StatusResponse {
    bool setup_required = false;
    bool unlocked = false;
    std::optional<std::string> org_name;
    static constexpr auto json_fields() {
        return std::tuple{json::field("setup_required", &StatusResponse::setup_required),
                          json::field("unlocked", &StatusResponse::unlocked),
                          json::field("org_name", &StatusResponse::org_name)};
    }
};

struct NetworkInfoResponse {
    std::optional<std::string> lan_url;
    static constexpr auto json_fields() { return std::tuple{json::field("lan_url", &NetworkInfoResponse::lan_url)}; }
};

struct SetupResponse {
    std::string token;
    // Written under the same key that RecoverRequest reads.
    std::string recovery_code;
    static constexpr auto json_fields() {
        return std::tuple{json::field("token", &SetupResponse::token),
                          json::field("recovery_code", &SetupResponse::recovery_code)};
    }
};

struct TokenResponse {
    std::string token;
    static constexpr auto json_fields() { return std::tuple{json::field("token", &TokenResponse::token)}; }
};

struct ErrorBody {
    // Gives a one-key object, such as {"error":"not found"}.
    std::string error;
    static constexpr auto json_fields() { return std::tuple{json::field("error", &ErrorBody::error)}; }
};

struct MeResponse {
    std::string email;
    std::string role;
    static constexpr auto json_fields() {
        return std::tuple{json::field("email", &MeResponse::email), json::field("role", &MeResponse::role)};
    }
};

struct MfaSetupResponse {
    // The same secret goes out twice: as bare base32 for typing in by hand, and inside the otpauth
    // URI, which authenticator apps usually read from a QR code. Both members are therefore
    // equally confidential.
    std::string secret_base32;
    std::string otpauth_uri;
    static constexpr auto json_fields() {
        return std::tuple{json::field("secret_base32", &MfaSetupResponse::secret_base32),
                          json::field("otpauth_uri", &MfaSetupResponse::otpauth_uri)};
    }
};

struct MfaStatusResponse {
    bool enabled = false;
    static constexpr auto json_fields() { return std::tuple{json::field("enabled", &MfaStatusResponse::enabled)}; }
};

struct BackupSnapshotInfo {
    std::string dir;
    std::optional<std::string> created_at;  // never known; always written as null
    static constexpr auto json_fields() {
        return std::tuple{json::field("dir", &BackupSnapshotInfo::dir),
                          json::field("created_at", &BackupSnapshotInfo::created_at)};
    }
};

struct BackupStatus {
    // These three are independent optionals, so an earlier success and a later error can be
    // reported together; a reader has to compare the two times to see which is current.
    std::optional<std::string> last_success_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_at;
    // The two limits use different units: a daily backup kept for two weeks is 24 here and 14 in
    // max_age_days.
    std::int64_t interval_hours = 0;
    std::int64_t max_age_days = 0;
    std::vector<BackupSnapshotInfo> snapshots;
    static constexpr auto json_fields() {
        return std::tuple{json::field("last_success_at", &BackupStatus::last_success_at),
                          json::field("last_error", &BackupStatus::last_error),
                          json::field("last_error_at", &BackupStatus::last_error_at),
                          json::field("interval_hours", &BackupStatus::interval_hours),
                          json::field("max_age_days", &BackupStatus::max_age_days),
                          json::field("snapshots", &BackupStatus::snapshots)};
    }
};

struct RestoreResult {
    std::string restored_from;
    // Starts as true, so a handler that sets only restored_from still tells the client to restart.
    bool restart_required = true;
    static constexpr auto json_fields() {
        return std::tuple{json::field("restored_from", &RestoreResult::restored_from),
                          json::field("restart_required", &RestoreResult::restart_required)};
    }
};

// What waits in the exchange and whether the relay is reached, after the
// keys of the replies that carry it.
struct RelayBacklogJson : relay::RelayBacklog {
    static constexpr auto json_fields() {
        using B = relay::RelayBacklog;
        // The pointers name members of the base, so this list works for every record that derives
        // from this one. A new member of RelayBacklog reaches the replies only once it is added
        // here.
        return std::tuple{json::field("waiting", &B::waiting),
                          json::field("oldest_waiting_since", &B::oldest_waiting_since),
                          json::field("given_up", &B::given_up),
                          json::field("held_back", &B::held_back),
                          json::field("oldest_held_back_since", &B::oldest_held_back_since),
                          json::field("held_back_reason", &B::held_back_reason),
                          json::field("held_back_waits_for", &B::held_back_waits_for),
                          json::field("reached_at", &B::reached_at),
                          json::field("unreachable_since", &B::unreachable_since)};
    }
};

// Brace initialisation takes the inherited backlog first and `configured` second, the reverse of
// the order in which the JSON is written.
struct RelayStatusResponse : RelayBacklogJson {
    bool configured = false;
    // Hides the inherited json_fields, so the base list must be joined explicitly or the backlog
    // keys would vanish. The result is `configured` followed by the nine backlog keys, ten in all.
    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::field("configured", &RelayStatusResponse::configured)},
                              RelayBacklogJson::json_fields());
    }
};

struct RelaySettingsResponse {
    // Null when no address is set; `is_override` is a separate member and does not depend on it in
    // this type.
    std::optional<std::string> url;
    bool is_override = false;
    static constexpr auto json_fields() {
        return std::tuple{json::field("url", &RelaySettingsResponse::url),
                          json::field("is_override", &RelaySettingsResponse::is_override)};
    }
};

struct RelaySyncResult : RelayBacklogJson {
    bool published = false;
    // Unsigned counters that start at zero, so a result whose counters are never filled reports
    // that nothing moved.
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    // Three keys of its own and then the nine of the backlog, twelve in all, joined as in
    // RelayStatusResponse.
    static constexpr auto json_fields() {
        return std::tuple_cat(std::tuple{json::field("published", &RelaySyncResult::published),
                                         json::field("sent", &RelaySyncResult::sent),
                                         json::field("received", &RelaySyncResult::received)},
                              RelayBacklogJson::json_fields());
    }
};

struct IdentityResponse {
    std::string fingerprint;
    // X25519 serves key agreement and Ed25519 signatures, so the two values are not
    // interchangeable. Each key is 32 bytes, which makes 64 hex digits.
    std::string x25519_hex;
    std::string ed25519_hex;
    static constexpr auto json_fields() {
        return std::tuple{json::field("fingerprint", &IdentityResponse::fingerprint),
                          json::field("x25519_hex", &IdentityResponse::x25519_hex),
                          json::field("ed25519_hex", &IdentityResponse::ed25519_hex)};
    }
};

}  // namespace veltrano::api
