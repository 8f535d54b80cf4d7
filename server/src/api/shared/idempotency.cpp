#include "api/shared/idempotency.hpp"

#include <sodium.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/shared/frame.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

constexpr std::size_t kMaxKeyLength = 255;

constexpr std::string_view kStillRunning =
    "Diese Aktion wird gerade schon ausgeführt. Bitte warten Sie einen Moment und versuchen Sie es dann noch einmal.";
constexpr std::string_view kOtherRequest =
    "Diese Aktion wurde bereits mit anderen Angaben ausgeführt. Bitte prüfen Sie, was gespeichert ist, und lösen "
    "Sie sie bei Bedarf neu aus.";

// The header's value as a structured-field string: blanks around it, a
// double quote, visible ASCII with \" and \\ as the only escapes, a closing
// double quote. None for anything else (a bare token, parameters after it,
// a blank inside: a key of blanks would name nothing the page chose).
std::optional<std::string> structured_string(std::string_view value) {
    value = trim_blanks_and_tabs(value);
    if (value.empty() || value.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            if (++i == value.size() || (value[i] != '"' && value[i] != '\\')) return std::nullopt;
            out.push_back(value[i]);
        } else if (c == '"') {
            if (i + 1 != value.size()) return std::nullopt;
            return out;
        } else if (c <= 0x20 || c > 0x7E) {
            return std::nullopt;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return std::nullopt;
}

// The request's key; none without the header, the 400 for a header that
// names no key.
std::expected<std::optional<std::string>, http::Response> key_of(const http::Request& req) {
    const std::string* found = nullptr;
    for (const auto& h : req.headers) {
        if (h.name != "idempotency-key") continue;
        if (found != nullptr)
            return std::unexpected(json_error(400, "Der Idempotency-Key darf nur einmal angegeben werden."));
        found = &h.value;
    }
    if (found == nullptr) return std::nullopt;
    auto key = structured_string(*found);
    if (!key || key->empty() || key->size() > kMaxKeyLength)
        return std::unexpected(json_error(
            400,
            "Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren "
            "Zeichen ohne Leerzeichen."));
    return key;
}

using Sha256 = std::array<std::uint8_t, crypto_hash_sha256_BYTES>;

// What the request said besides its route: its path parameters, its query
// and its body, each with its length before it. Made without the lock, as
// a body may be large.
Sha256 said_of(const http::Request& req) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    const auto part = [&](std::string_view text) {
        std::array<std::uint8_t, 8> length{};
        for (std::size_t i = 0; i < length.size(); ++i)
            length[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(text.size()) >> (56 - 8 * i));
        crypto_hash_sha256_update(&st, length.data(), length.size());
        crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    };
    for (const auto& param : req.path_params) part(param);
    part(req.query);
    part(req.body);
    Sha256 out{};
    crypto_hash_sha256_final(&st, out.data());
    return out;
}

// The digest that is kept: what the request said, keyed by the data key.
std::string digest_of(const DataKey& dek, const Sha256& said) {
    static constexpr std::string_view kPurpose = "Idempotency-Key";
    std::array<std::uint8_t, crypto_auth_hmacsha256_BYTES> mac{};
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, dek.data(), dek.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(kPurpose.data()), kPurpose.size());
    crypto_auth_hmacsha256_update(&st, said.data(), said.size());
    crypto_auth_hmacsha256_final(&st, mac.data());
    return hex_lower(mac);
}

// Whose keys the request's session uses: every login of one account is one
// person, and the recovery session is nobody's account.
std::string owner_of(const UnlockedState& u) {
    if (u.current_kind == SessionKind::RecoveryCode) return "Wiederherstellungs-Code";
    return "Konto " + ascii_lower(u.current_email);
}
constexpr std::string_view kSetUpOwner = "Einrichtung";

std::string header_lines(const std::vector<http::Header>& headers) {
    std::string out;
    for (const auto& h : headers) {
        if (!out.empty()) out += "\r\n";
        out += h.name + ": " + h.value;
    }
    return out;
}

std::vector<http::Header> headers_of(std::string_view lines) {
    std::vector<http::Header> out;
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        if (const auto colon = line.find(": "); colon != std::string_view::npos)
            out.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 2))});
        if (end == std::string_view::npos) break;
        lines.remove_prefix(end + 2);
    }
    return out;
}

http::Response answer_of(fachdb::KeptAnswer kept) {
    http::Response res;
    res.status = static_cast<int>(kept.status);
    res.content_type = std::move(kept.content_type);
    res.headers = headers_of(kept.headers);
    res.body = std::move(kept.body);
    return res;
}

