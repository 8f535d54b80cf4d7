// GET /users, POST /users, PUT /users/{email}/active, the recovery's new
// password and two-factor switch-off of an account, and GET /me.
#include "api/accounts/accounts.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/util/text.hpp"
#include "core/util/utf8.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keywrap.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/two_factor.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

// Refuses every session but one opened with the recovery code.
std::optional<http::Response> require_recovery_session(ServerState& state) {
    // The kind of the session decides, not a role: an administrator who logged in with a password
    // gets the 403 as well.
    if (opened_by_recovery_code(state)) return std::nullopt;
    return json_error(403, "nur mit dem Wiederherstellungs-Code möglich");
}

using Guard = std::optional<http::Response> (*)(ServerState& state, const std::string& email);

// The session's data key wrapped under `password`. The key derivation takes
// a while and runs without the lock; `guard` is asked again once the lock is
// back, and the key is wrapped anew should a restore have changed it
// meanwhile.
std::expected<keystore::WrappedKey, http::Response> wrap_data_key(Frame& frame, const http::Request& req,
                                                                 std::string_view password, Guard guard) {
    // A copy, taken while the lock is still held: once it is given up, another request may lock
    // the server or a restore may change the key, and the derivation must not read the shared
    // state.
    const DataKey dek = frame.state().unlocked->dek;
    frame.unlock();
    auto wrapped = keystore::wrap_dek_with_password(password, dek);
    // The session may have ended during the derivation, so it is authenticated again before the
    // unlocked state is touched. The guard then runs on the state as it is now; a permission
    // checked by the caller beforehand proves nothing any more.
    if (auto refused = frame.relock_and_authenticate(req)) return std::unexpected(*refused);
    if (auto denied = guard(frame.state(), frame.email())) return std::unexpected(*denied);
    // This second derivation runs with the lock held, so the key cannot change again before the
    // caller stores the result. It costs other requests a wait, but only in the rare case that the
    // key differs.
    if (!(frame.state().unlocked->dek == dek))
        wrapped = keystore::wrap_dek_with_password(password, frame.state().unlocked->dek);
    // Tested only here, after a possible second wrapping, so the error reported belongs to the
    // result that would be returned.
    if (!wrapped) return std::unexpected(keystore_error_response(keystore::KeystoreError::crypto(wrapped.error())));
    return std::move(*wrapped);
}

// Gives require_recovery_session the signature of Guard so that wrap_data_key can ask it again.
// The e-mail is ignored because the session's kind alone decides.
std::optional<http::Response> recovery_guard(ServerState& state, const std::string&) {
    return require_recovery_session(state);
}

// The shortest password the recovery gives an account, as the page asks for it.
constexpr std::size_t kMinRecoveryPassword = 8;

// Counts UTF-8 sequences, not bytes: "Größe12" takes 9 bytes but counts as 7, so a minimum of 8
// refuses it. The loop ends only because each sequence reports a length of at least 1.
std::size_t characters_of(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += utf8_sequence_at(text, pos).length) ++count;
    return count;
}

// The keys are put in alphabetical order; a new one belongs at its place in that order. `o` refers
// into `v`, so filling it fills the value returned.
json::Value user_to_json(const keystore::UserListEntry& u) {
    json::Value v = json::Value::object();
    auto& o = v.as_object();
    json::put_text_entry(o, "created_at", u.created_at);
    json::put_text_entry(o, "display_name", u.display_name);
    json::put_text_entry(o, "email", u.email);
    json::put_text_entry(o, "id", u.id);
    json::put_json_entry(o, "is_active", json::Value(u.is_active));
    json::put_text_entry(o, "role", u.role);
    json::put_json_entry(o, "totp_enabled", json::Value(u.totp_enabled));
    return v;
}

}  // namespace

// An open session is the only condition. One opened with the recovery code gets the list too, and
// can take from it the e-mail that the recovery routes expect in their path.
http::Handler get_users(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        auto users = keystore::list_users((*frame)->keystore);
        if (!users) return keystore_error_response(users.error());
        std::vector<json::Value> items;
        items.reserve(users->size());
        for (const auto& u : *users) items.push_back(user_to_json(u));
        return http::Response::json(200, json::to_text(json::json_values_to_array(items)));
    };
}

http::Handler post_users(std::shared_ptr<SharedState> shared) {
    return json::with_body<AddUserRequest>([shared](http::Request& req, AddUserRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        // Asked here so that a refused request costs no key derivation, and again as the guard of
        // wrap_data_key, since the rights may change while the lock is given up.
        if (auto denied = require_admin(frame->state(), frame->email())) return *denied;
        if (auto reserved = refuse_recovery_names(body.email, body.role)) return *reserved;
        auto wrapped = wrap_data_key(*frame, req, body.password, require_admin);
        if (!wrapped) return wrapped.error();
        // A duplicate e-mail comes to light only here, after the derivation. The lock has been
        // held since wrap_data_key took it back, so the wrapped key still fits the data key in
        // use.
        auto added = keystore::add_user_wrapped((*frame)->keystore, body.email, body.display_name, body.role, *wrapped);
        if (!added) {
            if (added.error().kind == keystore::KeystoreError::Kind::EmailExists)
                return json_error(409, added.error().text());
            return keystore_error_response(added.error());
        }
        return ok_reply();
    });
}

