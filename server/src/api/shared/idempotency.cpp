/*
 * Makes a route's handler run once per key: `done_once` reads the key, puts a `KeyedWrite` in the
 * request's notes for the handler's run and passes the handler's reply to `finish`. In between, a
 * frame the handler opens reaches the write through `KeyedWrite::of` and calls `open`, which
 * claims the key or answers in the handler's place. The claims stand in `keys_in_progress` of the
 * server state, so they are read and changed only under the lock. A transaction begun by `resumed`
 * ends in `pausing`, in `finish` or, after an exception, in the destructor.
 */
#include "api/shared/idempotency.hpp"

#include <sodium.h>

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/shared/frame.hpp"
#include "api/shared/request_notes.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/text.hpp"
#include "core/util/time.hpp"
#include "fachdb/fachdb.hpp"
#include "fachdb/idempotency_keys.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

// Counted after unescaping and without the outer quotes: the header value "a\"b" is a key of 3
// characters.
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
    // A lone quote passes here, skips the loop and is refused at the end for having no closing
    // quote.
    if (value.empty() || value.front() != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as greater than 0x7E and are refused; as a
        // signed char they would be negative.
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\\') {
            // Steps onto the escaped character and tests for the end before reading it, so a
            // backslash as the last character is refused without reading past the value.
            if (++i == value.size() || (value[i] != '"' && value[i] != '\\')) return std::nullopt;
            out.push_back(value[i]);
        } else if (c == '"') {
            // The closing quote must be the last character: in "ab" it stands at index 3 of 4 and
            // passes, while anything after it refuses the whole header.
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
        // A second header is refused even when it repeats the same value.
        if (found != nullptr)
            return std::unexpected(json_error(400, "Der Idempotency-Key darf nur einmal angegeben werden."));
        found = &h.value;
    }
    // A success that holds no key, which `done_once` tells apart from the error: the handler then
    // runs unkeyed.
    if (found == nullptr) return std::nullopt;
    auto key = structured_string(*found);
    // The parser accepts an empty pair of quotes, so the lower bound of one character is enforced
    // here.
    if (!key || key->empty() || key->size() > kMaxKeyLength)
        return std::unexpected(json_error(
            400,
            "Ungültiger Idempotency-Key: erwartet wird eine Zeichenkette in Anführungszeichen mit 1 bis 255 sichtbaren "
            "Zeichen ohne Leerzeichen."));
    return key;
}

// `said_of` lets libsodium write its whole digest into a `Sha256`; a shorter array would be
// overrun.
static_assert(std::tuple_size_v<Sha256> == crypto_hash_sha256_BYTES);

// What the request said besides its route: its path parameters, its query
// and its body, each with its length before it. Made without the lock, as
// a body may be large.
Sha256 said_of(const http::Request& req) {
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    // The length goes in as 8 bytes, highest first: 258 ends in the bytes 1 and 2. Without it the
    // parameters "ab", "c" and "a", "bc" would give one digest, and a different request would be
    // taken for a repeat.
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
    // Sets this use of the data key apart from others. It is part of each kept digest: with
    // another text here, an honest repeat of an already answered request would get 422.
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
    // The prefix "Konto " keeps an account, whatever its name, from sharing an owner with the
    // recovery session or the set-up. Lower-casing makes logins that differ only in the case of
    // the e-mail one owner. The result is stored with the answers, so a changed text would no
    // longer find them.
    if (u.current_kind == SessionKind::RecoveryCode) return "Wiederherstellungs-Code";
    return "Konto " + ascii_lower(u.current_email);
}
constexpr std::string_view kSetUpOwner = "Einrichtung";

// One "name: value" per header, joined by CRLF with none at the end, the form `headers_of` splits
// again.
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
        // Splits at the first ": ", so a value that contains one itself comes back whole; a line
        // without one is dropped.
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

// Decides what is kept and which replies an error may replace; a redirect or a 304 does not count.
bool succeeded(const http::Response& res) { return res.status >= 200 && res.status < 300; }

// The answer in place of a success when the transaction begun for the write is found to be no
// longer open, so that what it held is gone.
constexpr std::string_view kNotStored =
    "Die Änderung wurde nicht gespeichert, weil die Datenbank sie verworfen hat. Bitte versuchen Sie es noch einmal.";

// Sets the request's write for the handler's run, and takes it away after.
class RunsAs {
public:
    // The notes hold a bare pointer to a `KeyedWrite` on the stack of the wrapper in `done_once`,
    // so it must be cleared before that object ends, also when the handler throws.
    RunsAs(http::Request& req, KeyedWrite& write) : req_(req) { notes_of(req_).keyed = &write; }
    RunsAs(const RunsAs&) = delete;
    RunsAs& operator=(const RunsAs&) = delete;
    ~RunsAs() { notes_of(req_).keyed = nullptr; }

private:
    http::Request& req_;
};

}  // namespace

