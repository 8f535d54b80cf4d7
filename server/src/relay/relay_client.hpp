#pragma once
// The client side of the relay service: publish our identity, send a sealed
// container to a partner's mailbox, fetch and acknowledge our own mailbox,
// and look an organisation up in the relay's directory. Publish, fetch and
// acknowledge are signed with the organisation's Ed25519 key; send and the
// lookup are not (a container carries its own signature).
//
// The calls keep no state and log nothing. They block on the network for at
// most the client's time-out per request, so the caller must not hold the
// server-state lock: copy the relay address, the client and the identity
// out, then call. Every failure is a `RelayClientError`; nothing is retried.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/http_client.hpp"
#include "core/json/fields.hpp"
#include "fachdb/value_sets.hpp"
#include "keystore/orgidentity.hpp"
#include "relay/e2e.hpp"

namespace veltrano::relay {

// How much of a reply body is read: the mailbox may carry many files, every
// other reply is small. A longer body is an unexpected reply.
inline constexpr std::size_t kRelayFetchReplyLimit = std::size_t{1} << 30;
inline constexpr std::size_t kRelayReplyLimit = std::size_t{1} << 20;

struct RelayClientError {
    enum class Kind { Unreachable, Status, Unexpected };
    Kind kind;
    std::string detail;        // Unreachable: the HTTP client's text; Status: the relay's error text
    std::uint16_t status = 0;  // Status only
    // Status only: how long the relay asked the caller to wait (Retry-After).
    std::optional<std::chrono::seconds> retry_after{};

    std::string text() const;
};

// Whether the failure is the relay's own rather than a refusal of what was
// sent: not reached, timed out, or answering 5xx or 429. A row is not to
// blame for it.
bool relay_away(const RelayClientError& e);

template <class T>
using RelayResult = std::expected<T, RelayClientError>;

struct MailboxEntryResponse {
    std::string id;
    std::string sender_fingerprint;
    std::string payload_hex;
    std::int64_t created_at = 0;

    static constexpr std::string_view json_name = "MailboxEntryResponse";
    static constexpr auto json_fields() {
        return std::tuple{json::required("id", &MailboxEntryResponse::id),
                          json::required("sender_fingerprint", &MailboxEntryResponse::sender_fingerprint),
                          json::required("payload_hex", &MailboxEntryResponse::payload_hex),
                          json::required("created_at", &MailboxEntryResponse::created_at)};
    }
};

struct DirectoryResponse {
    std::string name;
    fachdb::OrgType org_type;  // as the directory names it; checked where it is stored
    std::string x25519_hex;
    std::string ed25519_hex;

    static constexpr std::string_view json_name = "DirectoryResponse";
    static constexpr auto json_fields() {
        return std::tuple{json::required("name", &DirectoryResponse::name),
                          json::required("org_type", &DirectoryResponse::org_type),
                          json::required("x25519_hex", &DirectoryResponse::x25519_hex),
                          json::required("ed25519_hex", &DirectoryResponse::ed25519_hex)};
    }
};

struct DirectoryEntry {
    std::string name;
    fachdb::OrgType org_type;
    std::array<std::uint8_t, 32> x25519{};
    std::array<std::uint8_t, 32> ed25519{};
};

// Whole seconds since 1970 by the server's clock (`now()`).
std::int64_t unix_time_now();

// The relay's own words for a failed reply: the string member "error" of a
// JSON object body, else the whole body (invalid UTF-8 replaced).
struct RelayErrorText {
    std::uint16_t status = 0;
    std::string text;
};
RelayErrorText fetch_relay_error_text(const HttpReply& reply);

// The fingerprint that the relay states for us.
RelayResult<std::string> relay_publish(const HttpClient& client, std::string_view relay_url,
                                       const keystore::OrgIdentity& identity, std::string_view name,
                                       std::string_view org_type);

RelayResult<void> relay_send(const HttpClient& client, std::string_view relay_url,
                             std::string_view recipient_fingerprint, const SealedMessage& message);

// Our mailbox in the relay's order; one entry that does not decode spoils the
// whole reply.
RelayResult<std::vector<MailboxEntryResponse>> relay_fetch(const HttpClient& client, std::string_view relay_url,
                                                           const keystore::OrgIdentity& identity);

RelayResult<void> relay_ack(const HttpClient& client, std::string_view relay_url,
                            const keystore::OrgIdentity& identity, const std::vector<std::string>& ids);

// None when the relay does not list the fingerprint (404).
RelayResult<std::optional<DirectoryEntry>> relay_directory_lookup(const HttpClient& client,
                                                                  std::string_view relay_url,
                                                                  std::string_view fingerprint);

// The relay's replies as the calls above read them; none when the body is
// not such a reply.
std::optional<std::vector<MailboxEntryResponse>> decode_mailbox_reply(std::string_view body);
std::optional<std::string> decode_publish_reply(std::string_view body);
std::optional<DirectoryEntry> decode_directory_reply(std::string_view body);

// One path segment: every byte that a segment may not hold as it is goes
// out as "%XX".
std::string percent_encode_segment(std::string_view text);

}  // namespace veltrano::relay
