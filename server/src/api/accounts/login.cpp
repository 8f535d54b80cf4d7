// POST /login, POST /logout and POST /recover: the two ways to a session,
// guarded by the lock-outs per login key and per client address.
#include "api/accounts/accounts.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/unicode.hpp"
#include "core/util/log.hpp"
#include "core/util/utf8.hpp"
#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/keywrap.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

namespace {

// Hands out a session for the key just unwrapped: a further session while
// unlocked (the key is dropped), or the unlock itself.
http::Response open_session(ServerState& state, DataKey dek, const std::string& email,
                            SessionKind kind = SessionKind::Account) {
    const std::string token = new_uuid_v4();
    if (state.unlocked) {
        add_session(state, token, email, kind);
    } else if (auto failed = unlock_server(state, std::move(dek), token, email, kind)) {
        return *failed;
    }
    return json::write_json_reply(TokenResponse{token});
}

constexpr const char* kLoginRefused = "E-Mail oder Passwort falsch";

// The counters start again and the trail records the success; neither
// failing changes the reply, and the failure goes to the log.
void note_login_success(keystore::Keystore& ks, std::string_view key, std::string_view ip, std::string_view email,
                        keystore::LoginEvent event) {
    if (auto r = keystore::record_login_success(ks, key, ip, email, event); !r)
        log::error(log::kServer, "Erfolgreiche Anmeldung nicht protokolliert: {}", r.error().text());
}

}  // namespace

http::Handler post_login(std::shared_ptr<SharedState> shared) {
    return json::with_body<LoginRequest>([shared](http::Request& req, LoginRequest& body) {
        // Declared before the frame: dropped, it waits for its derivation,
        // which must never happen under the lock.
        std::optional<keystore::PasswordUnwrap> unwrap;
        auto frame = Frame::open_unauthenticated(*shared);
        const std::string key = to_lower_unicode(trim_unicode_white_space(body.email));
        const std::string ip = client_ip_text(req);

        const auto lock = keystore::check_login_lock(frame->keystore, key, ip);
        if (lock.locked) return too_many_attempts(lock.retry_after_seconds);
        auto account = keystore::read_login_account(frame->keystore, body.email);
        if (!account) return keystore_error_response(account.error());
        // The key derivation takes tens of milliseconds and runs meanwhile on
        // a thread of its own; the password is checked with its result only
        // once the guess has been counted.
        if (*account) {
            if (auto wrapped = keystore::parse_wrapped_key((*account)->wrapped_dek))
                unwrap.emplace(body.password, std::move(*wrapped));
        }
        const auto attempt = keystore::count_attempt(frame->keystore, key, ip);
        const auto refused = [&] {
            audit_refused_guess(frame->keystore, body.email, "login_failed", std::nullopt);
            return json_error(401, kLoginRefused);
        };
        if (!*account) return refused();

        // Every other request may use the state while the derivation ends.
        frame.unlock();
        std::optional<DataKey> dek;
        if (unwrap) {
            if (auto unwrapped = unwrap->open()) dek.emplace(std::move(*unwrapped));
        }
        frame.relock();
        if (!dek) return refused();

        auto& ks = frame->keystore;
        std::optional<std::string_view> code;
        if (body.totp_code) code = *body.totp_code;
        if (auto finished = keystore::finish_login(ks, body.email, **account, *dek, code); !finished) {
            using K = keystore::KeystoreError::Kind;
            switch (finished.error().kind) {
                case K::UnknownOrInactiveUser:
                case K::Crypto:
                case K::TotpInvalid: return refused();
                case K::TotpRequired:
                    // A count left standing only makes the lock stricter.
                    if (auto withdrawn = keystore::withdraw_attempt(ks, attempt); !withdrawn)
                        log::warn(log::kServer, "Anmeldeversuch nicht zurückgenommen: {}", withdrawn.error().text());
                    return http::Response::json(200, R"({"mfa_required":true})");
                default: return keystore_error_response(finished.error());
            }
        }
        // The right password opens whether or not the trail takes it (a full
        // disk): the reply does not hang on bookkeeping.
        note_login_success(ks, key, ip, body.email, "login_success");
        // The session acts under the account's e-mail as stored, so that
        // favourites, authorship and assignments do not split by how the
        // address was typed at login.
        return open_session(frame.state(), std::move(*dek), (*account)->email);
    });
}

http::Handler post_logout(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        auto& u = *frame->state().unlocked;
        const std::string email = u.current_email;
        const std::string token = u.current_token;
        // Leaving is never refused for want of a trail entry.
        if (auto r = keystore::append_login_audit((*frame)->keystore, email, "logout", std::nullopt); !r)
            log::error(log::kServer, "Abmeldung nicht protokolliert: {}", r.error().text());
        remove_session(u.sessions, token);
        if (u.sessions.empty()) lock_server(frame->state());
        return ok_reply();
    };
}

http::Handler post_recover(std::shared_ptr<SharedState> shared) {
    return json::with_body<RecoverRequest>([shared](http::Request& req, RecoverRequest& body) {
        auto frame = Frame::open_unauthenticated(*shared);
        const std::string ip = client_ip_text(req);

        const auto lock = keystore::check_login_lock(frame->keystore, keystore::kRecoveryLockKey, ip);
        if (lock.locked) return too_many_attempts(lock.retry_after_seconds);
        auto stored = keystore::read_recovery_wrapped(frame->keystore);
        if (!stored) {
            if (stored.error().kind == keystore::KeystoreError::Kind::NotSetUp)
                return json_error(400, stored.error().text());
            return keystore_error_response(stored.error());
        }
        keystore::count_attempt(frame->keystore, keystore::kRecoveryLockKey, ip);
        const auto refused = [&] {
            audit_refused_guess(frame->keystore, kRecoveryEmail, "recovery_failed", std::nullopt);
            return json_error(401, "ungültiger Recovery-Code");
        };

        frame.unlock();
        auto dek = keystore::unwrap_with_recovery_code(*stored, body.recovery_code);
        frame.relock();
        if (!dek) return refused();

        auto& ks = frame->keystore;
        // A restore meanwhile may have put another organisation's key in place.
        auto now_stored = keystore::read_recovery_wrapped(ks);
        if (!now_stored) return keystore_error_response(now_stored.error());
        if (*now_stored != *stored) return refused();

        note_login_success(ks, keystore::kRecoveryLockKey, ip, kRecoveryEmail, "recovery_success");
        return open_session(frame.state(), std::move(*dek), kRecoveryEmail, SessionKind::RecoveryCode);
    });
}

}  // namespace veltrano::api