// Takes no lock and claims nothing; until a frame calls `open`, destroying the object has no
// effect on the server state.
KeyedWrite::KeyedWrite(SharedState& shared, Once once, std::string route, std::string key, Sha256 said,
                       std::vector<std::string> path_params)
    : shared_(shared),
      once_(once),
      route_(std::move(route)),
      key_(std::move(key)),
      said_(said),
      path_params_(std::move(path_params)) {}

KeyedWrite::~KeyedWrite() {
    // After `finish` neither is set, so the normal path does not take the lock a second time.
    if (!claimed_ && !held_) return;
    std::optional<SharedState::Guard> guard = take_held();
    if (!guard) guard.emplace(shared_.lock());
    ServerState& state = **guard;
    // `data_db` belongs to the unlocked state, so once the server is locked there is no connection
    // left to roll back on.
    if (in_transaction_ && state.unlocked) fachdb::roll_back_keyed_write(state.unlocked->data_db);
    if (claimed_) state.keys_in_progress.erase(slot());
}

KeyedWrite* KeyedWrite::of(const http::Request& req) {
    const RequestNotes* notes = notes_of(req);
    return notes != nullptr ? notes->keyed : nullptr;
}

std::optional<http::Response> KeyedWrite::open(ServerState& state, KeyOwner opener) {
    // A handler may open several frames. Without the test of `claimed_`, the second would find the
    // request's own mark and answer 409 to itself.
    if (claimed_ || opener != once_.owner) return std::nullopt;
    // Set before the first use of `slot()`, which is built from it. A person's owner is read from
    // the unlocked state, which therefore must exist here.
    owner_ = opener == KeyOwner::SetUp ? std::string(kSetUpOwner) : owner_of(*state.unlocked);
    // Asked before the database, because a request still running has no kept answer to find yet.
    if (state.keys_in_progress.contains(slot())) return json_error(409, kStillRunning);
    if (state.unlocked) {
        auto& conn = state.unlocked->data_db;
        if (auto ready = fachdb::ensure_fachdb_schema(conn); !ready) return fachdb_error_response(ready.error());
        auto earlier = fachdb::find_kept_answer(conn, owner_, key_);
        if (!earlier) return fachdb_error_response(earlier.error());
        if (*earlier) {
            // Both must match: the same body sent with the same key to another route is refused as
            // well.
            if ((*earlier)->route != route_ || (*earlier)->digest != digest_of(state.unlocked->dek, said_))
                return json_error(422, kOtherRequest);
            // Comes after the comparison, so a repeat that says something else still gets 422 and
            // only a true repeat gets the route's own text.
            if (!once_.secret_refused.empty()) return json_error(409, once_.secret_refused);
            return answer_of(std::move(**earlier));
        }
    }
    // Looked up and inserted in one visit to the lock, so two requests with one key cannot both
    // claim it. `claimed_` is set before `resumed`, which begins no transaction without it.
    state.keys_in_progress.insert(slot());
    claimed_ = true;
    resumed(state);
    return std::nullopt;
}

void KeyedWrite::pausing(ServerState& state) {
    if (!in_transaction_) return;
    // Cleared before the outcome is known, so that neither `finish` nor the destructor tries to
    // end this transaction again.
    in_transaction_ = false;
    if (!state.unlocked) return;
    auto& conn = state.unlocked->data_db;
    if (!fachdb::keyed_write_open(conn)) {
        // `failed_` stays set when `resumed` begins the next transaction, so a later success of
        // the handler cannot hide that the earlier part was lost.
        failed_ = json_error(500, kNotStored);
    } else if (auto done = fachdb::commit_keyed_write(conn); !done) {
        failed_ = fachdb_error_response(done.error());
    }
}

void KeyedWrite::resumed(ServerState& state) {
    // Called from `open` and after each relock. A route that runs in steps does not join and gets
    // no transaction; the test of `in_transaction_` prevents a second begin inside an open one.
    if (!joins() || in_transaction_ || !state.unlocked) return;
    if (auto begun = fachdb::begin_keyed_write(state.unlocked->data_db); !begun) {
        failed_ = fachdb_error_response(begun.error());
        return;
    }
    in_transaction_ = true;
}

std::optional<SharedState::Guard> KeyedWrite::take_held() {
    std::optional<SharedState::Guard> out;
    if (held_) out.emplace(std::move(*held_));
    // An optional whose value was moved out still counts as filled; without the reset the
    // destructor would take an empty guard for the lock.
    held_.reset();
    return out;
}