bool succeeded(const http::Response& res) { return res.status >= 200 && res.status < 300; }

// A key whose first request runs: marked in the state from `claim` on, and
// unmarked when it is settled or, should the handler throw, dropped.
class RunningKey {
public:
    RunningKey(SharedState& shared, std::string owner, std::string key)
        : shared_(shared), owner_(std::move(owner)), key_(std::move(key)) {}
    RunningKey(const RunningKey&) = delete;
    RunningKey& operator=(const RunningKey&) = delete;
    ~RunningKey() {
        if (!claimed_) return;
        auto guard = shared_.lock();
        guard->keys_in_progress.erase(slot());
    }

    std::string slot() const { return owner_ + '\n' + key_; }
    const std::string& owner() const { return owner_; }
    const std::string& key() const { return key_; }

    // Caller holds the lock.
    void claim(ServerState& state) {
        state.keys_in_progress.insert(slot());
        claimed_ = true;
    }

    // Unmarks the key and keeps the answer of a success, when the domain
    // database is open to keep it in.
    void settle(const http::Response& res, const std::string& route, const Sha256& said) {
        auto frame = Frame::open_unauthenticated(shared_);
        frame->keys_in_progress.erase(slot());
        claimed_ = false;
        if (!succeeded(res) || !frame->unlocked) return;
        auto& conn = frame.data_db();
        auto kept = fachdb::ensure_fachdb_schema(conn);
        if (kept)
            kept = fachdb::keep_answer(conn, owner_, key_,
                                       fachdb::KeptAnswer{route, digest_of(frame->unlocked->dek, said), res.status,
                                                          res.content_type, header_lines(res.headers), res.body});
        if (!kept) log::warn(log::kServer, "Antwort zum Idempotency-Key nicht gespeichert: {}", kept.error().text());
    }

private:
    SharedState& shared_;
    std::string owner_;
    std::string key_;
    bool claimed_ = false;
};

}  // namespace

http::Route done_once(std::shared_ptr<SharedState> shared, http::Route route, KeyOwner owner) {
    std::string name = route.method + " " + route.pattern;
    route.handler = [shared = std::move(shared), owner, name = std::move(name),
                     inner = std::move(route.handler)](http::Request& req) -> http::Response {
        auto key = key_of(req);
        if (!key) return key.error();
        if (!*key) return inner(req);
        const Sha256 said = said_of(req);

        std::optional<RunningKey> running;
        {
            std::optional<Frame> frame;
            if (owner == KeyOwner::SetUp) {
                frame.emplace(Frame::open_unauthenticated(*shared));
            } else if (auto opened = Frame::open(*shared, req)) {
                frame.emplace(std::move(*opened));
            } else {
                // Nobody to hold the key for: the route answers as it does
                // without a session.
                return inner(req);
            }
            ServerState& state = frame->state();
            running.emplace(*shared, owner == KeyOwner::SetUp ? std::string(kSetUpOwner) : owner_of(*state.unlocked),
                            std::move(**key));
            if (state.keys_in_progress.contains(running->slot())) return json_error(409, kStillRunning);
            if (state.unlocked) {
                auto& conn = frame->data_db();
                if (auto ready = fachdb::ensure_fachdb_schema(conn); !ready) return fachdb_error_response(ready.error());
                auto earlier = fachdb::find_kept_answer(conn, running->owner(), running->key());
                if (!earlier) return fachdb_error_response(earlier.error());
                if (*earlier) {
                    if ((*earlier)->route != name || (*earlier)->digest != digest_of(state.unlocked->dek, said))
                        return json_error(422, kOtherRequest);
                    return answer_of(std::move(**earlier));
                }
            }
            running->claim(state);
        }
        http::Response res = inner(req);
        running->settle(res, name, said);
        return res;
    };
    return route;
}

void prune_idempotency_keys(SharedState& shared) {
    auto frame = Frame::open_unauthenticated(shared);
    if (!frame->unlocked) return;
    auto& conn = frame.data_db();
    auto ready = fachdb::ensure_fachdb_schema(conn);
    if (!ready) {
        log::warn(log::kServer, "Alte Idempotency-Keys nicht entfernt: {}", ready.error().text());
        return;
    }
    auto gone = fachdb::forget_answers_before(conn, rfc3339(now() - kAnswerKeptFor));
    if (!gone) log::warn(log::kServer, "Alte Idempotency-Keys nicht entfernt: {}", gone.error().text());
}

}  // namespace veltrano::api
