#pragma once
// The frame every route handler follows: lock, authenticate, guard, make sure
// of the domain schema, work, audit, queue envelopes, unlock, relay run,
// reply. `Frame` holds the state lock for the handler and releases it when it
// goes out of scope, also when the handler throws, so a failed request never
// leaves the server's one lock held. One kind of request may be answered
// without it: a poll of a polled list that finds the lock held by a write
// is given its list as it stood before that write when nothing it shows
// changed since (api/shared/polled_lists.hpp says when, and why that is
// safe); such a request gets no frame. A request sent with an
// Idempotency-Key runs as a keyed write (api/shared/idempotency.hpp): its
// frame claims the key as it opens, and at its end hands the lock to the
// write, which keeps the answer and commits before it releases the lock.
// The shared error replies live here too.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/http/types.hpp"
#include "core/util/upload.hpp"
#include "fachdb/error.hpp"
#include "fachdb/record_versions.hpp"
#include "fachdb/value_sets.hpp"
#include "keystore/keystore.hpp"
#include "keystore/state.hpp"

namespace veltrano {

namespace api {
class KeyedWrite;
}

// {"error": message} with "application/json".
http::Response json_error(int status, std::string_view message);
// {"ok":true}
http::Response ok_reply();

// A failure of the domain store as the client is told it: 404, 400 or 500,
// and a write that found the disk full as `disk_full_reply`.
http::Response fachdb_error_response(const fachdb::FachDbError& e);
// 507 with the German sentence every write refused for a full disk answers:
// that nothing was done and what to do. 507 Insufficient Storage says what
// 500 does not: the request was sound and may succeed as it is once there
// is room; 503 is what the server answers when it is busy (the memory
// budgets), which a full disk is not.
http::Response disk_full_reply();
// What a route answers for a record that no row holds.
http::Response record_not_found_reply();
// 401: the request names no live session.
http::Response not_logged_in_reply();
// 500 with the key-store error's own text; a full disk as `disk_full_reply`.
http::Response keystore_error_response(const keystore::KeystoreError& e);

// Who may act: each rule is decided here once, and every route, job and
// guard that needs it asks here.
//
// Whether our organisation is a practice, or a care service; neither
// before set-up.
keystore::KsResult<bool> org_is_praxis(ServerState& state);
keystore::KsResult<bool> org_is_pflegedienst(ServerState& state);

// Guards: none when the check passes, otherwise the reply to send.
// The administrator check passes only for a session of an active account
// with the role "admin": a deactivated administrator keeps no rights, also
// in a session opened before, and a session opened with the recovery code
// none, whatever account has its name. Asks about the session the request
// just authenticated. It refuses with "nur Administratoren dürfen diese Aktion
// ausführen", or with the text of a route that has its own (`refused`).
std::optional<http::Response> require_admin(ServerState& state, const std::string& email);
std::optional<http::Response> require_admin(ServerState& state, const std::string& email, std::string_view refused);
std::optional<http::Response> require_praxis(ServerState& state);
std::optional<http::Response> require_pflegedienst(ServerState& state);
// "praxis" when the organisation is a practice, "pflegedienst" otherwise.
fachdb::OrgSide own_org_side(ServerState& state);

std::optional<std::array<std::uint8_t, 32>> parse_public_key_hex(std::string_view text);


// An uploaded file by the file check of core/util/upload.hpp: 413 for a file
// too large, 400 for a text that is not hexadecimal, 415 for another type.
// Decoding and checking 30 MiB of text takes long enough that nobody should
// wait for it: a route calls this before it takes the lock, and answers the
// refusal in its place among its own checks, after its lookups.
std::expected<CheckedFile, http::Response> decode_upload(std::string_view hex);

// An upload made ready before the lock: decoded and checked
// (`decode_upload`, beside every other upload), then its turn among the
// uploads (SharedState::wait_for_upload_turn), which the route passes to the
// frame it opens. Under the lock the route only writes: an envelope that
// forwards the file takes its text from the body (`envelope_hex`) instead
// of reading the file back and encoding it again.
struct ReadyUpload {
    std::expected<CheckedFile, http::Response> file;
    SharedState::UploadTurn turn;
    std::string_view hex;  // the body's text, which outlives the route
    // The file as envelopes carry it: lower-case hexadecimal.
    std::string envelope_hex() const;
};
ReadyUpload ready_upload(SharedState& shared, std::string_view hex);

// 200 with the stored bytes, their stored type and the name as an
// attachment. Quotes, backslashes and control characters are left out of
// the header values, so a partner's file name cannot end the quoted name
// early or add header lines.
http::Response file_download_reply(std::string_view file_name, std::string_view mime_type,
                                   std::span<const std::uint8_t> bytes);

// A side's guard: none when the organisation may use the route.
using SideGuard = std::optional<http::Response> (*)(ServerState&);

class Opened;

class Frame {
public:
    // Takes the lock and authenticates; 401 "nicht angemeldet" without a
    // live session. A poll of a polled list is answered here when nothing it
    // shows changed (Opened::answered): without the lock when a write holds
    // it, otherwise before any statement, and the lock is released before
    // the answer is made. A route that stores an uploaded file passes its
    // turn in the upload lane (SharedState::wait_for_upload_turn), which the
    // frame holds until it releases the lock.
    static Opened open(SharedState& shared, const http::Request& req, SharedState::UploadTurn turn = {});
    // The opening of a route that works on the domain data: `open`, then the
    // side's guard when one is given, then `ensure_schema`, each answering
    // in this order when it refuses.
    static Opened open_for_data(SharedState& shared, const http::Request& req, SideGuard guard = nullptr,
                                SharedState::UploadTurn turn = {});
    // Takes the lock without a session check (status, set-up, login, recovery).
    static Frame open_unauthenticated(SharedState& shared);
    // The same for the set-up, whose key belongs to no session: the kept
    // answer's refusal, 409 or 422 when the key was used before.
    static Opened open_unauthenticated(SharedState& shared, const http::Request& req);

