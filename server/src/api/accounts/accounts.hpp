#pragma once
// The accounts and administration routes: status and set-up, login and
// logout, recovery, users and the own account, two-factor codes, network
// information and the certificate download. Each factory returns the route's
// handler bound to the shared state.
#include <memory>
#include <string>
#include <string_view>

#include "core/http/types.hpp"
#include "keystore/datadb.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/state.hpp"

namespace veltrano::api {

http::Handler get_status(std::shared_ptr<SharedState> shared);
http::Handler post_setup(std::shared_ptr<SharedState> shared);
// The answer of a set-up carries the administrator's session and the
// recovery code, of a two-factor set-up the secret: neither is kept for a
// repeat of its Idempotency-Key, which gets these refusals instead.
inline constexpr std::string_view kSetUpAlreadyDone =
    "Die Einrichtung wurde mit dieser Anfrage bereits abgeschlossen. Ihre Antwort mit dem Wiederherstellungs-Code "
    "wird aus Sicherheitsgründen nirgends aufbewahrt und kann nicht noch einmal gezeigt werden. Bitte melden Sie "
    "sich mit der E-Mail-Adresse und dem Passwort an, die Sie bei der Einrichtung angegeben haben.";
inline constexpr std::string_view kMfaSetUpAlreadyDone =
    "Die Einrichtung der Zwei-Faktor-Codes wurde mit dieser Anfrage bereits ausgeführt. Ihr Schlüssel wird aus "
    "Sicherheitsgründen nirgends aufbewahrt und kann nicht noch einmal gezeigt werden. Bitte starten Sie die "
    "Einrichtung der Zwei-Faktor-Codes neu; dabei entsteht ein neuer Schlüssel.";
http::Handler post_login(std::shared_ptr<SharedState> shared);
http::Handler post_logout(std::shared_ptr<SharedState> shared);
http::Handler post_recover(std::shared_ptr<SharedState> shared);
http::Handler get_users(std::shared_ptr<SharedState> shared);
http::Handler post_users(std::shared_ptr<SharedState> shared);
http::Handler put_user_active(std::shared_ptr<SharedState> shared);
// The way back in for an organisation whose administrator lost the password
// or the second factor: a session opened with the recovery code gives an
// account a new password, or switches its two-factor codes off. No other
// session may do either.
http::Handler put_user_password(std::shared_ptr<SharedState> shared);
http::Handler post_user_mfa_disable(std::shared_ptr<SharedState> shared);
// What the user routes answer for an account that does not exist.
http::Response user_not_found_reply();
http::Handler get_me(std::shared_ptr<SharedState> shared);
http::Handler post_mfa_setup(std::shared_ptr<SharedState> shared);
http::Handler post_mfa_enable(std::shared_ptr<SharedState> shared);
http::Handler post_mfa_disable(std::shared_ptr<SharedState> shared);
http::Handler get_mfa_status(std::shared_ptr<SharedState> shared);
http::Handler get_network_info(std::shared_ptr<SharedState> shared);
http::Handler get_tls_cert(std::shared_ptr<SharedState> shared);

// Opens data.db with the key, loads (or creates) the identity and installs
// the unlocked state with one session; on failure the 500 reply to send.
// Caller holds the state lock.
std::optional<http::Response> unlock_server(ServerState& state, DataKey dek, const std::string& token,
                                            const std::string& email, SessionKind kind = SessionKind::Account);

// Installs an unlocked state around an already opened data.db and identity.
void install_unlocked(ServerState& state, DataKey dek, db::Connection data_db, keystore::OrgIdentity identity,
                      const std::string& token, const std::string& email,
                      SessionKind kind = SessionKind::Account);

// The e-mail a session opened with the recovery code acts and is audited
// under; no account has it.
inline constexpr const char* kRecoveryEmail = "(recovery)";
// The role GET /me names for such a session: no account's role, and no
// administrator's.
inline constexpr const char* kRecoveryRole = "recovery";

// The 400 when a new account would take the recovery session's e-mail or
// role (blanks at the ends and the case of ASCII letters aside), so that no
// account can be mistaken for it; none otherwise. Accounts named so before
// stay ordinary accounts.
std::optional<http::Response> refuse_recovery_names(std::string_view email, std::string_view role);

// "Zu viele Fehlversuche. ..." reply of a locked login or recovery.
http::Response too_many_attempts(std::int64_t seconds);

// The audit event of a refused guess, already counted; a failure to write
// it goes to the log, since the reply no longer depends on it.
void audit_refused_guess(keystore::Keystore& ks, std::string_view email, keystore::LoginEvent event,
                         const std::optional<std::string>& detail);

}  // namespace veltrano::api