std::optional<fachdb::FachDbError> KeyedWrite::keep(ServerState& state, const http::Response& res) {
    // Only that the key was used is kept of an answer that carries a secret.
    const bool secret = !once_.secret_refused.empty();
    // Route, digest and status are stored even for a secret answer, since `open` needs the first
    // two to tell a true repeat from another request.
    fachdb::KeptAnswer answer{route_,
                              digest_of(state.unlocked->dek, said_),
                              res.status,
                              secret ? std::string() : res.content_type,
                              secret ? std::string() : header_lines(res.headers),
                              secret ? std::string() : res.body};
    auto kept = fachdb::keep_answer(state.unlocked->data_db, owner_, key_, answer, path_params_, kAnswersKeptPerPerson);
    if (!kept) return kept.error();
    return std::nullopt;
}

http::Response KeyedWrite::finish(http::Response res) {
    // No claim means that `open` answered in the handler's place or that no frame of the declared
    // owner was opened; the reply passes through untouched.
    if (!claimed_) return res;
    std::optional<SharedState::Guard> guard = take_held();
    if (!guard) guard.emplace(shared_.lock());
    ServerState& state = **guard;
    // The mark goes before the answer is stored, but the lock is held until the function returns,
    // so no other request can see the key as neither running nor answered.
    state.keys_in_progress.erase(slot());
    claimed_ = false;
    // Only a success is replaced; an error the handler reported itself says more and stays.
    if (failed_ && succeeded(res)) res = std::move(*failed_);
    const bool in_transaction = std::exchange(in_transaction_, false);
    // Locked under the write (its logout ended the last session): the
    // database closed, and nobody is left to ask again.
    if (!state.unlocked) return res;
    auto& conn = state.unlocked->data_db;
    if (!in_transaction) {
        // Written in steps, or before the database was open (the set-up):
        // the answer is kept on its own.
        if (!succeeded(res)) return res;
        auto ready = fachdb::ensure_fachdb_schema(conn);
        std::optional<fachdb::FachDbError> failed = ready ? keep(state, res) : ready.error();
        // The write is already stored at this point, so a failure to keep its answer is only
        // logged and the client still hears of the success.
        if (failed) log::warn(log::kServer, "Antwort zum Idempotency-Key nicht gespeichert: {}", failed->text());
        return res;
    }
    if (!fachdb::keyed_write_open(conn)) return succeeded(res) ? json_error(500, kNotStored) : res;
    if (succeeded(res)) {
        if (auto failed = keep(state, res)) {
            // A write without its kept answer would run again on a retry, so both are dropped
            // together and the client gets the error.
            fachdb::roll_back_keyed_write(conn);
            return fachdb_error_response(*failed);
        }
    }
    // Reached with an error reply too: the transaction is committed then as well, without a kept
    // answer, and a failing commit does not replace that reply.
    if (auto done = fachdb::commit_keyed_write(conn); !done && succeeded(res)) return fachdb_error_response(done.error());
    return res;
}

Once once_of(const http::Route& route) {
    // The pointer form of `any_cast` gives null for an empty or differently typed value instead of
    // throwing.
    const Once* declared = std::any_cast<Once>(&route.once);
    return declared != nullptr ? *declared : Once{};
}

http::Route done_once(std::shared_ptr<SharedState> shared, http::Route route) {
    const Once once = once_of(route);
    // Such a route is returned unwrapped, so its key header is not even parsed and a malformed one
    // gets no 400.
    if (once.each_time) return route;
    // The pattern, not the path requested: the values in the path count through the digest, so one
    // key used for two records gives 422.
    std::string name = route.method + " " + route.pattern;
    route.handler = [shared = std::move(shared), once, name = std::move(name),
                     inner = std::move(route.handler)](http::Request& req) -> http::Response {
        auto key = key_of(req);
        if (!key) return key.error();
        if (!*key) return inner(req);
        // The digest and the path parameters are taken before the handler runs, as it receives the
        // request mutable and might change it.
        KeyedWrite write(*shared, once, name, std::move(**key), said_of(req), req.path_params);
        http::Response res;
        {
            // The inner scope ends before `finish`, so the notes no longer point to the write when
            // its answer is settled.
            RunsAs runs(req, write);
            res = inner(req);
        }
        return write.finish(std::move(res));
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
    // A run at 10:00 removes what was kept before 10:00 the day before.
    auto gone = fachdb::forget_answers_before(conn, rfc3339(now() - kAnswerKeptFor));
    if (!gone) log::warn(log::kServer, "Alte Idempotency-Keys nicht entfernt: {}", gone.error().text());
}

}  // namespace veltrano::api