    Frame(Frame&& other) noexcept;
    Frame& operator=(Frame&&) = delete;
    ~Frame();

    ServerState& state() { return *guard_; }
    ServerState* operator->() { return &*guard_; }
    // Valid after `open`: the acting user's e-mail.
    const std::string& email() { return guard_->unlocked->current_email; }
    db::Connection& data_db() { return guard_->unlocked->data_db; }

    // ensure_fachdb_schema on the unlocked domain database; then, for a
    // route declared as the save of a versioned record, the version check
    // (api/shared/versions.hpp): the 409 when the save was made from a
    // version no longer stored. So it runs after the guards and the body's
    // own checks, before the route reads or writes.
    std::optional<http::Response> ensure_schema();

    // For a route declared as a save: the version its record has now, read
    // after the write while the lock is still held, so that the page sends
    // its next save with it; none when the record is not stored (an unknown
    // id) or cannot be read.
    std::optional<std::string> saved_version();
    // {"ok": true, "updated_at": saved_version()}: the reply of a save that
    // answers no record of its own.
    http::Response saved_reply();

    // Releases the lock before a network call; `relock_and_authenticate`
    // takes it again and checks the session anew. A keyed write commits what
    // it wrote before, and keeps its answer with what it writes after.
    void unlock();
    std::optional<http::Response> relock_and_authenticate(const http::Request& req);
    // Takes the lock again without a session check, for a route that only
    // finishes its work when the server is still unlocked (state().unlocked).
    void relock();

private:
    explicit Frame(SharedState& shared, SharedState::UploadTurn turn = {}) : guard_(shared.lock(std::move(turn))) {}
    explicit Frame(SharedState::Guard taken) : guard_(std::move(taken)) {}
    // The request's keyed write, when it runs as one: its lock, if an
    // earlier frame of the request handed it over, or the lock anew.
    static Frame taken_for(SharedState& shared, api::KeyedWrite* write, SharedState::UploadTurn turn);
    SharedState::Guard guard_;
    // The request the frame serves, after `open`: what it saves.
    const http::Request* request_ = nullptr;
    // The keyed write the frame joined, which it tells of its unlocking and
    // relocking and hands the lock to at its end.
    api::KeyedWrite* keyed_ = nullptr;
    bool locked_ = true;
};

// What opening a frame gives: the frame, holding the lock; or the reply
// that takes the route's place, either because the request is refused (401
// without a live session; with `open_for_data` also a guard's refusal, the
// schema step's error or a stale save's 409) or because it is answered
// already: a polled list's 304 or its kept reply, complete as it stands.
// Either way the route returns `reply()` as its own.
class Opened {
public:
    Opened(Frame frame) : frame_(std::move(frame)) {}
    static Opened refused(http::Response reply) { return Opened(std::move(reply), false); }
    static Opened answered(http::Response reply) { return Opened(std::move(reply), true); }

    // Whether a frame was opened.
    explicit operator bool() const { return frame_.has_value(); }
    Frame& operator*() { return *frame_; }
    Frame* operator->() { return &*frame_; }
    // Whether the request is answered already rather than refused.
    bool answered() const { return answered_; }
    // The reply in the frame's place, handed over once.
    http::Response reply() { return std::move(reply_); }

private:
    Opened(http::Response reply, bool answered) : reply_(std::move(reply)), answered_(answered) {}
    std::optional<Frame> frame_;
    http::Response reply_;
    bool answered_ = false;
};

}  // namespace veltrano
