/*
 * Gives a route its locked working span, the `Frame`, along with the checks and replies that
 * routes share. Opening a frame takes the lock, checks the login, settles a keyed write and, for
 * data routes, runs the side guard, the schema step and the check for stale saves; the first step
 * that fails or already has the answer ends the opening with a response. A keyed write can outlive
 * a frame: its lock passes back to it when the frame ends and is taken up again by the next one.
 * Guards return an empty optional to let a request pass and a finished response to refuse it.
 */
#include "api/shared/frame.hpp"

#include <utility>

#include "api/records/saved.hpp"
#include "api/shared/idempotency.hpp"
#include "api/shared/polled_lists.hpp"
#include "api/shared/versions.hpp"

#include "core/json/route.hpp"
#include "core/json/writer.hpp"
#include "core/util/hex.hpp"
#include "core/util/text.hpp"
#include "fachdb/fachdb.hpp"
#include "keystore/accounts.hpp"
#include "keystore/organisation.hpp"
#include "keystore/sessions.hpp"

namespace veltrano {

namespace {

// Drops control bytes, since a line break would end the header early. Bytes from 0x80 up stay, so
// UTF-8 names survive. With `drop_quotes`, the two characters that have a meaning inside a quoted
// value go as well: `a"b.pdf` becomes `ab.pdf`.
std::string header_safe(std::string_view text, bool drop_quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where `char` is signed, a UTF-8 byte such as 0xC3 is negative and would fall under the
        // 0x20 test without this cast.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) continue;
        if (drop_quotes && (c == '"' || c == '\\')) continue;
        out.push_back(c);
    }
    return out;
}

// Browsers save a download under at most 255 bytes of name, and a header
// far longer could not be sent at all; the record and its JSON keep the
// whole name.
constexpr std::size_t kMaxDownloadName = 255;
// A tail after the last dot longer than this is part of the name, not a type.
constexpr std::size_t kMaxExtension = 16;

// `name` cut to `kMaxDownloadName` bytes, its extension kept and no UTF-8
// sequence split.
std::string download_name(std::string name) {
    if (name.size() <= kMaxDownloadName) return name;
    std::string_view extension;
    // A dot in first place starts the name and not an extension, hence `dot > 0`. The length
    // compared includes the dot.
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxExtension)
        extension = std::string_view(name).substr(dot);
    // For a 300-byte name ending in `.pdf` this is 255 - 4 = 251. If byte 251 continues a UTF-8
    // sequence, the loop steps back to the byte that starts it, so the whole character goes. The
    // extension has at most 16 bytes, so the subtraction cannot wrap.
    std::size_t cut = kMaxDownloadName - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut) + std::string(extension);
}

}  // namespace

http::Response json_error(int status, std::string_view message) {
    return http::Response::json(status, json::error_body(message));
}

http::Response ok_reply() { return http::Response::json(200, json::ok_body()); }

http::Response disk_full_reply() {
    return json_error(507,
                      "Der Speicherplatz ist voll: Der Vorgang wurde nicht ausgeführt und nichts gespeichert. Bitte auf "
                      "dem Datenträger des Servers Platz schaffen und es dann erneut versuchen.");
}

http::Response fachdb_error_response(const fachdb::FachDbError& e) {
    // Asked before the kind, so a full disk gets its own answer whichever kind the error carries.
    if (e.disk_full()) return disk_full_reply();
    switch (e.kind) {
        case fachdb::FachDbError::Kind::NotFound: return json_error(404, e.text());
        case fachdb::FachDbError::Kind::InvalidStatus: return json_error(400, e.text());
        case fachdb::FachDbError::Kind::Db: break;
    }
    return json_error(500, e.text());
}

http::Response record_not_found_reply() { return fachdb_error_response(fachdb::FachDbError::not_found()); }

http::Response not_logged_in_reply() { return json_error(401, "nicht angemeldet"); }

http::Response keystore_error_response(const keystore::KeystoreError& e) {
    if (e.disk_full()) return disk_full_reply();
    return json_error(500, e.text());
}

namespace {

// An organisation type not yet stored gives false, not an error, so both questions below can be
// answered no at once.
keystore::KsResult<bool> org_type_is(ServerState& state, fachdb::OrgType type) {
    auto stored = keystore::org_type(state.keystore);
    if (!stored) return std::unexpected(stored.error());
    return *stored && **stored == type.text();
}

}  // namespace

keystore::KsResult<bool> org_is_praxis(ServerState& state) { return org_type_is(state, "praxis"); }

keystore::KsResult<bool> org_is_pflegedienst(ServerState& state) { return org_type_is(state, "service_provider"); }

std::optional<http::Response> require_admin(ServerState& state, const std::string& email) {
    return require_admin(state, email, "nur Administratoren dürfen diese Aktion ausführen");
}

