// POST /login, POST /logout and POST /recover: the two ways to a session,
// guarded by the lock-outs per login key and per client address.
#include "api/accounts/accounts.hpp"
#include "api/json/route.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "core/frame.hpp"
#include "core/sessions.hpp"
#include "core/unicode.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"

namespace veltrano::api {

namespace {

// Hands out a session for the key just unwrapped: a further session while
// unlocked (the key is dropped), or the unlock itself.
http::Response open_session(ServerState& state, DataKey dek, const std::string& email) {
    const std::string token = new_uuid_v4();
    if (state.unlocked) {
        add_session(state, token, email);
    } else if (auto failed = unlock_server(state, std::move(dek), token, email)) {
        return *failed;
    }
    return json::write_json_reply(TokenResponse{token});
}

constexpr const char* kRecoveryEmail = "(recovery)";

}  // namespace

http::Handler post_login(std::shared_ptr<SharedState> shared) {
    return json::with_body<LoginRequest>([shared](http::Request& req, LoginRequest& body) {
        auto frame = Frame::open_unauthenticated(*shared);
        auto& ks = frame->keystore;
        const std::string key = to_lower_unicode(trim_unicode_white_space(body.email));
        const std::string ip = client_ip_text(req);

        const auto lock = keystore::check_login_lock(ks, key, ip);
        if (lock.locked) return too_many_attempts(lock.retry_after_seconds);

        std::optional<std::string_view> code;
        if (body.totp_code) code = *body.totp_code;
        auto dek = keystore::login_unlock(ks, body.email, body.password, code);
        if (!dek) {
            using K = keystore::KeystoreError::Kind;
            switch (dek.error().kind) {
                case K::UnknownOrInactiveUser:
                case K::Crypto:
                case K::TotpInvalid:
                    (void)keystore::register_failed_attempt(ks, key, ip);
                    (void)keystore::append_login_audit(ks, body.email, "login_failed", std::nullopt);
                    return json_error(401, "E-Mail oder Passwort falsch");
                case K::TotpRequired:
                    return http::Response::json(200, R"({"mfa_required":true})");
                default:
                    return keystore_error_response(dek.error());
            }
        }
        (void)keystore::reset_login_failures(ks, key, ip);
        (void)keystore::append_login_audit(ks, body.email, "login_success", std::nullopt);
        return open_session(frame.state(), std::move(*dek), body.email);
    });
}

http::Handler post_logout(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.error();
        auto& u = *frame->state().unlocked;
        const std::string email = u.current_email;
        const std::string token = u.current_token;
        (void)keystore::append_login_audit((*frame)->keystore, email, "logout", std::nullopt);
        remove_session(u.sessions, token);
        if (u.sessions.empty()) lock_server(frame->state());
        return ok_reply();
    };
}

http::Handler post_recover(std::shared_ptr<SharedState> shared) {
    return json::with_body<RecoverRequest>([shared](http::Request& req, RecoverRequest& body) {
        auto frame = Frame::open_unauthenticated(*shared);
        auto& ks = frame->keystore;
        const std::string ip = client_ip_text(req);

        const auto lock = keystore::check_login_lock(ks, keystore::kRecoveryLockKey, ip);
        if (lock.locked) return too_many_attempts(lock.retry_after_seconds);

        auto dek = keystore::recover_with_code(ks, body.recovery_code);
        if (!dek) {
            using K = keystore::KeystoreError::Kind;
            if (dek.error().kind == K::NotSetUp) return json_error(400, dek.error().text());
            if (dek.error().kind == K::Crypto) {
                (void)keystore::register_failed_attempt(ks, keystore::kRecoveryLockKey, ip);
                (void)keystore::append_login_audit(ks, kRecoveryEmail, "recovery_failed", std::nullopt);
                return json_error(401, "ungültiger Recovery-Code");
            }
            return keystore_error_response(dek.error());
        }
        (void)keystore::reset_login_failures(ks, keystore::kRecoveryLockKey, ip);
        (void)keystore::append_login_audit(ks, kRecoveryEmail, "recovery_success", std::nullopt);
        return open_session(frame.state(), std::move(*dek), kRecoveryEmail);
    });
}

}  // namespace veltrano::api
