// Two-factor codes of the calling user's own account. A session opened with
// the recovery code has none (the recovery switches an account's codes off
// through the user routes).
#include "api/accounts/accounts.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/unicode.hpp"
#include "core/util/hex.hpp"
#include "core/util/log.hpp"
#include "core/util/random.hpp"
#include "core/util/utf8.hpp"
#include "keystore/accounts.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/organisation.hpp"
#include "keystore/sessions.hpp"
#include "keystore/totp.hpp"
#include "keystore/two_factor.hpp"

namespace veltrano::api {

namespace {
// The detail of a counted failure of the password check, apart from logins.
constexpr std::string_view kDisableDetail = "mfa_disable";

// A session opened with the recovery code has no account, so no codes of
// its own: it has none to show, and none to set up or switch off.
std::optional<http::Response> refuse_recovery_session(const ServerState& state) {
    if (!opened_by_recovery_code(state)) return std::nullopt;
    return json_error(403, "der Wiederherstellungszugang hat keine eigenen Zwei-Faktor-Codes");
}

std::uint64_t unix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count());
}
}  // namespace

http::Handler post_mfa_setup(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto refused = refuse_recovery_session(frame->state())) return *refused;
        auto& state = frame->state();
        const std::string email = frame->email();
        // A new secret would switch active codes off without the password
        // that switching them off demands; refuse while they are on.
        auto current = keystore::load_totp_state(state.keystore, state.unlocked->dek, email);
        if (!current) return keystore_error_response(current.error());
        if (current->enabled) return json_error(400, "Zwei-Faktor-Codes sind bereits aktiv; zuerst deaktivieren");

        auto name = keystore::org_name(state.keystore);
        const std::string issuer = (name && *name) ? **name : "Veltrano";
        SecretBytes secret(random_bytes(20));
        if (auto stored = keystore::store_totp_secret(state.keystore, state.unlocked->dek, email, hex_lower(secret.bytes()));
            !stored)
            return keystore_error_response(stored.error());
        MfaSetupResponse reply{keystore::base32_encode(secret.bytes()),
                               keystore::build_otpauth_uri(secret.bytes(), issuer, email)};
        return json::write_json_reply(reply);
    };
}

http::Handler post_mfa_enable(std::shared_ptr<SharedState> shared) {
    return json::with_body<MfaEnableRequest>([shared](http::Request& req, MfaEnableRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto refused = refuse_recovery_session(frame->state())) return *refused;
        auto& state = frame->state();
        const std::string email = frame->email();
        auto totp = keystore::load_totp_state(state.keystore, state.unlocked->dek, email);
        if (!totp) return keystore_error_response(totp.error());
        if (!totp->secret_hex) return json_error(400, "zuerst /api/mfa/setup aufrufen");
        auto secret = decode_hex(*totp->secret_hex);
        if (!secret) return json_error(500, "ungültiges Secret gespeichert");
        SecretBytes guard(std::move(*secret));
        if (!keystore::accept_totp_code(state.keystore, email, guard.bytes(), body.code, unix_seconds()))
            return json_error(400, "Code ungültig");
        auto enabled = keystore::change_with_login_event(
            state.keystore,
            [&]() -> keystore::KsResult<std::int64_t> {
                if (auto r = keystore::enable_totp(state.keystore, email); !r) return std::unexpected(r.error());
                return 1;
            },
            email, "mfa_enabled", std::nullopt);
        if (!enabled) return keystore_error_response(enabled.error());
        return ok_reply();
    });
}

http::Handler post_mfa_disable(std::shared_ptr<SharedState> shared) {
    return json::with_body<MfaDisableRequest>([shared](http::Request& req, MfaDisableRequest& body) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (auto refused = refuse_recovery_session(frame->state())) return *refused;
        const std::string email = frame->email();
        // A stolen session must not become a way to guess the password: the
        // check counts in the login lock-out of the account and the address.
        const std::string key = to_lower_unicode(trim_unicode_white_space(email));
        const std::string ip = client_ip_text(req);
        const auto lock = keystore::check_login_lock((*frame)->keystore, key, ip);
        if (lock.locked) return too_many_attempts(lock.retry_after_seconds);
        auto account = keystore::read_login_account((*frame)->keystore, email);
        if (!account) return keystore_error_response(account.error());
        keystore::count_attempt((*frame)->keystore, key, ip);
        const auto refused = [&] {
            audit_refused_guess((*frame)->keystore, email, "login_failed", std::string(kDisableDetail));
            return json_error(401, "Passwort falsch");
        };
        if (!*account) return refused();

        frame->unlock();
        bool password_ok = false;
        if (auto wrapped = keystore::parse_wrapped_key((*account)->wrapped_dek))
            password_ok = keystore::unwrap_dek_with_password(body.password, *wrapped).has_value();
        if (auto refused = frame->relock_and_authenticate(req)) return *refused;
        if (!password_ok) return refused();

        auto& ks = (*frame)->keystore;
        auto now_row = keystore::read_login_account(ks, email);
        if (!now_row) return keystore_error_response(now_row.error());
        if (!*now_row || (*now_row)->wrapped_dek != (*account)->wrapped_dek) return refused();
        // The right password starts the counters again, also where the
        // switch-off itself cannot be stored.
        if (auto reset = keystore::reset_login_failures(ks, key, ip); !reset)
            log::warn(log::kServer, "Fehlversuche nach richtigem Passwort nicht zurückgesetzt: {}", reset.error().text());
        auto cleared = keystore::change_with_login_event(
            ks, [&] { return keystore::disable_totp(ks, email); }, email, "mfa_disabled", std::nullopt);
        if (!cleared) return keystore_error_response(cleared.error());
        return ok_reply();
    });
}

http::Handler get_mfa_status(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request& req) {
        auto frame = Frame::open(*shared, req);
        if (!frame) return frame.reply();
        if (opened_by_recovery_code(frame->state())) return json::write_json_reply(MfaStatusResponse{false});
        auto& state = frame->state();
        auto totp = keystore::load_totp_state(state.keystore, state.unlocked->dek, frame->email());
        if (!totp) return keystore_error_response(totp.error());
        return json::write_json_reply(MfaStatusResponse{totp->enabled});
    };
}

}  // namespace veltrano::api