// The result has two layers: a failed read becomes a keystore error reply, while an account
// without a role is refused with 403 like a non-admin. The role alone is not enough, since a
// deactivated account can still carry it.
std::optional<http::Response> require_admin(ServerState& state, const std::string& email, std::string_view refused) {
    // The recovery session's powers are its own, whatever account bears its name.
    if (opened_by_recovery_code(state)) return json_error(403, refused);
    auto role = keystore::user_role(state.keystore, email);
    if (!role) return keystore_error_response(role.error());
    if (!*role || **role != "admin") return json_error(403, refused);
    auto active = keystore::user_is_active(state.keystore, email);
    if (!active) return keystore_error_response(active.error());
    if (!*active) return json_error(403, refused);
    return std::nullopt;
}

std::optional<http::Response> require_praxis(ServerState& state) {
    auto praxis = org_is_praxis(state);
    if (!praxis) return keystore_error_response(praxis.error());
    if (!*praxis) return json_error(403, "diese Aktion ist ausschließlich Praxen vorbehalten");
    return std::nullopt;
}

std::optional<http::Response> require_pflegedienst(ServerState& state) {
    auto pflegedienst = org_is_pflegedienst(state);
    if (!pflegedienst) return keystore_error_response(pflegedienst.error());
    if (!*pflegedienst) return json_error(403, "nur Pflegedienste können WGs/Patienten anlegen oder ändern");
    return std::nullopt;
}

// Whatever is not readably a practice counts as `pflegedienst`, including a missing type and a
// failed read; callers get no error from here.
fachdb::OrgSide own_org_side(ServerState& state) {
    auto praxis = org_is_praxis(state);
    if (praxis && *praxis) return "praxis";
    return "pflegedienst";
}