http::Response user_not_found_reply() { return json_error(404, "Nutzer nicht gefunden"); }

// As an e-mail, " (Recovery)" is refused while "recovery" without the parentheses passes; as a
// role, "RECOVERY " is refused. The set-up passes the fixed role "admin", so only the e-mail test
// can refuse there.
std::optional<http::Response> refuse_recovery_names(std::string_view email, std::string_view role) {
    if (ascii_iequal(trim_blanks_and_tabs(email), kRecoveryEmail))
        return json_error(400, "Die E-Mail „(recovery)“ ist dem Zugang mit dem Wiederherstellungs-Code vorbehalten.");
    if (ascii_iequal(trim_blanks_and_tabs(role), kRecoveryRole))
        return json_error(400, "Die Rolle „recovery“ ist dem Zugang mit dem Wiederherstellungs-Code vorbehalten.");
    return std::nullopt;
}

http::Handler put_user_active(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetUserActiveRequest>([shared](http::Request& req, SetUserActiveRequest& body) {
        const std::string target = req.path_params.at(0);
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string actor = frame->email();
        if (auto denied = require_admin(frame->state(), actor)) return *denied;
        if (!body.active && ascii_iequal(target, actor))
            return json_error(400, "Sie können Ihr eigenes Konto nicht deaktivieren");
        auto& ks = (*frame)->keystore;
        const keystore::LoginEvent event = body.active ? keystore::LoginEvent("user_reactivated")
                                                       : keystore::LoginEvent("user_deactivated");
        auto changed = keystore::change_with_login_event(
            ks, [&] { return keystore::set_user_active(ks, target, body.active); }, actor, event, target);
        if (!changed) return keystore_error_response(changed.error());
        // The account is not looked up beforehand, so a count of zero is what reveals an unknown
        // e-mail. It must be tested before any sessions are ended.
        if (*changed == 0) return user_not_found_reply();
        // A deactivated account keeps no open door: its sessions end now, and
        // the server locks when none is left.
        if (!body.active) remove_sessions_of(frame->state(), target);
        return ok_reply();
    });
}

http::Handler put_user_password(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetUserPasswordRequest>([shared](http::Request& req, SetUserPasswordRequest& body) {
        const std::string target = req.path_params.at(0);
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto denied = require_recovery_session(frame->state())) return *denied;
        if (characters_of(body.password) < kMinRecoveryPassword)
            return json_error(400, "Das Passwort muss mindestens 8 Zeichen haben.");
        // Answers an unknown account before the costly derivation, and supplies the e-mail that
        // the audit event names as its detail.
        auto account = keystore::account_email((*frame)->keystore, target);
        if (!account) return keystore_error_response(account.error());
        if (!*account) return user_not_found_reply();
        auto wrapped = wrap_data_key(*frame, req, body.password, recovery_guard);
        if (!wrapped) return wrapped.error();
        auto& ks = (*frame)->keystore;
        // The acting e-mail is that of the recovery session, "(recovery)", so the trail tells this
        // reset from a change made by an account.
        auto changed = keystore::change_with_login_event(
            ks, [&] { return keystore::set_user_wrapped_key(ks, target, *wrapped); }, frame->email(), "password_reset",
            **account);
        if (!changed) return keystore_error_response(changed.error());
        // The account was found above, but the lock was given up in between, so it may be gone by
        // now.
        if (*changed == 0) return user_not_found_reply();
        // A session still open under the old password (it may have been
        // learnt by someone else) ends with it.
        remove_sessions_of(frame->state(), target);
        return ok_reply();
    });
}

// No password is involved, hence no derivation: the lock is held from start to end, and the one
// check of the session is enough.
http::Handler post_user_mfa_disable(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        const std::string target = req.path_params.at(0);
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto denied = require_recovery_session(frame->state())) return *denied;
        auto& ks = (*frame)->keystore;
        auto account = keystore::account_email(ks, target);
        if (!account) return keystore_error_response(account.error());
        if (!*account) return user_not_found_reply();
        auto changed = keystore::change_with_login_event(
            ks, [&] { return keystore::disable_totp(ks, target); }, frame->email(), "mfa_disabled", **account);
        if (!changed) return keystore_error_response(changed.error());
        if (*changed == 0) return user_not_found_reply();
        return ok_reply();
    };
}

http::Handler get_me(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        const std::string email = frame->email();
        // Must come before the role is looked up: no account has the recovery e-mail, so such a
        // session would otherwise get the 404.
        if (opened_by_recovery_code(frame->state())) return json::write_json_reply(MeResponse{email, kRecoveryRole});
        // Read from the keystore on each call rather than kept in the session, so the reply names
        // the role as stored now.
        auto role = keystore::user_role((*frame)->keystore, email);
        if (!role) return keystore_error_response(role.error());
        if (!*role) return user_not_found_reply();
        return json::write_json_reply(MeResponse{email, **role});
    };
}

}  // namespace veltrano::api
