/*
 * Talks to the relay over HTTP: it publishes an organisation's public keys, sends sealed messages,
 * fetches and acknowledges mailbox entries and looks up directory entries. The POST calls write
 * their bodies by hand and go through post, which turns a failed connection into Unreachable and a
 * status outside 2xx into Status. Where the reply's content matters, a decoder checks it, and a
 * reply that does not fit becomes Unexpected. Publish, fetch and ack sign a short text with the
 * identity. Fetching acknowledges nothing; the caller passes the entries' ids to relay_ack in a
 * separate call.
 */
#include "relay/relay_client.hpp"

#include <fmt/format.h>

#include <chrono>

#include "core/json/reader.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/util/hex.hpp"
#include "core/util/time.hpp"
#include "core/util/utf8.hpp"

namespace veltrano::relay {

// The detail may be empty, for instance when the error body was too large to read; a 502 then
// reads "Relay antwortete mit 502: ".
std::string RelayClientError::text() const {
    switch (kind) {
        case Kind::Unreachable: return fmt::format("Relay nicht erreichbar: {}", detail);
        case Kind::Status: return fmt::format("Relay antwortete mit {}: {}", status, detail);
        case Kind::Unexpected: return "unerwartete Antwort vom Relay";
    }
    return "unerwartete Antwort vom Relay";
}

namespace {

// The status is 0 although the relay did answer, so callers must go by the kind and not by the
// number.
std::unexpected<RelayClientError> unexpected_reply() {
    return std::unexpected(RelayClientError{RelayClientError::Kind::Unexpected, {}, 0});
}

std::unexpected<RelayClientError> unreachable(const Error& e) {
    return std::unexpected(RelayClientError{RelayClientError::Kind::Unreachable, e.message, 0});
}

// Keeps the reply's retry_after with the error, since the wait before a refused row is tried again
// can depend on it (refused_row_wait).
std::unexpected<RelayClientError> status_error(const HttpReply& reply) {
    auto t = fetch_relay_error_text(reply);
    return std::unexpected(
        RelayClientError{RelayClientError::Kind::Status, std::move(t.text), t.status, reply.retry_after});
}

bool is_success(const HttpReply& reply) { return reply.status >= 200 && reply.status <= 299; }

// A whole document as a tree, or none when it is not exactly one JSON value.
std::optional<json::Value> parse_document(std::string_view text) {
    json::Reader r(text);
    json::Value v;
    if (!r.read_value(v) || !r.expect_end()) return std::nullopt;
    return v;
}

// Signs the exact bytes of the text. The format strings used by the callers are therefore part of
// the protocol: another separator or field order gives a signature that no longer matches.
std::string signature_hex(const keystore::OrgIdentity& identity, std::string_view signed_text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(signed_text.data());
    return hex_lower(keystore::sign_with_identity(identity, std::span<const std::uint8_t>(p, signed_text.size())));
}

// Compact bodies with their keys in ascending byte order, written by hand
// because the order is part of the protocol.
void put_key(std::string& out, std::string_view key) {
    // The body must already hold its opening brace, since back() on an empty string is undefined.
    // After "{" no comma is written; after a finished value, which ends in a quote, a digit or
    // "]", one is: {"fingerprint":"ab" becomes {"fingerprint":"ab","ts":5.
    if (out.back() != '{') out.push_back(',');
    json::write_key(out, key);
}
void put_text(std::string& out, std::string_view key, std::string_view value) {
    put_key(out, key);
    json::write_string(out, value);
}
void put_i64(std::string& out, std::string_view key, std::int64_t value) {
    put_key(out, key);
    json::write_i64(out, value);
}

// Plain joining: the paths begin with a slash, so a relay_url that ends in one yields two.
std::string url_of(std::string_view relay_url, std::string_view path) {
    std::string url(relay_url);
    url += path;
    return url;
}

// A 2xx reply is returned even if its body was too large to read. Callers that need the body must
// check body_too_large themselves; relay_send and relay_ack do not look at the body.
RelayResult<HttpReply> post(const HttpClient& client, std::string_view relay_url, std::string_view path,
                            const std::string& body, std::size_t reply_limit = kRelayReplyLimit) {
    auto reply = client.post_json(url_of(relay_url, path), body, {}, reply_limit);
    if (!reply) return unreachable(reply.error());
    if (!is_success(*reply)) return status_error(*reply);
    return std::move(*reply);
}

std::optional<std::array<std::uint8_t, 32>> key_of_hex(std::string_view text) {
    const auto bytes = decode_hex(text);
    // 64 hexadecimal characters make a key; 62 decode to 31 bytes and are refused rather than
    // padded with zeros.
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

}  // namespace

// The array of mailbox entries, each decoded with the record's own rules
// (exact keys, no repeats, nothing missing, no null) from its own bytes.
std::optional<std::vector<MailboxEntryResponse>> decode_mailbox_reply(std::string_view body) {
    json::Reader r(body);
    // enter_nested is matched by leave_nested after the loop. The early returns may skip that,
    // because the reader is dropped with them.
    if (!r.skip_whitespace() || r.peek() != '[' || !r.enter_nested()) return std::nullopt;
    r.advance();
    std::vector<MailboxEntryResponse> entries;
    bool first = true;
    for (;;) {
        bool has = false;
        if (!r.next_element(first, has)) return std::nullopt;
        if (!has) break;
        const std::size_t start = r.offset();
        // Skipping first finds where the entry ends, so that its bytes alone, from start to the
        // new offset, go to the strict decoder. Each entry is thus passed over twice.
        if (!r.skip_value()) return std::nullopt;
        auto entry = json::decode_body<MailboxEntryResponse>(body.substr(start, r.offset() - start));
        // One malformed entry refuses the whole reply, so the caller never gets a partial mailbox.
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    r.leave_nested();
    if (!r.end_array() || !r.expect_end()) return std::nullopt;
    return entries;
}

// Looser than the other two reply decoders: further keys are ignored, and
// {"fingerprint":"ab","x":1} gives ab. A missing or non-text fingerprint gives none.
std::optional<std::string> decode_publish_reply(std::string_view body) {
    const auto doc = parse_document(body);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto& object = doc->as_object();
    const auto it = object.find("fingerprint");
    if (it == object.end() || !it->second.is_string()) return std::nullopt;
    return it->second.as_string();
}

std::optional<DirectoryEntry> decode_directory_reply(std::string_view body) {
    auto decoded = json::decode_body<DirectoryResponse>(body);
    if (!decoded) return std::nullopt;
    const auto x25519 = key_of_hex(decoded->x25519_hex);
    if (!x25519) return std::nullopt;
    const auto ed25519 = key_of_hex(decoded->ed25519_hex);
    if (!ed25519) return std::nullopt;
    return DirectoryEntry{std::move(decoded->name), std::move(decoded->org_type), *x25519, *ed25519};
}

// Separates trouble with the relay from trouble with one message: 503 and 429 count as away, while
// 400 or 404 do not. An unexpected reply does not count either, since the relay did answer.
bool relay_away(const RelayClientError& e) {
    switch (e.kind) {
        case RelayClientError::Kind::Unreachable: return true;
        case RelayClientError::Kind::Status: return e.status >= 500 || e.status == 429;
        case RelayClientError::Kind::Unexpected: return false;
    }
    return false;
}

std::int64_t unix_time_now() {
    return std::chrono::floor<std::chrono::seconds>(now()).time_since_epoch().count();
}

// Sends no request; it reads the reply already at hand. A body {"error":"voll"} gives voll, while
// a body that is no JSON object with a text under "error", such as a proxy's plain "Bad Gateway",
// is kept whole.
RelayErrorText fetch_relay_error_text(const HttpReply& reply) {
    RelayErrorText out;
    out.status = static_cast<std::uint16_t>(reply.status);
    if (reply.body_too_large) return out;  // a body that cannot be read gives the empty text
    // Repairs invalid UTF-8 before parsing, so that the text is fit for a message whichever of the
    // two forms is used.
    append_lossy_utf8(out.text, reply.body);
    if (auto doc = parse_document(out.text); doc && doc->is_object()) {
        const auto& object = doc->as_object();
        if (auto it = object.find("error"); it != object.end() && it->second.is_string()) out.text = it->second.as_string();
    }
    return out;
}

RelayResult<std::string> relay_publish(const HttpClient& client, std::string_view relay_url,
                                       const keystore::OrgIdentity& identity, std::string_view name,
                                       std::string_view org_type) {
    const std::string x25519_hex = hex_lower(identity.x25519_public);
    const std::string ed25519_hex = hex_lower(identity.ed25519_public);
    // The signed order is name, type, x25519, ed25519, while the body below is sorted by key. The
    // two orders are independent, and neither may be adapted to the other.
    const std::string signed_text = fmt::format("publish:{}:{}:{}:{}", name, org_type, x25519_hex, ed25519_hex);

    std::string body = "{";
    put_text(body, "ed25519_hex", ed25519_hex);
    put_text(body, "name", name);
    put_text(body, "org_type", org_type);
    put_text(body, "signature_hex", signature_hex(identity, signed_text));
    put_text(body, "x25519_hex", x25519_hex);
    body += '}';

    auto reply = post(client, relay_url, "/relay/publish", body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->body_too_large) return unexpected_reply();
    auto fingerprint = decode_publish_reply(reply->body);
    if (!fingerprint) return unexpected_reply();
    return std::move(*fingerprint);
}

RelayResult<void> relay_send(const HttpClient& client, std::string_view relay_url,
                             std::string_view recipient_fingerprint, const SealedMessage& message) {
    std::string body = "{";
    // Hexadecimal doubles the size: a sealed message of 3 MB makes a body of over 6 MB.
    put_text(body, "payload_hex", hex_lower(sealed_message_to_bytes(message)));
    put_text(body, "recipient_fingerprint", recipient_fingerprint);
    body += '}';
    auto reply = post(client, relay_url, "/relay/send", body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

RelayResult<std::vector<MailboxEntryResponse>> relay_fetch(const HttpClient& client, std::string_view relay_url,
                                                           const keystore::OrgIdentity& identity) {
    const std::string fingerprint = keystore::identity_fingerprint(identity);
    // Read once and used for both the signature and the body. Two readings could fall into
    // different seconds, and the signature would then not match the ts sent.
    const std::int64_t ts = unix_time_now();
    std::string body = "{";
    put_text(body, "fingerprint", fingerprint);
    put_text(body, "signature_hex", signature_hex(identity, fmt::format("fetch:{}:{}", fingerprint, ts)));
    put_i64(body, "ts", ts);
    body += '}';

    // A mailbox reply can carry many whole messages, hence a limit of its own in place of post's
    // default.
    auto reply = post(client, relay_url, "/relay/fetch", body, kRelayFetchReplyLimit);
    if (!reply) return std::unexpected(std::move(reply.error()));
    if (reply->body_too_large) return unexpected_reply();
    // Declared outside the block so that the entries outlive the body text, which is freed at the
    // block's end; they must therefore own their strings and not point into it.
    std::optional<std::vector<MailboxEntryResponse>> entries;
    {
        // The mailbox may hold large files; its text goes once it is read.
        const std::string body_text = std::move(reply->body);
        entries = decode_mailbox_reply(body_text);
    }
    if (!entries) return unexpected_reply();
    return std::move(*entries);
}

RelayResult<void> relay_ack(const HttpClient& client, std::string_view relay_url,
                            const keystore::OrgIdentity& identity, const std::vector<std::string>& ids) {
    const std::string fingerprint = keystore::identity_fingerprint(identity);
    const std::int64_t ts = unix_time_now();
    std::string body = "{";
    put_text(body, "fingerprint", fingerprint);
    // put_text cannot write an array, so the key and its value are added separately, in their
    // sorted place between fingerprint and signature_hex. An empty list still makes a request,
    // with [] as its value.
    put_key(body, "ids");
    body += json::to_text(json::strings_to_json_array(ids));
    put_text(body, "signature_hex", signature_hex(identity, fmt::format("ack:{}:{}", fingerprint, ts)));
    put_i64(body, "ts", ts);
    body += '}';

    auto reply = post(client, relay_url, "/relay/ack", body);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return {};
}

RelayResult<std::optional<DirectoryEntry>> relay_directory_lookup(const HttpClient& client,
                                                                  std::string_view relay_url,
                                                                  std::string_view fingerprint) {
    auto reply = client.get(url_of(relay_url, "/relay/directory/") + percent_encode_segment(fingerprint),
                            kRelayReplyLimit);
    if (!reply) return unreachable(reply.error());
    // An unknown fingerprint is an answer and not a failure. This test must stay ahead of
    // is_success, which would turn the 404 into a status error.
    if (reply->status == 404) return std::optional<DirectoryEntry>();
    if (!is_success(*reply)) return status_error(*reply);
    if (reply->body_too_large) return unexpected_reply();

    auto entry = decode_directory_reply(reply->body);
    if (!entry) return unexpected_reply();
    return std::optional<DirectoryEntry>(std::move(*entry));
}

// Works byte by byte: "a b/c" becomes a%20b%2Fc, and "ü" in UTF-8 becomes %C3%BC. A percent sign
// is itself encoded as %25, so text that is already encoded must not be passed in.
std::string percent_encode_segment(std::string_view text) {
    static constexpr std::string_view kAllowed =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~!$&'()*+,;=:@";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (kAllowed.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // Without the cast, a byte from 0x80 up would be negative where char is signed and
            // would not print as two hexadecimal digits.
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        }
    }
    return out;
}

}  // namespace veltrano::relay