// Exactly 32 bytes, that is 64 hex digits. Only form and length are judged, not whether the bytes
// make a usable key.
std::optional<std::array<std::uint8_t, 32>> parse_public_key_hex(std::string_view text) {
    auto bytes = decode_hex(text);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<std::uint8_t, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::expected<CheckedFile, http::Response> decode_upload(std::string_view hex) {
    auto file = check_file_hex(hex);
    if (file) return std::move(*file);
    // Too large gives 413, broken hex 400, and an unknown file type leaves the switch for 415.
    const auto status = [&] {
        switch (file.error()) {
            case FileRefusal::too_large: return 413;
            case FileRefusal::not_hex: return 400;
            case FileRefusal::unknown_type: break;
        }
        return 415;
    }();
    return std::unexpected(json_error(status, file_refusal_text(file.error())));
}

ReadyUpload ready_upload(SharedState& shared, std::string_view hex) {
    // Checked before waiting for the upload turn, so the decoding does not take up time within the
    // turn.
    auto file = decode_upload(hex);
    return ReadyUpload{std::move(file), shared.wait_for_upload_turn(), hex};
}

std::string ReadyUpload::envelope_hex() const { return ascii_lower(hex); }

http::Response file_download_reply(std::string_view file_name, std::string_view mime_type,
                                   std::span<const std::uint8_t> bytes) {
    http::Response reply;
    reply.status = 200;
    // Quotes stay here because a media type may carry a quoted parameter.
    reply.content_type = header_safe(mime_type, false);
    // Cleaned first and cut second, so the limit counts the bytes that are really sent.
    reply.headers.push_back(
        {"content-disposition", "attachment; filename=\"" + download_name(header_safe(file_name, true)) + "\""});
    reply.body.assign(bytes.begin(), bytes.end());
    return reply;
}

// If the keyed write already holds the lock from an earlier frame, that lock is taken over and
// `turn` is not needed; otherwise a new lock is taken with it.
Frame Frame::taken_for(SharedState& shared, api::KeyedWrite* write, SharedState::UploadTurn turn) {
    auto held = write != nullptr ? write->take_held() : std::nullopt;
    if (!held) return Frame(shared, std::move(turn));
    // The write's transaction is open in this lock: it must not be released
    // before the write is done.
    Frame f(std::move(*held));
    f.keyed_ = write;
    return f;
}

namespace {

// A key's kept answer answers the request; a key still running or used by
// another request refuses it.
Opened keyed_write_reply(http::Response res) {
    return res.status < 300 ? Opened::answered(std::move(res)) : Opened::refused(std::move(res));
}

}  // namespace

Opened Frame::open(SharedState& shared, const http::Request& req, SharedState::UploadTurn turn) {
    api::Poll* poll = api::poll_of(req);
    // A poll that finds the lock held by a write is answered the list kept
    // from before it, if nothing it shows changed since, instead of waiting.
    const bool may_pass = poll != nullptr && !turn.owns_lock();
    // Three outcomes: the lock is free and goes into the frame below; it is busy and the kept list
    // still holds, so the poll is answered at once; or it is busy and the list may have changed,
    // and the poll waits like other requests.
    std::optional<SharedState::Guard> free_now = may_pass ? shared.try_lock() : std::nullopt;
    if (may_pass && !free_now && api::unchanged_while_busy(shared, req, *poll))
        return Opened::answered(api::unchanged_answer(req, *poll));
    api::KeyedWrite* const write = api::KeyedWrite::of(req);
    Frame f = free_now ? Frame(std::move(*free_now)) : taken_for(shared, write, std::move(turn));
    // Stands before the poll check under the lock and before the key is opened, so neither of them
    // answers a request that is not logged in.
    if (!authenticate(f.state(), req)) return Opened::refused(not_logged_in_reply());
    // A poll whose list has not changed is answered before any query, its
    // answer made once the lock is free again.
    if (poll && api::unchanged_under_lock(f.state(), req, *poll)) {
        f.unlock();
        return Opened::answered(api::unchanged_answer(req, *poll));
    }
    // `ensure_schema` and `saved_version` find the saved record through this pointer, so the
    // request must outlive the frame. Frames opened without a login leave it null and skip both
    // lookups.
    f.request_ = &req;
    if (write != nullptr) {
        if (auto answered = write->open(f.state(), api::KeyOwner::Person)) return keyed_write_reply(std::move(*answered));
        // From here on the frame's end hands the lock to the write instead of releasing it.
        if (write->joins()) f.keyed_ = write;
    }
    return f;
}

Opened Frame::open_for_data(SharedState& shared, const http::Request& req, SideGuard guard,
                            SharedState::UploadTurn turn) {
    auto frame = open(shared, req, std::move(turn));
    if (!frame) return frame;
    // The side is judged before the data database is touched, so a refused organisation gets its
    // 403 without a schema step. An empty guard admits both sides.
    if (guard)
        if (auto denied = guard(frame->state())) return Opened::refused(std::move(*denied));
    if (auto failed = frame->ensure_schema()) return Opened::refused(std::move(*failed));
    return frame;
}

Frame Frame::open_unauthenticated(SharedState& shared) { return Frame(shared); }

Opened Frame::open_unauthenticated(SharedState& shared, const http::Request& req) {
    api::KeyedWrite* const write = api::KeyedWrite::of(req);
    Frame f = taken_for(shared, write, {});
    if (write != nullptr) {
        // No person is logged in yet, so the key is opened under the set-up owner.
        if (auto answered = write->open(f.state(), api::KeyOwner::SetUp)) return keyed_write_reply(std::move(*answered));
        if (write->joins()) f.keyed_ = write;
    }
    return f;
}

// `keyed_` is cleared in the source, or its destructor would hand the write a guard that has
// already been moved away.
Frame::Frame(Frame&& other) noexcept
    : guard_(std::move(other.guard_)),
      request_(other.request_),
      keyed_(std::exchange(other.keyed_, nullptr)),
      locked_(other.locked_) {}

// A frame that ends while unlocked has no lock to pass on, so the write gets nothing then. Without
// a keyed write the guard simply releases itself.
Frame::~Frame() {
    if (keyed_ != nullptr && locked_) keyed_->hold(std::move(guard_));
}

// The write is told while the lock is still held, because it works on the state; `relock` mirrors
// this and tells it only once the lock is back.
void Frame::unlock() {
    if (keyed_ != nullptr) keyed_->pausing(state());
    guard_.unlock();
    locked_ = false;
}

void Frame::relock() {
    guard_.relock();
    locked_ = true;
    if (keyed_ != nullptr) keyed_->resumed(state());
}

// Also refuses a save made from an outdated version, so it has to run before the route writes.
// Requests that name no saved record pass after the schema step.
std::optional<http::Response> Frame::ensure_schema() {
    if (auto r = fachdb::ensure_fachdb_schema(data_db()); !r) return fachdb_error_response(r.error());
    if (request_ == nullptr) return std::nullopt;
    const api::SavedRecord* saved = api::saved_record_of(*request_);
    if (saved == nullptr) return std::nullopt;
    const auto record = saved->named_by(*request_);
    if (!record) return std::nullopt;
    return api::refuse_stale_write(data_db(), guard_->keystore, *request_, *record);
}

// Reads the version as stored now, so call it after the write and with the lock held. An unknown
// record, a deleted one and a failed read all give none.
std::optional<std::string> Frame::saved_version() {
    const api::SavedRecord* saved = request_ ? api::saved_record_of(*request_) : nullptr;
    if (saved == nullptr) return std::nullopt;
    const auto record = saved->named_by(*request_);
    if (!record) return std::nullopt;
    auto stored = fachdb::stored_version(data_db(), *record);
    if (!stored || !stored->found || stored->deleted) return std::nullopt;
    return std::move(stored->updated_at);
}

http::Response Frame::saved_reply() { return json::write_json_reply(api::SavedReply{true, saved_version()}); }

// The session may have ended while the lock was free, so the login is checked again. On refusal
// the frame stays locked until it ends.
std::optional<http::Response> Frame::relock_and_authenticate(const http::Request& req) {
    relock();
    if (!authenticate(state(), req)) return not_logged_in_reply();
    return std::nullopt;
}

}  // namespace veltrano
