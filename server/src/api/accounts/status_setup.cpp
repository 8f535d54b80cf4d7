// GET /status, POST /setup and the unlocking of the server shared by set-up,
// login and recovery.
#include "api/accounts/accounts.hpp"
#include "api/records/account_bodies.hpp"
#include "api/records/account_replies.hpp"
#include "api/shared/frame.hpp"
#include "core/json/route.hpp"
#include "core/util/log.hpp"
#include "core/util/uuid.hpp"
#include "keystore/accounts.hpp"
#include "keystore/login_trail.hpp"
#include "keystore/organisation.hpp"
#include "keystore/orgidentity.hpp"
#include "keystore/sessions.hpp"

namespace veltrano::api {

void install_unlocked(ServerState& state, DataKey dek, db::Connection data_db, keystore::OrgIdentity identity,
                      const std::string& token, const std::string& email, SessionKind kind) {
    lock_server(state);
    const SteadyTime t = steady_now();
    state.unlocked.emplace();
    auto& u = *state.unlocked;
    u.current_token = token;
    u.current_email = email;
    u.current_kind = kind;
    u.sessions.push_back(Session{token, email, t, kind});
    u.dek = std::move(dek);
    u.data_db = std::move(data_db);
    u.identity = std::move(identity);
    u.last_activity = t;
}

std::optional<http::Response> unlock_server(ServerState& state, DataKey dek, const std::string& token,
                                            const std::string& email, SessionKind kind) {
    auto conn = keystore::open_data_db(state.data_dir / "data.db", dek);
    if (!conn) return conn.error().disk_full() ? disk_full_reply() : json_error(500, conn.error().text());
    auto identity = keystore::load_or_create_org_identity(*conn);
    if (!identity) return identity.error().disk_full() ? disk_full_reply() : json_error(500, identity.error().text());
    install_unlocked(state, std::move(dek), std::move(*conn), std::move(*identity), token, email, kind);
    return std::nullopt;
}

http::Response too_many_attempts(std::int64_t seconds) {
    return json_error(429, "Zu viele Fehlversuche. Bitte in " + std::to_string(seconds) + " Sekunden erneut versuchen.");
}

void audit_refused_guess(keystore::Keystore& ks, std::string_view email, keystore::LoginEvent event,
                         const std::optional<std::string>& detail) {
    if (auto r = keystore::append_login_audit(ks, email, event, detail); !r)
        log::error(log::kServer, "Fehlversuch konnte nicht protokolliert werden: {}", r.error().text());
}

http::Handler get_status(std::shared_ptr<SharedState> shared) {
    return [shared](http::Request&) {
        // Answered from the view the last lock holder left, once the
        // organisation row has been read: many logins queued for the lock
        // must not hold up a status call.
        if (const auto view = shared->status_view(); view && view->org) {
            StatusResponse reply{!view->org->exists, view->unlocked, view->org->name};
            return json::write_json_reply(reply);
        }
        auto frame = Frame::open_unauthenticated(*shared);
        auto exists = keystore::org_count(frame->keystore);
        if (!exists) return keystore_error_response(exists.error());
        auto name = keystore::org_name(frame->keystore);
        StatusResponse reply{!*exists, frame->unlocked.has_value(), name ? *name : std::nullopt};
        return json::write_json_reply(reply);
    };
}

http::Handler post_setup(std::shared_ptr<SharedState> shared) {
    return json::with_body<SetupRequest>([shared](http::Request& req, SetupRequest& body) {
        if (auto reserved = refuse_recovery_names(body.admin_email, "admin")) return *reserved;
        auto frame = Frame::open_unauthenticated(*shared, req);
        if (!frame) return frame.reply();
        auto exists = keystore::org_count((*frame)->keystore);
        if (!exists) return keystore_error_response(exists.error());
        if (*exists) return json_error(409, "Organisation ist bereits eingerichtet");

        // The key derivations take tens of milliseconds; every other request
        // may use the state meanwhile. A set-up that finished in between wins:
        // the commit below checks again and refuses this one.
        frame->unlock();
        auto keys = keystore::make_setup_keys(body.admin_password);
        frame->relock();
        if (!keys) return json_error(500, keys.error().text());

        // The organisation and its administrator are committed only together
        // with a data.db that opens under the new key, so the recovery code in
        // this reply is never lost to a half-finished set-up.
        auto result = keystore::setup_organisation_with_keys((*frame)->keystore, (*frame)->data_dir / "data.db",
                                                             body.org_name, body.org_type.text(), body.admin_email,
                                                             body.admin_name, std::move(*keys));
        if (!result) {
            if (result.error().already_set_up()) return json_error(409, "Organisation ist bereits eingerichtet");
            if (result.error().disk_full()) return disk_full_reply();
            return json_error(500, result.error().text());
        }
        const std::string token = new_uuid_v4();
        SetupResponse reply{token, result->recovery_code};
        install_unlocked(frame->state(), std::move(result->dek), std::move(result->data_db),
                         std::move(result->identity), token, body.admin_email);
        return json::write_json_reply(reply);
    });
}

}  // namespace veltrano::api
